// The filtering line reader against a full decode by nlohmann, then pruned: the same acceptance and
// the same kept values, on hand-made edge cases, on real log lines and on random mutations of them.
#include <filesystem>
#include <fstream>
#include <random>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sessions/JsonLine.h"

namespace {

using Json = nlohmann::json;
using JsonLine::Filter;
using JsonLine::Value;

const std::filesystem::path REAL = std::filesystem::path(QUILLO_SOURCE_DIR) / "tests/fixtures/real-logs";

const Filter KEEP{{"type"},
                  {"n"},
                  {"message", {{"content", {{"type"}, {"name"}, {"text"}, {"input", {{"ask"}}}}}}},
                  {"payload", {{"type"}, {"source"}, {"cwd"}}},
                  {"data", {{"toolRequests"}}}};

// What a full decode keeps under a filter: objects filtered, lists of filtered objects (lists inside
// them kept empty), scalars whole; every number as the double a mapping reads.
Json prune(const Json& value, const Filter& keep) {
  if (value.is_object()) {
    Json out = Json::object();
    for (const auto& field : keep) {
      if (auto found = value.find(field.name); found != value.end()) out[field.name] = prune(*found, field.keep);
    }
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& element : value) out.push_back(element.is_array() ? Json::array() : prune(element, keep));
    return out;
  }
  if (value.is_number()) return value.get<double>();
  return value;
}

Json reference(std::string_view line) {
  if (line.find('\0') != std::string_view::npos) return Json(); // no record, whatever follows the NUL
  auto full = Json::parse(line.begin(), line.end(), nullptr, false);
  return full.is_object() ? prune(full, KEEP) : Json();
}

// The kept values as JSON, for comparing.
Json shape(const Value* value) {
  if (!value) return Json();
  switch (value->type()) {
  case Value::Type::Object: {
    Json out = Json::object();
    for (const auto& field : *value) out[std::string(field.key())] = shape(&field);
    return out;
  }
  case Value::Type::Array: {
    Json out = Json::array();
    for (const auto& element : *value) out.push_back(shape(&element));
    return out;
  }
  case Value::Type::String: return value->text();
  case Value::Type::Number: return value->number();
  case Value::Type::Boolean: return value->boolean();
  case Value::Type::Null: return nullptr;
  }
  return Json();
}

Json read(std::string_view line, const Filter& keep = KEEP) {
  thread_local JsonLine::Reader reader;
  return shape(reader.read(line, keep));
}

void expectSame(std::string_view line) {
  Json expected = reference(line);
  EXPECT_EQ(read(line), expected) << line.substr(0, 300);
  thread_local JsonLine::Reader fully;
  EXPECT_EQ(shape(fully.readFully(line, KEEP)), expected) << line.substr(0, 300);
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
           // a value followed by a colon, where a reader that skips values could take it for a key
           R"({"other":{"a":"x":"y"},"type":"t"})", R"({"other":["x":"y"],"type":"t"})", R"({"type":"x":"y"})",
           R"({"other":"a\n":"b","type":"t"})", R"({"other":["a\n":"b"]})", R"({"other":1:2,"type":"t"})",
           R"({"other":true:1})", R"({"other":null:"x"})", R"({"message":{"content":[{"type":"a":"b"}]}})",
           R"({"message":{"content":[{"text":"a\"b","type":"te\u0078t"},{"text":"\u005b]"}]}})",
           R"({"message":{"content":[{"text":"\ud83d\ude00 \u0000 \t"}]}})",
           R"({"type":"\ud83d\ud83d"})", R"({"type":"\uD83D\uDE00"})", R"({"type":"\ud83d\n"})",
           R"({"other":"\udbff\udfff\ud800\udc00","type":"t"})", R"({"other":"\udc00\ud800","type":"t"})",
           R"({"type":"\u"})", R"({"type":"\uFFFF\u00"})", R"({"type":"\U0041"})", R"({"type":"\'"})",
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

TEST(JsonLine, EscapesAcrossBlocksOfBytes) {
  // Escapes are found 64 bytes at a time: runs of backslashes of every length, ending just before, on
  // and after each block edge, followed by each kind of byte an escape may or may not begin with.
  const std::vector<std::string> after{"n", "\"", "/", "u0041", "ud83d\\ude00", "ud83d", "ude00", "x", "u12", " ", ""};
  for (std::size_t run = 1; run <= 5; ++run) {
    for (std::size_t at : {0u, 50u, 60u, 62u, 63u, 64u, 65u, 126u, 127u, 128u}) {
      for (const auto& next : after) {
        std::string text = std::string(at, 'a') + std::string(run, '\\') + next;
        expectSame("{\"type\":\"" + text + "\"}");
        expectSame("{\"other\":\"" + text + "\",\"type\":\"t\"}");
        // The line's last bytes, where the padding follows.
        std::string line = "{\"type\":\"t\",\"o\":\"" + text;
        expectSame(line);
        expectSame(line + "\"}");
      }
    }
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
  EXPECT_EQ(read(deep), (Json{{"type", "x"}}));
  std::string unclosed = "{\"message\":{\"content\":[" + std::string(1 << 20, '{') + "}";
  EXPECT_TRUE(read(unclosed).is_null());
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
