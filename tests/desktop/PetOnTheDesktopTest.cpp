// The real program with the real characters, as the X server shows it, with and without a compositor: around
// the character the desktop shows through and a click there reaches the window below, what the character
// drew and then took away leaves nothing behind in the window's own pixels, compositors draw no shadow for
// it, and without one the moving character never shows black.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "Picture.h"
#include "ProgramTest.h"
#include "support/ClaudeLines.h"
#include "support/Patience.h"

#include <X11/extensions/XTest.h>

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

const std::string PRELUDE = R"(
  const data = document.documentElement.dataset;
  const say = text => window.webkit.messageHandlers.pet.postMessage({name: 'log', arg: text});
  const signal = (state, busy) => window.__petEmit('signal', {kind: 'ai', state, busy, source: 'claude', label: ''});
  const wait = seconds => new Promise(done => setTimeout(done, seconds * 1000));
  const until = async (test, seconds) => { const end = Date.now() + seconds * 1000;
    while (!test() && Date.now() < end) await wait(0.02); return test(); };
  await until(() => data.ready == 'true', 60);
  await wait(1);
)";

// An X connection of the test's own: the desktop's colour, a window below the pet, clicks and the root's
// pixels.
class Onlooker {
public:
  explicit Onlooker(const std::string& display) : x(XOpenDisplay(display.c_str())) {}
  ~Onlooker() {
    if (below) XDestroyWindow(x, below);
    if (wallpaper) {
      for (auto name : WALLPAPER) XDeleteProperty(x, DefaultRootWindow(x), XInternAtom(x, name, False));
      XFreePixmap(x, wallpaper);
    }
    XCloseDisplay(x);
  }
  Onlooker(const Onlooker&) = delete;
  Onlooker& operator=(const Onlooker&) = delete;

  // As a desktop does: the root's background, and the same as a picture named on the root, which compositors
  // paint.
  void paintDesktop(unsigned long colour) {
    Window root = DefaultRootWindow(x);
    if (wallpaper) XFreePixmap(x, wallpaper);
    wallpaper = XCreatePixmap(x, root, 1, 1, DefaultDepth(x, DefaultScreen(x)));
    GC gc = XCreateGC(x, wallpaper, 0, nullptr);
    XSetForeground(x, gc, colour);
    XFillRectangle(x, wallpaper, gc, 0, 0, 1, 1);
    XFreeGC(x, gc);
    for (auto name : WALLPAPER)
      XChangeProperty(x, root, XInternAtom(x, name, False), XA_PIXMAP, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&wallpaper), 1);
    XSetWindowBackground(x, root, colour);
    XClearWindow(x, root);
    XSync(x, False);
  }
  // A compositor owns the screen.
  bool composited() { return XGetSelectionOwner(x, XInternAtom(x, "_NET_WM_CM_S0", False)) != None; }
  // The root's pixels as shown (with every window on it), 0xRRGGBB, row by row.
  std::vector<unsigned long> shown(int left, int top, int width, int height) {
    std::vector<unsigned long> list;
    XImage* image = XGetImage(x, DefaultRootWindow(x), left, top, width, height, AllPlanes, ZPixmap);
    if (!image) return list;
    for (int row = 0; row < height; ++row)
      for (int column = 0; column < width; ++column)
        list.push_back(XGetPixel(image, column, row) & 0xffffff);
    XDestroyImage(image);
    return list;
  }
  // A normal window at a place of its own choosing that hears presses.
  void openBelow(int left, int top, int size) {
    if (below) return;
    below = XCreateSimpleWindow(x, DefaultRootWindow(x), left, top, size, size, 0, 0, 0x33aa55);
    XSizeHints hints{};
    hints.flags = USPosition | USSize;
    hints.x = left, hints.y = top, hints.width = hints.height = size;
    XSetWMNormalHints(x, below, &hints);
    XStoreName(x, below, "Below");
    XSelectInput(x, below, ButtonPressMask);
    XMapWindow(x, below);
    XSync(x, False);
  }
  void click(int px, int py) {
    XTestFakeMotionEvent(x, -1, px, py, 0);
    XTestFakeButtonEvent(x, 1, True, 0);
    XTestFakeButtonEvent(x, 1, False, 0);
    XSync(x, False);
  }
  bool belowPressed() {
    XEvent event;
    return XCheckTypedWindowEvent(x, below, ButtonPress, &event);
  }

  Display* x;
  Window below = 0;

