#pragma once
// Runs the real `quillo` program for a test, with extra environment variables, and gives back its exit
// status and output.
#include <string>
#include <vector>

#include <glib.h>

#include "Patience.h"

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs a program (found on the PATH) and waits for it, at most `timeoutSeconds`.
inline RunResult runProgram(const std::vector<std::string>& command, double timeoutSeconds = PATIENCE) {
  std::vector<std::string> argv{"timeout", "-s", "KILL", std::to_string(static_cast<int>(timeoutSeconds))};
  argv.insert(argv.end(), command.begin(), command.end());
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint wait = 0;
  RunResult result;
  if (g_spawn_sync(nullptr, raw.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err, &wait,
                   nullptr)) {
    result.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
    result.out = out ? out : "";
    result.err = err ? err : "";
  }
  g_free(out);
  g_free(err);
  return result;
}

inline RunResult runQuillo(const std::vector<std::string>& args, double timeoutSeconds = PATIENCE) {
  std::vector<std::string> command{QUILLO_BINARY};
  command.insert(command.end(), args.begin(), args.end());
  return runProgram(command, timeoutSeconds);
}
