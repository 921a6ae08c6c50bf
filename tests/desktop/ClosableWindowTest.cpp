// The window class of the gallery, welcome and settings windows: Ctrl+W closes it, and its frame is
// kept across runs under its autosave name.
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "KeyPress.h"
#include "PetFixture.h"
#include "core/Globals.h"
#include "platform/desktop/ClosableWindow.h"
#include "support/Patience.h"

namespace {

// One case for ClosableWindow::closes: the keyval and modifier state of a press, whether it must
// close the window, and the symbols the same physical key gives in each layout group (empty when
// the case needs none).
struct Keys {
  unsigned keyval;
  unsigned state;
  bool closes;
  std::vector<unsigned> sameKey = {}; // the key's symbols in each group of the layout
};

// Control and w close, with or without Num Lock (the mod2 mask); any of Shift, Alt, Super or Caps
// Lock added, or Control missing, does not. For a non-Latin keyval the expectation follows
// sameKey: it closes when some group puts w on that key, in either order, and does not when no
// group is Latin.
const std::vector<Keys> KEYS = {
    {GDK_KEY_w, GDK_CONTROL_MASK, true},
    {GDK_KEY_w, GDK_CONTROL_MASK | GDK_MOD2_MASK, true}, // Num Lock on
    {GDK_KEY_W, GDK_CONTROL_MASK | GDK_SHIFT_MASK, false},
    {GDK_KEY_w, GDK_CONTROL_MASK | GDK_SHIFT_MASK, false},
    {GDK_KEY_w, GDK_MOD1_MASK, false},
    {GDK_KEY_w, GDK_CONTROL_MASK | GDK_MOD1_MASK, false},
    {GDK_KEY_w, GDK_CONTROL_MASK | GDK_SUPER_MASK, false},
    {GDK_KEY_w, GDK_CONTROL_MASK | GDK_LOCK_MASK, false},
    {GDK_KEY_w, 0, false},
    {GDK_KEY_q, GDK_CONTROL_MASK, false},
    // Other alphabets: the key's Latin symbol counts, whichever group the layout has it in.
    {GDK_KEY_Cyrillic_tse, GDK_CONTROL_MASK, true, {GDK_KEY_w, GDK_KEY_Cyrillic_tse}},
    {GDK_KEY_Cyrillic_tse, GDK_CONTROL_MASK, true, {GDK_KEY_Cyrillic_tse, GDK_KEY_w}},
    {GDK_KEY_Greek_finalsmallsigma, GDK_CONTROL_MASK, true, {GDK_KEY_w, GDK_KEY_Greek_finalsmallsigma}},
    {GDK_KEY_Cyrillic_tse, GDK_CONTROL_MASK | GDK_SHIFT_MASK, false, {GDK_KEY_w, GDK_KEY_Cyrillic_tse}},
    {GDK_KEY_Cyrillic_shorti, GDK_CONTROL_MASK, false, {GDK_KEY_q, GDK_KEY_Cyrillic_shorti}},
    {GDK_KEY_Cyrillic_tse, GDK_CONTROL_MASK, false, {GDK_KEY_Cyrillic_tse}}, // no Latin group
    // A Latin symbol stands for itself: Ctrl+comma where another Latin layout has W is no Ctrl+W.
    {GDK_KEY_comma, GDK_CONTROL_MASK, false, {GDK_KEY_comma, GDK_KEY_w}},
};

} // namespace

class ClosableWindowTest : public PetFixture {
protected:
  // A shown window under `name`, placed by its saved frame or at (100, 80), 400 × 300.
  std::unique_ptr<ClosableWindow> open(const std::string &name) {
    auto window = std::make_unique<ClosableWindow>();
    window->set_title("closable");
    window->set_default_size(400, 300);
    // A false return means no saved frame was applied, so the window gets the fixed fallback
    // place.
    if (!window->setFrameAutosaveName(name)) window->move(100, 80);
    window->show_all();
    // Waits for the map so that key presses and geometry reads act on a window that is on the
    // screen.
    runMainLoopUntil([&] { return window->get_mapped(); }, PATIENCE);
    return window;
  }
  static nlohmann::json frames() {
    // Parsed with no callback and exceptions off, so a missing or broken file gives a discarded
    // value instead of throwing.
    return nlohmann::json::parse(TempHome::read(DATA_DIR / "frames.json"), nullptr, false);
  }
};

// Needs no window: each KEYS row goes straight to the static check, and the message names the
// keyval and state that disagreed.
TEST(ClosableWindowKeys, OnlyCtrlWCloses) {
  for (auto &keys : KEYS)
    EXPECT_EQ(ClosableWindow::closes(keys.keyval, keys.state, keys.sameKey), keys.closes)
        << gdk_keyval_name(keys.keyval) << " with state " << keys.state;
}

