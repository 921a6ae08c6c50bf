// Grok's session updates: prompt, thought and answer chunks, tool calls, spawned sub-agents. Its time
// stamps are seconds since 1970.
#include <cmath>

#include "sessions/RecordFields.h"
#include "sessions/Signals.h"

using RecordFields::text;

Signals::Record Signals::grokRecord(const JsonLine::Value& object) {
  Record record;
  const auto& update = RecordFields::object(RecordFields::object(object, "params"), "update");
  auto kind = text(update, "sessionUpdate");
  if (kind == "user_message_chunk") {
    record.sig = "submitted";
  } else if (kind == "agent_thought_chunk") {
    record.sig = "thinking";
  } else if (kind == "agent_message_chunk") {
    record.sig = "answered";
  } else if (kind == "tool_call" || kind == "tool_call_update") {
    if (auto status = text(update, "status")) {
      record.sig = (status == "completed" || status == "failed") ? "thinking" : "tool";
    } else if (kind == "tool_call") {
      record.sig = "tool";
    }
  } else if (kind == "subagent_spawned") {
    record.child = text(update, "child_session_id");
  }
  // A number beyond the span of time stamps (Clock::stamp) gives no time.
  if (const auto* time = RecordFields::at(object, "timestamp"); time && time->isNumber()) {
    double seconds = time->number();
    if (std::abs(seconds) < static_cast<double>(Clock::STAMP_SECONDS_MAX)) {
      // Whole seconds and the fraction apart, so the fraction keeps its nanoseconds.
      double whole = std::floor(seconds);
      record.time = Clock::stamp(static_cast<long long>(whole), std::llround((seconds - whole) * 1e9));
    }
  }
  return record;
}
