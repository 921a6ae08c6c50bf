// The real program watching an accessible application named "claude" that lies: its root counts two
// billion children and hands out none (it answers each ask for one with an error, or not at all), or its
// window lists 300,000 children, or every element below its window is a socket that counts two billion
// children and hands out each one asked for as a new such socket, or so is every element below its root,
// the windows too. Passes keep ending, each asking no more than one pass may visit; the memory the
// program keeps does not follow the length of the app's reply; and it quits when asked. How long a pass
// and the quit take is the benchmark's (bench/chat_liar_bench): here every wait is for an event, with
// patience a busy machine meets.
#include <csignal>

#include "ProgramTest.h"
#include "bench/ProcStats.h"
#include "sessions/Chat.h"
#include "support/LyingApp.h"

namespace {

class ChatLyingApp : public ProgramTest {
protected:
  ChatLyingApp() : ProgramTest(QUILLO_BUILD_WEB) {}

  // Waits until `more` passes have begun since `passes`; false when they do not come.
  static bool passesGo(const LyingApp& app, int more) {
    int from = app.calls("Registry.GetChildren");
    return PrivateDesktop::until([&] { return app.calls("Registry.GetChildren") >= from + more; }, PATIENCE);
  }
};

} // namespace

TEST_F(ChatLyingApp, PassesEndKeepLittleAndTheProgramQuitsAtOnce) {
  // A pass asks for children one by one only as it takes them, in batches each twice as long as the one
  // before: where the root lies, for no more than the windows it looks through; where the elements below
  // do, for at most two per element the pass's walks may visit, however many windows they are in.
  struct Case {
    const char* what;
    LyingApp::Lie lie;
    int perPass; // children asked for one by one in a pass, at most
  } cases[] = {
      {"a count of two billion, each child an error", LyingApp::Lie::COUNT_WITH_ERRORS, Chat::windowBudget},
      {"a count of two billion, no child answered", LyingApp::Lie::COUNT_WITHOUT_ANSWERS, Chat::windowBudget},
      {"a window listing 300,000 children", LyingApp::Lie::LONG_LIST, 0},
      {"endless sockets below the window", LyingApp::Lie::ENDLESS, 2 * Chat::areaBudget},
      {"endless sockets from the root down, windows too", LyingApp::Lie::ENDLESS_WINDOWS,
       Chat::windowBudget + 2 * Chat::areaBudget},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LyingApp app(desktop().address);
    ASSERT_TRUE(app.ready);
    saveState({{"welcomed", "0"}, {"chatWatch", true}});
    setenv("QUILLO_CHAT_REPORT", "1", 1); // a timing line after each pass that ends a second or more on
    auto quillo = start("return 0;");
    ASSERT_TRUE(quillo->waitFor("[chat] on; Accessibility allowed", PATIENCE)) << quillo->all();
    // Passes over an app that tells the truth first, for the memory they keep.
    ASSERT_TRUE(passesGo(app, 3));
    long before = ProcStats::statusKb(quillo->id(), "VmRSS");

    app.lie = c.lie;
    int asked = app.calls("GetChildAtIndex");
    int passes = app.calls("Registry.GetChildren");
    quillo->skipSeen();
    EXPECT_TRUE(passesGo(app, 4)) << quillo->all();
    // Their results reach the main loop.
    EXPECT_TRUE(quillo->waitFor("[chat] looks:", PATIENCE)) << quillo->all();
    EXPECT_LE(app.calls("GetChildAtIndex") - asked,
              (app.calls("Registry.GetChildren") - passes + 1) * c.perPass);
    // What the program keeps does not follow the app's reply (the long list took 145 MB for good).
    long after = ProcStats::statusKb(quillo->id(), "VmRSS");
    EXPECT_LT(after - before, 40'000) << before << " kB before, " << after << " kB after";

    kill(quillo->id(), SIGTERM);
    EXPECT_TRUE(quillo->wait(PATIENCE)) << quillo->all();
  }
  unsetenv("QUILLO_CHAT_REPORT");
}
