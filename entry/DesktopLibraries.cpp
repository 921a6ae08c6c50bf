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

// The running applications, loaded from their library the first time they are asked for: most session
// lists never ask (only a session whose agent runs in its folder, or one of a desktop app, is looked for).
class Deferred : public RunningApps {
public:
  std::vector<RunningApp> list() override { return apps() ? apps()->list() : std::vector<RunningApp>(); }
  std::optional<RunningApp> frontmost() override { return apps() ? apps()->frontmost() : std::nullopt; }
  bool activate(const RunningApp& app) override { return apps() && apps()->activate(app); }
  void onActivated(Observer observer) override {
    if (apps()) apps()->onActivated(std::move(observer));
  }

private:
  RunningApps* apps() {
    if (!loaded) {
      loaded = true;
      if (auto make = entry<void* (*)()>(library("quillo-apps.so"), "quillo_running_apps"))
        real.reset(static_cast<RunningApps*>(make()));
    }
    return real.get();
  }
  bool loaded = false;
  std::unique_ptr<RunningApps> real;
};

} // namespace

int Desktop::run(int argc, char** argv) {
  auto main = entry<int (*)(int, char**)>(library("quillo-desktop.so"), "quillo_desktop_main");
  return main ? main(argc, argv) : 1;
}

std::unique_ptr<RunningApps> Desktop::runningApps() { return std::make_unique<Deferred>(); }

std::function<std::optional<double>()> Desktop::idleSeconds() {
  // Without the library, "--signals" goes on without "user" messages, as it does without a display.
  auto seconds = entry<double (*)()>(library("quillo-idle.so"), "quillo_idle_seconds");
  if (!seconds) return [] { return std::optional<double>(); };
  return [seconds]() -> std::optional<double> {
    double value = seconds();
    return value < 0 ? std::nullopt : std::optional<double>(value);
  };
}
