// Accessibility over AT-SPI where there is none to be had: no session bus at all, and a session bus
// without the accessibility bus running. Nothing is trusted, nothing is found, nothing hangs. And the
// trust check on a session bus whose accessibility launcher is switched on and off and goes away. And a
// button's labels read from an application that answers the read of all its properties in full, in part
// or not at all. And replies too long to be worth reading.
#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "platform/AtSpi.h"
#include "platform/Owned.h"
#include "support/AccessibilityStandIn.h"
#include "support/Patience.h"
#include "support/PrivateBus.h"
#include "support/Process.h"
#include "support/ScopedVariable.h"

namespace {

// A session bus of the test's own (the accessibility launcher can be started on it), made the session's.
class PrivateSessionBus {
public:
  PrivateSessionBus() {
    if (!daemon.waitFor("\n", PATIENCE)) return;
    address = daemon.all();
    address.pop_back();
    session.emplace("DBUS_SESSION_BUS_ADDRESS", address);
  }
  bool started() const { return session.has_value(); }

  Process daemon{privateBusCommand()};
  std::string address;

private:
  std::optional<ScopedVariable> session;
};

void expectNothing() {
  AtSpi atSpi;
  EXPECT_FALSE(atSpi.trusted());
  EXPECT_TRUE(atSpi.applications({"claude"}, 0.5).empty());
  atSpi.prompt(); // asks without waiting; nothing to see here
  EXPECT_TRUE(atSpi.applications({"claude"}, 0.5).empty());
}

TEST(AtSpiTest, NoSessionBus) {
  ScopedVariable none("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillo-no-bus");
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
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(PATIENCE);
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

// The application "claude" on a bus of its own that is also the accessibility bus: its root lists one
// button. Its answer to a read of all the button's properties is the test's: in full, without the
// description, or an error; each read of one property by name is counted.
class FakeApplication : public AccessibilityStandIn {
public:
  enum class All { FULL, NO_DESCRIPTION, FAILS };

  using AccessibilityStandIn::AccessibilityStandIn;

  std::atomic<All> all = All::FULL;
  int byName() const { return calls("Get"); }

private:
  static constexpr const char* BUTTON = "/org/a11y/atspi/accessible/button";

  GVariant* body(const Call& call, bool&) override {
    bool root = call.path == ROOT;
    if (call.member == "GetRole") return g_variant_new("(u)", root ? 75u : 62u);
    if (call.member == "GetChildren" || call.member == "GetMatches") return root ? list({BUTTON}) : list({});
    if (call.member == "GetAttributes") return g_variant_new_parsed("(@a{ss} {},)");
    auto name = property(call);
    if (name == "Name") return g_variant_new("(v)", g_variant_new_string(root ? "claude" : "Send"));
    if (name == "Description") return g_variant_new("(v)", g_variant_new_string(" Stop response"));
    if (call.member == "GetAll" && all != All::FAILS) {
      GVariantBuilder properties;
      g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&properties, "{sv}", "Name", g_variant_new_string("Send"));
      if (all == All::FULL)
        g_variant_builder_add(&properties, "{sv}", "Description", g_variant_new_string(" Stop response"));
      return g_variant_new("(a{sv})", &properties);
    }
    return nullptr;
  }
};

TEST(AtSpiTest, AButtonsLabelsAreTheSameHoweverItsPropertiesAnswer) {
  struct Case {
    FakeApplication::All all;
    int byName; // reads of one property by name while the labels are read
  } cases[] = {
      {FakeApplication::All::FULL, 0},
      {FakeApplication::All::NO_DESCRIPTION, 1},
      {FakeApplication::All::FAILS, 2},
  };
  PrivateSessionBus bus;
  ASSERT_TRUE(bus.started());
  FakeApplication app(bus.address);
  ASSERT_TRUE(app.ready);
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.all));
    app.all = c.all;
    AtSpi atSpi;
    auto apps = atSpi.applications({"Claude"}, 5);
    ASSERT_EQ(apps.size(), 1u);
    auto stop = [](const std::string& text) { return text == " Stop response"; };
    int before = app.byName();
    auto listed = apps.front()->buttons(stop, 100);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->labelled.size(), 1u);
    EXPECT_EQ(app.byName() - before, c.byName);
    // Read ahead as a quick pass reads it: the same label, also where it is asked for by name.
    auto first = atSpi.readFirst({{.element = apps.front(), .buttons = 100}});
    listed = apps.front()->buttons(stop, 100);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->labelled.size(), 1u);
    EXPECT_EQ(listed->labelled.front()->text(Accessible::DESCRIPTION), " Stop response");
    EXPECT_EQ(listed->labelled.front()->text(Accessible::TITLE), "Send");
  }
}

} // namespace

// The application "claude" whose root lists as many children as the test says.
class ListingApplication : public AccessibilityStandIn {
public:
  using AccessibilityStandIn::AccessibilityStandIn;
  std::atomic<int> children = 0;

private:
  GVariant* body(const Call& call, bool&) override {
    if (property(call) == "Name") return g_variant_new("(v)", g_variant_new_string("claude"));
    if (call.member != "GetChildren") return nullptr;
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("a(so)"));
    for (int i = 0; i < children; ++i)
      g_variant_builder_add(&items, "(so)", self.c_str(),
                            ("/org/a11y/atspi/accessible/" + std::to_string(i)).c_str());
    return g_variant_new("(a(so))", &items);
  }
};

TEST(AtSpiTest, AReplyLongerThanAMebibyteIsNoAnswerAndTheOthersComeWhole) {
  PrivateSessionBus bus;
  ASSERT_TRUE(bus.started());
  ListingApplication app(bus.address);
  ASSERT_TRUE(app.ready);
  AtSpi atSpi;
  auto apps = atSpi.applications({"claude"}, 5);
  ASSERT_EQ(apps.size(), 1u);
  // Each child takes 48 or 56 bytes on the bus: 2,000 pass one read of the connection's buffer, 20,000
  // come to just under a mebibyte, 30,000 to more.
  struct Case {
    int listed;
    size_t read;
  } cases[] = {{10, 10}, {2'000, 2'000}, {30'000, 0}, {10, 10}, {20'000, 20'000}, {3, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.listed);
    app.children = c.listed;
    auto children = apps.front()->children(INT_MAX);
    EXPECT_EQ(children.size(), c.read);
  }
}
