// The desktop pet's cost: the real `quillo` with its real pages on a private X server and session bus,
// with a temporary home holding one Claude session. It prints the CPU used by the program's own process,
// its WebKit web process and its network process while nothing happens, while a tool runs, and while the
// agent's state changes every second (Claude log lines appended), and their memory.
//
// Each character is measured beside two floors, in the same kind of window and web view as the pet's
// (bare_window beside this program), with their processes counted the same way:
//   - the same page: the pet page showing the same character, handed the same events through the same
//     script calls at the same moments as the program's page (recorded from the program's run), but with
//     none of the program's own work: what the character itself costs;
//   - a sprite: a 220 × 220 picture of the character swapped, all the time, as many times a second as the
//     same page showed a new picture with a tool running (counted from the screen's pixels): what a simple
//     sprite animation costs.
// The three take turns round by round (program, same page, sprite, program, ...), each alone, so a change
// in the machine's load weighs on all three; each ratio is the median of the rounds' ratios. An empty web
// view's cost is printed once, for reference.
//
// First, the program's own process at rest (its pet hidden, nothing happening) beside a plain GTK window
// (an empty web view in the same kind of window), taking turns round by round: what the program's own work
// costs while the user does nothing.
//
//   pet_bench [--display :N] [--rounds N, default 3] [--own-idle seconds, default 60; 0 leaves it out]
//             [--own-idle-only] [--beside path to another quillo] [idle seconds, default 10]
//             [changing seconds, default 24]
//             [characters, comma-separated, default every built-in character]
//             [path to quillo, default ../bin/quillo beside this program]
// --display runs the private X server on that display instead of the lowest free one. --beside measures
// another build of the program (the one before a change) in every round right after this one, the same way,
// and prints it beside. A tool runs as long as the idle stage lasts, at least 10 s. --own-idle-only measures
// the program at rest and nothing else.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <glib.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "BenchDesktop.h"
#include "ProcStats.h"
#include "platform/Paths.h"
#include "tests/support/ClaudeLines.h"
#include "tests/support/Process.h"

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;
using Json = nlohmann::json;
using namespace ClaudeLines;

namespace {

// One line a second: tool, thinking, approval (and a session that needs the user), thinking, done, and a
// new prompt (idle overall), then again.
const std::vector<std::string> CYCLE = {TOOL, RESULT, QUESTION, RESULT, STOP, PROMPT};

// What every subject goes through, in order; the CPU is measured over the idle, tool and changing stages.
enum Stage { SETTLING, IDLE, TOOL_STARTING, TOOL_RUNNING, TOOL_ENDING, CHANGING, STAGES };
const char* const STAGE_NAMES[STAGES] = {"settling", "idle", "tool starting", "tool running", "tool ending",
                                         "state changing every second"};
bool measured(Stage stage) { return stage == IDLE || stage == TOOL_RUNNING || stage == CHANGING; }

// Seconds after the tool's line when its window's frames are counted, and for how long: long enough that a
// frame more or less moves the figure by little.
constexpr double FRAMES_FROM = 0.8, FRAMES_FOR = 8.0;
// The time the pet's eval hook waits after the page has loaded; the floors wait as long.
constexpr double EVAL_DELAY = 1.5;

// Counts every event the pet page receives, with the time, so the same page can be handed the same ones;
// answers with the character shown and the page's picture of the agents' state so far.
const std::string EVAL = R"(
  const deliver = window.__petEmit;
  window.__petEmit = (name, payload) => {
    window.webkit.messageHandlers.pet.postMessage({name: 'log',
        arg: 'emit ' + Date.now() + ' ' + name + ' ' + JSON.stringify(payload === undefined ? null : payload)});
    deliver(name, payload);
  };
  const d = document.documentElement.dataset;
  return {character: d.character, view: window.quilloPet.view, user: d.user};
)";

double seconds(Steady::duration d) { return std::chrono::duration<double>(d).count(); }
long long wallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

