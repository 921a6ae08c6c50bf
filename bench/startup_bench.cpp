// The tracker's start-up against what reading the same logs costs at the least, each figure beside a
// floor measured in the same run on the same bytes, with their ratio:
//   - the tree: 2,420 logs made from the real fixtures' lines (2,000 Claude logs in 100 project folders,
//     420 Codex logs in dated folders; 2,220 of them written within the last 12 hours, their time
//     stamps moved to the last hour so every one is a live session; one in six longer than 256 KiB);
//   - its floor: a walk of the same roots that preads the last 256 KiB of each recent log into one buffer;
//   - the first read of the tree in-process (the scans of `start`: every recent log consumed);
//   - `quillo --signals` on the tree, until it prints "ready.";
//   - `quillo --signals` and `quillo --sessions` on an empty home, without a display and with one (then
//     the live stream borrows the idle seconds and the session list the running applications, each from a
//     small library of X11 alone): time, CPU and memory, beside the start of a program that does nothing
//     (/bin/true);
//   - reading Claude's real lines (`Signals::read`), beside simdjson reading the same keys of the same
//     lines on demand without checking the rest.
//
//   startup_bench [--keep] [path to quillo, default ../bin/quillo beside this program]
// With --keep the tree is left in place (its folder is printed), for a profiler to run on.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <simdjson.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "AgedFile.h"
#include "ProcStats.h"
#include "Timing.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "sessions/LogTree.h"
#include "sessions/Signals.h"
#include "tests/support/SignalsProbe.h"
#include "tests/support/Process.h"

namespace fs = std::filesystem;

extern char** environ;

namespace {

const fs::path REAL = fs::path(QUILLO_SOURCE_DIR) / "tests/fixtures/real-logs";
constexpr int CLAUDE_LOGS = 2000, PROJECTS = 100, CODEX_LOGS = 420, OLD_LOGS = 200;
constexpr std::size_t WINDOW = 262144;

std::mt19937 rng(15);

int uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); }

// The medians of `rounds` runs of `work`: wall-clock and CPU milliseconds. On a loaded machine the CPU
// time is the steadier figure.
struct Cost {
  double wall = 0, cpu = 0;
};
template <class Work> Cost median(int rounds, Work work) {
  std::vector<double> walls, cpus;
  for (int i = 0; i < rounds; ++i) {
    auto start = Steady::now();
    double cpuStart = cpuMs();
    work();
    cpus.push_back(cpuMs() - cpuStart);
    walls.push_back(ms(Steady::now() - start));
  }
  std::sort(walls.begin(), walls.end());
  std::sort(cpus.begin(), cpus.end());
  return {walls[walls.size() / 2], cpus[cpus.size() / 2]};
}

void figure(const char* what, double value, double floor, const char* unit, double ratio = 0) {
  std::printf("  %-52s %10.1f %-5s floor %10.1f %-5s ratio %6.2f\n", what, value, unit, floor, unit,
              ratio > 0 ? ratio : value / floor);
}

// The lines of each real log of one agent (sub-agent logs left out), one list per log.
std::vector<std::vector<std::string>> realLogs(const std::string& agent) {
  std::vector<std::vector<std::string>> logs;
  for (const auto& entry : fs::recursive_directory_iterator(REAL / agent)) {
    auto path = entry.path().string();
    if (!path.ends_with(".jsonl") || path.ends_with("session_index.jsonl") || path.find("/subagents/") != std::string::npos)
      continue;
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    if (lines.size() > 2) logs.push_back(std::move(lines));
  }
  return logs;
}

// An internet date-time `secondsAgo` before now, in the agents' own shape.
std::string stampAgo(int secondsAgo) {
  std::time_t when = std::time(nullptr) - secondsAgo;
  std::tm utc{};
  gmtime_r(&when, &utc);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000Z", &utc);
  return text;
}

