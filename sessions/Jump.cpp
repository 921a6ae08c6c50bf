#include "sessions/Jump.h"

#include <charconv>
#include <filesystem>
#include <regex>
#include <set>

#include <dirent.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <unistd.h>

#include "core/Log.h"
#include "platform/MainQueue.h"
#include "platform/Owned.h"
#include "platform/Split.h"
#include "sessions/agents/AgentTable.h"

namespace fs = std::filesystem;

namespace {

using Subprocess = Owned<GSubprocess, g_object_unref>;

// The process table from /proc: each process's stat line, read relative to the open folder. A process
// that ends meanwhile is left out (its entry cannot be opened, or reads empty).
Jump::Processes readProcesses() {
  Jump::Processes table;
  DIR* proc = ::opendir("/proc");
  if (!proc) return table;
  int folder = ::dirfd(proc);
  char text[4096]; // a stat line is well under 1 KiB
  while (dirent* entry = ::readdir(proc)) {
    std::string_view name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string_view::npos) continue;
    std::string path = std::string(name) + "/stat";
    int fd = ::openat(folder, path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ssize_t size = ::read(fd, text, sizeof text);
    ::close(fd);
    if (size <= 0) continue;
    if (auto row = Jump::statRow({text, static_cast<std::size_t>(size)})) table[row->pid] = std::move(*row);
  }
  ::closedir(proc);
  return table;
}

// A whole decimal number that fills `text` (an optional minus sign, then digits).
template <class Number> std::optional<Number> whole(std::string_view text) {
  Number value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The callers waiting for the process table that is being read off the main loop; main loop only.
struct Listings {
  bool reading = false;
  std::vector<std::function<void(const Jump::Processes&)>> callers;
};
Listings& listings() {
  static Listings pending;
  return pending;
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

} // namespace

std::string Jump::repaired(std::string_view bytes) {
  Owned<gchar, g_free> valid(g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size())));
  return valid.get();
}

Jump::System Jump::real() { return {readProcesses, processFolder, openUri, runCommand, selectTab()}; }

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

std::optional<Jump::Proc> Jump::statRow(std::string_view stat) {
  // "pid (name) state ppid pgrp session tty_nr ...": the name may hold anything, ")" included.
  auto open = stat.find(" (");
  auto close = stat.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open + 2)
    return std::nullopt;
  std::vector<std::string_view> fields;
  for (auto field : split(stat.substr(close + 1), ' ')) {
    if (fields.size() == 6) break;
    fields.push_back(field);
  }
  // The first field is the empty text before the blank that follows ")".
  if (fields.size() < 6 || !fields[0].empty()) return std::nullopt;
  auto pid = whole<int32_t>(stat.substr(0, open));
  auto ppid = whole<int32_t>(fields[2]);
  auto device = whole<std::int64_t>(fields[5]);
  if (!pid || !ppid || !device) return std::nullopt;
  // Control characters read as "?", as a listing prints them.
  std::string name(stat.substr(open + 2, close - open - 2));
  for (char& c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return Proc{*pid, *ppid, ttyName(*device), repaired(name)};
}

std::string Jump::ttyName(std::int64_t device) {
  if (device == 0) return "?";
  // The kernel's device number: the major in bits 8-19, the minor in bits 0-7 and 20-31.
  auto bits = static_cast<std::uint32_t>(device);
  unsigned major = (bits >> 8) & 0xfff;
  unsigned minor = (bits & 0xff) | ((bits >> 12) & 0xfff00);
  if (major >= 136 && major <= 143) return "pts/" + std::to_string((major - 136) * 256 + minor);
  if (major == 4 && minor < 64) return "tty" + std::to_string(minor);
  if (major == 4 && minor < 256) return "ttyS" + std::to_string(minor - 64);
  if (major == 5 && minor == 1) return "console";
  return "?";
}

Jump::Processes Jump::processes() {
  const auto& read = system().processes;
  return read ? read() : Processes();
}

void Jump::processesLater(std::function<void(const Processes&)> then) {
  auto& pending = listings();
  pending.callers.push_back(std::move(then));
  if (pending.reading) return;
  pending.reading = true;
  // Copied here: a test may put another table in place on the main loop while this one is read.
  auto read = system().processes;
  mainQueue().background([read] { return read ? read() : Processes(); },
                         [](const Processes& table) {
                           auto& pending = listings();
                           pending.reading = false;
                           auto callers = std::move(pending.callers);
                           pending.callers.clear();
                           for (auto& caller : callers) caller(table);
                         });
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

void Jump::isInFront(const Signals::Info& info, std::function<void(bool)> answer) {
  processesLater([info, answer = std::move(answer)](const Processes& table) {
    auto found = target(info, &table);
    auto front = RunningApps::shared().frontmost();
    answer(found ? front && front->pid == found->app.pid : !front);
  });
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
