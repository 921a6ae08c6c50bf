// What finding a session's application costs the main loop, with 1,000 processes running (sleeping
// children of this program, one of them an agent in a folder of its own):
//   - the process table read from /proc (`Jump::processes`), beside its floor: the simplest loop that
//     reads every /proc/PID/stat once; and, for comparison, the listing tool a process table once came
//     from (`/bin/ps -axo pid=,ppid=,tty=,comm=`, started and read to its end);
//   - the end of a turn in a tracker wired as the pet wires it (the seen test, `Jump::isInFront`): the
//     longest time the main loop is held while the turn ends and its answer comes back, beside the same
//     floor (what reading the table on the main loop would hold it for at the least).
//
//   jump_bench [processes, default 1000]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Timing.h"
#include "sessions/Jump.h"
#include "tests/support/SignalsProbe.h"

namespace fs = std::filesystem;

namespace {

template <class Work> double medianMs(int rounds, Work work) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    auto start = Steady::now();
    work();
    times.push_back(ms(Steady::now() - start));
  }
  return middle(times);
}

void figure(const char* what, double value, double floor) {
  std::printf("  %-58s %9.2f ms  floor %9.2f ms  ratio %6.2f\n", what, value, floor, value / floor);
}

// The floor: every /proc/PID/stat read once into one buffer. The number of entries read.
std::size_t readEveryStat() {
  static char text[4096];
  std::size_t read = 0;
  DIR* proc = ::opendir("/proc");
  int folder = ::dirfd(proc);
  while (dirent* entry = ::readdir(proc)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    std::string path = std::string(entry->d_name) + "/stat";
    int fd = ::openat(folder, path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    read += ::read(fd, text, sizeof text) > 0;
    ::close(fd);
  }
  ::closedir(proc);
  return read;
}

// The listing tool run to its end, its output read.
std::size_t runPs() {
  const char* argv[] = {"/bin/ps", "-axo", "pid=,ppid=,tty=,comm=", nullptr};
  GSubprocess* process = g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_STDOUT_PIPE, nullptr);
  if (!process) return 0;
  GBytes* out = nullptr;
  g_subprocess_communicate(process, nullptr, nullptr, &out, nullptr, nullptr);
  std::size_t size = out ? g_bytes_get_size(out) : 0;
  if (out) g_bytes_unref(out);
  g_object_unref(process);
  return size;
}

// A child that sleeps until killed (or until this program ends), named `name`, in `folder`.
pid_t sleeper(const char* name, const fs::path& folder) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::chdir(folder.c_str()) != 0) ::_exit(1);
    ::prctl(PR_SET_NAME, name, 0, 0, 0);
    for (;;)
      ::pause();
  }
  return pid;
}

// This program as the application the agent's terminal would be: running and in front.
struct ThisProgram : RunningApps {
  RunningApp self{static_cast<int32_t>(::getpid()), "Bench", "Bench"};
  std::vector<RunningApp> list() override { return {self}; }
  std::optional<RunningApp> frontmost() override { return self; }
  bool activate(const RunningApp&) override { return false; }
  void onActivated(Observer) override {}
};

// The longest time the main loop was held between two turns of an idle probe, while `work` runs on it
// and until `done` says what it started has come back: in CPU time of the main thread (what the loop's
// own work costs, whatever else the machine runs) and in wall time.
struct Hold {
  double cpu = 0, wall = 0;
};
template <class Work, class Done> Hold longestHold(Work work, Done done) {
  struct Probe {
    Steady::time_point wall = Steady::now();
    double cpu = cpuMs(CLOCK_THREAD_CPUTIME_ID);
    Hold longest;
  } probe;
  guint idle = g_idle_add(
      [](gpointer data) -> gboolean {
        auto* p = static_cast<Probe*>(data);
        auto wall = Steady::now();
        double cpu = cpuMs(CLOCK_THREAD_CPUTIME_ID);
        p->longest.wall = std::max(p->longest.wall, ms(wall - p->wall));
        p->longest.cpu = std::max(p->longest.cpu, cpu - p->cpu);
        p->wall = wall;
        p->cpu = cpu;
        return G_SOURCE_CONTINUE;
      },
      &probe);
  runMainLoopUntil([] { return false; }, 0.02); // the probe settles
  probe.longest = {};
  mainQueue().async(work);
  runMainLoopUntil(done, 10);
  runMainLoopUntil([] { return false; }, 0.01);
  g_source_remove(idle);
  return probe.longest;
}

} // namespace

