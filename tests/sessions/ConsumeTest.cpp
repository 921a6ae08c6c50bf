// Reading logs incrementally: offsets, complete lines only, first reads as history, helpers, side files.
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "TrackerFixture.h"
#include "support/TempHome.h"

namespace {

// One prompt record that names a working folder and an entry point. The tests expect a read of it
// to leave the session "submitted", with cwd "/w/app" and host "cli".
const std::string PROMPT = R"({"type":"user","cwd":"/w/app","entrypoint":"cli","message":{"content":"go"}})";
// A tool call. Applied, it turns the session to "tool".
const std::string TOOL = R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Bash"}]}})";
// A tool result. Applied after a tool call, it turns the session to "thinking".
const std::string RESULT = R"({"type":"user","message":{"content":[{"type":"tool_result","content":"ok"}]}})";
// A text answer. Met on a first read, it leaves the session resting and sets no answeredAt.
const std::string ANSWER = R"({"type":"assistant","message":{"content":[{"type":"text","text":"Done."}]}})";
// A stop-hook summary. It is used as the whole content of a rewritten, shorter log, where nothing
// is applied.
const std::string STOP = R"({"type":"system","subtype":"stop_hook_summary"})";

// A record without a signal, exactly `size` bytes long (without its line feed).
std::string filler(std::size_t size) {
  // The head is 27 bytes and the closing quote and brace are 2, so the run of x's fills the rest.
  // For example, filler(1000) is 27 + 971 + 2 bytes. Sizes below 29 do not fit this shape.
  std::string head = R"({"type":"progress","data":")";
  return head + std::string(size - head.size() - 2, 'x') + "\"}";
}

// Every item gets its own line feed, so the text holds complete lines only. Its length is the sum
// of the item sizes plus one byte per item, which the offset checks below rely on.
std::string lines(std::initializer_list<std::string> items) {
  std::string text;
  for (const auto& item : items) text += item + "\n";
  return text;
}

// The signals, probe, clock and messages used below come from TrackerTest. The constructor moves
// the fake clock so that "now" is 1767229200 seconds, one hour after the 1767225600 of the dated
// records.
class ConsumeTest : public TrackerTest {
protected:
  // Logs are written under home.home(), so each test gets a fresh tree of agent folders.
  TempHome home;

  // An hour after the dated records below, so that replayed sessions are young enough to be kept.
  ConsumeTest() { clock.advance(1767229200 - Clock::seconds(clock.now())); }

  // Writing replaces any file already at that path. The rewrite and replace cases below use this.
  std::string log(const std::string& relative, const std::string& text) {
    return home.write(home.home() / relative, text).string();
  }
  // The stream is binary and appends the bytes as given. The temporary stream closes at the end of
  // the statement, so the bytes are on disk before the next consume.
  void append(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::app) << text;
  }
  // at() throws when no session exists for the path, so calling it also asserts that the log was
  // taken up.
  const Signals::Session& session(const std::string& path) { return probe.sessions.at(path); }
};

} // namespace

TEST_F(ConsumeTest, ReadsCompleteLinesFromTheStoredOffset) {
  // One full prompt line, then the first 20 bytes of the tool line with no line feed.
  auto path = log(".claude/projects/p/a.jsonl", lines({PROMPT}) + TOOL.substr(0, 20));
  signals.consume("claude", path);
  EXPECT_EQ(probe.fileSource.at(path), "claude");
  // The offset stops just after the prompt's line feed. The cut piece is not counted.
  EXPECT_EQ(probe.offsets.at(path), PROMPT.size() + 1);
  EXPECT_EQ(session(path).state, "submitted");
  EXPECT_EQ(probe.tracked.at(path).source, "claude");
  EXPECT_EQ(probe.meta.at(path).cwd, "/w/app");

  clock.advance(1);
  signals.consume("claude", path); // the partial line waits for its line feed
  EXPECT_EQ(probe.offsets.at(path), PROMPT.size() + 1);
  EXPECT_EQ(session(path).state, "submitted");

  // The rest of the tool line completes it, so the next read applies exactly that line.
  append(path, TOOL.substr(20) + "\n");
  messages.clear();
  signals.consume("claude", path);
  EXPECT_EQ(session(path).state, "tool");
  // After the first read, activity is the time of reading, not a time inside the record.
  EXPECT_EQ(session(path).lastActivity, clock.now());
  EXPECT_EQ(probe.offsets.at(path), PROMPT.size() + TOOL.size() + 2);

  // Two lines at once: applied in order, then one aggregation.
  append(path, lines({RESULT, TOOL}));
  // Each test clears messages before a read, so what is left afterwards comes from that read
  // alone.
  messages.clear();
  signals.consume("claude", path);
  EXPECT_EQ(session(path).state, "tool");
  EXPECT_TRUE(messages.empty()); // "tool" before and after: the "thinking" between never showed
}

