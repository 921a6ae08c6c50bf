// One log line to a record, for each agent's format.
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "sessions/Signals.h"

namespace {

// One expected outcome for `expectSignals`: the agent id, the raw log line, and the signal name
// the line should yield.
struct SignalCase {
  const char* agent;
  const char* line;
  const char* sig; // "" for none
};

// Folds an absent signal into an empty string, so each case can state "no signal" as "" and
// compare it against a plain string.
std::string sigOf(const char* agent, const char* line) {
  return Signals::read(agent, line).sig.value_or("");
}

// EXPECT rather than ASSERT lets every case run after a failure, and each failure message names
// the agent and the line that broke.
void expectSignals(const std::vector<SignalCase>& cases) {
  for (const auto& c : cases) EXPECT_EQ(sigOf(c.agent, c.line), c.sig) << c.agent << ": " << c.line;
}

} // namespace

// No partial record may survive a bad line: each input must give a default `Record` for all four
// agents, with no `sig`, `cwd`, `time` or `title` set.
TEST(Records, UnreadableLinesGiveEmptyRecords) {
  // The truncated object checks that a missing closing brace is rejected. "{} {}" checks that text
  // after one valid object rejects the whole line rather than reading the first object.
  for (const char* line : {"", "not json", "[1,2]", "\"text\"", "{\"type\":\"user\"", "{} {}", "null"}) {
    for (const auto& agent : {"claude", "codex", "copilot", "grok"}) {
      EXPECT_EQ(Signals::read(agent, line), Signals::Record{}) << agent << ": " << line;
    }
  }
}

// For Claude the signal comes from the top-level type and the shape of `message.content`. String
// user content means submitted, and a `tool_result` block means thinking. A text block reads as
// rest only when it is exactly an interruption marker. Assistant thinking blocks mean thinking, a
// text block after one means answered, and a `tool_use` after one means tool. String assistant
// content, non-object messages and a non-string type give nothing.
TEST(Records, ClaudeSignals) {
  expectSignals({
      {"claude", R"({"type":"user","message":{"content":"fix the bug"}})", "submitted"},
      {"claude", R"({"type":"user","message":{"content":[{"type":"text","text":"hi"}]}})", ""},
      {"claude", R"({"type":"user","message":{"content":[{"type":"tool_result","content":"ok"}]}})", "thinking"},
      {"claude", R"({"type":"api-request"})", "thinking"},
      {"claude", R"({"type":"assistant","message":{"content":[{"type":"text","text":"Done."}]}})", "answered"},
      {"claude", R"({"type":"assistant","message":{"content":[{"type":"thinking","thinking":"hm"}]}})", "thinking"},
      {"claude", R"({"type":"assistant","message":{"content":[{"type":"redacted_thinking","data":"x"}]}})", "thinking"},
      {"claude", R"({"type":"assistant","message":{"content":[{"type":"thinking"},{"type":"text","text":"A"}]}})",
       "answered"},
      {"claude", R"({"type":"assistant","message":{"content":[{"type":"thinking"},{"type":"tool_use","name":"Bash"}]}})",
       "tool"},
      {"claude", R"({"type":"user","message":{"content":[{"type":"thinking","thinking":"hm"}]}})", ""},
      {"claude", R"({"type":"user","message":{"content":[{"type":"text","text":"[Request interrupted by user]"}]}})",
       "rest"},
      {"claude",
       R"({"type":"user","message":{"content":[{"type":"text","text":"[Request interrupted by user for tool use]"}]}})",
       "rest"},
      {"claude", R"({"type":"user","message":{"content":[{"type":"tool_result","content":"x"},)"
                 R"({"type":"text","text":"[Request interrupted by user for tool use]"}]}})",
       "rest"},
      {"claude", R"({"type":"user","message":{"content":[{"type":"text","text":"[Request interrupted by user] now"}]}})",
       ""},
      {"claude", R"({"type":"user","message":{"content":[{"type":"text","text":["[Request interrupted by user]"]}]}})",
       ""},
      {"claude", R"({"type":"assistant","message":{"content":[{"type":"text","text":"[Request interrupted by user]"}]}})",
       "answered"},
      {"claude", R"({"type":"user","message":{"content":"[Request interrupted by user]"}})", "submitted"},
      {"claude", R"({"type":"assistant","message":{"content":"plain text"}})", ""},
      {"claude", R"({"type":"system","subtype":"stop_hook_summary"})", "done"},
      {"claude", R"({"type":"system","subtype":"turn_duration"})", ""},
      {"claude", R"({"type":"progress","message":{"content":"x"}})", ""},
      {"claude", R"({"type":"user","message":"not an object"})", ""},
      {"claude", R"({"type":7,"message":{"content":"x"}})", ""},
  });
}

