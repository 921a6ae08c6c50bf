#pragma once
// The command that starts a session bus of a test's (or a benchmark's) own: dbus-daemon with the tests' own
// configuration (tests/support/session-bus.conf.in), which starts only the services the tests start
// themselves, so that what a test sees never depends on which services the machine has installed. It prints
// the bus's address as its first line.
#include <string>
#include <vector>

inline std::vector<std::string> privateBusCommand() {
  return {"dbus-daemon", "--config-file=" QUILLO_TEST_BUS_CONFIG, "--nofork", "--print-address=1"};
}
