// The pet's place through quick size changes, the window manager answering late or as openbox does: a size
// change grows or shrinks the pet about the frame it last asked for, so quick changes end where slow ones do.
#include "PetFixture.h"

#include <gdk/gdkx.h>

#include "LateWindowManager.h"
#include "ProgramTest.h"
#include "core/Globals.h"
#include "platform/Clock.h"
#include "support/Patience.h"
#include "support/Run.h"

using Json = Pet::Json;

namespace {

// Where the pet starts (its size and the place saved, in root coordinates as the state keeps them), and where
// the size changes of `scrolled` leave it: each grows or shrinks it about its bottom centre, the centre's
// half pixels rounded away from zero, so four notches up and four down move it 4 pixels to the right.
struct Start {
  double scale;
  int x, y;
  int endX, endY;
};
const Start STARTS[] = {{0.5, 1042, 279, 1050, 279}, {1.5, 906, 4, 914, 4}};

// The size picker scrolled four notches one way and four back, twice.
std::vector<double> scrolled(double from) {
  std::vector<double> there = from == SCALES.front() ? std::vector<double>{0.75, 1.0, 1.25, 1.5}
                                                     : std::vector<double>{1.25, 1.0, 0.75, 0.5};
  std::vector<double> list;
  for (int round = 0; round < 2; ++round) {
    list.insert(list.end(), there.begin(), there.end());
    list.insert(list.end(), there.rbegin() + 1, there.rend());
    list.push_back(from);
  }
  return list;
}

// The window's place and size in root coordinates as the X server shows it (inside a window manager's frame
// or not), as x, y, width, height.
std::vector<int> shown(Window window) {
  Display* x = gdk_x11_get_default_xdisplay();
  XWindowAttributes attributes;
  int rx = 0, ry = 0;
  Window child;
  if (!XGetWindowAttributes(x, window, &attributes) ||
      !XTranslateCoordinates(x, window, DefaultRootWindow(x), 0, 0, &rx, &ry, &child))
    return {};
  return {rx, ry, attributes.width, attributes.height};
}

} // namespace

class PetSizes : public PetFixture {
protected:
  using Shown = std::function<bool(const std::vector<int>& where, const Json& state)>;

  // Runs the main loop, the window manager answering as `answer` says, until `done` holds of where the pet
  // window shows (x, y, width, height) and what the state holds.
  bool until(const Shown& done, const std::function<void()>& answer) {
    bool held = runMainLoopUntil(
        [&] {
          answer();
          auto gdk = pet->window->get_window();
          where = gdk && pet->window->get_mapped() ? shown(GDK_WINDOW_XID(gdk->gobj())) : std::vector<int>{};
          state = loadState();
          return done(where, state);
        },
        PATIENCE);
    if (!held) ADD_FAILURE() << "shown at " << Json(where) << ", saved " << state["x"] << "," << state["y"];
    return held;
  }
  // The window shows at `place` and the state holds it.
  static Shown at(std::vector<int> place) {
    return [place](const std::vector<int>& where, const Json& state) {
      return where == place && state["x"] == place[0] && state["y"] == place[1];
    };
  }

  // Lets the program read what the window manager answered.
  static void readAnswers() {
    gdk_display_sync(gdk_display_get_default());
    while (gtk_events_pending())
      gtk_main_iteration();
  }

  std::vector<int> where;
  Json state;
};

