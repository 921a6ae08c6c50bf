// The filtering line reader against a full decode by nlohmann, then pruned: the same acceptance and
// the same kept values, on hand-made edge cases, on real log lines and on random mutations of them.
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "sessions/JsonLine.h"
#include "sessions/Signals.h"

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

// What a full decode keeps under a filter: objects filtered, scalars whole, every number as the double a
// mapping reads; a list as its number of elements followed by its objects that hold a kept key, filtered.
Json prune(const Json& value, const Filter& keep) {
  if (value.is_object()) {
    Json out = Json::object();
    for (const auto& field : keep) {
      if (auto found = value.find(field.name); found != value.end()) out[field.name] = prune(*found, field.keep);
    }
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array({value.size()});
    for (const auto& element : value) {
      if (!element.is_object()) continue;
      if (Json kept = prune(element, keep); !kept.empty()) out.push_back(kept);
    }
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
    Json out = Json::array({value->size()});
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

JsonLine::Reader& usual() {
  thread_local JsonLine::Reader reader;
  return reader;
}

Json read(std::string_view line, const Filter& keep = KEEP) { return shape(usual().read(line, keep)); }

// The line read from a copy, read where it stands (in a buffer whose padding and next bytes hold what
// would mislead a reader that looked at them, and must stay as they are), and decoded in full.
void expectSame(std::string_view line, JsonLine::Reader& reader = usual()) {
  Json expected = reference(line);
  EXPECT_EQ(shape(reader.read(line, KEEP)), expected) << line.substr(0, 300);
  static const std::string after = "\"\\u\\\"}{[,\n" + std::string(JsonLine::PADDING, '\\');
  std::string buffer = std::string(line) + after;
  EXPECT_EQ(shape(reader.readInPlace({buffer.data(), line.size()}, KEEP)), expected) << line.substr(0, 300);
  EXPECT_EQ(std::string_view(buffer).substr(line.size()), after);
  thread_local JsonLine::Reader fully;
  EXPECT_EQ(shape(fully.readFully(line, KEEP)), expected) << line.substr(0, 300);
}

std::vector<std::string> realLines() {
  std::vector<std::string> lines;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(REAL)) {
    if (!entry.path().string().ends_with(".jsonl")) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  return lines;
}

// One to three random edits: a JSON token or a random byte put in, bytes taken out, or the line cut.
void mutate(std::string& line, std::mt19937& random) {
  static const std::string tokens[] = {"\"", "\\", "{", "}", "[", "]", ",", ":", "\\u", "\\ud800", "e", "-", "0", " "};
  for (int edits = 1 + static_cast<int>(random() % 3); edits > 0; --edits) {
    std::size_t at = random() % (line.size() + 1);
    switch (random() % 4) {
    case 0: line.insert(at, tokens[random() % std::size(tokens)]); break;
    case 1: if (at < line.size()) line.erase(at, 1 + random() % 4); break;
    case 2: if (at < line.size()) line[at] = static_cast<char>(random() % 256); break;
    default: line.resize(at); break;
    }
  }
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
    // Kept texts with escapes decoded before the walk gives up: the full decode reads the line unchanged.
    expectSame("{\"type\":\"a\\\"b\\u00e9\\n\",\"other\":" + std::string(depth, '[') +
               std::string(depth, ']') + ",\"n\":\"\\\\\"}");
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

TEST(JsonLine, ALongListCountsItsElementsAndKeepsItsPartsUpToALimit) {
  // A million tiny numbers in a message's content, then the one part a record is read from: the list
  // counts them and keeps that part alone, whether the walk reads the line or (a number below a double's
  // range elsewhere) the full decode does.
  std::string numbers;
  for (int i = 0; i < 1'000'000; ++i) numbers += "0,";
  for (std::string other : {"0", "1e-400"}) {
    std::string line = R"({"type":"assistant","other":)" + other + R"(,"message":{"content":[)" + numbers +
                       R"({"type":"tool_use","name":"AskUserQuestion"}]}})";
    expectSame(line);
    EXPECT_EQ(read(line)["message"]["content"],
              Json::array({1'000'001, {{"type", "tool_use"}, {"name", "AskUserQuestion"}}}));
    EXPECT_EQ(Signals::read("claude", line).sig, "ask:question") << other;
  }
  // Parts past the most a line keeps are counted only.
  std::string parts;
  for (std::size_t i = 0; i < JsonLine::KEPT_ELEMENTS_MAX; ++i) parts += R"({"type":"text"},)";
  for (std::string other : {"0", "1e-400"}) {
    std::string line = R"({"type":"assistant","other":)" + other + R"(,"message":{"content":[)" + parts +
                       R"({"type":"tool_use","name":"AskUserQuestion"}]}})";
    std::string copy = line + std::string(JsonLine::PADDING, ' ');
    JsonLine::Reader reader;
    const std::function<const Value*()> reads[] = {
        [&] { return reader.read(line, KEEP); },
        [&] { return reader.readInPlace({copy.data(), line.size()}, KEEP); },
        [&] { return reader.readFully(line, KEEP); }};
    for (const auto& readLine : reads) {
      const Value* content = readLine()->find("message")->find("content");
      EXPECT_EQ(content->size(), JsonLine::KEPT_ELEMENTS_MAX + 1) << other;
      EXPECT_EQ(static_cast<std::size_t>(content->end() - content->begin()), JsonLine::KEPT_ELEMENTS_MAX);
      EXPECT_TRUE(content->end()[-1].find("type")->textIs("text"));
    }
    EXPECT_EQ(Signals::read("claude", line).sig, "answered") << other;
  }
}

TEST(JsonLine, RealLinesAndMutations) {
  std::mt19937 random(31337);
  std::vector<std::string> lines = realLines();
  ASSERT_GT(lines.size(), 1000u);
  for (const auto& line : lines) expectSame(line);
  for (int i = 0; i < 4000; ++i) {
    std::string line = lines[random() % lines.size()];
    if (line.size() > 8000) line.resize(8000);
    mutate(line, random);
    expectSame(line);
  }
}

TEST(JsonLine, GrammarEscapesNumbersAndKeys) {
  for (const std::string& line : std::initializer_list<std::string>{
           // grammar: each place a token may or may not stand
           R"({"a" "b"})", R"({"a":1 "b":2})", R"({,})", R"({"a":1,,"b":2})", R"({:1})", R"({"a"::1})",
           R"({"a":1}})", R"({"a":1}])", R"({"a":{"b":1})", R"({"other":[,1]})", R"({"other":[1,,2]})",
           R"({"other":{]})", R"({"other":[}})", R"({"other":[1}})", R"({"other":{"b":1]})", R"({"other":{"b"}})",
           R"({"other":{1:2}})", R"({"other":[[[]],[{}],{"x":[]}]})", R"({"other":[]}  )", R"({"type":"x"}"")",
           R"({"type":"x"},)", R"({"type":"x" , "n" : 1 })", "{\t\"type\"\r:\n\"x\"}", R"({"type":1"x"})",
           R"({"type":"x"1})", R"({"type":true"x"})", R"({"message":{"content":[{"type":"a"}{"type":"b"}]}})",
           R"({"message":{"content":[{"type":"a"},]}})", R"({"message":{"content":[[1,2],[]]}})",
           // words
           R"({"n":true})", R"({"n":false})", R"({"n":null})", R"({"n":True})", R"({"n":nulll})", R"({"n":tru e})",
           R"({"other":nan})", R"({"other":Infinity})", R"({"n":[true,false,null]})",
           // numbers, kept and passed over
           R"({"n":-0})", R"({"n":-0.0})", R"({"n":0e0})", R"({"n":-01})", R"({"n":00})", R"({"n":1.e5})",
           R"({"n":1e+})", R"({"n":+1})", R"({"n":0x10})", R"({"n":1_000})", R"({"n":2.})", R"({"n":-.5})",
           R"({"n":1.5e-3})", R"({"n":4e-320})", R"({"n":1e-400})", R"({"n":1E308})", R"({"n":1.8e308})",
           R"({"n":9007199254740993})", R"({"n":-9223372036854775809})", R"({"other":-1e999,"type":"t"})",
           R"({"other":1e-999,"type":"t"})", R"({"other":01,"type":"t"})", R"({"other":1.,"type":"t"})",
           "{\"n\":" + std::string(300, '9') + "}", "{\"n\":" + std::string(400, '9') + "}",
           "{\"other\":" + std::string(400, '9') + ",\"type\":\"t\"}", "{\"other\":1" + std::string(300, '0') + ".5}",
           // escapes, kept and passed over
           R"({"type":"\a"})", R"({"other":"\0"})", R"({"type":"\u00"})", R"({"type":"\uD800\u"})",
           R"({"type":"\uDBFF\uDFFF"})", R"({"type":"\uD800\\"})", R"({"other":"\uDC00"})", R"({"type":"\u0000"})",
           R"({"type":"\/\b\f\n\r\t\"\\"})", R"({"other":"x\"y","type":"\"}"})", R"({"type":"\\"})",
           R"({"type":"\\\"})", R"({"type":"\u005C"})", R"({"type":"\u005c\u0022"})",
           // keys compared as decoded text; a key given twice keeps its last value
           R"({"\u0074ype":"a"})", R"({"typ\u0065":"a","type":"b"})", R"({"type":"a","ty\u0070e":"b"})",
           R"({"ty\pe":"a"})", R"({"type\u0000":"a"})", R"({"typ\"e":"a"})", R"({"message":{"cont\u0065nt":"s"}})",
           R"({"message":{"content":"a"},"message":{"other":1}})", R"({"n":1,"n":"two","n":[3]})",
           // what comes before and after the object
           "\xEF\xBB\xBF{\"type\":\"x\"}", "\xEF\xBB\xBF", R"({"type":"x"} )", R"({"type":"x"}x)", R"({"type":"x"}{)",
           std::string("{\"type\":\"x\"}\0", 13), std::string("{\"ty\0pe\":\"x\"}", 13), std::string("{\"type\":\0}", 11),
           std::string("\0{\"type\":\"x\"}", 13), R"([])", R"("x")", R"(1)", R"(null)", R"( )", R"({)", R"(})",
       }) {
    expectSame(line);
  }
}

