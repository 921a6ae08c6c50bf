// The real program's chat watcher against an accessible app that lies (tests/support/LyingApp.h), beside
// the same program against the same app telling the truth (one window, nothing in it), each measured in
// the same run on a private X server and session bus where the stand-in plays the accessibility bus:
//   - passes (the registry is asked once a pass), the fewest begun in any 25 s and the longest gap
//     between two;
//   - the app's one-by-one child reads (GetChildAtIndex) and all its calls, per pass;
//   - the program's CPU (share of one core) and resident memory at the start and the end;
//   - the time from SIGTERM to the program's end.
//
//   chat_liar_bench [--display :N] [seconds per app, default 60] [path to quillo, default ../bin/quillo]
// Run it on a quiet machine and on a busy one (such as two busy loops on every core) to see what the
// watcher's bound is worth where every read is slow.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <glib.h>

#include "BenchDesktop.h"
#include "ProcStats.h"
#include "platform/Paths.h"
#include "tests/support/LyingApp.h"

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

namespace {

double seconds(Steady::duration d) { return std::chrono::duration<double>(d).count(); }

struct Figures {
  int passes = 0;
  int fewestIn25 = 0;                  // passes begun in the 25 s that had the fewest
  double longestGap = 0;               // seconds between two passes begun
  double childReads = 0, calls = 0;    // per pass
  double passMean = -1, passMost = -1; // milliseconds a pass took, as the program reports them
  double cpuShare = 0;                 // percent of one core
  long rssBefore = 0, rssAfter = 0;    // kB
  double quit = -1;                    // seconds from SIGTERM to the end; -1: it did not end in 60 s
};

// The program watching `app` for `span` seconds once its passes have begun; none when they never begin.
std::optional<Figures> measure(const fs::path& quillo, const fs::path& home, LyingApp& app, double span) {
  std::error_code error;
  fs::remove_all(home, error);
  fs::create_directories(home / ".quillo");
  std::ofstream(home / ".quillo/state.json") << R"({"welcomed": "0", "chatWatch": true})";
  Process program({quillo.string()});
  // Reads its output while it waits, so a program that logs much never blocks on the pipe.
  auto until = [&](const std::function<bool()>& done, double patience) {
    auto deadline = Steady::now() + std::chrono::duration<double>(patience);
    while (!done()) {
      if (Steady::now() > deadline) return false;
      program.waitFor("\x01", 0.01);
    }
    return true;
  };
  if (!program.waitFor("[chat] on; Accessibility allowed", 120)) {
    std::fprintf(stderr, "the program did not start watching:\n%s\n", program.all().c_str());
    return std::nullopt;
  }
  int first = app.calls("Registry.GetChildren");
  if (!until([&] { return app.calls("Registry.GetChildren") >= first + 2; }, 120)) {
    std::fprintf(stderr, "no passes\n");
    return std::nullopt;
  }
  Figures f;
  std::size_t shown = program.all().size();
  f.rssBefore = ProcStats::statusKb(program.id(), "VmRSS");
  double cpu = ProcStats::cpuSeconds(program.id());
  int passes = app.calls("Registry.GetChildren"), reads = app.calls("GetChildAtIndex");
  int calls = app.calls();
  std::vector<double> begun;
  auto start = Steady::now();
  until(
      [&] {
        int now = app.calls("Registry.GetChildren");
        while (passes + static_cast<int>(begun.size()) < now)
          begun.push_back(seconds(Steady::now() - start));
        return false;
      },
      span);
  double took = seconds(Steady::now() - start);
  f.passes = static_cast<int>(begun.size());
  f.cpuShare = (ProcStats::cpuSeconds(program.id()) - cpu) / took * 100;
  f.rssAfter = ProcStats::statusKb(program.id(), "VmRSS");
  f.childReads = static_cast<double>(app.calls("GetChildAtIndex") - reads) / std::max(1, f.passes);
  f.calls = static_cast<double>(app.calls() - calls) / std::max(1, f.passes);
  f.fewestIn25 = f.passes;
  for (double from = 0; from + 25 <= took; from += 0.1)
    f.fewestIn25 =
        std::min<int>(f.fewestIn25, static_cast<int>(std::count_if(begun.begin(), begun.end(), [&](double t) {
                        return t >= from && t < from + 25;
                      })));
  double last = 0;
  for (double t : begun) {
    f.longestGap = std::max(f.longestGap, t - last);
    last = t;
  }
  f.longestGap = std::max(f.longestGap, took - last);

  // The program's own timing lines over the span: the mean of their means, the largest maximum.
  std::size_t lines = 0;
  double sum = 0;
  for (auto at = program.all().find("[chat] looks: avg ", shown); at != std::string::npos;
       at = program.all().find("[chat] looks: avg ", at + 1)) {
    double mean = 0, most = 0;
    if (std::sscanf(program.all().c_str() + at, "[chat] looks: avg %lf ms, max %lf ms", &mean, &most) != 2)
      continue;
    sum += mean;
    f.passMost = std::max(f.passMost, most);
    ++lines;
  }
  if (lines) f.passMean = sum / static_cast<double>(lines);

  auto asked = Steady::now();
  kill(program.id(), SIGTERM);
  if (program.wait(60)) f.quit = seconds(Steady::now() - asked);
  return f;
}

void print(const char* name, const Figures& f) {
  std::printf("%-38s %6d %9d %8.1f s %7.0f / %6.0f ms %11.0f %10.0f %7.1f %% %8ld -> %6ld kB %7.2f s\n", name,
              f.passes, f.fewestIn25, f.longestGap, f.passMean, f.passMost, f.childReads, f.calls, f.cpuShare,
              f.rssBefore, f.rssAfter, f.quit);
}

} // namespace

