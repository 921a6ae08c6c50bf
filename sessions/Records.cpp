// One log line to a parsed record: the parts every agent shares (decoding, time stamps, titles); each
// agent's own format is mapped in its description (sessions/agents/).
#include <chrono>

#include "sessions/JsonLine.h"
#include "sessions/Signals.h"
#include "sessions/RecordFields.h"
#include "sessions/agents/AgentTable.h"

const std::map<std::string, std::string, std::less<>> Signals::ASKING{{"AskUserQuestion", "question"},
                                                         {"ExitPlanMode", "approval"}};
const std::set<std::string, std::less<>> Signals::EDITS{"Edit", "Write", "MultiEdit", "NotebookEdit"};

Signals::Record Signals::read(const std::string& source, std::string_view line) {
  return read(AgentTable::of(source), line);
}

Signals::Record Signals::read(const Agent& agent, std::string_view line) {
  if (!agent.record) return {};
  thread_local JsonLine::Reader reader;
  const JsonLine::Value* decoded = reader.read(line, agent.keys);
  if (!decoded) return {};
  return agent.record(*decoded);
}

std::optional<std::string> Signals::clean(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  // Every line or paragraph separator becomes one blank: LF, VT, FF, CR, NEL, U+2028, U+2029.
  std::string out;
  out.reserve(text->size());
  const std::string& in = *text;
  for (std::size_t i = 0; i < in.size(); ++i) {
    auto c = static_cast<unsigned char>(in[i]);
    if (c >= 0x0A && c <= 0x0D) {
      out += ' ';
    } else if (c == 0xC2 && i + 1 < in.size() && static_cast<unsigned char>(in[i + 1]) == 0x85) {
      out += ' ';
      i += 1;
    } else if (c == 0xE2 && i + 2 < in.size() && static_cast<unsigned char>(in[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(in[i + 2]) == 0xA8 || static_cast<unsigned char>(in[i + 2]) == 0xA9)) {
      out += ' ';
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  auto first = out.find_first_not_of(" \t");
  if (first == std::string::npos) return std::nullopt;
  auto last = out.find_last_not_of(" \t");
  return out.substr(first, last - first + 1);
}

namespace {

// Reads `count` decimal digits at `at`; false when any is missing.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

// "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)"; `fraction` says whether the fraction must be
// there (true) or must not be (false).
std::optional<Instant> internetDateTime(std::string_view text, bool fraction) {
  int year, month, day, hour, minute, second;
  if (!digits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' || !digits(text, 5, 2, month) ||
      text[7] != '-' || !digits(text, 8, 2, day) || text[10] != 'T' || !digits(text, 11, 2, hour) ||
      text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' || !digits(text, 17, 2, second))
    return std::nullopt;
  std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                   std::chrono::day(static_cast<unsigned>(day))};
  if (!date.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;

  std::size_t at = 19;
  std::chrono::nanoseconds part{0};
  if (at < text.size() && text[at] == '.') {
    if (!fraction) return std::nullopt;
    std::size_t start = ++at;
    long long nanos = 0;
    int kept = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      if (kept < 9) nanos = nanos * 10 + (text[at] - '0'), ++kept;
      ++at;
    }
    if (at == start) return std::nullopt;
    for (; kept < 9; ++kept) nanos *= 10;
    part = std::chrono::nanoseconds(nanos);
  } else if (fraction) {
    return std::nullopt;
  }

  int offset = 0;
  if (at < text.size() && text[at] == 'Z') {
    ++at;
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    int zoneHours, zoneMinutes;
    if (!digits(text, at + 1, 2, zoneHours) || at + 3 >= text.size() || text[at + 3] != ':' ||
        !digits(text, at + 4, 2, zoneMinutes) || zoneHours > 23 || zoneMinutes > 59)
      return std::nullopt;
    offset = (zoneHours * 60 + zoneMinutes) * 60 * (text[at] == '+' ? 1 : -1);
    at += 6;
  } else {
    return std::nullopt; // no time zone
  }
  if (at != text.size()) return std::nullopt;

  // Counted in seconds first: years far from now do not fit the clock's nanoseconds and read as absent.
  long long days = std::chrono::sys_days(date).time_since_epoch().count();
  long long seconds = days * 86400 + hour * 3600 + minute * 60 + second - offset;
  return Clock::stamp(seconds, part.count());
}

} // namespace

std::optional<Instant> Signals::stamp(std::string_view text) { return internetDateTime(text, true); }

std::optional<Instant> Signals::stampWhole(std::string_view text) { return internetDateTime(text, false); }

std::optional<Instant> Signals::timestamp(const JsonLine::Value& object) {
  // Read where the reader holds it, without a copy.
  const auto* time = RecordFields::at(object, "timestamp");
  if (!time || !time->isString()) return std::nullopt;
  if (auto stamped = stamp(time->view())) return stamped;
  return stampWhole(time->view());
}
