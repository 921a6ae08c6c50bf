#pragma once
// The table of the agents the program follows, in the order every list of agents follows.
#include <map>
#include <string>
#include <vector>

#include "sessions/agents/Agent.h"

class AgentTable {
public:
  static const std::vector<Agent>& all();
  // The agents' ids in table order: also the keys of the agent switches in the state file.
  static std::vector<std::string> ids();
  // The state file's switch of each agent in the table.
  static std::map<std::string, bool> settings();
  // The agent of this id; none for an id the table does not hold.
  static const Agent* find(const std::string& id);
  // The agent of this id, or for an id the table does not hold a description of plain logs: files
  // ending in ".jsonl", 4 levels deep, read with the record format of the agent that `readsOthers`.
  static const Agent& of(const std::string& id);
  // The agent whose desktop app has this id; none when no agent's has.
  static const Agent* ofApp(const std::string& app);
  // The window classes of a desktop app: those its agent lists, else the app id alone.
  static std::vector<std::string> appNames(const std::string& app);
};
