// The sessions section of the status menu and the waiting list, built from hand-made rows: which rows,
// in which order and limits, what each item shows, and what choosing it does.
#include <glib.h>
#include <gtest/gtest.h>

#include "sessions/agents/AgentTable.h"
#include "shell/SessionItems.h"

namespace {

using Info = Signals::Info;
using namespace std::chrono_literals;

// A fixed instant, so every age in the tests is an exact number of seconds.
const Instant NOW = Clock::fromSeconds(1'780'000'000.0);

// Every character is 7 points wide; the font is 13 points, so icons are 13 points square.
constexpr double CHAR = 7;
// Counts UTF-8 characters, not bytes, so "é" is 7 points wide just like "a"; "abcdefghij" measures
// 70.
double charWidth(const std::string& text) { return CHAR * static_cast<double>(g_utf8_strlen(text.c_str(), -1)); }

// Active ageSeconds before NOW. Only "working" rows get state "thinking", and only "waiting" rows
// get a waitingSince, equal to their last activity.
Info row(const std::string& file, const std::string& status, double ageSeconds = 60,
         const std::string& agent = "claude") {
  Info info;
  info.file = file;
  info.agent = agent;
  info.project = "proj";
  info.status = status;
  info.state = status == "working" ? "thinking" : "done";
  info.lastActivity = NOW - std::chrono::duration_cast<Instant::duration>(Seconds(ageSeconds));
  if (status == "waiting") info.waitingSince = info.lastActivity;
  return info;
}

// Files are numbered from 1, so list[i] holds "/l/" followed by i + 1; list[27] is "/l/28".
std::vector<Info> rows(size_t count, const std::string& status = "waiting") {
  std::vector<Info> list;
  for (size_t i = 1; i <= count; ++i) list.push_back(row("/l/" + std::to_string(i), status));
  return list;
}

// "-" for a line, the title for other items, "[row]" with the row's name for a session item.
std::vector<std::string> shape(const std::vector<MenuItem>& items) {
  std::vector<std::string> list;
  for (auto& item : items)
    list.push_back(item.separator ? "-" : item.session ? "[" + item.session->name + "]" : item.title);
  return list;
}

// Each item is built with the test's measures: the 7-point font, 13-point icons, and an icon only
// for "claude". A jump records the row's file and an acknowledgement records its file list, so a
// test can see what choosing an item did.
class SessionItemsTest : public ::testing::Test {
protected:
  SessionItems build(StringTable t = {}) {
    return {std::move(t), NOW,
            SessionItems::Measure{charWidth, 13, [](const std::string& agent, double) { return agent == "claude"; }},
            [this](const Info& info) { jumped.push_back(info.file); },
            [this](const std::vector<std::string>& files) { acknowledged.push_back(files); }};
  }
  std::vector<std::string> jumped;
  std::vector<std::vector<std::string>> acknowledged;
};

} // namespace

// Waiting, approval and working rows stay at any age. Quiet and done rows stay at 1799 seconds and
// go at exactly 1800, so the 30-minute edge itself is outside the window. A row active in the
// future counts as recent.
TEST_F(SessionItemsTest, RecentKeepsWhatNeedsTheUserOrWorksAndWhatWasActiveWithinTheWindow) {
  struct Case {
    const char* status;
    double age;
    bool kept;
  };
  const Case cases[] = {
      {"approval", 86400, true}, {"waiting", 86400, true}, {"working", 86400, true}, {"quiet", 1799, true},
      {"quiet", 1800, false},    {"done", 1799.9, true},   {"done", 1800, false},    {"done", -60, true},
  };
  for (auto& c : cases) {
    auto kept = SessionItems::recent({row("/l/a", c.status, c.age)}, 30, NOW);
    EXPECT_EQ(kept.size(), c.kept ? 1u : 0u) << c.status << " " << c.age;
  }
  // The middle row is two hours old and drops out; the other two keep their input order.
  auto list = rows(3, "done");
  list[1].lastActivity = NOW - 2h;
  auto kept = SessionItems::recent(list, 30, NOW);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].file, "/l/1");
  EXPECT_EQ(kept[1].file, "/l/3");
}

