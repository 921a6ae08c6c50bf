// Incremental reading of one session log: from the stored offset up to the last complete line, each
// new line parsed and applied; a log seen for the first time is read from its last 256 KiB only, and
// what it holds is replayed as history.
#include <algorithm>

#include <sys/stat.h>

#include "sessions/JsonLine.h"
#include "sessions/LogFile.h"
#include "sessions/Signals.h"
#include "sessions/agents/AgentTable.h"

namespace {

constexpr std::uint64_t FIRST_READ = 262144; // 256 KiB
constexpr std::uint64_t FIRST_LINE = 65536;  // 64 KiB
// The most one call reads. What a log gained beyond it is read by the next call; a single line longer
// than this is passed over (its pieces are no JSON and change nothing) rather than held in memory.
constexpr std::uint64_t MOST = 64ull << 20; // 64 MiB

// Calls `each` for every non-empty piece of `bytes` between line feeds (the last piece included).
template <class Char, class Each> void eachLine(std::span<Char> bytes, Each each) {
  std::string_view text(bytes.data(), bytes.size());
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start && !each(bytes.subspan(start, end - start))) return;
    start = end + 1;
  }
}

// Reads the file's head in steps (16 KiB, then twice as much each time, up to `most` bytes) and hands
// the bytes read so far to `enough` after each step, with `whole` true once no more will come; stops
// as soon as `enough` returns true. Most logs name what is looked for within their first lines, so a
// long log is not read far.
template <class Enough> void readHead(const LogFile& file, std::uint64_t most, Enough enough) {
  thread_local ReadBuffer buffer;
  char* head = buffer.room(static_cast<std::size_t>(most));
  std::size_t got = 0, step = 16384;
  for (;;) {
    std::size_t want = std::min<std::size_t>(step, static_cast<std::size_t>(most) - got);
    std::size_t read = file.read(got, want, head + got);
    got += read;
    bool whole = read < want || got == most;
    if (enough(std::string_view(head, got), whole) || whole) return;
    step *= 2;
  }
}

} // namespace

void Signals::consume(const std::string& source, const std::string& path) { consume(source, path, nullptr); }

void Signals::consume(const std::string& source, const std::string& path, const struct stat* seen) {
  fileSource[path] = source;
  const Agent& agent = AgentTable::of(source);
  if (switchedOff.contains(source) || helpers.contains(path)) return;
  if (agent.helperLog && agent.helperLog(path)) return;
  if (agent.childId && helperIds.contains(agent.childId(path))) {
    dropHelper(path);
    return;
  }

  // Only regular files have a size worth reading (a pipe or a folder with the log's name has none). The
  // size comes from the open file rather than its path, so the path is resolved once per read, or from
  // the walk that has just found the log.
  LogFile file(path);
  struct stat attributes {};
  if (seen) attributes = *seen;
  if (!(seen ? file.open() : file.status(attributes)) || !S_ISREG(attributes.st_mode)) return;
  auto size = static_cast<std::uint64_t>(attributes.st_size);

  // The log's stored offset, looked up once: its entry is read here and set below.
  auto stored = offsets.lower_bound(path);
  bool first = stored == offsets.end() || stored->first != path;
  auto storeOffset = [&](std::uint64_t offset) {
    if (first) {
      stored = offsets.emplace_hint(stored, path, offset);
    } else {
      stored->second = offset;
    }
  };
  std::uint64_t start = 0;
  if (!first) {
    if (stored->second >= size) {
      stored->second = size; // unchanged, or shrunk: read on from the new end
      return;
    }
    start = stored->second;
  } else if (size == 0) {
    storeOffset(0);
    return;
  } else if (size > FIRST_READ) {
    start = size - FIRST_READ;
  }

  // One buffer serves every read; it lives as long as the thread (the tracker reads on the main loop).
  // Its lines are read where they stand, each once, so it has room for the line reader's padding.
  thread_local ReadBuffer window;
  std::span<char> bytes =
      file.read(start, static_cast<std::size_t>(std::min(size - start, MOST)), window, JsonLine::PADDING);
  struct Trim {
    ReadBuffer& buffer;
    ~Trim() { buffer.trim(); }
  } trim{window};
  auto lastFeed = std::string_view(bytes.data(), bytes.size()).rfind('\n');
  if (lastFeed == std::string::npos) {
    if (bytes.size() == MOST) storeOffset(start + MOST);
    return; // the partial line is read whole once it ends
  }
  storeOffset(start + lastFeed + 1);
  Instant now = Clock::now();
  tracked[path] = Tracked{source, now};

  Meta* entry = nullptr; // this log's entry, looked up once rather than for every line
  if (first) {
    if (agent.opening && start > 0) {
      // The session's opening record lies before the window read; it names the folder and host.
      if (auto line = firstLine(file)) {
        Record opening = read(agent, *line);
        entry = &(meta[path] = Meta{opening.cwd, opening.host});
        if (opening.sig == "helper") {
          dropHelper(path);
          return;
        }
      }
    }
    if (agent.sideCwd) entry = &(meta[path] = Meta{agent.sideCwd(path), std::nullopt});
    if (start > 0 && !entry) {
      if (auto known = meta.find(path); known != meta.end()) entry = &known->second;
    }
    if (start > 0 && (!entry || !entry->cwd)) {
      // The working folder is the one the log names first, which may lie before the window read.
      if (auto cwd = firstCwd(agent, file)) {
        if (!entry) entry = &meta[path];
        entry->cwd = std::move(cwd);
      }
    }
  }

  std::optional<Instant> latest;
  bool dropped = false;
  Session* current = nullptr; // this log's session, likewise
  eachLine(bytes.first(lastFeed), [&](std::span<char> line) {
    Record record = readInPlace(agent, line);
    if (record.sig == "helper") {
      dropHelper(path);
      dropped = true;
      return false;
    }
    if (record.child) {
      helperIds.insert(*record.child);
      std::vector<std::string> children;
      for (const auto& entry : sessions) {
        if (agent.childId && agent.childId(entry.first) == *record.child) children.push_back(entry.first);
      }
      for (const auto& child : children) dropHelper(child);
      entry = nullptr; // forgetting may have taken them
      current = nullptr;
    }
    if (record.cwd || record.host) {
      if (!entry) entry = &meta[path];
      if (!entry->cwd) entry->cwd = std::move(record.cwd);
      if (record.host) entry->host = std::move(record.host);
    }
    if (record.title) {
      auto known = titles.find(path);
      if (record.title->custom || known == titles.end() || !known->second.custom) titles[path] = *record.title;
    }
    if (record.sig) {
      if (!current) current = &sessionAt(path, source);
      apply(*current, path, source, *record.sig, !first);
    }
    if (record.time) {
      latest = record.time;
      if (!first && !current) {
        if (auto found = sessions.find(path); found != sessions.end()) current = &found->second;
      }
      if (!first && current) current->lastActivity = now;
    }
    return true;
  });
  if (dropped) return;

  if (!current) {
    if (auto found = sessions.find(path); found != sessions.end()) current = &found->second;
  }
  if (current) {
    if (first) {
      // A modification time far outside the clock's span (a file touched to the year 9999) names no
      // time, as such a time stamp in a record does: the session keeps the time of reading.
      auto modified = Clock::stamp(attributes.st_mtim.tv_sec, attributes.st_mtim.tv_nsec);
      if (auto when = latest ? latest : modified) current->lastActivity = *when;
    }
    if (agent.sideTitles) sideTitle(agent, titleLookup(agent), path);
  }
  aggregateAfterReading();
}

