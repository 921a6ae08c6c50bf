// The desktop chat watcher's cost on a chat page of a few thousand accessible elements: the stand-in
// Claude app (tests' "claude": a WebKitGTK chat page) on a private X server and session bus with
// accessibility on, read over AT-SPI. It prints the time of full and quick passes (mean and worst), with
// the chat answering and quiet, beside the time of one accessibility read, and the CPU used by the
// watcher's process and by the app over a minute with watching switched off (no passes) and on (a pass
// a second) while the chat is quiet and while it answers.
//
//   chat_bench [--display :N] [messages, default 800] [seconds per CPU phase, default 60]
//              [path to claude, default ../tests/claude beside this program]
// --display runs the private X server on that display instead of the lowest free one.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <glib.h>

#include "BenchDesktop.h"
#include "ProcStats.h"
#include "core/Globals.h"
#include "platform/AtSpi.h"
#include "platform/MainQueue.h"
#include "platform/Paths.h"
#include "sessions/Chat.h"
#include "tests/support/Patience.h"
#include "tests/support/Process.h"

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

namespace {

// AT-SPI, counting the watcher's passes (each pass looks the app up once).
class Counted : public Accessibility {
public:
  bool trusted() override { return real.trusted(); }
  void prompt() override { real.prompt(); }
  bool openSettings() override { return false; }
  std::vector<Element> applications(const std::vector<std::string>& names, double timeout) override {
    ++passes;
    return real.applications(names, timeout);
  }
  std::shared_ptr<void> readFirst(const std::vector<FirstRead>& reads) override {
    return real.readFirst(reads);
  }
  std::atomic<int> passes = 0;

private:
  AtSpi real;
};

double ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void drain() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

struct Figures {
  double mean = 0, worst = 0;
};

Figures timed(int runs, const std::function<void()>& work) {
  Figures f;
  for (int i = 0; i < runs; ++i) {
    auto start = Steady::now();
    work();
    double took = ms(Steady::now() - start);
    f.mean += took / runs;
    f.worst = std::max(f.worst, took);
    drain();
  }
  return f;
}

int elements(const Element& root) {
  int n = 1;
  for (const auto& child : root->children(INT_MAX))
    n += elements(child);
  return n;
}

double cpu(const std::vector<pid_t>& pids) {
  double total = 0;
  for (pid_t p : pids)
    total += std::max(0.0, ProcStats::cpuSeconds(p));
  return total;
}

std::vector<pid_t> withChildren(pid_t pid) {
  std::vector<pid_t> all{pid};
  auto children = ProcStats::descendants(pid);
  all.insert(all.end(), children.begin(), children.end());
  return all;
}

} // namespace

