/*
 * Derives display facts from a session's host and working folder: a label, a project name, and
 * whether the session is a chat.
 */
#include <regex>

#include "platform/Paths.h"
#include "platform/Split.h"
#include "sessions/Signals.h"

bool Signals::Info::chat() const { return Signals::isChat(cwd) || host == "claude-chat"; }

std::optional<std::string> Signals::label(const std::optional<std::string>& host) {
  if (host == "codex_work_desktop") return std::string("ChatGPT");
  return std::nullopt;
}

std::string Signals::projectName(const std::string& cwd) {
  std::string folder = cwd;
  // A worktree is named after the folder that holds it. For example, /src/app/.claude/worktrees/x
  // is named from /src/app.
  if (auto at = folder.find("/.claude/worktrees/"); at != std::string::npos) folder = folder.substr(0, at);
  return lastComponent(folder);
}

bool Signals::isChat(const std::optional<std::string>& cwd) {
  if (!cwd) return false;
  std::string prefix = (Paths::home() / "Documents" / "Codex").string() + "/";
  if (!cwd->starts_with(prefix)) return false;
  // The path must be a folder shaped dddd-dd-dd, then exactly one more folder, with an optional
  // trailing slash. Anything deeper is not a chat.
  static const std::regex dated(R"(^\d{4}-\d{2}-\d{2}/[^/]+/?$)");
  return std::regex_search(cwd->substr(prefix.size()), dated);
}