TEST_F(ConsumeTest, EmptyLogAndLogWithoutLineFeed) {
  // An empty file stores offset 0 but creates neither a session nor a tracked entry.
  auto empty = log(".claude/projects/p/empty.jsonl", "");
  signals.consume("claude", empty);
  EXPECT_EQ(probe.offsets.at(empty), 0u);
  EXPECT_FALSE(probe.sessions.contains(empty));
  EXPECT_FALSE(probe.tracked.contains(empty));

  // The whole file is one record without a line feed.
  auto partial = log(".claude/projects/p/partial.jsonl", PROMPT);
  signals.consume("claude", partial);
  EXPECT_FALSE(probe.offsets.contains(partial)); // the next call is still a first read
  // Once the line feed arrives, the next read applies the prompt.
  append(partial, "\n");
  signals.consume("claude", partial);
  EXPECT_EQ(session(partial).state, "submitted");
}

TEST_F(ConsumeTest, FirstReadTakesTheLastWindowAsHistory) {
  // 100 bytes more than the window: reading starts inside the first record, which is ignored.
  const std::size_t window = 262144;
  // The last 262144 bytes start 100 bytes in, which falls inside this 1000-byte head record. The
  // read therefore begins mid-record.
  std::string head = filler(1000);
  std::string tail = lines({TOOL, ANSWER});
  // The body size is chosen so the file totals exactly window + 100 bytes: head, line feed, body,
  // line feed, then the two tail lines. The assertion below checks that sum.
  std::string body = filler(window + 100 - head.size() - 1 - tail.size() - 1);
  auto path = log(".claude/projects/p/big.jsonl", head + "\n" + body + "\n" + tail);
  ASSERT_EQ(std::filesystem::file_size(path), window + 100);
  signals.consume("claude", path);
  // The offset goes to the end of the file, even though only the last window was read.
  EXPECT_EQ(probe.offsets.at(path), window + 100);
  EXPECT_EQ(session(path).state, "rest"); // a replayed answer rests
  EXPECT_FALSE(session(path).answeredAt);
  EXPECT_FALSE(probe.meta.contains(path)); // no working folder anywhere in the file
}

TEST_F(ConsumeTest, FirstReadWorkingFolderFromTheStartOfALongLog) {
  // This tail has an entry point but no folder. Both it and the later "/w/later" record lie within
  // the last window.
  std::string tail = lines({R"({"type":"user","entrypoint":"cli","message":{"content":"x"}})", TOOL});
  // The 300000-byte filler pushes the prompt out of the last window. Its cwd must therefore come
  // from a separate look at the start of the file, and it wins over the later "/w/later".
  auto path = log(".claude/projects/p/long.jsonl",
                  lines({filler(5000), PROMPT, filler(300000), R"({"type":"user","cwd":"/w/later"})"}) + tail);
  signals.consume("claude", path);
  EXPECT_EQ(probe.meta.at(path).cwd, "/w/app");
  EXPECT_EQ(probe.meta.at(path).host, "cli");
  EXPECT_EQ(session(path).state, "tool");
}

TEST_F(ConsumeTest, FirstWorkingFolderStaysHostFollowsTheLatest) {
  auto path = log(".claude/projects/p/a.jsonl", lines({PROMPT}));
  signals.consume("claude", path);
  // This record carries a new folder and a new entry point. Only the entry point replaces the
  // stored one.
  append(path, lines({R"({"type":"user","cwd":"/w/other","entrypoint":"claude-desktop","message":{"content":"x"}})"}));
  signals.consume("claude", path);
  EXPECT_EQ(probe.meta.at(path).cwd, "/w/app");
  EXPECT_EQ(probe.meta.at(path).host, "claude-desktop");
  // The project shown is the last component of the first working folder.
  EXPECT_EQ(signals.list().front().project, "app");
}

