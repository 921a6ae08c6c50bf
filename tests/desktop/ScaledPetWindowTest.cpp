// The pet window at two pixels to the point, on a desktop with a window manager, over a window of GTK's own
// background colour (a window whose page has not painted yet), with and without a compositor: the window's
// own pixels hold nothing but the character. Before its first frame the window is clear; a window with no
// picture of its own would hold an opaque copy of the screen under it, which stays where nothing repaints it.
#include <algorithm>

#include "PetFixture.h"
#include "Picture.h"
#include "support/Patience.h"
#include "support/Process.h"

#include <gdk/gdkx.h>

namespace {

constexpr unsigned long GTK_BACKGROUND = 0xf6f5f4;

} // namespace

class ScaledPetWindow : public PetFixture {
protected:
  ScaledPetWindow() : PetFixture(QUILLO_BUILD_WEB) {}

  static void SetUpTestSuite() {
    setenv("GDK_SCALE", "2", 1);
    desktop();
    static bool initialised = [] {
      gtk_init(nullptr, nullptr);
      Gtk::Main::init_gtkmm_internals();
      return true;
    }();
    (void)initialised;
  }
  // With a window manager, made once for the program and kept for it (see PrivateDesktop).
  static PrivateDesktop& desktop() {
    static PrivateDesktop& made = *new PrivateDesktop(true);
    return made;
  }

  void SetUp() override {
    x = XOpenDisplay(desktop().display.c_str());
    ASSERT_TRUE(x);
    // Under the whole screen, where the pet shows, a window of GTK's background colour.
    below = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1280, 800, 0, 0, GTK_BACKGROUND);
    XSizeHints hints{};
    hints.flags = USPosition | USSize;
    hints.width = 1280, hints.height = 800;
    XSetWMNormalHints(x, below, &hints);
    XMapWindow(x, below);
    XSync(x, False);
  }
  void TearDown() override {
    pet.reset();
    compositor.reset();
    XDestroyWindow(x, below);
    XCloseDisplay(x);
  }

  // Shown, and then no turn of the main loop until the window manager has mapped the window: nothing is
  // drawn, and the window's own pixels are all clear. Then the page draws the character: around it the window
  // stays clear, and nothing of the window under it shows in the window's own pixels.
  void expectOnlyTheCharacter(const std::string& name) {
    saveState({{"welcomed", "0"}});
    make();
    gdk_display_flush(gdk_display_get_default());
    Window window = GDK_WINDOW_XID(pet->window->get_window()->gobj());
    std::vector<unsigned long> own;
    ASSERT_TRUE(PrivateDesktop::until([&] { return !(own = desktop().pixels(window)).empty(); }, PATIENCE));
    ASSERT_EQ(own.size(), static_cast<size_t>(SIDE * SIDE)) << "220 points at 2 pixels to the point";
    EXPECT_EQ(std::count_if(own.begin(), own.end(), [](unsigned long pixel) { return pixel != 0; }), 0)
        << "pixels not clear before the first frame, of GTK's background colour "
        << std::count_if(own.begin(), own.end(),
                         [](unsigned long pixel) { return pixel == (0xff000000 | GTK_BACKGROUND); });

    ASSERT_TRUE(runMainLoopUntil([&] { return pet->started; }, PATIENCE))
        << "the page never finished loading";
    long grey = 0, corners = 0, drawn = 0;
    runMainLoopUntil(
        [&] {
          own = desktop().pixels(window);
          if (own.size() != static_cast<size_t>(SIDE * SIDE)) return false;
          grey = std::count_if(own.begin(), own.end(),
                               [](unsigned long pixel) { return (pixel & 0xffffff) == GTK_BACKGROUND; });
          drawn = std::count_if(own.begin(), own.end(),
                                [](unsigned long pixel) { return (pixel >> 24) == 0xff; });
          corners = 0;
          for (int row : {0, 1, 2, SIDE - 3, SIDE - 2, SIDE - 1})
            for (int column : {0, 1, 2, SIDE - 3, SIDE - 2, SIDE - 1})
              corners += own[row * SIDE + column] != 0;
          return grey == 0 && corners == 0 && drawn > SIDE * SIDE / 8;
        },
        PATIENCE);
    Picture::fromPixels(own, SIDE, SIDE).write(std::filesystem::path(QUILLO_BUILD_DIR) / "tests" / name);
    EXPECT_EQ(grey, 0) << "pixels of GTK's background colour in the window";
    EXPECT_EQ(corners, 0) << "pixels not clear in the window's corners";
    EXPECT_GT(drawn, SIDE * SIDE / 8) << "the character shows";
  }

  static constexpr int SIDE = 440; // the window's pixels

  Display* x = nullptr;
  Window below = 0;
  std::unique_ptr<Process> compositor;
};

TEST_F(ScaledPetWindow, WithoutACompositorHoldsNothingButTheCharacterFromItsFirstMoment) {
  expectOnlyTheCharacter("scaled-pet.png");
}

TEST_F(ScaledPetWindow, UnderACompositorHoldsNothingButTheCharacterFromItsFirstMoment) {
  compositor = std::make_unique<Process>(std::vector<std::string>{"xcompmgr"});
  ASSERT_TRUE(runMainLoopUntil([] { return gdk_screen_is_composited(gdk_screen_get_default()); }, PATIENCE));
  expectOnlyTheCharacter("scaled-pet-composited.png");
}
