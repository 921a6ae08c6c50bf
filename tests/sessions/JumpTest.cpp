/*
 * Tests the session jump: reading process rows from /proc stat lines, walking up from an agent
 * process to a terminal or editor window, naming desktop apps and session ids, building deep
 * links, and choosing between a link, a window and a tab command. The JumpTest fixture swaps the
 * Jump::system() hooks for tables it owns (a process listing, folders by pid, recorded opens and
 * runs) and installs a TableApps as the running applications. Tests edit those tables between
 * calls, then check what was opened, activated, run and logged. TearDown puts the real hooks back,
 * because the plain TEST cases read the real machine and compare it with ps or run real programs.
 */
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <signal.h>
#include <sstream>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/Globals.h"
#include "sessions/Jump.h"
#include "support/Patience.h"
#include "support/Run.h"
#include "support/TempHome.h"

namespace fs = std::filesystem;

namespace {

// Running applications from a table; remembers what it was asked to activate.
struct TableApps : RunningApps {
  // The applications list() hands out; tests push, pop or replace entries between calls to change
  // what a lookup can match.
  std::vector<RunningApp> apps;
  // Pids passed to activate, in call order, so a test can tell a window jump from a deep link
  // (which activates nothing).
  std::vector<int32_t> activated;
  explicit TableApps(std::vector<RunningApp> apps) : apps(std::move(apps)) {}
  std::vector<RunningApp> list() override { return apps; }
  std::optional<RunningApp> frontmost() override { return std::nullopt; }
  // Records the pid and always reports success; a failing activation is never simulated here.
  bool activate(const RunningApp& app) override {
    activated.push_back(app.pid);
    return true;
  }
  // The observer is dropped, so no activation callback ever fires in these tests.
  void onActivated(Observer) override {}
};

// Pid 100 matches the terminal process in agentInTerminal's listing, which is how a walk up the
// process tree lands on this app; "Terminal" is the name the jump log prints.
const RunningApp TERMINAL{100, "Gnome-terminal", "Terminal"};
// Pid 110 is the editor's process when a test lists "code" as 110; its third field is empty.
const RunningApp EDITOR{110, "Code", std::nullopt};
const RunningApp CLAUDE_APP{120, "claude-desktop", "Claude"};
const RunningApp COPILOT_APP{130, Jump::COPILOT_DESKTOP, "GitHub Copilot"};

// A lower-case, UUID-shaped id used in every log name, so sessionId can recover it from the paths
// built by session().
const std::string ID = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

// The process table of a listing in the shape of `ps -o pid=,ppid=,tty=,comm=`: "pid ppid tty command"
// per line, the command being the rest of the line (it may hold blanks).
Jump::Processes listed(const std::string& listing) {
  Jump::Processes processes;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    Jump::Proc proc;
    // Lines without three leading fields (such as a blank line) are skipped rather than added as a
    // zero row.
    if (!(fields >> proc.pid >> proc.ppid >> proc.tty)) continue;
    // The command is the rest of the line after the blanks that precede it, so a name with spaces
    // stays whole.
    std::getline(fields >> std::ws, proc.path);
    // A later line with the same pid replaces the earlier one; tests rely on this to re-parent a
    // process by appending a line.
    processes[proc.pid] = proc;
  }
  return processes;
}

// A machine made of tables: the process listing, each process's folder, the running applications.
struct JumpTest : ::testing::Test {
  // Owns the temporary home that XDG_CONFIG_HOME points into, so Claude session files are looked
  // for under it.
  TempHome home;
  // Borrowed pointer to the installed table; valid from SetUp until TearDown installs nullptr.
  TableApps* apps = nullptr;
  std::string listing;
  std::map<int32_t, std::string> folders;
  std::vector<std::string> opened;
  // What the open hook reports; false simulates a link that no handler takes.
  bool opens = true;
  std::vector<std::vector<std::string>> ran;
  // What the run hook returns: nullopt for success, otherwise the error text the jump logs.
  std::optional<std::string> runError;

