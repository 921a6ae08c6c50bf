// The built-in characters move while there is something to show and keep still otherwise: a running tool
// keeps each one at work, as the pet window's own pixels show on the screen; while the pet is hidden its
// character times nothing (its own timers, counted in its frame) and works on once shown again; and with
// nothing to show neither the window nor the character's timers move but for a blink.
#include <gdk/gdk.h>

#include "PetFixture.h"
#include "characters/Pets.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

Json ai(const char* state, int busy) {
  return {{"kind", "ai"}, {"state", state}, {"busy", busy}, {"source", "claude"}, {"label", ""}};
}
Json user(const char* state) { return {{"kind", "user"}, {"state", state}, {"source", "user"}}; }

// Run at document start in the character's frame: counts the timeouts, intervals and animation frames that
// fire there, and tells the count to the page above when asked.
const char* TIMER_COUNT = R"(
  if (window !== window.top) (function () {
    var fired = 0;
    function counted(schedule) {
      return function (f) {
        var rest = Array.prototype.slice.call(arguments, 1);
        return schedule.apply(window, [function () {
          fired++;
          if (typeof f === 'function') f.apply(this, arguments);
        }].concat(rest));
      };
    }
    window.setTimeout = counted(window.setTimeout);
    window.setInterval = counted(window.setInterval);
    window.requestAnimationFrame = counted(window.requestAnimationFrame);
    window.addEventListener('message', function (e) {
      if (e.source === window.parent && e.data && e.data.timersFired === null)
        window.parent.postMessage({timersFired: fired}, '*');
    });
  })();
)";

} // namespace

class CharacterMotion : public PetFixture, public ::testing::WithParamInterface<std::string> {
protected:
  CharacterMotion() : PetFixture(fs::path(QUILLO_SOURCE_DIR) / "web") {}

  void SetUp() override {
    saveState({{"preset", GetParam()}});
    loaded();
    // The character is shown afresh, in a frame that counts its timers.
    WebKitUserScript* script = webkit_user_script_new(TIMER_COUNT, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(pet->web->webView()), script);
    webkit_user_script_unref(script);
    auto pack = Pets::find(GetParam());
    ASSERT_TRUE(pack);
    pet->select(*pack);
    ASSERT_EQ(page("const end = Date.now() + 10000; const d = document.documentElement.dataset;"
                   "while (d.ready != 'true' && Date.now() < end) await new Promise(r => setTimeout(r, 20));"
                   "return d.ready;"),
              "true");
    ASSERT_TRUE(timersFired().is_number()) << "the character's frame counts its timers";
  }

  // How many of the character's timers have fired so far.
  Json timersFired() {
    return page("const frame = document.querySelector('#stage iframe');"
                "return await new Promise(done => {"
                "  addEventListener('message', e => { if (e.data && 'timersFired' in e.data) done(e.data.timersFired); });"
                "  frame.contentWindow.postMessage({timersFired: null}, '*');"
                "  setTimeout(() => done('no answer'), 3000);"
                "});");
  }
  // How many of the character's timers fire in `seconds`; -1 when the frame does not answer.
  int timersIn(double seconds) {
    Json before = timersFired();
    settle(seconds);
    Json after = timersFired();
    return before.is_number() && after.is_number() ? after.get<int>() - before.get<int>() : -1;
  }

  // The window's pixels as the X server holds them; empty while it is not on the screen.
  std::vector<guchar> pixels() {
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(pet->window->gobj()));
    if (!window || !gdk_window_is_viewable(window)) return {};
    GdkPixbuf* picture = gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window),
                                                    gdk_window_get_height(window));
    if (!picture) return {};
    const guchar* data = gdk_pixbuf_read_pixels(picture);
    std::vector<guchar> copy(data, data + gdk_pixbuf_get_byte_length(picture));
    g_object_unref(picture);
    return copy;
  }

  // How many times the window's pixels changed in `seconds`, looking every 10 ms (or as often as a busy
  // machine lets the test look).
  int changes(double seconds) {
    int count = 0;
    auto last = pixels();
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      settle(0.01);
      auto now = pixels();
      if (now != last) ++count;
      last = std::move(now);
    }
    return count;
  }

  // Whether the window shows `pictures` new pictures within `seconds` (a busy machine slows the character
  // down, it does not stop it).
  bool moves(int pictures = 4, double seconds = 10) {
    auto last = pixels();
    return runMainLoopUntil(
        [&] {
          auto now = pixels();
          if (!now.empty() && now != last) --pictures;
          last = std::move(now);
          return pictures <= 0;
        },
        seconds);
  }

  // Whether, within `seconds`, a span of `span` seconds comes in which at most `timers` of the character's
  // timers fire and, when it is on the screen, the window changes at most `pictures` times.
  bool rests(double span, int timers, int pictures, double seconds = 15) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      Json before = timersFired();
      int changed = changes(span);
      Json after = timersFired();
      if (before.is_number() && after.is_number() && after.get<int>() - before.get<int>() <= timers &&
          changed <= pictures)
        return true;
    }
    return false;
  }
};

TEST_P(CharacterMotion, WorksWhileAToolRunsAndRestsWhileHidden) {
  pet->relay(ai("tool", 1));
  EXPECT_TRUE(moves()) << "a few steps a second while a tool runs";

  pet->setPetVisible(false);
  ASSERT_TRUE(
      runMainLoopUntil([&] { return page("return document.visibilityState;") == "hidden"; }, PATIENCE))
      << "the page knows it is not shown";
  pet->relay(ai("thinking", 1));
  pet->relay(ai("tool", 2));
  // A blink's timer may still be pending, nothing that repeats (a hidden page's timers fire at most once a
  // second, so a character that goes on working fires three).
  EXPECT_TRUE(rests(3.0, 1, 0)) << "hidden, the character times nothing";

  pet->setPetVisible(true);
  EXPECT_TRUE(moves()) << "shown again, it works on";
}

TEST_P(CharacterMotion, KeepsStillWithNothingToShow) {
  pet->relay(ai("tool", 1));
  EXPECT_TRUE(moves());
  pet->relay(ai("done", 0));
  // The user types, no agent works: once the moment has played, at most a blink comes (its timer, the one
  // that opens the eyes, and the two pictures).
  pet->relay(ai("idle", 0));
  pet->relay(user("hands-on"));
  EXPECT_TRUE(rests(2.0, 2, 2)) << "nothing timed or drawn but a blink";
}

INSTANTIATE_TEST_SUITE_P(BuiltIn, CharacterMotion, ::testing::Values("typist", "jelly", "bolt"));
