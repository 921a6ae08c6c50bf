// The overall state and the tracker's messages: exact keys and types, sent only on change.
#include <gtest/gtest.h>

#include "TrackerFixture.h"

using Message = Signals::Message;

namespace {

// Adds nothing to TrackerTest; add, aggregate, ago, probe, clock, signals and messages all come
// from that fixture.
class AggregationTest : public TrackerTest {};

// The overall-state message as the tracker sends it, with all five keys; label defaults to empty,
// as most cases expect.
Message ai(const char* state, int busy, const char* source, const char* label = "") {
  return Message{{"kind", "ai"}, {"state", state}, {"busy", busy}, {"source", source}, {"label", label}};
}

} // namespace

TEST_F(AggregationTest, FirstAggregationWithNothingSendsAnEmptyWaiting) {
  auto sent = aggregate();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (Message{{"kind", "waiting"}, {"count", 0}}));
  EXPECT_TRUE(sent[0]["count"].is_number_integer());
  EXPECT_TRUE(aggregate().empty());
  // The waiting key takes three values in this file: "|" with no waiting rows, "/l/second|" and
  // "/l/aquestion|" (file followed by its ask).
  EXPECT_EQ(probe.agg.waiting, "|");
}

TEST_F(AggregationTest, OverallStateFollowsCountedSessions) {
  add("/l/a", "rest", 30, "codex");
  auto sent = aggregate();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], ai("rest", 0, "codex"));
  EXPECT_TRUE(sent[0]["busy"].is_number_integer());
  EXPECT_EQ(sent[1]["kind"], "waiting");

  // 30 plus 31 makes 61 seconds quiet, past the counted window, so the state falls to idle with
  // source "-".
  clock.advance(31); // 61 seconds quiet: no longer counted
  EXPECT_EQ(aggregate(), std::vector<Message>{ai("idle", 0, "-")});

  add("/l/t", "tool", 5, "copilot");
  add("/l/p", "approval", 5, "grok").ask = "question";
  sent = aggregate();
  ASSERT_FALSE(sent.empty());
  // Approval outranks tool (5 against 4 in RANK), busy counts both sessions, and the source is the
  // top session's.
  EXPECT_EQ(sent[0], ai("approval", 2, "grok"));

  probe.sessions.clear();
  add("/l/s", "submitted", 10);
  add("/l/old", "thinking", 31 * 60);
  // Neither a submitted row nor a thinking row quiet for 31 minutes is counted.
  EXPECT_EQ(aggregate().at(0), ai("idle", 0, "-"));
}

TEST_F(AggregationTest, SendsOnlyOnChangeOfStateOrBusy) {
  add("/l/a", "thinking", 1);
  aggregate();
  // Same file with a new source: state and busy are unchanged, so nothing is sent.
  add("/l/a", "thinking", 0, "codex"); // another source alone is no change
  EXPECT_TRUE(aggregate().empty());
  add("/l/b", "tool", 1);
  EXPECT_EQ(aggregate(), std::vector<Message>{ai("tool", 2, "claude")});
}

TEST_F(AggregationTest, ChatGPTLabel) {
  add("/l/a", "thinking", 1, "codex");
  probe.meta["/l/a"] = {"/w/x", "codex_work_desktop"};
  // The host codex_work_desktop is what turns the label into "ChatGPT".
  EXPECT_EQ(aggregate().at(0), ai("thinking", 1, "codex", "ChatGPT"));
}

TEST_F(AggregationTest, WaitingMessage) {
  auto& first = add("/l/first", "done", 20, "codex");
  first.waitingSince = ago(clock, 5);
  probe.meta["/l/first"] = {"/w/app", "codex_work_desktop"};
  probe.titles["/l/first"] = {"Fix login", true};
  add("/l/second", "rest", 20).waitingSince = ago(clock, 8);

  // The message describes /l/first, although /l/second has waited longer; its project "app" is the
  // last part of the folder "/w/app".
  auto sent = aggregate();
  ASSERT_EQ(sent.size(), 2u);
  Message expected{{"kind", "waiting"}, {"count", 2},        {"project", "app"},
                   {"title", "Fix login"}, {"agent", "codex"}, {"label", "ChatGPT"},
                   {"chat", false},        {"since", Clock::milliseconds(ago(clock, 5))},
                   {"ask", ""}};
  EXPECT_EQ(sent[1], expected);
  EXPECT_TRUE(sent[1]["since"].is_number_integer());
  EXPECT_TRUE(sent[1]["chat"].is_boolean());

  // Only the times changing, or the project: nothing is sent.
  probe.sessions.at("/l/first").waitingSince = ago(clock, 3);
  probe.meta["/l/first"].cwd = "/w/other";
  EXPECT_TRUE(aggregate().empty());
  // The first one's title changing: sent again.
  probe.titles["/l/first"] = {"Fix logout", true};
  EXPECT_EQ(aggregate().at(0)["title"], "Fix logout");

  // Acknowledging sends at once, without aggregate, and /l/second, which has no meta or title,
  // gives "?" and empty texts.
  signals.acknowledge({"/l/first"});
  ASSERT_FALSE(messages.empty());
  Message second = messages.back();
  EXPECT_EQ(second["count"], 1);
  EXPECT_EQ(second["agent"], "claude");
  EXPECT_EQ(second["project"], "?");
  EXPECT_EQ(second["title"], "");
  EXPECT_EQ(second["label"], "");
  EXPECT_EQ(probe.agg.waiting, "/l/second|");
}