  void SetUp() override {
    setenv("XDG_CONFIG_HOME", (home.home() / ".config").c_str(), 1);
    auto table = std::make_unique<TableApps>(std::vector<RunningApp>{TERMINAL, EDITOR});
    // The pointer is taken before the move; after install the table is owned by RunningApps.
    apps = table.get();
    RunningApps::install(std::move(table));
    // Hooks in order: process table, folder of a pid, open a URI, run an argv; the empty
    // tab-command table means no tab is selected unless a test sets one.
    Jump::system() = {[this] { return listed(listing); },
                      [this](int32_t pid) -> std::optional<std::string> {
                        if (auto it = folders.find(pid); it != folders.end()) return it->second;
                        return std::nullopt;
                      },
                      [this](const std::string& uri) {
                        opened.push_back(uri);
                        return opens;
                      },
                      [this](const std::vector<std::string>& argv) {
                        ran.push_back(argv);
                        return runError;
                      },
                      {}};
  }
  void TearDown() override {
    Jump::system() = Jump::real();
    RunningApps::install(nullptr);
    unsetenv("XDG_CONFIG_HOME");
  }

  // A terminal (100) running a shell (200) running `agent` (300) in /work/shop on pts/4.
  void agentInTerminal(const std::string& agent, const std::string& tty = "pts/4") {
    // Three rows: terminal 100 (parent 1), shell 200 under it, agent 300 under the shell; only
    // shell and agent carry the tty, and a tty of "?" means no terminal.
    listing = "  100     1 ?        gnome-terminal-\n"
              "  200   100 " + tty + "    bash\n"
              "  300   200 " + tty + "    " + agent + "\n";
    // Only the agent has a folder, and it must equal the session's cwd for the agent to match.
    folders[300] = "/work/shop";
  }

  static Signals::Info session(const std::string& agent, std::optional<std::string> host = std::nullopt,
                               std::string file = "") {
    Signals::Info info;
    info.agent = agent;
    info.project = "shop";
    info.cwd = "/work/shop";
    info.host = std::move(host);
    // An empty file argument yields "/logs/<agent>/<ID>.jsonl", whose name gives ID as the session
    // id for claude.
    info.file = file.empty() ? "/logs/" + agent + "/" + ID + ".jsonl" : file;
    return info;
  }

  // The app log the jump writes its "[jump]" lines to; tests search it for a whole line.
  std::string logText() const { return TempHome::read(DATA_DIR / "app.log"); }
};

} // namespace