// The line with its top-level time stamp (the one `"timestamp":"` that comes first) replaced.
std::string restamped(std::string line, const std::string& stamp) {
  auto at = line.find("\"timestamp\":\"");
  if (at == std::string::npos) return line;
  at += 13;
  auto end = line.find('"', at);
  if (end != std::string::npos) line.replace(at, end - at, stamp);
  return line;
}

// A log of about `bytes` from one real log: its lines in order, the body repeated to length, each time
// stamp moved to `stamp`.
std::string grow(const std::vector<std::string>& lines, std::size_t bytes, const std::string& stamp) {
  std::string text;
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    std::size_t k = i < lines.size() ? i : 1 + (i - 1) % (lines.size() - 1); // the opening line once
    text += restamped(lines[k], stamp) + "\n";
  }
  return text;
}

struct Tree {
  std::size_t logs = 0, recent = 0, longLogs = 0, bytes = 0;
};

Tree build(const fs::path& home) {
  Tree tree;
  auto claude = realLogs("claude");
  auto codex = realLogs("codex");
  auto size = [&] {
    bool isLong = uniform(1, 6) == 1;
    return isLong ? static_cast<std::size_t>(uniform(270, 420)) << 10 : static_cast<std::size_t>(uniform(4, 96)) << 10;
  };
  auto add = [&](const fs::path& path, const std::vector<std::string>& lines, bool old) {
    std::size_t bytes = size();
    std::string text = grow(lines, bytes, stampAgo(uniform(5, 3000)));
    writeAged(path, text, old ? uniform(13, 24 * 30) : uniform(1, 50) / 60.0);
    ++tree.logs;
    tree.recent += !old;
    tree.longLogs += text.size() > WINDOW;
    tree.bytes += text.size();
  };
  for (int n = 0; n < CLAUDE_LOGS; ++n) {
    int project = n % PROJECTS;
    auto folder = home / ".claude/projects" / ("-home-dev-src-project-" + std::to_string(project));
    // Every tenth Claude log is older than 12 hours: OLD_LOGS of them.
    add(folder / ("session-" + std::to_string(n) + ".jsonl"), claude[static_cast<std::size_t>(n) % claude.size()],
        n % (CLAUDE_LOGS / OLD_LOGS) == 9);
  }
  for (int n = 0; n < CODEX_LOGS; ++n) {
    int day = n / 6;
    char date[32];
    std::snprintf(date, sizeof date, "2026/%02d/%02d", 10 + day / 28, 1 + day % 28);
    add(home / ".codex/sessions" / date / ("rollout-" + std::to_string(n) + ".jsonl"),
        codex[static_cast<std::size_t>(n) % codex.size()], false);
  }
  return tree;
}

// The floor of a first read: the same roots walked as the scans walk them, and the last 256 KiB of each
// recent log read into one buffer. The number of bytes read.
std::size_t walkAndRead(const fs::path& home) {
  static std::vector<char> buffer(WINDOW);
  std::size_t total = 0;
  for (const auto& [source, folder] : {std::pair{"claude", ".claude/projects"}, {"codex", ".codex/sessions"}}) {
    for (const auto& log : LogTree::recent(source, (home / folder).string(), 0, Clock::now())) {
      int fd = ::open(log.path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      off_t start = log.size > WINDOW ? static_cast<off_t>(log.size - WINDOW) : 0;
      ssize_t got = ::pread(fd, buffer.data(), std::min<std::size_t>(WINDOW, log.size), start);
      total += got > 0 ? static_cast<std::size_t>(got) : 0;
      ::close(fd);
    }
  }
  return total;
}

// A program run to its end: wall and CPU milliseconds from start to exit, and its peak resident memory
// in MB (sampled from /proc while it runs, so none for a program that ends at once).
struct Run {
  double wall = -1, cpu = 0, peakMb = 0;
};
Run runToEnd(const std::vector<std::string>& argv) {
  std::vector<char*> raw;
  for (const auto& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
  raw.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  Run run;
  auto start = Steady::now();
  int failed = posix_spawnp(&pid, raw[0], &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed) return run;
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, WNOHANG, &usage) == 0) {
    run.peakMb = std::max(run.peakMb, static_cast<double>(ProcStats::statusKb(pid, "VmHWM")) / 1024.0);
    ::usleep(5000);
  }
  run.wall = ms(Steady::now() - start);
  run.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
  return run;
}

