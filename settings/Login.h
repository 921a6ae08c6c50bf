#pragma once
// Starting Quillo at login: an XDG autostart entry, $XDG_CONFIG_HOME/autostart/quillo.desktop, that runs
// this install's program. The entry is the only record of the choice; its state is read back from it.
#include <filesystem>
#include <string>

struct Login {
  struct State {
    bool on = false;
    bool needsApproval = false; // autostart entries need nobody's approval
    bool supported = true;      // every XDG desktop reads them
    bool operator==(const State&) const = default;
  };
  // On only for an entry that is switched on and starts this very program: its Exec line names the
  // program's file, also through a wrapper the user wrote (`env NAME=value …`, `sh -c '…'`).
  static State state();
  // Writes (on) or removes (off) the entry; a failure is only logged.
  static void set(bool on);
  // At start: an entry that is switched on but whose program (the first word of its Exec line, or the
  // first after `env NAME=value…`) is a path that no longer exists (the bundle was renamed or moved since)
  // is pointed at the running program, its other words kept as written, with one log line. Every other
  // entry stays as it is, byte for byte.
  static void follow();
  // Opens the desktop's startup-applications tool, else the autostart folder.
  static void openSettings();

  // $XDG_CONFIG_HOME (else ~/.config) + "autostart/quillo.desktop".
  static std::filesystem::path entry();
  // The entry's text for a program, its path quoted as the desktop-entry rules want.
  static std::string entryText(const std::filesystem::path& program);
  // One argument of an Exec line: quoted, with the characters that stay special inside quotes escaped.
  static std::string execArgument(const std::string& argument);
};