// Distinct project names let shape tell the rows apart, since every row's name is its project.
TEST_F(SessionItemsTest, SectionShowsFiveRowsThenTwentyInASubmenu) {
  StringTable t{{"menu.sessions", "Sessions"}, {"menu.moreSessions", "{n} more"}, {"menu.markAllSeen", "Seen"}};
  auto list = rows(30);
  for (size_t i = 0; i < list.size(); ++i) list[i].project = "p" + std::to_string(i + 1);
  list[27].waitingSince.reset(); // an approval row without waiting time is not marked seen
  list[27].status = "approval";
  list[27].ask = "approval";
  auto items = build(t).section(list, 30, true);
  EXPECT_EQ(shape(items),
            (std::vector<std::string>{"Sessions", "[p1]", "[p2]", "[p3]", "[p4]", "[p5]", "20 more", "Seen"}));
  EXPECT_FALSE(items[0].enabled()) << "the header has no action";
  auto more = shape(items[6].submenu);
  ASSERT_EQ(more.size(), 20u);
  EXPECT_EQ(more.front(), "[p6]");
  EXPECT_EQ(more.back(), "[p25]") << "rows 26 to 30 show nowhere";

  // Marking all seen reaches every waiting row, including the five shown nowhere. It skips
  // "/l/28", which has no waiting time.
  items.back().run();
  ASSERT_EQ(acknowledged.size(), 1u);
  EXPECT_EQ(acknowledged[0].size(), 29u) << "every waiting row of all 30, in one call";
  EXPECT_EQ(acknowledged[0].back(), "/l/30");
  EXPECT_EQ(std::count(acknowledged[0].begin(), acknowledged[0].end(), "/l/28"), 0);
}

// "{time}" is replaced wherever it appears, and 720 minutes reads as "12 h". When no agent is
// found, the noAgents text takes the place of the empty-list text. Without a table, the keys
// themselves show.
TEST_F(SessionItemsTest, SectionWithoutRows) {
  StringTable t{{"menu.noSessions", "None in {time} ({time})"}, {"wait.minutes", "{n} min"}, {"wait.hours", "{n} h"}};
  struct Case {
    StringTable t;
    int minutes;
    bool found;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {t, 30, true, {"menu.sessions", "None in 30 min (30 min)"}},
      {t, 720, true, {"menu.sessions", "None in 12 h (12 h)"}},
      {t, 720, false, {"menu.sessions", "menu.noAgents"}},
      {{}, 60, true, {"menu.sessions", "menu.noSessions"}},
  };
  for (auto& c : cases) {
    auto items = build(c.t).section({}, c.minutes, c.found);
    EXPECT_EQ(shape(items), c.shown) << c.minutes << " " << c.found;
    for (auto& item : items) EXPECT_FALSE(item.enabled());
  }
  // Two working rows, so nothing is waiting and no seen item is added.
  EXPECT_EQ(shape(build().section(rows(2, "working"), 30, true)),
            (std::vector<std::string>{"menu.sessions", "[proj]", "[proj]"}))
      << "no mark-all-seen item without a waiting row";
}

// Expected size is the direct rows, a "more" item when there is any rest, then a separator and the
// last item. For 12 rows that is 10 + 1 + 2 = 13.
TEST_F(SessionItemsTest, WaitingListShowsTenRowsThenTheRestInASubmenu) {
  struct Case {
    size_t count;
    size_t direct, more;
  };
  const Case cases[] = {{3, 3, 0}, {10, 10, 0}, {12, 10, 2}, {30, 10, 20}};
  for (auto& c : cases) {
    auto items = build().waitingList(rows(c.count));
    ASSERT_EQ(items.size(), c.direct + (c.more ? 1 : 0) + 2) << c.count;
    for (size_t i = 0; i < c.direct; ++i) EXPECT_TRUE(items[i].session) << c.count;
    if (c.more) {
      EXPECT_EQ(items[c.direct].title, std::to_string(c.more)) << "the number alone without a text";
      EXPECT_EQ(items[c.direct].submenu.size(), c.more);
    }
    EXPECT_TRUE(items[items.size() - 2].separator);
    EXPECT_EQ(items.back().title, "") << "no text: an empty title that still works";
    EXPECT_TRUE(items.back().enabled());
  }
  // Approval rows have no waitingSince, because row sets it only for "waiting". The last item
  // still runs and acknowledges an empty list once.
  auto asking = rows(2, "approval");
  for (auto& r : asking) r.ask = "question";
  auto items = build().waitingList(asking);
  items.back().run();
  EXPECT_EQ(acknowledged, std::vector<std::vector<std::string>>{{}}) << "present with no waiting row; marks nothing";
}

// Changing list[1] after building leaves item 1 jumping to "/l/2", so the item holds its row as it
// was at build time.
TEST_F(SessionItemsTest, ChoosingAnItemJumpsToItsOwnRowAsItWasBuilt) {
  auto list = rows(3);
  auto items = build().sessionItems(list);
  list[1].file = "/changed";
  items[1].run();
  items[2].run();
  EXPECT_EQ(jumped, (std::vector<std::string>{"/l/2", "/l/3"}));
  EXPECT_TRUE(acknowledged.empty()) << "acknowledging the row is the jump's business";
}

