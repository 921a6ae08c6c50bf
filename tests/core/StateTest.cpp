/*
 * Tests state.json: each reader falls back to its own default when the file is missing, malformed
 * or holds a value of the wrong kind or range. `saveState` merges its changes into the stored
 * object and removes any key given `std::nullopt`. It writes compact JSON through a temporary file
 * that is renamed into place, and posts `STATE_CHANGED` on every call. An unreadable file is moved
 * aside as "state.json.bad" by the first save. Each case writes `STATE_FILE` only after creating
 * its own `TempHome`.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <functional>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/Globals.h"
#include "core/State.h"
#include "platform/NotificationCenter.h"
#include "support/TempHome.h"

namespace {

// The value each reader is expected to return for the given file.
struct ReaderCase {
  const char* file; // content of state.json; nullptr: no file at all
  double scale;
  std::map<std::string, bool> sounds;
  double volume;
  std::map<std::string, bool> agents;
  int minutes;
};

// Defaults: every sound and every agent on.
const std::map<std::string, bool> ALL_SOUNDS{{"work", true}, {"done", true}, {"drag", true}, {"pet", true}};
const std::map<std::string, bool> ALL_AGENTS{{"claude", true}, {"codex", true}, {"copilot", true}, {"grok", true}};

} // namespace

// Scale 2 and 45 minutes are refused while 0.75 and 240 are taken. 60.0 counts as whole minutes
// but 60.5 does not, and numbers given as strings never count. `sound` false turns off the sounds
// that `sounds` leaves out. One non-boolean entry discards the whole map, both for sounds and for
// agents.
TEST(State, ReadersFallBackAndRepair) {
  const ReaderCase cases[] = {
      {nullptr, 1.0, ALL_SOUNDS, 0.8, ALL_AGENTS, 30},
      {"[1,2]", 1.0, ALL_SOUNDS, 0.8, ALL_AGENTS, 30},
      {"plain text", 1.0, ALL_SOUNDS, 0.8, ALL_AGENTS, 30},
      {R"({"scale":2,"listMinutes":45})", 1.0, ALL_SOUNDS, 0.8, ALL_AGENTS, 30},
      {R"({"scale":0.75,"listMinutes":240,"soundVolume":3})", 0.75, ALL_SOUNDS, 3.0, ALL_AGENTS, 240},
      {R"({"scale":"0.5","listMinutes":"60","soundVolume":"x"})", 1.0, ALL_SOUNDS, 0.8, ALL_AGENTS, 30},
      {R"({"listMinutes":60.0})", 1.0, ALL_SOUNDS, 0.8, ALL_AGENTS, 60},
      {R"({"listMinutes":60.5})", 1.0, ALL_SOUNDS, 0.8, ALL_AGENTS, 30},
      {R"({"sound":false,"sounds":{"work":true}})", 1.0,
       {{"work", true}, {"done", false}, {"drag", false}, {"pet", false}}, 0.8, ALL_AGENTS, 30},
      {R"({"sound":false,"sounds":{"work":true,"done":"yes"}})", 1.0,
       {{"work", false}, {"done", false}, {"drag", false}, {"pet", false}}, 0.8, ALL_AGENTS, 30},
      {R"({"agents":{"codex":false,"other":false}})", 1.0, ALL_SOUNDS, 0.8,
       {{"claude", true}, {"codex", false}, {"copilot", true}, {"grok", true}}, 30},
      {R"({"agents":{"codex":false,"grok":1}})", 1.0, ALL_SOUNDS, 0.8, ALL_AGENTS, 30},
  };
  for (auto& c : cases) {
    TempHome home;
    if (c.file) home.write(STATE_FILE, c.file);
    SCOPED_TRACE(c.file ? c.file : "(no file)");
    EXPECT_EQ(currentScale(), c.scale);
    EXPECT_EQ(soundSettings(), c.sounds);
    EXPECT_EQ(soundVolume(), c.volume);
    // Only the ids asked for appear; the unknown "other" key in the file is dropped.
    EXPECT_EQ(agentSettings({"claude", "codex", "copilot", "grok"}), c.agents);
    EXPECT_EQ(listMinutes(), c.minutes);
  }
}

TEST(State, SoundConfigAddsVolume) {
  TempHome home;
  home.write(STATE_FILE, R"({"sounds":{"pet":false},"soundVolume":0.25})");
  // The sound flags, with "volume" added as a key of its own.
  EXPECT_EQ(soundConfig(), Json::parse(R"({"work":true,"done":true,"drag":true,"pet":false,"volume":0.25})"));
}

TEST(State, SaveMergesRemovesAndAnnounces) {
  TempHome home;
  int posts = 0;
  int token = NotificationCenter::shared().observe(STATE_CHANGED, [&] { ++posts; });

  saveState({{"x", Json(10)}, {"sound", Json(false)}});
  saveState({{"sounds", Json::parse(R"({"work":false})")}, {"sound", std::nullopt}});
  saveState({{"missing", std::nullopt}});
  // Removing a missing key and saving nothing still post, so each of the four calls counts.
  saveState({});

  EXPECT_EQ(loadState(), Json::parse(R"({"x":10,"sounds":{"work":false}})"));
  // The keys come out sorted and without spaces.
  EXPECT_EQ(TempHome::read(STATE_FILE), R"({"sounds":{"work":false},"x":10})") << "compact JSON";
  EXPECT_EQ(posts, 4);
  NotificationCenter::shared().remove(token);
}

// An array is no object to merge into, so only the change remains.
TEST(State, CorruptFileIsReplacedByTheChanges) {
  TempHome home;
  home.write(STATE_FILE, "[\"not\", \"an object\"]");
  saveState({{"lang", Json("de")}});
  EXPECT_EQ(loadState(), Json::parse(R"({"lang":"de"})"));
}

TEST(State, UnwritablePlaceStillAnnouncesAndKeepsDefaults) {
  TempHome home;
  // A file where the data folder must be: nothing can be created below it, even as root.
  home.write(DATA_DIR, "in the way");
  int posts = 0;
  int token = NotificationCenter::shared().observe(STATE_CHANGED, [&] { ++posts; });
  // The change is announced even though nothing could be written, and the readers keep their
  // defaults.
  saveState({{"scale", Json(0.5)}});
  EXPECT_EQ(posts, 1);
  EXPECT_EQ(currentScale(), 1.0);
  EXPECT_EQ(TempHome::read(DATA_DIR), "in the way");
  NotificationCenter::shared().remove(token);
}

namespace {

// ".bad" is appended to the whole file name, giving "state.json.bad".
std::filesystem::path badFile() {
  auto bad = STATE_FILE;
  bad += ".bad";
  return bad;
}

// deepState(2) is {"scale":0.5,"deep":[[]]}.
std::string deepState(std::size_t depth) {
  return R"({"scale":0.5,"deep":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

} // namespace

// State files that cannot be read as an object: every reader gives its defaults at once (nothing blocks,
// nothing crashes), and the first save keeps the file as "state.json.bad" before it writes the changes.
TEST(State, AnUnreadableFileIsKeptAsideByTheFirstSave) {
  struct Case {
    const char* what;
    std::function<void(TempHome&)> make;
  };
  const std::string lang = R"({"lang":"de","scale":0.5,"preset":"cat",)";
  // Each broken file starts with valid keys such as scale 0.5, and `currentScale` must still be
  // 1.0, so nothing is taken from a partly valid file.
  const Case cases[] = {
      {"a named pipe", [](TempHome&) { ASSERT_EQ(::mkfifo(STATE_FILE.c_str(), 0600), 0); }},
      {"nested 100000 levels", [](TempHome& home) { home.write(STATE_FILE, deepState(100000)); }},
      {"one invalid UTF-8 byte", [&](TempHome& home) { home.write(STATE_FILE, lang + "\"x\":\"\xff\"}"); }},
      {"a lone surrogate escape", [&](TempHome& home) { home.write(STATE_FILE, lang + R"("x":"\ud800"})"); }},
      {"a number too large", [&](TempHome& home) { home.write(STATE_FILE, lang + R"("x":1e400})"); }},
      {"a stray character", [&](TempHome& home) { home.write(STATE_FILE, lang + R"("x":1}x)"); }},
      {"a folder", [](TempHome&) { std::filesystem::create_directories(STATE_FILE / "inside"); }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempHome home;
    std::filesystem::create_directories(DATA_DIR);
    c.make(home);
    // The type is kept so the moved copy can be compared with it: a fifo, a folder or a regular
    // file.
    auto before = std::filesystem::status(STATE_FILE).type();
    bool regular = before == std::filesystem::file_type::regular;
    std::string bytes = regular ? TempHome::read(STATE_FILE) : ""; // reading a pipe would wait for a writer
    EXPECT_EQ(loadState(), Json::object());
    EXPECT_EQ(currentScale(), 1.0);

    saveState({{"x", Json(10)}});
    EXPECT_EQ(TempHome::read(STATE_FILE), R"({"x":10})");
    EXPECT_EQ(std::filesystem::status(badFile()).type(), before) << "the very same file, moved";
    if (regular) {
      EXPECT_EQ(TempHome::read(badFile()), bytes);
    }
    std::string log = TempHome::read(DATA_DIR / "app.log");
    EXPECT_NE(log.find(" [state] couldn't read " + STATE_FILE.string() + "; kept it as " +
                       badFile().string() + "\n"),
              std::string::npos)
        << log;

    // The rewritten file reads as an object, so the second save merges and no longer moves
    // anything aside.
    saveState({{"y", Json(20)}});
    EXPECT_EQ(loadState(), Json::parse(R"({"x":10,"y":20})"));
    EXPECT_EQ(std::filesystem::status(badFile()).type(), before) << "a readable file is never moved aside";
  }
}

TEST(State, AnOlderBadCopyIsReplaced) {
  // An older "state.json.bad" is replaced by the newly broken file, whether it was a file or a
  // folder.
  for (bool folder : {false, true}) {
    TempHome home;
    if (folder) {
      home.write(badFile() / "older", "an older copy of another kind");
    } else {
      home.write(badFile(), "an older copy");
    }
    home.write(STATE_FILE, "broken");
    saveState({{"x", Json(1)}});
    EXPECT_EQ(TempHome::read(badFile()), "broken") << folder;
    EXPECT_EQ(loadState(), Json::parse(R"({"x":1})")) << folder;
  }
}

// The write goes through a temporary file renamed into place: a write cut short (here by a file size
// limit, as a full disk would) leaves the old file whole and no temporary file behind.
TEST(State, AWriteCutShortLeavesTheOldFileWhole) {
  TempHome home;
  saveState({{"lang", Json("de")}, {"scale", Json(0.75)}});
  const std::string before = TempHome::read(STATE_FILE);
  // The size limit and the ignored signal apply only to the child, so the test process itself
  // still writes normally.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // 16 bytes is far below the JSON of 100 ids. With `SIGXFSZ` ignored, the write fails instead
    // of killing the child.
    rlimit limit{16, 16};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    saveState({{"catalogSeen", Json(std::vector<std::string>(100, "a-character-id"))}});
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(TempHome::read(STATE_FILE), before);
  EXPECT_EQ(currentScale(), 0.75);
  // After the failed write, state.json is the only entry left in the folder.
  for (auto& item : std::filesystem::directory_iterator(DATA_DIR))
    EXPECT_EQ(item.path().filename(), "state.json") << "left behind: " << item.path();
}
