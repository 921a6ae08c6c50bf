#pragma once
// The session tracker. This header grows with the tracker; `Info` is the one row of the session list
// that everything outside the tracker sees.
#include <optional>
#include <string>

#include "platform/Clock.h"

class Signals {
public:
  // One row of the session list, fields in declaration order.
  struct Info {
    std::string file;    // the session key: the log file's path, or "chat:claude"
    std::string agent;   // agent id
    std::string project; // project name of the working folder, "?" when unknown
    std::optional<std::string> title;
    std::optional<std::string> cwd;
    std::optional<std::string> host;
    std::string state;  // "idle" when stale, else the session's state
    std::string status; // "approval", "waiting", "working", "quiet" or "done"
    std::optional<Instant> waitingSince;
    Instant lastActivity;
    std::optional<std::string> ask;
    std::optional<Instant> askSince;

    bool waiting() const { return waitingSince.has_value(); }
    bool needsYou() const { return waitingSince.has_value() || ask.has_value(); }
    bool chat() const;
    std::optional<std::string> label() const { return Signals::label(host); }
  };

  // "ChatGPT" for the Codex desktop host, else none.
  static std::optional<std::string> label(const std::optional<std::string>& host);
  // The project name of a working folder (a Claude worktree counts as its project).
  static std::string projectName(const std::string& cwd);
  // True for the dated chat folders the Codex desktop app makes below the real home folder.
  static bool isChat(const std::optional<std::string>& cwd);
};
