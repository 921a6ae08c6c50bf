// GitHub Copilot's events: session start, prompts, turns, tool executions, answers and aborts.
#include "sessions/RecordFields.h"
#include "sessions/Signals.h"

using RecordFields::text;

Signals::Triple Signals::copilotSignal(const JsonLine::Value& object) {
  Triple result;
  auto type = text(object, "type");
  // A line without a text "type" yields an empty result, with neither a signal nor a working
  // folder.
  if (!type) return result;
  const auto& data = RecordFields::object(object, "data");

  if (type == "session.start") {
    // Only the session start gives a working folder, taken from data.context.cwd, and it sets no
    // signal.
    result.cwd = text(RecordFields::object(data, "context"), "cwd");
  } else if (type == "user.message") {
    result.sig = "submitted";
  } else if (type == "assistant.turn_start" || type == "tool.execution_complete") {
    result.sig = "thinking";
  } else if (type == "tool.execution_start") {
    result.sig = "tool";
  } else if (type == "assistant.message") {
    // With a phase, only "final_answer" means done and other phases give nothing. Without a phase,
    // a message that requests tools gives nothing, and one with no requests is answered.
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