// Project names keep 24 characters; a longer name keeps 23 and adds "…", counting "é" as one
// character. A chat host shows the "session.chat" text, or "Chat" when the table lacks it.
TEST_F(SessionItemsTest, RowNames) {
  const std::string long28(28, 'x');
  struct Case {
    std::string project;
    std::optional<std::string> title;
    std::optional<std::string> host;
    StringTable t;
    std::string name;
  };
  const Case cases[] = {
      {"proj", std::nullopt, std::nullopt, {}, "proj"},
      {"proj", "Fix login", std::nullopt, {}, "proj · Fix login"},
      {std::string(24, 'a'), std::nullopt, std::nullopt, {}, std::string(24, 'a')},
      {std::string(25, 'a'), std::nullopt, std::nullopt, {}, std::string(23, 'a') + "…"},
      {"ééééééééééééééééééééééééé", std::nullopt, std::nullopt, {}, "ééééééééééééééééééééééé…"},
      {"proj", std::nullopt, "claude-chat", {}, "Chat"},
      {"proj", "Hi", "claude-chat", {{"session.chat", "Unterhaltung"}}, "Unterhaltung · Hi"},
      // 200 points hold 28 characters: a title that fits stays, a longer one keeps what fits with "…".
      {"p", long28, std::nullopt, {}, "p · " + long28},
      {"p", long28 + "y", std::nullopt, {}, "p · " + std::string(27, 'x') + "…"},
      {"p", std::string(26, 'x') + " yyyy", std::nullopt, {}, "p · " + std::string(26, 'x') + "…"},
      {"p", "    " + std::string(30, 'x'), std::nullopt, {}, "p · " + std::string(23, 'x') + "…"},
  };
  for (auto& c : cases) {
    Info info = row("/l/a", "done");
    info.project = c.project;
    info.title = c.title;
    info.host = c.host;
    EXPECT_EQ(build(c.t).name(info), c.name) << c.project << " " << c.title.value_or("-");
  }
}

// Known ids take their label from the agent table, and codex on the work desktop host reads
// "ChatGPT". Unknown ids get a capital at the start of each word, even after a hyphen or before an
// accented letter.
TEST_F(SessionItemsTest, AgentLabels) {
  struct Case {
    std::string agent;
    std::optional<std::string> host;
    std::string label;
  };
  const Case cases[] = {
      {"claude", std::nullopt, "Claude"},         {"codex", std::nullopt, "Codex"},
      {"codex", "codex_work_desktop", "ChatGPT"}, {"my agent-two", std::nullopt, "My Agent-Two"},
      {"éclair", std::nullopt, "Éclair"},
  };
  for (auto& c : cases) {
    Info info = row("/l/a", "done", 60, c.agent);
    info.host = c.host;
    EXPECT_EQ(SessionItems::agentLabel(info), c.label) << c.agent;
  }
}

// Waiting counts from waitingSince, and a question counts from askSince. 2 h 59 min reads "2h", so
// hours round down. Approval without askSince falls back to the "ago" time since last activity,
// and working shows no age at all.
TEST_F(SessionItemsTest, StatusWordColourAndAge) {
  StringTable t{{"status.waiting", "Waiting"}, {"status.question", "Question"}, {"status.done", "Done"},
                {"wait.minutes", "{n}m"},      {"wait.hours", "{n}h"},          {"ago.minutes", "{n}m ago"},
                {"ago.hours", "{n}h ago"},     {"wait.justNow", "now"}};
  auto waiting = row("/l/w", "waiting", 0);
  waiting.waitingSince = NOW - 5min;
  auto question = row("/l/q", "approval", 0);
  question.ask = "question";
  question.askSince = NOW - 2h - 59min;
  auto approval = row("/l/a", "approval", 60);
  approval.ask = "approval";
  auto working = row("/l/k", "working", 7200);
  auto quiet = row("/l/z", "quiet", 90 * 60);
  auto fresh = row("/l/f", "done", 59);
  struct Case {
    Info info;
    StringTable t;
    std::string status;
    Color color;
    std::string age;
  };
  const Case cases[] = {
      {waiting, t, "Waiting", STATUS_COLOR.at("waiting"), " · 5m"},
      {question, t, "Question", STATUS_COLOR.at("approval"), " · 2h"},
      {approval, t, "approval", STATUS_COLOR.at("approval"), " · 1m ago"},
      {working, t, "working", STATUS_COLOR.at("working"), ""},
      {quiet, t, "quiet", STATUS_COLOR.at("quiet"), " · 1h ago"},
      {fresh, t, "Done", STATUS_COLOR.at("done"), " · now"},
      {fresh, {}, "done", STATUS_COLOR.at("done"), " · "},
      {row("/l/o", "other"), {}, "other", LABEL_COLOR, " · 1"},
  };
  for (auto& c : cases) {
    auto items = build(c.t).sessionItems({c.info});
    ASSERT_TRUE(items[0].session);
    auto& shown = *items[0].session;
    EXPECT_EQ(shown.status, c.status) << c.info.file;
    // Only the red and alpha channels are compared.
    EXPECT_EQ(shown.statusColor.red, c.color.red) << c.info.file;
    EXPECT_EQ(shown.statusColor.alpha, c.color.alpha) << c.info.file;
    EXPECT_EQ(shown.age, c.age) << c.info.file;
    EXPECT_EQ(items[0].title, "");
    EXPECT_EQ(items[0].key, "");
    EXPECT_FALSE(items[0].checked);
  }
}

