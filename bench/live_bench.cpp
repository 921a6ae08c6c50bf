// The live tracker's cost on a realistic home: 2,000 Claude logs across 100 project folders (with some
// sub-agent logs below them) and 200 Codex logs in dated folders, 20 logs grown within the last 12
// hours. It runs the real `quillo --signals` on that tree and prints the CPU time it used at start-up
// and while nothing happens, its peak memory, and the time from an appended log line to its printed
// message (50 appends).
//
// Then the idle tracker by the number of live logs (2,000 to 25,000, all grown within the hour, one in
// ten of them Codex's): the CPU of `quillo --signals` while nothing happens, beside a floor that stats the
// same logs once a second in the same order (the least that polling them costs), the two taking turns.
//
//   live_bench [idle seconds, default 60; at most 30 per number of live logs: rounds of 5 s each]
//              [path to quillo, default ../bin/quillo beside this program]
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include "AgedFile.h"
#include "ProcStats.h"
#include "Timing.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "sessions/LogTree.h"
#include "sessions/Signals.h"
#include "tests/support/Process.h"

namespace fs = std::filesystem;

namespace {

constexpr int CLAUDE_LOGS = 2000, PROJECTS = 100, CODEX_LOGS = 200, RECENT = 20, APPENDS = 50;

std::mt19937 rng(7);

int uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); }

std::string uuid() {
  static const char* hex = "0123456789abcdef";
  std::string id;
  for (int i = 0; i < 32; ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) id += '-';
    id += hex[uniform(0, 15)];
  }
  return id;
}

std::string filler(int bytes) {
  std::string text;
  while (static_cast<int>(text.size()) < bytes) text += "lorem ipsum dolor sit amet consectetur ";
  text.resize(static_cast<size_t>(bytes));
  return text;
}

// One Claude turn shaped like the real ones: a prompt, tool calls with results of a few KB, an answer,
// the stop hook. No time stamps, so the last activity of an old log is its modification date.
std::string claudeTurn(const std::string& cwd) {
  std::string turn = R"({"type":"user","cwd":")" + cwd + R"(","entrypoint":"cli","message":{"content":")" +
                     filler(uniform(40, 400)) + "\"}}\n";
  for (int i = uniform(1, 6); i > 0; --i) {
    turn += R"({"type":"assistant","cwd":")" + cwd +
            R"(","message":{"content":[{"type":"tool_use","name":"Bash","input":{"command":")" +
            filler(uniform(20, 200)) + "\"}}]}}\n";
    turn += R"({"type":"user","cwd":")" + cwd + R"(","message":{"content":[{"type":"tool_result","content":")" +
            filler(uniform(200, 4000)) + "\"}]}}\n";
  }
  turn += R"({"type":"assistant","message":{"content":[{"type":"text","text":")" + filler(uniform(100, 1500)) +
          "\"}]}}\n";
  turn += R"({"type":"system","subtype":"stop_hook_summary"})"
          "\n";
  return turn;
}

std::string codexTurns(const std::string& cwd) {
  std::string text = R"({"type":"session_meta","payload":{"cwd":")" + cwd + R"(","originator":"codex_cli_rs"}})" "\n";
  for (int turn = uniform(1, 8); turn > 0; --turn) {
    text += R"({"type":"event_msg","payload":{"type":"task_started"}})" "\n";
    text += R"({"type":"response_item","payload":{"type":"message","role":"user","content":")" +
            filler(uniform(40, 400)) + "\"}}\n";
    for (int i = uniform(1, 6); i > 0; --i) {
      text += R"({"type":"response_item","payload":{"type":"function_call","arguments":")" +
              filler(uniform(20, 300)) + "\"}}\n";
      text += R"({"type":"response_item","payload":{"type":"function_call_output","output":")" +
              filler(uniform(200, 4000)) + "\"}}\n";
    }
    text += R"({"type":"event_msg","payload":{"type":"task_complete"}})" "\n";
  }
  return text;
}

struct Tree {
  fs::path home;
  fs::path hot; // a recent Claude log the latency test appends to
  size_t bytes = 0;
};

