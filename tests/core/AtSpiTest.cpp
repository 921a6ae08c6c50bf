// Accessibility over AT-SPI where there is none to be had: no session bus at all, and a session bus
// without the accessibility bus running. Nothing is trusted, nothing is found, nothing hangs. And the
// trust check on a session bus whose accessibility launcher is switched on and off and goes away.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include <gio/gio.h>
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

// A session bus of the test's own (the accessibility launcher can be started on it), made the session's.
class PrivateSessionBus {
public:
  PrivateSessionBus() {
    if (!daemon.waitFor("\n", 20)) return;
    address = daemon.all();
    address.pop_back();
    session.emplace(address);
  }
  bool started() const { return session.has_value(); }

  Process daemon{{"dbus-daemon", "--session", "--nofork", "--print-address=1"}};
  std::string address;

private:
  std::optional<SessionBusAddress> session;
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
  PrivateSessionBus bus;
  ASSERT_TRUE(bus.started());
  AtSpi atSpi;
  EXPECT_FALSE(atSpi.trusted());
  EXPECT_TRUE(atSpi.applications({"claude"}, 0.5).empty());
}

// The answer settles on `expected` within the bound (asked every 20 ms, as the watcher asks every second).
bool settles(AtSpi& atSpi, bool expected) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (atSpi.trusted() == expected) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(AtSpiTest, TrustFollowsTheLauncherSwitchedOnAndOffAndGoingAway) {
  PrivateSessionBus bus;
  ASSERT_TRUE(bus.started());
  GError* error = nullptr;
  GDBusConnection* other = g_dbus_connection_new_for_address_sync(
      bus.address.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  ASSERT_TRUE(other) << error->message;
  g_dbus_connection_set_exit_on_close(other, FALSE);
  // Another program on the session switching accessibility.
  auto setEnabled = [&](bool on) {
    GVariant* reply = g_dbus_connection_call_sync(
        other, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
        g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(on)), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 20000, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
    return reply != nullptr;
  };

  AtSpi atSpi;
  EXPECT_FALSE(atSpi.trusted());
  atSpi.prompt(); // starts the launcher and switches accessibility on
  EXPECT_TRUE(settles(atSpi, true));
  for (bool on : {false, true, false, true}) {
    ASSERT_TRUE(setEnabled(on));
    EXPECT_TRUE(settles(atSpi, on)) << "switched " << (on ? "on" : "off");
  }
  // Asked again and again without a change, the answer stays.
  for (int i = 0; i < 20; ++i)
    EXPECT_TRUE(atSpi.trusted());

  GVariant* pid = g_dbus_connection_call_sync(other, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                              g_variant_new("(s)", "org.a11y.Bus"), G_VARIANT_TYPE("(u)"),
                                              G_DBUS_CALL_FLAGS_NONE, 20000, nullptr, nullptr);
  ASSERT_TRUE(pid);
  guint32 launcher = 0;
  g_variant_get(pid, "(u)", &launcher);
  g_variant_unref(pid);
  ASSERT_GT(launcher, 0u);
  kill(static_cast<pid_t>(launcher), SIGTERM);
  EXPECT_TRUE(settles(atSpi, false)) << "the launcher went away";
  g_object_unref(other);
}

} // namespace
