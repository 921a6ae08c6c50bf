// Every built-in character in every look of the pet, drawn by the real pet page from the messages the
// tracker sends, and compared with reference pictures: a character that stops drawing, or draws one
// state like another, fails.
//
// QUILLO_NEW_REFERENCES=<folder> writes the pictures there (full size, and the half-size references)
// instead of comparing; look at them before copying the references to tests/desktop/reference.
#include "PetFixture.h"
#include "Picture.h"
#include "core/Globals.h"
#include "platform/Paths.h"
#include "support/Patience.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

const fs::path REFERENCES = fs::path(QUILLO_SOURCE_DIR) / "tests/desktop/reference";
constexpr int SMALL = 110; // references are kept at half size

Json ai(const char *state, int busy) {
  return {{"kind", "ai"}, {"state", state}, {"busy", busy}, {"source", "claude"}, {"label", ""}};
}
Json user(const char *state) { return {{"kind", "user"}, {"state", state}, {"source", "user"}}; }
Json waiting(int count) {
  if (count == 0) return {{"kind", "waiting"}, {"count", 0}};
  return {{"kind", "waiting"}, {"count", count}, {"project", "app"}, {"title", "Fix the flaky test"},
          {"agent", "claude"}, {"label", ""},    {"chat", false},    {"since", 1765880000000},
          {"ask", "approval"}};
}

struct Look {
  const char *name;
  std::vector<Json> messages; // sent in order, as the tracker would
  const char *shown;          // what the character is then told: state busy waiting user
  double settle;              // seconds for the look's transitions and bursts to end
  const char *reference;      // the reference it is compared with (its own name when none)
};

// In an order a day could bring them; each look starts from the one before.
const std::vector<Look> LOOKS = {
    {"idle", {}, "idle 0 0 hands-off", 1.0, nullptr},
    {"thinking", {ai("thinking", 1)}, "thinking 1 0 hands-off", 1.0, nullptr},
    {"tool", {ai("tool", 2)}, "tool 2 0 hands-off", 1.0, nullptr},
    {"approval", {ai("approval", 1)}, "approval 1 0 hands-off", 1.0, nullptr},
    {"waiting", {waiting(1)}, "approval 1 1 hands-off", 1.3, nullptr},
    {"done", {waiting(0), ai("done", 0)}, "done 0 0 hands-off", 1.8, nullptr},
    {"rest", {ai("rest", 0)}, "rest 0 0 hands-off", 1.2, nullptr},
    {"hands-on", {ai("idle", 0), user("hands-on")}, "idle 0 0 hands-on", 1.0, nullptr},
    // The page lets the character see "hands-off" only after four still seconds: back to idle.
    {"hands-off", {user("hands-off")}, "idle 0 0 hands-off", 1.0, "idle"},
};

// Limits of a picture's distance from its reference. The nearest of a few pictures of one look is within
// 3 of the mean and 4 % changed pixels of its reference even on a busy machine; looks of one character are
// 4.5 to 40 apart in the mean.
constexpr double MEAN_LIMIT = 6.0, CHANGED_LIMIT = 0.05, OPAQUE_LIMIT = 0.03;
// The nearest of a few pictures of one look drawn at another size and scaled back is within 1.2 of the mean
// and 1.3 % changed pixels of its reference (the waiting look moves); paws drawn a few points beside their
// place at other sizes were 2.5 to 7.5 apart in the mean.
constexpr double SIZE_MEAN_LIMIT = 2.0, SIZE_CHANGED_LIMIT = 0.02;

} // namespace

class CharacterLooks : public PetFixture, public ::testing::WithParamInterface<std::string> {
protected:
  CharacterLooks() : PetFixture(fs::path(QUILLO_SOURCE_DIR) / "web") {}

  // Waits until the character has been told `shown`; the page's own picture of it, for messages.
  std::string waitShown(const std::string &shown) {
    Json told = page("const end = Date.now() + 10000; const v = () => window.quilloPet.view;"
                     "const now = () => [v().state, v().busy, v().waiting, v().user].join(' ');"
                     "while (now() != '" +
                     shown +
                     "' && Date.now() < end) await new Promise(r => setTimeout(r, 20));"
                     "return now();");
    return told.is_string() ? told.get<std::string>() : told.dump();
  }
  std::optional<Picture> snapshot(const fs::path &file) {
    pet->web->snapshot(file);
    runMainLoopUntil([&] { return fs::exists(file); }, PATIENCE);
    return Picture::read(file);
  }
};