double middle(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// ---- CPU and memory ----------------------------------------------------------------------------------------

// % of one core of a subject's own process, its WebKit web processes and its network process.
struct Cpu {
  double own = 0, web = 0, network = 0;
  double total() const { return own + web + network; }
};

// CPU seconds so far of a process and everything below it, by process id, with whether it is the network
// process.
struct CpuReading {
  std::map<pid_t, std::pair<double, bool>> seconds;
  Steady::time_point at;
};

CpuReading cpuNow(pid_t root) {
  CpuReading reading{{}, Steady::now()};
  reading.seconds[root] = {ProcStats::cpuSeconds(root), false};
  for (pid_t pid : ProcStats::descendants(root))
    reading.seconds[pid] = {ProcStats::cpuSeconds(pid), ProcStats::name(pid).starts_with("WebKitNetwork")};
  return reading;
}

Cpu cpuBetween(pid_t root, const CpuReading& before, const CpuReading& after) {
  double span = seconds(after.at - before.at);
  Cpu cpu;
  for (auto& [pid, end] : after.seconds) {
    auto start = before.seconds.find(pid);
    double used = std::max(0.0, end.first - (start == before.seconds.end() ? 0 : start->second.first));
    (pid == root ? cpu.own : end.second ? cpu.network : cpu.web) += used / span * 100;
  }
  return cpu;
}

std::string cpuText(const Cpu& cpu) {
  char text[96];
  std::snprintf(text, sizeof text, "%.2f + %.2f + %.2f = %.2f %%", cpu.own, cpu.web, cpu.network, cpu.total());
  return text;
}

struct Memory {
  double at;       // seconds into the stage
  double own, web; // private memory in MB
};

// A process's own memory, in kB: what no other process shares, so other programs on the machine leave it as it
// is (they move its proportional share of the libraries).
long privateKb(pid_t pid) {
  long clean = ProcStats::kilobytes(pid, "smaps_rollup", "Private_Clean");
  long dirty = ProcStats::kilobytes(pid, "smaps_rollup", "Private_Dirty");
  return std::max(0L, clean) + std::max(0L, dirty);
}

Memory memory(pid_t pid, double at) {
  Memory m{at, privateKb(pid) / 1024.0, 0};
  for (pid_t child : ProcStats::descendants(pid)) m.web += privateKb(child) / 1024.0;
  return m;
}

// Least-squares slope of the total private memory, MB a minute.
double trend(const std::vector<Memory>& samples) {
  double n = static_cast<double>(samples.size()), sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (auto& s : samples) {
    double y = s.own + s.web;
    sx += s.at, sy += y, sxx += s.at * s.at, sxy += s.at * y;
  }
  double denominator = n * sxx - sx * sx;
  return denominator > 0 ? (n * sxy - sx * sy) / denominator * 60 : 0;
}

// ---- Frames on the screen ----------------------------------------------------------------------------------

// Where every subject's window stands: the pet's first place on the private screen, at its bottom right.
constexpr int SCREEN_W = 1280, SCREEN_H = 800, SIDE = 220, MARGIN = 24;

// How many times a second the screen shows a new picture where the window stands: its pixels read every 4 ms
// for `span` seconds.
double framesPerSecond(Display* x, double span) {
  int changes = 0;
  std::string last;
  auto end = Steady::now() + std::chrono::duration<double>(span);
  while (Steady::now() < end) {
    if (XImage* image = XGetImage(x, DefaultRootWindow(x), SCREEN_W - SIDE - MARGIN, SCREEN_H - SIDE - MARGIN, SIDE,
                                  SIDE, AllPlanes, ZPixmap)) {
      std::string pixels(image->data, static_cast<size_t>(image->bytes_per_line) * image->height);
      XDestroyImage(image);
      if (!last.empty() && pixels != last) ++changes;
      last = std::move(pixels);
    }
    g_usleep(4000);
  }
  return changes / span;
}

// ---- What is measured ---------------------------------------------------------------------------------------

// A moment in a stage: seconds after the stage began, and what happens then.
struct Moment {
  double at;
  std::function<void()> run;
};

// One program or floor, started afresh for each round.
class Subject {
public:
  virtual ~Subject() = default;
  // Starts it and waits until its page is up; false (with a line on standard error) when it did not come up.
  virtual bool start() = 0;
  virtual Process& process() = 0;
  // What happens to it in a stage besides waiting.
  virtual std::vector<Moment> moments(Stage) { return {}; }
  // Told, with the wall clock in milliseconds, when a stage begins.
  virtual void begun(Stage, long long) {}
};

struct Figures {
  Cpu cpu[STAGES];
  double frames = 0;              // a second, with a tool running
  std::vector<Memory> memory;     // every ten seconds of the changing stage
  double peakResident = 0;        // MB, of its own process
};

Figures drive(Subject& subject, Display* x, const double durations[STAGES]) {
  Figures figures;
  Process& process = subject.process();
  pid_t pid = process.id();
  auto waitUntil = [&](Steady::time_point when) {
    double left = seconds(when - Steady::now());
    if (left > 0) process.waitFor("\x01", left);
  };
  for (int s = 0; s < STAGES; ++s) {
    auto stage = static_cast<Stage>(s);
    if (durations[s] <= 0) continue;
    auto begin = Steady::now();
    subject.begun(stage, wallMs());
    std::vector<Moment> moments = subject.moments(stage);
    if (stage == TOOL_STARTING)
      moments.push_back({FRAMES_FROM, [&] { figures.frames = framesPerSecond(x, FRAMES_FOR); }});
    if (stage == CHANGING)
      for (double at = 0; at <= durations[s]; at += 10)
        moments.push_back({std::min(at, durations[s] - 0.2), [&, at] { figures.memory.push_back(memory(pid, at)); }});
    std::stable_sort(moments.begin(), moments.end(), [](const Moment& a, const Moment& b) { return a.at < b.at; });
    CpuReading before = cpuNow(pid);
    for (auto& moment : moments) {
      waitUntil(begin + std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(moment.at)));
      moment.run();
    }
    waitUntil(begin + std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(durations[s])));
    if (measured(stage)) figures.cpu[s] = cpuBetween(pid, before, cpuNow(pid));
  }
  figures.peakResident = ProcStats::statusKb(pid, "VmHWM") / 1024.0;
  return figures;
}

