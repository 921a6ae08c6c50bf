#include <gtest/gtest.h>

#include "shell/Placement.h"

namespace {

using nlohmann::json;

// A 1440 × 900 first monitor whose work area leaves 25 points of panel at the top and 80 of dock at
// the bottom: in placement coordinates its visible frame is (0, 80, 1440, 795).
const Screen LAPTOP{{0, 0, 1440, 900}, {0, 80, 1440, 795}};
// A second monitor to its right, 1920 × 1080, whose top is level with the first one's.
const Screen RIGHT{{1440, -180, 1920, 1080}, {1440, -180, 1920, 1080}};

} // namespace

TEST(Flip, ConvertsBetweenRootAndPlacementCoordinates) {
  struct Case {
    Rect first;     // first monitor, root coordinates
    Rect x11;       // a rectangle in root coordinates
    Rect placement; // the same in placement coordinates
  };
  const Case cases[] = {
      // The default corner of the laptop screen, and its work area.
      {{0, 0, 1440, 900}, {1196, 576, 220, 220}, {1196, 104, 220, 220}},
      {{0, 0, 1440, 900}, {0, 25, 1440, 795}, {0, 80, 1440, 795}},
      // A window at the very top: "y" 50 below the top edge is a bottom edge at 630.
      {{0, 0, 1440, 900}, {100, 50, 220, 220}, {100, 630, 220, 220}},
      // A taller monitor to the right reaches below the first one's bottom edge.
      {{0, 0, 1440, 900}, {1440, 0, 1920, 1080}, {1440, -180, 1920, 1080}},
      // The primary monitor need not sit at the root's origin.
      {{1920, 0, 1440, 900}, {0, 0, 1920, 1080}, {-1920, -180, 1920, 1080}},
      {{1920, 100, 1440, 900}, {1920, 100, 220, 220}, {0, 680, 220, 220}},
  };
  for (auto &c : cases) {
    Flip flip{c.first};
    EXPECT_EQ(flip.toPlacement(c.x11), c.placement) << c.x11.x << "," << c.x11.y;
    EXPECT_EQ(flip.toX11(c.placement), c.x11) << c.x11.x << "," << c.x11.y;
  }
}

TEST(Placement, StartFrame) {
  struct Case {
    const char *what;
    json state;
    std::vector<Screen> screens;
    double side;
    Rect frame;
  };
  const Case cases[] = {
      {"nothing saved: bottom-right of the work area", json::object(), {LAPTOP}, 220, {1196, 104, 220, 220}},
      {"nothing saved, larger pet", json::object(), {LAPTOP}, 330, {1086, 104, 330, 330}},
      {"saved position", {{"x", 100}, {"y", 50}}, {LAPTOP}, 220, {100, 630, 220, 220}},
      {"saved position with fractions",
       {{"x", 100.5}, {"y", 50.25}},
       {LAPTOP},
       220,
       {100.5, 629.75, 220, 220}},
      {"saved on the second monitor", {{"x", 2000}, {"y", 500}}, {LAPTOP, RIGHT}, 220, {2000, 180, 220, 220}},
      {"saved on a monitor that is gone", {{"x", 2000}, {"y", 500}}, {LAPTOP}, 220, {1196, 104, 220, 220}},
      {"only x saved", {{"x", 100}}, {LAPTOP}, 220, {1196, 104, 220, 220}},
      {"a text is no number", {{"x", "100"}, {"y", 50}}, {LAPTOP}, 220, {1196, 104, 220, 220}},
      {"no monitors at all", {{"x", 100}, {"y", 50}}, {}, 220, {-244, 24, 220, 220}},
  };
  for (auto &c : cases)
    EXPECT_EQ(Placement::startFrame(c.side, c.state, c.screens), c.frame) << c.what;
}

TEST(Placement, MarginGrowsWithTheScale) {
  const std::pair<double, double> cases[] = {{220, 40}, {110, 20}, {165, 30}, {275, 50}, {330, 60}};
  for (auto [width, margin] : cases)
    EXPECT_EQ(Placement::margin(width), margin) << width;
}