int main(int argc, char** argv) {
  auto display = BenchDesktop::takeDisplay(argc, argv);
  double span = argc > 1 ? std::atof(argv[1]) : 60;
  fs::path quillo =
      argc > 2 ? fs::path(argv[2]) : Paths::executable()->parent_path().parent_path() / "bin" / "quillo";
  if (!fs::exists(quillo)) {
    std::fprintf(stderr, "no program at %s\n", quillo.c_str());
    return 1;
  }
  setvbuf(stdout, nullptr, _IOLBF, 0);
  char root[] = "/tmp/quillo-chat-liar-bench-XXXXXX";
  g_mkdtemp(root);
  fs::path home = fs::path(root) / "home";
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
  setenv("QUILLO_HOME", home.c_str(), 1);
  setenv("QUILLO_OPEN", "none", 1);
  setenv("QUILLO_CHAT_REPORT", "5", 1); // a timing line every 5 s
  unsetenv("QUILLO_WEB");
  unsetenv("QUILLO_EVAL");

  BenchDesktop desktop(display);
  if (!desktop.start()) return 1;
  // The program's own windows stay off the stand-in accessibility bus.
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("GTK_A11Y", "none", 1);
  const char* bus = getenv("DBUS_SESSION_BUS_ADDRESS");

  std::printf("%.0f s per app, after its first two passes\n", span);
  std::printf("%-38s %6s %9s %10s %18s %11s %10s %9s %19s %9s\n", "app", "passes", "fewest/25s",
              "longest gap", "pass mean / max", "child reads", "calls", "CPU", "memory (RSS)", "SIGTERM");
  const std::pair<const char*, LyingApp::Lie> apps[] = {
      {"floor: the truth, one empty window", LyingApp::Lie::NONE},
      {"every window an endless socket", LyingApp::Lie::ENDLESS_WINDOWS},
      {"an endless socket in the one window", LyingApp::Lie::ENDLESS},
  };
  int failed = 0;
  for (const auto& [name, lie] : apps) {
    LyingApp app(bus ? bus : "");
    if (!app.ready) {
      std::fprintf(stderr, "the stand-in did not get its names\n");
      return 1;
    }
    app.lie = lie;
    auto figures = measure(quillo, home, app, span);
    if (figures) {
      print(name, *figures);
    } else {
      ++failed;
    }
  }
  std::error_code error;
  fs::remove_all(root, error);
  return failed ? 1 : 0;
}
