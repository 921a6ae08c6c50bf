/*
 * Gathers what the support actions need and hands addresses to the desktop through GIO's
 * default-program lookup. The feedback e-mail is built from pieces: the string table's subject and
 * prompts, a system line from os-release and uname, the agent line and the log's end, all
 * percent-encoded into one mailto URI. Every launch failure goes through cannotOpen, which logs it
 * and shows what the user can copy. showLog asks the file manager over the session bus first and
 * falls back to opening the folder.
 */
#include "settings/Support.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>

#include <gio/gio.h>
#include <glib.h>
#include <sys/utsname.h>

#include "characters/Pets.h"
#include "core/Globals.h"
#include "core/Log.h"
#include "core/State.h"
#include "platform/FileText.h"
#include "sessions/Signals.h"
#include "sessions/agents/AgentTable.h"
#include "shell/Alert.h"
#include "shell/Texts.h"

std::string agentName(const std::string& id) {
  const Agent* agent = AgentTable::find(id);
  return agent ? agent->product : id;
}

const std::string Support::site = QUILLO_SITE;
const std::string Support::email = QUILLO_SUPPORT_EMAIL;
const std::string Support::discord = QUILLO_COMMUNITY;

std::filesystem::path Support::logFile() { return DATA_DIR / "app.log"; }

namespace {

// A key missing from the table yields `fallback`; a key present with any text, even empty, yields
// that text.
std::string lookUp(const StringTable& t, const std::string& key, const std::string& fallback) {
  auto text = t.find(key);
  return text == t.end() ? fallback : text->second;
}

// The search resumes after the inserted text, so a replacement containing `what` is not replaced
// again: "{v}" with "x{v}" gives "x{v}" once.
void replaceAll(std::string& text, const std::string& what, const std::string& with) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

// Gives nothing both when the file can't be read and when its bytes are not valid UTF-8, so
// callers treat the two alike.
std::optional<std::string> readUtf8(const std::filesystem::path& file) {
  auto bytes = readFileText(file);
  if (!bytes || !g_utf8_validate(bytes->data(), static_cast<gssize>(bytes->size()), nullptr)) return std::nullopt;
  return bytes;
}

// One value of an os-release line: quoted as in a shell, with backslash escapes inside the quotes.
std::string unquoted(const std::string& value) {
  // A value shorter than two characters, unquoted, or with mismatched ends comes back unchanged.
  if (value.size() < 2 || (value.front() != '"' && value.front() != '\'') || value.back() != value.front())
    return value;
  std::string inner = value.substr(1, value.size() - 2);
  // Single quotes keep everything literal, backslashes included.
  if (value.front() == '\'') return inner;
  std::string text;
  for (size_t i = 0; i < inner.size(); ++i) {
    // Inside double quotes a backslash takes the next character as is, so a\"b gives a"b; a lone
    // backslash at the very end is kept.
    if (inner[i] == '\\' && i + 1 < inner.size()) ++i;
    text += inner[i];
  }
  return text;
}

// Hands `uri` to the desktop's default program for it: none when one took it, else the reason.
std::optional<std::string> launch(const std::string& uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return std::nullopt;
  // A failed call may leave no GError, hence the fixed reason.
  std::string reason = error ? error->message : "no program took it";
  g_clear_error(&error);
  return reason;
}

// Nothing could open `shown`: one log line, and the user is told, with `shown` to copy.
void cannotOpen(const std::string& shown, const std::string& reason, const std::string& key,
                const std::string& fallback) {
  log("[support] couldn't open " + shown + ":", reason);
  Alert::run({.message = text(strings(), key, fallback), .informative = shown});
}

void openFolder(const std::filesystem::path& folder, const std::filesystem::path& file) {
  GFile* handle = g_file_new_for_path(folder.c_str());
  gchar* uri = g_file_get_uri(handle);
  // Only the folder is opened; the alert shows the file's own path so the user can find the log in
  // it.
  if (auto reason = launch(uri))
    cannotOpen(file.string(), *reason, "open.noFiles", "No file manager could show the log. You'll find it here:");
  g_free(uri);
  g_object_unref(handle);
}

} // namespace

std::string Support::distribution(const std::string& osRelease) {
  std::map<std::string, std::string> fields;
  std::istringstream lines(osRelease);
  for (std::string line; std::getline(lines, line);) {
    size_t equals = line.find('=');
    // Blank lines, comments and lines without '=' are skipped; a key given twice keeps its last
    // value.
    if (line.empty() || line[0] == '#' || equals == std::string::npos) continue;
    fields[line.substr(0, equals)] = unquoted(line.substr(equals + 1));
  }
  // With PRETTY_NAME empty, NAME=Foo and VERSION_ID=2 give "Foo 2", and NAME alone gives "Foo".
  if (!fields["PRETTY_NAME"].empty()) return fields["PRETTY_NAME"];
  std::string name = fields["NAME"];
  if (!name.empty() && !fields["VERSION_ID"].empty()) name += " " + fields["VERSION_ID"];
  return name;
}

Support::System Support::system() {
  System system;
  auto osRelease = readUtf8("/etc/os-release");
  // The second path is read only when the first is missing, unreadable or not UTF-8.
  if (!osRelease) osRelease = readUtf8("/usr/lib/os-release");
  system.distribution = distribution(osRelease.value_or(""));
  if (system.distribution.empty()) system.distribution = "Linux";
  struct utsname names {};
  // When uname fails, kernel and machine stay empty.
  if (uname(&names) == 0) {
    // Fields end at their first NUL; broken sequences are repaired rather than dropped.
    auto field = [](const char* raw) {
      gchar* valid = g_utf8_make_valid(raw, static_cast<gssize>(strnlen(raw, sizeof names.release)));
      std::string text(valid);
      g_free(valid);
      return text;
    };
    system.kernel = field(names.release);
    system.machine = field(names.machine);
  }
  return system;
}

