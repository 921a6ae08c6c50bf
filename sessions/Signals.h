#pragma once
// The session tracker. It reads the coding agents' session logs (JSON Lines), keeps one `Session` per
// log, derives every session's state and the overall state, and reports changes through `onSignal`.
//
// Its tables are private, keyed by the log file's path (the desktop chat uses the fixed key
// "chat:claude") and touched on the main loop only; the owner sees the `list` and the messages. What
// differs between agents (folders, log files, record formats, side files, desktop apps) is read from
// their descriptions in sessions/agents/. The work is split by concern:
//   Records.cpp, JsonLine.cpp      one log line to a `Record` (decoding, time stamps, titles)
//   agents/*.cpp     each agent's description, with its record format
//   Session.cpp      the per-session state machine (`apply`, end of turn, timed steps, acknowledgement)
//   SessionList.cpp, Info.cpp  `list`: the rows everyone outside the tracker sees
//   Aggregation.cpp  the overall state and the "ai", "waiting" and "user" messages
//   SideFiles.cpp    the Codex index, Copilot workspace files, Grok working folders; side-file titles
//   Consume.cpp, LogFile.cpp   incremental reading of one log from its stored offset
//   FirstReads.cpp   a scan's first reads, prepared on worker threads and applied here in order
//   Workers.cpp      the worker threads, kept from one scan to the next
//   Roots.cpp        where the agents keep their logs
//   Watching.cpp     the tracker's start: roots watched or retried, scans, timers, agents switched
//   Tick.cpp         the once-a-second tick and the background rescan
//   LogTree.cpp      the recent logs below one root, as the scans and the rescan enumerate them
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Clock.h"
#include "platform/FileEvents.h"
#include "platform/MainQueue.h"

namespace JsonLine {
class Value;
}
struct Agent;
struct FirstRead;
class LogFile;
struct stat;

class Signals {
public:
  // One row of the session list, fields in declaration order.
  struct Info {
    std::string file;    // the session key: the log file's path, or "chat:claude"
    std::string agent;   // agent id
    std::string project; // project name of the working folder, "?" when unknown
    std::optional<std::string> title;
    std::optional<std::string> cwd;
    std::optional<std::string> host;
    std::string state;  // "idle" when stale, else the session's state
    std::string status; // "approval", "waiting", "working", "quiet" or "done"
    std::optional<Instant> waitingSince;
    Instant lastActivity;
    std::optional<std::string> ask;
    std::optional<Instant> askSince;

    bool waiting() const { return waitingSince.has_value(); }
    bool needsYou() const { return waitingSince.has_value() || ask.has_value(); }
    bool chat() const;
    std::optional<std::string> label() const { return Signals::label(host); }
  };

  // A session title; `custom` is true for a title the user gave.
  struct Title {
    std::string name;
    bool custom = false;
    bool operator==(const Title&) const = default;
  };

  // One log line, parsed. Every field is absent when the line says nothing about it.
  struct Record {
    std::optional<std::string> sig; // the signal (see `apply`)
    std::optional<std::string> cwd;
    std::optional<std::string> host; // the program that writes the session
    std::optional<Instant> time;
    std::optional<std::string> child; // a child session's id (Grok)
    std::optional<Title> title;
    bool operator==(const Record&) const = default;
    // Whether the record says nothing at all (a line of no interest).
    bool empty() const { return !sig && !cwd && !host && !time && !child && !title; }
  };

  // One agent session; a new one starts in "rest".
  struct Session {
    std::string source; // agent id
    std::string state = "rest";
    Instant lastActivity;
    std::optional<Instant> answeredAt; // a live answer that may end the turn
    Instant doneAt = Instant::min();   // when the state last became "done"
    std::optional<Instant> waitingSince;
    bool marksEnds = false; // the session writes "done" itself
    std::optional<std::string> ask; // "question" or "approval"
    std::optional<Instant> askSince;
    std::optional<Instant> editAt; // a file edit that may wait for permission
    bool endsAsking = false;       // the turn announced it ends with a question
    bool askedAtEnd = false;       // the current ask came at the end of the turn
    std::uint64_t seenTest = 0;    // the turn's end whose seen test has not answered yet (0: none)
  };

  struct Meta {
    std::optional<std::string> cwd;
    std::optional<std::string> host;
  };

  struct Tracked {
    std::string source;
    Instant grew;
    // The log's entry in `offsets`, so the tick finds it without a lookup: set with it by the read that
    // tracks the log; `forget` drops both.
    const std::uint64_t* offset = nullptr;
  };

