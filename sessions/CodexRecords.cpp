// Codex's rollout records: session meta (which may mark a helper session), response items and events.
#include "sessions/RecordFields.h"
#include "sessions/Signals.h"

using RecordFields::text;

Signals::Triple Signals::codexSignal(const JsonLine::Value& object) {
  Triple result;
  auto type = text(object, "type");
  if (!type) return result;
  const auto& payload = RecordFields::object(object, "payload");
  auto kind = text(payload, "type");
  auto role = text(payload, "role");

  if (type == "session_meta") {
    // A session started by another session (a sub-agent or a review) is no session of the user's.
    const auto* source = RecordFields::at(payload, "source");
    auto thread = text(payload, "thread_source");
    if ((source && source->isObject()) || (thread && *thread != "user")) result.sig = "helper";
    result.cwd = text(payload, "cwd");
    result.host = text(payload, "originator");
  } else if (type == "response_item") {
    if (kind == "message" && role == "user") {
      result.sig = "submitted";
    } else if (kind == "custom_tool_call" || kind == "function_call") {
      result.sig = "tool";
    } else if (kind == "custom_tool_call_output" || kind == "function_call_output") {
      result.sig = "thinking";
    } else if (kind == "message" && role == "assistant") {
      result.sig = "answered";
    }
  } else if (type == "event_msg") {
    if (kind == "task_started") {
      result.sig = "thinking";
    } else if (kind == "task_complete") {
      result.sig = "done";
    } else if (kind == "turn_aborted") {
      result.sig = "rest";
    }
  }
  return result;
}
