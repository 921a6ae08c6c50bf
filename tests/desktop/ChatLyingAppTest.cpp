// The real program watching an accessible application named "claude" that lies: its root counts two
// billion children and hands out none (it answers each ask for one with an error, or not at all), or its
// window lists 300,000 children. Passes keep ending, each asking no more than it may visit; the memory
// the program keeps does not follow the length of the app's reply; and it quits at once when asked.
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
  enum class Lie { NONE, COUNT_WITH_ERRORS, COUNT_WITHOUT_ANSWERS, LONG_LIST };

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
  static constexpr guint32 FRAME = 23, LABEL = 29;

  GVariant* body(const Call& call, bool& silent) override {
    bool counting = lie == Lie::COUNT_WITH_ERRORS || lie == Lie::COUNT_WITHOUT_ANSWERS;
    auto name = property(call);
    if (call.path == ROOT) {
      if (name == "Name") return g_variant_new("(v)", g_variant_new_string("claude"));
      if (call.member == "GetChildren") return counting ? list({}) : list({WINDOW});
      if (name == "ChildCount") return g_variant_new("(v)", g_variant_new_int32(counting ? INT_MAX : 1));
      silent = call.member == "GetChildAtIndex" && lie == Lie::COUNT_WITHOUT_ANSWERS;
      return nullptr;
    }
    if (call.member == "GetRole") return g_variant_new("(u)", call.path == WINDOW ? FRAME : LABEL);
    if (call.member == "GetChildren")
      return call.path == WINDOW && lie == Lie::LONG_LIST ? g_variant_ref(longList) : list({});
    return nullptr;
  }

  GVariant* longList = nullptr;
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
  struct Case {
    const char* what;
    LyingApp::Lie lie;
  } cases[] = {
      {"a count of two billion, each child an error", LyingApp::Lie::COUNT_WITH_ERRORS},
      {"a count of two billion, no child answered", LyingApp::Lie::COUNT_WITHOUT_ANSWERS},
      {"a window listing 300,000 children", LyingApp::Lie::LONG_LIST},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LyingApp app(desktop().address);
    ASSERT_TRUE(app.ready);
    saveState({{"welcomed", "0"}, {"chatWatch", true}});
    auto quillo = start("return 0;");
    ASSERT_TRUE(quillo->waitFor("[chat] on; Accessibility allowed", BOUND)) << quillo->all();
    // Passes over an app that tells the truth first, for the memory they keep.
    ASSERT_TRUE(passesGo(app, 3));
    long before = ProcStats::statusKb(quillo->id(), "VmRSS");

    app.lie = c.lie;
    int asked = app.calls("GetChildAtIndex");
    int passes = app.calls("Registry.GetChildren");
    EXPECT_TRUE(passesGo(app, 4)) << quillo->all();
    // A pass asks the app's root for no more children than it looks through windows.
    EXPECT_LE(app.calls("GetChildAtIndex") - asked,
              (app.calls("Registry.GetChildren") - passes + 1) * Chat::windowBudget);
    // What the program keeps does not follow the app's reply (the long list took 145 MB for good).
    long after = ProcStats::statusKb(quillo->id(), "VmRSS");
    EXPECT_LT(after - before, 40'000) << before << " kB before, " << after << " kB after";

    kill(quillo->id(), SIGTERM);
    EXPECT_TRUE(quillo->wait(10)) << quillo->all();
  }
}