TEST_F(ConsumeTest, LastActivity) {
  // The last record has no timestamp, so the last dated record, at 00:00:09Z, sets the activity.
  auto path = log(".claude/projects/p/a.jsonl",
                  lines({R"({"type":"user","timestamp":"2026-01-01T00:00:00.500Z","message":{"content":"x"}})",
                         R"({"type":"progress","timestamp":"2026-01-01T00:00:09Z"})", ANSWER}));
  signals.consume("claude", path);
  EXPECT_EQ(session(path).lastActivity, Clock::fromSeconds(1767225609)); // the last dated record

  clock.advance(30);
  // The record's own timestamp is in the past. A live read still takes the time of reading.
  append(path, lines({R"({"type":"progress","timestamp":"2020-01-01T00:00:00Z"})"}));
  signals.consume("claude", path);
  EXPECT_EQ(session(path).lastActivity, clock.now()); // live: the time of reading

  // Without any dated record a first read takes the file's modification time.
  auto undated = log(".claude/projects/p/b.jsonl", lines({PROMPT}));
  // The file's modification time is set to a moment 100 units before now. ago() measures it from
  // the fake clock.
  Instant modified = ago(clock, 100);
  // times[0] is the access time, left untouched by UTIME_OMIT. times[1] is the modification time.
  timespec times[2];
  times[0].tv_nsec = UTIME_OMIT;
  // The milliseconds are split into whole seconds and nanoseconds. For example, 1767229100250 ms
  // becomes 1767229100 s and 250000000 ns. Only whole milliseconds are kept, so the stored time
  // compares equal to modified.
  times[1].tv_sec = static_cast<time_t>(Clock::milliseconds(modified) / 1000);
  times[1].tv_nsec = static_cast<long>(Clock::milliseconds(modified) % 1000 * 1000000);
  ASSERT_EQ(::utimensat(AT_FDCWD, undated.c_str(), times, 0), 0);
  signals.consume("claude", undated);
  EXPECT_EQ(session(undated).lastActivity, modified);
}

