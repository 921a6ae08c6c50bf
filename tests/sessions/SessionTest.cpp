// The session state machine: signals, the end of a turn, timed steps, chat, acknowledgement, staleness.
#include <gtest/gtest.h>

#include "TrackerFixture.h"

namespace {

// The default session key, a log path; the fixture helpers below all read and feed this one
// session.
const std::string KEY = "/logs/a.jsonl";

class SessionTest : public TrackerTest {
protected:
  // Reads through at(), so it throws when the key has no session yet: call it only after a signal
  // has created one.
  const Signals::Session& session(const std::string& key = KEY) { return probe.sessions.at(key); }
  // The final true makes the signal live; HistoryReplay passes false to replay history instead.
  void live(const std::string& sig, const std::string& source = "claude") { signals.apply(KEY, source, sig, true); }
  // Advancing the clock alone triggers nothing: timed steps run only when timedTransitions is
  // called afterwards, and they see the new time.
  void tickAfter(double seconds) {
    clock.advance(seconds);
    signals.timedTransitions();
  }
};

} // namespace

// The first signal creates the session, sets its source and stamps lastActivity; later signals
// update the state and lastActivity but keep the source, and an unknown state name is stored as
// given.
TEST_F(SessionTest, NewSessionTakesTheSignal) {
  live("submitted");
  EXPECT_EQ(session().source, "claude");
  EXPECT_EQ(session().state, "submitted");
  EXPECT_EQ(session().lastActivity, clock.now());
  clock.advance(2);
  live("thinking", "codex"); // the source of a session never changes
  EXPECT_EQ(session().source, "claude");
  EXPECT_EQ(session().state, "thinking");
  EXPECT_EQ(session().lastActivity, clock.now());
  live("something-new");
  EXPECT_EQ(session().state, "something-new");
}

// Worked timing: the answer leaves the state at "thinking" and stamps answeredAt; at 6 s nothing
// happens, at 6.5 s the turn is "done" with waitingSince set; "done" turns to "rest" only after
// more than 3 s, so at 3 s it stays and at 3.1 s it rests.
TEST_F(SessionTest, AnswerEndsTheTurnAfterSixQuietSeconds) {
  live("thinking");
  live("answered");
  EXPECT_EQ(session().state, "thinking");
  EXPECT_EQ(session().answeredAt, clock.now());
  tickAfter(6);
  EXPECT_EQ(session().state, "thinking"); // strictly more than six seconds
  tickAfter(0.5);
  EXPECT_EQ(session().state, "done");
  EXPECT_FALSE(session().answeredAt);
  EXPECT_EQ(session().waitingSince, clock.now());
  tickAfter(3);
  EXPECT_EQ(session().state, "done");
  tickAfter(0.1);
  EXPECT_EQ(session().state, "rest");
  EXPECT_TRUE(session().waitingSince); // resting does not clear the waiting mark
}

// Any other signal clears answeredAt, so ten quiet seconds later no end has come; a second
// "answered" 4 s after the first restarts the count, so at 8 s after the first it is still "tool"
// and at 6.5 s after the second it is "done".
TEST_F(SessionTest, AnotherSignalCancelsThePendingEnd) {
  live("answered");
  tickAfter(4);
  live("tool");
  EXPECT_FALSE(session().answeredAt);
  tickAfter(10);
  EXPECT_EQ(session().state, "tool");
  live("answered");
  tickAfter(4);
  live("answered"); // a further answer restarts the six seconds
  tickAfter(4);
  EXPECT_EQ(session().state, "tool");
  tickAfter(2.5);
  EXPECT_EQ(session().state, "done");
}

// isSeen is asked once, with the session's file; answering true at the end of the turn leaves
// waitingSince empty, so no wait is recorded.
TEST_F(SessionTest, SeenTurnEndsWithoutWaiting) {
  std::vector<std::string> asked;
  signals.isSeen = [&](const Signals::Info& row, const Signals::Seen& answer) {
    asked.push_back(row.file);
    answer(true);
  };
  live("answered");
  tickAfter(7);
  EXPECT_EQ(session().state, "done");
  EXPECT_FALSE(session().waitingSince);
  EXPECT_EQ(asked, std::vector<std::string>{KEY});
}

