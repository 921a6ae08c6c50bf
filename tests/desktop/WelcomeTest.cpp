// The welcome window with the real page on a private display: the page's messages through its bridge,
// the first-start switch of update checks, closing that records "welcomed", the drag from the page's bar
// with a real pointer, and pictures of the page.
#include "shell/Welcome.h"
#include "PetFixture.h"
#include "bundle/Updates.h"
#include "characters/Pets.h"
#include "core/Globals.h"
#include "platform/NotificationCenter.h"
#include "sessions/Chat.h"
#include "settings/Login.h"
#include "support/Patience.h"

#include <gmock/gmock.h>
#include <sstream>

// After the others: Xlib's macros would break their headers.
#include <X11/extensions/XTest.h>

using Json = nlohmann::json;

namespace {

// The page under test is the one in the source tree, not a copy.
const std::filesystem::path REAL_WEB = std::filesystem::path(QUILLO_SOURCE_DIR) / "web";

// The log's lines after the first `from` bytes, without their time stamps. Other parts of the program
// (the update checks just switched off) may write theirs at any moment, so a test looks for its line
// among them rather than taking the last.
std::vector<std::string> logLinesAfter(size_t from) {
  std::string log = TempHome::read(DATA_DIR / "app.log");
  std::vector<std::string> lines;
  // A mark past the end, as when the log has been shortened, gives an empty rest instead of
  // throwing.
  std::istringstream rest(log.substr(std::min(from, log.size())));
  // Drops the first 9 characters, the time stamp's width; a shorter line becomes empty.
  for (std::string line; std::getline(rest, line);) lines.push_back(line.substr(std::min<size_t>(9, line.size())));
  return lines;
}

} // namespace

class WelcomeTest : public PetFixture {
protected:
  WelcomeTest() : PetFixture(REAL_WEB) {
    // Login entries are written under the temporary home.
    setenv("XDG_CONFIG_HOME", (home.root / "config").c_str(), 1);
    // Only this agent's folder exists, which is why "info" reports it alone as found.
    std::filesystem::create_directories(home.home() / ".claude/projects");
    // Both start off, so the first-start switch and "setChat" are seen to change them.
    Updates::shared().automatic(false);
    Chat::set(false);
  }
  // Undoes the constructor's override so other tests see the environment as it was.
  ~WelcomeTest() override { unsetenv("XDG_CONFIG_HOME"); }

  // Runs `body` as an async function in the welcome page and gives back its JSON result.
  Json run(const std::string& body) {
    std::optional<std::string> result;
    welcome.web->callAsync(
        body, [&](const std::string& text, bool failed) { result = failed ? "\"failed\"" : text; });
    runMainLoopUntil([&] { return result.has_value(); }, PATIENCE);
    // Parsing without exceptions: text that is not JSON gives a discarded value, and no answer
    // within PATIENCE gives null.
    return Json::parse(result.value_or("null"), nullptr, false);
  }
  // What the page gets back for a message it sends.
  Json ask(const Json& message) {
    // `dump` writes the message as a JavaScript literal; what the handler answers comes back as
    // the promise's value.
    return run("return await window.webkit.messageHandlers.welcome.postMessage(" + message.dump() + ");");
  }
  void opened() {
    welcome.show();
    ASSERT_TRUE(runMainLoopUntil([&] { return welcome.window && welcome.window->get_mapped(); }, PATIENCE));
    // Loaded, and the agents of the first "info" are on the page.
    ASSERT_TRUE(runMainLoopUntil(
        [&] { return run("return document.querySelectorAll('#agents .agent').length;") == 4; }, PATIENCE));
  }

  Welcome welcome;
};

