#pragma once
// The clocks the benchmarks read: wall-clock milliseconds, CPU milliseconds of this process or thread,
// and the middle of a set of figures.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <vector>

using Steady = std::chrono::steady_clock;

inline double ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// CPU milliseconds of this process (or, with CLOCK_THREAD_CPUTIME_ID, of the calling thread).
inline double cpuMs(clockid_t clock = CLOCK_PROCESS_CPUTIME_ID) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The median.
inline double middle(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}
