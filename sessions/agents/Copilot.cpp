// GitHub Copilot: one folder per session holding its events and a workspace file with the session's
// name. The Copilot app and the command line write the same logs, so a terminal is looked for first.
#include "sessions/Jump.h"
#include "sessions/Signals.h"
#include "sessions/agents/Agent.h"

Agent copilot() {
  Agent agent;
  agent.id = "copilot";
  agent.name = "Copilot";
  agent.product = "GitHub Copilot";
  agent.color = LABEL_COLOR;
  agent.root = ".copilot/session-state";
  agent.depth = 2;
  agent.ending = "/events.jsonl";
  agent.sideTitles = [] { return [](const std::string &key) { return Signals::copilotTitle(key); }; };
  agent.titlesErased = true;
  agent.app = Jump::COPILOT_DESKTOP;
  agent.inApp = [](const std::optional<std::string> &) { return true; };
  agent.appOrTerminal = true;
  agent.idIsFolder = true;
  agent.link = [](const std::string &id) -> std::optional<std::string> { return "ghapp://sessions/" + id; };
  return agent;
}
