// A scan's first reads prepared on worker threads: the pipeline that hands them over in the walk's order,
// and a tree of every kind of log read by a scan, whose tables must equal those of reading the same logs
// one by one.
#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "sessions/FirstReads.h"
#include "sessions/LogTree.h"
#include "sessions/Signals.h"
#include "sessions/agents/AgentTable.h"
#include "support/ClaudeLines.h"
#include "support/SignalsProbe.h"
#include "support/TempHome.h"

namespace fs = std::filesystem;
using namespace ClaudeLines;

namespace {

// Root of the real agent logs kept with the sources; buildTree copies its claude and codex parts
// into the temporary home, so a scan meets real records beside the made-up ones.
const fs::path REAL = fs::path(QUILLO_SOURCE_DIR) / "tests/fixtures/real-logs";

// --- The pipeline ------------------------------------------------------------------------------------

// A log named after its place in the walk's list.
LogTree::Log logAt(std::size_t place) { return {std::to_string(place), place, {}}; }

// Adds `count` logs at the even places below 2 * `count`.
void addEvens(FirstReads& reads, std::size_t count) {
  // With count 3 the places are 0, 2 and 4. The odd places stay empty, so a test can check that
  // take on a place never added hands back nothing.
  for (std::size_t i = 0; i < count; ++i)
    reads.add(2 * i, logAt(2 * i));
}

// Builds a read whose end is the log's size, which logAt set to the log's place; a test compares
// end with the place it asked for to know which log's read came back.
std::optional<FirstRead> marked(const LogTree::Log& log) {
  FirstRead read;
  read.end = log.size;
  return read;
}

// Each test has workers of its own.
class FirstReadsTest : public testing::Test {
protected:
  // Every FirstReads in a test gets this pool by reference;
  // TheSameWorkersServeOneScanAfterTheOther relies on it outliving several scans in turn.
  Workers workers;
};

// started counts preparations begun and taken counts reads handed back to the loop, so started
// minus taken is how far the workers ran ahead; furthest keeps the largest such gap.
TEST_F(FirstReadsTest, HandsOverEachItemInOrderPreparedOnOtherThreadsAndNeverFarAhead) {
  std::atomic<std::size_t> started = 0, taken = 0, furthest = 0;
  std::atomic<bool> elsewhere = false;
  auto main = std::this_thread::get_id();
  FirstReads reads(workers, [&](const LogTree::Log& log) {
    // The gap is measured right after this preparation counted itself, so with taken lagging,
    // IN_FLIGHT + 1 means one item beyond the room given.
    std::size_t ahead = ++started - taken;
    // A compare-exchange loop that raises furthest to ahead. On failure, seen is reloaded with the
    // current maximum, and the loop stops once ahead is no longer larger, so concurrent workers
    // can only push furthest up.
    for (auto seen = furthest.load(); ahead > seen && !furthest.compare_exchange_weak(seen, ahead);) {
    }
    // Any preparation off the test's own thread marks the work as parallel; preparing everything
    // on the caller would pass the order checks but fail this one.
    if (std::this_thread::get_id() != main) elsewhere = true;
    return marked(log);
  });
  // Places 0 to 398 hold the 200 logs, and the loop asks for every place from 0 to 399. Each odd
  // take must come back empty, and each even one must come back with end equal to its place.
  addEvens(reads, 200);
  for (std::size_t i = 0; i < 400; ++i) {
    auto read = reads.take(i);
    if (i % 2 == 1) {
      EXPECT_FALSE(read) << i;
      continue;
    }
    ASSERT_TRUE(read) << i;
    EXPECT_EQ(read->end, i);
    // Counted only after a read was handed over, which lets the workers' ahead figure shrink as
    // the loop moves on.
    ++taken;
  }
  // Exactly one preparation per added log, so none is prepared twice and none is skipped.
  EXPECT_EQ(started, 200u);
  EXPECT_TRUE(elsewhere);
  // A worker may start one item beyond the room it was given while the main loop takes the next.
  EXPECT_LE(furthest, FirstReads::IN_FLIGHT + 1);
}

// Adds FEWEST + 4 logs, waits until at least FEWEST preparations ran, and only then adds the rest,
// so the workers must be running while add is still being called.
TEST_F(FirstReadsTest, WorkersPrepareWhileLogsAreStillBeingAdded) {
  std::atomic<int> calls = 0;
  FirstReads reads(workers, [&](const LogTree::Log& log) {
    ++calls;
    return marked(log);
  });
  addEvens(reads, FirstReads::FEWEST + 4);
  // Polls in 5 ms steps for at most 2000 rounds, about ten seconds. A slow machine gets time,
  // while a pipeline that waits for the last add fails instead of hanging.
  for (int i = 0; i < 2000 && calls < static_cast<int>(FirstReads::FEWEST); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GE(calls, static_cast<int>(FirstReads::FEWEST)) << "the workers start before the last log is added";
  // Goes on from where addEvens stopped, up to 39, which puts logs at even places up to 78; the
  // loop below takes all 40 of them.
  for (std::size_t i = FirstReads::FEWEST + 4; i < 40; ++i)
    reads.add(2 * i, logAt(2 * i));
  for (std::size_t i = 0; i < 80; i += 2) {
    auto read = reads.take(i);
    ASSERT_TRUE(read) << i;
    EXPECT_EQ(read->end, i);
  }
}

// The preparation throws for the log at place 10 and gives nothing for place 12. Both must come
// back empty from take, and every other place must still come back, so one failure neither stops
// the pipeline nor shifts later reads.
TEST_F(FirstReadsTest, AFailedItemIsLeftToTheCaller) {
  FirstReads reads(workers, [](const LogTree::Log& log) -> std::optional<FirstRead> {
    if (log.size == 10) throw std::runtime_error("no memory");
    if (log.size == 12) return std::nullopt;
    return marked(log);
  });
  addEvens(reads, 40);
  for (std::size_t i = 0; i < 80; i += 2) {
    auto read = reads.take(i);
    EXPECT_EQ(read.has_value(), i != 10 && i != 12) << i;
    if (read) {
      EXPECT_EQ(read->end, i);
    }
  }
}

// One log short of FEWEST: every take must return nothing and the preparation must never run, so a
// small scan is read by the caller alone.
TEST_F(FirstReadsTest, FewItemsAreLeftToTheCallerAndNoThreadStarts) {
  std::atomic<int> calls = 0;
  FirstReads reads(workers, [&](const LogTree::Log& log) {
    ++calls;
    return marked(log);
  });
  addEvens(reads, FirstReads::FEWEST - 1);
  // Covers the odd places and a few places past the last log as well.
  for (std::size_t i = 0; i < 2 * FirstReads::FEWEST; ++i)
    EXPECT_FALSE(reads.take(i));
  EXPECT_EQ(calls, 0);
}

TEST_F(FirstReadsTest, ItemsPassedOverMakeRoomForTheOneWanted) {
  // The item wanted lies far beyond the room the workers had; they get the room of those passed over.
  FirstReads reads(workers, marked);
  // Logs at 0, 2, up to 598.
  addEvens(reads, 300);
  ASSERT_TRUE(reads.take(0));
  // Jumps from place 0 to place 500, past 249 added logs; the read for 500 must still come back
  // with end 500.
  auto far = reads.take(500);
  ASSERT_TRUE(far);
  EXPECT_EQ(far->end, 500u);
  EXPECT_FALSE(reads.take(400)) << "an item passed over is never handed out";
  // The place right after the jump must still be handed over, so the pipeline keeps going past the
  // far item.
  EXPECT_TRUE(reads.take(502));
}

// The inner block destroys the FirstReads while 499 logs are still untaken. Destruction must
// return, and fewer than 500 preparations may have run, so the workers do not finish the list on
// their own.
TEST_F(FirstReadsTest, StopsWithItemsNeverTaken) {
  std::atomic<int> calls = 0;
  {
    FirstReads reads(workers, [&](const LogTree::Log& log) {
      ++calls;
      return marked(log);
    });
    addEvens(reads, 500);
    // One read is taken, so the pipeline was working when it is destroyed.
    ASSERT_TRUE(reads.take(0));
  }
  EXPECT_LT(calls, 500) << "the workers stop at the room they were given";
}

// Five scans in turn on the same Workers. The set gathers every thread that ran a preparation, and
// its size must stay within MOST_THREADS, which each scan starting its own threads would exceed.
TEST_F(FirstReadsTest, TheSameWorkersServeOneScanAfterTheOther) {
  // Preparations run on several threads at once, so inserts into the set take the lock.
  std::mutex mutex;
  std::set<std::thread::id> threads;
  auto noted = [&](const LogTree::Log& log) {
    std::lock_guard lock(mutex);
    threads.insert(std::this_thread::get_id());
    return marked(log);
  };
  for (int scan = 0; scan < 5; ++scan) {
    FirstReads reads(workers, noted);
    addEvens(reads, 50);
    for (std::size_t i = 0; i < 100; i += 2)
      ASSERT_TRUE(reads.take(i)) << scan << " " << i;
  }
  // Any thread that prepared enters the set, the main one included.
  EXPECT_GE(threads.size(), 1u);
  EXPECT_LE(threads.size(), FirstReads::MOST_THREADS) << "no thread is started for a later scan";
}

// outer keeps the shared workers busy with 20 logs, none taken until the inner scan ends. inner,
// built while outer lives, must come back empty on every take without its preparation ever
// running, and outer must then still hand over every read.
TEST_F(FirstReadsTest, AScanWhileTheWorkersAreBusyIsLeftToTheCaller) {
  FirstReads outer(workers, marked);
  addEvens(outer, 20);
  {
    std::atomic<int> calls = 0;
    FirstReads inner(workers, [&](const LogTree::Log& log) {
      ++calls;
      return marked(log);
    });
    addEvens(inner, 20);
    for (std::size_t i = 0; i < 40; i += 2)
      EXPECT_FALSE(inner.take(i)) << i;
    EXPECT_EQ(calls, 0);
  }
  for (std::size_t i = 0; i < 40; i += 2)
    EXPECT_TRUE(outer.take(i)) << i;
}

// --- A scan against reading the logs one by one --------------------------------------------------------

std::string lines(const std::vector<std::string>& items) {
  // Puts a newline after each item, the last one included, so every record is a complete line.
  std::string text;
  for (const auto& line : items)
    text += line + "\n";
  return text;
}

// Lines repeated until the text passes `bytes`.
std::string repeated(const std::vector<std::string>& items, std::size_t bytes) {
  std::string text;
  // Appends whole copies of the items, so the text ends on a line boundary, just past bytes by
  // less than one copy's length.
  while (text.size() <= bytes)
    text += lines(items);
  return text;
}

// Builds a one-key Claude title record; kind ai-title, key aiTitle and name Named 6 give
// {"type":"ai-title","aiTitle":"Named 6"}.
std::string claudeTitle(const std::string& kind, const std::string& key, const std::string& name) {
  return R"({"type":")" + kind + R"(",")" + key + R"(":")" + name + R"("})";
}

// A Codex record of a minute ago, `second` seconds into that minute, so its session is live.
std::string stamped(const std::string& type, const std::string& payload, int second) {
  // Steps Clock::now() back 60 seconds and keeps only its date, hour and minute; second fills in
  // the seconds. For second 4 the stamp ends in :04.000Z and falls between 56 and 116 seconds
  // before now.
  std::time_t when = std::chrono::system_clock::to_time_t(Clock::now()) - 60;
  std::tm utc{};
  // Broken down in UTC to match the Z suffix of the stamp.
  gmtime_r(&when, &utc);
  char minute[32];
  std::strftime(minute, sizeof minute, "%Y-%m-%dT%H:%M:", &utc);
  // Seconds below 10 get a leading zero, keeping the two-digit form.
  return R"({"timestamp":")" + std::string(minute) + (second < 10 ? "0" : "") + std::to_string(second) +
         R"(.000Z","type":")" + type + R"(","payload":)" + payload + "}";
}

