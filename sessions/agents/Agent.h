#pragma once
// What the program knows of one coding agent: where its logs lie and which files they are, how its
// side files name and place its sessions, how its turns end, and which desktop app shows its sessions.
// One file per agent fills one description (Claude.cpp, Codex.cpp, ...); `AgentTable` lists them. The
// tracker, the jump and the menus read the descriptions and never test an agent's id themselves.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Globals.h"
#include "sessions/JsonLine.h"
#include "sessions/Signals.h"

struct Agent {
  // A session's title as a side file names it, by session key; none when it names none.
  using TitleLookup = std::function<std::optional<std::string>(const std::string& key)>;

  std::string id;      // the agent id of every table, message and state-file key
  std::string name;    // the short name on session rows
  std::string product; // the product's full name in the settings, the welcome page and the support report
  Color color;         // the dot of its session rows

  // --- Records ----------------------------------------------------------------------------------------
  // The keys of a log line that its record mapping reads; the rest of a line is checked, not kept.
  JsonLine::Filter keys;
  // One log line, decoded to those keys, as a record.
  std::function<Signals::Record(const JsonLine::Value& line)> record;
  // The lines of an agent id the table does not hold are read as this agent's (one agent at most).
  bool readsOthers = false;

  // --- Logs -------------------------------------------------------------------------------------------
  std::string root;   // the folder of its logs below `Signals::home()`
  int depth = 4;      // the level of its logs below the root (1 for the root's children): the rescan's depth
  std::string ending; // how the path of each of its logs ends
  // A log that belongs to a helper of another session and is never read (Claude's sub-agents), told by
  // the part of its path below `root`, from the '/' after it: the folders above are the user's own.
  std::function<bool(std::string_view below)> helperLog;
  // The id under which another session names this log's session as its child; such logs are helpers.
  std::function<std::string(const std::string& path)> childId;
  // The log's first record names its folder and host and may mark a helper, and nothing after it does:
  // a first read that starts past it reads it too.
  bool opening = false;
  // The working folder a side file gives every session of the agent, read at the first read.
  std::function<std::optional<std::string>(const std::string& path)> sideCwd;

  // --- Titles -----------------------------------------------------------------------------------------
  // Titles from a side file: called once per pass, the lookup then once per session. Looked up after
  // every read that finds a session; with `titlesPolled`, also every second for every session.
  std::function<TitleLookup()> sideTitles;
  bool titlesPolled = false;
  bool titlesErased = false; // a session the side file no longer names loses its title

  // --- Turns ------------------------------------------------------------------------------------------
  // The agent writes the end of every turn itself, so an answer never ends a turn by going quiet.
  bool marksEnds = false;

  // --- Desktop app ------------------------------------------------------------------------------------
  std::optional<std::string> app;    // the id of the desktop app that shows its sessions
  std::vector<std::string> appNames; // the window classes that app has used, when more than its id
  // Whether the session of this host (the program that writes the log) is one of the desktop app's.
  std::function<bool(const std::optional<std::string>& host)> inApp;
  // Its log does not tell whether the session runs in the desktop app or in a terminal: a terminal
  // process is looked for first, and the app's link is tried only when none (or the app itself) holds it.
  bool appOrTerminal = false;
  // The session's own id is the name of its log's folder rather than of the log itself.
  bool idIsFolder = false;
  // The deep link that opens the session of this id in the desktop app; none when there is none.
  std::function<std::optional<std::string>(const std::string& id)> link;

  bool isLog(const std::string& path) const { return path.ends_with(ending); }
};

// The text at `key` where the line's reader holds it, for a record mapping to compare rather than copy;
// "" when the key is missing or holds no text. Valid until the reader reads its next line.
inline std::string_view textView(const JsonLine::Value& object, std::string_view key) {
  const auto* value = object.find(key);
  return value ? value->view() : std::string_view();
}
