// The real program watching an accessible application named "claude" that lies: its root counts two
// billion children and hands out none (it answers each ask for one with an error, or not at all), or its
// window lists 300,000 children, or every element below its window is a socket that counts two billion
// children and hands out each one asked for as a new such socket. Passes keep ending, each asking no more
// than it may visit; the memory the program keeps does not follow the length of the app's reply; and it
// quits at once when asked.
#include <climits>
#include <csignal>

#include "ProgramTest.h"
#include "bench/ProcStats.h"
#include "sessions/Chat.h"
#include "support/AccessibilityStandIn.h"

namespace {

constexpr double BOUND = 60; // seconds; passes come every second or so even on a loaded machine

class LyingApp : public AccessibilityStandIn {
public:
  enum class Lie { NONE, COUNT_WITH_ERRORS, COUNT_WITHOUT_ANSWERS, LONG_LIST, ENDLESS };

  explicit LyingApp(const std::string& address) : AccessibilityStandIn(address) {
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("a(so)"));
    for (int i = 0; i < 300'000; ++i)
      g_variant_builder_add(&items, "(so)", self.c_str(),
                            ("/org/a11y/atspi/accessible/" + std::to_string(i)).c_str());
    longList = g_variant_ref_sink(g_variant_new("(a(so))", &items));
  }
  ~LyingApp() override { g_variant_unref(longList); }

  std::atomic<Lie> lie = Lie::NONE;

private:
  static constexpr const char* WINDOW = "/org/a11y/atspi/accessible/window";
  static constexpr const char* ENDLESS = "/org/a11y/atspi/accessible/endless";
  static constexpr guint32 FILLER = 20, FRAME = 23, LABEL = 29;

  GVariant* body(const Call& call, bool& silent) override {
    bool counting = lie == Lie::COUNT_WITH_ERRORS || lie == Lie::COUNT_WITHOUT_ANSWERS;
    auto name = property(call);
    if (call.path == ROOT && name == "Name") return g_variant_new("(v)", g_variant_new_string("claude"));
    if (call.path.starts_with(ENDLESS)) {
      if (call.member == "GetRole") return g_variant_new("(u)", FILLER);
      if (call.member == "GetChildren") return list({});
      if (name == "ChildCount") return g_variant_new("(v)", g_variant_new_int32(INT_MAX));
      if (call.member != "GetChildAtIndex") return nullptr;
      auto child = std::string(ENDLESS) + "/" + std::to_string(++handedOut);
      return g_variant_new("((so))", self.c_str(), child.c_str());
    }
    if (call.path == ROOT) {
      if (call.member == "GetChildren") return counting ? list({}) : list({WINDOW});
      if (name == "ChildCount") return g_variant_new("(v)", g_variant_new_int32(counting ? INT_MAX : 1));
      silent = call.member == "GetChildAtIndex" && lie == Lie::COUNT_WITHOUT_ANSWERS;
      return nullptr;
    }
    if (call.member == "GetRole") return g_variant_new("(u)", call.path == WINDOW ? FRAME : LABEL);
    if (call.member == "GetChildren" && call.path == WINDOW) {
      if (lie == Lie::LONG_LIST) return g_variant_ref(longList);
      if (lie == Lie::ENDLESS) return list({ENDLESS});
    }
    if (call.member == "GetChildren") return list({});
    return nullptr;
  }

  GVariant* longList = nullptr;
  std::atomic<long> handedOut = 0;
};

class ChatLyingApp : public ProgramTest {
protected:
  ChatLyingApp() : ProgramTest(QUILLO_BUILD_WEB) {}

  // Waits until `more` passes have begun since `passes`; false when they do not come.
  static bool passesGo(const LyingApp& app, int more) {
    int from = app.calls("Registry.GetChildren");
    return PrivateDesktop::until([&] { return app.calls("Registry.GetChildren") >= from + more; }, BOUND);
  }
};

} // namespace

TEST_F(ChatLyingApp, PassesEndKeepLittleAndTheProgramQuitsAtOnce) {
  // A pass asks for children one by one only as it takes them, in batches each twice as long as the one
  // before: where the root lies, for no more than the windows it looks through; where the window's
  // elements do, for at most two per element the window's walk may visit.
  struct Case {
    const char* what;
    LyingApp::Lie lie;
    int perPass; // children asked for one by one in a pass, at most
  } cases[] = {
      {"a count of two billion, each child an error", LyingApp::Lie::COUNT_WITH_ERRORS, Chat::windowBudget},
      {"a count of two billion, no child answered", LyingApp::Lie::COUNT_WITHOUT_ANSWERS, Chat::windowBudget},
      {"a window listing 300,000 children", LyingApp::Lie::LONG_LIST, 0},
      {"endless sockets below the window", LyingApp::Lie::ENDLESS, 2 * Chat::areaBudget},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LyingApp app(desktop().address);
    ASSERT_TRUE(app.ready);
    saveState({{"welcomed", "0"}, {"chatWatch", true}});
    setenv("QUILLO_CHAT_REPORT", "1", 1); // a timing line after each pass that ends a second or more on
    auto quillo = start("return 0;");
    ASSERT_TRUE(quillo->waitFor("[chat] on; Accessibility allowed", BOUND)) << quillo->all();
    // Passes over an app that tells the truth first, for the memory they keep.
    ASSERT_TRUE(passesGo(app, 3));
    long before = ProcStats::statusKb(quillo->id(), "VmRSS");

    app.lie = c.lie;
    int asked = app.calls("GetChildAtIndex");
    int passes = app.calls("Registry.GetChildren");
    quillo->skipSeen();
    EXPECT_TRUE(passesGo(app, 4)) << quillo->all();
    // Their results reach the main loop.
    EXPECT_TRUE(quillo->waitFor("[chat] looks:", BOUND)) << quillo->all();
    EXPECT_LE(app.calls("GetChildAtIndex") - asked,
              (app.calls("Registry.GetChildren") - passes + 1) * c.perPass);
    // What the program keeps does not follow the app's reply (the long list took 145 MB for good).
    long after = ProcStats::statusKb(quillo->id(), "VmRSS");
    EXPECT_LT(after - before, 40'000) << before << " kB before, " << after << " kB after";

    kill(quillo->id(), SIGTERM);
    EXPECT_TRUE(quillo->wait(10)) << quillo->all();
  }
  unsetenv("QUILLO_CHAT_REPORT");
}