// `quillo --signals` until it is ready: milliseconds, CPU seconds and resident memory (MB) at that moment.
struct Ready {
  double ms = -1, cpu = 0, rssMb = 0;
};
Ready signalsUntilReady(const fs::path& quillo, double patience) {
  auto start = Steady::now();
  Process process({quillo.string(), "--signals"});
  Ready ready;
  if (!process.waitFor("ready. states:", patience)) return ready;
  ready.ms = ms(Steady::now() - start);
  // To the nanosecond as the scheduler counts it (the threads all still run); in clock ticks of 10 ms where
  // the kernel keeps no such count.
  ready.cpu = ProcStats::cpuSecondsFine(process.id());
  if (ready.cpu < 0) ready.cpu = ProcStats::cpuSeconds(process.id());
  ready.rssMb = static_cast<double>(ProcStats::statusKb(process.id(), "VmRSS")) / 1024.0;
  process.stop(SIGKILL);
  return ready;
}

void homeAt(const fs::path& home) {
  setenv("HOME", home.c_str(), 1);
  setenv("QUILLO_HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
}

// simdjson reading the keys a Claude record needs, on demand, leaving the rest unchecked: the floor of
// reading a line. The number of keys found, so the work is not optimised away.
std::size_t onDemandKeys(simdjson::ondemand::parser& parser, const simdjson::padded_string& line) {
  namespace od = simdjson::ondemand;
  std::size_t found = 0;
  od::document document;
  od::object object;
  if (parser.iterate(line).get(document) || document.get_object().get(object)) return 0;
  for (auto field : object) {
    od::field f;
    if (std::move(field).get(f)) return found;
    // The raw key compared in place (a view of `raw()` would measure the rest of the line for each key).
    auto key = f.key();
    if (key.unsafe_is_equal("type") || key.unsafe_is_equal("cwd") || key.unsafe_is_equal("timestamp") ||
        key.unsafe_is_equal("entrypoint") || key.unsafe_is_equal("subtype")) {
      std::string_view text;
      found += !f.value().get_string().get(text);
    } else if (key.unsafe_is_equal("message")) {
      od::object message;
      if (f.value().get_object().get(message)) continue;
      od::array content;
      if (message.find_field_unordered("content").get_array().get(content)) continue;
      for (auto part : content) {
        od::object partObject;
        std::string_view type;
        if (!part.get_object().get(partObject) && !partObject.find_field_unordered("type").get_string().get(type))
          ++found;
      }
    }
  }
  return found;
}

void parsing() {
  std::vector<std::string> lines;
  std::size_t bytes = 0;
  for (const auto& log : realLogs("claude")) {
    for (const auto& line : log) lines.push_back(line), bytes += line.size();
  }
  std::vector<simdjson::padded_string> padded;
  for (const auto& line : lines) padded.emplace_back(line);
  simdjson::ondemand::parser parser;
  int rounds = std::max(1, static_cast<int>(200e6 / static_cast<double>(bytes)));
  std::size_t sink = 0;
  double reading = median(5, [&] {
    for (int r = 0; r < rounds; ++r)
      for (const auto& line : lines) sink += Signals::read("claude", line).sig.has_value();
  }).cpu;
  double floor = median(5, [&] {
    for (int r = 0; r < rounds; ++r)
      for (const auto& line : padded) sink += onDemandKeys(parser, line);
  }).cpu;
  double mb = static_cast<double>(bytes) * rounds / 1e6;
  std::printf("Reading Claude's real lines (%zu lines, %.1f MB, %d rounds; MB per CPU second, the floor: simdjson\n"
              "on demand, the same keys, the rest unchecked)\n",
              lines.size(), static_cast<double>(bytes) / 1e6, rounds);
  std::printf("  %-52s %10.1f %-5s floor %10.1f %-5s ratio %6.2f\n", "Signals::read", mb / reading * 1000, "MB/s",
              mb / floor * 1000, "MB/s", (mb / floor) / (mb / reading));
  if (sink == 0) std::printf("(nothing read)\n");
}

} // namespace

