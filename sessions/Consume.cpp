// Incremental reading of one session log: from the stored offset up to the last complete line, each
// new line parsed and applied; a log seen for the first time is read from its last 256 KiB only, and
// what it holds is replayed as history.
#include <algorithm>

#include <sys/stat.h>

#include "sessions/FirstReads.h"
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

// Where a first read starts: the last 256 KiB of a log of `size` bytes, or all of it.
std::uint64_t firstStart(std::uint64_t size) { return size > FIRST_READ ? size - FIRST_READ : 0; }

// The bytes of a log from `start` to `size` (at most `MOST` of them) up to their last line feed, read
// into `buffer` with room for the line reader's padding: `lines`, and `end` the offset after that feed.
// Without a line feed there is no `end`, and `passed` says whether the piece was `MOST` bytes long.
struct Piece {
  std::span<char> lines;
  std::optional<std::uint64_t> end;
  bool passed = false;
};
Piece completeLines(const LogFile& file, std::uint64_t start, std::uint64_t size, ReadBuffer& buffer) {
  std::span<char> bytes =
      file.read(start, static_cast<std::size_t>(std::min(size - start, MOST)), buffer, JsonLine::PADDING);
  auto lastFeed = std::string_view(bytes.data(), bytes.size()).rfind('\n');
  if (lastFeed == std::string_view::npos) return {{}, std::nullopt, bytes.size() == MOST};
  return {bytes.first(lastFeed), start + lastFeed + 1};
}

} // namespace

bool Signals::passedOver(const Agent& agent, const std::string& path) const {
  if (helpers.contains(path)) return true;
  if (!agent.helperLog) return false;
  // Only the folders below the agent's root say what a log is: a home may lie anywhere.
  auto watched = rootOf.find(agent.id);
  std::string unwatched;
  const std::string& root =
      watched != rootOf.end() ? watched->second : (unwatched = (home() / agent.root).string());
  std::string_view below = path;
  if (below.starts_with(root) && below.size() > root.size() && below[root.size()] == '/')
    below.remove_prefix(root.size());
  return agent.helperLog(below);
}

void Signals::consume(const std::string& source, const std::string& path) { consume(source, path, nullptr); }

