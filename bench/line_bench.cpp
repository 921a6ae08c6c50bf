// Memory of reading one very long log line: the peak resident memory of a process that reads it, beside
// the floor of a process that only holds the same line. A line of many small values inside a kept list
// (the values a record is read from) must cost a small multiple of its own size, however many there are.
// Each figure comes from a fresh process (this program run again with the case's name).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ProcStats.h"
#include "sessions/JsonLine.h"
#include "sessions/Signals.h"
#include "sessions/agents/AgentTable.h"

namespace {

constexpr std::size_t LINE_BYTES = 30u << 20;

// A Claude record whose message content repeats `element` (with commas between) to about LINE_BYTES,
// then ends with `last` (and closes the line unless `unclosed`).
std::string contentLine(const std::string& element, const std::string& last, bool unclosed = false) {
  std::string line = R"({"type":"assistant","timestamp":"2026-01-02T03:04:05.678Z","message":{"content":[)";
  line.reserve(LINE_BYTES + 256);
  while (line.size() < LINE_BYTES) {
    line += element;
    line += ',';
  }
  line += last;
  if (!unclosed) line += "]}}";
  return line;
}

struct Case {
  const char* name;
  std::function<std::string()> line;
  bool inPlace; // read where it stands, as a log's reading reads it, else from a copy
};

const std::vector<Case>& cases() {
  static const std::vector<Case> all{
      {"tiny numbers in the content list, read in place",
       [] { return contentLine("0", R"({"type":"tool_use","name":"Edit"})"); }, true},
      {"tiny numbers in the content list, read from a copy",
       [] { return contentLine("0", R"({"type":"tool_use","name":"Edit"})"); }, false},
      {"empty lists and objects in the content list", [] { return contentLine("[],{}", "1"); }, true},
      {"small kept objects in the content list", [] { return contentLine(R"({"type":"x"})", "1"); }, true},
      {"a kept key given again and again, each time with a kept object",
       [] {
         std::string line = R"({"type":"user")";
         line.reserve(LINE_BYTES + 256);
         while (line.size() < LINE_BYTES)
           line += R"(,"message":{"content":0})";
         line += '}';
         return line;
       },
       true},
      {"tiny numbers, the line cut short (a full decode decides)", [] { return contentLine("0", "0", true); },
       true},
      {"tiny numbers and one below a double's range (a full decode)",
       [] { return contentLine("0", "1e-400"); }, true},
      {"a list nested as deep as the line is long (a full decode)",
       [] {
         std::string line = R"({"type":"user","other":)";
         line.reserve(LINE_BYTES + 256);
         line.append(LINE_BYTES / 2, '[');
         line.append(LINE_BYTES / 2, ']');
         line += '}';
         return line;
       },
       true},
  };
  return all;
}

// Runs in the child: builds the line and, unless `floorOnly`, reads it; prints the peak memory in kB.
int child(const Case& c, bool floorOnly) {
  std::string line = c.line();
  line.append(JsonLine::PADDING, ' ');
  std::size_t size = line.size() - JsonLine::PADDING;
  std::string signal = "-";
  if (!floorOnly) {
    const Agent& claude = AgentTable::of("claude");
    Signals::Record record = c.inPlace ? Signals::readInPlace(claude, {line.data(), size})
                                       : Signals::read(claude, std::string_view(line.data(), size));
    signal = record.sig.value_or("none");
  }
  std::printf("%ld %s\n", ProcStats::statusKb(getpid(), "VmHWM"), signal.c_str());
  return 0;
}

// The peak (MB) and the signal a fresh process reports for the case.
std::pair<double, std::string> measure(std::size_t index, bool floorOnly) {
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string which = std::to_string(index);
  std::vector<char*> argv{self.data(), const_cast<char*>(floorOnly ? "--floor" : "--read"), which.data(),
                          nullptr};
  int out[2];
  if (::pipe(out) != 0) return {-1, ""};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid = 0;
  bool started = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char buffer[256];
  for (ssize_t got; started && (got = ::read(out[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, got);
  ::close(out[0]);
  int status = 0;
  if (started) ::waitpid(pid, &status, 0);
  long kb = -1;
  char signal[64] = "";
  if (std::sscanf(text.c_str(), "%ld %63s", &kb, signal) != 2) return {-1, "failed"};
  return {static_cast<double>(kb) / 1024.0, signal};
}

} // namespace

int main(int argc, char** argv) {
  if (argc == 3)
    return child(cases().at(std::strtoul(argv[2], nullptr, 10)), std::strcmp(argv[1], "--floor") == 0);
  std::printf("Peak resident memory reading one %.0f MB log line (floor: a process holding the same line)\n",
              static_cast<double>(LINE_BYTES) / (1 << 20));
  for (std::size_t i = 0; i < cases().size(); ++i) {
    auto [floor, none] = measure(i, true);
    auto [peak, signal] = measure(i, false);
    std::printf("  %-58s %8.1f MB  floor %8.1f MB  ratio %5.2f  (signal: %s)\n", cases()[i].name, peak, floor,
                peak / floor, signal.c_str());
  }
}
