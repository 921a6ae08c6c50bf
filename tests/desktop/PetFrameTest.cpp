// The pet's frame between the frames asked for and the window manager's reports, on the program's clock: the
// window manager's answer decides the pet's frame whenever it comes, earlier frames it reports late never do,
// and only its silence ends a wait without an answer; the place is saved at the frame the pet ends at.
#include <gtest/gtest.h>

#include "shell/PetFrame.h"

namespace {

const Rect A{1042, 279, 110, 110};
const Rect B{1015, 279, 165, 165};     // A grown about its bottom centre
const Rect C{988, 279, 220, 220};      // and again
const Rect MOVED{1015, 279, 110, 110}; // on the way to B: moved, not yet resized
const Rect KEPT{1000, 260, 165, 165};  // B as the window manager chose to keep it

enum Act { Ask, Report, Pass, Settled, Drag };
struct Step {
  Act act;
  Rect frame;     // asked for or reported
  double seconds; // passed
  Rect pet;       // then the pet's frame
  bool waiting;   // then still waiting for the window manager's answer
  bool save;      // the step has the place saved
};
struct Case {
  const char* what;
  std::vector<Step> steps;
};

const double P = PetFrame::PATIENCE;

} // namespace

TEST(PetFrame, FollowsTheWindowManagersAnswers) {
  const Case cases[] = {
      {"answered at once", {{Ask, A, 0, A, true, false}, {Report, A, 0, A, false, false}}},
      {"an answer to an earlier frame leaves the frame asked for last the pet's, however late",
       {{Ask, A, 0, A, true, false},
        {Ask, B, 0, B, true, false},
        {Pass, {}, P / 2, B, true, false},
        {Report, A, 0, B, true, false},
        {Pass, {}, P, B, false, false},
        {Ask, C, 0, C, true, false},
        {Report, B, 0, C, true, false},
        {Report, C, 0, C, false, false}}},
      {"a frame on the way is not the pet's",
       {{Ask, B, 0, B, true, false}, {Report, MOVED, 0, B, true, false}, {Report, B, 0, B, false, false}}},
      {"each report gives the window manager its patience again",
       {{Ask, A, 0, A, true, false},
        {Ask, B, 0, B, true, false},
        {Pass, {}, P * 0.8, B, true, false},
        {Report, A, 0, B, true, false},
        {Pass, {}, P * 0.8, B, true, false},
        {Report, B, 0, B, false, false}}},
      {"a frame the window manager keeps of its own is the pet's once it says nothing more",
       {{Ask, B, 0, B, true, false},
        {Report, KEPT, 0, B, true, false},
        {Pass, {}, P * 0.8, B, true, false},
        {Pass, {}, P * 0.2, KEPT, false, false}}},
      {"a window manager that never answers (a hidden window): the frame asked for",
       {{Ask, A, 0, A, true, false}, {Pass, {}, P, A, false, false}, {Report, A, 0, A, false, false}}},
      {"a report after the wait has the pet wait again, and its frame is the pet's once nothing more comes",
       {{Ask, B, 0, B, true, false},
        {Pass, {}, P, B, false, false},
        {Report, KEPT, 0, B, true, false},
        {Pass, {}, P, KEPT, false, false}}},
      {"a window manager that moves the window itself once it answered everything moves the pet",
       {{Ask, B, 0, B, true, false}, {Report, B, 0, B, false, false}, {Report, KEPT, 0, KEPT, false, false}}},
      {"the same frame asked for again asks nothing and waits for nothing",
       {{Ask, A, 0, A, true, false},
        {Report, A, 0, A, false, false},
        {Ask, A, 0, A, false, false},
        {Ask, B, 0, B, true, false},
        {Ask, B, 0, B, true, false},
        {Report, B, 0, B, false, false}}},
      {"a report told twice (by the X server and by the window manager) is one answer",
       {{Ask, A, 0, A, true, false},
        {Ask, B, 0, B, true, false},
        {Report, A, 0, B, true, false},
        {Report, A, 0, B, true, false},
        {Report, B, 0, B, false, false},
        {Report, B, 0, B, false, false}}},
      {"after the wait, a frame on the way told twice is not the pet's",
       {{Ask, A, 0, A, true, false},
        {Ask, B, 0, B, true, false},
        {Pass, {}, P, B, false, false},
        {Report, {A.x, A.y, 220, 220}, 0, B, true, false},
        {Report, {A.x, A.y, 220, 220}, 0, B, true, false},
        {Report, A, 0, B, true, false},
        {Report, A, 0, B, true, false},
        {Report, B, 0, B, false, false}}},
      {"the frame shown, told again after another was asked for, is the window manager's answer",
       {{Ask, A, 0, A, true, false},
        {Report, A, 0, A, false, false},
        {Ask, B, 0, B, true, false},
        {Report, A, 0, B, true, false},
        {Pass, {}, P, A, false, false}}},
      {"settled while waiting: saved at the answer",
       {{Ask, B, 0, B, true, false}, {Settled, {}, 0, B, true, false}, {Report, B, 0, B, false, true}}},
      {"settled after the answer: saved at once",
       {{Ask, B, 0, B, true, false}, {Report, B, 0, B, false, false}, {Settled, {}, 0, B, false, true}}},
      {"saved at the frame kept of its own",
       {{Ask, B, 0, B, true, false},
        {Settled, {}, 0, B, true, false},
        {Report, KEPT, 0, B, true, false},
        {Pass, {}, P, KEPT, false, true}}},
      {"saved when the wait ended, and again where the late answer puts the pet",
       {{Ask, A, 0, A, true, false},
        {Ask, B, 0, B, true, false},
        {Settled, {}, 0, B, true, false},
        {Pass, {}, P, B, false, true},
        {Report, A, 0, B, true, false},
        {Report, MOVED, 0, B, true, false},
        {Report, KEPT, 0, B, true, false},
        {Pass, {}, P, KEPT, false, true},
        {Report, KEPT, 0, KEPT, false, false},
        {Report, B, 0, B, false, true},
        {Report, KEPT, 0, KEPT, false, false}}},
      {"saved when the wait ended, and not again when the answer is that frame",
       {{Ask, B, 0, B, true, false},
        {Settled, {}, 0, B, true, false},
        {Pass, {}, P, B, false, true},
        {Report, B, 0, B, false, false}}},
      {"a frame saved when the wait ended and then asked anew is saved only when asked to",
       {{Ask, B, 0, B, true, false},
        {Settled, {}, 0, B, true, false},
        {Pass, {}, P, B, false, true},
        {Ask, C, 0, C, true, false},
        {Report, KEPT, 0, C, true, false},
        {Report, C, 0, C, false, false}}},
      {"a drag keeps the place unsaved",
       {{Ask, B, 0, B, true, false},
        {Settled, {}, 0, B, true, false},
        {Drag, {}, 0, B, true, false},
        {Report, B, 0, B, false, false}}},
      {"nothing to save, nothing saved when the wait ends or after",
       {{Ask, B, 0, B, true, false},
        {Pass, {}, P, B, false, false},
        {Report, KEPT, 0, B, true, false},
        {Pass, {}, P, KEPT, false, false},
        {Report, B, 0, B, false, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeClock clock;
    PetFrame frame;
    int n = 0;
    for (const auto& step : c.steps) {
      SCOPED_TRACE("step " + std::to_string(++n));
      bool save = false;
      switch (step.act) {
      case Ask:
        frame.ask(step.frame, clock.now());
        break;
      case Report:
        save = frame.reported(step.frame, clock.now());
        break;
      case Pass:
        clock.advance(step.seconds);
        save = frame.waited(clock.now());
        break;
      case Settled:
        save = frame.saveWhenAnswered();
        break;
      case Drag:
        frame.keepUnsaved();
        break;
      }
      EXPECT_EQ(frame.frame(), step.pet);
      EXPECT_EQ(frame.waiting(), step.waiting);
      EXPECT_EQ(save, step.save);
    }
  }
}

// A window manager that answers nothing leaves every frame of a drag unreported, and only the last
// ASKED_MAX are kept: a late report of a frame asked for before them counts as a frame of its own choosing,
// one of those kept as its answer to an earlier frame.
TEST(PetFrame, KeepsOnlyTheLastFramesUnanswered) {
  const int asked = static_cast<int>(PetFrame::ASKED_MAX) * 4;
  auto frameNumber = [](int i) { return Rect{double(i), 0, 220, 220}; };
  struct Case {
    int reported;
    Rect pet;
  };
  const Case cases[] = {
      {0, frameNumber(0)},
      {asked - static_cast<int>(PetFrame::ASKED_MAX) - 1,
       frameNumber(asked - static_cast<int>(PetFrame::ASKED_MAX) - 1)},
      {asked - static_cast<int>(PetFrame::ASKED_MAX), frameNumber(asked - 1)},
      {asked - 2, frameNumber(asked - 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reported);
    FakeClock clock;
    PetFrame frame;
    for (int i = 0; i < asked; ++i)
      frame.ask(frameNumber(i), clock.now());
    EXPECT_FALSE(frame.reported(frameNumber(c.reported), clock.now()));
    clock.advance(PetFrame::PATIENCE);
    frame.waited(clock.now());
    EXPECT_FALSE(frame.waiting());
    EXPECT_EQ(frame.frame(), c.pet);
  }
}