// The events a pet page received, each in the stage it came in and seconds after that stage began.
struct Event {
  Stage stage;
  double at;
  std::string name, payload;
};

// The real program in a fresh home with one Claude session, showing one character.
class Program : public Subject {
public:
  Program(std::string character, fs::path quillo, fs::path root)
      : character(std::move(character)), quillo(std::move(quillo)), home(root / "home"),
        log(home / ".claude/projects/-w-app/5e2f0c1a-7d4b-4c11-9a3e-0b6d2c8f4e71.jsonl"), eval(root / "eval.js") {}

  bool start() override {
    std::error_code ignored;
    fs::remove_all(home, ignored);
    fs::create_directories(log.parent_path());
    std::ofstream(log) << PROMPT << '\n';
    // The program reads its settings from ~/.quillo/state.json.
    fs::create_directories(home / ".quillo");
    std::ofstream(home / ".quillo/state.json")
        << R"({"preset": ")" << character << (hidden ? R"(", "petHidden": true})" : R"("})");
    std::ofstream(eval) << EVAL;
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    setenv("QUILLO_HOME", home.c_str(), 1);
    setenv("QUILLO_EVAL", eval.c_str(), 1);
    setenv("QUILLO_OPEN", "none", 1);
    unsetenv("QUILLO_WEB");
    unsetenv("QUILLO_SNAPSHOT");
    auto spawned = Steady::now();
    pet = std::make_unique<Process>(std::vector<std::string>{quillo.string()});
    unsetenv("QUILLO_EVAL"); // the floors start no eval hook
    if (!pet->waitFor("[eval] ", 60) || !pet->waitFor("\n", 5)) {
      std::fprintf(stderr, "the pet page did not load:\n%s\n", pet->all().c_str());
      return false;
    }
    loadedAfter = seconds(Steady::now() - spawned);
    size_t at = pet->all().find("[eval] ");
    answer = Json::parse(pet->all().substr(at + 7, pet->all().find('\n', at) - at - 7), nullptr, false);
    if (!answer.is_object() || answer.value("character", "") != character) {
      std::fprintf(stderr, "the page shows %s, not %s\n", answer.dump().c_str(), character.c_str());
      return false;
    }
    return true;
  }
  Process& process() override { return *pet; }

  std::vector<Moment> moments(Stage stage) override {
    auto append = [this](std::vector<std::string> lines) {
      return [this, lines] {
        std::ofstream out(log, std::ios::app);
        for (auto& line : lines) out << line << '\n';
      };
    };
    if (stage == TOOL_STARTING) return {{0, append({TOOL})}};
    if (stage == TOOL_ENDING) return {{0, append({RESULT, STOP, PROMPT})}};
    std::vector<Moment> moments;
    if (stage == CHANGING)
      for (size_t second = 0; second < changing; ++second) moments.push_back({double(second), append({CYCLE[second % CYCLE.size()]})});
    return moments;
  }
  void begun(Stage stage, long long ms) override { began[stage] = ms; }
  size_t changing = 0; // seconds of the changing stage
  bool hidden = false; // the pet hidden from the start (its page still loads)

  double loadedAfter = 0;

  // What the page received: first the picture it had when the hook came in, as the messages that give it,
  // then every event since.
  std::vector<Event> received() const {
    std::vector<Event> events;
    if (answer.contains("view")) {
      const Json& v = answer["view"];
      auto text = [&](const char* key) { return v.value(key, Json("")); };
      Json ai = {{"kind", "ai"}, {"state", text("state")}, {"busy", v.value("busy", 0)}, {"source", text("source")}};
      Json waiting = {{"kind", "waiting"}, {"count", v.value("waiting", 0)}, {"ask", text("ask")},
                      {"agent", text("agent")}, {"project", text("project")}, {"title", text("title")},
                      {"chat", v.value("chat", false)}};
      Json user = {{"kind", "user"}, {"state", answer.value("user", "hands-off")}};
      for (const Json& message : {ai, waiting, user}) events.push_back({SETTLING, 0, "signal", message.dump()});
    }
    const std::string& out = pet->all();
    const std::string mark = "[page] emit ";
    for (size_t at = out.find(mark); at != std::string::npos; at = out.find(mark, at + 1)) {
      std::string line = out.substr(at + mark.size(), out.find('\n', at) - at - mark.size());
      size_t space = line.find(' '), next = line.find(' ', space + 1);
      if (space == std::string::npos || next == std::string::npos) continue;
      long long ms = std::atoll(line.substr(0, space).c_str());
      int stage = SETTLING;
      while (stage + 1 < STAGES && began[stage + 1] && began[stage + 1] <= ms) ++stage;
      double after = began[stage] ? std::max(0.0, (ms - began[stage]) / 1000.0) : 0;
      events.push_back({static_cast<Stage>(stage), after, line.substr(space + 1, next - space - 1), line.substr(next + 1)});
    }
    return events;
  }

  // The signals the page heard while measured, and the last state it was told.
  std::string heard() const {
    int signals = 0;
    std::string last = "none";
    for (auto& event : received()) {
      if (event.name != "signal") continue;
      if (event.stage != SETTLING) ++signals;
      Json message = Json::parse(event.payload, nullptr, false);
      if (message.is_object() && message.value("kind", "") == "ai") last = message.value("state", "?");
    }
    return std::to_string(signals) + " signals, the last state " + last;
  }