// The seen test may answer after the turn's end (the pet lists the processes off the main loop): its
// answer counts for that end of turn only, and one that says "not seen" is then reported at once.
TEST_F(SessionTest, ALateSeenAnswerCountsOnlyForItsTurnsEnd) {
  // meanwhile runs between the end of the turn and the late answer; waits says whether
  // waitingSince ends at the turn's end time and a "waiting" message with count 1 is sent.
  struct Case {
    const char* what;
    bool seen;
    std::function<void()> meanwhile;
    bool waits;
  };
  const Case cases[] = {
      {"not seen", false, [] {}, true},
      {"seen", true, [] {}, false},
      {"a new turn began", false, [this] { live("submitted"); }, false},
      {"the rest after the end", false, [this] { tickAfter(3.5); }, true},
      {"acknowledged", false, [this] { signals.acknowledge({KEY}); }, false},
  };
  // Sessions and the aggregate are reset for each case so that one case's state and counts cannot
  // leak into the next.
  for (const auto& c : cases) {
    probe.sessions.clear();
    probe.agg = Signals::Agg{};
    std::vector<Signals::Seen> pending;
    // The hook keeps the callback instead of answering, so the test decides when the answer
    // arrives.
    signals.isSeen = [&](const Signals::Info&, const Signals::Seen& answer) { pending.push_back(answer); };
    live("thinking");
    live("done");
    Instant end = clock.now();
    EXPECT_FALSE(session().waitingSince) << c.what << ": nothing is known before the answer";
    // One second passes so that the end time differs from now; this shows that waitingSince takes
    // the end time, not the time of the answer.
    clock.advance(1);
    c.meanwhile();
    // Cleared after meanwhile, so only what the answer itself sends is checked.
    messages.clear();
    ASSERT_EQ(pending.size(), 1u) << c.what;
    pending.front()(c.seen);
    EXPECT_EQ(session().waitingSince, c.waits ? std::optional(end) : std::nullopt) << c.what;
    bool reported =
        !messages.empty() && messages.back()["kind"] == "waiting" && messages.back()["count"] == 1;
    EXPECT_EQ(reported, c.waits) << c.what;
    pending.front()(false); // a second answer changes nothing
    EXPECT_EQ(session().waitingSince, c.waits ? std::optional(end) : std::nullopt) << c.what;
  }
}

// After a "done" signal the session marks its own ends: "submitted" then clears waitingSince, and
// "answered" only shows "thinking" without scheduling an end.
TEST_F(SessionTest, DoneMarksEndsFromThenOn) {
  live("thinking");
  live("done");
  EXPECT_TRUE(session().marksEnds);
  EXPECT_EQ(session().state, "done");
  EXPECT_EQ(session().doneAt, clock.now());
  EXPECT_EQ(session().waitingSince, clock.now());
  clock.advance(1);
  live("submitted");
  EXPECT_FALSE(session().waitingSince);
  live("answered");
  EXPECT_EQ(session().state, "thinking");
  EXPECT_FALSE(session().answeredAt);
}

// For the codex source, and for a log whose meta names the host claude-desktop, "answered" reads
// as "thinking" and sets no pending end.
TEST_F(SessionTest, AnswersNeverEndCodexOrDesktopTurns) {
  live("answered", "codex");
  EXPECT_EQ(session().state, "thinking");
  EXPECT_FALSE(session().answeredAt);

  probe.meta["/logs/desk.jsonl"] = {std::nullopt, "claude-desktop"};
  signals.apply("/logs/desk.jsonl", "claude", "answered", true);
  EXPECT_EQ(session("/logs/desk.jsonl").state, "thinking");
}

// Replayed signals (live false) take no timers: a replayed answer goes straight to "rest" with no
// pending end, and a replayed "done" stamps doneAt but no waitingSince, yet still rests 3.5 s
// later.
TEST_F(SessionTest, HistoryReplay) {
  signals.apply(KEY, "claude", "thinking", false);
  signals.apply(KEY, "claude", "answered", false);
  EXPECT_EQ(session().state, "rest");
  EXPECT_FALSE(session().answeredAt);

  signals.apply("/logs/b.jsonl", "claude", "done", false);
  EXPECT_EQ(session("/logs/b.jsonl").state, "done");
  EXPECT_EQ(session("/logs/b.jsonl").doneAt, clock.now());
  EXPECT_FALSE(session("/logs/b.jsonl").waitingSince);
  tickAfter(3.5);
  EXPECT_EQ(session("/logs/b.jsonl").state, "rest");
}

// An edit shows as "tool" and stamps editAt; more than 3 quiet seconds turn it into "approval"
// with askSince set back to the edit's time, while a signal that arrives within those seconds
// cancels the wait.
TEST_F(SessionTest, EditWaitsForPermissionAfterThreeQuietSeconds) {
  live("edit");
  Instant editAt = clock.now();
  EXPECT_EQ(session().state, "tool");
  EXPECT_EQ(session().editAt, editAt);
  tickAfter(3);
  EXPECT_EQ(session().state, "tool");
  tickAfter(0.5);
  EXPECT_EQ(session().state, "approval");
  EXPECT_EQ(session().ask, "approval");
  EXPECT_EQ(session().askSince, editAt);
  EXPECT_FALSE(session().editAt);

  live("edit");
  tickAfter(1);
  live("thinking"); // the tool result came: no permission was needed
  tickAfter(10);
  EXPECT_EQ(session().state, "thinking");
  EXPECT_FALSE(session().ask);
}

// "ask:<kind>" sets the state to "approval" with ask set to the part after the colon; a later ask
// changes the kind but keeps the first askSince, and a "tool" signal clears both fields.
TEST_F(SessionTest, AsksKeepTheirFirstTime) {
  live("ask:question");
  Instant first = clock.now();
  EXPECT_EQ(session().state, "approval");
  EXPECT_EQ(session().ask, "question");
  clock.advance(5);
  live("ask:approval");
  EXPECT_EQ(session().ask, "approval");
  EXPECT_EQ(session().askSince, first);
  live("tool");
  EXPECT_FALSE(session().ask);
  EXPECT_FALSE(session().askSince);
}

