// Claude Code: one log per session in a folder per project, whose records are prompts, requests, tool
// calls and results, answers, interruptions, titles and the stop hook. The Claude desktop app runs
// sessions of its own (host "claude-desktop") and its chat, and opens a session by the id it gives it.
#include <algorithm>

#include "sessions/Jump.h"
#include "sessions/RecordFields.h"
#include "sessions/agents/Agent.h"

using RecordFields::text;
using RecordFields::textIs;

namespace {

const std::string WRAP_UP = "mcp__ccd_turn__wrap_up";

// What Claude Code writes as the user's part when the user stops a turn (Escape), with or without a tool
// call under way. Nothing else marks the end of such a turn: no stop hook runs.
bool interrupted(const JsonLine::Value& content) {
  return std::any_of(content.begin(), content.end(), [](const JsonLine::Value& part) {
    return textIs(part, "type", "text") &&
           (textIs(part, "text", "[Request interrupted by user]") ||
            textIs(part, "text", "[Request interrupted by user for tool use]"));
  });
}

// What a tool-use record stands for: an ask, only file edits, a turn that ends with a question, or a
// plain tool call.
std::string toolUse(const JsonLine::Value& content) {
  std::vector<std::string_view> names; // valid while the line's values are
  for (const auto& part : content) {
    if (!textIs(part, "type", "tool_use")) continue;
    if (const auto* name = part.find("name"); name && name->isString()) names.push_back(name->view());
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

// The kinds of a message's content that pick a record's signal: a plain text, or parts of these types.
enum Kind : unsigned {
  STR = 1,
  TOOL_USE = 2,
  TOOL_RESULT = 4,
  TEXT = 8,
  THINKING = 16,
};

unsigned kindsOf(const JsonLine::Value* content) {
  if (!content) return 0;
  if (content->isString()) return STR;
  if (!content->isArray()) return 0;
  unsigned kinds = 0;
  for (const auto& part : *content) {
    const auto* type = part.find("type");
    if (!type || !type->isString()) continue;
    std::string_view kind = type->view();
    if (kind == "tool_use") {
      kinds |= TOOL_USE;
    } else if (kind == "tool_result") {
      kinds |= TOOL_RESULT;
    } else if (kind == "text") {
      kinds |= TEXT;
    } else if (kind == "thinking" || kind == "redacted_thinking") {
      kinds |= THINKING;
    }
  }
  return kinds;
}

Signals::Record record(const JsonLine::Value& object) {
  Signals::Record result;
  result.cwd = text(object, "cwd");
  result.host = text(object, "entrypoint");
  result.time = Signals::timestamp(object);
  std::string_view type = textView(object, "type");
  bool user = type == "user", assistant = type == "assistant";
  const auto* content = RecordFields::at(RecordFields::object(object, "message"), "content");
  unsigned kinds = user || assistant ? kindsOf(content) : 0;

  if (user && (kinds & STR)) {
    result.sig = "submitted";
  } else if (type == "api-request") {
    result.sig = "thinking";
  } else if (assistant && (kinds & TOOL_USE)) {
    result.sig = toolUse(*content);
  } else if (user && content && content->isArray() && interrupted(*content)) {
    result.sig = "rest";
  } else if (user && (kinds & TOOL_RESULT)) {
    result.sig = "thinking";
  } else if (assistant && (kinds & TEXT)) {
    result.sig = "answered";
  } else if (assistant && (kinds & THINKING)) {
    // Each content block is a line of its own, and no request record is written: a turn that begins by
    // thinking shows it here first.
    result.sig = "thinking";
  } else if (type == "system" && textIs(object, "subtype", "stop_hook_summary")) {
    result.sig = "done";
  }

  std::optional<std::string> name;
  bool custom = false;
  if (type == "custom-title") {
    name = Signals::clean(text(object, "customTitle"));
    custom = true;
  } else if (type == "ai-title") {
    name = Signals::clean(text(object, "aiTitle"));
  }
  if (name) result.title = Signals::Title{*name, custom};
  return result;
}

} // namespace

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

Agent claude() {
  Agent agent;
  agent.id = "claude";
  agent.keys = {
      {"type"},      {"subtype"},
      {"cwd"},       {"entrypoint"},
      {"timestamp"}, {"customTitle"},
      {"aiTitle"},   {"message", {{"content", {{"type"}, {"name"}, {"text"}, {"input", {{"ask"}}}}}}}};
  agent.record = record;
  agent.name = "Claude";
  agent.product = "Claude Code";
  agent.color = {0.85, 0.47, 0.34, 1.0, false};
  agent.root = ".claude/projects";
  agent.depth = 2;
  agent.ending = ".jsonl";
  agent.helperLog = [](std::string_view below) {
    return below.find("/subagents/") != std::string_view::npos;
  };
  agent.app = Jump::CLAUDE_DESKTOP;
  agent.appNames = {Jump::CLAUDE_DESKTOP, "Claude", "claude-desktop"};
  agent.inApp = [](const std::optional<std::string>& host) {
    return host == "claude-desktop" || host == "claude-chat";
  };
  agent.link = [](const std::string& id) -> std::optional<std::string> {
    auto local = Jump::claudeDesktopId(id);
    if (!local) return std::nullopt;
    return "claude://code/continue?session=" + *local;
  };
  return agent;
}
