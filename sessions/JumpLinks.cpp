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
#include "sessions/agents/AgentTable.h"

namespace fs = std::filesystem;

namespace {

// Where Electron apps keep their data: $XDG_CONFIG_HOME, else ~/.config.
fs::path configHome() {
  // A relative XDG_CONFIG_HOME is ignored, as the XDG base-directory rules require.
  if (auto config = Paths::env("XDG_CONFIG_HOME"); config && fs::path(*config).is_absolute()) return *config;
  return Paths::home() / ".config";
}

} // namespace

std::optional<std::string> Jump::desktopApp(const Signals::Info& info) {
  const Agent* agent = AgentTable::find(info.agent);
  // A session belongs to a desktop app only when its agent has one and places this host inside it.
  if (!agent || !agent->app || !agent->inApp(info.host)) return std::nullopt;
  return agent->app;
}

bool Jump::isApp(const RunningApp& app, const std::string& id) {
  if (!app.id) return false;
  // The app matches when its window class is any of the classes the id is known under; an app
  // without a class never matches.
  auto names = AgentTable::appNames(id);
  return std::find(names.begin(), names.end(), *app.id) != names.end();
}

std::optional<std::string> Jump::sessionId(const Signals::Info& info) {
  // The id must end the name, in lowercase hex: a stem such as "rollout-x-0123abcd-…" yields its
  // last 36 characters.
  static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");
  fs::path file(info.file);
  const Agent* agent = AgentTable::find(info.agent);
  bool folder = agent && agent->idIsFolder;
  // For an agent whose id names a folder, the log's parent folder is searched instead of the
  // file's stem.
  std::string name = folder ? file.parent_path().filename().string() : file.stem().string();
  std::smatch match;
  if (!std::regex_search(name, match, uuid)) return std::nullopt;
  return match.str();
}

std::optional<std::string> Jump::claudeDesktopId(const std::string& cliSessionId) {
  // Newest first; a file whose date cannot be read counts as the most distant past.
  std::vector<std::pair<fs::file_time_type, fs::path>> files;
  std::error_code error;
  fs::path folder = configHome() / "Claude" / "claude-code-sessions";
  // Any iteration error ends the listing with the files found so far; unreadable folders are
  // skipped.
  for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error), end;
       !error && it != end; it.increment(error)) {
    std::error_code entryError;
    if (it->is_directory(entryError)) continue;
    std::string name = it->path().filename().string();
    if (!name.starts_with("local_") || it->path().extension() != ".json") continue;
    auto date = it->last_write_time(entryError);
    // The minimum time sorts an undated file last.
    files.emplace_back(entryError ? fs::file_time_type::min() : date, it->path());
  }
  // The stable sort keeps directory order among files with equal dates.
  std::stable_sort(files.begin(), files.end(), [](auto& a, auto& b) { return a.first > b.first; });

  static const std::regex localId("local_[A-Za-z0-9-]{1,64}");
  // Only compact JSON matches: no blank may follow the colon.
  std::string needle = "\"cliSessionId\":\"" + cliSessionId + "\"";
  for (auto& [date, path] : files) {
    std::ifstream in(path, std::ios::binary);
    if (!in) continue;
    char head[256];
    // Only the first 256 bytes are searched, so both the needle and the local id must lie within
    // them.
    in.read(head, sizeof head);
    std::string text = repaired(std::string_view(head, static_cast<size_t>(in.gcount())));
    if (text.find(needle) == std::string::npos) continue;
    std::smatch match;
    // The first local id in those bytes is returned, even one before the needle.
    if (std::regex_search(text, match, localId)) return match.str();
  }
  return std::nullopt;
}

std::optional<std::string> Jump::link(const Signals::Info& info) {
  auto id = sessionId(info);
  if (!id) return std::nullopt;
  auto app = desktopApp(info);
  if (!app) return std::nullopt;
  const Agent* agent = AgentTable::ofApp(*app);
  auto text = agent && agent->link ? agent->link(*id) : std::nullopt;
  // The link is dropped unless GLib accepts it as a valid absolute URI.
  if (!text || !g_uri_is_valid(text->c_str(), G_URI_FLAGS_NONE, nullptr)) return std::nullopt;
  return text;
}