  // The last reported overall state, busy count and waiting key.
  struct Agg {
    std::string state = "idle";
    int busy = 0;
    std::string waiting;
  };

  // One watched root: the agent whose logs lie below it and the file events of its folder tree. The
  // events' handler holds this Root by plain pointer; the tracker's `roots` keeps it alive.
  struct Root {
    std::string source;
    Signals* signals = nullptr; // not owned
    std::unique_ptr<FileEvents> events;
  };

  // A root that is not watched yet (its folder is missing, or watching it failed).
  struct Missing {
    std::string source;
    std::string path;
  };

  using Message = nlohmann::json;

  Signals() = default;
  // Stops the timers and the file events; a rescan still running hands its result to nobody.
  ~Signals();
  Signals(const Signals&) = delete;
  Signals& operator=(const Signals&) = delete;

  // --- Callbacks set by the owner -------------------------------------------------------------------
  // Receives every message ("ai", "waiting", "user"), synchronously on the main loop.
  std::function<void(const Message&)> onSignal = [](const Message&) {};
  // Answers whether the session's application is in front, so the user sees the end of its turn. The
  // answer may come later, on the main loop: finding the application can take a process listing, which
  // the pet reads off the main loop. Until it comes, the turn has ended without waiting for the user.
  using Seen = std::function<void(bool seen)>;
  std::function<void(const Info&, Seen)> isSeen = [](const Info&, const Seen& answer) { answer(false); };
  // Seconds since the user's last input; none without a display (then no "user" message is sent).
  std::function<std::optional<double>()> idleSeconds = [] { return std::optional<double>(); };
  // Where the window system can tell: calls the action, with the idle seconds then, each time the user's
  // idle time crosses the given seconds either way, as long as what it returns is kept; null where it cannot
  // tell. With it the user-activity step runs at each crossing instead of every half second.
  std::function<std::shared_ptr<void>(double, std::function<void(double)>)> idleCrossings;

  // The agents the user switched off; `agentsChanged` applies a new set.
  const std::set<std::string>& agentsOff() const { return switchedOff; }
  void setAgentsOff(std::set<std::string> agents) { switchedOff = std::move(agents); }

  // --- Log records (Records*.cpp) -------------------------------------------------------------------
  // Tool names that ask the user something, and the kind of ask.
  static const std::map<std::string, std::string, std::less<>> ASKING;
  // File-editing tools, whose calls may wait for the user's permission.
  static const std::set<std::string, std::less<>> EDITS;

  // One log line (without its line feed) of the given agent; never fails.
  static Record read(const std::string& source, std::string_view line);
  // The same for an agent already looked up, as a log's reading does for each of its lines.
  static Record read(const Agent& agent, std::string_view line);
  // The same for a line in a writable buffer with `JsonLine::PADDING` readable bytes after it, read
  // without a copy: the line's bytes are changed (a log's reading reads each line once).
  static Record readInPlace(const Agent& agent, std::span<char> line);
  // Text to one line: line breaks become blanks, blanks and tabs trimmed; empty reads as none.
  static std::optional<std::string> clean(const std::optional<std::string>& text);
  // Whether a Claude message content calls the wrap-up tool with a question.
  static bool wrapUpAsks(const JsonLine::Value& content);
  // Internet date-time stamps, with and without fractional seconds; none without a time zone.
  static std::optional<Instant> stamp(std::string_view text);
  static std::optional<Instant> stampWhole(std::string_view text);
  // The record's "timestamp" text as a time stamp, with fractional seconds or without.
  static std::optional<Instant> timestamp(const JsonLine::Value& object);

  // --- Sessions (Session.cpp) -------------------------------------------------------------------------
  // One signal for the session at `key` (created when missing); `live` is false while a log's history
  // is replayed. Callers aggregate afterwards.
  void apply(const std::string& key, const std::string& source, const std::string& sig, bool live);
  // The end of a turn: waiting for the user unless seen, or a question when the turn announced one.
  void finished(const std::string& key, bool asking);
  void chat(const std::string& key, const std::string& source, const std::string& host, bool answering);
  void dropChat(const std::string& key);
  void acknowledge(const std::vector<std::string>& keys);
  // The tick's timed steps: a quiet answer ends the turn, "done" rests, an unanswered edit asks.
  void timedTransitions();
  static bool stale(const Session& session);
  // The same at `now`, for a walk over many sessions that reads the clock once.
  static bool stale(const Session& session, Instant now);