TEST(JumpProcesses, ReadsEachProcessFromItsStatLine) {
  struct Case {
    std::string stat;
    std::optional<Jump::Proc> row;
  };
  // The fields after the tty number; each case builds "pid (comm) state ppid pgrp session tty" and
  // appends this.
  const std::string tail = " 1 1 0 -1 4194560 1040 0 0 0 3 5 0 0 20 0 1 0 21 0 0\n";
  // A terminal device number: the major in bits 8-19, the minor in bits 0-7 and 20-31.
  auto device = [](unsigned major, unsigned minor) {
    // For example device(4, 64) is 64 | 1024 = 1088, which the cases expect to read as "ttyS0";
    // device(137, 5) is expected as "pts/261", that is 256 + 5.
    return std::to_string((minor & 0xff) | (major << 8) | ((minor & ~0xffu) << 12));
  };
  // The command is taken up to the last ')', so "(a) (b c)" yields "a) (b c"; a newline comes back
  // as '?', an invalid byte as the replacement sequence listed, and short lines, non-numeric
  // fields or a pid that overflows give no row.
  const Case cases[] = {
      {"1 (systemd) S 0" + tail, Jump::Proc{1, 0, "?", "systemd"}},
      {"501 (claude) S 40 501 501 " + device(136, 3) + tail, Jump::Proc{501, 40, "pts/3", "claude"}},
      {"502 (a) (b c) R 501 1 1 " + device(136, 300) + tail, Jump::Proc{502, 501, "pts/300", "a) (b c"}},
      {"503 (x) S 1 1 1 " + device(137, 5) + tail, Jump::Proc{503, 1, "pts/261", "x"}},
      {"504 (getty) S 1 1 1 " + device(4, 1) + tail, Jump::Proc{504, 1, "tty1", "getty"}},
      {"505 (serial) S 1 1 1 " + device(4, 64) + tail, Jump::Proc{505, 1, "ttyS0", "serial"}},
      {"506 (boot) S 1 1 1 " + device(5, 1) + tail, Jump::Proc{506, 1, "console", "boot"}},
      {"507 (usb) S 1 1 1 " + device(188, 0) + tail, Jump::Proc{507, 1, "?", "usb"}},
      {"508 (z) Z 1 1 1 0" + tail, Jump::Proc{508, 1, "?", "z"}},
      {"509 (new\nline) S 1 1 1 0" + tail, Jump::Proc{509, 1, "?", "new?line"}},
      {"510 (bad\xff) S 1 1 1 0" + tail, Jump::Proc{510, 1, "?", "bad\xEF\xBF\xBD"}},
      {"511 () S 1 1 1 0" + tail, Jump::Proc{511, 1, "?", ""}},
      // Cut short, gone while read, or not a stat line at all.
      {"", std::nullopt},
      {"512 (cut", std::nullopt},
      {"513 (x) S 1 1", std::nullopt},
      {"514 (x) S", std::nullopt},
      {"x15 (x) S 1 1 1 0" + tail, std::nullopt},
      {"516 (x) S one 1 1 0" + tail, std::nullopt},
      {"517 (x) S 1 1 1 tty" + tail, std::nullopt},
      {"99999999999 (x) S 1 1 1 0" + tail, std::nullopt},
  };
  for (const auto& c : cases) {
    auto row = Jump::statRow(c.stat);
    // Stops on a presence mismatch, so the field comparisons below run only when both sides have a
    // row.
    ASSERT_EQ(row.has_value(), c.row.has_value()) << c.stat;
    if (!row) continue;
    EXPECT_EQ(row->pid, c.row->pid) << c.stat;
    EXPECT_EQ(row->ppid, c.row->ppid) << c.stat;
    EXPECT_EQ(row->tty, c.row->tty) << c.stat;
    EXPECT_EQ(row->path, c.row->path) << c.stat;
  }
}

