#include <gtest/gtest.h>

#include "core/Globals.h"
#include "sessions/agents/AgentTable.h"

// The state file's agent switches (core) and the agents the tracker follows are the same, in one order.
TEST(AgentTable, HoldsTheStateFileAgentsInTheirOrder) {
  std::vector<std::string> ids;
  for (const auto& agent : AgentTable::all())
    ids.push_back(agent.id);
  EXPECT_EQ(ids, std::vector<std::string>(AGENT_IDS.begin(), AGENT_IDS.end()));
  EXPECT_EQ(AgentTable::find("robot"), nullptr);
}
