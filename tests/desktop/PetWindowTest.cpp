// The real program on a private display with a window manager: the pet window, the page hooks, the
// drag, the click, hovering and the single instance.
#include <fstream>

#include <cairo.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ProgramTest.h"
#include "core/State.h"
#include "support/Patience.h"
#include "support/Run.h"

using Json = nlohmann::json;

namespace {

const std::filesystem::path WEB = std::filesystem::path(QUILLO_SOURCE_DIR) / "tests/desktop/fixtures/web";

} // namespace

// Each test starts the real program, loading its page from the fixture folder in `WEB` rather than
// the program's own web folder, so the scripts passed to `start` can call `pet(...)` and read
// `__events`.
class PetWindow : public ProgramTest {
protected:
  PetWindow() : ProgramTest(WEB) {}
};

TEST_F(PetWindow, ShowsTheTransparentPetAboveOtherWindowsAndQuitsOnTerm) {
  auto snapshot = home.root / "pet.png";
  setenv("QUILLO_SNAPSHOT", snapshot.c_str(), 1);
  // The script's return value comes back through `evalResult`; a null `character` and a volume of
  // 0.8 are what this fixture page reports without any saved state.
  auto quillo = start("return {sound: await pet('sound'), character: await pet('pet')};");
  Json result = evalResult(*quillo);
  EXPECT_EQ(result["character"], nullptr);
  EXPECT_EQ(result["sound"]["volume"], 0.8);

  auto window = petWindow();
  ASSERT_TRUE(window);
  EXPECT_TRUE(desktop().viewable(*window));
  // 220 is the pet's side at 100 %; the other tests scale it (150 % gives 330, 50 % gives 110).
  EXPECT_EQ(desktop().geometry(*window), (std::vector<int>{START_X, START_Y, 220, 220}));
  EXPECT_EQ(desktop().depth(*window), 32) << "an RGBA window, so the page's transparency shows the desktop";
  auto state = desktop().atoms(*window, "_NET_WM_STATE");
  for (auto wanted : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
    EXPECT_NE(std::find(state.begin(), state.end(), wanted), state.end()) << wanted;
  EXPECT_EQ(desktop().cardinal(*window, "_NET_WM_DESKTOP"), 0xFFFFFFFFu) << "on every workspace";

  ASSERT_TRUE(PrivateDesktop::until([&] { return std::filesystem::exists(snapshot); }, PATIENCE));
  // Polls until cairo can decode the snapshot at all; the outcome is not asserted here because the
  // next decode is asserted.
  PrivateDesktop::until(
      [&] { return cairo_surface_status(cairo_image_surface_create_from_png(snapshot.c_str())) == 0; },
      PATIENCE);
  cairo_surface_t *picture = cairo_image_surface_create_from_png(snapshot.c_str());
  ASSERT_EQ(cairo_surface_status(picture), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_width(picture), 220);
  // Cairo image data holds one native-endian 32-bit ARGB value per pixel, and the stride is in
  // bytes, so dividing by 4 gives pixels per row and `row * stride + column` indexes a pixel.
  auto *pixels = reinterpret_cast<uint32_t *>(cairo_image_surface_get_data(picture));
  int stride = cairo_image_surface_get_stride(picture) / 4;
  // Row and column 110 are the centre of the 220-pixel picture; 0xffff0000 is fully opaque red.
  EXPECT_EQ(pixels[110 * stride + 110], 0xffff0000u) << "the character in the middle";
  // The top byte is alpha, so 0 means a fully transparent pixel near the corner.
  EXPECT_EQ(pixels[5 * stride + 5] >> 24, 0u) << "nothing around it";
  cairo_surface_destroy(picture);

  EXPECT_EQ(quillo->stop(SIGTERM), 0);
  EXPECT_TRUE(quillo->all().ends_with("quit\n")) << quillo->all();
}

TEST_F(PetWindow, AFailingScriptIsLogged) {
  auto quillo = start("throw new Error('boom');");
  // The failure prefix and the error's message are waited for separately, so both must reach the
  // output.
  EXPECT_TRUE(quillo->waitFor("[eval] failed: ")) << quillo->all();
  EXPECT_TRUE(quillo->waitFor("boom")) << quillo->all();
}

TEST_F(PetWindow, AHiddenPetLoadsItsPageAndComesBackWhenQuilloIsOpenedAgain) {
  saveState({{"petHidden", true}, {"lang", "en"}});
  auto quillo = start("return 'loaded';");
  EXPECT_EQ(evalResult(*quillo), "loaded");
  auto window = desktop().find("Quillo");
  EXPECT_FALSE(window && desktop().viewable(*window));

  RunResult again = runQuillo({});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out.find("[lang]"), std::string::npos) << "the second start only hands over";
  // The running instance removes the `petHidden` key rather than setting it to false, and `lang`
  // is checked after this to show the rest of the state survived.
  EXPECT_TRUE(PrivateDesktop::until([&] { return !loadState().contains("petHidden"); }, PATIENCE));
  EXPECT_TRUE(PrivateDesktop::until(
      [&] { return (window = desktop().find("Quillo")) && desktop().viewable(*window); }, PATIENCE));
  EXPECT_EQ(loadState()["lang"], "en");
}