// Reads real log lines from fixture files, so the parser is checked against the exact bytes the
// agent wrote, not only hand-made JSON.
TEST(Records, ClaudeRealInterruptionsAndThinking) {
  // Lines as Claude Code wrote them: a prompt stopped while a tool ran, one stopped while it answered,
  // and the opening thinking block of a turn (every content block is a line of its own).
  const auto spotter = std::filesystem::path(QUILLO_SOURCE_DIR) /
                       "tests/fixtures/real-logs/claude/marot-spotter/projects/-home-marco-projects-spotter";
  struct Case {
    const char* log;
    int line; // 1-based
    const char* sig;
  };
  // Each entry pairs a fixture log with a 1-based line number and the signal that line must
  // produce.
  for (const auto& c : std::vector<Case>{{"55604662-cf2a-4331-851a-ec234028f8ca.jsonl", 13, "rest"},
                                          {"491e126e-1e71-469c-ade2-fcc8af567c74.jsonl", 69, "rest"},
                                          {"491e126e-1e71-469c-ade2-fcc8af567c74.jsonl", 7, "thinking"},
                                          {"55604662-cf2a-4331-851a-ec234028f8ca.jsonl", 6, "thinking"}}) {
    // Binary mode keeps each line's bytes as stored, with no newline translation on platforms that
    // perform one.
    std::ifstream in(spotter / c.log, std::ios::binary);
    std::string line;
    for (int i = 0; i < c.line; ++i) std::getline(in, line);
    // If the file is missing or shorter than `c.line`, the stream fails here. The test then stops
    // instead of checking a stale or empty line.
    ASSERT_TRUE(in) << c.log;
    EXPECT_EQ(Signals::read("claude", line).sig.value_or(""), c.sig) << c.log << ":" << c.line;
  }
}

// A single whole byte order mark at the very start is skipped for both Claude and Codex. A leading
// space, a mark cut short, or a doubled mark makes the line unreadable.
TEST(Records, ByteOrderMarkBeforeALine) {
  const std::string bom = "\xEF\xBB\xBF";
  auto record = Signals::read("claude", bom + R"({"type":"user","cwd":"/w","message":{"content":"go"}})");
  EXPECT_EQ(record.sig, "submitted");
  EXPECT_EQ(record.cwd, "/w");
  // Codex goes through `sigOf`, which takes `const char*`. The temporary string lives until the
  // end of the full expression, so `c_str()` stays valid.
  EXPECT_EQ(sigOf("codex", (bom + R"({"type":"event_msg","payload":{"type":"task_started"}})").c_str()), "thinking");
  // Only at the very start, and only whole.
  EXPECT_EQ(Signals::read("claude", " " + bom + R"({"type":"user","message":{"content":"go"}})"), Signals::Record{});
  // The `std::string` wrapper is needed because two literals cannot be joined with `+`. Here only
  // the first two of the mark's three bytes precede the JSON.
  EXPECT_EQ(Signals::read("claude", "\xEF\xBB" + std::string(R"({"type":"user","message":{"content":"go"}})")),
            Signals::Record{});
  EXPECT_EQ(Signals::read("claude", bom + bom + R"({"type":"user","message":{"content":"go"}})"), Signals::Record{});
}

