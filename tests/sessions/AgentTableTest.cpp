#include <gtest/gtest.h>

#include "sessions/agents/AgentTable.h"

// Every list of agents (menus, settings, the state file's switches) follows the table's order.
TEST(AgentTable, HoldsTheAgentsInTheirOrder) {
  EXPECT_EQ(AgentTable::ids(), (std::vector<std::string>{"claude", "codex", "copilot", "grok"}));
  EXPECT_EQ(AgentTable::find("robot"), nullptr);
}