private:
  static constexpr const char* WALLPAPER[] = {"_XROOTPMAP_ID", "_XSETROOT_ID"};
  Pixmap wallpaper = 0;
};

// Pixels of the window that are drawn (alpha above 0) outside the character of a fresh picture of the same
// look, widened by a few pixels for its soft edges.
long leftOver(const std::vector<unsigned long>& window, const Picture& fresh, int size) {
  const int margin = 3;
  long count = 0;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      if ((window[y * size + x] >> 24) == 0) continue;
      bool character = false;
      for (int dy = -margin; dy <= margin && !character; ++dy)
        for (int dx = -margin; dx <= margin && !character; ++dx)
          character = fresh.alpha(std::clamp(x + dx, 0, size - 1), std::clamp(y + dy, 0, size - 1)) > 0;
      count += !character;
    }
  return count;
}

} // namespace

class PetOnTheDesktop : public ProgramTest {
protected:
  PetOnTheDesktop() : ProgramTest(QUILLO_BUILD_WEB) {}

  // Around the character (where the window's own pixels are clear) the screen shows the desktop's colour,
  // and a click there reaches the window below.
  void expectSeeThrough(Onlooker& screen, Window pet) {
    std::vector<unsigned long> own;
    unsigned long desktopColour = 0;
    long clear = 0, wrong = 0, character = 0;
    // The window shows the page's frames, and the shape follows them, a moment after they are drawn.
    PrivateDesktop::until(
        [&] {
          own = desktop().pixels(pet);
          if (own.size() != 220 * 220) return false;
          // Beside the pet: the desktop, or the window below once it is open.
          desktopColour = screen.shown(START_X - 10, START_Y - 10, 1, 1).at(0);
          auto shown = screen.shown(START_X, START_Y, 220, 220);
          clear = wrong = character = 0;
          for (size_t i = 0; i < own.size(); ++i) {
            if ((own[i] >> 24) == 0) {
              ++clear;
              wrong += shown[i] != desktopColour;
            } else if ((own[i] >> 24) == 0xff) {
              character += shown[i] == (own[i] & 0xffffff);
            }
          }
          return wrong == 0 && character > 220 * 220 / 8 && clear > 220 * 220 / 3;
        },
        PATIENCE);
    ASSERT_EQ(own.size(), 220u * 220u);
    EXPECT_GT(clear, 220 * 220 / 3);
    EXPECT_EQ(wrong, 0) << "of " << clear << " pixels around the character, not the desktop's colour";
    EXPECT_GT(character, 220 * 220 / 8) << "the character itself shows";

    screen.openBelow(START_X - 100, START_Y - 100, 400);
    ASSERT_TRUE(PrivateDesktop::until(
        [&] { return desktop().find("Below") && desktop().viewable(*desktop().find("Below")); }, PATIENCE));
    auto where = desktop().geometry(*desktop().find("Below"));
    ASSERT_LE(where[0], START_X + 4);
    ASSERT_LE(where[1], START_Y + 4);
    ASSERT_EQ(own[4 * 220 + 4] >> 24, 0u) << "the corner of the pet's square is clear";
    screen.click(START_X + 4, START_Y + 4);
    EXPECT_TRUE(PrivateDesktop::until([&] { return screen.belowPressed(); }, PATIENCE))
        << "the click went to the pet";
  }

  // A light and a dark desktop.
  static constexpr unsigned long LIGHT = 0xf4f1ea, DARK = 0x1d2230;