// Every case is a single assistant message holding the given content blocks. An asking tool wins
// over any other tool in the same message. A message made only of edit tools is edit, and any
// other tool mixed in gives tool. The wrap-up tool means `endsAsking` only when `input.ask` is a
// non-empty string. Otherwise it counts as an ordinary tool.
TEST(Records, ClaudeToolUseRule) {
  // Wraps comma-joined blocks into one assistant line, so the blocks' order in the message is the
  // order in `parts`.
  auto tools = [](const std::string& parts) {
    return R"({"type":"assistant","message":{"content":[)" + parts + "]}}";
  };
  // Builds a named `tool_use` block with empty input, enough to test the name alone.
  auto use = [](const char* name) { return std::string(R"({"type":"tool_use","name":")") + name + R"(","input":{}})"; };
  const std::string wrapUp = R"({"type":"tool_use","name":"mcp__ccd_turn__wrap_up","input":{"ask":"Ship it?"}})";
  // Same wrap-up tool with an empty ask. It must fall back to plain tool, showing that the ask
  // text has to be non-empty.
  const std::string wrapUpNoAsk = R"({"type":"tool_use","name":"mcp__ccd_turn__wrap_up","input":{"ask":""}})";
  struct Case {
    std::string parts;
    const char* sig;
  };
  // Edit then `AskUserQuestion` still reads as `ask:question`, and Bash then Edit reads as tool,
  // so the result does not depend only on the last block.
  std::vector<Case> cases{
      {use("Edit") + "," + use("AskUserQuestion"), "ask:question"},
      {use("ExitPlanMode"), "ask:approval"},
      {use("Edit") + "," + use("Write"), "edit"},
      {use("MultiEdit") + "," + use("NotebookEdit"), "edit"},
      {use("Bash") + "," + use("Edit"), "tool"},
      {R"({"type":"tool_use","input":{}})", "tool"},
      {R"({"type":"text","text":"Let me look."},)" + use("Read"), "tool"},
      {wrapUp, "endsAsking"},
      {wrapUpNoAsk, "tool"},
      {use("Edit") + "," + wrapUp, "endsAsking"},
      {use("Edit") + "," + wrapUpNoAsk, "tool"},
      {R"({"type":"tool_use","name":"mcp__ccd_turn__wrap_up","input":"ask"})", "tool"},
  };
  // `c_str()` on a temporary is valid until the end of this full expression, which covers the
  // whole `sigOf` call.
  for (const auto& c : cases) EXPECT_EQ(sigOf("claude", tools(c.parts).c_str()), c.sig) << c.parts;
}

// `cwd` and `entrypoint` (shown as `host`) are read from any Claude record, including an unknown
// type and a command line that yields no signal.
TEST(Records, ClaudeWorkingFolderAndHostComeFromEveryRecord) {
  auto record = Signals::read("claude", R"({"type":"user","cwd":"/w/app","entrypoint":"cli",
    "message":{"content":[{"type":"text","text":"<command-name>/clear</command-name>"}]}})");
  // A user text block holding only a command name gives no signal, yet `cwd` and `host` below are
  // still set.
  EXPECT_FALSE(record.sig);
  EXPECT_EQ(record.cwd, "/w/app");
  EXPECT_EQ(record.host, "cli");
  record = Signals::read("claude", R"({"type":"something-new","cwd":"/w/b","entrypoint":"claude-desktop"})");
  EXPECT_EQ(record.cwd, "/w/b");
  EXPECT_EQ(record.host, "claude-desktop");
  // A non-string `cwd` is dropped rather than converted, so the record has none.
  EXPECT_FALSE(Signals::read("claude", R"({"type":"user","cwd":3,"message":{"content":"x"}})").cwd);
}

