// The desktop part loaded from its libraries beside the program (see Desktop.h). Only `quillo` itself
// is built with this file; the test program links the desktop instead.
#include <cstdio>
#include <filesystem>
#include <string>

#include <dlfcn.h>

#include "entry/Desktop.h"
#include "platform/Paths.h"

namespace {

// A library of `lib/quillo` beside `bin/`, loaded once and kept for the life of the process (its code
// runs until the process ends); none with a message when it cannot be loaded.
void* library(const char* name) {
  auto exe = Paths::executable();
  std::filesystem::path path = (exe ? exe->parent_path() : std::filesystem::path(".")) / ".." / "lib" / "quillo" / name;
  void* handle = ::dlopen(path.lexically_normal().c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) std::fprintf(stderr, "quillo: cannot load %s: %s\n", name, ::dlerror());
  return handle;
}

template <class Function> Function entry(void* handle, const char* name) {
  return handle ? reinterpret_cast<Function>(::dlsym(handle, name)) : nullptr;
}

} // namespace

int Desktop::run(int argc, char** argv) {
  auto main = entry<int (*)(int, char**)>(library("quillo-desktop.so"), "quillo_desktop_main");
  return main ? main(argc, argv) : 1;
}

std::unique_ptr<RunningApps> Desktop::runningApps() {
  auto apps = entry<void* (*)()>(library("quillo-desktop.so"), "quillo_desktop_running_apps");
  return std::unique_ptr<RunningApps>(apps ? static_cast<RunningApps*>(apps()) : nullptr);
}

std::function<std::optional<double>()> Desktop::idleSeconds() {
  // Without the library, "--signals" goes on without "user" messages, as it does without a display.
  auto seconds = entry<double (*)()>(library("quillo-idle.so"), "quillo_idle_seconds");
  if (!seconds) return [] { return std::optional<double>(); };
  return [seconds]() -> std::optional<double> {
    double value = seconds();
    return value < 0 ? std::nullopt : std::optional<double>(value);
  };
}