// Each size change is answered only once the next one was asked for, before the window manager's patience
// has run out on the program's clock, or after it: the pet ends where it does when each is answered at once
// and settled before the next, at 50 % scrolling up and back, at 150 % down and back.
TEST_F(PetSizes, QuickChangesEndWhereSlowOnesDoWhenTheWindowManagerAnswersLate) {
  enum Answer { AtOnce, Late, AfterThePatience };
  const std::pair<Answer, const char*> answers[] = {{AtOnce, "answered at once"},
                                                    {Late, "answered late"},
                                                    {AfterThePatience, "answered after the patience"}};
  for (auto [answer, how] : answers) {
    for (Start start : STARTS) {
      SCOPED_TRACE(std::string(how) + " from " + std::to_string(start.scale));
      FakeClock clock;
      LateWindowManager manager(gdk_display_get_name(gdk_display_get_default()));
      ASSERT_TRUE(manager.ready());
      auto answerAll = [&] {
        manager.look();
        manager.answerAll();
        readAnswers();
      };
      int side = static_cast<int>(SIZE * start.scale);
      saveState({{"scale", start.scale}, {"x", start.x}, {"y", start.y}});
      make();
      ASSERT_TRUE(until(at({start.x, start.y, side, side}), answerAll)) << "shown where it was saved";
      auto scales = scrolled(start.scale);
      for (double scale : scales) {
        size_t before = manager.look();
        pet->setScale(scale);
        if (answer == AtOnce) {
          // Answered at once, until the window shows the new size and the state holds where it shows.
          ASSERT_TRUE(until(
              [&](const std::vector<int>& where, const Json& state) {
                return manager.look() == 0 && where.size() == 4 &&
                       where[2] == static_cast<int>(SIZE * scale) && state["x"] == where[0] &&
                       state["y"] == where[1];
              },
              answerAll));
          continue;
        }
        // What the program asks for this change reaches the window manager; only then does it apply what
        // was asked for the last one.
        ASSERT_TRUE(runMainLoopUntil([&] { return manager.look() > before; }, PATIENCE));
        if (answer == AfterThePatience) {
          // The window manager says nothing for its patience: the place asked for is saved meanwhile.
          XConfigureRequestEvent asked = manager.requests().back();
          clock.advance(PetFrame::PATIENCE);
          ASSERT_TRUE(runMainLoopUntil(
              [&] {
                Json state = loadState();
                return state["x"] == asked.x && state["y"] == asked.y;
              },
              PATIENCE))
              << "saved " << loadState()["x"] << "," << loadState()["y"] << ", not " << asked.x << ","
              << asked.y;
        }
        manager.answer(before);
        readAnswers();
      }
      EXPECT_TRUE(until(at({start.endX, start.endY, side, side}), answerAll));
      pet.reset();
      readAnswers();
    }
  }
}

// The real program with its characters, and openbox: in the settings window, the size picker stepped four
// notches one way and four back with 0.15 s between them, twice. The pet ends where the rules put it, and
// that place is saved.
class SizePicker : public ProgramTest {
protected:
  SizePicker() : ProgramTest(QUILLO_BUILD_WEB) {}
  void TearDown() override { unsetenv("QUILLO_OPEN"); }

  // The window that has the keyboard is `window` or inside it.
  bool focused(Window window) {
    Display* x = XOpenDisplay(desktop().display.c_str());
    Window focus = None;
    int revert = 0;
    XGetInputFocus(x, &focus, &revert);
    bool inside = false;
    for (Window at = focus; at != None && !inside;) {
      inside = at == window;
      Window root = None, parent = None, *children = nullptr;
      unsigned int count = 0;
      if (!XQueryTree(x, at, &root, &parent, &children, &count)) break;
      if (children) XFree(children);
      at = parent == root ? None : parent;
    }
    XCloseDisplay(x);
    return inside;
  }
};

TEST_F(SizePicker, QuickStepsEndWhereTheRulesPutThePet) {
  for (Start start : STARTS) {
    SCOPED_TRACE("from " + std::to_string(start.scale));
    int side = static_cast<int>(SIZE * start.scale);
    saveState({{"scale", start.scale}, {"x", start.x}, {"y", start.y}});
    setenv("QUILLO_OPEN", "settings", 1);
    auto quillo = this->start("return 1;");
    auto pet = petWindow();
    ASSERT_TRUE(pet);
    ASSERT_TRUE(showsAt(*pet, {start.x, start.y, side, side}));
    std::optional<Window> settings;
    ASSERT_TRUE(PrivateDesktop::until(
        [&] { return (settings = desktop().find("Quillo Settings")) && focused(*settings); }, PATIENCE));
    // The switches to start at login and to show the pet, then the size picker.
    ASSERT_EQ(runProgram({"xdotool", "key", "--delay", "300", "Tab", "Tab", "Tab"}).status, 0);
    std::string there = start.scale == SCALES.front() ? "Down" : "Up", back = there == "Down" ? "Up" : "Down";
    for (int round = 0; round < 2; ++round) {
      std::vector<std::string> keys{"xdotool", "key", "--delay", "150"};
      keys.insert(keys.end(), 4, there);
      keys.insert(keys.end(), 4, back);
      ASSERT_EQ(runProgram(keys).status, 0);
    }
    EXPECT_TRUE(showsAt(*pet, {start.endX, start.endY, side, side}));
    EXPECT_EQ(loadState()["scale"], start.scale);
    EXPECT_EQ(quillo->stop(SIGTERM), 0);
  }
}
