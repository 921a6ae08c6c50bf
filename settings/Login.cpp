#include "settings/Login.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <glib.h>

#include "core/Log.h"
#include "platform/Paths.h"

namespace {

std::filesystem::path configHome() {
  if (auto c = Paths::env("XDG_CONFIG_HOME"); c && !c->empty() && std::filesystem::path(*c).is_absolute())
    return *c;
  return Paths::home() / ".config";
}

// The program a login should start: the running one, which is this install's bin/quillo.
std::filesystem::path program() { return Paths::executable().value_or("quillo"); }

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
  GKeyFile* file = g_key_file_new();
  const char* group = "Desktop Entry";
  g_key_file_set_string(file, group, "Type", "Application");
  g_key_file_set_string(file, group, "Name", "Quillo");
  g_key_file_set_string(file, group, "Comment", "A desktop companion for your coding agents");
  // The key file writer escapes backslashes once more, as the rules for string values want.
  g_key_file_set_string(file, group, "Exec", execArgument(program.string()).c_str());
  g_key_file_set_string(file, group, "Icon", "quillo");
  g_key_file_set_boolean(file, group, "Terminal", FALSE);
  g_key_file_set_boolean(file, group, "X-GNOME-Autostart-enabled", TRUE);
  gchar* data = g_key_file_to_data(file, nullptr, nullptr);
  std::string text(data);
  g_free(data);
  g_key_file_free(file);
  return text;
}

Login::State Login::state() {
  State state;
  GKeyFile* file = g_key_file_new();
  if (g_key_file_load_from_file(file, entry().c_str(), G_KEY_FILE_NONE, nullptr)) {
    const char* group = "Desktop Entry";
    // A desktop's startup tool switches an entry off by marking it rather than deleting it.
    auto flag = [&](const char* key, bool fallback) {
      GError* error = nullptr;
      gboolean value = g_key_file_get_boolean(file, group, key, &error);
      if (error) {
        g_error_free(error);
        return fallback;
      }
      return value != FALSE;
    };
    state.on = g_key_file_has_group(file, group) && !flag("Hidden", false) &&
               flag("X-GNOME-Autostart-enabled", true);
  }
  g_key_file_free(file);
  return state;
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