Tree build(const fs::path& home) {
  Tree tree{home, {}, 0};
  // Which logs grew lately: half of them Claude's, half Codex's.
  std::vector<int> recentClaude, recentCodex;
  for (int i = 0; i < RECENT / 2; ++i) recentClaude.push_back(i * (CLAUDE_LOGS / (RECENT / 2)));
  for (int i = 0; i < RECENT / 2; ++i) recentCodex.push_back(i * (CODEX_LOGS / (RECENT / 2)));
  auto isIn = [](const std::vector<int>& list, int n) { return std::find(list.begin(), list.end(), n) != list.end(); };

  for (int n = 0; n < CLAUDE_LOGS; ++n) {
    int project = n % PROJECTS;
    std::string cwd = "/home/dev/src/project-" + std::to_string(project);
    fs::path folder = home / ".claude/projects" / ("-home-dev-src-project-" + std::to_string(project));
    std::string id = uuid();
    std::string text;
    for (int turn = uniform(1, 6); turn > 0; --turn) text += claudeTurn(cwd);
    bool recent = isIn(recentClaude, n);
    double age = recent ? uniform(1, 660) / 60.0 : uniform(13, 24 * 60);
    writeAged(folder / (id + ".jsonl"), text, age);
    tree.bytes += text.size();
    if (n == 0) tree.hot = folder / (id + ".jsonl");
    // Every tenth session ran a sub-agent: its log lies below the session's own folder.
    if (n % 10 == 0) {
      std::string sub = claudeTurn(cwd);
      writeAged(folder / id / "subagents" / ("agent-" + id.substr(0, 7) + ".jsonl"), sub, age);
      tree.bytes += sub.size();
    }
  }
  for (int n = 0; n < CODEX_LOGS; ++n) {
    int day = n / 4; // about four sessions a day over fifty days
    char date[32];
    std::snprintf(date, sizeof date, "2026/%02d/%02d", 10 + day / 28, 1 + day % 28);
    std::string name = "rollout-" + std::string(date).replace(4, 1, "-").replace(7, 1, "-") + "T10-00-00-" + uuid() + ".jsonl";
    std::string text = codexTurns("/home/dev/src/project-" + std::to_string(n % PROJECTS));
    bool recent = isIn(recentCodex, n);
    writeAged(home / ".codex/sessions" / date / name, text, recent ? uniform(1, 660) / 60.0 : uniform(13, 24 * 60));
    tree.bytes += text.size();
  }
  return tree;
}

// The output of the program under test, line by line, each with the moment it was read.
struct Output {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::pair<std::string, Steady::time_point>> lines;

  void readFrom(int fd) {
    std::string pending;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
      auto now = Steady::now();
      pending.append(buffer, static_cast<size_t>(n));
      std::lock_guard lock(mutex);
      for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
        lines.emplace_back(pending.substr(0, end), now);
      arrived.notify_all();
    }
  }

  // The first line at or after `from` that holds `text`, with its index; none when the wait runs out.
  std::optional<std::pair<size_t, Steady::time_point>> waitFor(const std::string& text, size_t from, double seconds) {
    std::unique_lock lock(mutex);
    auto deadline = Steady::now() + std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(seconds));
    for (;;) {
      for (size_t i = from; i < lines.size(); ++i)
        if (lines[i].first.find(text) != std::string::npos) return std::make_pair(i, lines[i].second);
      if (arrived.wait_until(lock, deadline) == std::cv_status::timeout) return std::nullopt;
    }
  }
  size_t size() {
    std::lock_guard lock(mutex);
    return lines.size();
  }
};

using ProcStats::cpuSeconds;
using ProcStats::statusKb;

// A home of `count` live logs (modified within the hour), nine in ten Claude's in 100 project folders and
// one in ten Codex's in dated folders, each a short turn; their paths.
std::vector<std::string> liveHome(const fs::path& home, int count) {
  std::vector<std::string> paths;
  for (int n = 0; n < count; ++n) {
    fs::path path;
    std::string cwd = "/home/dev/src/project-" + std::to_string(n % PROJECTS);
    std::string text;
    if (n % 10 == 9) {
      char date[32];
      std::snprintf(date, sizeof date, "2026/%02d/%02d", 1 + (n / 500) % 12, 1 + (n / 20) % 28);
      path = home / ".codex/sessions" / date / ("rollout-" + uuid() + ".jsonl");
      text = R"({"type":"session_meta","payload":{"cwd":")" + cwd + R"(","originator":"codex_cli_rs"}})" "\n"
             R"({"type":"event_msg","payload":{"type":"task_started"}})" "\n"
             R"({"type":"event_msg","payload":{"type":"task_complete"}})" "\n";
    } else {
      path = home / ".claude/projects" / ("-home-dev-src-project-" + std::to_string(n % PROJECTS)) /
             (uuid() + ".jsonl");
      text = R"({"type":"user","cwd":")" + cwd + R"(","entrypoint":"cli","message":{"content":"go on"}})" "\n"
             R"({"type":"assistant","message":{"content":[{"type":"text","text":"done"}]}})" "\n"
             R"({"type":"system","subtype":"stop_hook_summary"})" "\n";
    }
    writeAged(path, text, uniform(1, 50) / 60.0);
    paths.push_back(path.string());
  }
  return paths;
}

