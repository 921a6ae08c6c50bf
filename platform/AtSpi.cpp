#include "platform/AtSpi.h"

#include <algorithm>
#include <fstream>
#include <mutex>

#include <atspi/atspi-constants.h>

#include "platform/Owned.h"

namespace {

constexpr const char* LAUNCHER = "org.a11y.Bus";
constexpr const char* LAUNCHER_PATH = "/org/a11y/bus";
constexpr const char* STATUS = "org.a11y.Status";
constexpr const char* REGISTRY = "org.a11y.atspi.Registry";
constexpr const char* ROOT = "/org/a11y/atspi/accessible/root";
constexpr const char* NULL_PATH = "/org/a11y/atspi/null";
constexpr const char* ACCESSIBLE = "org.a11y.atspi.Accessible";
constexpr const char* DOCUMENT = "org.a11y.atspi.Document";
constexpr const char* PROPERTIES = "org.freedesktop.DBus.Properties";
// The trust check runs every second and may run on the main loop: it waits no longer than a read.
constexpr int STATUS_TIMEOUT_MS = 500;

struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using Reply = std::unique_ptr<GVariant, VariantUnref>;

// One method call; none on any error or a reply of another type.
Reply call(GDBusConnection* bus, const char* destination, const char* path, const char* interface,
           const char* method, GVariant* arguments, const char* replyType, int timeoutMs) {
  if (!bus) {
    if (arguments) g_variant_unref(g_variant_ref_sink(arguments));
    return nullptr;
  }
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, destination, path, interface, method, arguments,
                                                G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                timeoutMs, nullptr, &error);
  g_clear_error(&error);
  return Reply(reply);
}

// A property's value, unwrapped from its variant.
Reply property(GDBusConnection* bus, const std::string& destination, const std::string& path,
               const char* interface, const char* name, int timeoutMs) {
  auto reply = call(bus, destination.c_str(), path.c_str(), PROPERTIES, "Get",
                    g_variant_new("(ss)", interface, name), "(v)", timeoutMs);
  if (!reply) return nullptr;
  GVariant* value = nullptr;
  g_variant_get(reply.get(), "(v)", &value);
  return Reply(value);
}

std::optional<std::string> text(const Reply& value) {
  if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING)) return std::nullopt;
  return std::string(g_variant_get_string(value.get(), nullptr));
}

std::string lower(const std::string& text) {
  Owned<gchar, g_free> down(g_utf8_strdown(text.c_str(), -1));
  return down ? std::string(down.get()) : text;
}

// The (bus name, object path) of an element's children.
std::vector<std::pair<std::string, std::string>> references(GDBusConnection* bus, const std::string& name,
                                                            const std::string& path, int timeoutMs) {
  std::vector<std::pair<std::string, std::string>> list;
  auto reply =
      call(bus, name.c_str(), path.c_str(), ACCESSIBLE, "GetChildren", nullptr, "(a(so))", timeoutMs);
  if (!reply) return list;
  GVariantIter* items = nullptr;
  g_variant_get(reply.get(), "(a(so))", &items);
  const gchar* childName = nullptr;
  const gchar* childPath = nullptr;
  while (g_variant_iter_loop(items, "(&s&o)", &childName, &childPath))
    list.emplace_back(childName, childPath);
  g_variant_iter_free(items);
  return list;
}

// The session bus, kept open: GIO shares one connection while someone holds it, and a call sent
// without waiting for its reply needs it to stay.
std::shared_ptr<GDBusConnection> sessionBus() {
  static std::mutex lock;
  static std::shared_ptr<GDBusConnection> kept;
  std::lock_guard guard(lock);
  if (kept && !g_dbus_connection_is_closed(kept.get())) return kept;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  g_clear_error(&error);
  kept = bus ? std::shared_ptr<GDBusConnection>(bus, [](GDBusConnection* c) { g_object_unref(c); }) : nullptr;
  return kept;
}

// The accessibility bus's address, from its launcher on the session bus; none while it is not running.
std::optional<std::string> address(GDBusConnection* session) {
  auto reply =
      call(session, LAUNCHER, LAUNCHER_PATH, LAUNCHER, "GetAddress", nullptr, "(s)", STATUS_TIMEOUT_MS);
  if (!reply) return std::nullopt;
  const gchar* text = nullptr;
  g_variant_get(reply.get(), "(&s)", &text);
  if (!text || !*text) return std::nullopt;
  return std::string(text);
}

class Node final : public Accessible {
public:
  Node(std::shared_ptr<GDBusConnection> bus, std::string name, std::string path, int timeoutMs)
      : bus(std::move(bus)), name(std::move(name)), path(std::move(path)), timeoutMs(timeoutMs) {}

