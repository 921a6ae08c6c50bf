// Random bytes and random cuts of real logs through `read` and `consume`: nothing crashes, signals stay
// in the vocabulary, and how a log's bytes arrive in pieces never changes what is read from them.
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "TrackerFixture.h"
#include "platform/FileText.h"
#include "support/TempHome.h"

namespace {

// Root of the real log fixtures; each log lies under a directory named for the agent that wrote
// it, and samples() reads that first directory name as the agent.
const std::filesystem::path REAL = std::filesystem::path(QUILLO_SOURCE_DIR) / "tests/fixtures/real-logs";

const std::set<std::string> VOCABULARY{"submitted", "thinking", "tool",   "answered",     "done",        "rest",
                                       "edit",      "endsAsking", "helper", "ask:question", "ask:approval"};

struct Sample {
  std::string agent;
  std::string text;
};

// Collects every .jsonl log except session_index.jsonl, and pairs it with its agent. A file that
// cannot be read gives empty text. Sorting by text fixes the order no matter how the directory is
// listed, so each seeded draw picks the same sample on every run.
std::vector<Sample> samples() {
  std::vector<Sample> all;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(REAL)) {
    auto path = entry.path().string();
    if (!path.ends_with(".jsonl") || path.ends_with("session_index.jsonl")) continue;
    auto relative = entry.path().lexically_relative(REAL);
    all.push_back({relative.begin()->string(), readFileText(entry.path()).value_or("")});
  }
  std::sort(all.begin(), all.end(), [](const Sample& a, const Sample& b) { return a.text < b.text; });
  return all;
}

// Keeps only lines ended by '\n', so a trailing piece with no newline is dropped: "a\nb" gives
// {"a"}, and empty text gives no lines.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (auto end = text.find('\n'); end != std::string::npos; start = end + 1, end = text.find('\n', start))
    lines.push_back(text.substr(start, end - start));
  return lines;
}

// A record may have no signal or no title, but any signal it has must be in VOCABULARY, and any
// title it has must be named.
void expectSane(const Signals::Record& record) {
  if (record.sig) {
    EXPECT_TRUE(VOCABULARY.contains(*record.sig)) << *record.sig;
  }
  if (record.title) {
    EXPECT_FALSE(record.title->name.empty());
  }
}

// The parts of a session that reading decides.
std::string summary(Signals& signals) {
  SignalsProbe probe(signals);
  std::string text;
  // One line per session: key, state, ask or "-", then the marksEnds, endsAsking and waiting flags
  // as digits. After those, one line per meta entry with its cwd and host.
  for (const auto& [key, s] : probe.sessions) {
    text += key + " " + s.state + " " + s.ask.value_or("-") + " " + std::to_string(s.marksEnds) +
            std::to_string(s.endsAsking) + std::to_string(s.waitingSince.has_value()) + "\n";
  }
  for (const auto& [key, m] : probe.meta) text += key + " " + m.cwd.value_or("-") + " " + m.host.value_or("-") + "\n";
  return text;
}

} // namespace

TEST(Fuzz, RandomBytesAndMutatedRealLines) {
  // A fixed seed makes any failure repeat exactly.
  std::mt19937 random(20240601);
  const std::array<std::string, 4> agents{"claude", "codex", "copilot", "grok"};
  for (int i = 0; i < 2000; ++i) {
    // Lengths run from 0 to 299, and every byte value can occur, including NUL.
    std::string bytes(random() % 300, '\0');
    for (auto& c : bytes) c = static_cast<char>(random() % 256);
    for (const auto& agent : agents) expectSane(Signals::read(agent, bytes));
  }

  auto all = samples();
  ASSERT_FALSE(all.empty());
  for (const auto& sample : all) {
    auto lines = splitLines(sample.text);
    for (int i = 0; i < 60 && !lines.empty(); ++i) {
      std::string line = lines[random() % lines.size()];
      // Lines longer than 20000 bytes are cut to between 20000 and 20099 bytes.
      if (line.size() > 20000) line.resize(20000 + random() % 100); // keep the run fast
      switch (random() % 4) {
      case 0: line.resize(random() % (line.size() + 1)); break;                    // cut short
      case 1: line = line.substr(random() % (line.size() + 1)); break;             // cut at the front
      // An empty line cannot have a byte replaced, so it is passed on unchanged.
      case 2: if (!line.empty()) line[random() % line.size()] = static_cast<char>(random() % 256); break;
      default: line.insert(random() % (line.size() + 1), 1, static_cast<char>(random() % 256)); break;
      }
      expectSane(Signals::read(sample.agent, line));
    }
  }
}