void Signals::consume(const std::string& source, const std::string& path, const struct stat* seen,
                      FirstRead* prepared) {
  fileSource[path] = source;
  const Agent& agent = AgentTable::of(source);
  if (switchedOff.contains(source) || passedOver(agent, path)) return;
  if (agent.childId && helperIds.contains(agent.childId(path))) {
    dropHelper(path);
    return;
  }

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
  // What was prepared off the main loop holds a first read only; the walk's attributes came with it.
  if (!first || !seen) prepared = nullptr;

  // Only regular files have a size worth reading (a pipe or a folder with the log's name has none). The
  // size comes from the open file rather than its path, so the path is resolved once per read, or from
  // the walk that has just found the log. A prepared read leaves the file to its worker, and only a step
  // the worker did not take opens it here.
  std::optional<LogFile> file;
  auto opened = [&]() -> const LogFile& {
    if (!file) file.emplace(path);
    return *file;
  };
  struct stat attributes {};
  if (seen) attributes = *seen;
  if (!prepared && !(seen ? opened().open() : opened().status(attributes))) return;
  if (!S_ISREG(attributes.st_mode)) return;
  auto size = static_cast<std::uint64_t>(attributes.st_size);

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
  } else {
    start = firstStart(size);
  }

  // One buffer serves every read; it lives as long as the thread (the tracker reads on the main loop).
  // Its lines are read where they stand, each once, so it has room for the line reader's padding.
  thread_local ReadBuffer window;
  struct Trim {
    ReadBuffer& buffer;
    ~Trim() { buffer.trim(); }
  } trim{window};
  std::span<char> bytes;
  std::uint64_t end = 0; // the offset after the last complete line read
  if (prepared) {
    if (!prepared->end) return; // the partial line is read whole once it ends
    end = *prepared->end;
  } else {
    Piece piece = completeLines(opened(), start, size, window);
    if (!piece.end) {
      if (piece.passed) storeOffset(start + MOST);
      return; // the partial line is read whole once it ends
    }
    bytes = piece.lines;
    end = *piece.end;
  }
  storeOffset(end);
  Instant now = Clock::now();
  tracked[path] = Tracked{source, now, &stored->second};

  // What the tables keep of a read is copied rather than moved out of its records: a prepared read's
  // records were made in a worker's heap, which is given back once they are gone.
  Meta* entry = nullptr; // this log's entry, looked up once rather than for every line
  if (first) {
    if (agent.opening && start > 0) {
      // The session's opening record lies before the window read; it names the folder and host.
      if (auto opening = prepared ? std::move(prepared->opening) : openingOf(agent, opened())) {
        entry = &(meta[path] = Meta{opening->cwd, opening->host});
        if (opening->sig == "helper") {
          dropHelper(path);
          return;
        }
      }
    }
    if (agent.sideCwd)
      entry = &(meta[path] = Meta{prepared ? prepared->sideCwd : agent.sideCwd(path), std::nullopt});
    if (start > 0 && !entry) {
      if (auto known = meta.find(path); known != meta.end()) entry = &known->second;
    }
    if (start > 0 && (!entry || !entry->cwd)) {
      // The working folder is the one the log names first, which may lie before the window read.
      if (auto cwd = prepared && prepared->cwdRead ? prepared->cwd : firstCwd(agent, opened())) {
        if (!entry) entry = &meta[path];
        entry->cwd = std::move(cwd);
      }
    }
  }

  std::optional<Instant> latest;
  Session* current = nullptr; // this log's session, likewise
  // One record after the other, as the lines stand; false once the log turned out to be a helper's.
  auto step = [&](Record& record) {
    if (record.sig == "helper") {
      dropHelper(path);
      return false;
    }
    if (record.child) {
      helperIds.insert(*record.child);
      std::vector<std::string> children;
      for (const auto& entry : sessions) {
        if (agent.childId && agent.childId(entry.first) == *record.child) children.push_back(entry.first);
      }
      for (const auto& child : children)
        dropHelper(child);
      entry = nullptr; // forgetting may have taken them
      current = nullptr;
    }
    if (record.cwd || record.host) {
      if (!entry) entry = &meta[path];
      if (!entry->cwd) entry->cwd = record.cwd;
      if (record.host) entry->host = record.host;
    }
    if (record.title) {
      auto known = titles.find(path);
      if (record.title->custom || known == titles.end() || !known->second.custom)
        titles[path] = *record.title;
    }
    if (record.sig) {
      if (!current) current = &sessionAt(path, source);
      apply(*current, path, agent, *record.sig, !first, now);
    }
    if (record.time) {
      latest = record.time;
      if (!first && !current) {
        if (auto found = sessions.find(path); found != sessions.end()) current = &found->second;
      }
      if (!first && current) current->lastActivity = now;
    }
    return true;
  };
  bool whole = true; // every record was applied: the log is no helper's
  if (prepared) {
    for (auto& record : prepared->records) {
      if (!(whole = step(record))) break;
    }
  } else {
    eachLine(bytes, [&](std::span<char> line) {
      Record record = readInPlace(agent, line);
      return whole = step(record);
    });
  }
  if (!whole) return;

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

std::optional<FirstRead> Signals::prepare(const Agent& agent, const std::string& path,
                                          const struct stat& attributes) {
  LogFile file(path);
  if (!file.open() || !S_ISREG(attributes.st_mode)) return std::nullopt; // the main loop finds out itself
  FirstRead read;
  auto size = static_cast<std::uint64_t>(attributes.st_size);
  std::uint64_t start = firstStart(size);
  if (size == 0) return read;

  thread_local ReadBuffer window;
  Piece piece = completeLines(file, start, size, window);
  if (!piece.end) return read;
  read.end = piece.end;
  // Room for a record per line, made once: a vector that grows touches twice the memory it ends with.
  std::size_t lines = 0;
  eachLine(piece.lines, [&](std::span<char>) { return ++lines; });
  read.records.reserve(lines);
  // Only the first working folder a log names counts, and a host only when it changes, unless a child
  // session's record (which may drop the log's entry) comes between: what would change nothing is left
  // out rather than handed over line by line.
  bool named = false;
  std::optional<std::string> host;
  eachLine(piece.lines, [&](std::span<char> line) {
    Record record = readInPlace(agent, line);
    if (record.child) named = false, host.reset();
    if (named) record.cwd.reset();
    named = named || record.cwd.has_value();
    if (record.host && record.host == host) {
      record.host.reset();
    } else if (record.host) {
      host = record.host;
    }
    if (!record.empty()) read.records.push_back(std::move(record));
    return true;
  });
  if (agent.sideCwd) read.sideCwd = agent.sideCwd(path);
  if (start == 0) return read;

  if (agent.opening) read.opening = openingOf(agent, file);
  if (agent.sideCwd ? !read.sideCwd : !(read.opening && read.opening->cwd)) {
    read.cwdRead = true;
    read.cwd = firstCwd(agent, file);
  }
  return read;
}

std::optional<Signals::Record> Signals::openingOf(const Agent& agent, const LogFile& file) {
  auto line = firstLine(file);
  if (!line) return std::nullopt;
  return read(agent, *line);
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