TEST(Placement, SettledFramesStickOutAtMostByTheMargin) {
  struct Case {
    const char *what;
    Rect frame;
    Rect visible;
    Rect settled;
  };
  const Rect visible{0, 80, 1440, 795};
  const Case cases[] = {
      {"past the left edge", {-100, 300, 220, 220}, visible, {-40, 300, 220, 220}},
      {"within the margin", {-30, 300, 220, 220}, visible, {-30, 300, 220, 220}},
      {"past the right edge", {1400, 300, 220, 220}, visible, {1260, 300, 220, 220}},
      {"below the dock", {500, 0, 220, 220}, visible, {500, 40, 220, 220}},
      {"above the top", {500, 900, 220, 220}, visible, {500, 695, 220, 220}},
      {"small pet, smaller margin", {-100, 300, 110, 110}, visible, {-20, 300, 110, 110}},
      {"work area narrower than the pet: the upper limit wins",
       {0, 0, 220, 220},
       {0, 0, 100, 100},
       {-80, -80, 220, 220}},
  };
  for (auto &c : cases)
    EXPECT_EQ(Placement::settled(c.frame, c.visible), c.settled) << c.what;
}

TEST(Placement, ScreenOfAFrameIsTheOneHoldingMostOfIt) {
  EXPECT_EQ(Placement::screenOf({1300, 300, 220, 220}, {LAPTOP, RIGHT})->frame, LAPTOP.frame);
  EXPECT_EQ(Placement::screenOf({1380, 300, 220, 220}, {LAPTOP, RIGHT})->frame, RIGHT.frame);
  EXPECT_FALSE(Placement::screenOf({-500, 300, 220, 220}, {LAPTOP, RIGHT}));
  // Settled on the screen it is on: the right monitor's work area reaches further down than the first's.
  Rect low{2000, -300, 220, 220};
  EXPECT_EQ(Placement::settled(low, Placement::screenOf(low, {LAPTOP, RIGHT})->visible),
            (Rect{2000, -220, 220, 220}));
}

TEST(Placement, SavedPositionCountsFromTheTopOfTheFirstScreen) {
  struct Case {
    Rect frame;
    double top;
    std::pair<long long, long long> saved;
  };
  const Case cases[] = {
      {{100, 630, 220, 220}, 900, {100, 50}},
      {{1196, 104, 220, 220}, 900, {1196, 576}},
      // Fractions are dropped towards zero.
      {{-40.7, 630.5, 220, 220}, 900, {-40, 49}},
      {{10.9, -180, 330, 330}, 900, {10, 750}},
  };
  for (auto &c : cases)
    EXPECT_EQ(Placement::saved(c.frame, c.top), c.saved) << c.frame.x;
  EXPECT_EQ(Placement::screenTop({LAPTOP, RIGHT}), 900);
  EXPECT_EQ(Placement::screenTop({}), 0);
}

TEST(Placement, ResizedAboutTheBottomCentre) {
  EXPECT_EQ(Placement::resized({100, 100, 220, 220}, 330), (Rect{45, 100, 330, 330}));
  EXPECT_EQ(Placement::resized({100, 100, 220, 220}, 110), (Rect{155, 100, 110, 110}));
  // Half points round away from zero: centre 210, side 165 gives 127.5.
  EXPECT_EQ(Placement::resized({100, 100, 220, 220}, 165), (Rect{128, 100, 165, 165}));
}

TEST(Placement, AClickMovesLessThanThreePoints) {
  EXPECT_TRUE(Placement::isClick({10, 10}, {10, 10}));
  EXPECT_TRUE(Placement::isClick({10, 10}, {12.9, 10}));
  EXPECT_FALSE(Placement::isClick({10, 10}, {13, 10}));
  EXPECT_FALSE(Placement::isClick({10, 10}, {12, 12.3}));
}
