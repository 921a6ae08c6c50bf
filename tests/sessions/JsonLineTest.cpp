// The filtering line decoder against a full decode by nlohmann, then pruned: the same acceptance and
// the same kept values, on hand-made edge cases, on real log lines and on random mutations of them.
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "sessions/JsonLine.h"

namespace {

using Json = nlohmann::json;
using JsonLine::Filter;

const std::filesystem::path REAL = std::filesystem::path(QUILLO_SOURCE_DIR) / "tests/fixtures/real-logs";

const Filter KEEP{{"type"},
                  {"n"},
                  {"message", {{"content", {{"type"}, {"name"}, {"input", {{"ask"}}}}}}},
                  {"payload", {{"type"}, {"source"}, {"cwd"}}},
                  {"data", {{"toolRequests"}}}};

Json reference(std::string_view line) {
  auto full = Json::parse(line.begin(), line.end(), nullptr, false);
  return full.is_object() ? JsonLine::prune(full, KEEP) : Json();
}

void expectSame(std::string_view line) {
  // nlohmann takes a NUL byte outside a string as the end of its input; the scanner refuses the line.
  if (line.find('\0') != std::string_view::npos) {
    auto decoded = JsonLine::decode(line, KEEP);
    if (!decoded.is_null()) {
      EXPECT_EQ(decoded, reference(line));
    }
    return;
  }
  EXPECT_EQ(JsonLine::decode(line, KEEP), reference(line)) << line.substr(0, 300);
}

} // namespace

TEST(JsonLine, EdgeCases) {
  for (const char* line : {
           R"({})", R"( { "type" : "x" } )", "{\"type\":\"x\"}\r", R"({"type":"x"} x)", R"({"type":"x",})",
           R"({"type":"x"}{})", R"({"type"})", R"({"type":})", R"({type:"x"})", R"({'type':'x'})", R"([{"type":"x"}])",
           R"("text")", R"(12)", R"()", R"({"other":[1,2,{"a":[[],{}]}],"type":"x"})", R"({"other":[1,2,}],"type":"x"})",
           R"({"other":[1 2]})", R"({"other":{"a" 1}})", R"({"other":{"a":1,}})", R"({"other":[1,]})", R"({"other":]})",
           R"({"n":-0})", R"({"n":01})", R"({"n":1.})", R"({"n":.5})", R"({"n":1e5})", R"({"n":1E+5})", R"({"n":1e})",
           R"({"n":-})", R"({"n":1e999})", R"({"n":-1e999})", R"({"n":1e-999})", R"({"n":123456789012345678901234567890})",
           R"({"n":18446744073709551615})", R"({"n":-9223372036854775808})", R"({"n":1.5e3})", R"({"other":1e999})",
           R"({"n":true})", R"({"n":tru})", R"({"n":nul})", R"({"n":falsey})", R"({"n":null})",
           R"({"type":"a\"b\\c\/d\b\f\n\r\t"})", R"({"type":"\u00e9\u4e2d"})", R"({"type":"\ud83d\ude00"})",
           R"({"type":"\ud83d"})", R"({"type":"\ude00"})", R"({"type":"\ud83d\u0041"})", R"({"type":"\x"})",
           R"({"type":"\u12"})", R"({"type":"\u12G4"})", R"({"other":"\ud83dx"})", R"({"ty\u0070e":"escaped key"})",
           R"({"type":"first","type":"second"})", R"({"message":{"content":"plain"}})",
           R"({"message":{"content":[{"type":"tool_use","name":"Edit","input":{"ask":"?","file":"x"}},[1],7,"s"]}})",
           R"({"payload":{"type":"session_meta","source":{"subagent":{"deep":[1,2]}},"cwd":"/w"}})",
           R"({"data":{"toolRequests":[{"name":"view","arguments":{"path":"/x"}}]}})",
       }) {
    expectSame(line);
  }
}

TEST(JsonLine, BytesInStrings) {
  std::vector<std::string> strings{
      "caf\xc3\xa9", "\xe4\xb8\xad", "\xf0\x9f\x98\x80", "\xef\xbf\xbf", "\xf4\x8f\xbf\xbf", // well formed
      "\xc3", "\xc0\xaf", "\xc1\xbf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf0\x80\x80\xaf", "\xf4\x90\x80\x80",
      "\xf5\x80\x80\x80", "\xff", "\x80", "\xe4\xb8", "\x7f", std::string("a\x01z"), std::string("tab\there"),
      std::string("nul\0in", 6)};
  for (const auto& s : strings) {
    expectSame("{\"type\":\"" + s + "\"}");
    expectSame("{\"other\":\"" + s + "\"}");
  }
}

TEST(JsonLine, ByteOrderMarkAndDepthsAroundTheLimit) {
  expectSame("\xEF\xBB\xBF{\"type\":\"x\"}");
  expectSame("\xEF\xBB\xBF \xEF\xBB\xBF{\"type\":\"x\"}");
  expectSame("\xEF\xBB{\"type\":\"x\"}");
  expectSame(" \xEF\xBB\xBF{\"type\":\"x\"}");
  for (std::size_t depth : {1000u, 1023u, 1024u, 1025u, 3000u}) {
    expectSame("{\"other\":" + std::string(depth, '[') + std::string(depth, ']') + ",\"type\":\"x\"}");
    expectSame(R"({"message":{"content":[)" + std::string(depth, '{') + "}]}}");
    std::string kept = R"({"message":{"content":[{"type":"text","input":)";
    for (std::size_t i = 0; i < depth; ++i) kept += R"({"a":)";
    expectSame(kept + "1" + std::string(depth, '}') + "}]}}");
  }
}

TEST(JsonLine, DeepNestingNeitherCrashesNorPasses) {
  std::string deep = "{\"other\":" + std::string(1 << 20, '[') + std::string(1 << 20, ']') + ",\"type\":\"x\"}";
  EXPECT_EQ(JsonLine::decode(deep, KEEP), (Json{{"type", "x"}}));
  std::string unclosed = "{\"message\":{\"content\":[" + std::string(1 << 20, '{') + "}";
  EXPECT_TRUE(JsonLine::decode(unclosed, KEEP).is_null());
}

TEST(JsonLine, RealLinesAndMutations) {
  std::mt19937 random(31337);
  std::vector<std::string> lines;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(REAL)) {
    if (!entry.path().string().ends_with(".jsonl")) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  ASSERT_GT(lines.size(), 1000u);
  for (const auto& line : lines) expectSame(line);
  const std::string tokens[] = {"\"", "\\", "{", "}", "[", "]", ",", ":", "\\u", "\\ud800", "e", "-", "0", " "};
  for (int i = 0; i < 4000; ++i) {
    std::string line = lines[random() % lines.size()];
    if (line.size() > 8000) line.resize(8000);
    for (int edits = 1 + static_cast<int>(random() % 3); edits > 0; --edits) {
      std::size_t at = random() % (line.size() + 1);
      switch (random() % 4) {
      case 0: line.insert(at, tokens[random() % std::size(tokens)]); break;
      case 1: if (at < line.size()) line.erase(at, 1 + random() % 4); break;
      case 2: if (at < line.size()) line[at] = static_cast<char>(random() % 256); break;
      default: line.resize(at); break;
      }
    }
    expectSame(line);
  }
}