// The floor of polling: a child process that stats every path once a second until it is killed. After a
// stop it polls once and goes on a second from then, as a timer of the main loop does: no polls to catch up.
pid_t statOnceASecond(const std::vector<std::string>& paths) {
  pid_t child = ::fork();
  if (child == 0) {
    for (auto next = Steady::now();;) {
      auto polled = Steady::now();
      struct stat info {};
      for (const auto& path : paths) ::stat(path.c_str(), &info);
      next = std::max(next, polled) + std::chrono::seconds(1);
      std::this_thread::sleep_until(next);
    }
  }
  return child;
}

// `quillo --signals` idle on homes of more and more live logs, beside the floor. The two take turns in
// windows of five seconds, the other one stopped meanwhile: run side by side, whichever polls just after
// the other finds the same file entries still in the processor's caches, and which one that is depends
// on when each started. Both are measured to the nanosecond; each ratio is a round's (one window each),
// the figures the middle round's.
void idleByLiveLogs(const fs::path& quillo, const fs::path& root, double seconds) {
  int rounds = std::max(1, static_cast<int>(seconds / 5));
  std::printf("Idle by number of live logs (%d rounds, after the first rescan; in each round quillo and the floor take "
              "turns\nof 5 s, the other stopped; the median round; floor: a process that stats the same logs once a "
              "second,\nin path order as quillo does; no display)\n",
              rounds);
  unsetenv("DISPLAY");
  // CPU seconds `pid` uses in five seconds while `paused` is stopped.
  auto window = [](pid_t pid, pid_t paused) {
    ::kill(paused, SIGSTOP);
    std::this_thread::sleep_for(std::chrono::seconds(1)); // the overdue tick of a process just woken passes
    double used = ProcStats::cpuSecondsFine(pid);
    std::this_thread::sleep_for(std::chrono::seconds(5));
    used = ProcStats::cpuSecondsFine(pid) - used;
    ::kill(paused, SIGCONT);
    return used;
  };
  for (int count : {2000, 5000, 10000, 25000}) {
    fs::path home = root / ("live-" + std::to_string(count));
    auto paths = liveHome(home, count);
    setenv("HOME", home.c_str(), 1);
    setenv("QUILLO_HOME", home.c_str(), 1);
    Process program({quillo.string(), "--signals"});
    if (!program.waitFor("ready. states:", 300)) {
      std::printf("  %5d live logs: quillo did not get ready\n", count);
      continue;
    }
    std::this_thread::sleep_for(std::chrono::seconds(7)); // the first reads settle, the first rescan ran
    // In the order quillo polls them, its table's (by path). Files made one after another in one burst,
    // as here, have their kernel entries side by side in memory, and stats in that order cost a tenth to a
    // quarter less; a home that grew over weeks offers no such order.
    std::sort(paths.begin(), paths.end());
    pid_t floor = statOnceASecond(paths);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::vector<double> shares, floors, ratios;
    for (int r = 0; r < rounds; ++r) {
      double used = window(program.id(), floor), least = window(floor, program.id());
      shares.push_back(used / 5 * 100); // percent of one core
      floors.push_back(least / 5 * 100);
      ratios.push_back(used / least);
    }
    ::kill(floor, SIGKILL);
    ::waitpid(floor, nullptr, 0);
    std::printf("  %5d live logs: quillo --signals %6.2f %% of a core, floor %6.2f %%, ratio %5.2f (rounds %.2f to "
                "%.2f; %.1f MB resident)\n",
                count, middle(shares), middle(floors), middle(ratios), *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()), statusKb(program.id(), "VmRSS") / 1024.0);
    program.stop(SIGKILL);
    std::error_code ignored;
    fs::remove_all(home, ignored);
  }
}

} // namespace