  // Where the window's own pixels are clear, and on the desktop around the window (as far as a compositor's
  // shadow reaches), the screen shows the desktop's colour; where they are opaque it shows them. A compositor
  // may take a moment to paint, so this waits for the screen to settle.
  void expectOnlyTheCharacter(Onlooker& screen, Window pet, unsigned long desktopColour) {
    const int around = 40;
    const int left = START_X - around, top = START_Y - around;
    const int right = std::min(1280, START_X + 220 + around), bottom = std::min(800, START_Y + 220 + around);
    long wrong = 0, character = 0;
    PrivateDesktop::until(
        [&] {
          auto own = desktop().pixels(pet);
          if (own.size() != 220 * 220) return false;
          auto shown = screen.shown(left, top, right - left, bottom - top);
          wrong = character = 0;
          for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x) {
              unsigned long seen = shown[(y - top) * (right - left) + (x - left)];
              bool inside = x >= START_X && x < START_X + 220 && y >= START_Y && y < START_Y + 220;
              unsigned long mine = inside ? own[(y - START_Y) * 220 + (x - START_X)] : 0;
              if ((mine >> 24) == 0) {
                wrong += seen != desktopColour;
              } else if ((mine >> 24) == 0xff) {
                character += seen == (mine & 0xffffff);
              }
            }
          return wrong == 0 && character > 220 * 220 / 8;
        },
        8);
    EXPECT_EQ(wrong, 0) << "pixels beside the character that are not the desktop's colour";
    EXPECT_GT(character, 220 * 220 / 8) << "the character itself shows";
  }

  // The window's own pixels from the moment the pet reports that it followed the compositor, while the
  // compositor takes the window over: clear around the character throughout, never an opaque square until
  // the next frame.
  void expectClearThroughout(Window pet) {
    long clear = 0;
    unsigned long corner = 0;
    bool opaque = PrivateDesktop::until(
        [&] {
          auto own = desktop().pixels(pet);
          if (own.size() != 220 * 220) return false;
          clear = std::count_if(own.begin(), own.end(), [](unsigned long pixel) { return (pixel >> 24) == 0; });
          corner = own[4 * 220 + 4];
          return clear < 220 * 220 / 3 || (corner >> 24) != 0;
        },
        0.4);
    EXPECT_FALSE(opaque) << clear << " pixels clear, the corner of the pet's square " << std::hex << corner;
  }

  // Points at the character and away again, which the page script waits for.
  void letThePageGoOn() {
    glide(START_X + 4, START_Y + 4, START_X + 110, START_Y + 110);
    glide(START_X + 110, START_Y + 110, 10, 10);
  }

  // The agent's turn ends and the character falls asleep as the tracker says; asleep, it breathes at every
  // beat (0.9 s), and each breath used to leave the last one's outlines behind. The character's clock runs
  // thirty times faster here, so a few seconds show what more than a minute asleep built up; the character
  // is then held still (its card look, which stops the beats) so the window and a fresh picture show the
  // same moment. Gives the running program (none when it failed).
  std::unique_ptr<Process> sleepAMinute() {
    Onlooker screen(desktop().display);
    screen.paintDesktop(0x3366cc);
    auto snapshot = home.root / "asleep.png";
    setenv("QUILLO_SNAPSHOT", snapshot.c_str(), 1);
    auto log = home.write(home.home() / ".claude/projects/-w-app/5e2f0c1a-7d4b-4c11-9a3e-0b6d2c8f4e71.jsonl",
                          ClaudeLines::PROMPT + "\n");
    setenv("QUILLO_TEST_PAGE_SPEED", "30", 1);
    auto quillo = start(PRELUDE + R"(
      say('fresh');
      await until(() => data.hover == 'true', 60);
      await until(() => data.hover == 'false', 60);
      await until(() => data.state == 'rest', 60);
      say('asleep');
      await wait(2.5);
      const view = Object.assign({}, window.quilloPet.view, {card: true});
      document.querySelector('#stage iframe').contentWindow.postMessage({quillo: 1, type: 'view', view}, '*');
      await wait(0.5);
      say('held');
      await wait(0.5);
      return data.state;
    )",
                        QUILLO_UNDER_TEST);
    unsetenv("QUILLO_TEST_PAGE_SPEED");
    EXPECT_TRUE(quillo->waitFor("[page] clock 30 times faster", PATIENCE)) << quillo->all();
    EXPECT_TRUE(quillo->waitFor("[page] fresh", PATIENCE)) << quillo->all();
    auto pet = petWindow();
    if (!pet || HasFailure()) {
      ADD_FAILURE() << "no pet window";
      return nullptr;
    }
    expectSeeThrough(screen, *pet);
    letThePageGoOn();
    for (const auto& line : {ClaudeLines::TOOL, ClaudeLines::RESULT, ClaudeLines::STOP})
      std::ofstream(log, std::ios::app) << line << '\n';
    EXPECT_TRUE(quillo->waitFor("[page] asleep", PATIENCE)) << quillo->all();
    expectNothingLeftOver(*quillo, *pet, "held", "rest", snapshot);
    return HasFailure() ? nullptr : std::move(quillo);
  }

  // Once the page logs `marker`, the window's own pixels hold nothing outside the character of the fresh
  // picture taken right after the page script ends (in `state`).
  void expectNothingLeftOver(Process& quillo, Window pet, const std::string& marker, const std::string& state,
                             const fs::path& snapshot) {
    ASSERT_TRUE(quillo.waitFor("[page] " + marker, PATIENCE)) << quillo.all();
    EXPECT_EQ(evalResult(quillo), state);
    ASSERT_TRUE(PrivateDesktop::until([&] { return Picture::read(snapshot).has_value(); }, PATIENCE));
    auto fresh = Picture::read(snapshot);
    // The page holds still by now; on a busy machine the window may show its last frame a moment late.
    long left = 0;
    PrivateDesktop::until(
        [&] {
          auto own = desktop().pixels(pet);
          left = own.size() == 220 * 220 ? leftOver(own, *fresh, 220) : 220 * 220;
          return left < 20;
        },
        PATIENCE);
    EXPECT_LT(left, 20) << "paint left behind outside the character";
  }
};