TEST_F(ClosableWindowTest, CtrlWClosesLikeTheCloseButtonInAnyAlphabetAndCtrlShiftWDoesNot) {
  auto window = open("");
  int deletes = 0;
  // Counts the delete event and hides instead of letting it destroy the window (returning true),
  // so the same window can be shown again for the Cyrillic press.
  window->signal_delete_event().connect([&](GdkEventAny *) {
    ++deletes;
    window->hide();
    return true;
  });
  press(*window, GDK_KEY_W, GDK_CONTROL_MASK | GDK_SHIFT_MASK);
  press(*window, GDK_KEY_w, GDK_MOD1_MASK);
  press(*window, GDK_KEY_w, 0);
  // The last argument is the Latin symbol in the key's other group, q here, so even a layout-aware
  // match must not close.
  press(*window, GDK_KEY_Cyrillic_shorti, GDK_CONTROL_MASK, GDK_KEY_q);
  // Half a second lets any queued handling run before checking that nothing closed.
  settle(0.5);
  EXPECT_EQ(deletes, 0);
  EXPECT_TRUE(window->get_visible());

  press(*window, GDK_KEY_w, GDK_CONTROL_MASK);
  EXPECT_TRUE(runMainLoopUntil([&] { return !window->get_visible(); }, PATIENCE));
  EXPECT_EQ(deletes, 1) << "the close goes through the delete event, as the close button's does";

  // On a Cyrillic layout the W key writes "ц": the key, read in the keyboard map, is still Ctrl+W.
  window->show();
  runMainLoopUntil([&] { return window->get_mapped(); }, PATIENCE);
  press(*window, GDK_KEY_Cyrillic_tse, GDK_CONTROL_MASK, GDK_KEY_w);
  EXPECT_TRUE(runMainLoopUntil([&] { return !window->get_visible(); }, PATIENCE));
  EXPECT_EQ(deletes, 2);
}

TEST_F(ClosableWindowTest, TheFrameIsKeptUnderItsNameAcrossRuns) {
  auto first = open("QuilloGallery");
  EXPECT_FALSE(first->frameRestored());
  first->move(210, 120);
  first->resize(500, 380);
  // The frame as GTK reports it: x, y, width, height.
  auto frame = [](Gtk::Window& window) {
    int x = 0, y = 0, width = 0, height = 0;
    window.get_position(x, y);
    window.get_size(width, height);
    return std::vector<int>{x, y, width, height};
  };
  // Move and resize are only requests to the window manager, so the test waits until both show
  // before relying on them.
  EXPECT_TRUE(runMainLoopUntil(
      [&] {
        return frame(*first) == std::vector<int>{210, 120, 500, 380};
      },
      PATIENCE));
  first->hide();
  // The window is hidden and destroyed before frames.json is read, and the expected frame must be
  // in the file by then.
  first.reset();
  auto saved = frames()["QuilloGallery"];
  EXPECT_EQ(saved, (nlohmann::json{{"x", 210}, {"y", 120}, {"width", 500}, {"height", 380}}));

  auto second = open("QuilloGallery");
  EXPECT_TRUE(second->frameRestored());
  EXPECT_EQ(frame(*second), (std::vector<int>{210, 120, 500, 380}));
  second->hide();

  EXPECT_FALSE(open("QuilloSettings")->frameRestored()) << "each name has its own frame";
  auto unnamed = open("");
  unnamed->hide();
  // The unnamed window is opened and hidden, yet no "" key may appear in the file.
  EXPECT_FALSE(frames().contains("")) << "an empty name keeps nothing";
}

TEST_F(ClosableWindowTest, FramesThatCannotBeUsedAreNotRestored) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"broken file", "{not json"},
      {"not numbers", R"({"QuilloGallery": {"x": "1", "y": 2, "width": 300, "height": 200}})"},
      {"no size", R"({"QuilloGallery": {"x": 1, "y": 2, "width": 0, "height": 200}})"},
      {"off every monitor", R"({"QuilloGallery": {"x": 5000, "y": 4000, "width": 300, "height": 200}})"},
      {"nested deeper than a write could follow",
       R"({"QuilloGallery": {"x": 1, "y": 2, "width": 300, "height": 200}, "other": )" +
           std::string(100000, '[') + std::string(100000, ']') + "}"},
  };
  // Each text replaces frames.json whole, so every case is read alone; in the last one the good
  // entry sits beside 100,000 nested brackets.
  for (auto &[what, text] : cases) {
    home.write(DATA_DIR / "frames.json", text);
    EXPECT_FALSE(ClosableWindow::savedFrame("QuilloGallery")) << what;
  }
  // A window's frame is then saved in place of the damaged file.
  auto window = open("QuilloGallery");
  window->move(150, 90);
  // Gives the move time to land before the window is hidden, so the saved frame holds it.
  settle(0.6);
  window->hide();
  EXPECT_TRUE(ClosableWindow::savedFrame("QuilloGallery"));
  home.write(DATA_DIR / "frames.json",
             R"({"QuilloGallery": {"x": -100, "y": 10, "width": 300, "height": 200}})");
  // x = -100 with width 300 spans -100 to 200, so part of the window stays on a monitor.
  EXPECT_TRUE(ClosableWindow::savedFrame("QuilloGallery")) << "partly on the screen is enough";
}

TEST_F(ClosableWindowTest, AnUnwritableDataFolderCostsOnlyTheFrame) {
  std::filesystem::remove_all(DATA_DIR);
  // A plain file where the data folder should be, so frames.json cannot be written, yet opening,
  // moving and hiding still go through.
  home.write(DATA_DIR, "a file where the folder must go");
  auto window = open("QuilloGallery");
  window->move(150, 90);
  settle(0.6);
  window->hide();
  EXPECT_FALSE(ClosableWindow::savedFrame("QuilloGallery"));
}
