#pragma once
// Wall-clock time, read through one replaceable source so time-driven logic can be tested without
// sleeping: tests install a fake with `Clock::set` and move it forward by hand.
#include <chrono>
#include <cmath>
#include <functional>
#include <optional>

using Instant = std::chrono::system_clock::time_point;
using Seconds = std::chrono::duration<double>;

class Clock {
public:
  static Instant now();
  static void set(std::function<Instant()> source);
  static void reset();

  // Seconds since 1970 as a floating-point number (the form of time stamps in logs and state).
  static double seconds(Instant t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }
  static Instant fromSeconds(double s) {
    return Instant(std::chrono::duration_cast<Instant::duration>(std::chrono::duration<double>(s)));
  }
  static long long milliseconds(Instant t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  }

  // The span a time stamp read from outside may name: about 146 years either side of 1970, so that the
  // difference of any two such instants, or of one and the present, still fits the clock's count of
  // nanoseconds (years 1 or 9999 would overflow it).
  static constexpr long long STAMP_SECONDS_MAX = 4'600'000'000;
  // `seconds` since 1970 plus `nanos` (0 to 999999999) as an instant; none outside that span.
  static std::optional<Instant> stamp(long long seconds, long long nanos) {
    if (seconds <= -STAMP_SECONDS_MAX || seconds >= STAMP_SECONDS_MAX) return std::nullopt;
    return Instant(std::chrono::duration_cast<Instant::duration>(std::chrono::seconds(seconds) +
                                                                 std::chrono::nanoseconds(nanos)));
  }
  // Floating-point seconds since 1970 read from outside as an instant; none outside that span (or not a
  // number). Whole seconds and the fraction apart, so the fraction keeps its nanoseconds.
  static std::optional<Instant> stamp(double seconds) {
    if (!(std::abs(seconds) < static_cast<double>(STAMP_SECONDS_MAX))) return std::nullopt;
    double whole = std::floor(seconds);
    return stamp(static_cast<long long>(whole), std::llround((seconds - whole) * 1e9));
  }
};

// A clock for tests: starts at a fixed instant and moves only when told.
class FakeClock {
public:
  explicit FakeClock(Instant start = Clock::fromSeconds(1'780'000'000.0)) : current(start) {
    Clock::set([this] { return current; });
  }
  ~FakeClock() { Clock::reset(); }
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;
  void advance(double seconds) {
    current += std::chrono::duration_cast<Instant::duration>(std::chrono::duration<double>(seconds));
  }
  Instant now() const { return current; }

private:
  Instant current;
};
