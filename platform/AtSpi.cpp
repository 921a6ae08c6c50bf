#include "platform/AtSpi.h"

#include <algorithm>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <unordered_map>

#include <atspi/atspi-constants.h>

#include "platform/BoundedBus.h"
#include "platform/DBusBatch.h"
#include "platform/Owned.h"
#include "platform/SerialQueue.h"

namespace {

constexpr const char* LAUNCHER = "org.a11y.Bus";
constexpr const char* LAUNCHER_PATH = "/org/a11y/bus";
constexpr const char* STATUS = "org.a11y.Status";
constexpr const char* REGISTRY = "org.a11y.atspi.Registry";
constexpr const char* ROOT = "/org/a11y/atspi/accessible/root";
constexpr const char* NULL_PATH = "/org/a11y/atspi/null";
constexpr const char* ACCESSIBLE = "org.a11y.atspi.Accessible";
constexpr const char* DOCUMENT = "org.a11y.atspi.Document";
constexpr const char* COLLECTION = "org.a11y.atspi.Collection";
constexpr const char* PROPERTIES = "org.freedesktop.DBus.Properties";
// The trust check runs every second and may run on the main loop: it waits no longer than a read.
constexpr int STATUS_TIMEOUT_MS = 500;
// The longest reply taken from an application: room for a listing of the most elements a walk visits
// (8,000) at over a hundred bytes each. A longer one counts as no answer.
constexpr std::size_t LONGEST_REPLY = 1 << 20;

using Reply = DBusBatch::Reply;

// One method call; none on any error or a reply of another type, and at once from the work of a queue
// that is closing, so that quitting never waits for an application.
Reply call(GDBusConnection* bus, const char* destination, const char* path, const char* interface,
           const char* method, GVariant* arguments, const char* replyType, int timeoutMs) {
  if (!bus || SerialQueue::closingHere()) {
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

// Elements as (bus name, object path).
using References = std::vector<std::pair<std::string, std::string>>;

// The first elements of a list an application sent, and whether they are all of it. An application may
// list any number of elements; no more are kept than the caller may visit.
struct Listing {
  References list;
  bool whole = true;
};

Listing referencesIn(const Reply& reply, std::size_t most) {
  Listing listing;
  Reply items(g_variant_get_child_value(reply.get(), 0));
  std::size_t count = g_variant_n_children(items.get());
  listing.whole = count <= most;
  listing.list.reserve(std::min(count, most));
  for (std::size_t i = 0; i < count && i < most; ++i) {
    const gchar* elementName = nullptr;
    const gchar* elementPath = nullptr;
    g_variant_get_child(items.get(), i, "(&s&o)", &elementName, &elementPath);
    listing.list.emplace_back(elementName, elementPath);
  }
  return listing;
}

constexpr std::size_t ALL = SIZE_MAX;

// An element's first `most` children.
Listing references(GDBusConnection* bus, const std::string& name, const std::string& path, int timeoutMs,
                   std::size_t most) {
  auto reply =
      call(bus, name.c_str(), path.c_str(), ACCESSIBLE, "GetChildren", nullptr, "(a(so))", timeoutMs);
  return reply ? referencesIn(reply, most) : Listing{};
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

// The live trust check: the launcher hands out the accessibility bus's address and says accessibility
// is on. `settled`: the answer holds until the session bus signals a change (not so after a time-out or
// another passing failure, which is asked again at the next check).
struct TrustAnswer {
  bool trusted = false;
  bool settled = false;
};

TrustAnswer askTrust(GDBusConnection* session) {
  if (!session || SerialQueue::closingHere()) return {};
  GError* error = nullptr;
  Reply reply(g_dbus_connection_call_sync(session, LAUNCHER, LAUNCHER_PATH, LAUNCHER, "GetAddress", nullptr,
                                          G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                          STATUS_TIMEOUT_MS, nullptr, &error));
  // Nobody owns the launcher's name: its arrival is signalled.
  bool absent = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
  g_clear_error(&error);
  if (!reply) return {false, absent};
  const gchar* where = nullptr;
  g_variant_get(reply.get(), "(&s)", &where);
  if (!where || !*where) return {};
  auto enabled = property(session, LAUNCHER, LAUNCHER_PATH, STATUS, "IsEnabled", STATUS_TIMEOUT_MS);
  if (!enabled || !g_variant_is_of_type(enabled.get(), G_VARIANT_TYPE_BOOLEAN)) return {};
  return {g_variant_get_boolean(enabled.get()) != FALSE, true};
}

// What one read-ahead learnt of the elements below its start, by bus name and object path. An element
// that is not here, or a read that is not, is asked of the application.
struct Memo {
  struct Entry {
    bool roleRead = false;
    std::optional<guint32> role;        // none: the element did not answer
    // None: ask (a socket's children are handed out one by one). A list cut short answers only a walk
    // that wants no more than it holds.
    std::optional<Listing> children;
    std::optional<bool> editable;       // read for text roles only
    std::map<std::string, Reply> texts; // label attributes, read for buttons only; null: no value
    std::optional<Reply> address;       // a document's attributes; null: no value
    std::optional<std::pair<int, Reply>>
        buttons; // the listing of the buttons below, up to so many; null: none
    std::optional<std::pair<int, Reply>> elements; // the listing of all elements below, as `buttons`
    std::optional<Reply> parent;                   // null: no value
  };
  std::unordered_map<std::string, Entry> entries;

  static std::string key(const std::string& name, const std::string& path) { return name + '\n' + path; }
};

Reply copy(const Reply& reply) { return reply ? Reply(g_variant_ref(reply.get())) : nullptr; }

// Sockets are fillers or panels: a toolkit's socket, where another process (a web engine's) plugs its
// tree in, lists no children but counts them and hands them out one by one.
bool maybeSocket(std::optional<guint32> role) {
  return !role || *role == ATSPI_ROLE_FILLER || *role == ATSPI_ROLE_PANEL;
}

bool editableIn(const Reply& state) {
  if (!state) return false;
  Reply words(g_variant_get_child_value(state.get(), 0));
  gsize count = 0;
  auto bits = static_cast<const guint32*>(g_variant_get_fixed_array(words.get(), &count, sizeof(guint32)));
  return count > 0 && (bits[0] & (1u << ATSPI_STATE_EDITABLE)) != 0;
}

// A role under the names the watcher uses; text is a field only where the user types into it.
std::string roleName(guint32 role, const std::function<bool()>& editable) {
  switch (role) {
  case ATSPI_ROLE_DOCUMENT_WEB:
    return Accessible::WEB_AREA;
  case ATSPI_ROLE_PUSH_BUTTON:
    return Accessible::BUTTON;
  case ATSPI_ROLE_ENTRY:
    return Accessible::TEXT_FIELD;
  case ATSPI_ROLE_TEXT:
    if (editable()) return Accessible::TEXT_AREA;
    break;
  default:
    break;
  }
  return "atspi-role-" + std::to_string(role);
}

// The label attributes and where AT-SPI keeps them: two properties and one object attribute.
const std::vector<std::string> LABELS{Accessible::DESCRIPTION, Accessible::TITLE, Accessible::HELP};
// Reading a button's labels ahead asks for all its accessible properties at once (the two labels among
// them) and for its help: two calls instead of three.
const std::string ALL_PROPERTIES = "properties";
const std::vector<std::string> LABEL_READS{ALL_PROPERTIES, Accessible::HELP};

void askLabel(DBusBatch& batch, const std::string& name, const std::string& path,
              const std::string& attribute, Reply& reply) {
  if (attribute == ALL_PROPERTIES) {
    batch.add(name, path, PROPERTIES, "GetAll", g_variant_new("(s)", ACCESSIBLE), "(a{sv})", reply);
  } else if (attribute == Accessible::HELP) {
    batch.add(name, path, ACCESSIBLE, "GetAttributes", nullptr, "(a{ss})", reply);
  } else {
    const char* property = attribute == Accessible::DESCRIPTION ? "Description" : "Name";
    batch.add(name, path, PROPERTIES, "Get", g_variant_new("(ss)", ACCESSIBLE, property), "(v)", reply);
  }
}

std::optional<std::string> labelIn(const std::string& attribute, const Reply& reply) {
  if (!reply) return std::nullopt;
  if (attribute == Accessible::HELP) {
    Reply map(g_variant_get_child_value(reply.get(), 0));
    const gchar* help = nullptr;
    if (!g_variant_lookup(map.get(), "help", "&s", &help)) return std::nullopt;
    return std::string(help);
  }
  GVariant* value = nullptr;
  g_variant_get(reply.get(), "(v)", &value);
  return text(Reply(value));
}

// What a read of `attribute` answered (see `askLabel`). Of all the properties, the labels are kept as
// their own reads would have answered, and the parent with them; a property missing there, or all of
// them when that read failed, is left to be asked by name.
void settleLabel(Memo::Entry& entry, const std::string& attribute, Reply reply) {
  if (attribute != ALL_PROPERTIES) {
    entry.texts[attribute] = std::move(reply);
    return;
  }
  if (!reply) return;
  Reply all(g_variant_get_child_value(reply.get(), 0));
  static const std::pair<const std::string*, const char*> labels[] = {
      {&Accessible::DESCRIPTION, "Description"}, {&Accessible::TITLE, "Name"}};
  for (auto [attribute, property] : labels)
    if (Reply value{g_variant_lookup_value(all.get(), property, nullptr)})
      entry.texts[*attribute] = Reply(g_variant_ref_sink(g_variant_new("(v)", value.get())));
  if (Reply parent{g_variant_lookup_value(all.get(), "Parent", G_VARIANT_TYPE("(so)"))})
    entry.parent = std::move(parent);
}

class Node final : public Accessible {
public:
  Node(std::shared_ptr<GDBusConnection> bus, std::string name, std::string path, int timeoutMs,
       std::weak_ptr<Memo> memo = {})
      : bus(std::move(bus)), name(std::move(name)), path(std::move(path)), timeoutMs(timeoutMs),
        memo(std::move(memo)) {}

  std::optional<std::string> role() override {
    auto held = memo.lock();
    if (auto entry = known(held); entry && entry->roleRead) {
      lastRole = entry->role;
      if (!entry->role) return std::nullopt;
      return roleName(*entry->role, [&] { return entry->editable ? *entry->editable : editable(); });
    }
    auto reply =
        call(bus.get(), name.c_str(), path.c_str(), ACCESSIBLE, "GetRole", nullptr, "(u)", timeoutMs);
    if (!reply) return std::nullopt;
    guint32 role = 0;
    g_variant_get(reply.get(), "(u)", &role);
    lastRole = role;
    return roleName(role, [&] { return editable(); });
  }

  std::optional<std::string> text(const std::string& attribute) override {
    auto held = memo.lock();
    if (auto entry = known(held))
      if (auto read = entry->texts.find(attribute); read != entry->texts.end())
        return labelIn(attribute, read->second);
    if (attribute == DESCRIPTION)
      return ::text(property(bus.get(), name, path, ACCESSIBLE, "Description", timeoutMs));
    if (attribute == TITLE) return ::text(property(bus.get(), name, path, ACCESSIBLE, "Name", timeoutMs));
    if (attribute != HELP) return std::nullopt;
    return labelIn(attribute, call(bus.get(), name.c_str(), path.c_str(), ACCESSIBLE, "GetAttributes",
                                   nullptr, "(a{ss})", timeoutMs));
  }

  void eachChild(int most, const std::function<bool(const Element&)>& take) override {
    if (most <= 0) return;
    auto wanted = static_cast<std::size_t>(most);
    auto held = memo.lock();
    auto each = [&](const References& references, const std::shared_ptr<Memo>& sharing) {
      for (std::size_t i = 0; i < references.size() && i < wanted; ++i)
        if (auto child = make(references[i].first.c_str(), references[i].second.c_str(), sharing))
          if (!take(child)) return;
    };
    if (auto entry = known(held);
        entry && entry->children && (entry->children->whole || entry->children->list.size() >= wanted)) {
      each(entry->children->list, held);
      return;
    }
    // Walks read an element's role before its children, so only an element that may be a socket is
    // asked for a count of its children too (most of a page's leaves are spared it), in the same round
    // trip as its listing.
    if (!maybeSocket(lastRole)) {
      each(references(bus.get(), name, path, timeoutMs, wanted).list, nullptr);
      return;
    }
    Reply listing, counted;
    {
      DBusBatch batch(bus.get(), timeoutMs);
      batch.add(name, path, ACCESSIBLE, "GetChildren", nullptr, "(a(so))", listing);
      batch.add(name, path, PROPERTIES, "Get", g_variant_new("(ss)", ACCESSIBLE, "ChildCount"), "(v)", counted);
    }
    if (listing) {
      auto listed = referencesIn(listing, wanted).list;
      if (!listed.empty()) {
        each(listed, nullptr);
        return;
      }
    }
    GVariant* value = nullptr;
    if (counted) g_variant_get(counted.get(), "(v)", &value);
    Reply count(value);
    if (!count || !g_variant_is_of_type(count.get(), G_VARIANT_TYPE_INT32)) return;
    // The count is the application's word: no more children are asked for than are wanted, and only as
    // they are taken, in batches each twice as long as the one before, so a walk that takes one child
    // asks for one, and one that takes many asks in few round trips. The first child that is not
    // answered, or is answered with no element, ends the listing: so does a batch's time-out. The roles
    // of a batch's children, which a walk reads first of each, come in one more round trip for the whole
    // batch.
    int total = std::clamp(g_variant_get_int32(count.get()), 0, most);
    for (int from = 0, size = 1; from < total; from += size, size *= 2) {
      size = std::min(size, total - from);
      std::vector<Reply> replies(size);
      {
        DBusBatch batch(bus.get(), timeoutMs);
        for (int i = 0; i < size; ++i)
          batch.add(name, path, ACCESSIBLE, "GetChildAtIndex", g_variant_new("(i)", gint32(from + i)),
                    "((so))", replies[i]);
      }
      std::vector<std::shared_ptr<Node>> children;
      for (const auto& reply : replies) {
        if (!reply) break;
        const gchar* childName = nullptr;
        const gchar* childPath = nullptr;
        g_variant_get(reply.get(), "((&s&o))", &childName, &childPath);
        auto child = std::static_pointer_cast<Node>(make(childName, childPath));
        if (!child) break;
        children.push_back(std::move(child));
      }
      auto roles = readRoles(children);
      for (const auto& child : children)
        if (!take(child)) return;
      if (children.size() < replies.size()) return;
    }
  }

  Element parent() override {
    auto held = memo.lock();
    auto entry = known(held);
    Reply value = entry && entry->parent ? copy(*entry->parent)
                                         : property(bus.get(), name, path, ACCESSIBLE, "Parent", timeoutMs);
    if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE("(so)"))) return nullptr;
    const gchar* parentName = nullptr;
    const gchar* parentPath = nullptr;
    g_variant_get(value.get(), "(&s&o)", &parentName, &parentPath);
    return make(parentName, parentPath, held);
  }

  std::optional<std::string> url() override {
    // Chromium (and so Electron) names the address "DocURL", WebKit "URI"; all of a document's
    // attributes come in one read, and where they hold neither, each is asked for by name.
    static const char* const keys[] = {"DocURL", "URI"};
    auto held = memo.lock();
    auto entry = known(held);
    Reply all = entry && entry->address ? copy(*entry->address)
                                        : call(bus.get(), name.c_str(), path.c_str(), DOCUMENT,
                                               "GetAttributes", nullptr, "(a{ss})", timeoutMs);
    if (all) {
      Reply map(g_variant_get_child_value(all.get(), 0));
      for (const char* key : keys) {
        const gchar* value = nullptr;
        if (g_variant_lookup(map.get(), key, "&s", &value) && value && *value) return std::string(value);
      }
    }
    for (const char* key : keys) {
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

  std::optional<Buttons> buttons(const std::function<bool(const std::string&)>& wanted, int limit) override {
    // A listing as long as the limit may have been cut short.
    auto listed = matches(ATSPI_ROLE_PUSH_BUTTON, limit);
    if (!listed || listed->size() >= static_cast<std::size_t>(limit)) return std::nullopt;
    lastListed = *listed;
    // The labels read before are taken as they are; the others are asked for together, the buttons' own
    // reads first, then by name what those lacked.
    auto held = memo.lock();
    Memo fresh;
    auto readBefore = [&](const std::string& key, const std::string& attribute) -> const Reply* {
      for (const Memo* in : {held.get(), &fresh}) {
        if (!in) continue;
        auto entry = in->entries.find(key);
        if (entry == in->entries.end()) continue;
        auto read = entry->second.texts.find(attribute);
        if (read != entry->second.texts.end()) return &read->second;
      }
      return nullptr;
    };
    struct Asked {
      std::string key, attribute;
      Reply reply;
    };
    for (bool byName : {false, true}) {
      std::deque<Asked> asked;
      {
        DBusBatch batch(bus.get(), timeoutMs);
        for (const auto& [buttonName, buttonPath] : *listed) {
          auto key = Memo::key(buttonName, buttonPath);
          bool unread = std::none_of(LABELS.begin(), LABELS.end(), [&](const std::string& attribute) {
            return readBefore(key, attribute);
          });
          for (const auto& attribute : byName ? LABELS : LABEL_READS)
            if (byName ? !readBefore(key, attribute) : unread)
              askLabel(batch, buttonName, buttonPath, attribute,
                       asked.emplace_back(Asked{key, attribute, nullptr}).reply);
        }
      }
      for (auto& one : asked)
        settleLabel(fresh.entries[one.key], one.attribute, std::move(one.reply));
    }
    Buttons found;
    for (const auto& [buttonName, buttonPath] : *listed) {
      bool labelled = false;
      for (const auto& attribute : LABELS) {
        // Every button answers its labels (an absent help is an empty map); a read that failed leaves the
        // answer to the walk.
        const Reply* read = readBefore(Memo::key(buttonName, buttonPath), attribute);
        if (!read || !*read) return std::nullopt;
        const Reply& reply = *read;
        auto text = labelIn(attribute, reply);
        labelled = labelled || (text && wanted(*text));
      }
      if (labelled) found.labelled.push_back(make(buttonName.c_str(), buttonPath.c_str(), held));
    }
    if (found.labelled.empty()) return found;
    // Counted only when a button is wanted: the elements below, as many as the limit.
    auto below = matches(std::nullopt, limit);
    if (!below) return std::nullopt;
    found.fewer = below->size() + 1 < static_cast<std::size_t>(limit);
    return found;
  }

  // What `Accessibility::readFirst` asks, in one batch on the first element's connection.
  static std::shared_ptr<void> readFirst(const std::vector<Accessibility::FirstRead>& reads) {
    auto first = reads.empty() ? nullptr : dynamic_cast<Node*>(reads.front().element.get());
    if (!first) return nullptr;
    auto held = std::make_shared<Memo>();
    enum What { ROLE, CHILDREN, ADDRESS, BUTTONS, ELEMENTS, PARENT, LABEL };
    struct Asked {
      std::string key;
      What what;
      std::string attribute; // of a label
      int count = 0;         // of a listing
      Reply reply;
    };
    std::deque<Asked> asked;
    {
      DBusBatch batch(first->bus.get(), first->timeoutMs);
      auto ask = [&](const std::string& elementName, const std::string& elementPath, What what, int count = 0,
                     const std::string& attribute = {}) {
        auto& one =
            asked.emplace_back(Asked{Memo::key(elementName, elementPath), what, attribute, count, nullptr});
        const char* n = elementName.c_str();
        switch (what) {
        case ROLE:
          batch.add(n, elementPath, ACCESSIBLE, "GetRole", nullptr, "(u)", one.reply);
          break;
        case CHILDREN:
          batch.add(n, elementPath, ACCESSIBLE, "GetChildren", nullptr, "(a(so))", one.reply);
          break;
        case ADDRESS:
          batch.add(n, elementPath, DOCUMENT, "GetAttributes", nullptr, "(a{ss})", one.reply);
          break;
        case BUTTONS:
        case ELEMENTS:
          batch.add(
              n, elementPath, COLLECTION, "GetMatches",
              matchArguments(what == BUTTONS ? std::optional<guint32>(ATSPI_ROLE_PUSH_BUTTON) : std::nullopt,
                             count),
              "(a(so))", one.reply);
          break;
        case PARENT:
          batch.add(n, elementPath, PROPERTIES, "Get", g_variant_new("(ss)", ACCESSIBLE, "Parent"), "(v)",
                    one.reply);
          break;
        case LABEL:
          askLabel(batch, elementName, elementPath, attribute, one.reply);
          break;
        }
      };
      for (const auto& read : reads) {
        auto node = dynamic_cast<Node*>(read.element.get());
        if (!node || node->bus != first->bus) continue;
        node->memo = held;
        if (read.role) ask(node->name, node->path, ROLE);
        if (read.children > 0) ask(node->name, node->path, CHILDREN, read.children);
        if (read.address) ask(node->name, node->path, ADDRESS);
        if (read.buttons > 0) {
          ask(node->name, node->path, BUTTONS, read.buttons);
          for (const auto& [buttonName, buttonPath] : node->lastListed)
            for (const auto& attribute : LABEL_READS)
              ask(buttonName, buttonPath, LABEL, 0, attribute);
          if (!read.path.empty()) ask(node->name, node->path, ELEMENTS, read.buttons);
        }
        for (const auto& below : read.path)
          if (auto step = dynamic_cast<Node*>(below.get())) {
            // A walk up starts at the last: its own role is not asked.
            if (below != read.path.back()) ask(step->name, step->path, ROLE);
            // The parent comes with the properties where those are read anyway (a listed button's).
            auto key = Memo::key(step->name, step->path);
            if (std::none_of(asked.begin(), asked.end(), [&](const Asked& one) {
                  return one.key == key && one.attribute == ALL_PROPERTIES;
                }))
              ask(step->name, step->path, PARENT);
          }
      }
    }
    // Roles first: whether an empty child list is taken as it stands depends on the role.
    std::stable_partition(asked.begin(), asked.end(), [](const Asked& one) { return one.what == ROLE; });
    for (auto& one : asked) {
      auto& entry = held->entries[one.key];
      switch (one.what) {
      case ROLE:
        entry.roleRead = true;
        if (one.reply) {
          guint32 role = 0;
          g_variant_get(one.reply.get(), "(u)", &role);
          entry.role = role;
        }
        break;
      case CHILDREN:
        if (one.reply) {
          auto children = referencesIn(one.reply, static_cast<std::size_t>(one.count));
          if (!children.list.empty() || !maybeSocket(entry.role)) entry.children = std::move(children);
        }
        break;
      case ADDRESS:
        entry.address = std::move(one.reply);
        break;
      case BUTTONS:
        entry.buttons = std::make_pair(one.count, std::move(one.reply));
        break;
      case ELEMENTS:
        entry.elements = std::make_pair(one.count, std::move(one.reply));
        break;
      case PARENT: {
        GVariant* value = nullptr;
        if (one.reply) g_variant_get(one.reply.get(), "(v)", &value);
        entry.parent = Reply(value);
        break;
      }
      case LABEL:
        settleLabel(entry, one.attribute, std::move(one.reply));
        break;
      }
    }
    return held;
  }

  std::shared_ptr<void> readAhead(int depth, int limit, const std::vector<std::string>& closed) override {
    auto held = std::make_shared<Memo>();
    memo = held;
    // Level by level: the roles and child lists of one level in one batch, together with the labels
    // of the buttons and the state of the texts found on the level before.
    struct Asked {
      std::string name, path;
      Reply role, children;
    };
    struct Extra {
      std::string key, attribute; // attribute empty: the state
      Reply reply;
    };
    References level{{name, path}};
    std::deque<Extra> extras;
    int fetched = 0;
    for (int at = 0; at <= depth && !level.empty() && fetched < limit; ++at) {
      if (level.size() > static_cast<std::size_t>(limit - fetched)) level.resize(limit - fetched);
      fetched += static_cast<int>(level.size());
      std::deque<Asked> asked;
      std::deque<Extra> done = std::move(extras);
      extras.clear();
      bool stalled = false;
      {
        DBusBatch batch(bus.get(), timeoutMs);
        for (auto& [elementName, elementPath] : level) {
          auto& one = asked.emplace_back(Asked{elementName, elementPath, nullptr, nullptr});
          batch.add(one.name, one.path, ACCESSIBLE, "GetRole", nullptr, "(u)", one.role);
          batch.add(one.name, one.path, ACCESSIBLE, "GetChildren", nullptr, "(a(so))", one.children);
        }
        for (auto& extra : done)
          ask(batch, extra.key, extra.attribute, extra.reply);
        batch.wait();
        stalled = batch.stalled();
      }
      for (auto& extra : done)
        settle(*held, extra.key, extra.attribute, std::move(extra.reply));
      References next;
      // The child lists kept hold no more elements in all than the levels below may still take: however
      // many children an application lists, a walk visits no more. One that wants more asks again.
      auto room = static_cast<std::size_t>(limit - fetched);
      std::size_t kept = 0;
      for (auto& one : asked) {
        auto key = Memo::key(one.name, one.path);
        auto& entry = held->entries[key];
        entry.roleRead = true;
        if (one.role) {
          guint32 role = 0;
          g_variant_get(one.role.get(), "(u)", &role);
          entry.role = role;
        }
        // A walk enters an element without a role too, and never a closed one.
        bool open = !entry.role || *entry.role == ATSPI_ROLE_TEXT ||
                    std::find(closed.begin(), closed.end(), roleName(*entry.role, [] { return false; })) ==
                        closed.end();
        if (one.children && open) {
          Listing children = referencesIn(one.children, room - kept);
          if (!children.list.empty() || !maybeSocket(entry.role)) {
            kept += children.list.size();
            entry.children = std::move(children);
          }
        }
        if (!entry.role) continue;
        if (*entry.role == ATSPI_ROLE_PUSH_BUTTON)
          for (const auto& attribute : LABEL_READS)
            extras.push_back(Extra{key, attribute, nullptr});
        if (*entry.role == ATSPI_ROLE_TEXT) extras.push_back(Extra{key, "", nullptr});
        if (open && entry.children)
          next.insert(next.end(), entry.children->list.begin(), entry.children->list.end());
      }
      // An application that stopped answering is not asked on: the walk's own reads find it silent.
      if (stalled) {
        extras.clear();
        break;
      }
      level = std::move(next);
    }
    if (!extras.empty()) {
      {
        DBusBatch batch(bus.get(), timeoutMs);
        for (auto& extra : extras)
          ask(batch, extra.key, extra.attribute, extra.reply);
      }
      for (auto& extra : extras)
        settle(*held, extra.key, extra.attribute, std::move(extra.reply));
    }
    return held;
  }

  Element make(const gchar* otherName, const gchar* otherPath,
               const std::shared_ptr<Memo>& sharing = nullptr) const {
    if (!otherName || !*otherName || !otherPath || g_strcmp0(otherPath, NULL_PATH) == 0) return nullptr;
    return std::make_shared<Node>(bus, otherName, otherPath, timeoutMs, sharing);
  }

private:
  // The elements below this one in tree order, all of them or those of one role, at most `count` of
  // them (0: no limit); none when the application cannot list them.
  // The arguments of a listing of the elements below in tree order, all of them or those of one role, at
  // most `count` of them (0: no limit).
  static GVariant* matchArguments(std::optional<guint32> role, int count) {
    GVariantBuilder roles;
    g_variant_builder_init(&roles, G_VARIANT_TYPE("ai"));
    for (guint32 word = 0; word < 4; ++word)
      g_variant_builder_add(&roles, "i", role && *role / 32 == word ? gint32(1u << (*role % 32)) : 0);
    GVariant* rule = g_variant_new(
        "(@aii@a{ss}i@aii@asib)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
        ATSPI_Collection_MATCH_ALL, g_variant_new_array(G_VARIANT_TYPE("{ss}"), nullptr, 0),
        ATSPI_Collection_MATCH_ALL, g_variant_builder_end(&roles), ATSPI_Collection_MATCH_ALL,
        g_variant_new_array(G_VARIANT_TYPE_STRING, nullptr, 0), ATSPI_Collection_MATCH_ALL, FALSE);
    return g_variant_new("(@(aiia{ss}iaiiasib)uib)", rule, guint32(ATSPI_Collection_SORT_ORDER_CANONICAL),
                         count, TRUE);
  }

  // That listing; none when the application cannot list them.
  std::optional<References> matches(std::optional<guint32> role, int count) {
    auto held = memo.lock();
    auto entry = known(held);
    const std::optional<std::pair<int, Reply>>* read = !entry                           ? nullptr
                                                       : role == ATSPI_ROLE_PUSH_BUTTON ? &entry->buttons
                                                       : !role                          ? &entry->elements
                                                                                        : nullptr;
    Reply reply = read && *read && (*read)->first == count
                      ? copy((*read)->second)
                      : call(bus.get(), name.c_str(), path.c_str(), COLLECTION, "GetMatches",
                             matchArguments(role, count), "(a(so))", timeoutMs);
    if (!reply) return std::nullopt;
    return referencesIn(reply, count > 0 ? static_cast<std::size_t>(count) : ALL).list;
  }

  Memo::Entry* known(const std::shared_ptr<Memo>& held) const {
    if (!held) return nullptr;
    auto found = held->entries.find(Memo::key(name, path));
    return found == held->entries.end() ? nullptr : &found->second;
  }

  // Reads the roles of `nodes` in one round trip; each answers its role from what was read while the
  // returned handle lives.
  std::shared_ptr<Memo> readRoles(const std::vector<std::shared_ptr<Node>>& nodes) const {
    auto held = std::make_shared<Memo>();
    std::vector<Reply> roles(nodes.size());
    {
      DBusBatch batch(bus.get(), timeoutMs);
      for (std::size_t i = 0; i < nodes.size(); ++i)
        batch.add(nodes[i]->name, nodes[i]->path, ACCESSIBLE, "GetRole", nullptr, "(u)", roles[i]);
    }
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      auto& entry = held->entries[Memo::key(nodes[i]->name, nodes[i]->path)];
      entry.roleRead = true;
      if (roles[i]) {
        guint32 role = 0;
        g_variant_get(roles[i].get(), "(u)", &role);
        entry.role = role;
      }
      nodes[i]->memo = held;
    }
    return held;
  }

  static void ask(DBusBatch& batch, const std::string& key, const std::string& attribute, Reply& reply) {
    auto split = key.find('\n');
    std::string elementName = key.substr(0, split), elementPath = key.substr(split + 1);
    if (attribute.empty()) {
      batch.add(elementName, elementPath, ACCESSIBLE, "GetState", nullptr, "(au)", reply);
    } else {
      askLabel(batch, elementName, elementPath, attribute, reply);
    }
  }

  static void settle(Memo& held, const std::string& key, const std::string& attribute, Reply reply) {
    auto& entry = held.entries[key];
    if (attribute.empty()) {
      entry.editable = editableIn(reply);
    } else {
      settleLabel(entry, attribute, std::move(reply));
    }
  }

  bool editable() {
    return editableIn(
        call(bus.get(), name.c_str(), path.c_str(), ACCESSIBLE, "GetState", nullptr, "(au)", timeoutMs));
  }

  std::shared_ptr<GDBusConnection> bus;
  std::string name;
  std::string path;
  int timeoutMs;
  std::weak_ptr<Memo> memo;        // what the read-ahead under way learnt, while it lasts
  std::optional<guint32> lastRole; // as read last
  // The buttons it listed last time: their labels are read first at the next pass, with the listing.
  References lastListed;
};

} // namespace

// The check runs every second while watching, even while accessibility is off: two calls a second for
// an answer that changes rarely. The launcher signals every change of it on the session bus (its status
// properties, its name coming and going), so the last answer is kept until such a signal arrives, and
// any signal only leads to asking again: a signal never decides the answer itself.
struct AtSpi::Trust {
  std::mutex lock;
  // The signals are queued here and handled at the next check, on the thread that checks.
  GMainContext* context = g_main_context_new();
  std::shared_ptr<GDBusConnection> session; // the bus watched
  std::vector<guint> subscriptions;
  std::optional<bool> known; // the last settled answer, while no change was signalled

  Trust() = default;
  Trust(const Trust&) = delete;
  Trust& operator=(const Trust&) = delete;
  ~Trust() {
    watch(nullptr);
    g_main_context_unref(context);
  }

  static void changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                      gpointer self) {
    static_cast<Trust*>(self)->known.reset();
  }

  void handleSignals() {
    while (g_main_context_iteration(context, FALSE)) {
    }
  }

  void watch(const std::shared_ptr<GDBusConnection>& bus) {
    for (guint id : subscriptions)
      g_dbus_connection_signal_unsubscribe(session.get(), id);
    subscriptions.clear();
    handleSignals(); // lets go of what the old subscriptions left queued
    known.reset();
    session = bus;
    if (!bus) return;
    g_main_context_push_thread_default(context);
    subscriptions.push_back(g_dbus_connection_signal_subscribe(
        bus.get(), LAUNCHER, PROPERTIES, "PropertiesChanged", LAUNCHER_PATH, STATUS, G_DBUS_SIGNAL_FLAGS_NONE,
        changed, this, nullptr));
    subscriptions.push_back(g_dbus_connection_signal_subscribe(
        bus.get(), "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
        "/org/freedesktop/DBus", LAUNCHER, G_DBUS_SIGNAL_FLAGS_NONE, changed, this, nullptr));
    g_main_context_pop_thread_default(context);
  }
};

AtSpi::AtSpi() : trust(std::make_unique<Trust>()) {}

AtSpi::~AtSpi() = default;

bool AtSpi::trusted() {
  std::lock_guard guard(trust->lock);
  auto session = sessionBus();
  // Watched from before the question is sent, so that no change after its answer goes unseen.
  if (session != trust->session) trust->watch(session);
  trust->handleSignals();
  if (trust->known && !g_dbus_connection_is_closed(session.get())) return *trust->known;
  auto answer = askTrust(session.get());
  if (answer.settled) trust->known = answer.trusted;
  return answer.trusted;
}

std::optional<bool> AtSpi::trustKnown() {
  // A check under way on another thread may be waiting for the bus: then this one does not wait for it.
  std::unique_lock guard(trust->lock, std::try_to_lock);
  if (!guard || !trust->session || g_dbus_connection_is_closed(trust->session.get())) return std::nullopt;
  trust->handleSignals();
  return trust->known;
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
    for (size_t i = 1; i < command.size(); ++i)
      argv.push_back(const_cast<char*>(command[i].c_str()));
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
  // Applications answer with what they like: no reply longer than the watcher can use reaches GIO.
  GDBusConnection* opened = BoundedBus::open(*where, LONGEST_REPLY, STATUS_TIMEOUT_MS / 1000 + 1);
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

std::shared_ptr<void> AtSpi::readFirst(const std::vector<FirstRead>& reads) { return Node::readFirst(reads); }

std::vector<Element> AtSpi::applications(const std::vector<std::string>& names, double timeout) {
  std::vector<Element> list;
  auto connection = accessibilityBus();
  if (!connection) return list;
  int timeoutMs = std::max(1, static_cast<int>(timeout * 1000));
  Node desktop(connection, REGISTRY, ROOT, timeoutMs);
  // The desktop's children are the applications' roots, one bus name each.
  for (const auto& [busName, path] : references(connection.get(), REGISTRY, ROOT, timeoutMs, ALL).list)
    if (known(connection.get(), busName, names, timeoutMs))
      if (auto app = desktop.make(busName.c_str(), path.c_str())) list.push_back(std::move(app));
  return list;
}
