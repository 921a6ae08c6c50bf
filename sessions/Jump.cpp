#include "sessions/Jump.h"

#include <charconv>
#include <filesystem>
#include <regex>
#include <set>

#include <gio/gio.h>

#include "core/Log.h"
#include "platform/Owned.h"
#include "platform/Split.h"
#include "sessions/agents/AgentTable.h"

namespace fs = std::filesystem;

namespace {

using Subprocess = Owned<GSubprocess, g_object_unref>;

// Runs `argv` to its end; its standard output, or none when it cannot be started.
std::optional<std::string> outputOf(const std::vector<const char*>& argv) {
  Subprocess process(g_subprocess_newv(
      argv.data(), GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDIN_INHERIT), nullptr));
  if (!process) return std::nullopt;
  GBytes* bytes = nullptr;
  g_subprocess_communicate(process.get(), nullptr, nullptr, &bytes, nullptr, nullptr);
  Owned<GBytes, g_bytes_unref> out(bytes);
  if (!out) return std::string();
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(out.get(), &size));
  return data ? std::string(data, size) : std::string();
}

std::optional<std::string> listProcesses() {
  return outputOf({"/bin/ps", "-axo", "pid=,ppid=,tty=,comm=", nullptr});
}

std::optional<std::string> processFolder(int32_t pid) {
  std::error_code error;
  auto folder = fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd", error);
  if (error) return std::nullopt;
  return Jump::repaired(folder.native());
}

bool openUri(const std::string& uri) {
  GError* error = nullptr;
  gboolean opened = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
  g_clear_error(&error);
  return opened;
}

// Runs a command without a shell and waits for it; the error when it could not start or failed.
std::optional<std::string> runCommand(const std::vector<std::string>& argv) {
  std::vector<const char*> args;
  for (auto& arg : argv) args.push_back(arg.c_str());
  args.push_back(nullptr);
  GError* error = nullptr;
  Subprocess process(g_subprocess_newv(
      args.data(), GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_PIPE), &error));
  if (!process) {
    std::string message = error ? error->message : "cannot start " + argv.front();
    g_clear_error(&error);
    return message;
  }
  gchar* text = nullptr;
  g_subprocess_communicate_utf8(process.get(), nullptr, nullptr, nullptr, &text, nullptr);
  Owned<gchar, g_free> err(text);
  if (g_subprocess_get_successful(process.get())) return std::nullopt;
  std::string message = err ? g_strstrip(err.get()) : "";
  if (message.empty()) return "exit status " + std::to_string(g_subprocess_get_exit_status(process.get()));
  return message;
}

// A decimal signed 32-bit number: an optional sign, then digits only.
std::optional<int32_t> number(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

} // namespace

std::string Jump::repaired(std::string_view bytes) {
  Owned<gchar, g_free> valid(g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size())));
  return valid.get();
}

Jump::System Jump::real() { return {listProcesses, processFolder, openUri, runCommand, selectTab()}; }

Jump::System& Jump::system() {
  static System current = real();
  return current;
}

const Jump::TabCommands& Jump::selectTab() {
  // No terminal of the Linux desktop offers to select a tab by its terminal device from the command line
  // (kitty and WezTerm select by their own window and pane ids, the VTE terminals and Konsole not at all),
  // so every terminal is only activated. An entry here is all a terminal that can would need.
  static const TabCommands commands{};
  return commands;
}

Jump::Processes Jump::parse(const std::string& listing) {
  Processes table;
  size_t start = 0;
  while (start < listing.size()) {
    size_t end = listing.find('\n', start);
    if (end == std::string::npos) end = listing.size();
    std::string_view line(listing.data() + start, end - start);
    start = end + 1;

    // Three pieces split at blanks, then the rest of the line as the command.
    std::vector<std::string_view> pieces;
    size_t at = 0;
    while (pieces.size() < 3 && at < line.size()) {
      size_t blank = line.find(' ', at);
      if (blank == std::string_view::npos) blank = line.size();
      if (blank > at) pieces.push_back(line.substr(at, blank - at));
      at = blank + 1;
    }
    if (pieces.size() < 3 || at >= line.size()) continue;
    // The terminal column is padded to its width ("pts/3" and "?" are shorter), so the command starts
    // after the padding.
    std::string_view command = line.substr(at);
    command.remove_prefix(std::min(command.find_first_not_of(' '), command.size()));

    auto pid = number(pieces[0]);
    auto ppid = number(pieces[1]);
    if (!pid || !ppid) continue;
    table[*pid] = Proc{*pid, *ppid, std::string(pieces[2]), std::string(command)};
  }
  return table;
}

