// The desktop pet's cost: the real `quillo` with its real pages on a private X server and session bus,
// with a temporary home holding one Claude session. It prints the CPU used by the program and by its
// WebKit processes (found by parent id in /proc) while nothing happens, while a tool runs for a long
// time, and while the agent's state changes every second (Claude log lines appended), and their memory
// sampled every ten seconds of the changing phase with its trend.
//
// Each character is measured in turn, in a fresh home and a fresh program. Every CPU figure is printed beside
// the floor measured first in the same run: a bare window made as the pet's, holding a web view on an empty
// page (bare_window beside this program), with its web processes, while nothing happens.
//
//   pet_bench [idle seconds, default 60] [changing seconds, default 120]
//             [characters, comma-separated, default every built-in character]
//             [path to quillo, default ../bin/quillo beside this program]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <glib.h>

#include "ProcStats.h"
#include "platform/Paths.h"
#include "tests/support/ClaudeLines.h"
#include "tests/support/Process.h"

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;
using namespace ClaudeLines;

namespace {

// One line a second: tool, thinking, approval (and a session that needs the user), thinking, done, and a
// new prompt (idle overall), then again.
const std::vector<std::string> CYCLE = {TOOL, RESULT, QUESTION, RESULT, STOP, PROMPT};

// Counts the events the page receives and reports them every ten seconds, so the figures are known to
// come from a page that follows the agent.
const std::string EVAL = R"(
  let signals = 0;
  const deliver = window.__petEmit;
  window.__petEmit = (name, payload) => { if (name == 'signal') signals++; deliver(name, payload); };
  setInterval(() => window.webkit.messageHandlers.pet.postMessage(
      {name: 'log', arg: 'signals ' + signals + ' ' + document.documentElement.dataset.state}), 10000);
  return document.documentElement.dataset.character;
)";

double seconds(Steady::duration d) { return std::chrono::duration<double>(d).count(); }

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// The pet's processes: the program itself first, then what it started.
std::vector<pid_t> processes(pid_t pet) {
  std::vector<pid_t> all{pet};
  auto children = ProcStats::descendants(pet);
  all.insert(all.end(), children.begin(), children.end());
  return all;
}

std::map<pid_t, double> cpuNow(pid_t pet) {
  std::map<pid_t, double> cpu;
  for (pid_t pid : processes(pet)) cpu[pid] = ProcStats::cpuSeconds(pid);
  return cpu;
}

// CPU seconds between two readings, of the program and of its other processes.
std::pair<double, double> cpuBetween(pid_t pet, const std::map<pid_t, double>& before,
                                     const std::map<pid_t, double>& after) {
  double own = 0, others = 0;
  for (auto& [pid, end] : after) {
    auto start = before.find(pid);
    double used = end - (start == before.end() ? 0 : start->second);
    (pid == pet ? own : others) += std::max(0.0, used);
  }
  return {own, others};
}

// The floor: CPU of the bare window and its web processes, % of one core.
double floorCpu = 0;

void printCpu(const char* phase, double span, std::pair<double, double> used) {
  double together = (used.first + used.second) / span * 100;
  std::printf("%s %.0f s: program %.3f %%, web processes %.3f %%, together %.3f %% of one core; floor %.3f %%, "
              "ratio %.1f\n",
              phase, span, used.first / span * 100, used.second / span * 100, together, floorCpu,
              floorCpu > 0 ? together / floorCpu : 0.0);
}

struct Memory {
  double at;       // seconds into the phase
  double own, web; // proportional set size in MB
  double rss;      // resident memory of all, MB
};

Memory memory(pid_t pet, double at) {
  Memory m{at, ProcStats::pssKb(pet) / 1024.0, 0, ProcStats::statusKb(pet, "VmRSS") / 1024.0};
  for (pid_t pid : ProcStats::descendants(pet)) {
    m.web += std::max(0L, ProcStats::pssKb(pid)) / 1024.0;
    m.rss += std::max(0L, ProcStats::statusKb(pid, "VmRSS")) / 1024.0;
  }
  return m;
}