TEST_F(ConsumeTest, ModificationTimesOutsideTheClocksSpanNameNoTime) {
  // The file system may store less than it is given (ext4 keeps 1901 to 2446): what it kept counts.
  const long long SECONDS[] = {-62135596800, -4'700'000'000, -2'000'000'000, 1'767'229'100,
                               4'599'999'999, 4'600'000'001, 15'032'385'535, 253'402'300'800};
  // Each modification time gets its own log, so no offset carries over from one case to the next.
  int n = 0;
  for (long long seconds : SECONDS) {
    auto path = log(".claude/projects/p/t" + std::to_string(n++) + ".jsonl", lines({PROMPT}));
    // Each case keeps the access time and sets the modification time with a 250 ms fraction.
    timespec times[2]{{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 250'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << seconds;
    // The expectation is built from what stat reads back, not from the value asked for.
    struct stat kept {};
    ASSERT_EQ(::stat(path.c_str(), &kept), 0);
    signals.consume("claude", path);
    // Clock::stamp is empty when the time lies outside the clock's span. In that case the expected
    // activity falls back to the time of reading.
    auto expected = Clock::stamp(kept.st_mtim.tv_sec, kept.st_mtim.tv_nsec).value_or(clock.now());
    // A session whose activity is more than 12 hours old is not kept at all.
    if (expected < ago(clock, 12 * 3600)) {
      EXPECT_FALSE(probe.sessions.contains(path)) << seconds << " kept as " << kept.st_mtim.tv_sec; // too old
    } else {
      EXPECT_EQ(session(path).lastActivity, expected) << seconds << " kept as " << kept.st_mtim.tv_sec;
    }
  }
}

TEST_F(ConsumeTest, ShrinkingVanishingAndReplacedLogs) {
  auto path = log(".claude/projects/p/a.jsonl", lines({PROMPT, TOOL}));
  signals.consume("claude", path);

  // Rewritten shorter: the offset drops to the new size, nothing is applied.
  log(".claude/projects/p/a.jsonl", lines({STOP}));
  // The file is now shorter than the stored offset. The offset drops to the new size, STOP plus
  // its line feed, and the summary line is not applied, so the state stays "tool".
  signals.consume("claude", path);
  EXPECT_EQ(probe.offsets.at(path), STOP.size() + 1);
  EXPECT_EQ(session(path).state, "tool");
  // Lines appended after the new size are read and applied as usual.
  append(path, lines({RESULT}));
  signals.consume("claude", path);
  EXPECT_EQ(session(path).state, "thinking");

  // Gone: nothing happens, nothing is forgotten.
  std::filesystem::remove(path);
  // Without the file, both the session and its offset stay as they were.
  signals.consume("claude", path);
  EXPECT_EQ(session(path).state, "thinking");
  EXPECT_EQ(probe.offsets.at(path), STOP.size() + RESULT.size() + 2);

  // Replaced by a longer file: read on from the old offset; a cut first piece is ignored.
  log(".claude/projects/p/a.jsonl", lines({filler(200), TOOL}));
  // The old offset is 126 bytes: 47 for STOP, 77 for RESULT and two line feeds. That lies inside
  // the 201-byte filler line, so the cut piece is skipped and the tool line is applied.
  signals.consume("claude", path);
  EXPECT_EQ(session(path).state, "tool");
  EXPECT_EQ(probe.offsets.at(path), std::filesystem::file_size(path));

  // A folder or a pipe with a log's name is no log.
  std::filesystem::create_directories(home.home() / ".claude/projects/p/dir.jsonl");
  // A directory with a log's name must not be read. This call only has to return.
  signals.consume("claude", (home.home() / ".claude/projects/p/dir.jsonl").string());
  auto fifo = (home.home() / ".claude/projects/p/fifo.jsonl").string();
  // A named pipe is created in place of a log. The test then checks that no offset is stored for
  // it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  signals.consume("claude", fifo);
  EXPECT_FALSE(probe.offsets.contains(fifo));
}

TEST_F(ConsumeTest, EnormousLinesAndGarbage) {
  auto path = log(".claude/projects/p/a.jsonl", lines({PROMPT}));
  signals.consume("claude", path);
  // One tool result of over 6 MiB.
  std::string huge = R"({"type":"user","message":{"content":[{"type":"tool_result","content":")" +
                     std::string(6 << 20, 'y') + "\"}]}}";
  // Only its first 3 MiB arrive, with no line feed, so nothing is applied yet.
  append(path, huge.substr(0, 3 << 20));
  signals.consume("claude", path);
  EXPECT_EQ(session(path).state, "submitted");
  // The rest plus a line feed completes the record. It is applied as a tool result, so the state
  // becomes "thinking".
  append(path, huge.substr(3 << 20) + "\n");
  signals.consume("claude", path);
  EXPECT_EQ(session(path).state, "thinking");

  std::string garbage;
  // Multiplying by 7919, which is odd, then taking the remainder of 256 walks through every byte
  // value. That includes line feeds, so the garbage splits into many unparsable lines.
  for (int i = 0; i < 100000; ++i) garbage += static_cast<char>((i * 7919) % 256);
  // The tool line after the garbage still counts, and the offset reaches the end of the file.
  append(path, garbage + "\n" + lines({TOOL}));
  signals.consume("claude", path);
  EXPECT_EQ(session(path).state, "tool");
  EXPECT_EQ(probe.offsets.at(path), std::filesystem::file_size(path));

  // A line longer than one call reads (64 MiB) is passed over; the lines after it still count.
  std::string giant = R"({"type":"user","message":{"content":")" + std::string(70 << 20, 'z') + "\"}}";
  // This 70 MiB record, with no line feed yet, is larger than one read's 64 MiB.
  append(path, giant);
  signals.consume("claude", path);
  EXPECT_EQ(session(path).state, "tool");
  // The line feed closes the giant line, which is passed over. The result line after it is
  // applied.
  append(path, "\n" + lines({RESULT}));
  signals.consume("claude", path);
  EXPECT_EQ(session(path).state, "thinking");
  EXPECT_EQ(probe.offsets.at(path), std::filesystem::file_size(path));

  // A first read that starts inside an enormous line.
  auto other = log(".claude/projects/p/b.jsonl", huge + "\n" + lines({ANSWER}));
  // This file is longer than the 256 KiB window, so its first read starts inside the huge record.
  // Only the answer after it counts.
  signals.consume("claude", other);
  EXPECT_EQ(session(other).state, "rest");
}