// Without a compositor the window is shaped to the character. The fresh page shows the typist at rest; told
// it thinks, runs a tool and is done, five seconds later nothing of those looks (thought bubble, confetti,
// raised paws, busy badge) is left in the window beyond what a fresh picture of "done" shows.
TEST_F(PetOnTheDesktop, WithoutACompositorTheDesktopShowsAroundTheCharacter) {
  Onlooker screen(desktop().display);
  screen.paintDesktop(0x3366cc);
  auto snapshot = home.root / "done.png";
  setenv("QUILLO_SNAPSHOT", snapshot.c_str(), 1);
  auto quillo = start(PRELUDE + R"(
    say('fresh');
    // The test points at the character and away again once it has looked.
    await until(() => data.hover == 'true', 60);
    await until(() => data.hover == 'false', 60);
    for (const [state, busy] of [['thinking', 1], ['tool', 2], ['done', 0]]) { signal(state, busy); await wait(2); }
    await wait(3);
    say('done5');
    await wait(0.5);
    return data.state;
  )");
  ASSERT_TRUE(quillo->waitFor("[page] fresh", PATIENCE)) << quillo->all();
  auto pet = petWindow();
  ASSERT_TRUE(pet);
  expectSeeThrough(screen, *pet);
  letThePageGoOn();
  expectNothingLeftOver(*quillo, *pet, "done5", "done", snapshot);
}

// With a compositor the window is drawn whole and its alpha lets the desktop through; the pet follows the
// compositor stopping while it runs. What a minute asleep built up is gone in both ways (see `sleepAMinute`).
TEST_F(PetOnTheDesktop, WithACompositorTheAlphaLetsTheDesktopThrough) {
  auto compositor = std::make_unique<Process>(std::vector<std::string>{"xcompmgr"});
  auto quillo = sleepAMinute();
  ASSERT_TRUE(quillo);
  compositor.reset();
  EXPECT_TRUE(quillo->waitFor("[pet] no compositor: the window takes the character's shape", PATIENCE))
      << quillo->all();
}

TEST_F(PetOnTheDesktop, WithoutACompositorNothingBuildsUpAsleep) { sleepAMinute(); }

// The compositor starts and stops while the pet runs, round after round: each time, once the pet has
// followed, the window's own pixels around the character are clear, the screen shows the desktop there and
// a click there reaches the window below.
TEST_F(PetOnTheDesktop, FollowsACompositorThatComesAndGoes) {
  Onlooker screen(desktop().display);
  screen.paintDesktop(0x3366cc);
  auto quillo = start(PRELUDE + "say('fresh'); return 1;");
  ASSERT_TRUE(quillo->waitFor("[page] fresh", PATIENCE)) << quillo->all();
  auto pet = petWindow();
  ASSERT_TRUE(pet);
  expectSeeThrough(screen, *pet);
  for (int round = 1; round <= 5 && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    quillo->skipSeen();
    auto compositor = std::make_unique<Process>(std::vector<std::string>{"xcompmgr"});
    ASSERT_TRUE(quillo->waitFor("[pet] compositor: the window is drawn whole", PATIENCE)) << quillo->all();
    expectClearThroughout(*pet);
    expectSeeThrough(screen, *pet);
    quillo->skipSeen();
    compositor.reset();
    ASSERT_TRUE(quillo->waitFor("[pet] no compositor: the window takes the character's shape", PATIENCE))
        << quillo->all();
    expectClearThroughout(*pet);
    expectSeeThrough(screen, *pet);
  }
}

