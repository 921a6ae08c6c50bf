// The updater's windows for a check the user started: what they say and what each button answers.
#include <gtest/gtest.h>

#include "bundle/Updater.h"
#include "shell/UpdateWindows.h"
#include "support/TempHome.h"

TEST(UpdateWindows, TheOfferSaysWhatIsNewAndEachButtonAnswers) {
  // The fixture's home uses the source tree's web folder.
  TempHome home{std::filesystem::path(QUILLO_SOURCE_DIR) / "web"};
  std::vector<Alert> shown;
  std::optional<size_t> press;
  // The installed function records every alert it is handed and answers with whatever `press`
  // holds when it runs, so each case picks its button by setting `press` before calling `offer`.
  UpdateWindows::install([&](const Alert& alert) {
    shown.push_back(alert);
    return Alert::Answer{press};
  });
  Updater::Item item{"0.2.0", {.version = "0.2.0", .notes = "Sharper eyes."}};
  struct Case {
    std::optional<size_t> button;
    Updater::Choice choice;
  } cases[] = {{0, Updater::Choice::Install},
               {1, Updater::Choice::Dismiss},
               {2, Updater::Choice::Skip},
               {std::nullopt, Updater::Choice::Dismiss}};
  for (auto& c : cases) {
    press = c.button;
    EXPECT_EQ(Updater::windows.offer(item, "0.1.0"), c.choice);
  }
  // Only the first offer's alert is compared; its informative text is the version line, a blank
  // line, then the item's notes.
  EXPECT_EQ(shown[0], (Alert{.message = "A new version of Quillo is available.",
                             .informative = "Quillo 0.2.0 is now available. You have 0.1.0.\n\nSharper eyes.",
                             .buttons = {"Install and Relaunch", "Later", "Skip This Version"}}));

  Updater::windows.upToDate("0.1.0");
  EXPECT_EQ(shown.back(),
            (Alert{.message = "You're up to date.", .informative = "Quillo 0.1.0 is the newest version."}));
  // A code other than UNREACHABLE shows the error's own text and nothing more.
  Updater::windows.failed({Updater::DOMAIN, 7, "the update's signature does not match"});
  EXPECT_EQ(shown.back(), (Alert{.message = "Quillo couldn't be updated.",
                                 .informative = "the update's signature does not match"}));
  // Offline: plain words first, the resolver's own below.
  Updater::windows.failed(
      {Updater::DOMAIN, Updater::UNREACHABLE, "Error resolving “updates.quillo.invalid”: Name or service not known"});
  EXPECT_EQ(shown.back(), (Alert{.message = "Quillo couldn't be updated.",
                                 .informative = "The update server couldn't be reached. Check your internet "
                                                "connection and try again.\n\nError resolving "
                                                "“updates.quillo.invalid”: Name or service not known"}));
  // Resets the shared `Updater::windows` so later tests start from its default.
  Updater::windows = {};
}