TEST_F(ConsumeTest, SwitchedOffAgentsAndSubAgentLogs) {
  auto path = log(".claude/projects/p/a.jsonl", lines({PROMPT}));
  // With Claude switched off, the file's source is still recorded but no offset is stored.
  signals.setAgentsOff({"claude"});
  signals.consume("claude", path);
  EXPECT_EQ(probe.fileSource.at(path), "claude");
  EXPECT_FALSE(probe.offsets.contains(path));
  signals.setAgentsOff({});

  // A log under a subagents folder is skipped entirely: no offset and no session.
  auto sub = log(".claude/projects/p/a/subagents/agent-1.jsonl", lines({PROMPT}));
  signals.consume("claude", sub);
  EXPECT_EQ(probe.fileSource.at(sub), "claude");
  EXPECT_FALSE(probe.offsets.contains(sub));
  EXPECT_FALSE(probe.sessions.contains(sub));
}

TEST_F(ConsumeTest, OnlyAFolderBelowTheLogRootMarksSubAgentLogs) {
  // A home whose own path holds a folder named like the sub-agents' one.
  setenv("QUILLO_HOME", (home.root / "srv" / "subagents" / "alice").c_str(), 1);
  struct Case {
    const char* below; // the log below Claude's log root
    bool read;
  } cases[] = {
      {"p/a.jsonl", true},
      {"p/a/subagents/agent-1.jsonl", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.below);
    // Only a subagents folder below the log root marks a log. The one in the home's own path does
    // not.
    auto path = home.write(Signals::home() / ".claude/projects" / c.below, lines({PROMPT})).string();
    signals.consume("claude", path);
    EXPECT_EQ(probe.sessions.contains(path), c.read);
  }
}

TEST_F(ConsumeTest, CodexHelperAndMetaFromTheFirstLine) {
  // The originator in the first line sets the host. For a session it also sets the label that
  // list() shows.
  const std::string meta = R"({"type":"session_meta","payload":{"cwd":"/w/cx","originator":"codex_work_desktop"}})";
  // A first line whose source names a subagent marks the whole log as a helper.
  const std::string helperMeta = R"({"type":"session_meta","payload":{"cwd":"/w/cx","source":{"subagent":"x"}}})";
  const std::string started = R"({"type":"event_msg","payload":{"type":"task_started"}})";

  // The 300000-byte filler keeps the meta line out of the last window. Host and folder still come
  // from the file's first line.
  auto big = log(".codex/sessions/2026/01/01/rollout-x.jsonl", lines({meta, filler(300000), started}));
  signals.consume("codex", big);
  EXPECT_EQ(probe.meta.at(big).cwd, "/w/cx");
  EXPECT_EQ(probe.meta.at(big).host, "codex_work_desktop");
  EXPECT_EQ(session(big).state, "thinking");
  EXPECT_EQ(signals.list().front().label(), "ChatGPT");

  auto helper = log(".codex/sessions/2026/01/01/rollout-h.jsonl", lines({helperMeta, filler(300000), started}));
  signals.consume("codex", helper);
  EXPECT_TRUE(probe.helpers.contains(helper));
  EXPECT_FALSE(probe.sessions.contains(helper));
  EXPECT_FALSE(probe.meta.contains(helper));
  // Later lines of a helper log are ignored too.
  append(helper, lines({started}));
  signals.consume("codex", helper);
  EXPECT_FALSE(probe.sessions.contains(helper));

  // A short helper log is dropped by its own first line; nothing after it is applied.
  auto small = log(".codex/sessions/2026/01/01/rollout-s.jsonl", lines({started, helperMeta, started}));
  // This whole log fits in one read, so the helper meta line is met at once. Even the task_started
  // line before it leaves no session or tracked entry.
  signals.consume("codex", small);
  EXPECT_TRUE(probe.helpers.contains(small));
  EXPECT_FALSE(probe.sessions.contains(small));
  EXPECT_FALSE(probe.tracked.contains(small));
}