TEST_P(CharacterLooks, EveryLookIsDrawnAsItsReference) {
  const std::string id = GetParam();
  saveState({{"preset", id}});
  loaded();
  ASSERT_EQ(page("const end = Date.now() + 10000; const d = document.documentElement.dataset;"
                 "while (d.ready != 'true' && Date.now() < end) await new Promise(r => setTimeout(r, 20));"
                 "return [d.character, d.ready];"),
            Json({id, "true"}));

  auto folder = Paths::env("QUILLO_NEW_REFERENCES");
  std::map<std::string, Picture> references;
  for (const Look &look : LOOKS) {
    auto reference = Picture::read(REFERENCES / (id + "-" + look.name + ".png"));
    if (!look.reference && !folder) {
      ASSERT_TRUE(reference) << "no reference for " << id << " " << look.name;
    }
    if (reference) references.emplace(look.name, *reference);
  }

  for (const Look &look : LOOKS) {
    SCOPED_TRACE(id + " " + look.name);
    for (const Json &message : look.messages)
      pet->relay(message);
    ASSERT_EQ(waitShown(look.shown), look.shown);
    settle(look.settle);
    std::string name = look.reference ? look.reference : look.name;
    if (folder) {
      auto picture = snapshot(fs::path(*folder) / (id + "-" + look.name + "-full.png"));
      ASSERT_TRUE(picture);
      if (!look.reference)
        picture->scaled(SMALL, SMALL).write(fs::path(*folder) / (id + "-" + name + ".png"));
      continue;
    }

    // Beats, hops and blinks keep some looks moving: of a few pictures a moment apart, the nearest counts.
    const Picture &reference = references.at(name);
    std::optional<Picture> best;
    Picture::Difference difference;
    for (int shot = 0; shot < 4 && difference.mean > MEAN_LIMIT / 4; ++shot) {
      if (shot > 0) settle(0.15);
      auto picture = snapshot(home.root / (id + "-" + look.name + "-" + std::to_string(shot) + ".png"));
      ASSERT_TRUE(picture);
      ASSERT_EQ(picture->width(), 220);
      Picture half = picture->scaled(SMALL, SMALL);
      auto d = half.from(reference);
      if (d.mean < difference.mean) {
        difference = d;
        best = half;
      }
    }
    std::printf("%s %s: mean %.2f, changed %.4f from its reference\n", id.c_str(), look.name, difference.mean,
                difference.changed);
    EXPECT_GT(best->opaqueShare(), 0.1) << "the character is drawn";
    EXPECT_LT(difference.mean, MEAN_LIMIT);
    EXPECT_LT(difference.changed, CHANGED_LIMIT);
    EXPECT_NEAR(best->opaqueShare(), reference.opaqueShare(), OPAQUE_LIMIT);
    // Each look is told apart from the others: its own reference is the nearest.
    for (auto &[other, otherReference] : references) {
      if (other == name) continue;
      double apart = best->from(otherReference).mean;
      EXPECT_GT(apart, difference.mean) << look.name << " looks like " << other << " (" << apart << ")";
    }
  }
}

// At every size the character draws the picture of its reference, scaled: at rest, and waiting with a paw
// or arm raised towards the edge of its square.
TEST_P(CharacterLooks, EverySizeDrawsTheSamePicture) {
  const std::string id = GetParam();
  saveState({{"preset", id}});
  loaded();
  ASSERT_EQ(page("const end = Date.now() + 10000; const d = document.documentElement.dataset;"
                 "while (d.ready != 'true' && Date.now() < end) await new Promise(r => setTimeout(r, 20));"
                 "return d.ready;"),
            "true");
  const std::vector<const Look*> looks = {&LOOKS[0], &LOOKS[4]};
  for (const Look* look : looks) {
    if (look == &LOOKS[4])
      for (const Json& message : LOOKS[3].messages) pet->relay(message); // waiting follows approval
    for (const Json& message : look->messages) pet->relay(message);
    ASSERT_EQ(waitShown(look->shown), look->shown);
    auto reference = Picture::read(REFERENCES / (id + "-" + look->name + ".png"));
    ASSERT_TRUE(reference);
    for (double scale : SCALES) {
      SCOPED_TRACE(id + " " + look->name + " at " + std::to_string(scale));
      pet->setScale(scale);
      settle(look->settle);
      int side = static_cast<int>(std::lround(SIZE * scale));
      Picture::Difference difference;
      // A nudge of the waiting look lasts a second: of eight pictures two seconds apart in all, one is still.
      for (int shot = 0; shot < 8 && difference.mean > SIZE_MEAN_LIMIT / 4; ++shot) {
        if (shot > 0) settle(0.25);
        auto picture = snapshot(home.root / (id + "-" + look->name + "-" + std::to_string(side) + "-" +
                                             std::to_string(shot) + ".png"));
        ASSERT_TRUE(picture);
        ASSERT_EQ(picture->width(), side);
        auto d = picture->scaled(SMALL, SMALL).from(*reference);
        if (d.mean < difference.mean) difference = d;
      }
      std::printf("%s %s at %d: mean %.2f, changed %.4f from its reference\n", id.c_str(), look->name, side,
                  difference.mean, difference.changed);
      EXPECT_LT(difference.mean, SIZE_MEAN_LIMIT);
      EXPECT_LT(difference.changed, SIZE_CHANGED_LIMIT);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BuiltIn, CharacterLooks, ::testing::Values("typist", "jelly", "bolt"));
