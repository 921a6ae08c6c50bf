// Where the agents keep their session logs; each agent's own folder and files are in its description.
#include "platform/Paths.h"
#include "sessions/Signals.h"
#include "sessions/agents/AgentTable.h"

std::filesystem::path Signals::home() {
  // Read on every call rather than once: tests point QUILLO_HOME somewhere new for each case.
  if (auto base = Paths::env("QUILLO_HOME")) {
    std::error_code error;
    auto path = std::filesystem::absolute(std::filesystem::path(*base), error);
    return error ? std::filesystem::path(*base) : path;
  }
  return Paths::home();
}

bool Signals::isLog(const std::string& source, const std::string& path) {
  return AgentTable::of(source).isLog(path);
}

int Signals::logDepth(const std::string& source) { return AgentTable::of(source).depth; }