int main(int argc, char** argv) {
  int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
  char pattern[] = "/tmp/quillo-jump-bench-XXXXXX";
  fs::path root = g_mkdtemp(pattern);
  fs::path shop = root / "shop";
  fs::create_directories(shop);

  std::vector<pid_t> children;
  children.push_back(sleeper("claude", shop));
  for (int i = 1; i < count; ++i)
    children.push_back(sleeper("sleeper", root));
  ::usleep(300000);
  std::size_t entries = readEveryStat();
  std::printf("%d sleeping children (one of them \"claude\" in %s), %zu processes in /proc\n", count,
              shop.c_str(), entries);

  // Reading the process table, whichever thread reads it.
  const int rounds = 21;
  double floor = medianMs(rounds, [] { readEveryStat(); });
  std::size_t rows = 0;
  double table = medianMs(rounds, [&] { rows = Jump::processes().size(); });
  double ps = medianMs(rounds, [] { runPs(); });
  std::printf("The process table (%zu rows; floor: the simplest loop reading every /proc/PID/stat once)\n",
              rows);
  figure("Jump::processes, read from /proc", table, floor);
  figure("the listing tool /bin/ps, started and read to its end", ps, floor);

  // A turn's end in a tracker wired as the pet wires it; the session's application is in front, so it is
  // seen (the whole lookup runs: the table, the agent's folder, the walk up to this program).
  RunningApps::install(std::make_unique<ThisProgram>());
  Signals signals;
  SignalsProbe probe(signals);
  const std::string key = "/logs/bench.jsonl";
  probe.meta[key] = {shop.string(), "cli"};
  bool answered = false, seen = false;
  signals.isSeen = [&](const Signals::Info& info, const Signals::Seen& answer) {
    Jump::isInFront(info, [&, answer](bool inFront) {
      answer(inFront);
      seen = inFront;
      answered = true;
    });
  };
  std::vector<double> holds, walls, syncHolds;
  for (int i = 0; i < rounds; ++i) {
    answered = false;
    signals.apply(key, "claude", "thinking", true);
    Hold hold = longestHold([&] { signals.apply(key, "claude", "done", true); }, [&] { return answered; });
    holds.push_back(hold.cpu);
    walls.push_back(hold.wall);
    // The same end of turn had the table been read on the main loop.
    bool looked = false;
    syncHolds.push_back(longestHold(
                            [&] {
                              auto row = signals.list().front();
                              auto target = Jump::target(row);
                              auto front = RunningApps::shared().frontmost();
                              seen = target && front && front->pid == target->app.pid;
                              looked = true;
                            },
                            [&] { return looked; })
                            .cpu);
  }
  std::printf(
      "The end of a turn, seen test included (%s; %d rounds: median of the longest hold in the main\n"
      "thread's CPU time, worst %.2f ms; in wall time median %.2f ms, worst %.2f ms; floor as above)\n",
      seen ? "this program found in front" : "NOT FOUND", rounds,
      *std::max_element(holds.begin(), holds.end()), middle(walls),
      *std::max_element(walls.begin(), walls.end()));
  figure("longest main-loop hold, the table read off the main loop", middle(holds), floor);
  figure("  had the table been read on the main loop", middle(syncHolds), floor);

  for (pid_t child : children)
    ::kill(child, SIGKILL);
  for (pid_t child : children)
    ::waitpid(child, nullptr, 0);
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return 0;
}
