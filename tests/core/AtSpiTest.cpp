// Accessibility over AT-SPI where there is none to be had: no session bus at all, and a session bus
// without the accessibility bus running. Nothing is trusted, nothing is found, nothing hangs.
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/AtSpi.h"
#include "platform/Paths.h"
#include "support/Process.h"

namespace {

class SessionBusAddress {
public:
  explicit SessionBusAddress(const std::string& address) : saved(Paths::env("DBUS_SESSION_BUS_ADDRESS")) {
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }
  ~SessionBusAddress() {
    if (saved) {
      setenv("DBUS_SESSION_BUS_ADDRESS", saved->c_str(), 1);
    } else {
      unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
  }

private:
  std::optional<std::string> saved;
};

void expectNothing() {
  AtSpi atSpi;
  EXPECT_FALSE(atSpi.trusted());
  EXPECT_TRUE(atSpi.applications({"claude"}, 0.5).empty());
  atSpi.prompt(); // asks without waiting; nothing to see here
  EXPECT_TRUE(atSpi.applications({"claude"}, 0.5).empty());
}

TEST(AtSpiTest, NoSessionBus) {
  SessionBusAddress none("unix:path=/nonexistent/quillo-no-bus");
  expectNothing();
}

TEST(AtSpiTest, SessionBusWithoutAccessibility) {
  Process bus({"dbus-daemon", "--session", "--nofork", "--print-address=1"});
  ASSERT_TRUE(bus.waitFor("\n", 20));
  std::string address = bus.all();
  address.pop_back();
  SessionBusAddress session(address);
  AtSpi atSpi;
  EXPECT_FALSE(atSpi.trusted());
  EXPECT_TRUE(atSpi.applications({"claude"}, 0.5).empty());
}

} // namespace
