#pragma once
// A tracker on a fake clock that records the messages it sends, and hand-made sessions for it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sessions/Signals.h"
#include "support/SignalsProbe.h"

inline Instant ago(const FakeClock& clock, double seconds) {
  return clock.now() - std::chrono::duration_cast<Instant::duration>(Seconds(seconds));
}

class TrackerTest : public ::testing::Test {
protected:
  FakeClock clock;
  Signals signals;
  SignalsProbe probe{signals};
  std::vector<Signals::Message> messages;

  TrackerTest() {
    signals.onSignal = [this](const Signals::Message& m) { messages.push_back(m); };
  }
  // A session in `state` whose last activity lies `age` seconds back.
  Signals::Session& add(const std::string& key, const std::string& state, double age,
                        const std::string& source = "claude") {
    Signals::Session& s = probe.sessions[key];
    s.source = source;
    s.state = state;
    s.lastActivity = ago(clock, age);
    return s;
  }
  // The messages the next aggregation sends.
  std::vector<Signals::Message> aggregate() {
    messages.clear();
    signals.aggregate();
    return messages;
  }
};