TEST_F(AggregationTest, WaitingKeyFollowsAsks) {
  auto& s = add("/l/a", "approval", 5);
  s.ask = "question";
  s.askSince = ago(clock, 4);
  auto sent = aggregate();
  EXPECT_EQ(sent.back()["ask"], "question");
  EXPECT_EQ(sent.back()["since"], Clock::milliseconds(ago(clock, 4)));
  EXPECT_EQ(probe.agg.waiting, "/l/aquestion|");
  probe.sessions.at("/l/a").ask = "approval";
  EXPECT_EQ(aggregate().back()["ask"], "approval");
}

TEST_F(AggregationTest, SinceIsNowWithoutTimes) {
  // A row that needs the user has an ask or a waiting mark; an ask without its time falls back to now.
  add("/l/a", "approval", 5).ask = "approval";
  // Neither waitingSince nor askSince is set, so since is the clock's now.
  EXPECT_EQ(aggregate().back()["since"], Clock::milliseconds(clock.now()));
}

// Twelve hours are 43200 seconds: "/l/old" waited 43201 and goes with its title, but its meta and
// offset stay; "/l/quiet" goes at 43201 quiet seconds; "/l/kept" waited 43000 and goes only after
// 201 more.
TEST_F(AggregationTest, ForgetsAfterTwelveHours) {
  auto& old = add("/l/old", "rest", 13 * 3600);
  old.waitingSince = ago(clock, 43201);
  probe.titles["/l/old"] = {"t", false};
  probe.meta["/l/old"] = {"/w/x", std::nullopt};
  probe.offsets["/l/old"] = 100;
  add("/l/kept", "done", 20 * 3600).waitingSince = ago(clock, 43000);
  add("/l/quiet", "rest", 43201);
  aggregate();
  EXPECT_FALSE(probe.sessions.contains("/l/old"));
  EXPECT_FALSE(probe.titles.contains("/l/old"));
  // The log is still read on from where it stopped, in the folder its first record named.
  EXPECT_TRUE(probe.meta.contains("/l/old"));
  EXPECT_EQ(probe.offsets.at("/l/old"), 100u);
  EXPECT_FALSE(probe.sessions.contains("/l/quiet"));
  ASSERT_TRUE(probe.sessions.contains("/l/kept"));
  clock.advance(201);
  aggregate();
  EXPECT_FALSE(probe.sessions.contains("/l/kept"));
}

TEST_F(AggregationTest, UserActivity) {
  std::optional<double> idle;
  // Idle seconds come from this hook; nullopt stands for no display.
  signals.idleSeconds = [&] { return idle; };
  signals.userActivity(); // no display: nothing
  idle = 10;
  signals.userActivity(); // idle at start: nothing
  EXPECT_TRUE(messages.empty());
  idle = 0.2;
  signals.userActivity();
  idle = 1.0;
  signals.userActivity();
  idle = 1.5;
  signals.userActivity();
  idle = std::nullopt;
  signals.userActivity();
  // The first reading only sets the start, and the four readings after it give exactly one
  // hands-on and then one hands-off.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], (Message{{"kind", "user"}, {"state", "hands-on"}, {"source", "user"}}));
  EXPECT_EQ(messages[1], (Message{{"kind", "user"}, {"state", "hands-off"}, {"source", "user"}}));
}

TEST(Rank, Table) {
  // The overall state is the highest-ranked counted one, from approval at 5 down to idle at 0.
  EXPECT_EQ(Signals::RANK, (std::map<std::string, int>{
                               {"approval", 5}, {"tool", 4}, {"thinking", 3}, {"done", 2}, {"rest", 1}, {"idle", 0}}));
}