  std::optional<std::string> role() override {
    auto reply =
        call(bus.get(), name.c_str(), path.c_str(), ACCESSIBLE, "GetRole", nullptr, "(u)", timeoutMs);
    if (!reply) return std::nullopt;
    guint32 role = 0;
    g_variant_get(reply.get(), "(u)", &role);
    lastRole = role;
    switch (role) {
    case ATSPI_ROLE_DOCUMENT_WEB:
      return WEB_AREA;
    case ATSPI_ROLE_PUSH_BUTTON:
      return BUTTON;
    case ATSPI_ROLE_ENTRY:
      return TEXT_FIELD;
    case ATSPI_ROLE_TEXT:
      // Text is also what pages are made of; only the kind the user types into is a field.
      if (editable()) return TEXT_AREA;
      break;
    default:
      break;
    }
    return "atspi-role-" + std::to_string(role);
  }

  std::optional<std::string> text(const std::string& attribute) override {
    if (attribute == DESCRIPTION)
      return ::text(property(bus.get(), name, path, ACCESSIBLE, "Description", timeoutMs));
    if (attribute == TITLE) return ::text(property(bus.get(), name, path, ACCESSIBLE, "Name", timeoutMs));
    if (attribute != HELP) return std::nullopt;
    auto reply = call(bus.get(), name.c_str(), path.c_str(), ACCESSIBLE, "GetAttributes", nullptr, "(a{ss})",
                      timeoutMs);
    if (!reply) return std::nullopt;
    Reply map(g_variant_get_child_value(reply.get(), 0));
    const gchar* help = nullptr;
    if (!g_variant_lookup(map.get(), "help", "&s", &help)) return std::nullopt;
    return std::string(help);
  }

  std::vector<Element> children() override {
    std::vector<Element> list;
    for (const auto& [childName, childPath] : references(bus.get(), name, path, timeoutMs))
      if (auto child = make(childName.c_str(), childPath.c_str())) list.push_back(std::move(child));
    if (!list.empty() || !maybeSocket()) return list;
    // A toolkit's socket, where another process (a web engine's) plugs its tree in, lists no children
    // but counts them and hands them out one by one.
    auto count = property(bus.get(), name, path, ACCESSIBLE, "ChildCount", timeoutMs);
    if (!count || !g_variant_is_of_type(count.get(), G_VARIANT_TYPE_INT32)) return list;
    for (gint32 i = 0; i < g_variant_get_int32(count.get()); ++i) {
      auto reply = call(bus.get(), name.c_str(), path.c_str(), ACCESSIBLE, "GetChildAtIndex",
                        g_variant_new("(i)", i), "((so))", timeoutMs);
      if (!reply) continue;
      const gchar* childName = nullptr;
      const gchar* childPath = nullptr;
      g_variant_get(reply.get(), "((&s&o))", &childName, &childPath);
      if (auto child = make(childName, childPath)) list.push_back(std::move(child));
    }
    return list;
  }

  Element parent() override {
    auto value = property(bus.get(), name, path, ACCESSIBLE, "Parent", timeoutMs);
    if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE("(so)"))) return nullptr;
    const gchar* parentName = nullptr;
    const gchar* parentPath = nullptr;
    g_variant_get(value.get(), "(&s&o)", &parentName, &parentPath);
    return make(parentName, parentPath);
  }

  std::optional<std::string> url() override {
    // Chromium (and so Electron) names the address "DocURL", WebKit "URI".
    for (const char* key : {"DocURL", "URI"}) {
      auto reply = call(bus.get(), name.c_str(), path.c_str(), DOCUMENT, "GetAttributeValue",
                        g_variant_new("(s)", key), "(s)", timeoutMs);
      if (!reply) continue;
      const gchar* value = nullptr;
      g_variant_get(reply.get(), "(&s)", &value);
      if (value && *value) return std::string(value);
    }
    return std::nullopt;
  }

  bool same(const Accessible& other) const override {
    auto node = dynamic_cast<const Node*>(&other);
    return node && node->name == name && node->path == path;
  }

public:
  Element make(const gchar* otherName, const gchar* otherPath) const {
    if (!otherName || !*otherName || !otherPath || g_strcmp0(otherPath, NULL_PATH) == 0) return nullptr;
    return std::make_shared<Node>(bus, otherName, otherPath, timeoutMs);
  }

