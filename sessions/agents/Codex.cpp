// Codex: rollout logs in dated folders, whose first record names the folder, the host and whether the
// session is a helper; titles come from the thread index, which the user may change at any time.
#include <algorithm>

#include <glib.h>

#include "sessions/Jump.h"
#include "sessions/Signals.h"
#include "sessions/agents/Agent.h"

Agent codex() {
  Agent agent;
  agent.id = "codex";
  agent.name = "Codex";
  agent.product = "Codex \u00B7 ChatGPT";
  agent.color = LABEL_COLOR;
  agent.root = ".codex/sessions";
  agent.depth = 4;
  agent.ending = ".jsonl";
  agent.opening = true;
  agent.sideTitles = [] {
    return [names = Signals::codexNames()](const std::string &key) -> std::optional<std::string> {
      auto name = names.find(Signals::codexId(key));
      if (name == names.end()) return std::nullopt;
      return name->second;
    };
  };
  agent.titlesPolled = true;
  agent.marksEnds = true;
  agent.app = Jump::CODEX_DESKTOP;
  agent.inApp = [](const std::optional<std::string> &host) {
    if (!host) return false;
    std::string lower = *host;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return g_ascii_tolower(c); });
    return lower.find("desktop") != std::string::npos;
  };
  agent.link = [](const std::string &id) -> std::optional<std::string> { return "codex://threads/" + id; };
  return agent;
}
