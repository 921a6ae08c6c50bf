// The pet page's sounds: the first start of the audio output holds the page up a moment (seconds on a busy
// machine), so the page starts it once, silently, before the first sound is due, and lets it sleep again;
// with every sound off it never starts it.
#include "PetFixture.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// Run at document start in the pet page: every audio context made, and each start and sleep of one, in order.
const char* AUDIO_LOG = R"(
  if (window === window.top) (function () {
    var log = window.__audio = [];
    var Real = window.AudioContext;
    window.webkitAudioContext = undefined;
    if (!Real) return;
    window.AudioContext = function () {
      var context = new Real();
      log.push('new');
      var resume = context.resume.bind(context), suspend = context.suspend.bind(context);
      context.resume = function () { log.push('resume'); return resume(); };
      context.suspend = function () { log.push('suspend'); return suspend(); };
      return context;
    };
  })();
)";

Json ai(const char* state, int busy) {
  return {{"kind", "ai"}, {"state", state}, {"busy", busy}, {"source", "claude"}, {"label", ""}};
}

} // namespace

class PetSounds : public PetFixture {
protected:
  PetSounds() : PetFixture(fs::path(QUILLO_SOURCE_DIR) / "web") {}

  // The pet with its page loaded, counting what it does with audio, and its character shown.
  void start() {
    // The page is served from this thread's main loop, so it cannot have begun before the script is added.
    make();
    WebKitUserScript* script =
        webkit_user_script_new(AUDIO_LOG, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(pet->web->webView()),
                                           script);
    webkit_user_script_unref(script);
    ASSERT_TRUE(runMainLoopUntil([&] { return pet->started; }, PATIENCE)) << "the page never finished loading";
    ASSERT_EQ(page("const end = Date.now() + " + std::to_string(int(PATIENCE * 1000)) + ";"
                   "while (!(window.__audio && document.documentElement.dataset.ready == 'true') && "
                   "Date.now() < end)"
                   "  await new Promise(r => setTimeout(r, 20));"
                   "return document.documentElement.dataset.ready;"),
              "true");
  }
  // What the page did with audio so far, once what it set out to do after the character showed is done.
  Json audio() {
    return page(
        "await new Promise(r => requestAnimationFrame(() => setTimeout(r, 0))); return window.__audio;");
  }
  // Waits until the audio log holds `entry` `count` times.
  bool logs(const std::string& entry, int count = 1) {
    return runMainLoopUntil(
        [&] {
          Json log = page("return window.__audio;");
          return log.is_array() && std::count(log.begin(), log.end(), Json(entry)) >= count;
        },
        PATIENCE);
  }
};

TEST_F(PetSounds, TheAudioStartsBeforeTheFirstSoundAndSleepsBetweenSounds) {
  start();
  ASSERT_TRUE(logs("suspend")) << "started once, silently, then asleep again: "
                               << page("return window.__audio;");
  EXPECT_EQ(page("return window.__audio;"), Json::array({"new", "resume", "suspend"}));

  pet->relay(ai("tool", 1));
  ASSERT_TRUE(runMainLoopUntil(
      [&] { return page("return document.documentElement.dataset.lastSound;") == "work"; }, PATIENCE));
  ASSERT_TRUE(logs("suspend", 2)) << page("return window.__audio;").dump();
  EXPECT_EQ(page("return window.__audio;"), Json::array({"new", "resume", "suspend", "resume", "suspend"}))
      << "the same output wakes for the sound and sleeps after it";
}

TEST_F(PetSounds, WithEverySoundOffTheAudioNeverStarts) {
  const StateChanges states[] = {
      {{"soundVolume", 0}},
      {{"sounds", Json{{"work", false}, {"done", false}, {"drag", false}, {"pet", false}}}},
  };
  for (const StateChanges& state : states) {
    saveState(state);
    std::string named = Json(state.begin()->first).dump();
    start();
    EXPECT_EQ(audio(), Json::array()) << named;
    pet->relay(ai("tool", 1));
    pet->relay(ai("done", 0));
    EXPECT_EQ(audio(), Json::array()) << named;
    EXPECT_EQ(page("return document.documentElement.dataset.lastSound || null;"), nullptr) << named;
    pet.reset();
  }
}
