// Grok: one folder per session below a folder per working folder (its path encoded in the name, or
// kept in a ".cwd" file); sessions that another one spawned are its helpers.

#include "sessions/RecordFields.h"
#include "sessions/Signals.h"
#include "sessions/agents/Agent.h"

using RecordFields::text;

namespace {

// Prompt, thought and answer chunks, tool calls, spawned sub-agents; time stamps in seconds since 1970.
Signals::Record record(const JsonLine::Value& object) {
  Signals::Record result;
  const auto& update = RecordFields::object(RecordFields::object(object, "params"), "update");
  auto kind = text(update, "sessionUpdate");
  if (kind == "user_message_chunk") {
    result.sig = "submitted";
  } else if (kind == "agent_thought_chunk") {
    result.sig = "thinking";
  } else if (kind == "agent_message_chunk") {
    result.sig = "answered";
  } else if (kind == "tool_call" || kind == "tool_call_update") {
    if (auto status = text(update, "status")) {
      result.sig = (status == "completed" || status == "failed") ? "thinking" : "tool";
    } else if (kind == "tool_call") {
      result.sig = "tool";
    }
  } else if (kind == "subagent_spawned") {
    result.child = text(update, "child_session_id");
  }
  // A number beyond the span of time stamps (Clock::stamp) gives no time.
  if (const auto* time = RecordFields::at(object, "timestamp"); time && time->isNumber())
    result.time = Clock::stamp(time->number());
  return result;
}

} // namespace

Agent grok() {
  Agent agent;
  agent.id = "grok";
  agent.keys = {{"timestamp"},
                {"params", {{"update", {{"sessionUpdate"}, {"status"}, {"child_session_id"}}}}}};
  agent.record = record;
  agent.name = "Grok";
  agent.product = "Grok Build";
  agent.color = LABEL_COLOR;
  agent.root = ".grok/sessions";
  agent.depth = 3;
  agent.ending = "/updates.jsonl";
  agent.childId = [](const std::string& path) { return Signals::grokSession(path); };
  agent.sideCwd = [](const std::string& path) { return Signals::grokCwd(path); };
  return agent;
}
