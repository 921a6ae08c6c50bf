#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/Globals.h"
#include "desktop/PrivateDesktop.h"
#include "platform/FileText.h"
#include "support/Process.h"
#include "support/Run.h"
#include "support/ScopedVariable.h"
#include "support/TempHome.h"

// Where a display exists the console modes read it (the idle seconds, the running applications): the
// program runs on an X server of the tests' own, never on the display the environment names.
class EntryPoint : public ::testing::Test {
protected:
  static void SetUpTestSuite() { desktop().use(); }
  static PrivateDesktop& desktop() {
    static PrivateDesktop shared;
    return shared;
  }
};

TEST_F(EntryPoint, SessionsWithNothingToListExitsCleanly) {
  TempHome home;
  auto run = runQuillo({"--signals", "--sessions"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.find("ready."), std::string::npos) << "--sessions wins over --signals";
}

TEST_F(EntryPoint, HelpNamesEveryConsoleMode) {
  TempHome home;
  for (auto& args : std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"--signals", "--help"}}) {
    auto run = runQuillo(args);
    EXPECT_EQ(run.status, 0) << args[0];
    EXPECT_TRUE(run.out.starts_with("Usage: quillo")) << run.out;
    // Each mode on a line of its own, with what it does.
    for (const char* mode : {"\n  --sessions ", "\n  --signals ", "\n  --previews [ID…] "})
      EXPECT_NE(run.out.find(mode), std::string::npos) << mode << " in\n" << run.out;
    EXPECT_EQ(run.out.find("ready."), std::string::npos) << "no mode starts";
  }
}

TEST_F(EntryPoint, NormalStartWithoutADisplayPointsAtTheConsoleModes) {
  TempHome home;
  auto run = [] {
    ScopedVariable display("DISPLAY", std::nullopt), wayland("WAYLAND_DISPLAY", std::nullopt);
    return runQuillo({});
  }();
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("--signals"), std::string::npos);
}

TEST_F(EntryPoint, SignalsModeWritesItsLinesAtOnceIntoAPipe) {
  TempHome home;
  Process quillo({QUILLO_BINARY, "--signals"});
  ASSERT_TRUE(quillo.running());
  EXPECT_TRUE(quillo.waitFor("ready. states: hands-on | hands-off | thinking | tool | approval | done | rest | idle\n"))
      << quillo.all();
}

TEST_F(EntryPoint, ConsoleModesMapNothingOfTheDesktop) {
  // The desktop lives in a library of its own, loaded only when the desktop starts; with a display the
  // live stream borrows only the idle seconds, from a library of X11 alone.
  TempHome home;
  ASSERT_TRUE(desktop().ready());
  const std::string display = desktop().display;
  for (bool withDisplay : {false, true}) {
    if (!withDisplay) unsetenv("DISPLAY");
    Process quillo({QUILLO_BINARY, "--signals"});
    setenv("DISPLAY", display.c_str(), 1);
    ASSERT_TRUE(quillo.waitFor("ready. states: ")) << quillo.all();
    std::string maps = readFileText("/proc/" + std::to_string(quillo.id()) + "/maps").value_or("");
    for (const char* library : {"libgtk-3", "libgdk-3", "libwebkit2gtk", "libjavascriptcore", "libwnck", "libgtkmm",
                                "quillo-desktop.so", "libsoup-3"})
      EXPECT_EQ(maps.find(library), std::string::npos) << library << (withDisplay ? " with" : " without")
                                                             << " a display";
    EXPECT_EQ(maps.find("quillo-idle.so") != std::string::npos, withDisplay);
  }
  // The session list borrows only the running applications, from another library of X11 alone, and only
  // once a session is looked for among them: while it waits to print, nothing of them is mapped.
  Process sessions({QUILLO_BINARY, "--sessions"});
  std::string maps;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Read after the start (what is lent is lent first), within the second it waits.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  while (maps.find("/bin/quillo") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    maps = readFileText("/proc/" + std::to_string(sessions.id()) + "/maps").value_or("");
    if (maps.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_NE(maps.find("/bin/quillo"), std::string::npos) << "the program, read while it runs";
  for (const char* library : {"libgtk-3", "libgdk-3", "libwebkit2gtk", "libwnck", "quillo-desktop.so",
                              "quillo-idle.so", "quillo-apps.so", "libX11"})
    EXPECT_EQ(maps.find(library), std::string::npos) << library << " with a display";
}

TEST_F(EntryPoint, ConsoleModesStartBesideALogFileThatIsNoRegularFile) {
  // Where the log file should be: a named pipe nobody reads, a folder, a device. Each mode starts, says
  // once that it logs to standard output only, and leaves the place as it was.
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    fs::file_type type;
  };
  const Case cases[] = {
      {"a named pipe", [](const fs::path& at) { ::mkfifo(at.c_str(), 0600); }, fs::file_type::fifo},
      {"a folder", [](const fs::path& at) { fs::create_directory(at); }, fs::file_type::directory},
      {"a device", [](const fs::path& at) { fs::create_symlink("/dev/null", at); }, fs::file_type::symlink},
  };
  for (const auto& c : cases) {
    for (const char* mode : {"--sessions", "--signals"}) {
      SCOPED_TRACE(std::string(c.what) + " " + mode);
      TempHome home;
      fs::create_directories(DATA_DIR);
      fs::path file = DATA_DIR / "app.log";
      c.make(file);
      const std::string told =
          "[log] " + file.string() + " is not a regular file; logging to standard output only\n";
      std::string out;
      if (std::string(mode) == "--sessions") {
        auto run = runQuillo({mode});
        EXPECT_EQ(run.status, 0);
        out = run.out;
      } else {
        Process quillo({QUILLO_BINARY, mode});
        EXPECT_TRUE(quillo.waitFor("ready. states: ")) << quillo.all();
        out = quillo.all();
      }
      size_t first = out.find(told);
      EXPECT_NE(first, std::string::npos) << out;
      EXPECT_EQ(out.find(told, first + 1), std::string::npos) << out;
      EXPECT_EQ(fs::symlink_status(file).type(), c.type);
    }
  }
}