private:
  std::string character;
  fs::path quillo, home, log, eval;
  std::unique_ptr<Process> pet;
  Json answer;
  long long began[STAGES] = {};
};

// The floor window, with the page it is given.
class Floor : public Subject {
public:
  Floor(fs::path bare, std::vector<std::string> args) : bare(std::move(bare)), args(std::move(args)) {}

  bool start() override {
    std::vector<std::string> command{bare.string()};
    command.insert(command.end(), args.begin(), args.end());
    window = std::make_unique<Process>(command);
    if (!window->waitFor("ready", 60)) {
      std::fprintf(stderr, "the floor window did not load its page:\n%s\n", window->all().c_str());
      return false;
    }
    window->waitFor("\x01", EVAL_DELAY);
    return true;
  }
  Process& process() override { return *window; }

private:
  fs::path bare;
  std::vector<std::string> args;
  std::unique_ptr<Process> window;
};

// The pet page alone, handed the events the program's page received, at the same moments.
class SamePage : public Floor {
public:
  SamePage(const fs::path& bare, const std::string& character, const fs::path& pipe, std::vector<Event> events)
      : Floor(bare, {"--page", character, "--commands", pipe.string()}), pipe(pipe), events(std::move(events)) {}
  ~SamePage() override {
    if (fd >= 0) close(fd);
  }