TEST_F(WelcomeTest, FirstStartOpensCentredAndSwitchesUpdateChecksOn) {
  EXPECT_TRUE(Welcome::due());
  opened();
  EXPECT_TRUE(Updates::shared().automatic()) << "until the window has been closed once";
  auto& window = *welcome.window;
  EXPECT_FALSE(window.get_decorated());
  EXPECT_FALSE(window.get_resizable());
  EXPECT_EQ(window.get_title(), "Welcome to Quillo");
  // Lets the window manager place the window before its position is read.
  settle(0.3);
  int x = 0, y = 0;
  window.get_position(x, y);
  // Centred on the 1280 × 800 display the test expects: x = (1280 − 680) / 2 = 300, y = (800 −
  // 760) / 2 = 20.
  EXPECT_EQ((std::vector<int>{x, y, window.get_allocated_width(), window.get_allocated_height()}),
            (std::vector<int>{(1280 - 680) / 2, (800 - 760) / 2, 680, 760}));

  EXPECT_EQ(ask({{"name", "done"}}), nullptr);
  EXPECT_TRUE(runMainLoopUntil([&] { return !welcome.window; }, PATIENCE)) << "done closes the window";
  // Closing stores the running version under "welcomed", which is what makes `due` false.
  EXPECT_EQ(loadState()["welcomed"], Pets::appVersion());
  EXPECT_FALSE(Welcome::due());
  // With no window these calls must do nothing and not fail; "\xff" alone is not valid UTF-8.
  welcome.refresh(); // closed: nothing happens
  welcome.current("jelly");
  welcome.current("\xff"); // no valid text: nothing to send

  // The second opening is no longer a first start, so the switch turned off here stays off.
  Updates::shared().automatic(false);
  opened();
  EXPECT_FALSE(Updates::shared().automatic()) << "once welcomed, the switch stays as the user set it";
  welcome.window->close();
  EXPECT_TRUE(runMainLoopUntil([&] { return !welcome.window; }, PATIENCE));
}

TEST_F(WelcomeTest, AnyWelcomedValueEndsTheFirstStart) {
  // Values of other types, and texts that are not versions, end the first start as well.
  for (Json value : {Json(""), Json(3), Json("0.1.0")}) {
    saveState({{"welcomed", value}});
    EXPECT_FALSE(Welcome::due()) << value;
  }
}

TEST_F(WelcomeTest, ThePageTalksThroughItsBridge) {
  opened();
  Json info = ask({{"name", "info"}});
  EXPECT_EQ(info["agents"], Json::parse(R"([{"id":"claude","name":"Claude Code","found":true},
      {"id":"codex","name":"Codex · ChatGPT","found":false},{"id":"copilot","name":"GitHub Copilot","found":false},
      {"id":"grok","name":"Grok Build","found":false}])"));
  EXPECT_EQ(info["login"], false);
  EXPECT_EQ(info["loginSupported"], true);
  EXPECT_EQ(info["loginNeedsApproval"], false);
  EXPECT_EQ(info["autoUpdate"], true);
  EXPECT_EQ(info["pet"], Pets::currentId());
  EXPECT_EQ(ask({{"name", "strings"}}), Json(strings()));

  EXPECT_EQ(ask({{"name", "setLogin"}, {"arg", true}})["login"], true);
  EXPECT_TRUE(std::filesystem::exists(Login::entry()));
  // Only JSON true switches login on: the text "yes" and a missing argument both switch it off.
  EXPECT_EQ(ask({{"name", "setLogin"}, {"arg", "yes"}})["login"], false) << "a text counts as false";
  // Switched on again so the missing argument below is seen to turn it off.
  EXPECT_EQ(ask({{"name", "setLogin"}, {"arg", true}})["login"], true);
  EXPECT_EQ(ask({{"name", "setLogin"}})["login"], false) << "so does a missing argument";

  EXPECT_EQ(ask({{"name", "setChat"}, {"arg", true}})["chat"], true);
  EXPECT_TRUE(Chat::on());
  EXPECT_EQ(ask({{"name", "setAutoUpdate"}, {"arg", false}}), nullptr);
  EXPECT_FALSE(Updates::shared().automatic());

  const std::pair<Json, std::string> logs[] = {
      {{{"name", "log"}, {"arg", 5}}, "[welcome] 5"},
      {{{"name", "log"}, {"arg", "hello"}}, "[welcome] hello"},
      {{{"name", "log"}}, "[welcome] "},
  };
  for (auto& [message, line] : logs) {
    // The log's size before the message, so only lines written after it are searched.
    size_t mark = TempHome::read(DATA_DIR / "app.log").size();
    EXPECT_EQ(ask(message), nullptr);
    EXPECT_THAT(logLinesAfter(mark), ::testing::Contains(line));
  }
  // Sent straight to `receive`: an unknown name, a name that is not text, no name, and a message
  // that is not an object all get null.
  for (auto& message : {Json{{"name", "nothing"}}, Json{{"name", 3}}, Json{{"arg", 1}}, Json("info")})
    EXPECT_EQ(welcome.receive(message), nullptr) << message;

  int galleries = 0;
  // Counts openings in place of the real gallery; the call lands later, hence the wait.
  welcome.openGallery = [&] { ++galleries; };
  EXPECT_EQ(ask({{"name", "gallery"}}), nullptr);
  EXPECT_TRUE(runMainLoopUntil([&] { return galleries == 1; }, PATIENCE));
  EXPECT_EQ(ask({{"name", "drag"}}), nullptr);
  // No button is held, so "drag" starts no timer.
  EXPECT_FALSE(welcome.dragTimer) << "no button down, no drag";
}

