#pragma once
// Claude Code log lines of one session, as the agent writes them: a prompt in a project folder, a tool
// call and its result, a question to the user, and the end of the turn.
#include <string>

namespace ClaudeLines {

inline const std::string PROMPT =
    R"({"type":"user","cwd":"/w/app","entrypoint":"cli","message":{"content":"go"}})";
inline const std::string TOOL = R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Bash"}]}})";
inline const std::string RESULT =
    R"({"type":"user","message":{"content":[{"type":"tool_result","content":"ok"}]}})";
inline const std::string QUESTION =
    R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"AskUserQuestion"}]}})";
inline const std::string STOP = R"({"type":"system","subtype":"stop_hook_summary"})";

} // namespace ClaudeLines
