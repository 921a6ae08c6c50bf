// The desktop-app side of bringing a session forward: which desktop app a session belongs to, the
// agent's own session id, and the deep link that opens the session in its app.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

#include <glib.h>

#include "platform/Paths.h"
#include "sessions/Jump.h"

namespace fs = std::filesystem;

namespace {

const std::map<std::string, std::vector<std::string>>& classes() {
  static const std::map<std::string, std::vector<std::string>> known{
      {Jump::CLAUDE_DESKTOP, {Jump::CLAUDE_DESKTOP, "Claude", "claude-desktop"}},
  };
  return known;
}

// Where Electron apps keep their data: $XDG_CONFIG_HOME, else ~/.config.
fs::path configHome() {
  if (auto config = Paths::env("XDG_CONFIG_HOME"); config && fs::path(*config).is_absolute()) return *config;
  return Paths::home() / ".config";
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return g_ascii_tolower(c); });
  return text;
}

} // namespace

std::optional<std::string> Jump::desktopApp(const Signals::Info& info) {
  if (info.agent == "claude" && (info.host == "claude-desktop" || info.host == "claude-chat")) return CLAUDE_DESKTOP;
  if (info.agent == "codex" && info.host && lower(*info.host).find("desktop") != std::string::npos)
    return CODEX_DESKTOP;
  if (info.agent == "copilot") return COPILOT_DESKTOP;
  return std::nullopt;
}

bool Jump::isApp(const RunningApp& app, const std::string& id) {
  if (!app.id) return false;
  auto known = classes().find(id);
  if (known == classes().end()) return *app.id == id;
  return std::find(known->second.begin(), known->second.end(), *app.id) != known->second.end();
}

std::optional<std::string> Jump::sessionId(const Signals::Info& info) {
  static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");
  fs::path file(info.file);
  std::string name = info.agent == "copilot" ? file.parent_path().filename().string() : file.stem().string();
  std::smatch match;
  if (!std::regex_search(name, match, uuid)) return std::nullopt;
  return match.str();
}

std::optional<std::string> Jump::claudeDesktopId(const std::string& cliSessionId) {
  // Newest first; a file whose date cannot be read counts as the most distant past.
  std::vector<std::pair<fs::file_time_type, fs::path>> files;
  std::error_code error;
  fs::path folder = configHome() / "Claude" / "claude-code-sessions";
  for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error), end;
       !error && it != end; it.increment(error)) {
    std::error_code entryError;
    if (it->is_directory(entryError)) continue;
    std::string name = it->path().filename().string();
    if (!name.starts_with("local_") || it->path().extension() != ".json") continue;
    auto date = it->last_write_time(entryError);
    files.emplace_back(entryError ? fs::file_time_type::min() : date, it->path());
  }
  std::stable_sort(files.begin(), files.end(), [](auto& a, auto& b) { return a.first > b.first; });

  static const std::regex localId("local_[A-Za-z0-9-]{1,64}");
  std::string needle = "\"cliSessionId\":\"" + cliSessionId + "\"";
  for (auto& [date, path] : files) {
    std::ifstream in(path, std::ios::binary);
    if (!in) continue;
    char head[256];
    in.read(head, sizeof head);
    std::string text = repaired(std::string_view(head, static_cast<size_t>(in.gcount())));
    if (text.find(needle) == std::string::npos) continue;
    std::smatch match;
    if (std::regex_search(text, match, localId)) return match.str();
  }
  return std::nullopt;
}

std::optional<std::string> Jump::link(const Signals::Info& info) {
  auto id = sessionId(info);
  if (!id) return std::nullopt;
  auto app = desktopApp(info);
  if (!app) return std::nullopt;
  std::string text;
  if (*app == CODEX_DESKTOP) {
    text = "codex://threads/" + *id;
  } else if (*app == CLAUDE_DESKTOP) {
    auto local = claudeDesktopId(*id);
    if (!local) return std::nullopt;
    text = "claude://code/continue?session=" + *local;
  } else if (*app == COPILOT_DESKTOP) {
    text = "ghapp://sessions/" + *id;
  } else {
    return std::nullopt;
  }
  if (!g_uri_is_valid(text.c_str(), G_URI_FLAGS_NONE, nullptr)) return std::nullopt;
  return text;
}
