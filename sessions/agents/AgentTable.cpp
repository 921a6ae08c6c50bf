/*
 * Builds the agent table once from each agent's description function and answers lookups on it by
 * id or by desktop app id, falling back to a shared plain description for ids it does not hold.
 */
#include "sessions/agents/AgentTable.h"

#include "core/State.h"

// Each agent's description, from its own file.
Agent claude();
Agent codex();
Agent copilot();
Agent grok();

const std::vector<Agent>& AgentTable::all() {
  // A constant built on first call, so the pointers and references the lookups return stay valid
  // for the rest of the process.
  static const std::vector<Agent> table{claude(), codex(), copilot(), grok()};
  return table;
}

std::vector<std::string> AgentTable::ids() {
  std::vector<std::string> ids;
  for (const auto& agent : all())
    ids.push_back(agent.id);
  return ids;
}

std::map<std::string, bool> AgentTable::settings() { return agentSettings(ids()); }

const Agent* AgentTable::find(const std::string& id) {
  for (const auto& agent : all()) {
    if (agent.id == id) return &agent;
  }
  return nullptr;
}

const Agent& AgentTable::of(const std::string& id) {
  if (const Agent* agent = find(id)) return *agent;
  // Built once. If several agents set readsOthers, the last one in the table gives the format; if
  // none does, the record mapping stays empty.
  static const Agent other = [] {
    Agent plain;
    plain.ending = ".jsonl";
    plain.depth = 4;
    for (const auto& agent : all()) {
      if (!agent.readsOthers) continue;
      plain.keys = agent.keys;
      plain.record = agent.record;
    }
    return plain;
  }();
  return other;
}

const Agent* AgentTable::ofApp(const std::string& app) {
  for (const auto& agent : all()) {
    if (agent.app == app) return &agent;
  }
  return nullptr;
}

std::vector<std::string> AgentTable::appNames(const std::string& app) {
  const Agent* agent = ofApp(app);
  if (!agent || agent->appNames.empty()) return {app};
  return agent->appNames;
}
