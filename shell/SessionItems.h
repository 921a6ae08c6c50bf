#pragma once
// The sessions section of the status menu and the waiting list, built as plain menu items from the
// tracker's rows: what each row shows, where its columns start, what choosing it does. Nothing here
// draws or reads the clock, the state file or the tracker: text widths and icons come in through
// `Measure`, the time through `now`, the actions through two callbacks, so tests build the items from
// hand-made rows and MenuView draws them.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/Locale.h"
#include "platform/Clock.h"
#include "sessions/Signals.h"
#include "shell/MenuItem.h"

class SessionItems {
public:
  using Rows = std::vector<Signals::Info>;

  // The menu font as the items need it.
  struct Measure {
    std::function<double(const std::string& text)> width; // in points, not yet rounded
    double fontSize = 13;                                 // points
    std::function<bool(const std::string& agent, double size)> hasIcon;
  };

  StringTable t;
  Instant now;
  Measure measure;
  std::function<void(const Signals::Info& row)> jump;                     // choosing a session item
  std::function<void(const std::vector<std::string>& files)> acknowledge; // choosing "mark all seen"

  // The rows the status menu may show: every one that needs the user or works, and the others active
  // less than `minutes` ago, in the list's order.
  static Rows recent(const Rows& list, int minutes, Instant now);
  // What of the rows can change what a menu of them reads, in short: each row's fields that the items
  // show and the whole minutes since each of its times. While it stays the same, so do the items.
  static std::string shownBy(const Rows& list, Instant now);
  // The sessions section: a header, the first rows, a submenu with more, the text for no rows, and the
  // item that marks every waiting row seen. `agentsFound`: some agent's log folder exists.
  std::vector<MenuItem> section(const Rows& recent, int minutes, bool agentsFound) const;
  // The menu that a click on the pet pops up when several sessions need the user.
  std::vector<MenuItem> waitingList(const Rows& list) const;

  // One item per row, in order, laid out in common columns.
  std::vector<MenuItem> sessionItems(const Rows& list) const;
  // A submenu holding the rows' items; none for no rows.
  std::optional<MenuItem> moreSessions(const Rows& list) const;
  // Acknowledges, in one call, every row of the list that waits (as it was when the item was built).
  MenuItem markAllSeen(const Rows& list) const;

  // The text of the time from `date` to `now`, by the keys prefix + ".minutes" / ".hours".
  static std::string span(Instant date, Instant now, const StringTable& t, const std::string& prefix);
  // The text of a duration in whole minutes.
  static std::string duration(int minutes, const StringTable& t, const std::string& prefix = "wait");

  // The pieces of a row.
  std::string name(const Signals::Info& row) const;
  std::string fitted(const std::string& title) const;
  static std::string agentLabel(const Signals::Info& row);
  std::string age(const Signals::Info& row) const;

private:
  double width(const std::string& text) const;
};
