// Codex: rollout logs in dated folders, whose first record names the folder, the host and whether the
// session is a helper; titles come from the thread index, which the user may change at any time.
#include <algorithm>

#include <glib.h>

#include "sessions/Jump.h"
#include "sessions/RecordFields.h"
#include "sessions/Signals.h"
#include "sessions/agents/Agent.h"

using RecordFields::text;

namespace {

// Session meta (which may mark a helper session), response items and events.
Signals::Record record(const JsonLine::Value& object) {
  Signals::Record result;
  result.time = Signals::timestamp(object);
  const auto* typeValue = object.find("type");
  if (!typeValue || !typeValue->isString()) return result;
  std::string_view type = typeValue->view();
  const auto& payload = RecordFields::object(object, "payload");
  std::string_view kind = textView(payload, "type"), role = textView(payload, "role");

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

} // namespace

Agent codex() {
  Agent agent;
  agent.id = "codex";
  agent.keys = {{"type"},
                {"timestamp"},
                {"payload", {{"type"}, {"role"}, {"source"}, {"thread_source"}, {"cwd"}, {"originator"}}}};
  agent.record = record;
  agent.readsOthers = true; // the first format the tracker read, and the one it falls back on
  agent.name = "Codex";
  agent.product = "Codex \u00B7 ChatGPT";
  agent.color = LABEL_COLOR;
  agent.root = ".codex/sessions";
  agent.depth = 4;
  agent.ending = ".jsonl";
  agent.opening = true;
  agent.sideTitles = [] {
    return [names = Signals::codexNames()](const std::string& key) -> std::optional<std::string> {
      if (names->empty()) return std::nullopt;
      auto name = names->find(Signals::codexId(key));
      if (name == names->end()) return std::nullopt;
      return name->second;
    };
  };
  agent.titlesPolled = true;
  agent.marksEnds = true;
  agent.app = Jump::CODEX_DESKTOP;
  agent.inApp = [](const std::optional<std::string>& host) {
    if (!host) return false;
    std::string lower = *host;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return g_ascii_tolower(c); });
    return lower.find("desktop") != std::string::npos;
  };
  agent.link = [](const std::string& id) -> std::optional<std::string> { return "codex://threads/" + id; };
  return agent;
}