  bool start() override {
    if (!Floor::start()) return false;
    fd = open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd < 0) std::fprintf(stderr, "the floor's pipe did not open: %s\n", std::strerror(errno));
    return fd >= 0;
  }
  std::vector<Moment> moments(Stage stage) override {
    std::vector<Moment> moments;
    for (auto& event : events) {
      if (event.stage != stage) continue;
      std::string line = event.name + " " + event.payload + "\n";
      moments.push_back({event.at, [this, line] {
                           if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
                             std::fprintf(stderr, "an event did not reach the floor\n");
                         }});
    }
    return moments;
  }

private:
  fs::path pipe;
  std::vector<Event> events;
  int fd = -1;
};

// ---- One character ------------------------------------------------------------------------------------------

struct Round {
  Figures program, page, sprite;
  std::optional<Figures> beside; // another build of the program, when one is given
};

// The pictures the sprite swaps: two looks of the character, as the tests keep them.
std::vector<std::string> spritePictures(const std::string& character) {
  fs::path references = fs::path(QUILLO_SOURCE_DIR) / "tests/desktop/reference";
  std::vector<std::string> pictures;
  for (const char* look : {"tool", "thinking"})
    if (fs::exists(references / (character + "-" + look + ".png")))
      pictures.push_back((references / (character + "-" + look + ".png")).string());
  return pictures;
}

void printMemory(const char* who, const Figures& f) {
  if (f.memory.empty()) return;
  const Memory &first = f.memory.front(), &last = f.memory.back();
  std::printf("    memory of the %s while changing (MB private, own + web processes): %.1f + %.1f at the start, "
              "%.1f + %.1f at the end, trend %+.2f MB a minute; peak resident of its own process %.1f MB\n",
              who, first.own, first.web, last.own, last.web, trend(f.memory), f.peakResident);
}

// Medians of a character's rounds, a tool running: the program's and the same page's total, for the summary.
struct Summary {
  std::string character;
  double program = 0, page = 0, sprite = 0, programToSprite = 0, pageToSprite = 0;
};