// A session_meta record at second 0 naming the working folder. A helper's record also gets a
// source naming a review subagent, and the first scan test expects such logs among the helpers.
std::string codexMeta(const std::string& cwd, bool helper) {
  return stamped("session_meta",
                 R"({"cwd":")" + cwd + R"(","originator":"codex_cli_rs")" +
                     (helper ? R"(,"source":{"subagent":"review"}})" : "}"),
                 0);
}

// A Grok update with a fixed numeric timestamp; body is spliced into the update object.
std::string grokUpdate(const std::string& body) {
  return R"({"timestamp":1767225600,"params":{"update":{)" + body + "}}}";
}

class ParallelScanTest : public ::testing::Test {
protected:
  // The logs are written below this temporary folder, whose path base() returns.
  TempHome home;
  // Starts at the real time, so the Codex records stamped a minute earlier fall just before it,
  // and advance moves on from there.
  FakeClock clock{std::chrono::system_clock::now()};

  fs::path base() const { return home.home(); }
  void write(const fs::path& relative, const std::string& text) const { home.write(base() / relative, text); }

  // Every kind of log a scan meets, over a hundred of them, with the agents' side files.
  void buildTree() const {
    const std::string ANSWER =
        R"({"type":"assistant","message":{"content":[{"type":"text","text":"done"}]}})";
    const std::string DESKTOP =
        R"({"type":"user","cwd":"/w/app","entrypoint":"claude-desktop","message":{"content":"go"}})";
    const std::string THINK =
        R"({"type":"assistant","message":{"content":[{"type":"thinking","thinking":"hm"}]}})";
    // The real logs, their sub-agents' logs among them.
    for (const auto& entry : fs::recursive_directory_iterator(REAL / "claude")) {
      auto relative = entry.path().lexically_relative(REAL / "claude").string();
      auto projects = relative.find("projects/");
      if (!entry.is_regular_file() || projects == std::string::npos) continue;
      fs::path target = base() / ".claude/projects" / relative.substr(projects + 9);
      fs::create_directories(target.parent_path());
      fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing);
    }
    // 72 logs spread over six project folders by i % 6, with their contents chosen by i % 9, so
    // each case below occurs eight times.
    for (int i = 0; i < 72; ++i) {
      fs::path log = fs::path(".claude/projects") / ("-w-p" + std::to_string(i % 6)) /
                     ("s" + std::to_string(i) + ".jsonl");
      std::string cwd = R"({"type":"user","cwd":"/w/long)" + std::to_string(i) +
                        R"(","entrypoint":"cli","message":{"content":"go"}})";
      switch (i % 9) {
      case 0:
        write(log, lines({PROMPT, TOOL, RESULT}));
        break;
      // Longer than the window read: the working folder named only in the head, before it.
      case 1:
        write(log, lines({cwd}) + repeated({TOOL, RESULT, THINK}, 300000));
        break;
      case 2:
        // Lengths from 272000 to 335000 bytes, rising with i, so these logs end at different
        // offsets.
        write(log, repeated({PROMPT, TOOL, RESULT, ANSWER}, 270000 + 1000 * i));
        break;
      case 3:
        // A broken line and a cut-off record sit among good ones, and the text ends in a partial
        // line with no newline, so both readings must stop at the same offset.
        write(log,
              lines({PROMPT, "{not json", R"({"type":"user","message":)", QUESTION}) + TOOL.substr(0, 30));
        break;
      case 4:
        // An empty file here and, next, one holding only the first 25 bytes of a record with no
        // newline: neither has a full line to read.
        write(log, "");
        break;
      case 5:
        write(log, TOOL.substr(0, 25));
        break;
      case 6:
        // A generated title followed by a custom one, the log ending with STOP.
        write(log, lines({PROMPT, claudeTitle("ai-title", "aiTitle", "Named " + std::to_string(i)), TOOL,
                          claudeTitle("custom-title", "customTitle", "Mine"), STOP}));
        break;
      case 7:
        // The host changes back and forth: the last one named counts.
        write(log, lines({PROMPT, DESKTOP, TOOL, "", "   ", PROMPT, DESKTOP, ANSWER}));
        break;
      default:
        // Three bytes come before the first record, so the first line does not open with its
        // brace.
        write(log, lines({"\xEF\xBB\xBF" + PROMPT, THINK}));
        break;
      }
    }
    // A folder named like a log, with a log inside it.
    write(".claude/projects/-w-p0/folder.jsonl/inner.jsonl", lines({PROMPT, TOOL}));
    // A sub-agent log in the subagents folder of session s1.
    write(".claude/projects/-w-p1/s1/subagents/agent-x.jsonl", lines({PROMPT, TOOL}));

    // The real Codex logs all go into one day folder; their own index is skipped because the tree
    // gets an index written below.
    for (const auto& entry : fs::recursive_directory_iterator(REAL / "codex")) {
      auto name = entry.path().filename().string();
      if (!entry.is_regular_file() || !name.ends_with(".jsonl") || name == "session_index.jsonl") continue;
      write(fs::path(".codex/sessions/2026/03/01") / name, TempHome::read(entry.path()));
    }
    std::string index;
    for (int i = 0; i < 36; ++i) {
      // Ids end in 10 to 45, so i = 0 gives the one ending 010 and i = 4 the one ending 014, both
      // checked in the first scan test.
      std::string id = "019d0000-0000-7000-8000-0000000000" + std::to_string(10 + i);
      // i % 3 picks the day folder 01, 02 or 03.
      fs::path log = fs::path(".codex/sessions/2026/12") / ("0" + std::to_string(1 + i % 3)) /
                     ("rollout-" + id + ".jsonl");
      // Cases 4 and 5 of i % 6 write helper logs.
      std::string meta = codexMeta("/w/cx" + std::to_string(i), i % 6 == 4 || i % 6 == 5);
      std::vector<std::string> turn = {stamped("event_msg", R"({"type":"task_started"})", 1),
                                       stamped("response_item", R"({"type":"function_call"})", 2),
                                       stamped("response_item", R"({"type":"function_call_output"})", 3)};
      std::vector<std::string> ending = {stamped("event_msg", R"({"type":"task_complete"})", 4)};
      switch (i % 6) {
      case 0:
        write(log, lines({meta}) + lines(turn) + lines(ending));
        break;
      // The opening record lies before the window read.
      case 1:
        write(log, lines({meta}) + repeated(turn, 280000) + lines(ending));
        break;
      case 2:
        // Long and never finished: no task_complete record.
        write(log, lines({meta}) + repeated(turn, 262000));
        break;
      case 3:
        // No meta record at all.
        write(log, lines(turn));
        break;
      case 4:
        write(log, lines({meta}) + lines(turn));
        break; // a helper's
      default:
        write(log, lines({meta}) + repeated(turn, 300000));
        break; // a helper's, long
      }
      // Every fourth session, i = 0, 4, up to 32, gets a thread name; i = 4 is a helper, which the
      // test expects to stay without a title.
      if (i % 4 == 0)
        index += R"({"id":")" + id + R"(","thread_name":"Thread )" + std::to_string(i) + "\"}\n";
    }
    write(".codex/session_index.jsonl", index);

    // Grok: a parent that spawns a child met before it in the walk and one met after it.
    write(".grok/sessions/%2Fw%2Fg/kid/updates.jsonl", lines({grokUpdate(R"("sessionUpdate":"tool_call")")}));
    write(".grok/sessions/%2Fw%2Fg/mom/updates.jsonl",
          lines({grokUpdate(R"("sessionUpdate":"subagent_spawned","child_session_id":"kid")"),
                 grokUpdate(R"("sessionUpdate":"subagent_spawned","child_session_id":"zed")"),
                 grokUpdate(R"("sessionUpdate":"agent_thought_chunk")")}));
    write(".grok/sessions/%2Fw%2Fg/zed/updates.jsonl", lines({grokUpdate(R"("sessionUpdate":"tool_call")")}));
    // The plain folder's working folder comes from this file; the test expects it in g1's meta.
    write(".grok/sessions/plain/.cwd", "/w/plain\n");
    // Odd g logs run past 270000 bytes, and even ones are a single line.
    for (int i = 0; i < 10; ++i) {
      write(fs::path(".grok/sessions/plain") / ("g" + std::to_string(i)) / "updates.jsonl",
            i % 2 ? repeated({grokUpdate(R"("sessionUpdate":"agent_message_chunk")")}, 270000)
                  : lines({grokUpdate(R"("sessionUpdate":"user_message_chunk")")}));
    }
  }

  // Every table of the tracker, as text.
  static std::string tables(Signals& signals, const std::vector<Signals::Message>& messages) {
    // Each table is written one row per line, with absent times and texts as -, so one string
    // comparison covers every table of two trackers at once.
    SignalsProbe probe(signals);
    std::ostringstream out;
    auto when = [](const std::optional<Instant>& t) {
      // Times are printed as milliseconds from Clock::milliseconds, so equal instants print
      // equally.
      return t ? std::to_string(Clock::milliseconds(*t)) : "-";
    };
    auto text = [](const std::optional<std::string>& t) { return t ? *t : "-"; };
    for (const auto& [path, offset] : probe.offsets)
      out << "offset " << path << " " << offset << "\n";
    for (const auto& [path, entry] : probe.tracked)
      out << "tracked " << path << " " << entry.source << " " << when(entry.grew) << "\n";
    for (const auto& path : probe.helpers)
      out << "helper " << path << "\n";
    for (const auto& id : probe.helperIds)
      out << "helper id " << id << "\n";
    for (const auto& [key, s] : probe.sessions) {
      out << "session " << key << " " << s.source << " " << s.state << " " << when(s.lastActivity) << " "
          << when(s.answeredAt) << " "
          << when(s.doneAt == Instant::min() ? std::nullopt : std::optional(s.doneAt)) << " "
          << when(s.waitingSince) << " " << s.marksEnds << " " << text(s.ask) << " " << when(s.askSince)
          << " " << when(s.editAt) << " " << s.endsAsking << " " << s.askedAtEnd << "\n";
    }
    for (const auto& [key, m] : probe.meta)
      out << "meta " << key << " " << text(m.cwd) << " " << text(m.host) << "\n";
    for (const auto& [key, t] : probe.titles)
      out << "title " << key << " " << t.name << " " << t.custom << "\n";
    for (const auto& [path, source] : probe.fileSource)
      out << "source " << path << " " << source << "\n";
    out << "agg " << probe.agg.state << " " << probe.agg.busy << " " << probe.agg.waiting << "\n";
    // Messages appear in the order onSignal received them, so their order must match too.
    for (const auto& message : messages)
      out << "message " << message.dump() << "\n";
    return out.str();
  }

  // A Signals that collects its messages and has each agent's root set below the temporary home,
  // so two trackers on the same tree start alike.
  struct Tracker {
    Signals signals;
    std::vector<Signals::Message> messages;
    explicit Tracker(const fs::path& base) {
      // The callback captures this, so a copied or moved Tracker would still push into the
      // original's messages.
      signals.onSignal = [this](const Signals::Message& m) { messages.push_back(m); };
      SignalsProbe probe(signals);
      // rootOf maps each agent id to its root below the temporary home.
      for (const auto& agent : AgentTable::all())
        probe.rootOf[agent.id] = (base / agent.root).string();
    }
  };
};

