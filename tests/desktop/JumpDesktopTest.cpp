// Bringing a session forward on a real X server with a real window manager: a stand-in terminal owns a
// window and runs a fake agent on a pseudo-terminal; the jump must find it through the process tree and
// activate its window.
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>

#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

// GoogleTest before Xlib: Xlib's macros (None, Success) would rename GoogleTest's own names.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <gtk/gtk.h>

#include "core/Globals.h"
#include "platform/MainQueue.h"
#include "platform/desktop/WnckApps.h"
#include "platform/desktop/X11Apps.h"
#include "sessions/Jump.h"
#include "support/Patience.h"
#include "support/Run.h"
#include "support/ScopedVariable.h"
#include "support/TempHome.h"

namespace fs = std::filesystem;

namespace {

void dieWithParent(gpointer) { prctl(PR_SET_PDEATHSIG, SIGTERM); }

GSubprocess *spawn(const std::vector<const char *> &argv, GSubprocessFlags flags, const std::string &display,
                   int passFd = -1) {
  GSubprocessLauncher *launcher = g_subprocess_launcher_new(flags);
  g_subprocess_launcher_set_child_setup(launcher, dieWithParent, nullptr, nullptr);
  if (!display.empty()) g_subprocess_launcher_setenv(launcher, "DISPLAY", display.c_str(), TRUE);
  if (passFd >= 0) g_subprocess_launcher_take_fd(launcher, passFd, 3);
  std::vector<const char *> args = argv;
  args.push_back(nullptr);
  GError *error = nullptr;
  GSubprocess *process = g_subprocess_launcher_spawnv(launcher, args.data(), &error);
  if (error) ADD_FAILURE() << argv.front() << ": " << error->message;
  g_clear_error(&error);
  g_object_unref(launcher);
  return process;
}

// A private X server (Xvfb) of its own, with no window manager; its display name (":N"), empty when it did
// not start. It ends with `process`.
std::string startXvfb(GSubprocess *&process) {
  int pipe[2];
  if (::pipe(pipe) != 0) return "";
  process = spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
                  G_SUBPROCESS_FLAGS_STDERR_SILENCE, "", pipe[1]);
  std::string number;
  pollfd ready{pipe[0], POLLIN, 0};
  char c = 0;
  while (poll(&ready, 1, 20000) > 0 && ::read(pipe[0], &c, 1) == 1 && c != '\n')
    number += c;
  ::close(pipe[0]);
  return number.empty() ? "" : ":" + number;
}

// A desktop of this test program's own: a private Xvfb with openbox. Tests that run at the same time on
// the shared display cannot take the focus from it. It lives until the program ends.
class PrivateDesktop {
public:
  static PrivateDesktop &get() {
    static PrivateDesktop desktop;
    return desktop;
  }

  std::string name; // ":N"
  GdkDisplay *display = nullptr;

  Display *x() const { return gdk_x11_display_get_xdisplay(display); }

  // A CARDINAL or WINDOW property of a window; none when unset or when the window is gone.
  std::optional<unsigned long> property(Window window, const char *atom, Atom type) const {
    gdk_x11_display_error_trap_push(display);
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    int status = XGetWindowProperty(x(), window, XInternAtom(x(), atom, False), 0, 1, False, type, &actual,
                                    &format, &count, &after, &data);
    gdk_x11_display_error_trap_pop_ignored(display);
    std::optional<unsigned long> value;
    if (status == Success && data && count == 1 && format == 32)
      value = *reinterpret_cast<unsigned long *>(data);
    if (data) XFree(data);
    return value;
  }

  std::optional<unsigned long> activePid() const {
    auto window = property(DefaultRootWindow(x()), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    if (!window || *window == 0) return std::nullopt;
    return property(*window, "_NET_WM_PID", XA_CARDINAL);
  }

private:
  PrivateDesktop() {
    name = startXvfb(xvfb);
    if (name.empty()) return;

    // GTK, what it loads (the accessibility bridge reads the display too) and the programs the tests start
    // use this display, never the one the environment named: a contributor's own desktop would show the
    // test's windows and hand them its input. (GTK started by an earlier test of the program is on a
    // private display of its own already.)
    g_setenv("DISPLAY", name.c_str(), TRUE);
    gtk_init_check(nullptr, nullptr);
    display = gdk_display_open(name.c_str());
    if (!display) return;
    openbox =
        spawn({"openbox", "--sm-disable"},
              GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE), name);
    // The window manager announces itself on the root window once it manages windows.
    bool managing = runMainLoopUntil(
        [&] { return property(DefaultRootWindow(x()), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).has_value(); },
        PATIENCE);
    if (!managing) display = nullptr;
  }
  ~PrivateDesktop() {
    for (GSubprocess *process : {openbox, xvfb})
      if (process) g_subprocess_send_signal(process, SIGTERM);
  }

