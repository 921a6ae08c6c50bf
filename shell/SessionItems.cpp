/*
 * Builds the status menu's session items from the tracker's rows. `recent` filters rows by status
 * and age. `section` and `waitingList` show the first rows directly, put the following ones in a
 * "more" submenu, and can add a mark-all-seen item. `sessionItems` measures every row with
 * `measure.width` to share two tab stops across the list. The private helpers shorten names and
 * titles by characters and by pixel width, and word ages through the string table.
 */
#include "shell/SessionItems.h"

#include <algorithm>
#include <cmath>

#include <glib.h>

#include "sessions/agents/AgentTable.h"
#include "shell/Texts.h"

namespace {

using Info = Signals::Info;

const std::string ELLIPSIS = "…";
const std::string DOT = "● ";
const std::string MIDDLE = " · ";

// Whole minutes from `date` to `now`, the fraction dropped; negative for a date still to come.
long long minutesSince(Instant date, Instant now) {
  // Integer division truncates toward zero: 119 s gives 1, and -90 s gives -1.
  return std::chrono::duration_cast<std::chrono::seconds>(now - date).count() / 60;
}

// The characters of a UTF-8 text, each as its own UTF-8 piece.
std::vector<std::string> characters(const std::string& text) {
  std::vector<std::string> list;
  // Invalid UTF-8 is split byte by byte, so stepping never runs past a broken sequence.
  if (!g_utf8_validate(text.c_str(), static_cast<gssize>(text.size()), nullptr)) {
    for (char c : text) list.emplace_back(1, c);
    return list;
  }
  for (const char* at = text.c_str(); *at; at = g_utf8_next_char(at))
    list.emplace_back(at, static_cast<size_t>(g_utf8_next_char(at) - at));
  return list;
}

std::string joined(const std::vector<std::string>& pieces, size_t from, size_t to) {
  std::string text;
  for (size_t i = from; i < to; ++i) text += pieces[i];
  return text;
}

bool isSpace(const std::string& character) {
  return g_unichar_isspace(g_utf8_get_char_validated(character.c_str(), static_cast<gssize>(character.size())));
}

bool needsOrWorks(const Info& row) {
  // Rows with these statuses stay in the list however old their last activity is.
  return row.status == "approval" || row.status == "waiting" || row.status == "working";
}

// The date an age is counted from, and whether it is a waiting time ("wait") or the last activity ("ago").
std::pair<Instant, std::string> ageSource(const Info& row) {
  // A pending ask takes precedence over a wait, and both take precedence over the last activity.
  if (row.askSince) return {*row.askSince, "wait"};
  if (row.waitingSince) return {*row.waitingSince, "wait"};
  return {row.lastActivity, "ago"};
}

} // namespace

SessionItems::Rows SessionItems::recent(const Rows& list, int minutes, Instant now) {
  // The multiplication is done in long long so that large minute counts cannot overflow. Example
  // with 30: a row idle 29 min is kept, one idle 30 min is kept only for the statuses above.
  auto window = std::chrono::seconds(static_cast<long long>(minutes) * 60);
  Rows kept;
  for (auto& row : list)
    if (needsOrWorks(row) || now - row.lastActivity < window) kept.push_back(row);
  return kept;
}

std::string SessionItems::shownBy(const Rows& list, Instant now) {
  std::string out;
  auto minutes = [&](std::optional<Instant> date) { return date ? std::to_string(minutesSince(*date, now)) : "-"; };
  for (auto& row : list) {
    for (const std::string& field : {row.file, row.agent, row.project, row.title.value_or(""), row.status,
                                     row.ask.value_or(""), row.label().value_or(""), std::string(row.chat() ? "chat" : ""),
                                     minutes(row.askSince), minutes(row.waitingSince), minutes(row.lastActivity)})
      out += field + '\x1f';
    out += '\n';
  }
  return out;
}

