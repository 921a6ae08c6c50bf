// Where the agents keep their session logs.
#include "platform/Paths.h"
#include "sessions/Signals.h"

const std::vector<Signals::RootEntry> Signals::ROOTS{{"claude", ".claude/projects"},
                                                     {"codex", ".codex/sessions"},
                                                     {"copilot", ".copilot/session-state"},
                                                     {"grok", ".grok/sessions"}};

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
  if (source == "copilot") return path.ends_with("/events.jsonl");
  if (source == "grok") return path.ends_with("/updates.jsonl");
  return path.ends_with(".jsonl");
}

const std::map<std::string, int> Signals::LOG_DEPTH{{"claude", 2}, {"codex", 4}, {"copilot", 2}, {"grok", 3}};

int Signals::logDepth(const std::string& source) {
  auto depth = LOG_DEPTH.find(source);
  return depth == LOG_DEPTH.end() ? 4 : depth->second;
}