  GSubprocess *xvfb = nullptr;
  GSubprocess *openbox = nullptr;
};

// A helper program on the display that says it is ready with its first line; it ends with the object.
struct Helper {
  Helper(const std::vector<const char *> &argv, const std::string &display) {
    process = spawn(argv, GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_SILENCE),
                    display);
    if (!process) return;
    pid = std::atoi(g_subprocess_get_identifier(process));
    GDataInputStream *out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process));
    if (gchar *line = g_data_input_stream_read_line(out, nullptr, nullptr, nullptr)) {
      firstLine = line;
      g_free(line);
    }
    g_object_unref(out);
  }
  ~Helper() {
    if (!process) return;
    g_subprocess_force_exit(process);
    g_subprocess_wait(process, nullptr, nullptr);
    g_object_unref(process);
  }
  Helper(const Helper &) = delete;
  Helper &operator=(const Helper &) = delete;
  GSubprocess *process = nullptr;
  int pid = 0;
  std::string firstLine;
};

// One stand-in terminal running an agent named `agent` in `folder`.
struct Terminal : Helper {
  Terminal(const std::string &agent, const fs::path &folder, const std::string &display)
      : Helper({QUILLO_TEST_TERMINAL, agent.c_str(), folder.c_str()}, display) {
    char tty[64] = "";
    std::sscanf(firstLine.c_str(), "%d %63s", &agentPid, tty);
    device = tty;
  }
  int agentPid = 0;
  std::string device;
};

// One X client with top-level windows as quillo-test-windows makes them (see its usage).
struct Windows : Helper {
  static std::vector<const char *> command(const std::vector<const char *> &spec) {
    std::vector<const char *> argv{QUILLO_TEST_WINDOWS};
    argv.insert(argv.end(), spec.begin(), spec.end());
    return argv;
  }
  Windows(const std::vector<const char *> &spec, const std::string &display) : Helper(command(spec), display) {}
  bool ready() const { return firstLine == "ready"; }
};

struct JumpDesktopTest : ::testing::Test {
  TempHome home;
  PrivateDesktop &desktop = PrivateDesktop::get();
  GdkDisplay *previous = nullptr;

  void SetUp() override {
    ASSERT_TRUE(desktop.display) << "no private X server with openbox";
    g_setenv("DISPLAY", desktop.name.c_str(), TRUE); // another desktop of the program may have taken it over
    previous = gdk_display_get_default();
    gdk_display_manager_set_default_display(gdk_display_manager_get(), desktop.display);
    auto apps = wnckApps();
    ASSERT_TRUE(apps);
    RunningApps::install(std::move(apps));
  }
  void TearDown() override {
    RunningApps::install(nullptr);
    if (previous) gdk_display_manager_set_default_display(gdk_display_manager_get(), previous);
  }

  static bool listed(int pid) {
    for (auto &app : RunningApps::shared().list())
      if (app.pid == pid) return true;
    return false;
  }
  // Whether the program's own window list has the application of `pid` in front. libwnck learns of a
  // change from the X events the main loop hands it, some time after the X server made it.
  static bool inFront(int pid) {
    auto front = RunningApps::shared().frontmost();
    return front && front->pid == pid;
  }
};

} // namespace

