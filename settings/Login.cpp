#include "settings/Login.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <glib.h>

#include <memory>

#include "core/Log.h"
#include "platform/FileText.h"
#include "platform/Paths.h"

namespace {

std::filesystem::path configHome() {
  if (auto c = Paths::env("XDG_CONFIG_HOME"); c && !c->empty() && std::filesystem::path(*c).is_absolute())
    return *c;
  return Paths::home() / ".config";
}

// The program a login should start: the running one, which is this install's bin/quillo.
std::filesystem::path program() { return Paths::executable().value_or("quillo"); }

constexpr const char* GROUP = "Desktop Entry";

struct KeyFileFree {
  void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileFree>;

// A desktop entry is a few lines; anything larger is no entry of ours.
constexpr std::size_t ENTRY_MAX = 1u << 20;

// The entry; none when there is none, it is no regular file of a sensible size (a named pipe would hold
// the reading for ever), or it holds no desktop entry.
KeyFile load(GKeyFileFlags flags) {
  auto text = readFileText(Login::entry(), ENTRY_MAX);
  KeyFile file(g_key_file_new());
  if (!text || !g_key_file_load_from_data(file.get(), text->data(), text->size(), flags, nullptr) ||
      !g_key_file_has_group(file.get(), GROUP))
    return nullptr;
  return file;
}

// A desktop's startup tool switches an entry off by marking it rather than deleting it.
bool switchedOn(GKeyFile* file) {
  auto flag = [&](const char* key, bool fallback) {
    GError* error = nullptr;
    gboolean value = g_key_file_get_boolean(file, GROUP, key, &error);
    if (error) {
      g_error_free(error);
      return fallback;
    }
    return value != FALSE;
  };
  return !flag("Hidden", false) && flag("X-GNOME-Autostart-enabled", true);
}

std::optional<std::string> exec(GKeyFile* file) {
  gchar* line = g_key_file_get_string(file, GROUP, "Exec", nullptr);
  if (!line) return std::nullopt;
  std::string text(line);
  g_free(line);
  return text;
}

// Whether the entry starts the running program's file, under whatever name.
bool startsThisProgram(GKeyFile* file) {
  auto line = exec(file);
  auto named = line ? Login::execProgram(*line) : std::nullopt;
  auto running = Paths::executable();
  std::error_code error;
  return named && running && std::filesystem::equivalent(*named, *running, error);
}

// The tools the usual desktops offer for their login programs, by desktop-file id.
constexpr const char* STARTUP_TOOLS[] = {
    "gnome-session-properties.desktop", "xfce-session-settings.desktop",     "lxqt-config-session.desktop",
    "mate-session-properties.desktop",  "cinnamon-settings-startup.desktop",
};

} // namespace

std::filesystem::path Login::entry() { return configHome() / "autostart" / "quillo.desktop"; }

std::string Login::execArgument(const std::string& argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    // A lone percent sign would start a field code.
    quoted += c == '%' ? std::string("%%") : std::string(1, c);
  }
  return quoted + "\"";
}

std::string Login::entryText(const std::filesystem::path& program) {
  KeyFile file(g_key_file_new());
  g_key_file_set_string(file.get(), GROUP, "Type", "Application");
  g_key_file_set_string(file.get(), GROUP, "Name", "Quillo");
  g_key_file_set_string(file.get(), GROUP, "Comment", "A desktop companion for your coding agents");
  // The key file writer escapes backslashes once more, as the rules for string values want.
  g_key_file_set_string(file.get(), GROUP, "Exec", execArgument(program.string()).c_str());
  g_key_file_set_string(file.get(), GROUP, "Icon", "quillo");
  g_key_file_set_boolean(file.get(), GROUP, "Terminal", FALSE);
  g_key_file_set_boolean(file.get(), GROUP, "X-GNOME-Autostart-enabled", TRUE);
  gchar* data = g_key_file_to_data(file.get(), nullptr, nullptr);
  std::string text(data);
  g_free(data);
  return text;
}

std::optional<std::filesystem::path> Login::execProgram(const std::string& exec) {
  gint argc = 0;
  gchar** argv = nullptr;
  if (!g_shell_parse_argv(exec.c_str(), &argc, &argv, nullptr)) return std::nullopt;
  std::string first = argv[0];
  g_strfreev(argv);
  // "%%" is how an Exec line writes a percent sign.
  for (size_t at = first.find("%%"); at != std::string::npos; at = first.find("%%", at + 1))
    first.erase(at, 1);
  if (first.find('/') != std::string::npos) return first;
  gchar* found = g_find_program_in_path(first.c_str());
  if (!found) return std::nullopt;
  std::filesystem::path program(found);
  g_free(found);
  return program;
}

Login::State Login::state() {
  State state;
  KeyFile file = load(G_KEY_FILE_NONE);
  state.on = file && switchedOn(file.get()) && startsThisProgram(file.get());
  return state;
}

void Login::follow() {
  KeyFile file = load(static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS));
  auto running = Paths::executable();
  if (!file || !running || !switchedOn(file.get()) || startsThisProgram(file.get())) return;
  std::string before = exec(file.get()).value_or("");
  // Only the program changes: whatever else the user or a startup tool put in the entry stays.
  g_key_file_set_string(file.get(), GROUP, "Exec", execArgument(running->string()).c_str());
  GError* failure = nullptr;
  if (!g_key_file_save_to_file(file.get(), entry().c_str(), &failure)) {
    log("[settings] login item:", failure->message);
    g_error_free(failure);
    return;
  }
  auto named = execProgram(before);
  log("[settings] login item follows the program:", named ? named->string() : before, "->", running->string());
}

void Login::set(bool on) {
  std::filesystem::path file = entry();
  std::error_code error;
  if (!on) {
    if (!std::filesystem::remove(file, error) && error) log("[settings] login item:", error.message());
    return;
  }
  std::filesystem::create_directories(file.parent_path(), error);
  if (error) {
    log("[settings] login item:", error.message());
    return;
  }
  std::string text = entryText(program());
  GError* failure = nullptr;
  if (!g_file_set_contents(file.c_str(), text.data(), static_cast<gssize>(text.size()), &failure)) {
    log("[settings] login item:", failure->message);
    g_error_free(failure);
  }
}

void Login::openSettings() {
  for (const char* id : STARTUP_TOOLS) {
    GDesktopAppInfo* tool = g_desktop_app_info_new(id);
    if (!tool) continue;
    gboolean launched = g_app_info_launch(G_APP_INFO(tool), nullptr, nullptr, nullptr);
    g_object_unref(tool);
    if (launched) return;
  }
  std::filesystem::path folder = entry().parent_path();
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  GFile* handle = g_file_new_for_path(folder.c_str());
  gchar* uri = g_file_get_uri(handle);
  g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
  g_free(uri);
  g_object_unref(handle);
}
