// One log line to a parsed record: the parts every agent shares (decoding, time stamps, titles); each
// agent's own format is mapped in its description (sessions/agents/).
#include "sessions/JsonLine.h"
#include "sessions/Signals.h"
#include "sessions/RecordFields.h"
#include "sessions/agents/AgentTable.h"

#include <cstring>

const std::map<std::string, std::string, std::less<>> Signals::ASKING{{"AskUserQuestion", "question"},
                                                                      {"ExitPlanMode", "approval"}};
const std::set<std::string, std::less<>> Signals::EDITS{"Edit", "Write", "MultiEdit", "NotebookEdit"};

Signals::Record Signals::read(const std::string& source, std::string_view line) {
  return read(AgentTable::of(source), line);
}

namespace {

JsonLine::Reader& lineReader() {
  thread_local JsonLine::Reader reader;
  return reader;
}

} // namespace

Signals::Record Signals::read(const Agent& agent, std::string_view line) {
  if (!agent.record) return {};
  const JsonLine::Value* decoded = lineReader().read(line, agent.keys);
  if (!decoded) return {};
  return agent.record(*decoded);
}

Signals::Record Signals::readInPlace(const Agent& agent, std::span<char> line) {
  if (!agent.record) return {};
  const JsonLine::Value* decoded = lineReader().readInPlace(line, agent.keys);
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

// Whether a time stamp's fractional seconds must be there, must not be, or may be.
enum class Fraction { Required, Refused, Either };

// The value of the two decimal digits at `p`; -1 when either is no digit.
int twoDigits(const char* p) {
  unsigned high = static_cast<unsigned char>(p[0]) - '0', low = static_cast<unsigned char>(p[1]) - '0';
  return high < 10 && low < 10 ? static_cast<int>(high * 10 + low) : -1;
}

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
long long daysFromCivil(int year, int month, int day) {
  year -= month <= 2;
  int era = (year >= 0 ? year : year - 399) / 400;
  int yearOfEra = year - era * 400;
  int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return static_cast<long long>(era) * 146097 + dayOfEra - 719468;
}

int daysInMonth(int year, int month) {
  static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  return month == 2 && leap ? 29 : DAYS[month - 1];
}

// The days since 1970 of a "YYYY-MM-DD" date; none when it is no date of the calendar.
std::optional<long long> date(const char* p) {
  int century = twoDigits(p), yearInCentury = twoDigits(p + 2), month = twoDigits(p + 5),
      day = twoDigits(p + 8);
  if (century < 0 || yearInCentury < 0 || p[4] != '-' || month < 0 || p[7] != '-' || day < 0)
    return std::nullopt;
  int year = century * 100 + yearInCentury;
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return std::nullopt;
  return daysFromCivil(year, month, day);
}

// The last date read and its days: the lines of a log nearly all carry the same day, which is then
// neither checked nor counted again.
struct LastDate {
  char text[10] = {};
  long long days = 0;
  bool known = false;
};

// "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)". Read at fixed places, since nearly every log line
// carries one.
std::optional<Instant> internetDateTime(std::string_view text, Fraction fraction) {
  if (text.size() < 20) return std::nullopt; // the date, the time and at least a "Z"
  const char* p = text.data();
  thread_local LastDate last;
  long long days = last.days;
  if (!last.known || std::memcmp(p, last.text, sizeof last.text) != 0) {
    auto counted = date(p);
    if (!counted) return std::nullopt;
    days = *counted;
    std::memcpy(last.text, p, sizeof last.text);
    last.days = days;
    last.known = true;
  }
  int hour = twoDigits(p + 11), minute = twoDigits(p + 14), second = twoDigits(p + 17);
  if (p[10] != 'T' || hour < 0 || p[13] != ':' || minute < 0 || p[16] != ':' || second < 0 || hour > 23 ||
      minute > 59 || second > 59)
    return std::nullopt;

  // Counted in seconds first: years far from now do not fit the clock's nanoseconds and read as absent.
  long long seconds = days * 86400 + hour * 3600 + minute * 60 + second;
  // The shape nearly every log writes: milliseconds in UTC.
  if (text.size() == 24 && p[19] == '.' && p[23] == 'Z' && fraction != Fraction::Refused) {
    int hundredths = twoDigits(p + 20);
    unsigned thousandth = static_cast<unsigned char>(p[22]) - '0';
    if (hundredths >= 0 && thousandth < 10)
      return Clock::stamp(seconds, (hundredths * 10 + thousandth) * 1'000'000LL);
  }

  std::size_t at = 19;
  long long nanos = 0;
  if (text[at] == '.') {
    if (fraction == Fraction::Refused) return std::nullopt;
    std::size_t start = ++at;
    int kept = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      if (kept < 9) nanos = nanos * 10 + (text[at] - '0'), ++kept;
      ++at;
    }
    if (at == start) return std::nullopt;
    for (; kept < 9; ++kept) nanos *= 10;
  } else if (fraction == Fraction::Required) {
    return std::nullopt;
  }

  int offset = 0;
  if (at < text.size() && text[at] == 'Z') {
    ++at;
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    if (at + 6 > text.size()) return std::nullopt;
    int zoneHours = twoDigits(p + at + 1), zoneMinutes = twoDigits(p + at + 4);
    if (zoneHours < 0 || text[at + 3] != ':' || zoneMinutes < 0 || zoneHours > 23 || zoneMinutes > 59)
      return std::nullopt;
    offset = (zoneHours * 60 + zoneMinutes) * 60 * (text[at] == '+' ? 1 : -1);
    at += 6;
  } else {
    return std::nullopt; // no time zone
  }
  if (at != text.size()) return std::nullopt;

  return Clock::stamp(seconds - offset, nanos);
}

} // namespace

std::optional<Instant> Signals::stamp(std::string_view text) { return internetDateTime(text, Fraction::Required); }

std::optional<Instant> Signals::stampWhole(std::string_view text) {
  return internetDateTime(text, Fraction::Refused);
}

std::optional<Instant> Signals::timestamp(const JsonLine::Value& object) {
  // Read where the reader holds it, without a copy.
  const auto* time = RecordFields::at(object, "timestamp");
  if (!time || !time->isString()) return std::nullopt;
  return internetDateTime(time->view(), Fraction::Either);
}
