// Claude Code: one log per session in a folder per project; the Claude desktop app runs sessions of its
// own (host "claude-desktop") and its chat, and opens a session by the id it gives it.
#include "sessions/Jump.h"
#include "sessions/agents/Agent.h"

Agent claude() {
  Agent agent;
  agent.id = "claude";
  agent.name = "Claude";
  agent.product = "Claude Code";
  agent.color = {0.85, 0.47, 0.34, 1.0, false};
  agent.root = ".claude/projects";
  agent.depth = 2;
  agent.ending = ".jsonl";
  agent.helperLog = [](const std::string &path) { return path.find("/subagents/") != std::string::npos; };
  agent.app = Jump::CLAUDE_DESKTOP;
  agent.appNames = {Jump::CLAUDE_DESKTOP, "Claude", "claude-desktop"};
  agent.inApp = [](const std::optional<std::string> &host) {
    return host == "claude-desktop" || host == "claude-chat";
  };
  agent.link = [](const std::string &id) -> std::optional<std::string> {
    auto local = Jump::claudeDesktopId(id);
    if (!local) return std::nullopt;
    return "claude://code/continue?session=" + *local;
  };
  return agent;
}