TEST_F(WelcomeTest, ChatChangesAndCharactersReachTheOpenPage) {
  opened();
  // Wraps the page's refresh function to count its calls while keeping what it does.
  run("window.__refreshes = 0; var was = window.welcomeRefresh;"
      "window.welcomeRefresh = function () { window.__refreshes++; return was(); }; return true;");
  Chat::set(true);
  // The chat change reaches the open page as exactly one refresh, and its box follows.
  EXPECT_TRUE(runMainLoopUntil([&] { return run("return window.__refreshes;") == 1; }, PATIENCE));
  EXPECT_TRUE(runMainLoopUntil([&] { return run("return document.getElementById('chat').checked;") == true; },
                               PATIENCE));
  welcome.current("jelly");
  EXPECT_TRUE(runMainLoopUntil(
      [&] {
        // The character picture's address names the new character.
        return run("return document.getElementById('pet').src;").get<std::string>().find("pet=jelly") !=
               std::string::npos;
      },
      PATIENCE));
}

TEST_F(WelcomeTest, APressInTheBarDragsTheWindowWithThePointer) {
  opened();
  settle(0.3);
  int x0 = 0, y0 = 0;
  welcome.window->get_position(x0, y0);
  // A connection of its own to the same display, through which XTest sends a real pointer's
  // events.
  Display* x = XOpenDisplay(nullptr);
  ASSERT_TRUE(x);
  int grabX = x0 + 200, grabY = y0 + 20; // in the page's drag area, away from its close button
  XTestFakeMotionEvent(x, -1, grabX, grabY, 0);
  // Presses button 1 at the grab point, which makes the page ask for the drag.
  XTestFakeButtonEvent(x, 1, True, 0);
  XFlush(x);
  EXPECT_TRUE(runMainLoopUntil([&] { return welcome.dragTimer.has_value(); }, PATIENCE))
      << "the page asked for the drag";
  // Ten steps of 12 × 5 pixels move the pointer 120 right and 50 down, the offset the window must
  // reach below.
  for (int step = 1; step <= 10; ++step) {
    XTestFakeMotionEvent(x, -1, grabX + 12 * step, grabY + 5 * step, 0);
    XFlush(x);
    settle(0.03);
  }
  EXPECT_TRUE(runMainLoopUntil(
      [&] {
        int wx = 0, wy = 0;
        welcome.window->get_position(wx, wy);
        return wx == x0 + 120 && wy == y0 + 50;
      },
      PATIENCE))
      << "the grab point stays under the pointer";
  // Releases the button, which must stop the drag timer.
  XTestFakeButtonEvent(x, 1, False, 0);
  XFlush(x);
  EXPECT_TRUE(runMainLoopUntil([&] { return !welcome.dragTimer.has_value(); }, PATIENCE))
      << "the release ends it";
  XCloseDisplay(x);
}

TEST_F(WelcomeTest, PicturesInBothThemes) {
  for (bool dark : {false, true}) {
    // Set before opening, so the page loads in that theme.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
    opened();
    settle(1.0);
    auto file = std::filesystem::path(QUILLO_BUILD_DIR) / "tests/pictures" /
                (std::string("welcome-") + (dark ? "dark" : "light") + ".png");
    std::filesystem::create_directories(file.parent_path());
    // Removed first, so the existence check waits for the new picture and not an old one.
    std::filesystem::remove(file);
    welcome.web->snapshot(file);
    EXPECT_TRUE(runMainLoopUntil([&] { return std::filesystem::exists(file); }, PATIENCE)) << file;
    welcome.window->close();
    EXPECT_TRUE(runMainLoopUntil([&] { return !welcome.window; }, PATIENCE));
  }
  // Back to the light theme so later tests are not affected.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);
}
