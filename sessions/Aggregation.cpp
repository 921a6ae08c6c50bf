// The overall state and the messages to the owner: "ai" (overall state and busy count), "waiting"
// (the sessions that need the user) and "user" (the user at the keyboard or away).
#include "sessions/Signals.h"

namespace {

constexpr double FORGET_AFTER = 43200; // 12 hours

double since(Instant then, Instant now) { return Clock::seconds(now) - Clock::seconds(then); }

std::string labelText(const std::optional<std::string>& host) { return Signals::label(host).value_or(""); }

} // namespace

const std::map<std::string, int> Signals::RANK{{"approval", 5}, {"tool", 4}, {"thinking", 3},
                                               {"done", 2},     {"rest", 1}, {"idle", 0}};

void Signals::aggregate() {
  unaggregated = false;
  Instant now = Clock::now();
  std::string best = "idle", bestSource = "-", bestLabel;
  int bestRank = RANK.at("idle");
  int busy = 0;

  // One walk over the sessions (there may be tens of thousands, every second): it forgets the quiet ones,
  // finds the overall state and makes rows of the sessions that need the user (a row needs the user when
  // it waits, or asks in a fresh "approval"), sorted below as the list sorts them.
  std::vector<Info> waiting;
  for (auto it = sessions.begin(); it != sessions.end();) {
    Session& session = it->second;
    if (session.waitingSince && since(*session.waitingSince, now) > FORGET_AFTER) session.waitingSince.reset();
    if (!session.waitingSince && since(session.lastActivity, now) > FORGET_AFTER) {
      // Only the session goes, not its log: reading goes on from the stored offset (reading the log
      // afresh would bring the old turns back), and the working folder that a Codex log names only in
      // its first record stays for a session that starts again in it.
      titles.erase(it->first);
      it = sessions.erase(it);
      continue;
    }
    bool isStale = stale(session, now);
    if (!isStale) {
      const std::string& state = session.state;
      if (state == "thinking" || state == "tool" || state == "approval") ++busy;
      if (auto rank = RANK.find(state); rank != RANK.end() && rank->second > bestRank) {
        best = state;
        bestRank = rank->second;
        bestSource = session.source;
        auto m = meta.find(it->first);
        bestLabel = labelText(m == meta.end() ? std::nullopt : m->second.host);
      }
    }
    if (session.waitingSince || (session.ask && session.state == "approval" && !isStale))
      waiting.push_back(row(it->first, session));
    ++it;
  }

  if (best != agg.state || busy != agg.busy) {
    onSignal(Message{{"kind", "ai"}, {"state", best}, {"busy", busy}, {"source", bestSource}, {"label", bestLabel}});
  }

  waiting = inListOrder(std::move(waiting));
  std::string key;
  for (std::size_t i = 0; i < waiting.size(); ++i) {
    if (i > 0) key += "|";
    key += waiting[i].file + waiting[i].ask.value_or("");
  }
  key += "|" + (waiting.empty() ? std::string() : waiting.front().title.value_or(""));

  if (key != agg.waiting) {
    Message message{{"kind", "waiting"}, {"count", static_cast<int>(waiting.size())}};
    if (!waiting.empty()) {
      const Info& first = waiting.front();
      Instant since = first.askSince ? *first.askSince : first.waitingSince ? *first.waitingSince : now;
      message["project"] = first.project;
      message["title"] = first.title.value_or("");
      message["agent"] = first.agent;
      message["label"] = labelText(first.host);
      message["chat"] = first.chat();
      message["since"] = Clock::milliseconds(since);
      message["ask"] = first.ask.value_or("");
    }
    onSignal(message);
  }
  agg = Agg{best, busy, key};
}

void Signals::userActivity() { userActivity(idleSeconds()); }

void Signals::userActivity(std::optional<double> seconds) {
  if (!seconds) return;
  bool flag = *seconds < HANDS_ON_SECONDS;
  if (flag == typing) return;
  typing = flag;
  onSignal(Message{{"kind", "user"}, {"state", flag ? "hands-on" : "hands-off"}, {"source", "user"}});
}
