// Whether the bundle is offered a move, and what each answer to the offer does. A real move, which ends
// the program, runs in BundleEndToEndTest.
#include <fstream>

#include <gtest/gtest.h>

#include "PetFixture.h"
#include "core/Locale.h"
#include "core/State.h"
#include "shell/Move.h"
#include "support/TempHome.h"

namespace fs = std::filesystem;

namespace {

// A mount point the system mounted read-only, if there is one.
std::optional<fs::path> readOnlyMount() {
  // Each line of /proc/mounts starts with device, mount point, filesystem type and options, so
  // four reads take exactly these fields.
  std::ifstream mounts("/proc/mounts");
  std::string device, point, type, options;
  // The loop ends at end of file or at the first line that lacks four fields; in either case
  // std::nullopt is returned.
  while (mounts >> device >> point >> type >> options) {
    std::string rest;
    // Drops the rest of the line so the next four reads start at the next mount.
    std::getline(mounts, rest);
    // Only "ro" alone or as the first option counts, so "ro,nosuid" matches while "rw,relatime"
    // and "errors=remount-ro" do not.
    bool readOnly = options == "ro" || options.starts_with("ro,");
    // /usr and /opt are skipped because the cases above expect /usr/local and /opt/Quillo to need
    // no move, and the last check would contradict them.
    if (readOnly && !point.starts_with("/usr") && !point.starts_with("/opt") && fs::is_directory(point))
      return point;
  }
  return std::nullopt;
}

} // namespace

// The cases expect the Downloads and Desktop folders and any depth below them to need a move, with
// ".." resolved first. They expect no move for the Downloads folder itself, for a sibling such as
// DownloadsOld that only shares the prefix, or for paths outside the home.
TEST(Move, OffersAMoveFromDownloadsDesktopAndReadOnlyVolumesOnly) {
  TempHome home;
  fs::path h = home.home();
  struct Case {
    fs::path bundle;
    bool needed;
  } cases[] = {
      {h / "Downloads/Quillo", true},
      {h / "Desktop/Quillo", true},
      {h / "Downloads/new/Quillo", true},
      {h / "Downloads/../Downloads/Quillo", true},
      {h / "Applications/Quillo", false},
      {h / "Downloads", false},
      {h / "DownloadsOld/Quillo", false},
      {h / "Documents/Quillo", false},
      {"/opt/Quillo", false},
      {"/usr/local", false},
      {home.root / "elsewhere/Quillo", false},
  };
  for (auto& c : cases) EXPECT_EQ(Move::needed(c.bundle), c.needed) << c.bundle;
  // This check runs only where the system has a suitable read-only mount; elsewhere it is silently
  // skipped.
  if (auto mount = readOnlyMount()) {
    EXPECT_TRUE(Move::needed(*mount)) << *mount;
  }
}

// Swaps Move::ask and Move::reveal for recorders, so no real dialog opens and no file manager
// starts; TearDown puts back Alert::ask and Move::showInFiles.
class MoveOffer : public ::testing::Test {
protected:
  void SetUp() override {
    unsetenv("QUILLO_MOVE_TO");
    // The first alert, the offer, gets the answer set by the test; any later alert, such as the
    // failure notice, gets button 0, so the offer never waits for a person.
    Move::ask = [this](const Alert& alert) {
      alerts.push_back(alert);
      return alerts.size() == 1 ? answer : Alert::Answer{0};
    };
    Move::reveal = [this](const fs::path& item) { revealed.push_back(item); };
    // The bundle needs contents so each case can check they are still there after the offer.
    std::filesystem::create_directories(bundle / "bin");
    // A file where the Applications folder must go: the move fails before it copies anything.
    home.write(home.home() / "Applications", "not a folder");
  }
  void TearDown() override {
    Move::ask = Alert::ask;
    Move::reveal = Move::showInFiles;
    unsetenv("QUILLO_MOVE_TO");
  }
  // Returns nullopt when the state has no moveDeclined key, so "never recorded" can be told apart
  // from false.
  std::optional<bool> declined() {
    Json state = loadState();
    return state.contains("moveDeclined") ? std::optional<bool>(state["moveDeclined"].get<bool>())
                                          : std::nullopt;
  }
  std::string logged() { return TempHome::read(home.home() / ".quillo/app.log"); }

  TempHome home{fs::path(QUILLO_SOURCE_DIR) / "web"};
  // Under Downloads, so the bundle is one the first test expects to be offered a move.
  fs::path bundle = home.home() / "Downloads/Quillo";
  Alert::Answer answer;
  std::vector<Alert> alerts;
  std::vector<fs::path> revealed;
};

