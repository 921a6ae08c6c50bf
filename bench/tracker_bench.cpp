// Tracker figures: `Signals::read` throughput on the agents' real log lines beside simdjson's first stage
// on the same lines (and, on the same bytes, `Signals::readInPlace`, as a log's reading reads them), the
// first read of 50 active logs (the last 256 KiB of each), and aggregation and list time by number of
// sessions.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>

#include <glib.h>
#include <simdjson.h>

#include "core/Globals.h"
#include "sessions/JsonLine.h"
#include "sessions/agents/AgentTable.h"
#include "sessions/Signals.h"
#include "tests/support/SignalsProbe.h"

namespace {

const std::filesystem::path REAL = std::filesystem::path(QUILLO_SOURCE_DIR) / "tests/fixtures/real-logs";

using Steady = std::chrono::steady_clock;

double msSince(Steady::time_point start) {
  return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

// The lines of every real log of one agent (sub-agent logs included: they are Claude lines too).
std::vector<std::string> realLines(const std::string& agent) {
  std::vector<std::string> lines;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(REAL / agent)) {
    auto path = entry.path().string();
    if (!path.ends_with(".jsonl") || path.ends_with("session_index.jsonl")) continue;
    std::ifstream in(path, std::ios::binary);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  return lines;
}

// simdjson's first stage alone over the same lines (each padded as it requires), as many rounds: the
// least a check of every byte costs, the floor of `Signals::read`. Seconds.
double firstStageSeconds(const std::vector<std::string>& lines, int rounds) {
  std::vector<simdjson::padded_string> padded(lines.begin(), lines.end());
  std::size_t longest = 0;
  for (const auto& line : lines)
    longest = std::max(longest, line.size());
  std::unique_ptr<simdjson::internal::dom_parser_implementation> stage1;
  if (simdjson::get_active_implementation()->create_dom_parser_implementation(longest + 1, 1, stage1))
    return 0;
  std::size_t structurals = 0;
  auto start = Steady::now();
  for (int r = 0; r < rounds; ++r) {
    for (const auto& line : padded) {
      if (stage1->stage1(reinterpret_cast<const std::uint8_t*>(line.data()), line.size(),
                         simdjson::stage1_mode::regular) == simdjson::SUCCESS)
        structurals += stage1->n_structural_indexes;
    }
  }
  double seconds = msSince(start) / 1000;
  if (structurals == 0) std::printf("(no line indexed)\n");
  return seconds;
}

void readThroughput(const std::map<std::string, std::vector<std::string>>& byAgent) {
  std::printf(
      "Signals::read throughput (real log lines, each agent's own format; floor: simdjson's first stage "
      "on the same lines)\n");
  double allBytes = 0, allLines = 0, allSeconds = 0;
  for (const auto& [agent, lines] : byAgent) {
    std::size_t bytes = 0;
    for (const auto& line : lines) bytes += line.size();
    int rounds = std::max<int>(1, static_cast<int>(40e6 / static_cast<double>(bytes)));
    std::size_t signals = 0;
    auto start = Steady::now();
    for (int r = 0; r < rounds; ++r) {
      for (const auto& line : lines) signals += Signals::read(agent, line).sig.has_value();
    }
    double seconds = msSince(start) / 1000;
    double floor = firstStageSeconds(lines, rounds);
    double mb = static_cast<double>(bytes) * rounds / 1e6, count = static_cast<double>(lines.size()) * rounds;
    std::printf(
        "  %-8s %8.1f MB/s %10.0f lines/s  floor %8.1f MB/s  ratio %5.2f  (%zu lines, mean %.0f bytes, %zu "
        "with a signal)\n",
        agent.c_str(), mb / seconds, count / seconds, mb / floor, seconds / floor, lines.size(),
        static_cast<double>(bytes) / lines.size(), signals / rounds);
    allBytes += mb;
    allLines += count;
    allSeconds += seconds;
  }
  std::printf("  %-8s %8.1f MB/s %10.0f lines/s\n", "all", allBytes / allSeconds, allLines / allSeconds);
}

// The same lines laid out as a log far larger than the caches (each line read once, as a first read
// reads a log's window), read from a copy and where they stand, in one run on the same bytes.
void inPlaceThroughput(const std::map<std::string, std::vector<std::string>>& byAgent) {
  std::printf("Reading a log's lines from a copy and where they stand (same bytes, best of 3)\n");
  for (const auto& [agent, lines] : byAgent) {
    std::string log;
    std::vector<std::pair<std::size_t, std::size_t>> spans; // each line's offset and length
    while (log.size() < 40e6) {
      for (const auto& line : lines) {
        spans.emplace_back(log.size(), line.size());
        log += line;
        log += '\n';
      }
    }
    log.append(JsonLine::PADDING, ' ');
    const Agent& described = AgentTable::of(agent);
    double copied = 0, inPlace = 0;
    for (int round = 0; round < 3; ++round) {
      std::string bytes = log; // in-place reading changes the lines
      auto start = Steady::now();
      for (auto [at, size] : spans)
        Signals::read(described, std::string_view(bytes.data() + at, size));
      copied = std::max(copied, static_cast<double>(log.size()) / msSince(start) / 1000);
      start = Steady::now();
      for (auto [at, size] : spans)
        Signals::readInPlace(described, std::span<char>(bytes.data() + at, size));
      inPlace = std::max(inPlace, static_cast<double>(log.size()) / msSince(start) / 1000);
    }
    std::printf("  %-8s copied %8.1f MB/s   in place %8.1f MB/s   ratio %5.2f\n", agent.c_str(), copied,
                inPlace, inPlace / copied);
  }
}

// 50 logs of a little more than 256 KiB each, made of real lines (30 Claude, 15 Codex, 5 Copilot), read
// for the first time by a new tracker.
void firstRead(const std::map<std::string, std::vector<std::string>>& byAgent) {
  char pattern[] = "/tmp/quillo-bench-XXXXXX";
  std::filesystem::path root = g_mkdtemp(pattern);
  setenv("QUILLO_HOME", root.c_str(), 1);
  std::vector<std::pair<std::string, std::string>> logs;
  for (int i = 0; i < 50; ++i) {
    std::string agent = i < 30 ? "claude" : i < 45 ? "codex" : "copilot";
    const auto& lines = byAgent.at(agent);
    std::string text;
    for (std::size_t k = static_cast<std::size_t>(i) * 7; text.size() < 262144 + 4096; ++k) text += lines[k % lines.size()] + "\n";
    auto path = root / agent / std::to_string(i) / (agent == "copilot" ? "events.jsonl" : "log.jsonl");
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    logs.emplace_back(agent, path.string());
  }
  double best = 1e9, total = 0;
  const int rounds = 10;
  for (int r = 0; r < rounds; ++r) {
    Signals signals;
    auto start = Steady::now();
    for (const auto& [agent, path] : logs) signals.consume(agent, path);
    double ms = msSince(start);
    best = std::min(best, ms);
    total += ms;
  }
  std::printf("First read of 50 logs x 256 KiB (12.5 MiB): %.1f ms best, %.1f ms mean of %d\n", best,
              total / rounds, rounds);
  std::filesystem::remove_all(root);
}

void aggregation() {
  std::printf("aggregate (with its list) and list alone, per call\n");
  const char* states[] = {"rest", "done", "thinking", "tool", "approval", "submitted"};
  for (int count : {10, 100, 1000}) {
    Signals signals;
    SignalsProbe probe(signals);
    int sent = 0;
    signals.onSignal = [&](const Signals::Message&) { ++sent; };
    Instant now = Clock::now();
    for (int i = 0; i < count; ++i) {
      std::string key = "/home/u/.claude/projects/-w-p" + std::to_string(i % 37) + "/" + std::to_string(i) + ".jsonl";
      Signals::Session& s = probe.sessions[key];
      s.source = AgentTable::all()[static_cast<std::size_t>(i) % AgentTable::all().size()].id;
      s.state = states[i % 6];
      s.lastActivity = now - std::chrono::seconds(i % 90);
      if (i % 9 == 0) s.waitingSince = now - std::chrono::seconds(i % 50);
      if (s.state == "approval") s.ask = "question", s.askSince = s.lastActivity;
      probe.meta[key] = {"/w/p" + std::to_string(i % 37), i % 5 == 0 ? std::optional<std::string>("cli") : std::nullopt};
      if (i % 3 == 0) probe.titles[key] = {"Title " + std::to_string(i), false};
    }
    int rounds = 20000 / count;
    auto start = Steady::now();
    for (int r = 0; r < rounds; ++r) signals.aggregate();
    double aggregateUs = msSince(start) * 1000 / rounds;
    std::size_t rows = 0;
    start = Steady::now();
    for (int r = 0; r < rounds; ++r) rows += signals.list().size();
    double listUs = msSince(start) * 1000 / rounds;
    std::printf("  %5d sessions: aggregate %8.1f us, list %8.1f us\n", count, aggregateUs, listUs);
  }
}

} // namespace

int main() {
  std::map<std::string, std::vector<std::string>> byAgent;
  for (const char* agent : {"claude", "codex", "copilot"}) byAgent[agent] = realLines(agent);
  readThroughput(byAgent);
  inPlaceThroughput(byAgent);
  firstRead(byAgent);
  aggregation();
  return 0;
}
