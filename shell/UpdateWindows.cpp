/*
 * Fills the updater's three windows (an update offer, up to date, a failure) with lambdas that
 * each build an Alert and pass it to `show`. Each lambda reads the string table when it runs
 * rather than at install, so the texts follow the current language. Only the offer returns an
 * answer to the updater.
 */
#include "shell/UpdateWindows.h"

#include "bundle/Updater.h"
#include "core/Locale.h"
#include "shell/Texts.h"

void UpdateWindows::install(std::function<Alert::Answer(const Alert&)> show) {
  Updater::windows.offer = [show](const Updater::Item& item, const std::string& current) {
    StringTable t = strings();
    std::string body =
        filled(filled(text(t, "updater.foundBody", "Quillo {v} is now available. You have {current}."), "v",
                      item.displayVersion),
               "current", current);
    // Release notes follow after a blank line, and only when the feed has any.
    if (!item.feed.notes.empty()) body += "\n\n" + item.feed.notes;
    // The buttons in the order of their answers.
    Alert::Answer answer =
        show({.message = text(t, "updater.found", "A new version of Quillo is available."),
              .informative = body,
              .buttons = {text(t, "updater.install", "Install and Relaunch"),
                          text(t, "updater.later", "Later"), text(t, "updater.skip", "Skip This Version")}});
    // Button indices follow the order above: 0 installs and 2 skips this version. Any other index,
    // including 1 ("Later"), dismisses.
    if (answer.button == 0u) return Updater::Choice::Install;
    if (answer.button == 2u) return Updater::Choice::Skip;
    return Updater::Choice::Dismiss;
  };
  Updater::windows.upToDate = [show](const std::string& current) {
    StringTable t = strings();
    show({.message = text(t, "updater.upToDate", "You're up to date."),
          .informative = filled(text(t, "updater.upToDateBody", "Quillo {current} is the newest version."),
                                "current", current)});
  };
  Updater::windows.failed = [show](const Updater::Error& error) {
    StringTable t = strings();
    // A server out of reach is said in plain words; the transport's own description follows.
    std::string informative = error.description;
    // Only an unreachable server gets the plain sentence before the transport's text; other errors
    // show the description alone.
    if (error.code == Updater::UNREACHABLE)
      informative = text(t, "updater.unreachable",
                         "The update server couldn't be reached. Check your internet connection and try again.") +
                    "\n\n" + error.description;
    show({.message = text(t, "updater.failed", "Quillo couldn't be updated."), .informative = informative});
  };
}