// Least-squares slope of the total proportional set size, MB a minute.
double trend(const std::vector<Memory>& samples) {
  double n = static_cast<double>(samples.size()), sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (auto& s : samples) {
    double y = s.own + s.web;
    sx += s.at, sy += y, sxx += s.at * s.at, sxy += s.at * y;
  }
  double denominator = n * sxx - sx * sx;
  return denominator > 0 ? (n * sxy - sx * sy) / denominator * 60 : 0;
}

// The last "[page] signals N state" line.
std::string lastReport(const std::string& out) {
  size_t at = out.rfind("[page] signals ");
  return at == std::string::npos ? "none" : out.substr(at + 7, out.find('\n', at) - at - 7);
}

} // namespace

// One character's figures; false when its page did not come up showing it.
bool measure(const std::string& character, const fs::path& quillo, double idleSeconds, double changingSeconds) {
  std::printf("\n== character %s\n", character.c_str());
  // A home with one Claude session; the character chosen; nothing opened at launch.
  char pattern[] = "/tmp/quillo-pet-bench-XXXXXX";
  fs::path root = g_mkdtemp(pattern);
  fs::path home = root / "home";
  fs::path log = home / ".claude/projects/-w-app/5e2f0c1a-7d4b-4c11-9a3e-0b6d2c8f4e71.jsonl";
  fs::create_directories(log.parent_path());
  std::ofstream(log) << PROMPT << '\n';
  // The program reads its settings from ~/.quillo/state.json.
  fs::create_directories(home / ".quillo");
  std::ofstream(home / ".quillo/state.json") << R"({"preset": ")" << character << R"("})";
  std::ofstream(root / "eval.js") << EVAL;
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
  setenv("QUILLO_HOME", home.c_str(), 1);
  setenv("QUILLO_EVAL", (root / "eval.js").c_str(), 1);
  setenv("QUILLO_OPEN", "none", 1);
  unsetenv("QUILLO_WEB");
  unsetenv("QUILLO_SNAPSHOT");

  auto spawned = Steady::now();
  Process pet({quillo.string()});
  if (!pet.waitFor("[eval] ", 60) || !pet.waitFor("\n", 5)) {
    std::fprintf(stderr, "the pet page did not load:\n%s\n", pet.all().c_str());
    return false;
  }
  size_t at = pet.all().find("[eval] ");
  std::string shown = pet.all().substr(at + 7, pet.all().find('\n', at) - at - 7);
  std::printf("page loaded after %.2f s, character %s\n", seconds(Steady::now() - spawned), shown.c_str());
  if (shown != "\"" + character + "\"") { // the script's result, as JSON
    std::fprintf(stderr, "the page shows %s, not %s\n", shown.c_str(), character.c_str());
    pet.stop(SIGTERM);
    return false;
  }
  pid_t pid = pet.id();
  pet.waitFor("\x01", 5); // let the start settle
  std::printf("processes:");
  for (pid_t p : processes(pid)) std::printf(" %s (%d)", ProcStats::name(p).c_str(), p);
  std::printf("\n");
  Memory start = memory(pid, 0);
  std::printf("memory at start: program %.1f MB, web processes %.1f MB (proportional), all resident %.1f MB\n",
              start.own, start.web, start.rss);

  // Idle: no agent works; the character blinks now and then, the tracker ticks.
  auto before = cpuNow(pid);
  pet.waitFor("\x01", idleSeconds);
  printCpu("idle", idleSeconds, cpuBetween(pid, before, cpuNow(pid)));

  // A tool that runs for a long time: the character keeps working, a few steps a second.
  auto append = [&](const std::string& line) { std::ofstream(log, std::ios::app) << line << '\n'; };
  append(TOOL);
  pet.waitFor("\x01", 2);
  double working = std::max(10.0, idleSeconds / 2);
  before = cpuNow(pid);
  pet.waitFor("\x01", working);
  printCpu("tool running", working, cpuBetween(pid, before, cpuNow(pid)));
  append(RESULT);
  append(STOP);
  append(PROMPT);
  pet.waitFor("\x01", 2);

  // The state changes every second; memory is sampled every ten seconds.
  std::vector<Memory> samples{memory(pid, 0)};
  before = cpuNow(pid);
  auto begin = Steady::now();
  for (int second = 1; second <= static_cast<int>(changingSeconds); ++second) {
    append(CYCLE[static_cast<size_t>(second - 1) % CYCLE.size()]);
    double wait = seconds(begin + std::chrono::seconds(second) - Steady::now());
    if (wait > 0) pet.waitFor("\x01", wait);
    if (second % 10 == 0) samples.push_back(memory(pid, second));
  }
  printCpu("state changing every second", changingSeconds, cpuBetween(pid, before, cpuNow(pid)));
  std::printf("the page heard: %s (signals received, state shown)\n", lastReport(pet.all()).c_str());
  std::printf("memory while changing (s: program + web processes = MB proportional; all resident MB):\n");
  for (auto& s : samples) std::printf("  %4.0f: %.1f + %.1f = %.1f; %.1f\n", s.at, s.own, s.web, s.own + s.web, s.rss);
  const Memory& first = samples.front();
  const Memory& last = samples.back();
  std::printf("trend: %+.2f MB a minute (least squares), %+.1f MB from first to last sample; peak resident of the "
              "program %.1f MB\n",
              trend(samples), last.own + last.web - first.own - first.web, ProcStats::statusKb(pid, "VmHWM") / 1024.0);

  int status = pet.stop(SIGTERM);
  std::printf("stopped with status %d\n", status);
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return true;
}