// parallel reads through scan. alone lists the same logs with LogTree::recent and consumes them
// one at a time inside a Batch. Both must end with the same tables and messages.
TEST_F(ParallelScanTest, EveryTableEqualsReadingTheLogsOneByOne) {
  buildTree();
  Tracker parallel(base()), alone(base());
  std::size_t firsts = 0;
  for (const auto& agent : AgentTable::all()) {
    parallel.signals.scan(agent.id);
    // The Batch over alone covers this agent's loop and ends with the iteration.
    Signals::Batch batch(alone.signals);
    auto logs = LogTree::recent(agent.id, (base() / agent.root).string(), 0, Clock::now());
    for (const auto& log : logs)
      alone.signals.consume(agent.id, log.path);
    // Every agent but copilot has at least FEWEST logs in the tree, so its scan goes through the
    // workers rather than being left to the caller.
    if (agent.id != "copilot") {
      EXPECT_GE(logs.size(), FirstReads::FEWEST) << agent.id << " is read in parallel";
    }
    firsts += logs.size();
  }
  EXPECT_GT(firsts, 100u);
  std::string expected = tables(alone.signals, alone.messages);
  EXPECT_EQ(tables(parallel.signals, parallel.messages), expected);

  // What the tree holds, so the comparison covers it: helpers, folders only before the window, titles.
  SignalsProbe probe(parallel.signals);
  // s1 is case 1 of the Claude logs, whose working folder lies only in the head.
  auto claude = (base() / ".claude/projects/-w-p1/s1.jsonl").string();
  EXPECT_EQ(probe.meta.at(claude).cwd, "/w/long1");
  // s7 is case 7, where DESKTOP is the last host named.
  EXPECT_EQ(probe.meta.at((base() / ".claude/projects/-w-p1/s7.jsonl").string()).host, "claude-desktop");
  EXPECT_TRUE(probe.helpers.contains((base() / ".grok/sessions/%2Fw%2Fg/kid/updates.jsonl").string()));
  EXPECT_TRUE(probe.helpers.contains((base() / ".grok/sessions/%2Fw%2Fg/zed/updates.jsonl").string()));
  // i = 4 wrote a helper's meta.
  EXPECT_TRUE(probe.helpers.contains(
      (base() / ".codex/sessions/2026/12/02/rollout-019d0000-0000-7000-8000-000000000014.jsonl").string()));
  auto titled =
      (base() / ".codex/sessions/2026/12/02/rollout-019d0000-0000-7000-8000-000000000014.jsonl").string();
  auto named =
      (base() / ".codex/sessions/2026/12/01/rollout-019d0000-0000-7000-8000-000000000010.jsonl").string();
  // i = 4 has a name in the index but is a helper, so it gets no title, while i = 0 does.
  EXPECT_FALSE(probe.titles.contains(titled));
  ASSERT_TRUE(probe.titles.contains(named));
  EXPECT_EQ(probe.titles.at(named).name, "Thread 0");
  auto longCodex =
      (base() / ".codex/sessions/2026/12/02/rollout-019d0000-0000-7000-8000-000000000011.jsonl").string();
  // i = 1 has its meta before a long body.
  EXPECT_EQ(probe.meta.at(longCodex).cwd, "/w/cx1");
  // g1 is an odd, long Grok log; its folder comes from the .cwd file.
  EXPECT_EQ(probe.meta.at((base() / ".grok/sessions/plain/g1/updates.jsonl").string()).cwd, "/w/plain");
}