// The table read from /proc holds what `ps -axo pid=,ppid=,tty=,comm=` lists for the same processes. They
// are the test's own, which nothing renames or replaces between the readings; the machine's may change
// at any time (a kernel worker names itself after each queue it serves, a shell's child becomes one
// program after another) and read the same before and after while ps saw another name. The test
// itself; a child in a session of its own on a pseudo-terminal, whose name holds blanks and
// parentheses; and a child whose name is longer than the kernel keeps, on the test's terminal if any.
TEST(JumpProcesses, ListsWhatPsListsForTheSameProcesses) {
  // O_NOCTTY keeps the test process from taking the pseudo-terminal as its own controlling
  // terminal.
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  // Full device path such as "/dev/pts/N"; grantpt and unlockpt above must succeed before the
  // child can open it.
  std::string terminal = ::ptsname(master);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  if (child == 0) {
    // A session of its own whose controlling terminal is the pseudo-terminal.
    ::prctl(PR_SET_NAME, "a) (b c", 0, 0, 0);
    ::setsid();
    // After setsid the child leads a session with no terminal, so opening the slave without
    // O_NOCTTY makes it that session's controlling terminal.
    int slave = ::open(terminal.c_str(), O_RDWR);
    ::write(ready[1], slave >= 0 ? "y" : "n", 1);
    ::pause();
    ::_exit(0);
  }
  // The second child keeps the test's terminal, if any, and only changes its name.
  pid_t named = ::fork();
  if (named == 0) {
    ::prctl(PR_SET_NAME, "a name longer than the kernel keeps", 0, 0, 0);
    ::write(ready[1], "y", 1);
    ::pause();
    ::_exit(0);
  }
  // Each child writes one byte once its name is set; reading both before listing keeps the table
  // from seeing a name change half done.
  char answers[2] = {};
  ASSERT_EQ(::read(ready[0], &answers[0], 1), 1);
  ASSERT_EQ(::read(ready[0], &answers[1], 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_EQ(std::string(answers, 2), "yy");

  // Both readings are taken while the children still run, so the two listings describe the same
  // processes.
  auto table = Jump::processes();
  auto run = runProgram({"ps", "-axo", "pid=,ppid=,tty=,comm="});
  // Children are killed and reaped before any assertion that could return early and leave them
  // paused.
  for (pid_t pid : {child, named}) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  ::close(master);
  ASSERT_EQ(run.status, 0) << run.err;
  auto ps = listed(run.out);

  ASSERT_TRUE(table.contains(child));
  EXPECT_EQ(table[child].path, "a) (b c");
  EXPECT_EQ(table[child].ppid, getpid());
  // substr(5) drops "/dev/", giving "pts/N" as the table names it.
  EXPECT_EQ(table[child].tty, terminal.substr(5)); // "/dev/pts/N"
  ASSERT_TRUE(table.contains(named));
  // The kernel keeps 15 characters of a name, so the long name comes back cut to "a name longer
  // t".
  EXPECT_EQ(table[named].path, "a name longer t");
  for (pid_t pid : {getpid(), child, named}) {
    ASSERT_TRUE(table.contains(pid)) << pid;
    ASSERT_TRUE(ps.contains(pid)) << pid;
    const auto& row = table[pid];
    const auto& other = ps[pid];
    EXPECT_EQ(row.ppid, other.ppid) << pid;
    EXPECT_EQ(row.path, other.path) << pid;
    // Every terminal the callers look at (pseudo-terminals) is named as ps names it; devices of other
    // kinds may read "?".
    if (row.tty != "?" || other.tty.starts_with("pts/") || other.tty == "?") {
      // Skipped only when the table reads "?" while ps names a terminal of another kind than pts.
      EXPECT_EQ(row.tty, other.tty) << pid << " " << row.path;
    }
  }
}

TEST(JumpProcesses, ListsTheRealProcessesAndFolders) {
  auto table = Jump::processes();
  ASSERT_TRUE(table.contains(getpid()));
  EXPECT_EQ(table[getpid()].ppid, getppid());
  // The folder of a live pid is its working directory; a pid that cannot exist gives nullopt.
  EXPECT_EQ(Jump::cwd(getpid()), fs::current_path().string());
  EXPECT_EQ(Jump::cwd(-5), std::nullopt);
}

TEST_F(JumpTest, ListingsAskedForTogetherOffTheMainLoopShareOneReading) {
  agentInTerminal("claude");
  int readings = 0;
  auto read = Jump::system().processes;
  // Wraps the fixture's hook to count real readings while returning the same three-row table.
  Jump::system().processes = [&readings, read] {
    ++readings;
    return read();
  };
  std::vector<std::size_t> sizes;
  // All three requests are queued before the main loop runs, so they are answered by one reading.
  for (int i = 0; i < 3; ++i)
    Jump::processesLater([&](const Jump::Processes& t) { sizes.push_back(t.size()); });
  ASSERT_TRUE(runMainLoopUntil([&] { return sizes.size() == 3; }, PATIENCE));
  // Three rows each, from agentInTerminal's listing.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{3, 3, 3}));
  EXPECT_EQ(readings, 1);
  // Asked after the shared reading finished, so it needs a reading of its own.
  Jump::processesLater([&](const Jump::Processes& t) { sizes.push_back(t.size()); });
  ASSERT_TRUE(runMainLoopUntil([&] { return sizes.size() == 4; }, PATIENCE));
  EXPECT_EQ(readings, 2) << "a later request reads again";
}

TEST_F(JumpTest, FindsTheTerminalAboveTheAgentProcess) {
  agentInTerminal("claude");
  // The walk goes 300 → 200 → 100, and 100 is TERMINAL's pid; the tty gains the "/dev/" prefix.
  auto target = Jump::target(session("claude"));
  ASSERT_TRUE(target);
  EXPECT_EQ(target->app.pid, TERMINAL.pid);
  EXPECT_EQ(target->tty, "/dev/pts/4");
}

TEST_F(JumpTest, MatchesTheAgentByTheLastPathComponentAndTheExactFolder) {
  struct Case {
    std::string command;
    std::string folder;
    bool found;
  };
  // The last path component must equal the agent name exactly, and the folder must match as a
  // string, so a trailing slash fails.
  for (auto& [command, folder, found] : std::vector<Case>{{"/usr/local/bin/claude", "/work/shop", true},
                                                          {"claude-helper", "/work/shop", false},
                                                          {"claude", "/work/shop/", false},
                                                          {"codex", "/work/shop", false}}) {
    // Pid 100 is TERMINAL's pid, so a matching agent below it always has a window.
    listing = "100 1 ? term\n300 100 pts/1 " + command + "\n";
    folders = {{300, folder}};
    EXPECT_EQ(Jump::cliTarget(session("claude"), Jump::processes()).has_value(), found) << command << " " << folder;
  }
}

TEST_F(JumpTest, TriesTheNewestCandidateFirstAndFallsBackToTheNext) {
  agentInTerminal("claude");
  // A newer agent in the same folder, below a daemon that owns no window.
  listing += "  340     1 ?        tmux\n"
             "  350   340 pts/9    bash\n"
             "  400   350 pts/9    claude\n";
  folders[400] = "/work/shop";
  auto target = Jump::cliTarget(session("claude"), Jump::processes());
  ASSERT_TRUE(target);
  EXPECT_EQ(target->app.pid, TERMINAL.pid);
  EXPECT_EQ(target->tty, "/dev/pts/4");

  // Once the newer one runs in the editor, the editor wins.
  listing += "  110     1 ?        code\n  350   110 pts/9    bash\n";
  target = Jump::cliTarget(session("claude"), Jump::processes());
  ASSERT_TRUE(target);
  EXPECT_EQ(target->app.pid, EDITOR.pid);
  EXPECT_EQ(target->tty, "/dev/pts/9");
}

TEST_F(JumpTest, EndsTheWalkAtMissingParentsAndCircles) {
  // 300's parent is not listed (it exited during the walk); 500 and 501 are each other's parents.
  listing = "100 1 ? term\n300 250 pts/1 grok\n500 501 pts/2 grok\n501 500 pts/2 bash\n";
  // Both agents match the session; neither walk may loop or pick a window, since 250 is not listed
  // and 500 and 501 point at each other.
  folders = {{300, "/work/shop"}, {500, "/work/shop"}};
  EXPECT_FALSE(Jump::cliTarget(session("grok"), Jump::processes()));
}

TEST_F(JumpTest, AProcessWithoutTerminalOrSessionWithoutFolderHasNoTty) {
  agentInTerminal("codex", "?");
  // A tty of "?" still finds the terminal window, only without a device to select.
  auto target = Jump::target(session("codex"));
  ASSERT_TRUE(target);
  EXPECT_EQ(target->tty, std::nullopt);

  auto noFolder = session("codex");
  noFolder.cwd.reset();
  // With no folder no process can match, and with no host there is no desktop app to fall back to.
  EXPECT_FALSE(Jump::target(noFolder));
}

TEST_F(JumpTest, FallsBackToTheRunningDesktopApp) {
  // The default listing is empty, so only the desktop app can answer.
  apps->apps.push_back(CLAUDE_APP);
  Signals::Info chat;
  chat.file = "chat:claude";
  chat.agent = "claude";
  chat.project = "Claude";
  chat.host = "claude-chat";
  // Host "claude-chat" names the Claude desktop app, and CLAUDE_APP counts as that app.
  auto target = Jump::target(chat);
  ASSERT_TRUE(target);
  EXPECT_EQ(target->app.pid, CLAUDE_APP.pid);
  EXPECT_EQ(target->tty, std::nullopt);

  // Without the app, or for a session of no desktop app, there is nothing.
  apps->apps.pop_back();
  EXPECT_FALSE(Jump::target(chat));
  EXPECT_FALSE(Jump::target(session("codex", "cli")));
}

TEST(JumpLinks, NamesTheDesktopApp) {
  struct Case {
    std::string agent;
    std::optional<std::string> host;
    std::optional<std::string> app;
  };
  // Per the cases, Codex hosts containing "desktop" in either case name the Codex app while
  // "codex_cli_rs" does not; copilot needs no host; grok has no desktop app.
  for (auto& [agent, host, app] : std::vector<Case>{{"claude", "claude-desktop", Jump::CLAUDE_DESKTOP},
                                                    {"claude", "claude-chat", Jump::CLAUDE_DESKTOP},
                                                    {"claude", "cli", std::nullopt},
                                                    {"claude", std::nullopt, std::nullopt},
                                                    {"codex", "Codex_Desktop", Jump::CODEX_DESKTOP},
                                                    {"codex", "codex_work_desktop", Jump::CODEX_DESKTOP},
                                                    {"codex", "codex_cli_rs", std::nullopt},
                                                    {"codex", std::nullopt, std::nullopt},
                                                    {"copilot", std::nullopt, Jump::COPILOT_DESKTOP},
                                                    {"grok", "desktop", std::nullopt}}) {
    Signals::Info info;
    info.agent = agent;
    info.host = host;
    EXPECT_EQ(Jump::desktopApp(info), app) << agent << " " << host.value_or("-");
  }
  // Both "claude-desktop" and "Claude" in the second field count as the Claude app; lower-case
  // "claude" and an empty field do not.
  EXPECT_TRUE(Jump::isApp(CLAUDE_APP, Jump::CLAUDE_DESKTOP));
  EXPECT_TRUE(Jump::isApp({1, "Claude", {}}, Jump::CLAUDE_DESKTOP));
  EXPECT_TRUE(Jump::isApp(COPILOT_APP, Jump::COPILOT_DESKTOP));
  EXPECT_FALSE(Jump::isApp({1, "claude", {}}, Jump::CLAUDE_DESKTOP));
  EXPECT_FALSE(Jump::isApp({1, std::nullopt, {}}, Jump::CLAUDE_DESKTOP));
}

TEST(JumpLinks, TakesTheSessionIdFromTheLogName) {
  struct Case {
    std::string agent;
    std::string file;
    std::optional<std::string> id;
  };
  // Per the cases: claude takes the bare file name, codex the tail after "rollout-...-", copilot
  // the folder holding events.jsonl; upper-case ids, extra suffixes, other layouts and chat files
  // give none.
  for (auto& [agent, file, id] : std::vector<Case>{
           {"claude", "/p/" + ID + ".jsonl", ID},
           {"codex", "/s/2026/05/14/rollout-2026-05-14T10-00-00-" + ID + ".jsonl", ID},
           {"codex", "/s/rollout-0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D.jsonl", std::nullopt},
           {"claude", "/p/" + ID + "-copy.jsonl", std::nullopt},
           {"copilot", "/state/" + ID + "/events.jsonl", ID},
           {"copilot", "/state/other/" + ID + ".jsonl", std::nullopt},
           {"claude", "chat:claude", std::nullopt}}) {
    Signals::Info info;
    info.agent = agent;
    info.file = file;
    EXPECT_EQ(Jump::sessionId(info), id) << file;
  }
}

TEST_F(JumpTest, FindsTheClaudeDesktopIdInTheNewestSessionFileThatNamesIt) {
  auto folder = home.home() / ".config" / "Claude" / "claude-code-sessions";
  // Writes a session file and sets its time `age` hours back, so the newest-first order is under
  // the test's control.
  auto write = [&](const fs::path& name, const std::string& text, int age) {
    auto path = home.write(folder / name, text);
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(age));
  };
  std::string named = "{\"cliSessionId\":\"" + ID + "\",";
  write("a/local_old.json", named + "\"sessionId\":\"local_old-1\"}", 5);
  write("b/c/local_new.json", named + "\"sessionId\":\"local_new-2\"}", 1);
  // Newest of all, but ID appears only after 300 bytes of padding, and the expectation below shows
  // it is not taken.
  write("local_late.json", "{\"pad\":\"" + std::string(300, 'x') + "\"," + named + "\"sessionId\":\"local_late\"}", 0);
  // Neither the .txt file nor the .json file whose name does not begin with "local_" is taken,
  // though both are newer.
  write("local_other.txt", named + "\"sessionId\":\"local_txt\"}", 0);
  write("remote_x.json", named + "\"sessionId\":\"local_remote\"}", 0);

  // Of the files taken, the one an hour old beats the one five hours old, even nested two folders
  // deeper.
  EXPECT_EQ(Jump::claudeDesktopId(ID), "local_new-2");
  EXPECT_EQ(Jump::claudeDesktopId("ffffffff-4e5f-4a6b-8c7d-9e0f1a2b3c4d"), std::nullopt);
  fs::remove_all(folder);
  // With the folder gone the lookup finds nothing rather than failing.
  EXPECT_EQ(Jump::claudeDesktopId(ID), std::nullopt);
}

TEST_F(JumpTest, BuildsTheDeepLinks) {
  EXPECT_EQ(Jump::link(session("codex", "codex_desktop")), "codex://threads/" + ID);
  EXPECT_EQ(Jump::link(session("copilot", std::nullopt, "/state/" + ID + "/events.jsonl")),
            "ghapp://sessions/" + ID);
  EXPECT_EQ(Jump::link(session("codex", "cli")), std::nullopt);
  EXPECT_EQ(Jump::link(session("grok")), std::nullopt);
  // Without a session file naming ID there is no Claude link; the next write, with keys in the
  // other order, supplies one.
  EXPECT_EQ(Jump::link(session("claude", "claude-desktop")), std::nullopt); // the desktop app does not know it
  home.write(home.home() / ".config/Claude/claude-code-sessions/local_a.json",
             "{\"sessionId\":\"local_abc-1\",\"cliSessionId\":\"" + ID + "\"}");
  EXPECT_EQ(Jump::link(session("claude", "claude-desktop")), "claude://code/continue?session=local_abc-1");
}

TEST_F(JumpTest, OpensTheDeepLinkFirst) {
  agentInTerminal("codex");
  // A link that opens ends the jump: nothing is activated and the log names the link.
  EXPECT_TRUE(Jump::go(session("codex", "codex_desktop")));
  EXPECT_EQ(opened, std::vector<std::string>{"codex://threads/" + ID});
  EXPECT_TRUE(apps->activated.empty());
  EXPECT_NE(logText().find("[jump] codex shop -> codex://threads/" + ID + "\n"), std::string::npos);

  // A link no handler takes falls through to the terminal, without a line about the link.
  opens = false;
  // The open hook now reports false, so the terminal is activated and only the terminal line is
  // logged.
  EXPECT_TRUE(Jump::go(session("codex", "codex_desktop")));
  EXPECT_EQ(apps->activated, std::vector<int32_t>{TERMINAL.pid});
  EXPECT_NE(logText().find("[jump] codex shop -> Terminal /dev/pts/4\n"), std::string::npos);
}

TEST_F(JumpTest, ReachesCopilotInItsTerminalAndOtherwiseThroughItsApp) {
  auto info = session("copilot", std::nullopt, "/state/" + ID + "/events.jsonl");
  agentInTerminal("copilot");
  // A Copilot agent in a terminal is reached through the terminal, not its link.
  EXPECT_TRUE(Jump::go(info));
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(apps->activated, std::vector<int32_t>{TERMINAL.pid});

  // The same process running inside the Copilot app: its link.
  apps->apps = {COPILOT_APP};
  // The agent's parent is COPILOT_APP's pid and it has no tty, so the link is used instead.
  listing = "130 1 ? copilot-app\n300 130 ? copilot\n";
  EXPECT_TRUE(Jump::go(info));
  EXPECT_EQ(opened, std::vector<std::string>{"ghapp://sessions/" + ID});

  // No process at all: its link too.
  listing.clear();
  // With no process at all the link is used again, making two opens in all.
  EXPECT_TRUE(Jump::go(info));
  EXPECT_EQ(opened.size(), 2u);
}

TEST_F(JumpTest, LogsWhenThereIsNoWindow) {
  // Empty listing, no host and no link: the jump fails, logs why and activates nothing.
  EXPECT_FALSE(Jump::go(session("grok")));
  EXPECT_NE(logText().find("[jump] no window for grok session in shop\n"), std::string::npos);
  EXPECT_TRUE(apps->activated.empty());
}

TEST_F(JumpTest, SelectsTheTabOnlyInTerminalsWithACommand) {
  agentInTerminal("claude");
  // Keyed by TERMINAL's second field; each "TTY" in the arguments, whole or inside one, is
  // replaced by the device path.
  Jump::system().selectTab = {{"Gnome-terminal", {"select-tab", "--tty=TTY", "TTY"}}};
  EXPECT_TRUE(Jump::go(session("claude")));
  ASSERT_EQ(ran.size(), 1u);
  EXPECT_EQ(ran[0], (std::vector<std::string>{"select-tab", "--tty=/dev/pts/4", "/dev/pts/4"}));
  EXPECT_EQ(apps->activated, std::vector<int32_t>{TERMINAL.pid});
  EXPECT_NE(logText().find("[jump] claude shop -> Terminal /dev/pts/4\n"), std::string::npos);

  // A failing command is logged; the terminal is still activated.
  runError = "no such tab";
  EXPECT_TRUE(Jump::go(session("claude")));
  EXPECT_NE(logText().find("[jump] could not select the tab: no such tab\n"), std::string::npos);
  // The run failed, yet the terminal was still activated a second time.
  EXPECT_EQ(apps->activated.size(), 2u);

  // Without a terminal device: no command, and the line ends with an empty item.
  ran.clear();
  // Replaces the listing with one whose tty is "?".
  agentInTerminal("claude", "?");
  EXPECT_TRUE(Jump::go(session("claude")));
  EXPECT_TRUE(ran.empty());
  EXPECT_NE(logText().find("[jump] claude shop -> Terminal \n"), std::string::npos);
}

TEST(JumpTabs, RunsOnlyForPseudoTerminalPaths) {
  Jump::TabCommands table{{"Term", {"term-tab", "TTY"}}};
  struct Case {
    std::optional<std::string> app;
    std::optional<std::string> tty;
    bool runs;
  };
  // Only "/dev/pts/" followed by digits runs, and only for an app named in the table; shell
  // characters, a newline, a missing number or a missing prefix stop it.
  for (auto& [app, tty, runs] : std::vector<Case>{{"Term", "/dev/pts/12", true},
                                                  {"Term", "/dev/ttys003", false},
                                                  {"Term", "/dev/pts/", false},
                                                  {"Term", "/dev/pts/1; rm -rf ~", false},
                                                  {"Term", "/dev/pts/1\n", false},
                                                  {"Term", "pts/1", false},
                                                  {"Term", std::nullopt, false},
                                                  {"Other", "/dev/pts/1", false},
                                                  {std::nullopt, "/dev/pts/1", false}}) {
    EXPECT_EQ(Jump::tabCommand(table, app, tty).has_value(), runs) << tty.value_or("-");
  }
  // The default tab-command table is empty.
  EXPECT_TRUE(Jump::selectTab().empty());
}

TEST(JumpTabs, RunsTheCommandWithoutAShell) {
  auto run = Jump::real().run;
  // Success gives nullopt; a failure gives the error output without its newline, "exit status N"
  // when there is none, and some text when the program cannot be started.
  EXPECT_EQ(run({"/bin/true"}), std::nullopt);
  EXPECT_EQ(run({"/bin/sh", "-c", "echo failed >&2; exit 3"}), "failed");
  EXPECT_EQ(run({"/bin/false"}), "exit status 1");
  EXPECT_TRUE(run({"/no/such/terminal", "/dev/pts/1"}).has_value());
  // Shell syntax in an argument stays one argument.
  EXPECT_EQ(run({"/bin/test", "$(false)", "=", "$(false)"}), std::nullopt);
}