// Only claude draws an icon, since the measure says so. Its lead is a blank plus the 13-point
// icon, which is 20. Codex leads with a dot and a blank, 14, in the table's colour, and an unknown
// agent gets the label colour.
TEST_F(SessionItemsTest, IconsDotsAndTabStops) {
  auto claude = row("/l/c", "done", 60, "claude");
  claude.project = "abcdefghij"; // 10 characters
  auto codex = row("/l/x", "done", 60, "codex");
  codex.project = "abc";
  auto stranger = row("/l/s", "done", 60, "someone");
  stranger.project = "ab";
  auto items = build().sessionItems({claude, codex, stranger});
  ASSERT_EQ(items.size(), 3u);
  auto& c = *items[0].session;
  auto& x = *items[1].session;
  auto& s = *items[2].session;
  EXPECT_TRUE(c.icon);
  EXPECT_EQ(c.iconSize, 13);
  EXPECT_EQ(c.lead, CHAR + 13) << "a blank and the icon";
  EXPECT_FALSE(x.icon);
  EXPECT_EQ(x.lead, 2 * CHAR) << "the dot and a blank";
  EXPECT_EQ(x.dot.red, AgentTable::find("codex")->color.red);
  EXPECT_EQ(s.dot.alpha, LABEL_COLOR.alpha);
  EXPECT_EQ(s.label, "Someone");
  // The widest lead and name is claude's 20 + 70; the widest label "Someone" is 49.
  for (auto* r : {&c, &x, &s}) {
    // Every row shares the same stops: tab1 = 24 + 20 + 70 = 114, and tab2 = 114 + 16 + 49 = 179.
    EXPECT_EQ(r->tab1, 24 + 20 + 70);
    EXPECT_EQ(r->tab2, 24 + 20 + 70 + 16 + 49);
  }
  EXPECT_TRUE(build().sessionItems({}).empty());
}

// Anything under 60 seconds, including negative spans, reads as just now. Minutes and hours round
// down, so 3599 seconds is "59 min" and 7199 is "1 h". Every "{n}" is filled. A missing
// "ago.hours" text leaves the number alone, "2".
TEST_F(SessionItemsTest, TimeSinceAndDuration) {
  StringTable t{{"wait.minutes", "{n} min ({n})"},
                {"wait.hours", "{n} h"},
                {"ago.minutes", "{n}m ago"},
                {"wait.justNow", "just now"}};
  struct Case {
    Seconds elapsed;
    std::string prefix;
    std::string text;
  };
  const Case cases[] = {
      {Seconds(-300), "wait", "just now"},    {Seconds(59.9), "ago", "just now"}, {Seconds(60), "wait", "1 min (1)"},
      {Seconds(3599), "wait", "59 min (59)"}, {Seconds(3600), "wait", "1 h"},     {Seconds(7199), "wait", "1 h"},
      {Seconds(120), "ago", "2m ago"},        {Seconds(7200), "ago", "2"},
  };
  for (auto& c : cases) {
    Instant date = NOW - std::chrono::duration_cast<Instant::duration>(c.elapsed);
    EXPECT_EQ(SessionItems::span(date, NOW, t, c.prefix), c.text) << c.elapsed.count();
  }
  // With no table, the just-now text is empty.
  EXPECT_EQ(SessionItems::span(NOW, NOW, {}, "wait"), "");
  // duration takes minutes: below 60 it uses the minutes text, and from 60 on it uses whole hours.
  // The optional third argument picks the prefix.
  EXPECT_EQ(SessionItems::duration(59, t), "59 min (59)");
  EXPECT_EQ(SessionItems::duration(60, t), "1 h");
  EXPECT_EQ(SessionItems::duration(240, t), "4 h");
  EXPECT_EQ(SessionItems::duration(90, {}, "ago"), "1");
}