TEST_F(JumpDesktopTest, FindsTheAgentsTerminalAndActivatesIt) {
  fs::path shop = home.root / "shop";
  fs::create_directories(shop);
  fs::create_directories(home.root / "other");
  Terminal target("claude", shop, desktop.name);
  Terminal other("codex", home.root / "other", desktop.name);
  ASSERT_GT(target.agentPid, 0);
  ASSERT_GT(other.agentPid, 0);
  ASSERT_TRUE(runMainLoopUntil([&] { return listed(target.pid) && listed(other.pid); }, PATIENCE))
      << "the terminals' windows are not listed";

  std::vector<RunningApp> activations;
  RunningApps::shared().onActivated([&](const RunningApp &app) { activations.push_back(app); });

  // The other terminal is in front to begin with, for the X server and for the program: an activation
  // of the agent's terminal is told from the front application the program saw last.
  ASSERT_TRUE(RunningApps::shared().activate({other.pid, {}, {}}));
  ASSERT_TRUE(runMainLoopUntil([&] { return desktop.activePid() == static_cast<unsigned long>(other.pid); },
                               PATIENCE))
      << "the other terminal did not come to the front";
  ASSERT_TRUE(runMainLoopUntil([&] { return inFront(other.pid); }, PATIENCE))
      << "the program did not see the other terminal come to the front";

  Signals::Info info;
  info.file = home.root / "logs" / "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d.jsonl";
  info.agent = "claude";
  info.project = "shop";
  info.cwd = shop.string();

  auto found = Jump::target(info);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->app.pid, target.pid);
  EXPECT_EQ(found->app.id, "QuilloTestTerminal");
  EXPECT_EQ(found->tty, target.device);
  EXPECT_TRUE(found->tty && found->tty->starts_with("/dev/pts/"));

  EXPECT_TRUE(Jump::go(info));
  EXPECT_TRUE(runMainLoopUntil([&] { return desktop.activePid() == static_cast<unsigned long>(target.pid); },
                               PATIENCE))
      << "the agent's terminal did not come to the front";
  // The window list follows the X events as the main loop hands them over.
  EXPECT_TRUE(runMainLoopUntil([&] { return inFront(target.pid); }, PATIENCE))
      << "the frontmost application did not follow";

  EXPECT_TRUE(runMainLoopUntil([&] { return !activations.empty() && activations.back().pid == target.pid; },
                               PATIENCE))
      << "no activation was observed";
  std::string line = "[jump] claude shop -> " + found->app.name.value_or("?") + " " + target.device + "\n";
  EXPECT_NE(TempHome::read(DATA_DIR / "app.log").find(line), std::string::npos) << line;
}

TEST_F(JumpDesktopTest, ASessionWithoutAProcessFindsNoWindow) {
  Signals::Info info;
  info.file = home.root / "logs" / "x.jsonl";
  info.agent = "grok";
  info.project = "nowhere";
  info.cwd = (home.root / "nowhere").string();
  EXPECT_FALSE(Jump::go(info));
  EXPECT_NE(TempHome::read(DATA_DIR / "app.log").find("[jump] no window for grok session in nowhere\n"),
            std::string::npos);
}

// The console lists the running applications from the X server alone; it lists what libwnck lists (the
// desktop's list): the same processes in the same order, with the same classes and application names.
TEST_F(JumpDesktopTest, TheConsoleListsTheApplicationsLibwnckLists) {
  struct Client {
    std::vector<const char *> spec;
    std::optional<RunningApp> listed; // its pid is filled in below
  };
  std::vector<Client> clients{
      {{"none", "class:Alpha,title:Alpha one"}, RunningApp{0, "Alpha", "Alpha one"}},
      {{"name:Beta App", "class:Beta,title:Beta main", "class:Beta,title:Beta asks,type:dialog"},
       RunningApp{0, "Beta", "Beta App"}},
      {{"class:GammaLeader", "class:Gamma,title:Gamma one"}, RunningApp{0, "Gamma", "GammaLeader"}},
      {{"nameless", "class:Delta,title:Delta only"}, RunningApp{0, "Delta", "Delta only"}},
      {{"nameless", "class:EpsOne,title:E1", "class:EpsTwo,title:E2"}, RunningApp{0, "EpsOne", "EpsTwo"}},
      {{"none", "class:Zeta,title:Zeta,skip"}, std::nullopt},
      {{"none", "class:Eta,title:Eta,type:utility"}, std::nullopt},
      {{"none", "class:Theta,title:Theta,skip", "class:Theta,title:Theta too,transient"}, std::nullopt},
      {{"none", "class:Iota,title:Iota,type:unknown,pid:1"}, RunningApp{0, "Iota", "Iota"}},
      {{"none", "title:Kappa"}, RunningApp{0, std::nullopt, "Kappa"}},
      // A window without a title: the window manager gives it one to show.
      {{"nameless", "class:Lambda"}, RunningApp{0, "Lambda", "Unnamed Window"}},
      {{"wmname:Caf\u00e9", "class:Mu,title:Mu"}, RunningApp{0, "Mu", "Caf\u00e9"}},
  };
  std::vector<std::unique_ptr<Windows>> running;
  for (auto &client : clients) {
    running.push_back(std::make_unique<Windows>(client.spec, desktop.name));
    ASSERT_TRUE(running.back()->ready()) << client.spec[1];
    if (client.listed) client.listed->pid = running.back()->pid;
  }
  // What a list gets wrong of the clients, a line for each; empty when nothing.
  auto wrong = [&](const std::vector<RunningApp> &apps) {
    std::string said;
    for (size_t i = 0; i < clients.size(); ++i) {
      const auto &expected = clients[i].listed;
      std::string client = clients[i].spec[1];
      auto app = std::find_if(apps.begin(), apps.end(),
                              [&](const RunningApp &app) { return app.pid == running[i]->pid; });
      if (app == apps.end()) {
        if (expected) said += client + ": not listed\n";
      } else if (!expected) {
        said += client + ": listed, but it is not an application of the task list\n";
      } else if (app->id != expected->id || app->name != expected->name) {
        said +=
            client + ": listed as " + app->id.value_or("(none)") + " " + app->name.value_or("(none)") + "\n";
      }
    }
    return said;
  };
  // The window manager manages the clients one after the other, and libwnck reads what they are as their X
  // events reach the main loop: the desktop's list is complete once it shows each client as it is.
  ASSERT_TRUE(runMainLoopUntil([&] { return wrong(RunningApps::shared().list()).empty(); }, PATIENCE))
      << wrong(RunningApps::shared().list());

  auto console = x11Apps();
  ASSERT_TRUE(console);
  auto fields = [](const std::vector<RunningApp> &apps) {
    std::vector<std::string> rows;
    for (const auto &app : apps)
      rows.push_back(std::to_string(app.pid) + " " + app.id.value_or("(none)") + " " +
                     app.name.value_or("(none)"));
    return rows;
  };
  EXPECT_EQ(fields(console->list()), fields(RunningApps::shared().list()));
  EXPECT_EQ(wrong(console->list()), "");
}

