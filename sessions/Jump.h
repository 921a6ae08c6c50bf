#pragma once
// Bringing a session forward: finds where a session lives (the terminal its command-line process runs
// in, or the agent's desktop app) and brings it to the front, opening the desktop app at that session
// when there is a deep link for it. The same lookup tells which application a session belongs to.
//
// Jump keeps no state of its own beyond the process listings under way. What it reads from the system and
// does to it goes through `system()` (the process table, folders of processes, opening links, running tab
// commands) and through the running applications of platform/RunningApps.h; tests replace both with
// tables. The process table is read from /proc: a listing tool would be a process started and waited
// for, tens of milliseconds on a busy desktop.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/RunningApps.h"
#include "sessions/Signals.h"

class Jump {
public:
  // One row of the process table.
  struct Proc {
    int32_t pid = 0;
    int32_t ppid = 0;
    std::string tty;  // the terminal as a process listing names it: "pts/3", or "?" without a terminal
    std::string path; // the command name (may hold blanks)
  };
  using Processes = std::map<int32_t, Proc>;

  // Where a session lives.
  struct Target {
    RunningApp app;
    std::optional<std::string> tty; // "/dev/pts/N" of the command-line process, none for desktop apps
  };

  // Terminal app id → the command (program and arguments, run without a shell) that selects the tab of
  // a terminal device; every argument's "TTY" stands for the device path.
  using TabCommands = std::map<std::string, std::vector<std::string>>;

  // The system as Jump sees it. `real()` is the machine itself; tests assign their own.
  struct System {
    std::function<Processes()> processes;                       // the process table
    std::function<std::optional<std::string>(int32_t pid)> cwd; // a process's current folder
    std::function<bool(const std::string& uri)> open;           // true when a handler took the link
    std::function<std::optional<std::string>(const std::vector<std::string>& argv)> run; // the error, if any
    TabCommands selectTab;
  };
  static System real();
  static System& system();

  // The agents' desktop apps by window class. Claude's has changed with its packaging: the official
  // build's reverse-DNS name, the Electron default from the product name, and the distribution packages'
  // name (its agent's description lists all three for `isApp`). Codex and the Copilot app have no Linux
  // build; they keep their macOS identifiers, so their deep links are still tried (a registered handler
  // takes them) and a Linux build with that class would be found.
  inline static const std::string CLAUDE_DESKTOP = "com.anthropic.Claude";
  inline static const std::string CODEX_DESKTOP = "com.openai.codex";
  inline static const std::string COPILOT_DESKTOP = "com.github.githubapp";

  // The terminals that can select a tab by its terminal device.
  static const TabCommands& selectTab();

  // The process table; empty when /proc cannot be read. Reading it takes a few milliseconds with a
  // thousand processes: the main loop asks `processesLater` instead where it should not wait.
  static Processes processes();
  // The process table read off the main loop and handed to `then` on it. Asked for while a reading is
  // under way, `then` shares that reading. Called on the main loop.
  static void processesLater(std::function<void(const Processes&)> then);
  // One row from the text of /proc/PID/stat; none when the text is cut short or malformed. The command
  // name is what lies between the first "(" and the last ")", so it may hold blanks and parentheses.
  static std::optional<Proc> statRow(std::string_view stat);
  // The terminal of a /proc/PID/stat device number as a process listing names it ("pts/3", "tty1",
  // "ttyS0", "console"); "?" for none and for devices of other kinds.
  static std::string ttyName(std::int64_t device);
  // A process's current folder.
  static std::optional<std::string> cwd(int32_t pid);
  // The application of the command-line process of the session.
  static std::optional<Target> cliTarget(const Signals::Info& info, const Processes& table);
  // Where the session lives; without a table the processes are listed now.
  static std::optional<Target> target(const Signals::Info& info, const Processes* table = nullptr);
  // Whether the session's application is the one in front (with no application of its own: whether
  // nothing is); answered on the main loop once the processes have been listed off it.
  static void isInFront(const Signals::Info& info, std::function<void(bool)> answer);
  // The id of the agent's desktop app for this session.
  static std::optional<std::string> desktopApp(const Signals::Info& info);
  // True when the running application is the desktop app `id` (an app known under several classes).
  static bool isApp(const RunningApp& app, const std::string& id);
  // The agent's own session id.
  static std::optional<std::string> sessionId(const Signals::Info& info);
  // The Claude desktop app's local session id that names the command-line session `cliSessionId`.
  static std::optional<std::string> claudeDesktopId(const std::string& cliSessionId);
  // The deep link that opens the session in its desktop app.
  static std::optional<std::string> link(const Signals::Info& info);
  // The tab command for a target, when its terminal has one and the tty is a pseudo-terminal's path.
  static std::optional<std::vector<std::string>> tabCommand(const TabCommands& table,
                                                            const std::optional<std::string>& app,
                                                            const std::optional<std::string>& tty);
  // Valid UTF-8 of `bytes`, invalid sequences replaced.
  static std::string repaired(std::string_view bytes);
  // Brings the session forward; false when nothing was found.
  static bool go(const Signals::Info& info);
};