std::vector<MenuItem> SessionItems::section(const Rows& recent, int minutes, bool agentsFound) const {
  std::vector<MenuItem> items;
  items.push_back(MenuItem::label(text(t, "menu.sessions", "menu.sessions")));
  // The first `MENU_SESSIONS` rows are listed directly and the next `MORE_SESSIONS` go in a
  // submenu; rows after those are not shown.
  size_t first = std::min(recent.size(), static_cast<size_t>(MENU_SESSIONS));
  for (auto& item : sessionItems(Rows(recent.begin(), recent.begin() + static_cast<long>(first))))
    items.push_back(std::move(item));
  size_t last = std::min(recent.size(), first + static_cast<size_t>(MORE_SESSIONS));
  if (auto more =
          moreSessions(Rows(recent.begin() + static_cast<long>(first), recent.begin() + static_cast<long>(last))))
    items.push_back(std::move(*more));
  if (recent.empty()) {
    items.push_back(MenuItem::label(
        agentsFound ? filled(text(t, "menu.noSessions", "menu.noSessions"), "time", duration(minutes, t, "wait"))
                    : text(t, "menu.noAgents", "menu.noAgents")));
  }
  // Mark-all-seen appears only when at least one row is waiting.
  if (std::any_of(recent.begin(), recent.end(), [](const Info& row) { return row.waiting(); }))
    items.push_back(markAllSeen(recent));
  return items;
}

std::vector<MenuItem> SessionItems::waitingList(const Rows& list) const {
  size_t first = std::min(list.size(), static_cast<size_t>(MORE_WAITING));
  // All rows after the first `MORE_WAITING` go into the submenu, with no upper bound.
  std::vector<MenuItem> items = sessionItems(Rows(list.begin(), list.begin() + static_cast<long>(first)));
  if (auto more = moreSessions(Rows(list.begin() + static_cast<long>(first), list.end())))
    items.push_back(std::move(*more));
  items.push_back(MenuItem::line());
  items.push_back(markAllSeen(list));
  return items;
}

std::vector<MenuItem> SessionItems::sessionItems(const Rows& list) const {
  double size = std::ceil(measure.fontSize);
  std::vector<SessionRow> rows;
  // The first pass finds the widest icon-plus-name and the widest label. Example: 150 and 60 give
  // tab1 = 174 and tab2 = 250, and every row shares these stops so the columns line up.
  double tab1 = 0, labels = 0;
  for (auto& info : list) {
    SessionRow row;
    row.agent = info.agent;
    row.icon = measure.hasIcon && measure.hasIcon(info.agent, size);
    const Agent* agent = AgentTable::find(info.agent);
    row.dot = agent ? agent->color : LABEL_COLOR;
    row.iconSize = size;
    row.lead = row.icon ? width(" ") + size : width(DOT);
    row.name = name(info);
    row.label = agentLabel(info);
    // An ask of "question" shows its own status text, while the colour still follows the real
    // status.
    std::string status = info.ask == "question" ? "question" : info.status;
    row.status = text(t, "status." + status, status);
    auto color = STATUS_COLOR.find(info.status);
    row.statusColor = color != STATUS_COLOR.end() ? color->second : LABEL_COLOR;
    row.age = age(info);
    tab1 = std::max(tab1, row.lead + width(row.name));
    labels = std::max(labels, width(row.label));
    rows.push_back(std::move(row));
  }
  tab1 += 24;
  double tab2 = tab1 + 16 + labels;

  std::vector<MenuItem> items;
  for (size_t i = 0; i < list.size(); ++i) {
    rows[i].tab1 = tab1;
    rows[i].tab2 = tab2;
    // Each item holds its own copies of the jump callback and of the row.
    MenuItem item("", [jump = jump, row = list[i]] { jump(row); });
    item.session = std::move(rows[i]);
    items.push_back(std::move(item));
  }
  return items;
}