int main(int argc, char** argv) {
  double idleSeconds = argc > 1 ? std::atof(argv[1]) : 60;
  if (idleSeconds <= 0) idleSeconds = 60;
  fs::path quillo = argc > 2 ? fs::path(argv[2]) : Paths::executable().value_or("").parent_path() / "../bin/quillo";
  if (!fs::exists(quillo)) {
    std::fprintf(stderr, "no quillo at %s\n", quillo.c_str());
    return 1;
  }

  char pattern[] = "/tmp/quillo-live-bench-XXXXXX";
  fs::path root = g_mkdtemp(pattern);
  auto buildStart = Steady::now();
  Tree tree = build(root / "home");
  std::printf("tree: %d Claude logs in %d project folders (+%d sub-agent logs), %d Codex logs in dated folders, "
              "%d grown within 12 h; %.1f MB, built in %.1f s\n",
              CLAUDE_LOGS, PROJECTS, CLAUDE_LOGS / 10, CODEX_LOGS, RECENT, static_cast<double>(tree.bytes) / 1e6,
              ms(Steady::now() - buildStart) / 1000);

  // One rescan's walk, timed here in-process: what the background thread does every five seconds.
  {
    auto start = Steady::now();
    int rounds = 20;
    size_t found = 0;
    for (int r = 0; r < rounds; ++r) {
      for (const char* source : {"claude", "codex"}) {
        auto folder = tree.home / (std::string(source) == "claude" ? ".claude/projects" : ".codex/sessions");
        found += LogTree::recent(source, folder.string(), Signals::logDepth(source), Clock::now()).size();
      }
    }
    double each = ms(Steady::now() - start) / rounds;
    std::printf("rescan walk: %.2f ms each (%zu recent logs), every 5 s: %.3f %% of one core\n", each, found / rounds,
                each / 5000 * 100);
  }

  // The program under test, with its home and data folder in the temporary tree.
  gchar** env = g_get_environ();
  env = g_environ_setenv(env, "HOME", tree.home.c_str(), TRUE);
  env = g_environ_setenv(env, "QUILLO_HOME", tree.home.c_str(), TRUE);
  std::string program = quillo.string();
  std::vector<char*> args{program.data(), const_cast<char*>("--signals"), nullptr};
  GPid pid = 0;
  gint out = -1;
  GError* error = nullptr;
  auto spawned = Steady::now();
  if (!g_spawn_async_with_pipes(nullptr, args.data(), env, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid,
                                nullptr, &out, nullptr, &error)) {
    std::fprintf(stderr, "cannot start quillo: %s\n", error->message);
    return 1;
  }
  g_strfreev(env);
  Output output;
  std::thread reader([&] { output.readFrom(out); });

  auto ready = output.waitFor("ready. states:", 0, 60);
  if (!ready) {
    std::fprintf(stderr, "quillo did not get ready\n");
    kill(pid, SIGKILL);
    reader.join();
    return 1;
  }
  double startCpu = cpuSeconds(pid);
  std::printf("display: %s\n", g_getenv("DISPLAY") ? "yes (the idle source asks X twice a second)" : "none");
  std::printf("start-up: ready after %.0f ms, %.3f CPU s (watching and the first scan of every root)\n",
              ms(ready->second - spawned), startCpu);

  // Idle: nothing is written; the tick polls the recent logs and every fifth tick rescans.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  double idleStart = cpuSeconds(pid);
  std::this_thread::sleep_for(std::chrono::duration<double>(idleSeconds));
  double idleCpu = cpuSeconds(pid) - idleStart;
  std::printf("idle %.0f s: %.3f CPU s = %.3f %% of one core\n", idleSeconds, idleCpu, idleCpu / idleSeconds * 100);

  // Latency: one line at a time appended to a recent log; the state flips between tool and thinking, so
  // every line yields one message.
  const std::string tool = R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Bash"}]}})";
  const std::string result = R"({"type":"user","message":{"content":[{"type":"tool_result","content":"ok"}]}})";
  std::vector<double> latencies;
  int missed = 0;
  double appendStart = cpuSeconds(pid);
  for (int i = 0; i < APPENDS; ++i) {
    bool isTool = i % 2 == 0;
    size_t from = output.size();
    auto written = Steady::now();
    {
      std::ofstream(tree.hot, std::ios::app | std::ios::binary) << (isTool ? tool : result) << '\n';
    }
    auto seen = output.waitFor(isTool ? " claude tool " : " claude thinking ", from, 5);
    if (seen) {
      latencies.push_back(ms(seen->second - written));
    } else {
      ++missed;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(uniform(150, 450)));
  }
  double appendCpu = cpuSeconds(pid) - appendStart;
  std::sort(latencies.begin(), latencies.end());
  if (!latencies.empty()) {
    std::printf("latency append -> message over %zu appends: median %.1f ms, worst %.1f ms%s\n", latencies.size(),
                latencies[latencies.size() / 2], latencies.back(),
                missed ? (", " + std::to_string(missed) + " never arrived").c_str() : "");
  } else {
    std::printf("latency: no message arrived\n");
  }
  std::printf("while appending: %.3f CPU s\n", appendCpu);
  std::printf("memory: peak RSS (VmHWM) %.1f MB, now (VmRSS) %.1f MB\n", statusKb(pid, "VmHWM") / 1024.0,
              statusKb(pid, "VmRSS") / 1024.0);
  std::printf("total CPU: %.3f s over %.0f s\n", cpuSeconds(pid), ms(Steady::now() - spawned) / 1000);

  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  g_spawn_close_pid(pid);
  reader.join();
  ::close(out);
  std::error_code ignored;
  fs::remove_all(root / "home", ignored);

  idleByLiveLogs(quillo, root, std::min(idleSeconds, 30.0));
  fs::remove_all(root, ignored);
  return 0;
}