// Compositors that draw shadows draw none for the pet: only the character shows, on light and dark desktops,
// whichever started first, and again after the compositor restarts. xcompmgr decides by chance to shadow a
// window that appears after it, so it starts first several times.
TEST_F(PetOnTheDesktop, CompositorsThatDrawShadowsShowOnlyTheCharacter) {
  const std::vector<std::string> xcompmgr = {"xcompmgr", "-c"};
  const std::vector<std::string> picom = {"picom", "--shadow", "--config", "/dev/null"};
  struct Start {
    const char* what;
    std::vector<std::string> compositor;
    bool first; // the compositor starts before the pet
    unsigned long colour;
    bool restart; // the compositor stops and starts again while the pet runs
  };
  const std::vector<Start> starts = {
      {"xcompmgr -c, then the pet, on a light desktop", xcompmgr, true, LIGHT, false},
      {"xcompmgr -c, then the pet, on a dark desktop", xcompmgr, true, DARK, false},
      {"xcompmgr -c, then the pet, on a light desktop again", xcompmgr, true, LIGHT, false},
      {"picom --shadow, then the pet, on a light desktop", picom, true, LIGHT, false},
      {"the pet, then picom --shadow, restarted, on a dark desktop", picom, false, DARK, true},
      {"the pet, then xcompmgr -c, restarted, on a light desktop", xcompmgr, false, LIGHT, true},
  };
  Onlooker screen(desktop().display);
  for (auto& c : starts) {
    SCOPED_TRACE(c.what);
    screen.paintDesktop(c.colour);
    std::unique_ptr<Process> compositor;
    if (c.first) {
      compositor = std::make_unique<Process>(c.compositor);
      ASSERT_TRUE(PrivateDesktop::until([&] { return screen.composited(); }, PATIENCE)) << "no compositor";
    }
    auto quillo = start(PRELUDE + "say('fresh'); return 1;");
    ASSERT_TRUE(quillo->waitFor("[page] fresh", PATIENCE)) << quillo->all();
    auto pet = petWindow();
    ASSERT_TRUE(pet);
    for (int round = 0; round < (c.restart ? 2 : 1); ++round) {
      if (!c.first || round > 0) {
        quillo->skipSeen();
        compositor.reset();
        if (round > 0) {
          ASSERT_TRUE(
              quillo->waitFor("[pet] no compositor: the window takes the character's shape", PATIENCE))
              << quillo->all();
        }
        quillo->skipSeen();
        compositor = std::make_unique<Process>(c.compositor);
        ASSERT_TRUE(quillo->waitFor("[pet] compositor: the window is drawn whole", PATIENCE))
            << quillo->all();
      }
      expectOnlyTheCharacter(screen, *pet, c.colour);
    }
    EXPECT_EQ(quillo->stop(SIGTERM), 0);
    compositor.reset();
    ASSERT_TRUE(PrivateDesktop::until([&] { return !screen.composited(); }, PATIENCE));
  }
}