std::optional<MenuItem> SessionItems::moreSessions(const Rows& list) const {
  // With no rows, no submenu is made.
  if (list.empty()) return std::nullopt;
  return MenuItem::sub(filled(text(t, "menu.moreSessions", "{n}"), "n", std::to_string(list.size())),
                       sessionItems(list));
}

MenuItem SessionItems::markAllSeen(const Rows& list) const {
  std::vector<std::string> files;
  // Only waiting rows are acknowledged; other rows in the list are left alone.
  for (auto& row : list)
    if (row.waiting()) files.push_back(row.file);
  return MenuItem(text(t, "menu.markAllSeen", ""), [acknowledge = acknowledge, files] { acknowledge(files); });
}

std::string SessionItems::span(Instant date, Instant now, const StringTable& t, const std::string& prefix) {
  long long minutes = minutesSince(date, now);
  // Anything under a minute, including a date still to come, reads as "just now".
  if (minutes < 1) return text(t, "wait.justNow", "");
  bool hours = minutes >= 60;
  // Hours are whole and floored: 125 minutes gives 2.
  return filled(text(t, prefix + (hours ? ".hours" : ".minutes"), "{n}"), "n",
                std::to_string(hours ? minutes / 60 : minutes));
}

std::string SessionItems::duration(int minutes, const StringTable& t, const std::string& prefix) {
  // Unlike `span`, 0 minutes is written as a minute count rather than "just now".
  bool hours = minutes > 59;
  return filled(text(t, prefix + (hours ? ".hours" : ".minutes"), "{n}"), "n",
                std::to_string(hours ? minutes / 60 : minutes));
}

std::string SessionItems::name(const Info& row) const {
  std::string base = row.chat() ? text(t, "session.chat", "Chat") : row.project;
  auto pieces = characters(base);
  // Names over 24 characters keep 23 of them plus the ellipsis, so the result is 24 characters in
  // all.
  if (pieces.size() > 24) base = joined(pieces, 0, 23) + ELLIPSIS;
  return row.title ? base + MIDDLE + fitted(*row.title) : base;
}

std::string SessionItems::fitted(const std::string& title) const {
  constexpr double WIDEST = 200;
  if (width(title) <= WIDEST) return title;
  auto pieces = characters(title);
  size_t count = pieces.size();
  while (count > 1 && width(joined(pieces, 0, count) + ELLIPSIS) > WIDEST) --count;
  size_t from = 0;
  while (from < count && isSpace(pieces[from])) ++from;
  while (count > from && isSpace(pieces[count - 1])) --count;
  return joined(pieces, from, count) + ELLIPSIS;
}

std::string SessionItems::agentLabel(const Info& row) {
  if (auto label = row.label()) return *label;
  if (const Agent* agent = AgentTable::find(row.agent)) return agent->name;
  // The id with the first letter of each word in capitals.
  std::string label;
  bool wordStart = true;
  for (auto& piece : characters(row.agent)) {
    gunichar c = g_utf8_get_char_validated(piece.c_str(), static_cast<gssize>(piece.size()));
    // -1 and -2 are GLib's markers for an invalid or incomplete sequence, and those pieces are
    // copied unchanged. Example: "my-agent" becomes "My-Agent".
    bool letter = c != static_cast<gunichar>(-1) && c != static_cast<gunichar>(-2) && g_unichar_isalnum(c);
    if (letter && wordStart) {
      // Six bytes hold any character GLib writes as UTF-8.
      char upper[6];
      label.append(upper, static_cast<size_t>(g_unichar_to_utf8(g_unichar_toupper(c), upper)));
    } else {
      label += piece;
    }
    wordStart = !letter;
  }
  return label;
}

std::string SessionItems::age(const Info& row) const {
  // Working sessions show no age.
  if (row.status == "working") return "";
  auto [from, prefix] = ageSource(row);
  return MIDDLE + span(from, now, t, prefix);
}

// Widths are rounded up to whole points; with no measuring function every width is 0.
double SessionItems::width(const std::string& text) const { return std::ceil(measure.width ? measure.width(text) : 0); }