int main(int argc, char** argv) {
  auto display = BenchDesktop::takeDisplay(argc, argv);
  int messages = argc > 1 ? std::atoi(argv[1]) : 800;
  double phase = argc > 2 ? std::atof(argv[2]) : 60;
  fs::path claude =
      argc > 3 ? fs::path(argv[3]) : Paths::executable()->parent_path().parent_path() / "tests" / "claude";
  if (!fs::exists(claude)) {
    std::fprintf(stderr, "no claude stand-in at %s\n", claude.c_str());
    return 1;
  }
  setvbuf(stdout, nullptr, _IOLBF, 0); // each figure as soon as it is known, also into a file
  mainQueue();
  char home[] = "/tmp/quillo-chat-bench-XXXXXX";
  g_mkdtemp(home);
  setenv("HOME", home, 1);
  fillGlobals();

  BenchDesktop desktop(display);
  if (!desktop.start()) return 1;
  unsetenv("NO_AT_BRIDGE");
  unsetenv("GTK_A11Y");

  auto counted = std::make_unique<Counted>();
  Counted& accessibility = *counted;
  Accessibility::install(std::move(counted));
  accessibility.prompt();
  if (!runMainLoopUntil([&] { return accessibility.trusted(); }, PATIENCE)) {
    std::fprintf(stderr, "accessibility did not come on\n");
    return 1;
  }
  Process app({claude.string(), std::to_string(messages)});
  if (!app.waitFor("loaded\n")) {
    std::fprintf(stderr, "the chat page did not load\n");
    return 1;
  }
  kill(app.id(), SIGUSR1);
  app.waitFor("stop on\n");

  // WebKit shows the page's accessible tree a while after the page loaded, and the app lists little more
  // than its window until then: the figures wait for the page's tree, its web area holding the Stop button
  // the page was just given.
  std::vector<Element> apps;
  Element area;
  bool shown = runMainLoopUntil(
      [&] {
        apps = accessibility.applications(Chat::claudeNames, Chat::timeout);
        area = nullptr;
        int budget = Chat::areaBudget;
        if (!apps.empty())
          for (const auto& window : apps.front()->children(Chat::windowBudget))
            for (const auto& found : Chat::webAreas(window, budget))
              area = found;
        return area && Chat::search(area);
      },
      PATIENCE);
  if (apps.empty()) {
    std::fprintf(stderr, "the app is not on the accessibility bus\n");
    return 1;
  }
  if (!shown) {
    std::fprintf(stderr, "the chat page's tree never showed its Stop button (%d accessible elements)\n",
                 elements(apps.front()));
    return 1;
  }
  std::printf("chat page: %d messages, %d accessible elements in the app\n", messages,
              elements(apps.front()));
  auto floor = timed(200, [&] { area->role(); });
  std::printf("floor: one accessibility read (the page's role): mean %.3f ms, worst %.3f ms\n", floor.mean,
              floor.worst);

  // Passes called directly, as the loop calls them; the results are taken up and dropped. The first
  // learns the Stop button's box.
  Chat::watch(std::nullopt, true);
  Chat::look();
  drain();
  if (!Chat::level) {
    std::fprintf(stderr, "the Stop button's box was not learned\n");
    return 1;
  }
  auto passes = [&](const char* state) {
    auto full = timed(5, [] {
      Chat::lastFull = Instant::min();
      Chat::look();
    });
    std::printf("full pass, chat %s:  mean %.1f ms, worst %.1f ms (%.0f reads' time)\n", state, full.mean,
                full.worst, full.mean / floor.mean);
    auto quick = timed(100, [] {
      Chat::lastFull = Clock::now();
      Chat::look();
    });
    std::printf("quick pass, chat %s: mean %.2f ms, worst %.2f ms (%.0f reads' time); target mean <= 5 ms\n",
                state, quick.mean, quick.worst, quick.mean / floor.mean);
  };
  passes("answering");
  kill(app.id(), SIGUSR2);
  app.waitFor("stop off\n");
  passes("quiet");

  // The loop itself for a while switched off, then on; the main loop sleeps meanwhile.
  auto appProcesses = withChildren(app.id());
  auto run = [&](const char* name, double target) {
    int before = accessibility.passes;
    double self = ProcStats::cpuSeconds(getpid()), other = cpu(appProcesses);
    auto start = Steady::now();
    mainQueue().after(phase, quitMainLoop);
    runMainLoop();
    double span = std::chrono::duration<double>(Steady::now() - start).count();
    double selfShare = (ProcStats::cpuSeconds(getpid()) - self) / span * 100;
    double appShare = (cpu(appProcesses) - other) / span * 100;
    std::printf(
        "watching %s %.0f s: %d passes; watcher %.3f %% of one core (target <= %.1f %%), app answering it "
        "%.3f %%\n",
        name, span, accessibility.passes - before, selfShare, target, appShare);
  };
  Chat::start();
  run("off", 0.5);
  Chat::set(true);
  run("on, chat quiet", 0.5);
  kill(app.id(), SIGUSR1);
  app.waitFor("stop on\n");
  run("on, chat answering", 0.5);
  std::error_code error;
  fs::remove_all(home, error);
  return 0;
}
