// One Quillo per session, held by the application's name on the session bus. A start that finds the name
// held by an instance that ends as it is asked (killed at that moment, or quitting to start again from a
// new place) tries again: it then runs itself, or hands its request to whichever instance holds the name
// by then, and never runs beside it.
#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "RealProgram.h"
#include "SessionBus.h"
#include "support/FilteredConnection.h"
#include "support/Patience.h"
#include "support/TempHome.h"

namespace fs = std::filesystem;

namespace {

const fs::path WEB = fs::path(QUILLO_SOURCE_DIR) / "tests/desktop/fixtures/web";
const char* NAME = "app.brovi.quillo";

// A stand-in for a running instance on a connection of its own. One that vanishes owns the application's
// name and closes its connection at the first call it gets, without an answer, as an instance killed at
// that moment does. One that waits asks for the name behind it, so the bus hands it the name as the first
// one goes; it answers as a running instance does and notes each call. Calls arrive on GDBus's own thread.
class InstanceStandIn {
public:
  enum class Role { Vanishes, Waits };

  explicit InstanceStandIn(Role role) : role(role), connection(sessionBusAddress(), called, this) {
    if (!connection.get()) return;
    // Not queued: the primary owner (1). Queued: in the queue (2) behind the one that owns it.
    ready =
        connection.requestName(NAME, role == Role::Vanishes ? 4 : 0) == (role == Role::Vanishes ? 1u : 2u);
  }
  InstanceStandIn(const InstanceStandIn&) = delete;
  InstanceStandIn& operator=(const InstanceStandIn&) = delete;

  // The members of the calls it got, in order; "Open" with the files' addresses after a blank.
  std::vector<std::string> calls() const {
    std::lock_guard guard(lock);
    return received;
  }
  bool got(const std::string& call) const {
    auto all = calls();
    return std::find(all.begin(), all.end(), call) != all.end();
  }

  bool ready = false;

private:
  static GDBusMessage* called(GDBusConnection* connection, GDBusMessage* message, gboolean incoming,
                              gpointer data) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
      return message;
    auto* self = static_cast<InstanceStandIn*>(data);
    const gchar* member = g_dbus_message_get_member(message);
    std::string call = member ? member : "";
    GVariant* body = g_dbus_message_get_body(message);
    if (call == "Open" && body && g_variant_is_of_type(body, G_VARIANT_TYPE("(assa{sv})"))) {
      GVariant* uris = g_variant_get_child_value(body, 0);
      for (gsize i = 0; i < g_variant_n_children(uris); ++i) {
        const gchar* uri = nullptr;
        g_variant_get_child(uris, i, "&s", &uri);
        call += std::string(" ") + uri;
      }
      g_variant_unref(uris);
    }
    {
      std::lock_guard guard(self->lock);
      self->received.push_back(call);
    }
    if (self->role == Role::Vanishes) {
      g_dbus_connection_close(connection, nullptr, nullptr, nullptr);
    } else {
      // The running instance's actions: none. Everything else is answered with no values.
      GDBusMessage* reply = g_dbus_message_new_method_reply(message);
      if (call == "DescribeAll") g_dbus_message_set_body(reply, g_variant_new_parsed("(@a{s(bgav)} {},)"));
      g_dbus_connection_send_message(connection, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
      g_object_unref(reply);
    }
    g_object_unref(message);
    return nullptr;
  }

  Role role;
  mutable std::mutex lock;
  std::vector<std::string> received;
  FilteredConnection connection; // last: closed before what its filter uses goes
};

} // namespace

class SingleInstance : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(managedDesktop().ready());
    managedDesktop().use();
    unsetenv("QUILLO_EVAL");
  }
  TempHome home{WEB};
};

TEST_F(SingleInstance, AStartWhoseRunningInstanceVanishesAsItIsAskedTriesAgain) {
  fs::path pack = home.write("Alpha.quillo", "a pack");
  struct Case {
    std::string name;
    bool anotherWaits;
    std::vector<std::string> args;
    std::string handedOver; // the call the instance that took the name over gets; empty: none took it
  } cases[] = {
      {"no other instance", false, {}, ""},
      {"another instance takes over", true, {}, "Activate"},
      {"another instance takes over, a file to open", true, {pack.string()}, "Open file://" + pack.string()},
  };
  for (auto& c : cases) {
    // The instance of the case before lets go of the name a moment after it ended.
    ASSERT_TRUE(PrivateDesktop::until([] { return !onBus(NAME); }, PATIENCE)) << c.name;
    InstanceStandIn vanishing(InstanceStandIn::Role::Vanishes);
    ASSERT_TRUE(vanishing.ready) << c.name;
    std::optional<InstanceStandIn> waiting;
    if (c.anotherWaits) {
      waiting.emplace(InstanceStandIn::Role::Waits);
      ASSERT_TRUE(waiting->ready) << c.name;
    }
    std::vector<std::string> argv{QUILLO_UNDER_TEST};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Process quillo(argv);

    if (c.handedOver.empty()) {
      EXPECT_TRUE(quillo.waitFor("[lang] en", PATIENCE)) << c.name << ": " << quillo.all();
      EXPECT_EQ(busOwnerPid(NAME), static_cast<unsigned>(quillo.id())) << c.name;
    } else {
      EXPECT_EQ(quillo.wait(PATIENCE), 0) << c.name << ": " << quillo.all();
      EXPECT_EQ(quillo.all().find("[lang]"), std::string::npos) << c.name << ": it only hands over";
      EXPECT_TRUE(PrivateDesktop::until([&] { return waiting->got(c.handedOver); }, PATIENCE)) << c.name;
      EXPECT_EQ(busOwnerPid(NAME), static_cast<unsigned>(getpid()))
          << c.name << ": the stand-in keeps the name";
    }
    EXPECT_EQ(vanishing.calls().size(), 1u) << c.name;
    EXPECT_NE(quillo.all().find("[start] the running Quillo went away as it was asked ("), std::string::npos)
        << c.name << ": " << quillo.all();
  }
}
