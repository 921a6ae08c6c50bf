#pragma once
// The session bus as the test sees it, on connections of the test's own: a call, whether a name is owned,
// and which process owns it.
#include <optional>
#include <string>

#include <gio/gio.h>

// The session bus's address, as the programs a test starts see it; empty when none is set.
inline std::string sessionBusAddress() {
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  return address ? address : "";
}

// A connection of the test's own to the session bus, the caller's to unref; none when it fails.
inline GDBusConnection* busConnection() {
  return g_dbus_connection_new_for_address_sync(
      sessionBusAddress().c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

// A call on the session bus, on a connection of the test's own; none when there is no answer.
inline GVariant* busCall(const char* name, const char* path, const char* interface, const char* method,
                         GVariant* arguments, const GVariantType* reply) {
  GDBusConnection* bus = busConnection();
  if (!bus) {
    g_variant_unref(g_variant_ref_sink(arguments));
    return nullptr;
  }
  GVariant* answer = g_dbus_connection_call_sync(bus, name, path, interface, method, arguments, reply,
                                                 G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  g_object_unref(bus);
  return answer;
}

// A call on the bus itself (org.freedesktop.DBus).
inline GVariant* busDaemonCall(const char* method, GVariant* arguments, const GVariantType* reply) {
  return busCall("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, arguments,
                 reply);
}

// Whether a name is owned on the session bus.
inline bool onBus(const std::string& name) {
  GVariant* reply = busDaemonCall("NameHasOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"));
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  return owned;
}

// The process that owns a name on the session bus; none when no one does.
inline std::optional<unsigned> busOwnerPid(const std::string& name) {
  GVariant* owner = busDaemonCall("GetNameOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(s)"));
  if (!owner) return std::nullopt;
  const gchar* unique = nullptr;
  g_variant_get(owner, "(&s)", &unique);
  GVariant* reply =
      busDaemonCall("GetConnectionUnixProcessID", g_variant_new("(s)", unique), G_VARIANT_TYPE("(u)"));
  g_variant_unref(owner);
  if (!reply) return std::nullopt;
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  g_variant_unref(reply);
  return pid;
}