TEST_F(JumpDesktopTest, SessionsModeNamesTheTerminalOfEachSession) {
  fs::path shop = home.root / "shop";
  fs::create_directories(shop);
  Terminal terminal("claude", shop, desktop.name);
  ASSERT_GT(terminal.agentPid, 0);
  ASSERT_TRUE(runMainLoopUntil([&] { return listed(terminal.pid); }, PATIENCE));
  std::string name;
  for (auto &app : RunningApps::shared().list())
    if (app.pid == terminal.pid) name = app.name.value_or("");
  ASSERT_FALSE(name.empty());

  std::string prompt =
      R"({"type":"user","cwd":")" + shop.string() + R"(","entrypoint":"cli","message":{"content":"go"}})";
  home.write(home.home() / ".claude/projects/-shop/0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d.jsonl",
             prompt + "\n");
  auto run = runQuillo({"--sessions"});
  EXPECT_EQ(run.status, 0);
  std::string line = "claude shop - working 0 min cli -> " + name + " " + terminal.device + "\n";
  EXPECT_NE(run.out.find(line), std::string::npos) << run.out << "\nexpected: " << line;
  EXPECT_EQ(run.err, "");
}

// Where the display lists no applications (no window manager keeps a client list) or cannot be opened, the
// session list names none for the session and ends as usual.
TEST_F(JumpDesktopTest, SessionsModeWithoutApplicationsOnTheDisplayNamesNone) {
  GSubprocess *bare = nullptr;
  std::string bareName = startXvfb(bare);
  ASSERT_FALSE(bareName.empty()) << "no X server without a window manager";
  fs::path shop = home.root / "shop";
  fs::create_directories(shop);
  {
    Terminal terminal("claude", shop, bareName); // its window is mapped, but no one lists it
    ASSERT_GT(terminal.agentPid, 0);
    home.write(home.home() / ".claude/projects/-shop/0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d.jsonl",
               R"({"type":"user","cwd":")" + shop.string() +
                   R"(","entrypoint":"cli","message":{"content":"go"}})"
                   "\n");
    for (const std::string &name : {bareName, std::string(":quillo-no-display")}) {
      ScopedVariable display("DISPLAY", name);
      auto run = runQuillo({"--sessions"});
      EXPECT_EQ(run.status, 0) << name;
      EXPECT_NE(run.out.find("claude shop - working 0 min cli -> none \n"), std::string::npos)
          << name << ":\n" << run.out;
      EXPECT_EQ(run.err, "") << name;
    }
  }
  g_subprocess_send_signal(bare, SIGTERM);
  g_subprocess_wait(bare, nullptr, nullptr);
  g_object_unref(bare);
}