// Both trackers first scan every agent. Then s0 gets a question appended and the clock moves 5
// seconds, and only claude is read again: by scan for one tracker and by consume from the kept
// offsets for the other.
TEST_F(ParallelScanTest, ASecondScanReadsOnFromTheOffsetsAsAlone) {
  buildTree();
  Tracker parallel(base()), alone(base());
  for (auto* tracker : {&parallel, &alone}) {
    for (const auto& agent : AgentTable::all())
      tracker->signals.scan(agent.id);
  }
  // The logs grew: the next scan reads on from the offsets, the same way in both.
  std::ofstream(base() / ".claude/projects/-w-p0/s0.jsonl", std::ios::app) << lines({QUESTION});
  clock.advance(5);
  parallel.signals.scan("claude");
  {
    Signals::Batch batch(alone.signals);
    for (const auto& log : LogTree::recent("claude", (base() / ".claude/projects").string(), 0, Clock::now()))
      alone.signals.consume("claude", log.path);
  }
  EXPECT_EQ(tables(parallel.signals, parallel.messages), tables(alone.signals, alone.messages));
  // s0 ended on a tool result, and the appended question puts it in approval.
  EXPECT_EQ(
      SignalsProbe(parallel.signals).sessions.at((base() / ".claude/projects/-w-p0/s0.jsonl").string()).state,
      "approval");
}

} // namespace
