// Grok: one folder per session below a folder per working folder (its path encoded in the name, or
// kept in a ".cwd" file); sessions that another one spawned are its helpers.
#include "sessions/Signals.h"
#include "sessions/agents/Agent.h"

Agent grok() {
  Agent agent;
  agent.id = "grok";
  agent.name = "Grok";
  agent.product = "Grok Build";
  agent.color = LABEL_COLOR;
  agent.root = ".grok/sessions";
  agent.depth = 3;
  agent.ending = "/updates.jsonl";
  agent.childId = [](const std::string &path) { return Signals::grokSession(path); };
  agent.sideCwd = [](const std::string &path) { return Signals::grokCwd(path); };
  return agent;
}