// "endsAsking" arms the next "done" to become a question: the state is "approval" and waitingSince
// is set without consulting isSeen; acknowledging clears every ask field and the wait, leaving
// "done", which rests after 3.5 s.
TEST_F(SessionTest, TurnThatEndsWithAQuestion) {
  signals.isSeen = [](const Signals::Info&, const Signals::Seen& answer) { answer(true); }; // not consulted
  live("endsAsking");
  EXPECT_EQ(session().state, "tool");
  EXPECT_TRUE(session().endsAsking);
  clock.advance(1);
  live("done");
  EXPECT_EQ(session().state, "approval");
  EXPECT_EQ(session().ask, "question");
  EXPECT_EQ(session().askSince, clock.now());
  EXPECT_EQ(session().waitingSince, clock.now());
  EXPECT_TRUE(session().askedAtEnd);
  EXPECT_FALSE(session().endsAsking);

  signals.acknowledge({KEY});
  EXPECT_EQ(session().state, "done");
  EXPECT_FALSE(session().ask);
  EXPECT_FALSE(session().askSince);
  EXPECT_FALSE(session().waitingSince);
  EXPECT_FALSE(session().askedAtEnd);
  tickAfter(3.5);
  EXPECT_EQ(session().state, "rest");
}

// "submitted" drops an armed endsAsking, so the following "done" stays "done".
TEST_F(SessionTest, SubmittedForgetsAnAnnouncedQuestion) {
  live("endsAsking");
  live("submitted");
  live("done");
  EXPECT_EQ(session().state, "done");
  EXPECT_FALSE(session().ask);
}

// Acknowledging clears waitingSince but keeps an ask raised after the end, and it skips keys that
// have no session.
TEST_F(SessionTest, AcknowledgeKeepsAnAskFromDuringTheTurn) {
  live("done");
  live("ask:question");
  // Set directly through the probe, so that there is a wait for acknowledge to clear.
  probe.sessions.at(KEY).waitingSince = clock.now();
  messages.clear();
  signals.acknowledge({KEY, "/logs/unknown.jsonl"});
  EXPECT_FALSE(session().waitingSince);
  EXPECT_EQ(session().state, "approval");
  EXPECT_EQ(session().ask, "question");
  ASSERT_EQ(messages.size(), 2u); // one aggregation: "ai" (approval), then "waiting" (still asking)
  EXPECT_EQ(messages[1]["count"], 1);
  signals.acknowledge({});
  EXPECT_EQ(messages.size(), 2u); // aggregated again, nothing changed
}

// chat(key, source, host, busy) creates the session and its meta with no working folder: busy true
// gives "thinking", false gives "done" with a "waiting" message flagged as chat; once the agent is
// switched off, a chat signal changes nothing and sends nothing, and dropChat removes both entries
// and sends messages.
TEST_F(SessionTest, DesktopChat) {
  signals.chat("chat:claude", "claude", "claude-chat", true);
  EXPECT_EQ(session("chat:claude").state, "thinking");
  EXPECT_EQ(probe.meta.at("chat:claude").host, "claude-chat");
  EXPECT_FALSE(probe.meta.at("chat:claude").cwd);
  clock.advance(2);
  signals.chat("chat:claude", "claude", "claude-chat", false);
  EXPECT_EQ(session("chat:claude").state, "done");
  EXPECT_EQ(session("chat:claude").waitingSince, clock.now());
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back()["kind"], "waiting");
  EXPECT_EQ(messages.back()["chat"], true);

  signals.setAgentsOff({"claude"});
  messages.clear();
  signals.chat("chat:claude", "claude", "claude-chat", true);
  EXPECT_EQ(session("chat:claude").state, "done");
  EXPECT_TRUE(messages.empty());

  signals.dropChat("chat:claude");
  EXPECT_FALSE(probe.sessions.contains("chat:claude"));
  EXPECT_FALSE(probe.meta.contains("chat:claude"));
  EXPECT_FALSE(messages.empty());
}

// The limits these cases pin down: "done" goes stale only after strictly more than 60 s, "rest"
// and "submitted" are stale at 61 s, thinking and tool stay fresh up to 1800 s, and "approval"
// stays fresh up to twelve hours (43200 s).
TEST_F(SessionTest, Staleness) {
  struct Case {
    const char* state;
    double age;
    bool stale;
  };
  std::vector<Case> cases{
      {"done", 60, false},       {"done", 60.001, true},     {"rest", 61, true},
      {"submitted", 61, true},   {"thinking", 1800, false},  {"tool", 1800.5, true},
      {"approval", 43200, false}, {"approval", 43201, true},
  };
  for (const auto& c : cases) {
    Signals::Session s;
    s.state = c.state;
    // Sets lastActivity age seconds in the past, the same way the fixture's ago() does.
    s.lastActivity = clock.now() - std::chrono::duration_cast<Instant::duration>(Seconds(c.age));
    EXPECT_EQ(Signals::stale(s), c.stale) << c.state << " " << c.age;
  }
}