  // --- Session list (SessionList.cpp) ---------------------------------------------------------------
  std::vector<Info> list() const;
  // Rows in list order: what needs the user first, then the most recent.
  static std::vector<Info> inListOrder(std::vector<Info> rows);
  // The row of one session, unsorted.
  Info row(const std::string& key, const Session& session) const;
  static std::optional<std::string> label(const std::optional<std::string>& host);
  static std::string projectName(const std::string& cwd);
  static bool isChat(const std::optional<std::string>& cwd);

  // --- Aggregation (Aggregation.cpp) ----------------------------------------------------------------
  static const std::map<std::string, int> RANK;
  void aggregate();
  // Reads that arrive together (the scan of a root, one batch of file events, a tick, a rescan's
  // result) aggregate once, when the outermost batch ends, rather than after every log: with thousands
  // of sessions, one aggregation per log makes a start-up quadratic. Outside a batch, `consume`
  // aggregates at once.
  class Batch {
  public:
    explicit Batch(Signals& signals) : signals(signals), outer(!signals.batching) {
      if (outer) signals.batchTitles.clear(); // a lookup made outside a batch is not this batch's
      signals.batching = true;
    }
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

  private:
    Signals& signals;
    bool outer;
  };
  // The half-second step that reports the user at the keyboard ("hands-on") or away ("hands-off"): input
  // within the last HANDS_ON_SECONDS.
  void userActivity();
  void userActivity(std::optional<double> idle);
  static constexpr double HANDS_ON_SECONDS = 1.5;

  // --- Side files (SideFiles.cpp) -------------------------------------------------------------------
  // The Codex index's names by session id, read again only when the index has changed.
  static std::shared_ptr<const std::map<std::string, std::string>> codexNames();
  static std::string codexId(const std::string& path);
  static std::optional<std::string> copilotTitle(const std::string& path);
  static std::optional<std::string> grokCwd(const std::string& path);
  static std::string grokSession(const std::string& path);

  // --- Reading logs (Consume.cpp) -------------------------------------------------------------------
  // Reads what the log gained since the last call, up to its last complete line, and applies it.
  void consume(const std::string& source, const std::string& path);
  void dropHelper(const std::string& path);
  static std::optional<std::string> firstLine(const std::string& path);
  static std::optional<std::string> firstCwd(const std::string& source, const std::string& path);

  // --- Log roots (Roots.cpp) ------------------------------------------------------------------------
  // QUILLO_HOME, else the real home folder: the base of the agents' log folders and the Codex index.
  static std::filesystem::path home();
  // Whether the path is a log of the agent (by its description's ending; ".jsonl" for any other agent).
  static bool isLog(const std::string& source, const std::string& path);
  // How deep the rescan looks below the agent's root (the level of its logs); 4 for any other agent.
  static int logDepth(const std::string& source);

  // --- Watching (Watching.cpp) ----------------------------------------------------------------------
  // Watches every root, reads the recent logs and starts the timers; once per tracker, on the main loop.
  void start();
  // After `setAgentsOff`: forgets the switched-off agents' logs and rescans the others.
  void agentsChanged();
  // The agents whose root folder exists now.
  static std::set<std::string> found();
  // True when the root is watched now (it was, or has just been, watched and scanned).
  bool watch(const std::string& source, const std::string& path);
  // Reads every log below the agent's root that was modified within 12 hours.
  void scan(const std::string& source);
  // Tries the missing roots again; those that appeared are watched and leave the list.
  void retryMissing();
  // Watches again a watched root whose folder was deleted and has come back.
  void rewatch();
  // One repeating timer on the main loop, owned by the tracker.
  void every(double seconds, std::function<void()> action);
  // Seconds between two retries of missing roots; only the test build shortens it.
  inline static double retrySeconds = 30;

  // --- Tick (Tick.cpp) ------------------------------------------------------------------------------
  // Once a second: polls the logs that grew lately, starts a rescan every fifth time, Codex titles,
  // timed transitions, aggregation.
  void tick();
  // Looks for recent logs that grew without an event, off the main loop; never two at once.
  void rescan();

private:
  // Tests look at the tables through this (tests/support/SignalsProbe.h); it is not part of the program.
  friend class SignalsProbe;