TEST(JsonLine, KeysToldApartByEveryByte) {
  // Names alike in length, first and last byte; names of 16 bytes and longer; keys that differ from a
  // kept name in one byte only, or are one byte longer or shorter.
  const Filter names{{"type"}, {"tzpe"}, {"cwd"}, {"sixteen_bytes_xx"}, {"a_name_of_twenty_one_"}, {"x"}};
  for (
      std::string line : {
          R"({"type":1,"tzpe":2,"tape":3,"cwd":4,"cxd":5,"Type":6,"typE":7})",
          R"({"sixteen_bytes_xx":1,"sixteen_bytez_xx":2,"sixteen_bytes_xy":2,"sixteen_bytes_x":3,"sixteen_bytes_xxx":4})",
          R"({"a_name_of_twenty_one_":1,"a_name_of_twenty_one":2,"a_name_of_twenty_onE_":3})",
          R"({"a_name_of_twenty_one_":1,"x":2,"tzpe":3,"cw":4,"cwdd":5,"":6,"xx":7})",
          R"({"tzpe":{"type":1},"tape":2,"x":[{"x":1}],"type":[1]})",
      }) {
    EXPECT_EQ(read(line, names), prune(Json::parse(line), names)) << line;
  }
}

TEST(JsonLine, SmallRecordsMutatedAtRandom) {
  // Every small object in the real lines, whole and with its text escaped as \u, inside a record the
  // filter reaches into, then mutated: many short lines, each compared with a full decode.
  std::vector<std::string> records;
  for (const auto& line : realLines()) {
    Json full = Json::parse(line, nullptr, false);
    if (!full.is_object()) continue;
    for (const auto& [key, value] : full.items()) {
      if (!value.is_object() || value.dump().size() > 300) continue;
      records.push_back(Json{{"type", key}, {"message", {{"content", Json::array({value, value.dump()})}}}}.dump());
      records.push_back(Json{{"other", value}, {"n", records.size()}}.dump(-1, ' ', true));
    }
  }
  ASSERT_GT(records.size(), 100u);
  std::mt19937 random(4242);
  for (int i = 0; i < 100000; ++i) {
    std::string line = records[random() % records.size()];
    mutate(line, random);
    expectSame(line);
  }
}

