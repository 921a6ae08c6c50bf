#pragma once
// A stand-in for the accessibility bus, its registry and one application, on a session bus of the test's
// own: the launcher's name hands out that bus's address with accessibility switched on, the registry
// lists one application whose root is ROOT, and everything asked of the application is answered by
// `body`, which a test fills. Calls are answered on GDBus's own thread, so the test's thread may wait
// meanwhile; each is counted by its member.
#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include <gio/gio.h>

#include "support/FilteredConnection.h"

class AccessibilityStandIn {
public:
  static constexpr const char* ROOT = "/org/a11y/atspi/accessible/root";

  explicit AccessibilityStandIn(const std::string& address)
      : address(address), connection(address, answer, this) {
    if (!connection.get()) return;
    self = g_dbus_connection_get_unique_name(connection.get());
    for (const char* name : {"org.a11y.Bus", "org.a11y.atspi.Registry"})
      if (!connection.requestName(name, 4u)) return;
    ready = true;
  }
  virtual ~AccessibilityStandIn() = default;
  AccessibilityStandIn(const AccessibilityStandIn&) = delete;
  AccessibilityStandIn& operator=(const AccessibilityStandIn&) = delete;

  // How many calls of `member` the application got; the registry's are counted as "Registry." and the
  // member (a chat watcher's pass asks once for "Registry.GetChildren"), the launcher's as "Bus.".
  int calls(const std::string& member) const {
    std::lock_guard guard(lock);
    auto found = counted.find(member);
    return found == counted.end() ? 0 : found->second;
  }
  // How many calls the application got, of every member.
  int calls() const {
    std::lock_guard guard(lock);
    int all = 0;
    for (const auto& [member, count] : counted)
      if (!member.starts_with("Registry.") && !member.starts_with("Bus.")) all += count;
    return all;
  }

  bool ready = false;

protected:
  struct Call {
    std::string path, member;
    GVariant* arguments; // may be null
  };
  // What the application answers: a body (floating or a reference of its own), or null for an error;
  // `silent` set: no answer at all, so the caller waits for its time-out.
  virtual GVariant* body(const Call& call, bool& silent) = 0;

  // A list of elements of this application, by path.
  GVariant* list(std::initializer_list<const char*> paths) const {
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("a(so)"));
    for (const char* path : paths)
      g_variant_builder_add(&items, "(so)", self.c_str(), path);
    return g_variant_new("(a(so))", &items);
  }
  // The name of a property asked by "Get"; empty for another call.
  static std::string property(const Call& call) {
    const gchar* name = nullptr;
    if (call.member != "Get" || !call.arguments ||
        !g_variant_is_of_type(call.arguments, G_VARIANT_TYPE("(ss)")))
      return {};
    g_variant_get(call.arguments, "(&s&s)", nullptr, &name);
    return name;
  }

  std::string self; // the application's bus name

private:
  GVariant* launcherOrRegistry(const std::string& destination, const Call& call) const {
    if (destination == "org.a11y.Bus") {
      if (call.member == "GetAddress") return g_variant_new("(s)", address.c_str());
      if (property(call) == "IsEnabled") return g_variant_new("(v)", g_variant_new_boolean(TRUE));
      return nullptr;
    }
    return call.member == "GetChildren" ? list({ROOT}) : nullptr;
  }

  static GDBusMessage* answer(GDBusConnection* connection, GDBusMessage* message, gboolean incoming,
                              gpointer data) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
      return message;
    auto* stand = static_cast<AccessibilityStandIn*>(data);
    std::string destination =
        g_dbus_message_get_destination(message) ? g_dbus_message_get_destination(message) : "";
    Call call{g_dbus_message_get_path(message), g_dbus_message_get_member(message),
              g_dbus_message_get_body(message)};
    bool launcher = destination == "org.a11y.Bus", registry = destination == "org.a11y.atspi.Registry";
    {
      std::lock_guard guard(stand->lock);
      ++stand->counted[(launcher ? "Bus." : registry ? "Registry." : "") + call.member];
    }
    bool silent = false;
    GVariant* reply =
        launcher || registry ? stand->launcherOrRegistry(destination, call) : stand->body(call, silent);
    if (!silent) {
      GDBusMessage* answered =
          reply ? g_dbus_message_new_method_reply(message)
                : g_dbus_message_new_method_error(message, "org.freedesktop.DBus.Error.Failed", "no");
      if (reply) {
        g_variant_take_ref(reply);
        g_dbus_message_set_body(answered, reply);
        g_variant_unref(reply);
      }
      g_dbus_connection_send_message(connection, answered, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
      g_object_unref(answered);
    } else if (reply) {
      g_variant_unref(g_variant_take_ref(reply));
    }
    g_object_unref(message);
    return nullptr;
  }

  std::string address;
  mutable std::mutex lock;
  std::map<std::string, int> counted;
  // Last: closed first when the stand-in goes, so its names go and no call reaches `body` any more.
  FilteredConnection connection;
};
