// Claude Code's records: prompts, requests, tool calls and results, answers, interruptions and the stop
// hook.
#include <algorithm>

#include "sessions/RecordFields.h"
#include "sessions/Signals.h"

using RecordFields::text;
using RecordFields::textIs;

namespace {

const std::string WRAP_UP = "mcp__ccd_turn__wrap_up";

// What Claude Code writes as the user's part when the user stops a turn (Escape), with or without a tool
// call under way. Nothing else marks the end of such a turn: no stop hook runs.
bool interrupted(const JsonLine::Value& content) {
  return std::any_of(content.begin(), content.end(), [](const JsonLine::Value& part) {
    return textIs(part, "type", "text") && (textIs(part, "text", "[Request interrupted by user]") ||
                                            textIs(part, "text", "[Request interrupted by user for tool use]"));
  });
}

// What a tool-use record stands for: an ask, only file edits, a turn that ends with a question, or a
// plain tool call.
std::string toolUse(const JsonLine::Value& content) {
  std::vector<std::string> names;
  for (const auto& part : content) {
    if (!textIs(part, "type", "tool_use")) continue;
    if (auto name = text(part, "name")) names.push_back(std::move(*name));
  }
  for (const auto& name : names) {
    if (auto ask = Signals::ASKING.find(name); ask != Signals::ASKING.end()) return "ask:" + ask->second;
  }
  if (!names.empty() &&
      std::all_of(names.begin(), names.end(), [](const auto& name) { return Signals::EDITS.contains(name); }))
    return "edit";
  if (std::find(names.begin(), names.end(), WRAP_UP) != names.end())
    return Signals::wrapUpAsks(content) ? "endsAsking" : "tool";
  return "tool";
}

} // namespace

Signals::Triple Signals::claudeSignal(const JsonLine::Value& object) {
  Triple result{std::nullopt, text(object, "cwd"), text(object, "entrypoint")};
  auto type = text(object, "type");
  const auto* content = RecordFields::at(RecordFields::object(object, "message"), "content");

  std::set<std::string> kinds;
  if (content && content->isString()) {
    kinds.insert("str");
  } else if (content && content->isArray()) {
    for (const auto& part : *content) {
      if (auto kind = text(part, "type")) kinds.insert(*kind);
    }
  }

  if (type == "user" && kinds.contains("str")) {
    result.sig = "submitted";
  } else if (type == "api-request") {
    result.sig = "thinking";
  } else if (type == "assistant" && kinds.contains("tool_use")) {
    result.sig = toolUse(*content);
  } else if (type == "user" && content && content->isArray() && interrupted(*content)) {
    result.sig = "rest";
  } else if (type == "user" && kinds.contains("tool_result")) {
    result.sig = "thinking";
  } else if (type == "assistant" && kinds.contains("text")) {
    result.sig = "answered";
  } else if (type == "assistant" && (kinds.contains("thinking") || kinds.contains("redacted_thinking"))) {
    // Each content block is a line of its own, and no request record is written: a turn that begins by
    // thinking shows it here first.
    result.sig = "thinking";
  } else if (type == "system" && textIs(object, "subtype", "stop_hook_summary")) {
    result.sig = "done";
  }
  return result;
}

bool Signals::wrapUpAsks(const JsonLine::Value& content) {
  if (!content.isArray()) return false;
  return std::any_of(content.begin(), content.end(), [](const JsonLine::Value& part) {
    if (!textIs(part, "type", "tool_use") || !textIs(part, "name", WRAP_UP)) return false;
    const auto* input = RecordFields::at(part, "input");
    if (!input || !input->isObject()) return false;
    auto ask = text(*input, "ask");
    return ask && !ask->empty();
  });
}