// Button 0 is Move, 1 is Not Now and nullopt is a closed dialog. The cases expect moveDeclined to
// be stored only when the box is ticked, and as true even when Move was chosen.
TEST_F(MoveOffer, EachAnswerDoesWhatItSays) {
  struct Case {
    std::string name;
    Alert::Answer answer;
    bool moves;
    std::optional<bool> declined;
  } cases[] = {
      {"move", {0, false}, true, std::nullopt},
      {"not now", {1, false}, false, std::nullopt},
      {"closed", {std::nullopt, false}, false, std::nullopt},
      {"not now, never ask again", {1, true}, false, true},
      {"move, never ask again", {0, true}, true, true},
  };
  for (auto& c : cases) {
    // Clears moveDeclined each round, since a stored decline stops any later offer, as the next
    // test shows.
    saveState({{"moveDeclined", std::nullopt}});
    // A fresh log, so the "[move]" checks see only this case's lines.
    fs::remove(home.home() / ".quillo/app.log");
    alerts.clear();
    revealed.clear();
    answer = c.answer;
    Move::offer(bundle);

    ASSERT_FALSE(alerts.empty()) << c.name;
    EXPECT_EQ(alerts[0],
              (Alert{.message = "Move Quillo to your Applications folder?",
                     .informative = "Quillo works best from your Applications folder, where it can keep "
                                    "itself up to date.",
                     .buttons = {"Move", "Not Now"},
                     .suppression = "Don't ask again"}))
        << c.name;
    EXPECT_EQ(declined(), c.declined) << c.name;
    // The move fails because the fixture wrote a file where ~/Applications must be made.
    if (c.moves) {
      // The failed move: logged, told, and the bundle shown where it still is.
      ASSERT_EQ(alerts.size(), 2u) << c.name;
      EXPECT_EQ(alerts[1].message, "Quillo couldn't be moved.");
      EXPECT_EQ(alerts[1].informative, "The folder ~/Applications couldn't be made: Not a directory.");
      EXPECT_NE(logged().find(" [move] failed: "), std::string::npos) << logged();
      EXPECT_EQ(revealed, std::vector<fs::path>{bundle});
    } else {
      EXPECT_EQ(alerts.size(), 1u) << c.name;
      EXPECT_TRUE(revealed.empty());
      EXPECT_EQ(logged().find("[move]"), std::string::npos) << logged();
    }
    // The bundle survives every case, because the move fails before copying anything.
    EXPECT_TRUE(fs::exists(bundle / "bin")) << c.name;
  }
}

// A stored decline stops the offer even when QUILLO_MOVE_TO names a target, and the target folder
// is never made.
TEST_F(MoveOffer, NoOfferWhenDeclinedOrNotNeeded) {
  saveState({{"moveDeclined", true}});
  Move::offer(bundle);
  setenv("QUILLO_MOVE_TO", (home.root / "to").c_str(), 1);
  Move::offer(bundle);
  EXPECT_TRUE(alerts.empty());
  EXPECT_FALSE(fs::exists(home.root / "to"));

  saveState({{"moveDeclined", false}});
  unsetenv("QUILLO_MOVE_TO");
  // The decline is lifted, but this path is outside Downloads and Desktop, so no offer is expected
  // either.
  Move::offer(home.root / "elsewhere/Quillo");
  EXPECT_TRUE(alerts.empty());
}

TEST_F(MoveOffer, QuilloMoveToMovesWithoutAsking) {
  // Into a folder that cannot be made: no question, the failure is told.
  setenv("QUILLO_MOVE_TO", (home.home() / "Applications/sub").c_str(), 1);
  Move::offer(bundle);
  // With QUILLO_MOVE_TO set, the offer alert is skipped, so the only alert is the failure notice.
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].message, "Quillo couldn't be moved.");
  EXPECT_EQ(alerts[0].informative, "The folder ~/Applications/sub couldn't be made: Not a directory.");
  EXPECT_EQ(revealed, std::vector<fs::path>{bundle});
}

// The last field of a Failure marks a lack of room. When set, describe replaces the system's error
// text with a sentence about disk space. Paths under the home are shown with "~", others in full.
TEST(MoveFailure, SaysWhatFailedWhereAndWhy) {
  TempHome home{fs::path(QUILLO_SOURCE_DIR) / "web"};
  using Step = Move::Failure::Step;
  fs::path applications = home.home() / "Applications";
  struct Case {
    std::string lang;
    Move::Failure failure;
    std::string said;
  } cases[] = {
      {"en", {Step::Folder, applications, "Not a directory", false},
       "The folder ~/Applications couldn't be made: Not a directory."},
      {"en", {Step::OldCopy, "/media/stick", "Permission denied", false},
       "The older copy of Quillo in /media/stick couldn't be moved to the Trash: Permission denied."},
      {"en", {Step::Copy, applications, "Input/output error", true},
       "Quillo couldn't be copied into ~/Applications: there is not enough space left on the disk."},
      {"de", {Step::Copy, applications, "Input/output error", true},
       "Quillo konnte nicht nach ~/Applications kopiert werden: auf dem Datenträger ist nicht mehr genug Platz."},
  };
  for (auto& c : cases) EXPECT_EQ(Move::describe(locale(c.lang), c.failure), c.said) << c.said;
  // The log keeps the system's words.
  EXPECT_EQ(std::string(cases[2].failure.what()),
            "copying into " + applications.string() + ": Input/output error (no space left)");
}

