#pragma once
// A connection of a test's own to a message bus, whose filter sees every message it gets or sends, on
// GDBus's own thread: a stand-in answers calls there, or a test hears signals while it goes on. It never
// ends the test program when the bus goes, and it is closed when it goes, so the names it owns go with it
// and the filter is called no more. An owner whose members the filter uses declares it after them.
#include <optional>
#include <string>

#include <gio/gio.h>

class FilteredConnection {
public:
  FilteredConnection(const std::string& address, GDBusMessageFilterFunction filter, gpointer data) {
    connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!connection) return;
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    id = g_dbus_connection_add_filter(connection, filter, data, nullptr);
  }
  ~FilteredConnection() {
    if (!connection) return;
    g_dbus_connection_remove_filter(connection, id);
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
  }
  FilteredConnection(const FilteredConnection&) = delete;
  FilteredConnection& operator=(const FilteredConnection&) = delete;

  // None when the bus could not be reached.
  GDBusConnection* get() const { return connection; }

  // A call on the bus itself (org.freedesktop.DBus); none when there is no answer.
  GVariant* busCall(const char* method, GVariant* arguments, const GVariantType* reply) const {
    return g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", method, arguments, reply,
                                       G_DBUS_CALL_FLAGS_NONE, 20000, nullptr, nullptr);
  }

  // Asks the bus for a name with RequestName's `flags`: its answer (1 the primary owner, 2 in the queue
  // behind the owner), none without one.
  std::optional<guint32> requestName(const char* name, guint32 flags) const {
    GVariant* answer = busCall("RequestName", g_variant_new("(su)", name, flags), G_VARIANT_TYPE("(u)"));
    if (!answer) return std::nullopt;
    guint32 reply = 0;
    g_variant_get(answer, "(u)", &reply);
    g_variant_unref(answer);
    return reply;
  }

private:
  GDBusConnection* connection = nullptr;
  guint id = 0;
};