TEST(JsonLine, PortableFirstStage) {
  // On a processor without the vector units simdjson's fast first stages need, its portable one runs,
  // which leaves raw control characters and UTF-8 to the walk.
  const simdjson::implementation* portable = simdjson::get_available_implementations()["fallback"];
  if (!portable || !portable->supported_by_runtime_system()) GTEST_SKIP() << "no portable simdjson";
  const simdjson::implementation* active = simdjson::get_active_implementation();
  simdjson::get_active_implementation() = portable;
  JsonLine::Reader reader;
  simdjson::get_active_implementation() = active;

  std::mt19937 random(7);
  std::vector<std::string> lines = realLines();
  for (const auto& line : lines) expectSame(line, reader);
  for (const std::string& text : std::initializer_list<std::string>{"tab\there", std::string("nul\0in", 6), "\x01", "\x1f", "caf\xc3\xa9", "\xc3", "\xed\xa0\x80", "\xff"}) {
    expectSame("{\"type\":\"" + text + "\"}", reader);
    expectSame("{\"other\":\"" + text + "\",\"type\":\"t\"}", reader);
  }
  for (int i = 0; i < 2000; ++i) {
    std::string line = lines[random() % lines.size()];
    if (line.size() > 4000) line.resize(4000);
    mutate(line, random);
    expectSame(line, reader);
  }
}

TEST(JsonLine, OneReaderForShortAndLongLines) {
  // The reader's memory grows for a long line and is given back at the next usual one.
  JsonLine::Reader reader;
  for (std::size_t size : {10u, 2u << 20, 500u << 10, (64u << 10) + 1, 10u, 3u << 20, 100u}) {
    std::string text;
    while (text.size() < size) text += "line \\\"quoted\\\" \\u00e9\\n";
    std::string line = R"({"other":")" + text + R"(","type":")" + text.substr(0, 24) + "\"}";
    EXPECT_EQ(shape(reader.read(line, KEEP)), (Json{{"type", "line \"quoted\" \u00e9\n"}}));
  }
}
