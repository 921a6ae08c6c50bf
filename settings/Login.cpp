#include "settings/Login.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <optional>
#include <vector>

#include "core/Log.h"
#include "platform/FileText.h"
#include "platform/Paths.h"
#include "settings/ExecLine.h"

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

// The word of a command that names the program it starts: the first, or the first after `env NAME=value…`
// (whose options are not read through: then env is the program). Words are read only as far as the
// program word; what is looked for in them ("env" at the end, "-" first, "=") is the same with their "%%"
// expanded.
size_t programWord(const std::string& line) {
  size_t k = 0, first = 0;
  ExecLine::eachWord(line, [&](const ExecLine::Word& word) {
    size_t at = k++;
    if (at == 0) return word.text == "env" || word.text.ends_with("/env");
    if (word.text.starts_with('-')) return false;
    if (word.text.find('=') == std::string::npos) {
      first = at;
      return false;
    }
    return true;
  });
  return first;
}

// The file a word names: a path, or for the program word also a bare name looked up in PATH. None for a
// word too long to name a file.
std::optional<std::filesystem::path> named(const std::string& word, bool program) {
  if (word.size() >= PATH_MAX) return std::nullopt;
  if (word.find('/') != std::string::npos) return word;
  if (!program || word.size() > NAME_MAX) return std::nullopt;
  gchar* found = g_find_program_in_path(word.c_str());
  if (!found) return std::nullopt;
  std::filesystem::path file(found);
  g_free(found);
  return file;
}

// Which file a path names, whatever the name: one look instead of two for each word compared.
std::optional<std::pair<dev_t, ino_t>> identity(const std::filesystem::path& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return std::pair{info.st_dev, info.st_ino};
}

// Whether the entry is this program's: its Exec line names the running program's file, as its program
// or as any other word, or inside a word that is a command itself (`sh -c '"…/quillo" --flag'`, read by
// the same rules, its words as paths only). A wrapper the user wrote around the program is theirs to
// keep; reading it as off would offer to write the plain entry over it.
bool startsThisProgram(GKeyFile* file) {
  auto line = exec(file);
  auto running = Paths::executable();
  auto program = running ? identity(*running) : std::nullopt;
  if (!line || !program) return false;
  auto isRunning = [&](const std::optional<std::filesystem::path>& path) {
    return path && identity(*path) == program;
  };
  size_t first = programWord(*line), k = 0;
  bool found = false;
  ExecLine::eachWord(*line, [&](const ExecLine::Word& written) {
    std::string word = ExecLine::expanded(written.text);
    found = isRunning(named(word, k++ == first));
    // Only a word with blanks, quotes or escapes in it can hold a command of several words.
    if (!found && word.find_first_of(" \t\n'\"\\") != std::string::npos)
      ExecLine::eachWord(word, [&](const ExecLine::Word& part) {
        found = isRunning(named(part.text, false));
        return !found;
      });
    return !found;
  });
  return found;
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

Login::State Login::state() {
  State state;
  KeyFile file = load(G_KEY_FILE_NONE);
  state.on = file && switchedOn(file.get()) && startsThisProgram(file.get());
  return state;
}

void Login::follow() {
  KeyFile file = load(static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS));
  auto running = Paths::executable();
  if (!file || !running || !switchedOn(file.get())) return;
  auto line = exec(file.get());
  if (!line) return;
  size_t program = programWord(*line), k = 0, from = 0, to = 0;
  std::filesystem::path gone;
  bool told = ExecLine::eachWord(
      *line,
      [&](const ExecLine::Word& word) {
        if (k++ < program) return true;
        gone = ExecLine::expanded(word.text);
        from = word.from;
        to = word.to;
        return false;
      },
      true);
  // Only a program that is gone (the bundle was renamed or moved since) is followed: an entry naming any
  // program that is there, or a bare name, is the user's choice.
  std::error_code error;
  if (!told || !gone.is_absolute() ||
      std::filesystem::status(gone, error).type() != std::filesystem::file_type::not_found)
    return;
  // Only the program's word changes: the other words as they are written, and the rest of the entry.
  std::string followed = line->substr(0, from) + execArgument(running->string()) + line->substr(to);
  g_key_file_set_string(file.get(), GROUP, "Exec", followed.c_str());
  GError* failure = nullptr;
  if (!g_key_file_save_to_file(file.get(), entry().c_str(), &failure)) {
    log("[settings] login item:", failure->message);
    g_error_free(failure);
    return;
  }
  log("[settings] login item follows the program:", outsideText(gone.string()), "->", running->string());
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