void Signals::aggregateAfterReading() {
  if (batching) {
    unaggregated = true;
  } else {
    aggregate();
  }
}

const std::function<std::optional<std::string>(const std::string&)>& Signals::titleLookup(const Agent& agent) {
  auto [found, made] = batchTitles.try_emplace(agent.id);
  if (made || !batching) found->second = agent.sideTitles();
  return found->second;
}

Signals::Batch::~Batch() {
  if (!outer) return;
  signals.batching = false;
  signals.batchTitles.clear();
  if (signals.unaggregated) signals.aggregate();
}

void Signals::forget(const std::string& key) {
  sessions.erase(key);
  meta.erase(key);
  titles.erase(key);
  tracked.erase(key);
  offsets.erase(key);
}

void Signals::dropHelper(const std::string& path) {
  helpers.insert(path);
  forget(path);
  aggregateAfterReading();
}

std::optional<std::string> Signals::firstLine(const std::string& path) { return firstLine(LogFile(path)); }

std::optional<std::string> Signals::firstLine(const LogFile& file) {
  if (!file.open()) return std::nullopt;
  std::optional<std::string> line;
  readHead(file, FIRST_LINE, [&](std::string_view head, bool) {
    auto feed = head.find('\n');
    if (feed != std::string_view::npos) line = std::string(head.substr(0, feed));
    return feed != std::string_view::npos;
  });
  return line;
}

std::optional<std::string> Signals::firstCwd(const std::string& source, const std::string& path) {
  return firstCwd(AgentTable::of(source), LogFile(path));
}

std::optional<std::string> Signals::firstCwd(const Agent& agent, const LogFile& file) {
  if (!file.open()) return std::nullopt;
  std::optional<std::string> cwd;
  std::size_t parsed = 0; // the head's lines before this are read
  readHead(file, FIRST_READ, [&](std::string_view head, bool whole) {
    // Complete lines only, until the head is all there is: then its last piece counts as well.
    std::size_t end = whole ? head.size() : head.rfind('\n') + 1;
    if (end == 0 || end <= parsed) return false;
    eachLine(std::span<const char>(head.substr(parsed, end - parsed)), [&](std::span<const char> line) {
      cwd = read(agent, std::string_view(line.data(), line.size())).cwd;
      return !cwd;
    });
    parsed = end;
    return cwd.has_value();
  });
  return cwd;
}