TEST_F(ConsumeTest, CodexTitleFromTheIndex) {
  const std::string id = "019d6d44-d356-7eb3-9448-0cd00f06aadf";
  // Each index line maps an id to a thread name. The log's file name ends with the same id, which
  // links the two.
  home.write(home.home() / ".codex/session_index.jsonl", "{\"id\":\"" + id + "\",\"thread_name\":\"Tidy up\"}\n");
  auto path = log(".codex/sessions/2026/01/01/rollout-2026-01-01T00-00-00-" + id + ".jsonl",
                  lines({R"({"type":"event_msg","payload":{"type":"task_started"}})"}));
  signals.consume("codex", path);
  EXPECT_EQ(probe.titles.at(path), (Signals::Title{"Tidy up", true}));

  // Reads that come together read the index once, and a later batch reads it afresh.
  const std::string other = "019d6d46-a233-7eb1-8e9b-923935d7d416";
  auto second = log(".codex/sessions/2026/01/01/rollout-2026-01-01T00-00-01-" + other + ".jsonl",
                    lines({R"({"type":"event_msg","payload":{"type":"task_started"}})"}));
  home.write(home.home() / ".codex/session_index.jsonl", "{\"id\":\"" + id + "\",\"thread_name\":\"Renamed\"}\n" +
                                                             "{\"id\":\"" + other + "\",\"thread_name\":\"Second\"}\n");
  // This new line gives the first log something to read, so its title is looked up again.
  append(path, lines({R"({"type":"event_msg","payload":{"type":"task_complete"}})"}));
  {
    // The index is rewritten before the batch, and both reads inside the batch scope see the new
    // names.
    Signals::Batch batch(signals);
    signals.consume("codex", path);
    signals.consume("codex", second);
  }
  EXPECT_EQ(probe.titles.at(path), (Signals::Title{"Renamed", true}));
  EXPECT_EQ(probe.titles.at(second), (Signals::Title{"Second", true}));
}

TEST_F(ConsumeTest, CopilotTitleFollowsTheWorkspaceFile) {
  const std::string start = R"({"type":"session.start","data":{"context":{"cwd":"/w/cp"}}})";
  const std::string prompt = R"({"type":"user.message","data":{"content":"hi"}})";
  auto path = log(".copilot/session-state/s1/events.jsonl", lines({start, prompt}));
  // The title comes from the name in workspace.yaml, which sits beside events.jsonl in the same
  // session folder.
  home.write(home.home() / ".copilot/session-state/s1/workspace.yaml", "id: s1\nname: Demo run\n");
  signals.consume("copilot", path);
  EXPECT_EQ(probe.titles.at(path), (Signals::Title{"Demo run", true}));
  EXPECT_EQ(probe.meta.at(path).cwd, "/w/cp");

  home.write(home.home() / ".copilot/session-state/s1/workspace.yaml", "id: s1\n");
  // The workspace file now has no name. With no new log line, the old title stays.
  signals.consume("copilot", path); // no new line: nothing read
  EXPECT_TRUE(probe.titles.contains(path));
  append(path, lines({prompt}));
  signals.consume("copilot", path);
  // A read that applies lines takes up the file again, so the missing name removes the title.
  EXPECT_FALSE(probe.titles.contains(path));
}

TEST_F(ConsumeTest, ClaudeTitles) {
  auto path = log(".claude/projects/p/a.jsonl", lines({PROMPT, R"({"type":"ai-title","aiTitle":"Generated"})"}));
  signals.consume("claude", path);
  // A generated title is stored with the flag false. A custom title is stored with true.
  EXPECT_EQ(probe.titles.at(path), (Signals::Title{"Generated", false}));
  append(path, lines({R"({"type":"custom-title","customTitle":"Mine"})", R"({"type":"ai-title","aiTitle":"Later"})"}));
  signals.consume("claude", path);
  // The custom title in the same read wins over the generated one that follows it.
  EXPECT_EQ(probe.titles.at(path), (Signals::Title{"Mine", true}));
  append(path, lines({R"({"type":"custom-title","customTitle":"Mine again"})"}));
  signals.consume("claude", path);
  EXPECT_EQ(probe.titles.at(path), (Signals::Title{"Mine again", true}));
}