std::optional<Summary> measure(const std::string& character, const fs::path& quillo,
                               const std::optional<fs::path>& beside, const fs::path& bare, Display* x,
                               int rounds, const double durations[STAGES]) {
  std::printf("\n== character %s\n", character.c_str());
  char pattern[] = "/tmp/quillo-pet-bench-XXXXXX";
  fs::path root = g_mkdtemp(pattern);
  fs::path pipe = root / "events";
  mkfifo(pipe.c_str(), 0600);
  auto pictures = spritePictures(character);
  std::vector<Round> done;
  bool ok = true;
  for (int r = 1; r <= rounds && ok; ++r) {
    Round round;
    Program program(character, quillo, root);
    program.changing = static_cast<size_t>(durations[CHANGING]);
    if (!program.start()) {
      ok = false;
      break;
    }
    round.program = drive(program, x, durations);
    std::printf("  round %d: the program's page loaded after %.2f s and heard %s\n", r, program.loadedAfter,
                program.heard().c_str());
    program.process().stop(SIGTERM);

    if (beside) {
      Program other(character, *beside, root);
      other.changing = program.changing;
      if (!other.start()) {
        ok = false;
        break;
      }
      round.beside = drive(other, x, durations);
      other.process().stop(SIGTERM);
    }

    SamePage page(bare, character, pipe, program.received());
    if (!page.start()) {
      ok = false;
      break;
    }
    round.page = drive(page, x, durations);
    page.process().stop(SIGTERM);

    // A sprite as quick as the character, and never still. Its frames are counted on the same page: the
    // program's window also changes where its shape follows the character.
    double fps = round.page.frames > 0 ? round.page.frames : 8;
    std::vector<std::string> args{"--sprite", std::to_string(fps)};
    args.insert(args.end(), pictures.begin(), pictures.end());
    Floor sprite(bare, args);
    if (pictures.size() < 2 || !sprite.start()) {
      std::fprintf(stderr, "no sprite of %s\n", character.c_str());
      ok = false;
      break;
    }
    round.sprite = drive(sprite, x, durations);
    sprite.process().stop(SIGTERM);

    std::printf(
        "    frames a second with a tool running: program %.1f (with its shape's changes), same page %.1f, "
        "sprite %.1f; program / same page %.2f",
        round.program.frames, round.page.frames, round.sprite.frames,
        round.page.frames > 0 ? round.program.frames / round.page.frames : 0);
    if (round.beside) std::printf("; beside %.1f", round.beside->frames);
    std::printf("\n");
    for (Stage s : {IDLE, TOOL_RUNNING, CHANGING}) {
      std::printf("    %-28s program %s | same page %s | sprite %s", STAGE_NAMES[s],
                  cpuText(round.program.cpu[s]).c_str(), cpuText(round.page.cpu[s]).c_str(),
                  cpuText(round.sprite.cpu[s]).c_str());
      if (round.beside) std::printf(" | beside %s", cpuText(round.beside->cpu[s]).c_str());
      std::printf("\n");
    }
    printMemory("program", round.program);
    if (round.beside) printMemory("program beside", *round.beside);
    printMemory("same page", round.page);
    done.push_back(round);
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
  if (!ok || done.empty()) return std::nullopt;

  std::printf("  median of %zu rounds, %% of one core (own process + web processes + network process = together):\n",
              done.size());
  Summary summary{character};
  for (Stage s : {IDLE, TOOL_RUNNING, CHANGING}) {
    auto median = [&](auto pick) {
      std::vector<double> values;
      for (auto& round : done) values.push_back(pick(round));
      return middle(values);
    };
    auto cpu = [&](Figures Round::*who) {
      return Cpu{median([&](Round& r) { return (r.*who).cpu[s].own; }),
                 median([&](Round& r) { return (r.*who).cpu[s].web; }),
                 median([&](Round& r) { return (r.*who).cpu[s].network; })};
    };
    auto ratio = [&](Figures Round::*top, Figures Round::*bottom) {
      return median([&](Round& r) {
        double under = (r.*bottom).cpu[s].total();
        return under > 0 ? (r.*top).cpu[s].total() / under : 0;
      });
    };
    Cpu program = cpu(&Round::program), page = cpu(&Round::page), sprite = cpu(&Round::sprite);
    std::printf("    %-28s program %s | same page %s | sprite %s\n", STAGE_NAMES[s], cpuText(program).c_str(),
                cpuText(page).c_str(), cpuText(sprite).c_str());
    std::printf("    %-28s ratio program / same page %.2f, program / sprite %.2f, same page / sprite %.2f\n", "",
                ratio(&Round::program, &Round::page), ratio(&Round::program, &Round::sprite),
                ratio(&Round::page, &Round::sprite));
    // The program's own process beside the same page's: what it adds (the window's shape and picture of each
    // frame, the tracker, the menus) to what the page itself costs.
    std::printf("    %-28s own process alone: program / same page %.2f\n", "", median([&](Round& r) {
                  double under = r.page.cpu[s].own;
                  return under > 0 ? r.program.cpu[s].own / under : 0;
                }));
    if (done.front().beside) {
      // The other build in the same rounds: what a change to the program did.
      auto other = [&](auto part) { return median([&](Round& r) { return part(r.beside->cpu[s]); }); };
      Cpu beside{other([](const Cpu& c) { return c.own; }), other([](const Cpu& c) { return c.web; }),
                 other([](const Cpu& c) { return c.network; })};
      std::printf("    %-28s beside %s; own process program / beside %.2f, together program / beside %.2f\n",
                  "", cpuText(beside).c_str(), median([&](Round& r) {
                    return r.beside->cpu[s].own > 0 ? r.program.cpu[s].own / r.beside->cpu[s].own : 0;
                  }),
                  median([&](Round& r) {
                    return r.beside->cpu[s].total() > 0 ? r.program.cpu[s].total() / r.beside->cpu[s].total()
                                                        : 0;
                  }));
    }
    if (s == TOOL_RUNNING) {
      // 1 % of a core is 10 ms a second; the pictures are the same page's (the program's window changes also
      // where only its shape does).
      auto perPicture = [&](Figures Round::*who) {
        return median([&](Round& r) { return r.page.frames > 0 ? (r.*who).cpu[s].own * 10 / r.page.frames : 0; });
      };
      std::printf("    %-28s own process for each picture shown: program %.3f ms, same page %.3f ms\n", "",
                  perPicture(&Round::program), perPicture(&Round::page));
    }
    if (s == TOOL_RUNNING) {
      // The program shows what its page paints: the share of the same page's frames it shows, in every round.
      auto share = [](const Round& r) { return r.page.frames > 0 ? r.program.frames / r.page.frames : 0; };
      double lowest = share(done.front());
      for (auto& r : done)
        lowest = std::min(lowest, share(r));
      std::printf(
          "    %-28s frames a second: program %.1f, same page %.1f; program / same page %.2f, the lowest "
          "round %.2f",
          "", median([](Round& r) { return r.program.frames; }),
          median([](Round& r) { return r.page.frames; }), median(share), lowest);
      if (done.front().beside)
        std::printf(", beside %.1f", median([](Round& r) { return r.beside->frames; }));
      std::printf("\n");
      summary.program = median([](Round& r) { return r.program.cpu[TOOL_RUNNING].total(); });
      summary.page = median([](Round& r) { return r.page.cpu[TOOL_RUNNING].total(); });
      summary.sprite = median([](Round& r) { return r.sprite.cpu[TOOL_RUNNING].total(); });
      summary.programToSprite = ratio(&Round::program, &Round::sprite);
      summary.pageToSprite = ratio(&Round::page, &Round::sprite);
    }
  }
  return summary;
}

// The cost of an empty web view in the same kind of window, for reference.
void measureEmpty(const fs::path& bare, Display* x, double span) {
  Floor empty(bare, {"--empty"});
  if (!empty.start()) return;
  double durations[STAGES] = {3, span, 0, 0, 0, 0};
  Figures f = drive(empty, x, durations);
  std::printf("an empty web view in the same kind of window, %.0f s: %s of one core (own process + web processes + "
              "network process)\n",
              span, cpuText(f.cpu[IDLE]).c_str());
}

// The program's own process at rest: the program with its pet hidden (so no character's frames count) and
// nothing happening, beside a plain window (an empty web view in the same kind of window), taking turns.
// Both settle first, past the program's own start-up work (the first look for character updates comes
// 20 s after launch). The own process's CPU is read in clock ticks, so the span should be long.
void measureOwnIdle(const std::string& character, const fs::path& quillo, const fs::path& bare, Display* x,
                    int rounds, double span) {
  std::printf("\n== idle own process vs plain GTK window (the pet hidden, nothing happening; settle 30 s, then "
              "%.0f s; %% of one core)\n",
              span);
  char pattern[] = "/tmp/quillo-pet-bench-XXXXXX";
  fs::path root = g_mkdtemp(pattern);
  const double durations[STAGES] = {30, span, 0, 0, 0, 0};
  std::vector<double> programs, floors, ratios;
  for (int r = 1; r <= rounds; ++r) {
    Program program(character, quillo, root);
    program.hidden = true;
    if (!program.start()) break;
    double own = drive(program, x, durations).cpu[IDLE].own;
    program.process().stop(SIGTERM);
    Floor plain(bare, {"--empty"});
    if (!plain.start()) break;
    double floor = drive(plain, x, durations).cpu[IDLE].own;
    plain.process().stop(SIGTERM);
    std::printf("  round %d: program %.3f %% | plain window %.3f %% | ratio %.2f\n", r, own, floor,
                floor > 0 ? own / floor : 0);
    programs.push_back(own);
    floors.push_back(floor);
    if (floor > 0) ratios.push_back(own / floor);
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
  if (programs.empty()) return;
  std::printf("  median of %zu rounds: idle own process %.3f %% vs plain GTK window %.3f %%, ratio %.2f (median of "
              "the rounds' ratios)\n",
              programs.size(), middle(programs), middle(floors), middle(ratios));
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

} // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0); // each figure as soon as it is known, also into a file
  auto display = BenchDesktop::takeDisplay(argc, argv);
  int rounds = 3;
  double ownIdle = 60;
  bool ownIdleOnly = false;
  std::optional<fs::path> beside;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
    else if (std::strcmp(argv[i], "--own-idle") == 0 && i + 1 < argc) ownIdle = std::max(0.0, std::atof(argv[++i]));
    else if (std::strcmp(argv[i], "--own-idle-only") == 0) ownIdleOnly = true;
    else if (std::strcmp(argv[i], "--beside") == 0 && i + 1 < argc)
      beside = fs::path(argv[++i]);
    else args.emplace_back(argv[i]);
  }
  double idleSeconds = args.size() > 0 && std::atof(args[0].c_str()) > 0 ? std::atof(args[0].c_str()) : 10;
  double changingSeconds = args.size() > 1 && std::atof(args[1].c_str()) > 0 ? std::atof(args[1].c_str()) : 24;
  fs::path here = Paths::executable().value_or("").parent_path();
  fs::path quillo = args.size() > 3 ? fs::path(args[3]) : here / "../bin/quillo";
  fs::path bare = here / "bare_window";
  if (!fs::exists(quillo) || !fs::exists(bare)) {
    std::fprintf(stderr, "no quillo at %s or no bare_window beside this program\n", quillo.c_str());
    return 1;
  }
  std::vector<std::string> characters;
  if (args.size() > 2 && !args[2].empty()) {
    const std::string& list = args[2];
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

  // A desktop of its own: X server, session bus; no accessibility or input-method services. Pages are painted
  // on the CPU, as on any machine without a GPU (the program asks for it too).
  BenchDesktop desktop(display);
  if (!desktop.start()) return 1;
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("GTK_A11Y", "none", 1);
  setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
  // The pet page readies its sounds as it starts, and the web process's media framework then reads the list
  // of its plug-ins from the home's cache, or makes it by loading every one (seconds on a busy machine). The
  // program starts in a new home every round, the floors in the one it left: one list for the whole run, so
  // no subject makes it where another only reads it.
  char mediaPattern[] = "/tmp/quillo-pet-bench-media-XXXXXX";
  struct Folder {
    fs::path path;
    ~Folder() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } media{g_mkdtemp(mediaPattern)};
  setenv("GST_REGISTRY_1_0", (media.path / "registry.bin").c_str(), 1);
  std::unique_ptr<Display, decltype(&XCloseDisplay)> x(XOpenDisplay(nullptr), XCloseDisplay);
  if (!x) {
    std::fprintf(stderr, "the X server does not answer\n");
    return 1;
  }

  const double durations[STAGES] = {5, idleSeconds, FRAMES_FROM + FRAMES_FOR + 0.2, std::max(10.0, idleSeconds), 2,
                                    changingSeconds};
  std::printf("%d rounds a character; each round: idle %.0f s, a tool running %.0f s, the state changing every second "
              "%.0f s\n",
              rounds, durations[IDLE], durations[TOOL_RUNNING], durations[CHANGING]);
  if (ownIdle > 0) measureOwnIdle(characters.front(), quillo, bare, x.get(), rounds, ownIdle);
  if (ownIdleOnly) return 0;
  measureEmpty(bare, x.get(), idleSeconds);
  std::vector<Summary> summaries;
  bool all = true;
  for (const auto& character : characters) {
    auto summary = measure(character, quillo, beside, bare, x.get(), rounds, durations);
    if (summary) summaries.push_back(*summary);
    all = all && summary;
  }
  if (summaries.empty()) return 1;

  double cheapestProgram = summaries.front().program, cheapestPage = summaries.front().page;
  for (auto& s : summaries) {
    cheapestProgram = std::min(cheapestProgram, s.program);
    cheapestPage = std::min(cheapestPage, s.page);
  }
  std::printf("\n== a tool running, every character (medians of the rounds; %% of one core, all processes together)\n");
  for (auto& s : summaries)
    std::printf("  %-8s program %.2f %% = %.2f x its sprite, %.2f x the cheapest; same page %.2f %% = %.2f x its "
                "sprite, %.2f x the cheapest; sprite %.2f %%\n",
                s.character.c_str(), s.program, s.programToSprite, cheapestProgram > 0 ? s.program / cheapestProgram : 0,
                s.page, s.pageToSprite, cheapestPage > 0 ? s.page / cheapestPage : 0, s.sprite);
  return all ? 0 : 1;
}
