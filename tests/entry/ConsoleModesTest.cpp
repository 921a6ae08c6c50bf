/*
 * Checks the exact text of the two console formatters: sessionLine renders one session row against
 * a given now, and signalLine renders one tracker message after a clock text the caller supplies.
 * Expected strings keep their trailing blanks, so a missing field's separator is part of the
 * contract.
 */
#include <gtest/gtest.h>

#include "entry/ConsoleModes.h"
#include "support/TempHome.h"

namespace {

// Fills every field sessionLine reads with fixed values (log file named after the project, state
// "thinking", last activity at second 1000), so each case sets only what it varies.
Signals::Info row(std::string agent, std::string project, std::string status) {
  Signals::Info info;
  info.file = "/logs/" + project + ".jsonl";
  info.agent = std::move(agent);
  info.project = std::move(project);
  info.state = "thinking";
  info.status = std::move(status);
  info.lastActivity = Clock::fromSeconds(1000);
  return info;
}

} // namespace

TEST(ConsoleModes, SessionLines) {
  TempHome home;
  // 179 seconds after the last activity, which prints as "2 min", so the minutes are cut down and
  // not rounded; at 1059 the 59 seconds give "0 min".
  Instant now = Clock::fromSeconds(1000 + 179);

  // No title and no host each print as "-", and an absent terminal leaves a trailing blank.
  auto plain = row("claude", "app", "working");
  EXPECT_EQ(sessionLine(plain, now, "none", std::nullopt), "claude app - working 2 min - -> none ");

  auto full = row("codex", "web", "approval");
  full.title = "Fix the build";
  full.host = "codex_work_desktop";
  EXPECT_EQ(sessionLine(full, now, "codex://threads/1", "/dev/pts/3"),
            "ChatGPT web \u201CFix the build\u201D approval 2 min codex_work_desktop -> codex://threads/1 /dev/pts/3");

  // The host "claude-chat" puts the project into "(chat: p)" in the expected line.
  auto chat = row("claude", "p", "done");
  chat.host = "claude-chat";
  EXPECT_EQ(sessionLine(chat, Clock::fromSeconds(1059), "Claude", std::nullopt),
            "claude (chat: p) - done 0 min claude-chat -> Claude ");
}

TEST(ConsoleModes, SignalLines) {
  struct Case {
    const char* message;
    const char* line;
  };
  // Busy appears only as "(busy 2)", a waiting count of zero ends in two blanks, an empty ask
  // drops the "(asks: …)" part, and an empty object prints "-" for kind and state.
  const Case cases[] = {
      {R"({"kind":"user","state":"hands-on","source":"user"})", "12:00:00 user hands-on "},
      {R"({"kind":"ai","state":"tool","busy":2,"source":"claude","label":"-"})", "12:00:00 claude tool (busy 2)"},
      {R"({"kind":"waiting","count":0})", "12:00:00 waiting 0  "},
      {R"({"kind":"waiting","count":2,"project":"app","ask":"approval"})",
       "12:00:00 waiting 2 app (asks: approval)"},
      {R"({"kind":"waiting","count":1,"project":"app","ask":""})", "12:00:00 waiting 1 app "},
      {R"({})", "12:00:00 - - "},
  };
  for (auto& c : cases) EXPECT_EQ(signalLine(Json::parse(c.message), "12:00:00"), c.line) << c.message;
}
