// The agents' side files: the Codex thread index, Copilot's workspace file beside each log, and the
// working folder that Grok encodes in the folder above each session.
#include <glib.h>
#include <sys/stat.h>

#include "platform/FileText.h"
#include "sessions/RecordFields.h"
#include "sessions/Signals.h"
#include "sessions/agents/Agent.h"

namespace {

// How much of each side file is read at most; a larger file reads as missing. The index holds one line
// per Codex session ever named, so it may grow large; the other two hold a path or a few fields.
constexpr std::size_t CODEX_INDEX_MAX = 32u << 20;
constexpr std::size_t WORKSPACE_MAX = 1u << 20;
constexpr std::size_t CWD_MAX = 64u << 10;

std::optional<std::string> readUtf8(const std::filesystem::path& path, std::size_t maxBytes) {
  auto text = readFileText(path, maxBytes);
  if (!text || !g_utf8_validate(text->data(), static_cast<gssize>(text->size()), nullptr)) return std::nullopt;
  return text;
}

std::vector<std::string_view> nonEmptyLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string trim(std::string_view text, const char* blanks) {
  auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(blanks);
  return std::string(text.substr(first, last - first + 1));
}

// What the Codex index cache was built from. Besides the modification date, the file's path and size
// are compared too: a file system stamps times coarsely, and an index rewritten within one stamp must
// not keep its old names.
struct IndexStamp {
  std::string path;
  timespec modified{};
  off_t size = 0;
  bool operator==(const IndexStamp& other) const {
    return path == other.path && modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec && size == other.size;
  }
};

struct CodexIndex {
  std::optional<IndexStamp> stamp;
  std::shared_ptr<const std::map<std::string, std::string>> names =
      std::make_shared<const std::map<std::string, std::string>>();
};

CodexIndex& codexIndex() {
  static CodexIndex cache;
  return cache;
}

} // namespace

std::shared_ptr<const std::map<std::string, std::string>> Signals::codexNames() {
  auto path = (home() / ".codex" / "session_index.jsonl").string();
  std::optional<IndexStamp> stamp;
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) stamp = IndexStamp{path, info.st_mtim, info.st_size};

  CodexIndex& cache = codexIndex();
  if (stamp == cache.stamp) return cache.names;

  std::map<std::string, std::string> names;
  auto text = stamp ? readFileText(path, CODEX_INDEX_MAX) : std::nullopt;
  for (auto line : nonEmptyLines(text ? *text : std::string_view())) {
    auto object = nlohmann::json::parse(line.begin(), line.end(), nullptr, false);
    auto id = RecordFields::text(object, "id");
    if (!id) continue;
    if (auto name = clean(RecordFields::text(object, "thread_name"))) {
      names[*id] = *name;
    } else {
      names.erase(*id);
    }
  }
  cache = CodexIndex{stamp, std::make_shared<const std::map<std::string, std::string>>(std::move(names))};
  return cache.names;
}

void Signals::sideTitle(const Agent& agent, const Agent::TitleLookup& lookup, const std::string& key) {
  if (auto name = lookup(key)) {
    titles[key] = Title{*name, true};
  } else if (agent.titlesErased) {
    titles.erase(key);
  }
}

void Signals::pollTitles(const Agent& agent, const std::vector<const std::string*>& keys) {
  // Only the sessions whose log is the agent's: their keys mostly follow one another in `fileSource` too
  // (both tables are in key order), so the entry after the last one found is tried first.
  std::vector<const std::string*> logs;
  auto source = fileSource.end();
  for (const auto* key : keys) {
    if (source == fileSource.end() || ++source == fileSource.end() || source->first != *key)
      source = fileSource.find(*key);
    if (source != fileSource.end() && source->second == agent.id) logs.push_back(key);
  }
  if (logs.empty()) return; // the side file is read only for sessions that need it
  auto lookup = agent.sideTitles();
  for (const auto* key : logs) sideTitle(agent, lookup, *key);
}

std::string Signals::codexId(const std::string& path) {
  // The file name without its extension (as a path's stem: a name that only begins with a dot keeps it).
  std::string_view file = path;
  file.remove_prefix(file.rfind('/') == std::string_view::npos ? 0 : file.rfind('/') + 1);
  if (auto dot = file.rfind('.'); dot != std::string_view::npos && dot > 0 && file != "..")
    file = file.substr(0, dot);
  std::string name(file);
  // The last 36 characters (a UUID), counted in characters rather than bytes.
  auto size = static_cast<gssize>(name.size());
  if (!g_utf8_validate(name.c_str(), size, nullptr)) return name.size() <= 36 ? name : name.substr(name.size() - 36);
  glong length = g_utf8_strlen(name.c_str(), size);
  if (length <= 36) return name;
  return g_utf8_offset_to_pointer(name.c_str(), length - 36);
}

std::optional<std::string> Signals::copilotTitle(const std::string& path) {
  auto text = readUtf8(std::filesystem::path(path).parent_path() / "workspace.yaml", WORKSPACE_MAX);
  if (!text) return std::nullopt;
  for (auto line : nonEmptyLines(*text)) {
    if (!line.starts_with("name:")) continue;
    std::string value = trim(line.substr(5), " \t");
    if (value.size() > 1 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    return clean(value);
  }
  return std::nullopt;
}

std::optional<std::string> Signals::grokCwd(const std::string& path) {
  auto folder = std::filesystem::path(path).parent_path().parent_path();
  std::string name = folder.filename().string();
  if (char* decoded = g_uri_unescape_string(name.c_str(), nullptr)) {
    std::string value(decoded);
    g_free(decoded);
    if (g_utf8_validate(value.c_str(), -1, nullptr) && value.starts_with("/")) return value;
  }
  auto text = readUtf8(folder / ".cwd", CWD_MAX);
  if (!text) return std::nullopt;
  return trim(*text, " \t\r\n\v\f");
}

std::string Signals::grokSession(const std::string& path) {
  return std::filesystem::path(path).parent_path().filename().string();
}