// noRoom is expected to be true for a no-space error, and for an input/output error only when the
// source is larger than the destination can hold. Any other error gives false.
TEST(MoveFailure, ACopyThatDoesNotFitLackedRoom) {
  TempHome home;
  // The two parent_path calls turn small/bin/quillo back into the bundle folder small.
  fs::path small = home.write("small/bin/quillo", "program").parent_path().parent_path();
  // Larger than any disk the test runs on, and sparse, so it takes no room itself.
  fs::path huge = home.write("huge/bin/quillo", "").parent_path().parent_path();
  // 1 << 43 bytes is 8 TiB.
  fs::resize_file(huge / "bin/quillo", std::uintmax_t(1) << 43);
  auto io = std::make_error_code(std::errc::io_error);
  EXPECT_TRUE(Move::noRoom(std::make_error_code(std::errc::no_space_on_device), small, home.root));
  EXPECT_TRUE(Move::noRoom(io, huge, home.root)) << "a disk that filled half-way: an input/output error";
  EXPECT_FALSE(Move::noRoom(io, small, home.root));
  EXPECT_FALSE(Move::noRoom(std::make_error_code(std::errc::permission_denied), small, home.root));
}

TEST(MoveInPlace, AMoveOntoItselfDoesNothing) {
  TempHome home;
  fs::path bundle = home.root / "Apps/Quillo";
  home.write(bundle / "bin/quillo", "program");
  Move::move(bundle, home.root / "Apps"); // returns: nothing to copy, nothing trashed, no relaunch
  // The program file is left as it was by the move onto its own folder.
  EXPECT_EQ(TempHome::read(bundle / "bin/quillo"), "program");
}

// The real offer dialog: its check button answers beside the button pressed.
class RealOfferDialog : public PetFixture {};

namespace {

// Searches the widget tree depth first and returns the first check button found, or nullptr when
// there is none.
Gtk::CheckButton* checkButtonIn(Gtk::Widget* widget) {
  if (auto* check = dynamic_cast<Gtk::CheckButton*>(widget)) return check;
  if (auto* container = dynamic_cast<Gtk::Container*>(widget))
    for (auto* child : container->get_children())
      if (auto* found = checkButtonIn(child)) return found;
  return nullptr;
}

// Once the dialog shows: ticks its check button when told, then presses the button `response`.
void answerLater(bool tick, int response, std::string& seen) {
  // Alert::ask returns only once answered, so the answer is scheduled before the call and acts
  // after 0.3 s, once the dialog shows.
  mainQueue().after(0.3, [tick, response, &seen] {
    for (auto* window : Gtk::Window::list_toplevels()) {
      auto* dialog = dynamic_cast<Gtk::MessageDialog*>(window);
      // Skips hidden dialogs, such as ones already answered, so each answer goes only to the
      // dialog now shown.
      if (!dialog || !dialog->get_visible()) continue;
      auto* check = checkButtonIn(dialog);
      // Records the check button's label so the test can see the suppression text became that
      // button.
      seen = check ? check->get_label() : "no check button";
      if (check && tick) check->set_active(true);
      dialog->response(response);
    }
  });
}

} // namespace

// The response id is the button's index; GTK_RESPONSE_DELETE_EVENT, a closed window, is expected
// to give no button and an unticked box.
TEST_F(RealOfferDialog, TheCheckButtonIsAnsweredWithTheButton) {
  struct Case {
    bool tick;
    int response;
    Alert::Answer answer;
  } cases[] = {{false, 0, {0, false}},
               {true, 1, {1, true}},
               {true, 0, {0, true}},
               {false, GTK_RESPONSE_DELETE_EVENT, {std::nullopt, false}}};
  for (auto& c : cases) {
    std::string seen;
    answerLater(c.tick, c.response, seen);
    Alert::Answer answer = Alert::ask(
        {.message = "Move Quillo?", .buttons = {"Move", "Not Now"}, .suppression = "Don't ask again"});
    EXPECT_EQ(seen, "Don't ask again");
    EXPECT_EQ(answer, c.answer) << c.tick << " " << c.response;
  }
  std::string seen;
  answerLater(false, 0, seen);
  // Without suppression text the dialog is expected to have no check button, and the answer's flag
  // to stay false.
  EXPECT_EQ(Alert::ask({.message = "Plain", .buttons = {"OK"}}), (Alert::Answer{0, false}));
  EXPECT_EQ(seen, "no check button");
}