  // The tracker's tables, touched on the main loop only. Sessions are keyed by their log's path (or
  // "chat:claude"); `forget` is the one way a session and what was read of its log go.
  std::map<std::string, std::uint64_t> offsets; // bytes of each log already consumed
  int ticks = 0;                                // ticks so far
  bool rescanning = false;                      // a background rescan is under way
  std::map<std::string, Tracked> tracked;       // logs that grew recently, polled by the tick
  std::set<std::string> helpers;                // helper and sub-agent logs: never read again
  std::set<std::string> helperIds;              // Grok child-session ids
  std::map<std::string, Session> sessions;
  std::map<std::string, Meta> meta;
  std::map<std::string, Title> titles;
  Agg agg;
  bool typing = false;
  std::uint64_t seenTests = 0;                   // seen tests asked so far; numbers each `seenTest`
  std::vector<std::unique_ptr<Root>> roots;      // the watched roots
  std::vector<Missing> missing;                  // roots not watched yet, retried every 30 seconds
  std::map<std::string, std::string> rootOf;     // agent id to its watched root
  std::map<std::string, std::string> fileSource; // log path to agent id
  std::set<std::string> switchedOff;             // agents the user switched off
  std::vector<Timer> timers;                     // retry, tick, user activity; stopped with the tracker
  std::shared_ptr<void> idleWatch;               // the crossings of the user's idle time, where told

  // The session at `key`, created for the agent `source` when missing.
  Session& sessionAt(const std::string& key, const std::string& source);
  // `apply` to a session already looked up: a first read applies thousands of signals to sessions whose
  // keys share long path prefixes, so each log's session is looked up once rather than once per line.
  // The agent comes looked up and the time read once per read of a log, rather than once per signal.
  void apply(Session& session, const std::string& key, const Agent& agent, std::string_view sig, bool live,
             Instant now);
  // Drops the session at `key` and everything read of its log, so a later read starts afresh.
  void forget(const std::string& key);
  // Sets the session's title from the agent's side file, as `lookup` finds it.
  void sideTitle(const Agent& agent, const std::function<std::optional<std::string>(const std::string&)>& lookup,
                 const std::string& key);
  // The side-file titles of the agent's sessions among `keys` (in key order), asked again.
  void pollTitles(const Agent& agent, const std::vector<const std::string*>& keys);
  // One session's timed step at `now` (seconds since 1970); a turn that ends now is added to `ended`.
  void timedStep(const std::string& key, Session& session, double now, std::vector<std::string>& ended);
  // Whether a log of `size` bytes at `path` holds more than was consumed of it.
  bool grew(const std::string& path, std::uint64_t size) const;
  // `consume` with the attributes a walk has just read of the log (the scans), so they are not asked for
  // again; as the log was then.
  // A first read may come `prepared` off the main loop (the scans); whatever it lacks that the tracker's
  // tables then ask for is read here, and a read that is no first read ignores it.
  void consume(const std::string& source, const std::string& path, const struct stat* seen,
               FirstRead* prepared = nullptr);
  // Whether the log's records never count: a helper's log, known or named so by its agent.
  bool passedOver(const Agent& agent, const std::string& path) const;
  // The part of a first read that depends on the log's bytes alone, for a worker thread: no table, clock
  // or callback is touched. None when the log cannot be read; the main loop then reads it itself.
  static std::optional<FirstRead> prepare(const Agent& agent, const std::string& path,
                                          const struct stat& attributes);
  // The agent's opening record at the head of a log already open; none when the head holds no line.
  static std::optional<Record> openingOf(const Agent& agent, const LogFile& file);
  // The head of a log already open, as `firstLine` and `firstCwd` read it: a first read that starts past
  // the head reads it through the file it has open.
  static std::optional<std::string> firstLine(const LogFile& file);
  static std::optional<std::string> firstCwd(const Agent& agent, const LogFile& file);
  // The agent's side-file title lookup: made afresh for a read outside a batch, once per batch inside
  // one. A first read of hundreds of logs would otherwise read the side file's names for each log.
  const std::function<std::optional<std::string>(const std::string&)>& titleLookup(const Agent& agent);
  std::map<std::string, std::function<std::optional<std::string>(const std::string&)>> batchTitles;
  // `aggregate` now, or at the end of the batch under way.
  void aggregateAfterReading();
  bool batching = false; // a `Batch` is open
  bool unaggregated = false; // a read inside the batch changed something not aggregated yet
  // The file events of a root's folder tree, handed to `consume`.
  std::unique_ptr<FileEvents> eventsOf(Root& root, const std::string& path);

  // Gone with the tracker: work handed back to the main loop checks it before touching the tracker.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};