// Titles come from `customTitle` on custom-title lines (flagged true) and from `aiTitle` on
// ai-title lines (flagged false). Each text passes through `clean`. A key that does not match its
// type, a non-string value, or a value with only whitespace and line breaks gives no title.
TEST(Records, ClaudeTitles) {
  struct Case {
    const char* line;
    std::optional<Signals::Title> title;
  };
  std::vector<Case> cases{
      {R"({"type":"custom-title","customTitle":"Release prep"})", Signals::Title{"Release prep", true}},
      {R"({"type":"custom-title","customTitle":" \n \r\n "})", std::nullopt},
      {R"({"type":"ai-title","aiTitle":"Fix\nlogin"})", Signals::Title{"Fix login", false}},
      {R"({"type":"ai-title","aiTitle":"\tTabs\u2028and\u2029seps  "})", Signals::Title{"Tabs and seps", false}},
      {R"({"type":"ai-title","customTitle":"wrong key"})", std::nullopt},
      {R"({"type":"custom-title","customTitle":42})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Signals::read("claude", c.line).title, c.title) << c.line;
  // Only Claude records carry titles.
  EXPECT_FALSE(Signals::read("codex", R"({"type":"custom-title","customTitle":"x"})").title);
}

// `clean` maps absent, empty and whitespace-only input to nothing. It replaces each line-break
// character with one space, so CR LF becomes two spaces, and trims only the ends. Inner runs of
// spaces survive, as the last case shows.
TEST(Records, Clean) {
  EXPECT_EQ(Signals::clean(std::nullopt), std::nullopt);
  EXPECT_EQ(Signals::clean(""), std::nullopt);
  EXPECT_EQ(Signals::clean(" \t "), std::nullopt);
  EXPECT_EQ(Signals::clean("a\nb"), "a b");
  EXPECT_EQ(Signals::clean("a\r\nb"), "a  b");
  // The literal is split into pieces because a hex escape takes every hex digit after it. Without
  // the splits, the following `b`, `c` and `d` would be swallowed into the escapes.
  EXPECT_EQ(Signals::clean("a\xc2\x85" "b\x0b" "c\x0c" "d"), "a b c d");
  EXPECT_EQ(Signals::clean("  keep  inner  "), "keep  inner");
}

// Builds a Claude line whose `timestamp` is the given text and returns the parsed time. Every
// accepted stamp needs a zone, either Z or ±HH:MM.
TEST(Records, TimeStamps) {
  auto at = [](const char* stamp) {
    return Signals::read("claude", std::string(R"({"type":"x","timestamp":")") + stamp + "\"}").time;
  };
  Instant base = Clock::fromSeconds(1767225600); // 2026-01-01T00:00:00Z
  EXPECT_EQ(at("2026-01-01T00:00:00Z"), base);
  EXPECT_EQ(at("2026-01-01T00:00:00.250Z"), base + std::chrono::milliseconds(250));
  EXPECT_EQ(at("2026-01-01T00:00:00.123456Z"), base + std::chrono::microseconds(123456));
  // The offset is subtracted: 02:00 at +02:00 is 00:00 UTC, so this equals `base`.
  EXPECT_EQ(at("2026-01-01T02:00:00+02:00"), base);
  // 23:30:00.5 at -00:30 adds thirty minutes, landing 0.5 s after the next midnight: `base` plus
  // 500 ms.
  EXPECT_EQ(at("2025-12-31T23:30:00.5-00:30"), base + std::chrono::milliseconds(500));
  // Rejected forms: no zone, a space for T, an impossible day, hour 24, an empty fraction,
  // trailing text, a bare date, a word, and an offset without a colon.
  for (const char* bad : {"2026-01-01T00:00:00", "2026-01-01 00:00:00Z", "2026-02-30T00:00:00Z",
                          "2026-01-01T24:00:00Z", "2026-01-01T00:00:00.Z", "2026-01-01T00:00:00Zjunk",
                          "2026-01-01", "yesterday", "2026-01-01T00:00:00+0200"}) {
    EXPECT_FALSE(at(bad)) << bad;
  }
  // A numeric `timestamp` is not accepted on Claude lines; only the text form is.
  EXPECT_FALSE(Signals::read("claude", R"({"timestamp":1767225600})").time);
  // The calendar's edges, each stamp beside the seconds since 1970 it names (none: no time).
  struct Edge {
    const char* stamp;
    std::optional<long long> seconds;
  };
  // Leap days: 2024 and 2000 have a February 29, but 2023 and 1900 do not, since 1900 is a century
  // not divisible by 400. An offset of +23:59 at midnight of 1970 gives -(23*3600 + 59*60) =
  // -86340 s, and -23:59 adds the same 86340 s.
  for (const auto& c : std::vector<Edge>{{"2024-02-29T00:00:00Z", 1709164800},
                                         {"2000-02-29T23:59:59Z", 951868799},
                                         {"1900-03-01T00:00:00Z", -2203891200},
                                         {"1970-01-01T00:00:00+23:59", -86340},
                                         {"2026-12-31T23:59:59-23:59", 1798761599 + 86340},
                                         {"2023-02-29T00:00:00Z", std::nullopt},
                                         {"1900-02-29T00:00:00Z", std::nullopt},
                                         {"2026-04-31T00:00:00Z", std::nullopt},
                                         {"2026-13-01T00:00:00Z", std::nullopt},
                                         {"2026-00-10T00:00:00Z", std::nullopt},
                                         {"2026-01-00T00:00:00Z", std::nullopt},
                                         {"2026-01-01T00:60:00Z", std::nullopt},
                                         {"2026-01-01T00:00:60Z", std::nullopt},
                                         {"2026-01-01T00:00:00+24:00", std::nullopt},
                                         {"2026-01-01T00:00:00+23:60", std::nullopt},
                                         {"2026-01-01T00:00:00+02:0", std::nullopt},
                                         {"2026-01-01T00:00:00.Z", std::nullopt},
                                         {"0000-03-01T00:00:00Z", std::nullopt}, // beyond the clock's span
                                         {"+026-01-01T00:00:00Z", std::nullopt},
                                         {"2026-01-01T00:00:00z", std::nullopt}}) {
    // Expected seconds become an `Instant` through `Clock::fromSeconds`, or stay empty when the
    // stamp must be rejected.
    EXPECT_EQ(at(c.stamp), c.seconds ? std::optional(Clock::fromSeconds(static_cast<double>(*c.seconds))) : std::nullopt)
        << c.stamp;
  }
  EXPECT_EQ(at("2026-01-01T00:00:00.123456789999Z"), base + std::chrono::nanoseconds(123456789)); // 9 digits kept
  // `stamp` gives nothing for a stamp with no fraction, and `stampWhole` gives nothing for one
  // with a fraction. `read` accepts both forms.
  EXPECT_EQ(Signals::stamp("2026-01-01T00:00:00Z"), std::nullopt);
  EXPECT_EQ(Signals::stampWhole("2026-01-01T00:00:00.1Z"), std::nullopt);
  // Copilot and Codex read the same text form. Codex takes the time even from a line with no type.
  EXPECT_EQ(Signals::read("copilot", R"({"type":"x","timestamp":"2026-01-01T00:00:00Z"})").time, base);
  EXPECT_EQ(Signals::read("codex", R"({"timestamp":"2026-01-01T00:00:00.000Z"})").time, base);
}

// Lines of one log nearly all carry the same day: what one stamp's date settles must not leak into the
// next stamp's checks.
TEST(Records, TimeStampsOfOneDayInARow) {
  // Every stamp below goes through a Claude line, so checks run one after another on the same
  // thread, as a log's lines would.
  auto at = [](const std::string& stamp) {
    return Signals::read("claude", R"({"type":"x","timestamp":")" + stamp + "\"}").time;
  };
  // A date of ten NUL characters, escaped in the line.
  std::string nulDate;
  for (int i = 0; i < 10; ++i)
    nulDate += R"(\u0000)";
  nulDate += "T00:00:00Z";
  // On a fresh thread, before any date was read, and after one.
  std::thread([&] { EXPECT_FALSE(at(nulDate)); }).join();
  Instant day = Clock::fromSeconds(1767225600);
  EXPECT_EQ(at("2026-01-01T00:00:00Z"), day);
  EXPECT_FALSE(at(nulDate));
  EXPECT_EQ(at("2026-01-01T10:00:00.000Z"), day + std::chrono::hours(10));
  // A fraction on a later stamp of the same day still counts: 00:00:01.999 is 1999 ms past
  // midnight.
  EXPECT_EQ(at("2026-01-01T00:00:01.999Z"), day + std::chrono::milliseconds(1999));
  // A fraction with no zone is still rejected, even after valid stamps of the same date.
  EXPECT_EQ(at("2026-01-01T00:00:00.0015"), std::nullopt);
  // The fraction must be digits only, running up to the zone.
  for (const char* bad : {"2026-01-01T00:00:00.12xZ", "2026-01-01T00:00:00.x12Z", "2026-01-01T00:00:00.1 2Z"})
    EXPECT_FALSE(at(bad)) << bad;
  // `stampWhole` rejects even an all-zero fraction, so any fraction at all excludes it.
  EXPECT_EQ(Signals::stampWhole("2026-01-01T00:00:00.000Z"), std::nullopt);
  EXPECT_FALSE(at("2026-01-01T24:00:00Z"));
  EXPECT_FALSE(at("2026-01-01X10:00:00Z"));
  // 23:59:59 at +01:00 is 22:59:59 UTC, that is 22*3600 + 59*60 + 59 = 82799 s past midnight.
  EXPECT_EQ(at("2026-01-01T23:59:59+01:00"), day + std::chrono::seconds(82799));
  EXPECT_EQ(at("2026-01-02T00:00:00Z"), day + std::chrono::hours(24));
  // The same impossible date twice in a row must fail both times. The valid stamp after it must
  // still parse.
  EXPECT_FALSE(at("2026-02-30T00:00:00Z"));
  EXPECT_FALSE(at("2026-02-30T00:00:00Z"));
  EXPECT_EQ(at("2026-01-01T00:00:01Z"), day + std::chrono::seconds(1));
}

// Copilot signals come from `type`. For `assistant.message`, a `phase` of `final_answer` means
// done. Any other phase value gives nothing, as does a non-empty `toolRequests`. An empty array or
// object, or no data at all, means answered. Lines without a type give nothing.
TEST(Records, CopilotSignals) {
  expectSignals({
      {"copilot", R"({"type":"user.message","data":{"content":"hi"}})", "submitted"},
      {"copilot", R"({"type":"assistant.turn_start","data":{}})", "thinking"},
      {"copilot", R"({"type":"tool.execution_complete"})", "thinking"},
      {"copilot", R"({"type":"tool.execution_start","data":{"toolName":"bash"}})", "tool"},
      {"copilot", R"({"type":"assistant.message","data":{"phase":"final_answer"}})", "done"},
      {"copilot", R"({"type":"assistant.message","data":{"phase":"commentary"}})", ""},
      {"copilot", R"({"type":"assistant.message","data":{"phase":null}})", ""},
      {"copilot", R"({"type":"assistant.message","data":{"phase":1,"toolRequests":[]}})", ""},
      {"copilot", R"({"type":"assistant.message","data":{"toolRequests":[{"name":"view"}]}})", ""},
      {"copilot", R"({"type":"assistant.message","data":{"toolRequests":[]}})", "answered"},
      {"copilot", R"({"type":"assistant.message","data":{"toolRequests":{}}})", "answered"},
      {"copilot", R"({"type":"assistant.message"})", "answered"},
      {"copilot", R"({"type":"abort","data":{"reason":"user"}})", "rest"},
      {"copilot", R"({"type":"session.start","data":{"context":{"cwd":"/w/app"}}})", ""},
      {"copilot", R"({"type":"assistant.turn_end"})", ""},
      {"copilot", R"({"data":{"phase":"final_answer"}})", ""},
  });
  // Copilot takes `cwd` only from `data.context.cwd` on `session.start` and never sets a host. A
  // top-level or `data.cwd` on other types is ignored.
  auto start = Signals::read("copilot", R"({"type":"session.start","data":{"context":{"cwd":"/w/app"}}})");
  EXPECT_EQ(start.cwd, "/w/app");
  EXPECT_FALSE(start.host);
  EXPECT_FALSE(Signals::read("copilot", R"({"type":"user.message","cwd":"/w/x","data":{"cwd":"/w/y"}})").cwd);
}

// Codex signals come from `type` plus `payload.type`, and from `payload.role` for messages. A user
// message is submitted and an assistant one answered; a developer message gives nothing. Tool
// calls mean tool and their outputs mean thinking. Extra top-level keys do not matter, but a
// missing top-level type gives nothing.
TEST(Records, CodexSignals) {
  expectSignals({
      {"codex", R"({"type":"response_item","payload":{"type":"message","role":"user"}})", "submitted"},
      {"codex", R"({"type":"response_item","payload":{"type":"message","role":"assistant"}})", "answered"},
      {"codex", R"({"type":"response_item","payload":{"type":"message","role":"developer"}})", ""},
      {"codex", R"({"type":"event_msg","payload":{"type":"task_started"}})", "thinking"},
      {"codex", R"({"type":"response_item","payload":{"type":"function_call","name":"shell"}})", "tool"},
      {"codex", R"({"type":"response_item","payload":{"type":"custom_tool_call"}})", "tool"},
      {"codex", R"({"type":"response_item","payload":{"type":"function_call_output"}})", "thinking"},
      {"codex", R"({"type":"response_item","payload":{"type":"custom_tool_call_output"}})", "thinking"},
      {"codex", R"({"type":"event_msg","payload":{"type":"task_complete"}})", "done"},
      {"codex", R"({"type":"event_msg","payload":{"type":"turn_aborted","reason":"interrupted"}})", "rest"},
      {"codex", R"({"type":"event_msg","payload":{"type":"agent_message"}})", ""},
      {"codex", R"({"type":"event_msg","payload":{"type":"token_count"}})", ""},
      {"codex", R"({"type":"response_item","payload":{"type":"reasoning"}})", ""},
      {"codex", R"({"type":"turn_context","payload":{"cwd":"/w/other"}})", ""},
      {"codex", R"({"type":"event_msg","payload":{"type":"task_complete"},"x":1})", "done"},
      {"codex", R"({"payload":{"type":"task_complete"}})", ""},
      // Any agent id but claude and copilot reads as Codex.
      {"other", R"({"type":"event_msg","payload":{"type":"task_started"}})", "thinking"},
  });
}

// A `session_meta` line always sets `cwd` and `host` (from `originator`). It reads as helper when
// `source` is an object with `subagent`, when `source` is "exec", or when `thread_source` is
// "subagent". A `thread_source` of "user" or null gives nothing.
TEST(Records, CodexSessionMeta) {
  struct Case {
    const char* payload;
    const char* sig;
  };
  std::vector<Case> cases{
      {R"("source":"vscode")", ""},
      {R"("source":{"subagent":"review"})", "helper"},
      {R"("source":"exec","thread_source":"")", "helper"},
      {R"("thread_source":"subagent")", "helper"},
      {R"("thread_source":"user")", ""},
      {R"("thread_source":null)", ""},
  };
  for (const auto& c : cases) {
    // The shared `cwd` and `originator` keys come first, and each case appends its own source
    // fields before closing the payload.
    std::string line = std::string(R"({"type":"session_meta","payload":{"cwd":"/w/app","originator":"codex_exec",)") +
                       c.payload + "}}";
    auto record = Signals::read("codex", line);
    EXPECT_EQ(record.sig.value_or(""), c.sig) << line;
    EXPECT_EQ(record.cwd, "/w/app");
    EXPECT_EQ(record.host, "codex_exec");
  }
  // `cwd` on a `turn_context` payload is not taken; only `session_meta` sets it.
  EXPECT_FALSE(Signals::read("codex", R"({"type":"turn_context","payload":{"cwd":"/w/app"}})").cwd);
}

// Grok lines are JSON-RPC `session/update` calls, read by `params.update.sessionUpdate`. A tool
// call reads as tool while pending, in progress or with no status, and as thinking once completed
// or failed. An update with no status, a plan, or a non-object update gives nothing.
TEST(Records, GrokUpdates) {
  auto update = [](const std::string& body) {
    return R"({"jsonrpc":"2.0","method":"session/update","params":{"update":{)" + body + "}}}";
  };
  struct Case {
    std::string line;
    const char* sig;
  };
  std::vector<Case> cases{
      {update(R"("sessionUpdate":"user_message_chunk")"), "submitted"},
      {update(R"("sessionUpdate":"agent_thought_chunk")"), "thinking"},
      {update(R"("sessionUpdate":"agent_message_chunk")"), "answered"},
      {update(R"("sessionUpdate":"tool_call","status":"pending")"), "tool"},
      {update(R"("sessionUpdate":"tool_call")"), "tool"},
      {update(R"("sessionUpdate":"tool_call_update","status":"in_progress")"), "tool"},
      {update(R"("sessionUpdate":"tool_call_update","status":"completed")"), "thinking"},
      {update(R"("sessionUpdate":"tool_call","status":"failed")"), "thinking"},
      {update(R"("sessionUpdate":"tool_call_update")"), ""},
      {update(R"("sessionUpdate":"plan")"), ""},
      {R"({"params":{"update":"x"}})", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(sigOf("grok", c.line.c_str()), c.sig) << c.line;

  // A spawned subagent yields no signal but records the child session id from `child_session_id`.
  auto spawned = Signals::read("grok", update(R"("sessionUpdate":"subagent_spawned","child_session_id":"kid-1")"));
  EXPECT_FALSE(spawned.sig);
  EXPECT_EQ(spawned.child, "kid-1");

  // Grok stamps are numbers of seconds: 1767225600.25 is that second plus 250 ms. A top-level
  // `cwd` is ignored for Grok.
  auto timed = Signals::read("grok", R"({"timestamp":1767225600.25,"cwd":"/w","params":{"update":{}}})");
  EXPECT_EQ(timed.time, Clock::fromSeconds(1767225600) + std::chrono::milliseconds(250));
  EXPECT_FALSE(timed.cwd);
  EXPECT_FALSE(Signals::read("grok", R"({"timestamp":"2026-01-01T00:00:00Z"})").time);
  // A text stamp gives no time for Grok, nor does 1e300, which lies far outside the clock's span.
  EXPECT_FALSE(Signals::read("grok", R"({"timestamp":1e300})").time);
  EXPECT_FALSE(Signals::read("grok", R"({"type":"custom-title","customTitle":"x"})").title);
}

// A time stamp counts only within the span whose differences the clock can hold (Clock::stamp): years 1
// and 9999 would overflow it, so they read as no time stamp at all, for every agent.
TEST(Records, TimeStampsOutsideTheClocksSpanAreAbsent) {
  // Builds a line with a text stamp for the given agent. `number` below builds a Grok line with a
  // numeric stamp.
  auto text = [](const std::string& agent, const std::string& stamp) {
    return Signals::read(agent, R"({"type":"x","timestamp":")" + stamp + "\"}").time;
  };
  auto number = [](const std::string& stamp) {
    return Signals::read("grok", R"({"timestamp":)" + stamp + "}").time;
  };
  struct Case {
    std::string stamp;
    std::optional<double> seconds; // none: absent
  };
  // Years 1800 and 2200 fall outside the span, while 1900 and 2100 fall inside and map to their
  // exact seconds.
  const std::vector<Case> texts{
      {"0001-01-01T00:00:00Z", std::nullopt},           {"0001-01-01T00:00:00.5+23:59", std::nullopt},
      {"9999-12-31T23:59:59.999999999Z", std::nullopt}, {"2200-01-01T00:00:00Z", std::nullopt},
      {"1800-01-01T00:00:00Z", std::nullopt},           {"1900-01-01T00:00:00Z", -2208988800.0},
      {"2100-01-01T00:00:00Z", 4102444800.0},
  };
  // The same span applies to every agent that reads text stamps.
  for (const char* agent : {"claude", "codex", "copilot"})
    for (auto& c : texts)
      EXPECT_EQ(text(agent, c.stamp),
                c.seconds ? std::optional(Clock::fromSeconds(*c.seconds)) : std::nullopt)
          << agent << " " << c.stamp;
  // Numeric bounds: 4500000000 and -2208988800 are kept, while ±4700000000 and the two year-edge
  // values are absent.
  const std::vector<Case> numbers{{"253402300799", std::nullopt}, {"-62135596800", std::nullopt},
                                  {"4700000000", std::nullopt},   {"-4700000000", std::nullopt},
                                  {"4500000000", 4500000000.0},   {"-2208988800", -2208988800.0}};
  for (auto& c : numbers)
    EXPECT_EQ(number(c.stamp), c.seconds ? std::optional(Clock::fromSeconds(*c.seconds)) : std::nullopt)
        << c.stamp;
}
