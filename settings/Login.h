#pragma once
// Starting Quillo at login: an XDG autostart entry, $XDG_CONFIG_HOME/autostart/quillo.desktop, that runs
// this install's program. The entry is the only record of the choice; its state is read back from it.
#include <filesystem>
#include <optional>
#include <string>

struct Login {
  struct State {
    bool on = false;
    bool needsApproval = false; // autostart entries need nobody's approval
    bool supported = true;      // every XDG desktop reads them
    bool operator==(const State&) const = default;
  };
  // On only for an entry that is switched on and starts this very program.
  static State state();
  // Writes (on) or removes (off) the entry; a failure is only logged.
  static void set(bool on);
  // At start: an entry that is switched on but starts another program file (the bundle was renamed or
  // moved since) is pointed at the running program, with one log line. An entry switched off stays as
  // it is.
  static void follow();
  // Opens the desktop's startup-applications tool, else the autostart folder.
  static void openSettings();

  // $XDG_CONFIG_HOME (else ~/.config) + "autostart/quillo.desktop".
  static std::filesystem::path entry();
  // The entry's text for a program, its path quoted as the desktop-entry rules want.
  static std::string entryText(const std::filesystem::path& program);
  // One argument of an Exec line: quoted, with the characters that stay special inside quotes escaped.
  static std::string execArgument(const std::string& argument);
  // The program file an entry's Exec line starts (a bare name is looked up in PATH); none when it
  // names none.
  static std::optional<std::filesystem::path> execProgram(const std::string& exec);
};