int main(int argc, char** argv) {
  bool keep = false;
  fs::path quillo = Paths::executable().value_or("").parent_path() / "../bin/quillo";
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--keep") {
      keep = true;
    } else {
      quillo = argv[i];
    }
  }
  if (!fs::exists(quillo)) {
    std::fprintf(stderr, "no quillo at %s\n", quillo.c_str());
    return 1;
  }
  char pattern[] = "/tmp/quillo-startup-bench-XXXXXX";
  fs::path root = g_mkdtemp(pattern);
  fs::path home = root / "home";
  auto built = Steady::now();
  Tree tree = build(home);
  std::printf("tree: %zu logs from the real fixtures' lines (%d Claude, %d Codex), %zu written within 12 h, %zu "
              "longer than 256 KiB, %.0f MB; built in %.1f s\n",
              tree.logs, CLAUDE_LOGS, CODEX_LOGS, tree.recent, tree.longLogs, static_cast<double>(tree.bytes) / 1e6,
              ms(Steady::now() - built) / 1000);
  homeAt(home);

  // Warm the page cache, then take turns: the floor, the first read in process and the program until
  // "ready.", one of each per round, so a stretch of slower machine slows all three alike. Each figure is
  // the median of its rounds; each ratio the median of its rounds' ratios.
  std::size_t floorBytes = walkAndRead(home);
  std::size_t sessions = 0;
  std::vector<double> floorWall, floorCpu, readWall, readCpu, readyWall, readyCpu, readyRss;
  for (int round = 0; round < 7; ++round) {
    Cost walked = median(1, [&] { walkAndRead(home); });
    Cost read = median(1, [&] {
      Signals signals;
      SignalsProbe probe(signals);
      probe.rootOf = {{"claude", (home / ".claude/projects").string()},
                      {"codex", (home / ".codex/sessions").string()}};
      signals.scan("claude");
      signals.scan("codex");
      sessions = probe.sessions.size();
    });
    Ready ready = signalsUntilReady(quillo, 120);
    floorWall.push_back(walked.wall);
    floorCpu.push_back(walked.cpu);
    readWall.push_back(read.wall);
    readCpu.push_back(read.cpu);
    readyWall.push_back(ready.ms);
    readyCpu.push_back(ready.cpu * 1000);
    readyRss.push_back(ready.rssMb);
  }
  std::printf("First read of the tree (floor: walk the roots, pread the last 256 KiB of each recent log, %.0f MB;\n"
              "%zu rounds taking turns)\n",
              static_cast<double>(floorBytes) / 1e6, floorWall.size());
  auto paired = [](const char* what, const std::vector<double>& values, const std::vector<double>& floors) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < values.size(); ++i) ratios.push_back(values[i] / floors[i]);
    figure(what, middle(values), middle(floors), "ms", middle(ratios));
  };
  paired(("in-process scans, " + std::to_string(sessions) + " live sessions, wall").c_str(), readWall, floorWall);
  paired("  CPU", readCpu, floorCpu);
  paired("quillo --signals on the tree, until \"ready.\", wall", readyWall, floorWall);
  paired("  CPU", readyCpu, floorCpu);
  std::printf("  (%.1f MB resident when ready)\n", middle(readyRss));

  fs::path empty = root / "empty";
  fs::create_directories(empty);
  homeAt(empty);
  std::vector<Run> trues;
  for (int i = 0; i < 9; ++i) trues.push_back(runToEnd({"true"}));
  std::sort(trues.begin(), trues.end(), [](const Run& a, const Run& b) { return a.wall < b.wall; });
  const Run& startFloor = trues[trues.size() / 2];
  double sleepRss = runToEnd({"sleep", "0.3"}).peakMb;
  std::printf("An empty home (floors: /bin/true for time, %.1f ms, %.1f CPU ms; sleep 0.3 for memory, %.1f MB)\n",
              startFloor.wall, startFloor.cpu, sleepRss);
  // The medians of nine runs of `quillo --sessions` to its end.
  auto sessionsRuns = [&] {
    std::vector<double> walls, cpus, peaks;
    for (int i = 0; i < 9; ++i) {
      Run run = runToEnd({quillo.string(), "--sessions"});
      walls.push_back(run.wall);
      cpus.push_back(run.cpu);
      peaks.push_back(run.peakMb);
    }
    return Run{middle(walls), middle(cpus), middle(peaks)};
  };
  // Each mode without a display, then with one (the display this program was given), each figure beside
  // its floor; then how much the display costs the session list.
  std::string saved = g_getenv("DISPLAY") ? g_getenv("DISPLAY") : "";
  auto withAndWithout = [&](bool signalsToo) {
    Run without;
    for (bool display : {false, true}) {
      if (display && saved.empty()) {
        std::printf("  (no display: the figures with one are left out)\n");
        continue;
      }
      if (display) {
        setenv("DISPLAY", saved.c_str(), 1);
      } else {
        unsetenv("DISPLAY");
      }
      std::string with = display ? "with a display" : "without a display";
      if (signalsToo) {
        std::vector<Ready> runs;
        for (int i = 0; i < 9; ++i) runs.push_back(signalsUntilReady(quillo, 20));
        std::sort(runs.begin(), runs.end(), [](const Ready& a, const Ready& b) { return a.ms < b.ms; });
        const Ready& median = runs[runs.size() / 2];
        figure(("quillo --signals until \"ready.\", " + with + ", wall").c_str(), median.ms, startFloor.wall,
               "ms");
        figure("  CPU", median.cpu * 1000, std::max(startFloor.cpu, 0.01), "ms");
        figure("  resident memory when ready", median.rssMb, sleepRss, "MB");
      }
      Run list = sessionsRuns();
      figure(("quillo --sessions to its end (it waits 1 s), " + with).c_str(), list.wall, startFloor.wall, "ms");
      figure("  CPU", list.cpu, std::max(startFloor.cpu, 0.01), "ms");
      figure("  peak resident memory", list.peakMb, sleepRss, "MB");
      if (!display) without = list;
      if (display)
        std::printf("  --sessions with a display against without: CPU ratio %.2f, memory ratio %.2f\n",
                    list.cpu / without.cpu, list.peakMb / without.peakMb);
    }
  };
  withAndWithout(true);

  // A session whose agent runs in its folder: the list looks for its application among the running ones,
  // which loads them (with a display) from their library.
  fs::path one = root / "one";
  fs::path shop = root / "shop";
  fs::create_directories(shop);
  writeAged(one / ".claude/projects/-shop/0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d.jsonl",
            R"({"type":"user","cwd":")" + shop.string() + R"(","entrypoint":"cli","message":{"content":"go"}})"
                                                          "\n",
            0.01);
  homeAt(one);
  pid_t agent = ::fork();
  if (agent == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::chdir(shop.c_str()) == 0) ::prctl(PR_SET_NAME, "claude", 0, 0, 0);
    for (;;) ::pause();
  }
  std::printf("One session whose agent runs in its folder (floors as above)\n");
  withAndWithout(false);
  ::kill(agent, SIGKILL);
  ::waitpid(agent, nullptr, 0);

  parsing();
  if (keep) {
    std::printf("tree kept: %s\n", home.c_str());
  } else {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  return 0;
}