// Measures the floor for `span` seconds; false when the bare window did not come up.
bool measureFloor(const fs::path& bare, double span) {
  Process window({bare.string()});
  if (!window.waitFor("ready", 60)) {
    std::fprintf(stderr, "the bare window did not load its page:\n%s\n", window.all().c_str());
    return false;
  }
  window.waitFor("\x01", 5); // let the start settle
  pid_t pid = window.id();
  auto before = cpuNow(pid);
  window.waitFor("\x01", span);
  auto used = cpuBetween(pid, before, cpuNow(pid));
  floorCpu = (used.first + used.second) / span * 100;
  std::printf("floor: a bare window with an empty web view, %.0f s: program %.3f %%, web processes %.3f %%, together "
              "%.3f %% of one core\n",
              span, used.first / span * 100, used.second / span * 100, floorCpu);
  window.stop(SIGTERM);
  return true;
}

// The built-in characters: the folders of the web folder's "pets".
std::vector<std::string> builtInCharacters(const fs::path& quillo) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(quillo.parent_path() / "../share/quillo/app/pets", error)) {
    if (entry.is_directory()) names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

int main(int argc, char** argv) {
  double idleSeconds = argc > 1 && std::atof(argv[1]) > 0 ? std::atof(argv[1]) : 60;
  double changingSeconds = argc > 2 && std::atof(argv[2]) > 0 ? std::atof(argv[2]) : 120;
  fs::path quillo = argc > 4 ? fs::path(argv[4]) : Paths::executable().value_or("").parent_path() / "../bin/quillo";
  if (!fs::exists(quillo)) {
    std::fprintf(stderr, "no quillo at %s\n", quillo.c_str());
    return 1;
  }
  std::vector<std::string> characters;
  if (argc > 3 && *argv[3]) {
    std::string list = argv[3];
    for (std::size_t start = 0; start <= list.size();) {
      auto comma = std::min(list.find(',', start), list.size());
      if (comma > start) characters.push_back(list.substr(start, comma - start));
      start = comma + 1;
    }
  } else {
    characters = builtInCharacters(quillo);
  }
  if (characters.empty()) {
    std::fprintf(stderr, "no character to measure\n");
    return 1;
  }

  // A desktop of its own: X server, session bus; no accessibility or input-method services.
  Process xvfb({"Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"});
  if (!xvfb.waitFor("\n", 20)) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  setenv("DISPLAY", (":" + trimmed(xvfb.all())).c_str(), 1);
  Process bus({"dbus-daemon", "--session", "--nofork", "--print-address=1"});
  if (!bus.waitFor("\n", 20)) {
    std::fprintf(stderr, "dbus-daemon did not start\n");
    return 1;
  }
  setenv("DBUS_SESSION_BUS_ADDRESS", trimmed(bus.all()).c_str(), 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("GTK_A11Y", "none", 1);
  unsetenv("WAYLAND_DISPLAY");

  if (!measureFloor(Paths::executable().value_or("").parent_path() / "bare_window", idleSeconds)) return 1;
  bool all = true;
  for (const auto& character : characters) all = measure(character, quillo, idleSeconds, changingSeconds) && all;
  return all ? 0 : 1;
}
