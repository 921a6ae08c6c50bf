// GitHub Copilot: one folder per session holding its events and a workspace file with the session's
// name. The Copilot app and the command line write the same logs, so a terminal is looked for first.
#include "sessions/Jump.h"
#include "sessions/RecordFields.h"
#include "sessions/Signals.h"
#include "sessions/agents/Agent.h"

using RecordFields::text;

namespace {

// Session start, prompts, turns, tool executions, answers and aborts.
Signals::Record record(const JsonLine::Value& object) {
  Signals::Record result;
  result.time = Signals::timestamp(object);
  auto type = text(object, "type");
  if (!type) return result;
  const auto& data = RecordFields::object(object, "data");

  if (type == "session.start") {
    result.cwd = text(RecordFields::object(data, "context"), "cwd");
  } else if (type == "user.message") {
    result.sig = "submitted";
  } else if (type == "assistant.turn_start" || type == "tool.execution_complete") {
    result.sig = "thinking";
  } else if (type == "tool.execution_start") {
    result.sig = "tool";
  } else if (type == "assistant.message") {
    if (data.find("phase")) {
      if (RecordFields::textIs(data, "phase", "final_answer")) result.sig = "done";
    } else {
      const auto* requests = RecordFields::at(data, "toolRequests");
      if (!(requests && requests->isArray() && !requests->empty())) result.sig = "answered";
    }
  } else if (type == "abort") {
    result.sig = "rest";
  }
  return result;
}

} // namespace

Agent copilot() {
  Agent agent;
  agent.id = "copilot";
  agent.keys = {{"type"}, {"timestamp"}, {"data", {{"phase"}, {"toolRequests"}, {"context", {{"cwd"}}}}}};
  agent.record = record;
  agent.name = "Copilot";
  agent.product = "GitHub Copilot";
  agent.color = LABEL_COLOR;
  agent.root = ".copilot/session-state";
  agent.depth = 2;
  agent.ending = "/events.jsonl";
  agent.sideTitles = [] { return [](const std::string& key) { return Signals::copilotTitle(key); }; };
  agent.titlesErased = true;
  agent.app = Jump::COPILOT_DESKTOP;
  agent.inApp = [](const std::optional<std::string>&) { return true; };
  agent.appOrTerminal = true;
  agent.idIsFolder = true;
  agent.link = [](const std::string& id) -> std::optional<std::string> { return "ghapp://sessions/" + id; };
  return agent;
}