TEST_F(ConsumeTest, GrokChildSessionsAreHelpers) {
  auto update = [](const std::string& body) {
    // The timestamp is in whole seconds, 1767225600, which later sets the parent's activity.
    return R"({"timestamp":1767225600,"params":{"update":{)" + body + "}}}";
  };
  // The folder name is the percent-encoded working folder, which the read decodes to "/w/g".
  auto child = log(".grok/sessions/%2Fw%2Fg/kid/updates.jsonl", lines({update(R"("sessionUpdate":"tool_call")")}));
  signals.consume("grok", child);
  EXPECT_EQ(probe.meta.at(child).cwd, "/w/g");
  ASSERT_TRUE(probe.sessions.contains(child));

  auto parent = log(".grok/sessions/%2Fw%2Fg/mom/updates.jsonl",
                    lines({update(R"("sessionUpdate":"subagent_spawned","child_session_id":"kid")"),
                           update(R"("sessionUpdate":"subagent_spawned","child_session_id":"later")"),
                           update(R"("sessionUpdate":"agent_thought_chunk")")}));
  // The parent names "kid" as a spawned child. This turns the child's log into a helper and drops
  // everything stored for it.
  signals.consume("grok", parent);
  EXPECT_TRUE(probe.helpers.contains(child));
  EXPECT_FALSE(probe.sessions.contains(child));
  EXPECT_FALSE(probe.meta.contains(child));
  EXPECT_FALSE(probe.offsets.contains(child)) << "nothing of a helper's log is kept";
  EXPECT_FALSE(probe.tracked.contains(child));
  EXPECT_EQ(session(parent).state, "thinking");
  EXPECT_EQ(session(parent).lastActivity, Clock::fromSeconds(1767225600));

  auto late = log(".grok/sessions/%2Fw%2Fg/later/updates.jsonl", lines({update(R"("sessionUpdate":"tool_call")")}));
  // "later" was named as a child before its log existed. When the log appears, it is a helper at
  // once.
  signals.consume("grok", late);
  EXPECT_TRUE(probe.helpers.contains(late));
  EXPECT_FALSE(probe.offsets.contains(late));
  EXPECT_FALSE(probe.sessions.contains(late));
}

TEST_F(ConsumeTest, FirstLineAndFirstCwd) {
  // The file ends in a record without a line feed.
  auto path = log("x.jsonl", lines({"first", R"({"type":"user","cwd":"/w/one"})"}) + R"({"cwd":"/w/two"})");
  EXPECT_EQ(Signals::firstLine(path), "first");
  EXPECT_EQ(Signals::firstCwd("claude", path), "/w/one");
  auto unended = log("y.jsonl", R"({"type":"user","cwd":"/w/last"})");
  EXPECT_EQ(Signals::firstLine(unended), std::nullopt);
  // firstLine needs a line feed to return anything. firstCwd only needs the first record that has
  // a folder.
  EXPECT_EQ(Signals::firstCwd("claude", unended), "/w/last"); // the last piece counts without a line feed
  EXPECT_EQ(Signals::firstLine("/nonexistent/z.jsonl"), std::nullopt);
  EXPECT_EQ(Signals::firstCwd("claude", "/nonexistent/z.jsonl"), std::nullopt);
  // The first line feed comes after 70000 bytes, past the 64 KiB that firstLine looks through.
  auto longFirst = log("z.jsonl", filler(70000) + "\n");
  EXPECT_EQ(Signals::firstLine(longFirst), std::nullopt); // no line feed within 64 KiB
}

TEST_F(ConsumeTest, FirstLineAndFirstCwdFarIntoTheHead) {
  // The head is read in steps; what lies across a step's end, or far in, is found as in one read.
  const std::string cwd = R"({"type":"user","cwd":"/w/far"})";
  struct Case {
    std::size_t before; // bytes of lines without a folder before the line that names one
    bool found;
  };
  // The first case puts the folder's line across the 16 KiB mark. The middle cases put it 100000
  // bytes in, then make its line feed end at exactly 262144 bytes, which is found. One byte more
  // cuts it off.
  for (const auto& c : std::vector<Case>{{16384 - 10, true},
                                         {100000, true},
                                         {262144 - cwd.size() - 1, true},
                                         {262144 - cwd.size() + 1, false}, // cut at 256 KiB
                                         {262144, false}}) {
    std::string head;
    while (head.size() + 1 < c.before) head += filler(std::min<std::size_t>(5000, c.before - head.size() - 1)) + "\n";
    auto path = log("far.jsonl", head + cwd + "\n" + lines({R"({"cwd":"/w/later"})"}));
    EXPECT_EQ(Signals::firstCwd("claude", path), c.found ? std::optional<std::string>("/w/far") : std::nullopt)
        << c.before;
  }
  // These first lines end around the 16 KiB step and just below 64 KiB. Each must come back whole.
  for (std::size_t size : {100u, 16383u, 16384u, 40000u, 65535u}) {
    auto path = log("line.jsonl", filler(size) + "\nnext\n");
    EXPECT_EQ(Signals::firstLine(path), filler(size)) << size;
  }
}