std::string Support::agentLine(const std::set<std::string>& found,
                               const std::map<std::string, bool>& switches) {
  std::string line;
  // Every agent of the table is listed, found or not; an agent missing from `switches` counts as
  // on, so only an explicit false adds "(off)". Found {a} with a switched off gives "A ✓ (off), B
  // –".
  for (auto& agent : AgentTable::all()) {
    if (!line.empty()) line += ", ";
    line += agent.product;
    line += found.contains(agent.id) ? " \u2713" : " \u2013";
    auto on = switches.find(agent.id);
    if (on != switches.end() && !on->second) line += " (off)";
  }
  return line;
}

std::vector<std::string> Support::logTail(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  // The log only grows: only its end is read, and a window that begins inside the file begins inside a
  // line, which is not quoted.
  auto tail = readFileTail(file, LOG_TAIL_MAX);
  if (!tail) return lines;
  std::string_view text = tail->bytes;
  // When the read began inside the file, everything up to the first newline is dropped; a window
  // with no newline at all leaves nothing.
  if (!tail->whole) {
    auto feed = text.find('\n');
    text.remove_prefix(feed == std::string_view::npos ? text.size() : feed + 1);
  }
  // One invalid byte anywhere in the window discards the whole tail.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return lines;
  std::istringstream stream{std::string(text)};
  for (std::string line; std::getline(stream, line, '\n');)
    if (!line.empty()) lines.push_back(line);
  if (lines.size() > 20) lines.erase(lines.begin(), lines.end() - 20);
  for (auto& line : lines) {
    // The cut counts characters, not bytes, and lands on a character boundary, so a line of 250
    // characters keeps its first 200 whole.
    if (g_utf8_strlen(line.c_str(), static_cast<gssize>(line.size())) <= 200) continue;
    const char* end = g_utf8_offset_to_pointer(line.c_str(), 200);
    line.resize(static_cast<size_t>(end - line.c_str()));
  }
  return lines;
}

std::string Support::body(const StringTable& t, const System& system, const std::string& agents,
                          const std::string& petId, const std::vector<std::string>& tail) {
  // The two empty lines after the prompt leave room for the user's words above the "---" line that
  // opens the generated part.
  std::vector<std::string> lines{
      lookUp(t, "feedback.prompt", ""),
      "",
      "",
      "---",
      "Quillo " + Pets::appVersion() + " \u00B7 " + system.distribution + " \u00B7 Linux " + system.kernel +
          " \u00B7 " + system.machine,
      agents,
      "pet: " + petId,
      "",
      lookUp(t, "feedback.log", ""),
  };
  lines.insert(lines.end(), tail.begin(), tail.end());
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i)
    text += (i ? "\n" : "") + lines[i];
  return text;
}

std::string Support::subject(const StringTable& t) {
  std::string text = lookUp(t, "feedback.subject", "Quillo {v}");
  replaceAll(text, "{v}", Pets::appVersion());
  return text;
}

std::string Support::encode(const std::string& text) {
  static const std::string unreserved = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~";
  static const char* hex = "0123456789ABCDEF";
  std::string encoded;
  // Bytes, not characters, are encoded, so é's two UTF-8 bytes give %C3%A9 and a space gives %20.
  for (unsigned char c : text) {
    if (unreserved.find(static_cast<char>(c)) != std::string::npos) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += hex[c >> 4];
      encoded += hex[c & 15];
    }
  }
  return encoded;
}

std::string Support::mailto(const std::string& subject, const std::string& body) {
  return "mailto:" + email + "?subject=" + encode(subject) + "&body=" + encode(body);
}

void Support::report() {
  StringTable t = strings();
  std::string agents = agentLine(Signals::found(), AgentTable::settings());
  std::string text = mailto(subject(t), body(t, system(), agents, Pets::currentId(), logTail(logFile())));
  // A text that GLib does not accept as a URI is dropped without an alert or log line.
  if (!g_uri_is_valid(text.c_str(), G_URI_FLAGS_NONE, nullptr)) return;
  if (auto reason = launch(text))
    cannotOpen(email, *reason, "open.noMail", "No mail program could write your feedback. You can send it to:");
}

void Support::openLink(const std::string& address) {
  if (auto reason = launch(address))
    cannotOpen(address, *reason, "open.noBrowser", "No web browser could open this address:");
}

void Support::showLog() {
  std::filesystem::path file = logFile();
  // Without a session bus the file manager can't be reached, so the folder opens directly.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) {
    openFolder(file.parent_path(), file);
    return;
  }
  GFile* handle = g_file_new_for_path(file.c_str());
  gchar* uri = g_file_get_uri(handle);
  const gchar* uris[] = {uri, nullptr};
  // The file manager's own interface selects the file in its folder; without one the folder opens.
  auto* shown = std::make_unique<std::filesystem::path>(file).release();
  // The call gives up after 5000 ms; a timeout or an error reply, such as no file manager owning
  // the name, leads to opening the folder.
  g_dbus_connection_call(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::filesystem::path> file(static_cast<std::filesystem::path*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply) {
          g_variant_unref(reply);
        } else {
          g_error_free(error);
          openFolder(file->parent_path(), *file);
        }
      },
      shown);
  // The variant holds its own copy of the URI, so it and the file handle can go before the reply
  // arrives.
  g_free(uri);
  g_object_unref(handle);
  g_object_unref(bus);
}