TEST_F(PetWindow, DraggingMovesTheWindowAndSavesWhereItStops) {
  // The script sums the x and y of every `drag` event and waits up to 10 s for a total move of
  // (-300, -200) before ending the drag.
  auto quillo = start(R"(
    const moved = () => {
      const drags = __events.filter(e => e[0] == 'drag').map(e => e[1]);
      return {count: drags.length, x: drags.reduce((s, d) => s + d.x, 0), y: drags.reduce((s, d) => s + d.y, 0)};
    };
    await pet('dragStart');
    await pet('log', 'dragging');
    const end = Date.now() + 10000;
    while ((moved().x != -300 || moved().y != -200) && Date.now() < end) await new Promise(done => setTimeout(done, 20));
    await pet('dragEnd');
    return moved();
  )");
  Json result = carry(*quillo);
  EXPECT_EQ(result["x"], CARRY_X) << result;
  EXPECT_EQ(result["y"], CARRY_Y) << result;
  EXPECT_GT(result["count"].get<int>(), 20) << "about 60 a second over the half-second carry";
  expectCarried();
}

// Saved past a screen edge, the pet comes back where it was saved: its place is the user's, which openbox
// leaves partly off the screen (a place a program chose, it keeps wholly on the screen). Once the pointer is
// on the character, a click settles it within the margin the placement allows and saves where it shows.
TEST_F(PetWindow, APetComesBackWhereItWasSavedAndAClickSettlesIt) {
  struct Case {
    const char* what;
    double scale;
    int x, y;               // saved
    int settledX, settledY; // after the click
  };
  // Worked through: at 150 % the side is 330, so x 1010 reaches 1340, 60 past a 1280-wide screen
  // and within its margin, so it stays. At 100 % x -100 puts 100 px off the left, beyond 40, so it
  // settles at -40. At 50 % (side 110) y 740 moves up 30 to 710.
  const Case cases[] = {
      {"at 150 % by the right edge, its margin of 60 past it", 1.5, 1010, 114, 1010, 114},
      {"half off the left edge, past its margin of 40", 1.0, -100, 300, -40, 300},
      {"at 50 % past the bottom edge, past its margin of 20", 0.5, 600, 740, 600, 710},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The window is checked at exactly the saved place, before any click, showing a user-saved
    // place is kept even off the screen.
    saveState({{"welcomed", "0"}, {"scale", c.scale}, {"x", c.x}, {"y", c.y}});
    // The pointer is parked away from the pet so the hover only begins once `glide` reaches the
    // character, and the script clicks only after that hover.
    desktop().warpPointer(10, 10);
    auto quillo = start(R"(
      await pet('log', 'ready');
      await new Promise(done => setInterval(() => { if (__events.some(e => e[0] == 'hover' && e[1])) done(); }, 50));
      await pet('dragStart');
      await pet('dragEnd');
      return 'clicked';
    )");
    auto window = petWindow();
    ASSERT_TRUE(window);
    int side = static_cast<int>(220 * c.scale);
    EXPECT_TRUE(showsAt(*window, {c.x, c.y, side, side}));

    ASSERT_TRUE(quillo->waitFor("[page] ready")) << quillo->all();
    // Glides to the window's centre, computed from the saved place, which is where it shows at
    // this point.
    glide(10, 10, c.x + side / 2, c.y + side / 2);
    EXPECT_EQ(evalResult(*quillo), "clicked");
    EXPECT_TRUE(showsAt(*window, {c.settledX, c.settledY, side, side}));
    EXPECT_EQ(quillo->stop(SIGTERM), 0);
  }
}