TEST(Fuzz, PiecesOfRealLogsReadAsTheWhole) {
  std::mt19937 random(7);
  FakeClock clock;
  TempHome home;
  int n = 0;
  for (const auto& sample : samples()) {
    // The whole log at once, and the same bytes arriving in random pieces: the same sessions result.
    Signals whole, pieces;
    // Both files start empty and are consumed once while still empty, so the two readers begin
    // from the same point before any bytes arrive.
    auto wholePath = home.write("whole/" + std::to_string(n) + ".jsonl", "").string();
    auto piecePath = home.write("pieces/" + std::to_string(n) + ".jsonl", "").string();
    ++n;
    for (auto* s : {&whole, &pieces}) s->consume(sample.agent, s == &whole ? wholePath : piecePath);

    std::ofstream(wholePath, std::ios::binary) << sample.text;
    whole.consume(sample.agent, wholePath);
    for (std::size_t at = 0; at < sample.text.size();) {
      // Each piece is 1 to 40000 bytes, capped at what is left, so a cut can fall anywhere, even
      // inside a line or a multibyte character.
      std::size_t size = std::min<std::size_t>(sample.text.size() - at, 1 + random() % 40000);
      std::ofstream(piecePath, std::ios::binary | std::ios::app) << sample.text.substr(at, size);
      pieces.consume(sample.agent, piecePath);
      at += size;
    }
    // The two logs have different paths, and paths appear in the summaries, so each path is
    // replaced by "L" before the summaries are compared.
    auto strip = [&](std::string text, const std::string& path) {
      for (auto at = text.find(path); at != std::string::npos; at = text.find(path)) text.replace(at, path.size(), "L");
      return text;
    };
    EXPECT_EQ(strip(summary(whole), wholePath), strip(summary(pieces), piecePath));
    // The offset stops just past the last newline, because an unfinished last line is left unread.
    // For "a\nb", rfind gives 1, so the offset is 2. With no newline at all, npos + 1 wraps to 0.
    EXPECT_EQ(SignalsProbe(pieces).offsets.at(piecePath), sample.text.rfind('\n') + 1);
  }
}

TEST(Fuzz, RandomCutsShrinksAndGarbageThroughConsume) {
  std::mt19937 random(99);
  FakeClock clock;
  TempHome home;
  Signals signals;
  SignalsProbe probe(signals);
  auto all = samples();
  auto path = home.write("cut/a.jsonl", "").string();
  for (int round = 0; round < 200; ++round) {
    const auto& sample = all[random() % all.size()];
    std::size_t from = random() % (sample.text.size() + 1);
    std::size_t size = std::min<std::size_t>(sample.text.size() - from, random() % 50000);
    std::string piece = sample.text.substr(from, size);
    switch (random() % 4) {
    // Truncating can make the file shorter than the offset already stored for it. Case 1 fills the
    // piece with random bytes and then falls through to append it.
    case 0: std::ofstream(path, std::ios::binary | std::ios::trunc) << piece; break; // rewritten, maybe shorter
    case 1: for (auto& c : piece) c = static_cast<char>(random() % 256); [[fallthrough]];
    default: std::ofstream(path, std::ios::binary | std::ios::app) << piece; break;
    }
    signals.consume(sample.agent, path);
    // Time moves 0 to 9 steps between consumes, so timed transitions and aggregation run against
    // states that are partly read.
    clock.advance(random() % 10);
    signals.timedTransitions();
    signals.aggregate();
    auto size_now = std::filesystem::file_size(path);
    // The offset is checked only once the path is tracked, and it must never pass the file's
    // current size, even right after a truncation.
    if (probe.offsets.contains(path)) {
      EXPECT_LE(probe.offsets.at(path), size_now);
    }
    for (const auto& [key, s] : probe.sessions) EXPECT_FALSE(s.state.empty());
  }
}
