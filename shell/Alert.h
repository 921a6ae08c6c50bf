#pragma once
// One modal alert: a message, an informative text below it, buttons and a picture. `run` shows it as a
// GTK message dialog in front of every window and waits for the answer; the pet controller holds it
// as a replaceable callback, so tests answer alerts from a script.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct Alert {
  std::string message;
  std::string informative;                      // empty: none
  std::vector<std::string> buttons;             // the first is the default; none: a single OK button
  std::optional<std::filesystem::path> picture; // an image file; none or unreadable: the application's icon
  std::string suppression;                      // title of a check button below the texts; empty: none

  bool operator==(const Alert&) const = default;

  struct Answer {
    std::optional<size_t> button; // none when the alert was closed another way
    bool suppressed = false;      // the check button was ticked
    bool operator==(const Answer&) const = default;
  };

  // Shows the alert and waits: the index of the button chosen, none when it was closed another way.
  static std::optional<size_t> run(const Alert& alert);
  // The same, with the state of the check button.
  static Answer ask(const Alert& alert);
};