TEST_F(PetWindow, HoveringTellsThePage) {
  auto quillo = start(R"(
    await pet('log', 'ready');
    await new Promise(done => setInterval(() => { if (__events.some(e => e[0] == 'hover' && !e[1])) done(); }, 50));
    return __events.filter(e => e[0] == 'hover');
  )");
  ASSERT_TRUE(quillo->waitFor("[page] ready")) << quillo->all();
  // One glide onto the pet and one away; the page must see exactly one enter followed by one
  // leave.
  glide(10, 10, START_X + 100, START_Y + 100);
  glide(START_X + 100, START_Y + 100, 10, 10);
  EXPECT_EQ(evalResult(*quillo), Json::parse(R"([["hover", true], ["hover", false]])"));
}

TEST_F(PetWindow, TheMenuPopsUpAfterTheReply) {
  desktop().warpPointer(START_X + 100, START_Y + 100);
  auto quillo = start("return await pet('menu');");
  // The `menu` call resolves with null before the menu exists, so its appearance is polled for
  // afterwards.
  EXPECT_EQ(evalResult(*quillo), nullptr);
  EXPECT_TRUE(PrivateDesktop::until([&] { return desktop().popUps() > 0; }, PATIENCE));
}

// Grown to 150 % from the pet's menu near the right edge of the screen, the window sticks out past the edge,
// and openbox keeps it on the screen instead: the place saved is where the window is.
TEST_F(PetWindow, ASizeChosenNearTheEdgeSavesWhereTheWindowManagerKeepsThePet) {
  desktop().warpPointer(START_X + 100, START_Y + 100);
  auto quillo = start("return await pet('menu');");
  EXPECT_EQ(evalResult(*quillo), nullptr);
  // The menu holds the keyboard once it is open; keys pressed before would go elsewhere.
  Display* x = XOpenDisplay(desktop().display.c_str());
  // Grabbing the keyboard on the root window succeeds only while no other client holds it; a
  // successful grab is released at once, and the loop ends once the grab fails because the open
  // menu holds the keyboard.
  ASSERT_TRUE(PrivateDesktop::until(
      [&] {
        bool free = XGrabKeyboard(x, DefaultRootWindow(x), False, GrabModeAsync, GrabModeAsync, CurrentTime) ==
                    GrabSuccess;
        if (free) XUngrabKeyboard(x, CurrentTime);
        // Flushes the grab and release to the server so the next attempt sees the current holder.
        XSync(x, False);
        return !free;
      },
      PATIENCE));
  XCloseDisplay(x);
  // Show Pet, Choose Character, Size; into it; 50 %, 75 %, 100 %, 125 %, 150 %.
  EXPECT_EQ(runProgram({"xdotool", "key", "--delay", "150", "Down", "Down", "Down", "Right", "Down", "Down", "Down",
                        "Down", "Return"})
                .status,
            0);
  // The key presses move through the menu to 150 %; the saved scale shows the choice was applied.
  ASSERT_TRUE(PrivateDesktop::until([&] { return loadState()["scale"] == 1.5; }, PATIENCE)) << loadState();
  auto window = petWindow();
  ASSERT_TRUE(window);
  std::vector<int> shown;
  EXPECT_TRUE(PrivateDesktop::until(
      [&] {
        shown = desktop().geometry(*window);
        Json state = loadState();
        // 330 is 220 at 150 %; the test passes only once the saved x and y equal where the server
        // shows the grown window.
        return shown.size() == 4 && shown[2] == 330 && state["x"] == shown[0] && state["y"] == shown[1];
      },
      PATIENCE))
      << "saved " << loadState() << ", shown at " << (shown.size() == 4 ? shown[0] : -1) << ","
      << (shown.size() == 4 ? shown[1] : -1);
  ASSERT_EQ(shown.size(), 4u);
  // 1280 is used as the screen's width: the window's right edge must not pass it.
  EXPECT_LE(shown[0] + 330, 1280) << "openbox keeps the grown window on the screen";
}

TEST_F(PetWindow, PackFilesGoToTheRunningPetWithoutShowingIt) {
  saveState({{"petHidden", true}});
  // The file's content is not a real pack; only its routing to the running instance is tested.
  auto pack = home.write("Cat.quillo", "not really a pack");
  setenv("QUILLO_EVAL", home.write("eval.js", "return 'loaded';").c_str(), 1);
  Process quillo({QUILLO_BINARY, pack.string()});
  EXPECT_EQ(evalResult(quillo), "loaded") << "started through a file, it starts as usual";
  // A second run with file arguments exits with 0, and because `petHidden` stays true afterwards,
  // handing files over does not count as reopening the pet.
  RunResult again = runQuillo({pack.string(), home.write("notes.txt", "").string()});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(loadState()["petHidden"], true) << "opening files is no reopen";
}