// Without a compositor the window takes the shape of each frame as it shows it: while the typist types
// (feather, paws and keys in motion), no grab of the screen shows a pure black pixel where the window is,
// on a dark desktop or a light one.
TEST_F(PetOnTheDesktop, WithoutACompositorTheMovingCharacterLeavesNoBlack) {
  Onlooker screen(desktop().display);
  auto quillo = start(PRELUDE + "signal('tool', 1); say('typing'); await wait(60); return 1;");
  ASSERT_TRUE(quillo->waitFor("[page] typing", PATIENCE)) << quillo->all();
  ASSERT_TRUE(petWindow());
  std::vector<long> black;
  long least = 220 * 220; // the fewest pixels of the character in a grab
  for (unsigned long colour : {DARK, LIGHT}) {
    screen.paintDesktop(colour);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (int grab = 0; grab < 40; ++grab) {
      auto shown = screen.shown(START_X, START_Y, 220, 220);
      black.push_back(std::count(shown.begin(), shown.end(), 0ul));
      least = std::min(least, static_cast<long>(shown.size() - std::count(shown.begin(), shown.end(), colour)));
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
  }
  std::string counts;
  for (long n : black) counts += std::to_string(n) + " ";
  EXPECT_EQ(std::count(black.begin(), black.end(), 0l), static_cast<long>(black.size()))
      << "pure black pixels in each grab: " << counts;
  EXPECT_GT(least, 220 * 220 / 8) << "the character shows in every grab";
}

// The hover bubble says who waits; the character's red "!" badge and the bubble of the count stay in sight
// while it shows, at every size the menu offers: the window's own pixels hold as much of the badge's red with
// the bubble as without it.
TEST_F(PetOnTheDesktop, TheHoverBubbleLeavesTheBadgesInSight) {
  // The badge's red, and how many of its pixels there are.
  auto red = [&](Window pet) {
    auto own = desktop().pixels(pet);
    return std::count_if(own.begin(), own.end(), [](unsigned long pixel) {
      int r = (pixel >> 16) & 0xff, g = (pixel >> 8) & 0xff, b = pixel & 0xff;
      return (pixel >> 24) == 0xff && std::abs(r - 0xee) < 16 && std::abs(g - 0x4b) < 16 && std::abs(b - 0x55) < 16;
    });
  };
  for (double scale : {0.5, 0.75, 1.0, 1.25, 1.5}) {
    SCOPED_TRACE("size " + std::to_string(scale));
    saveState({{"welcomed", "0"}, {"scale", scale}});
    desktop().warpPointer(10, 10);
    auto quillo = start(PRELUDE + R"(
      const waiting = (count, title) => window.__petEmit('signal',
          {kind: 'waiting', count, ask: 'approval', project: 'webshop', title, agent: 'claude'});
      for (const [count, title] of [[1, 'Deploy the new checkout'], [2, '']]) {
        waiting(count, title);
        await wait(1);
        say('waiting ' + count);
        await until(() => data.hover == 'true' && data.bubble, 60);
        await wait(0.5);
        say('shown ' + count + ': ' + data.bubble);
        await until(() => data.hover == 'false', 60);
      }
      return 1;
    )");
    auto pet = petWindow();
    ASSERT_TRUE(pet);
    int side = static_cast<int>(220 * scale);
    for (int count : {1, 2}) {
      ASSERT_TRUE(quillo->waitFor("[page] waiting " + std::to_string(count), PATIENCE)) << quillo->all();
      auto where = desktop().geometry(*pet);
      ASSERT_EQ(where.size(), 4u);
      long without = red(*pet);
      EXPECT_GT(without, side * side / 200) << "the badge shows";
      desktop().warpPointer(where[0] + side / 2, where[1] + side / 2);
      ASSERT_TRUE(quillo->waitFor("[page] shown " + std::to_string(count), PATIENCE)) << quillo->all();
      long with = red(*pet);
      EXPECT_GE(with * 10, without * 9) << count << " waiting: red pixels of the badges with the bubble " << with
                                        << ", without " << without;
      desktop().warpPointer(10, 10);
    }
    EXPECT_EQ(evalResult(*quillo), 1);
  }
}

// Whatever the character, the hover bubble leaves its badges in sight: with one session at work and one
// waiting with a title (the bubble's longest text), at the smallest size, the largest and in between, the
// window's own pixels hold (nearly) as much of each badge's colour with the bubble as without it. Each badge
// is a box of the built-in character's own art (in units of its 220-unit picture, wide enough for the way it
// bobs or rises on hover) and the colour it is filled with (premultiplied, as the window holds it).
TEST_F(PetOnTheDesktop, TheHoverBubbleLeavesEveryCharactersBadgesInSight) {
  struct Badge {
    const char* what;
    int x, y, width, height;
    unsigned long colour;
  };
  struct Character {
    const char* id;
    std::vector<Badge> badges;
  };
  const std::vector<Character> characters = {
      {"bolt",
       {{"who waits", 18, 20, 48, 50, 0xffff4b55},
        {"the busy count on its chest", 91, 130, 38, 34, 0xff27313d}}},
      {"jelly",
       {{"who waits", 160, 24, 48, 50, 0xffee4b55},
        {"the busy count and its dots", 18, 44, 46, 52, 0xebebebeb}}},
      {"typist",
       {{"who waits", 160, 20, 48, 50, 0xffee4b55},
        {"the busy count beside the keyboard", 172, 148, 40, 26, 0xff2e2433}}},
  };
  auto alike = [](unsigned long pixel, unsigned long colour) {
    for (int shift : {0, 8, 16, 24})
      if (std::abs(static_cast<int>((pixel >> shift) & 0xff) - static_cast<int>((colour >> shift) & 0xff)) >
          12)
        return false;
    return true;
  };
  // The bubble is white (at 96 %), over the character or not.
  auto white = [](unsigned long pixel) {
    return (pixel >> 24) >= 240 && ((pixel >> 16) & 0xff) >= 235 && ((pixel >> 8) & 0xff) >= 235 &&
           (pixel & 0xff) >= 235;
  };
  for (const auto& character : characters) {
    for (double scale : {0.5, 1.0, 1.5}) {
      std::string name = std::string(character.id) + "-" + std::to_string(static_cast<int>(scale * 100));
      SCOPED_TRACE(name);
      saveState({{"welcomed", "0"}, {"scale", scale}, {"preset", character.id}});
      desktop().warpPointer(10, 10);
      auto quillo = start(PRELUDE + R"(
        signal('tool', 1);
        window.__petEmit('signal', {kind: 'waiting', count: 1, ask: '', project: 'demo',
                                    title: 'Fix the flaky login test on the checkout page', agent: 'claude'});
        await wait(1);
        say('waiting');
        await until(() => data.hover == 'true' && data.bubble, 60);
        await wait(0.5);
        say('shown: ' + data.bubble);
        await until(() => data.hover == 'false', 60);
        return data.character;
      )");
      auto pet = petWindow();
      ASSERT_TRUE(pet);
      ASSERT_TRUE(quillo->waitFor("[page] waiting", PATIENCE)) << quillo->all();
      auto where = desktop().geometry(*pet);
      ASSERT_EQ(where.size(), 4u);
      const int side = where[2];
      ASSERT_EQ(side, static_cast<int>(220 * scale));
      // Each badge's pixels of its colour in one picture of the window.
      auto count = [&](const std::vector<unsigned long>& own, const Badge& badge) {
        long found = 0;
        int right = std::min(side, static_cast<int>(std::ceil((badge.x + badge.width) * scale)));
        int bottom = std::min(side, static_cast<int>(std::ceil((badge.y + badge.height) * scale)));
        for (int y = static_cast<int>(badge.y * scale); y < bottom; ++y)
          for (int x = static_cast<int>(badge.x * scale); x < right; ++x)
            found += alike(own[y * side + x], badge.colour);
        return found;
      };
      std::vector<unsigned long> without, with;
      ASSERT_TRUE(PrivateDesktop::until(
          [&] {
            without = desktop().pixels(*pet);
            return without.size() == static_cast<size_t>(side * side) &&
                   std::all_of(character.badges.begin(), character.badges.end(), [&](const Badge& badge) {
                     return count(without, badge) > badge.width * badge.height * scale * scale / 8;
                   });
          },
          PATIENCE))
          << "the badges show";
      desktop().warpPointer(where[0] + side / 2, where[1] + side / 2);
      ASSERT_TRUE(quillo->waitFor("[page] shown: demo is waiting for you", PATIENCE)) << quillo->all();
      // The window shows the bubble a moment after the page logged it: white where it was not. A badge that
      // bobs grows by up to a sixth meanwhile, so four fifths of its colour count as all of it.
      long bubble = 0;
      auto inSight = [&](const Badge& badge) { return count(with, badge) * 5 >= count(without, badge) * 4; };
      PrivateDesktop::until(
          [&] {
            with = desktop().pixels(*pet);
            if (with.size() != without.size()) return false;
            bubble = 0;
            for (size_t i = 0; i < with.size(); ++i)
              bubble += white(with[i]) && !white(without[i]);
            return bubble > side * side / 30 &&
                   std::all_of(character.badges.begin(), character.badges.end(), inSight);
          },
          PATIENCE);
      ASSERT_EQ(with.size(), without.size());
      Picture::fromPixels(with, side, side)
          .write(fs::path(QUILLO_BUILD_DIR) / "tests" / ("bubble-" + name + ".png"));
      EXPECT_GT(bubble, side * side / 30) << "the bubble shows";
      for (const auto& badge : character.badges) {
        EXPECT_TRUE(inSight(badge)) << badge.what << ": pixels of its colour with the bubble "
                                    << count(with, badge) << ", without " << count(without, badge);
      }
      desktop().warpPointer(10, 10);
      EXPECT_EQ(evalResult(*quillo), character.id);
      EXPECT_EQ(quillo->stop(SIGTERM), 0);
    }
  }
}
