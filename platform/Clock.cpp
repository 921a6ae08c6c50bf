/*
 * Keeps one process-wide replaceable time source; while none is set, `now` reads the system clock.
 */
#include "platform/Clock.h"

namespace {
std::function<Instant()>& source() {
  static std::function<Instant()> current;
  return current;
}
} // namespace

Instant Clock::now() { return source() ? source()() : std::chrono::system_clock::now(); }

void Clock::set(std::function<Instant()> s) { source() = std::move(s); }

void Clock::reset() { source() = nullptr; }