Jump::Processes Jump::processes() {
  auto listing = system().listing ? system().listing() : std::nullopt;
  if (!listing || !g_utf8_validate_len(listing->data(), listing->size(), nullptr)) return {};
  return parse(*listing);
}

std::optional<std::string> Jump::cwd(int32_t pid) { return system().cwd ? system().cwd(pid) : std::nullopt; }

std::optional<Jump::Target> Jump::cliTarget(const Signals::Info& info, const Processes& table) {
  if (!info.cwd) return std::nullopt;
  // Newest process first: the table is ordered by id.
  std::vector<const Proc*> candidates;
  for (auto it = table.rbegin(); it != table.rend(); ++it) {
    if (lastComponent(it->second.path) != info.agent) continue;
    if (auto folder = cwd(it->first); folder && *folder == *info.cwd) candidates.push_back(&it->second);
  }
  if (candidates.empty()) return std::nullopt;

  auto apps = RunningApps::shared().list();
  for (const Proc* candidate : candidates) {
    // A table whose parent links run in a circle would walk for ever: each id is visited once.
    std::set<int32_t> visited;
    for (int32_t id = candidate->ppid; id >= 2 && visited.insert(id).second;) {
      auto entry = table.find(id);
      if (entry == table.end()) break;
      for (auto& app : apps) {
        if (app.pid != id) continue;
        std::optional<std::string> tty;
        if (candidate->tty.starts_with("pts/")) tty = "/dev/" + candidate->tty;
        return Target{app, tty};
      }
      id = entry->second.ppid;
    }
  }
  return std::nullopt;
}

std::optional<Jump::Target> Jump::target(const Signals::Info& info, const Processes* table) {
  Processes listed;
  if (!table) {
    listed = processes();
    table = &listed;
  }
  if (auto found = cliTarget(info, *table)) return found;
  if (auto id = desktopApp(info)) {
    for (auto& app : RunningApps::shared().list())
      if (isApp(app, *id)) return Target{app, std::nullopt};
  }
  return std::nullopt;
}

std::optional<std::vector<std::string>> Jump::tabCommand(const TabCommands& table, const std::optional<std::string>& app,
                                                         const std::optional<std::string>& tty) {
  static const std::regex pseudoTerminal(R"(^/dev/pts/\d+$)");
  if (!app || !tty || !std::regex_match(*tty, pseudoTerminal)) return std::nullopt;
  auto entry = table.find(*app);
  if (entry == table.end()) return std::nullopt;
  std::vector<std::string> argv = entry->second;
  for (auto& arg : argv) {
    for (size_t at = arg.find("TTY"); at != std::string::npos; at = arg.find("TTY", at + tty->size()))
      arg.replace(at, 3, *tty);
  }
  return argv;
}

bool Jump::go(const Signals::Info& info) {
  // A session whose log does not tell where it runs (Copilot's) is reached in its terminal when one
  // holds it; one inside the desktop app, or without a running process, through the app's link.
  bool tryLink = true;
  if (const Agent* agent = AgentTable::find(info.agent); agent && agent->appOrTerminal) {
    auto cli = cliTarget(info, processes());
    tryLink = !cli || (agent->app && isApp(cli->app, *agent->app));
  }
  if (tryLink) {
    if (auto url = link(info); url && system().open && system().open(*url)) {
      log("[jump]", info.agent, outsideText(info.project), "->", outsideText(*url));
      return true;
    }
  }

  auto found = target(info);
  if (!found) {
    log("[jump] no window for " + info.agent + " session in " + outsideText(info.project));
    return false;
  }
  if (auto argv = tabCommand(system().selectTab, found->app.id, found->tty); argv && system().run) {
    if (auto error = system().run(*argv)) log("[jump] could not select the tab:", *error);
  }
  RunningApps::shared().activate(found->app);
  log("[jump]", info.agent, outsideText(info.project), "->", outsideText(found->app.name.value_or("?")),
      found->tty.value_or(""));
  return true;
}