private:
  // Sockets are fillers or panels. Walks read an element's role before its children, so asking the
  // others (most of a page's leaves) for a count of their children is spared.
  bool maybeSocket() const {
    return !lastRole || *lastRole == ATSPI_ROLE_FILLER || *lastRole == ATSPI_ROLE_PANEL;
  }

  bool editable() {
    auto reply =
        call(bus.get(), name.c_str(), path.c_str(), ACCESSIBLE, "GetState", nullptr, "(au)", timeoutMs);
    if (!reply) return false;
    Reply words(g_variant_get_child_value(reply.get(), 0));
    gsize count = 0;
    auto bits = static_cast<const guint32*>(g_variant_get_fixed_array(words.get(), &count, sizeof(guint32)));
    return count > 0 && (bits[0] & (1u << ATSPI_STATE_EDITABLE)) != 0;
  }

  std::shared_ptr<GDBusConnection> bus;
  std::string name;
  std::string path;
  int timeoutMs;
  std::optional<guint32> lastRole; // as read last
};

} // namespace

bool AtSpi::trusted() {
  auto session = sessionBus();
  if (!address(session.get())) return false;
  auto enabled = property(session.get(), LAUNCHER, LAUNCHER_PATH, STATUS, "IsEnabled", STATUS_TIMEOUT_MS);
  return enabled && g_variant_is_of_type(enabled.get(), G_VARIANT_TYPE_BOOLEAN) &&
         g_variant_get_boolean(enabled.get());
}

void AtSpi::prompt() {
  auto session = sessionBus();
  if (!session) return;
  // Not waited for: switching on may first start the accessibility bus, and this runs on the main loop.
  g_dbus_connection_call(session.get(), LAUNCHER, LAUNCHER_PATH, PROPERTIES, "Set",
                         g_variant_new("(ssv)", STATUS, "IsEnabled", g_variant_new_boolean(TRUE)), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

bool AtSpi::openSettings() {
  // The accessibility page of the desktop's own settings, where the desktop has one.
  static const std::vector<std::vector<std::string>> commands{
      {"gnome-control-center", "universal-access"},
      {"systemsettings", "kcm_access"},
  };
  for (const auto& command : commands) {
    Owned<gchar, g_free> program(g_find_program_in_path(command.front().c_str()));
    if (!program) continue;
    std::vector<char*> argv{program.get()};
    for (size_t i = 1; i < command.size(); ++i) argv.push_back(const_cast<char*>(command[i].c_str()));
    argv.push_back(nullptr);
    GError* error = nullptr;
    bool started =
        g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error);
    g_clear_error(&error);
    if (started) return true;
  }
  return false;
}

std::shared_ptr<GDBusConnection> AtSpi::accessibilityBus() {
  if (bus && !g_dbus_connection_is_closed(bus.get())) return bus;
  bus.reset();
  matched.clear();
  auto session = sessionBus();
  auto where = address(session.get());
  if (!where) return nullptr;
  GError* error = nullptr;
  GDBusConnection* opened = g_dbus_connection_new_for_address_sync(
      where->c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_clear_error(&error);
  if (!opened) return nullptr;
  // The connection is ours alone: when the bus goes, it is opened again at the next read, not the end.
  g_dbus_connection_set_exit_on_close(opened, FALSE);
  bus = std::shared_ptr<GDBusConnection>(opened, [](GDBusConnection* c) { g_object_unref(c); });
  return bus;
}

bool AtSpi::known(GDBusConnection* connection, const std::string& busName,
                  const std::vector<std::string>& names, int timeoutMs) {
  if (auto seen = matched.find(busName); seen != matched.end()) return seen->second;
  auto isKnown = [&](const std::optional<std::string>& candidate) {
    if (!candidate) return false;
    std::string key = lower(*candidate);
    return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return lower(n) == key; });
  };
  bool answered = false;
  bool found = false;
  if (auto value = property(connection, busName, ROOT, ACCESSIBLE, "Name", timeoutMs)) {
    answered = true;
    found = isKnown(text(value));
  }
  if (!found) {
    auto pid = call(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                    "GetConnectionUnixProcessID", g_variant_new("(s)", busName.c_str()), "(u)", timeoutMs);
    if (pid) {
      guint32 id = 0;
      g_variant_get(pid.get(), "(u)", &id);
      std::ifstream comm("/proc/" + std::to_string(id) + "/comm");
      std::string process;
      if (std::getline(comm, process)) found = isKnown(process);
    }
  }
  // An application too busy to answer is asked again next time.
  if (answered) matched[busName] = found;
  return found;
}

std::vector<Element> AtSpi::applications(const std::vector<std::string>& names, double timeout) {
  std::vector<Element> list;
  auto connection = accessibilityBus();
  if (!connection) return list;
  int timeoutMs = std::max(1, static_cast<int>(timeout * 1000));
  Node desktop(connection, REGISTRY, ROOT, timeoutMs);
  // The desktop's children are the applications' roots, one bus name each.
  for (const auto& [busName, path] : references(connection.get(), REGISTRY, ROOT, timeoutMs))
    if (known(connection.get(), busName, names, timeoutMs))
      if (auto app = desktop.make(busName.c_str(), path.c_str())) list.push_back(std::move(app));
  return list;
}
