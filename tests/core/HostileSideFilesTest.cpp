// The session list of the real program beside side files that are pipes, devices, huge or folders: it
// is printed and the program ends, with the sessions named as far as their other files allow.
#include <gtest/gtest.h>

#include "support/HostileFiles.h"
#include "support/Run.h"
#include "support/TempHome.h"

namespace fs = std::filesystem;

TEST(HostileSideFiles, TheSessionListIsPrintedAtOnce) {
  for (auto &kind : hostileFiles()) {
    SCOPED_TRACE(kind.what);
    TempHome home;
    const fs::path base = home.home();
    home.write(base / ".codex/sessions/2026/04/08/"
                      "rollout-2026-04-08T08-25-20-019d6d44-d356-7eb3-9448-0cd00f06aadf.jsonl",
               R"({"type":"session_meta","payload":{"cwd":"/w/codex-app"}})"
               "\n"
               R"({"type":"response_item","payload":{"type":"message","role":"user"}})"
               "\n");
    kind.make(base / ".codex/session_index.jsonl");
    home.write(base / ".copilot/session-state/1/events.jsonl",
               R"({"type":"session.start","data":{"context":{"cwd":"/w/copilot-app"}}})"
               "\n"
               R"({"type":"user.message","data":{}})"
               "\n");
    kind.make(base / ".copilot/session-state/1/workspace.yaml");
    home.write(base / ".grok/sessions/grok-app/s1/updates.jsonl",
               R"({"params":{"update":{"sessionUpdate":"user_message_chunk"}}})"
               "\n");
    kind.make(base / ".grok/sessions/grok-app/.cwd");

    // Were any of them read, the program would wait for ever (pipe, device) or run out of memory.
    auto run = runQuillo({"--sessions"}, 60);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("codex codex-app - "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("copilot copilot-app - "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("grok ? - "), std::string::npos) << run.out;
  }
}
