/*
 * Compares parse_log_json_line with written-out expectations and with Json::parse, the general
 * parser whose result it has to reproduce. Small tables check single rules through the text
 * plain_json gives, where key order and the difference between 1 and 1.0 show. The line filter
 * looks_like_json_line and the trimming of a reused simdjson parser are tested apart from it. The
 * last test runs filter, decoding and both parsers over whole logs, and skips itself when no line
 * could be compared.
 */
#include "common/log_json.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/simdjson_value.h"
#include "common/text_lines.h"
#include "support/real_logs.h"
#include "support/shared_data.h"

namespace tovrin {
namespace {

struct LineCase {
  const char* name;
  std::string line;
  // nullopt marks a line the parser must refuse.
  std::optional<std::string> expected;  // plain_json of the value, non-ASCII kept
};

TEST(ParseLogJsonLine, ReadsValuesAndRefusesWhatIsNotJson) {
  // A repeated key keeps its first place and takes its last value: in duplicate_key, a is 1, then
  // b is 2, then a becomes {"c": 3} and still stands before b. An integer too large for 64 bits is
  // accepted as a double, not refused.
  const std::vector<LineCase> cases = {
      {"scalars", R"({"a":1,"b":[true,null,1.5,"x"],"c":{}})", R"({"a": 1, "b": [true, null, 1.5, "x"], "c": {}})"},
      {"blanks_around", " \t{\"a\":1}\t ", R"({"a": 1})"},
      {"key_order_of_text", R"({"z":1,"a":2,"m":3})", R"({"z": 1, "a": 2, "m": 3})"},
      {"duplicate_key", R"({"a":1,"b":2,"a":{"c":3}})", R"({"a": {"c": 3}, "b": 2})"},
      {"integer_range", R"({"u":18446744073709551615,"i":-9223372036854775808})",
       R"({"u": 18446744073709551615, "i": -9223372036854775808})"},
      {"floats_stay_floats", R"({"f":1.0,"e":1e2,"i":100,"n":-0.5})", R"({"f": 1.0, "e": 100.0, "i": 100, "n": -0.5})"},
      {"integer_past_64_bits", R"({"n":123456789012345678901234567890})", R"({"n": 1.2345678901234568e+29})"},
      {"escapes", R"({"s":"\u00e9\ud83d\ude00\n\"/"})", "{\"s\": \"\xc3\xa9\xf0\x9f\x98\x80\\n\\\"/\"}"},
      {"not_json", "{not json}", std::nullopt},
      {"two_objects", R"({"a":1}{"b":2})", std::nullopt},
      {"unclosed", R"({"a":1)", std::nullopt},
      {"raw_tab_in_string", "{\"a\":\"x\ty\"}", std::nullopt},
      {"trailing_comma", R"({"a":1,})", std::nullopt},
      {"invalid_utf8", "{\"a\":\"\xff\"}", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto value = parse_log_json_line(c.line);
    if (!c.expected) {
      EXPECT_FALSE(value.has_value()) << c.name;
      continue;
    }
    ASSERT_TRUE(value.has_value()) << c.name;
    EXPECT_EQ(plain_json(*value, false), *c.expected) << c.name;
  }
}

// Objects of many members find repeated keys another way than small ones;
// both keep the general parser's rule (first place, last value).
TEST(ParseLogJsonLine, RepeatedKeysOfLargeObjectsKeepTheirFirstPlace) {
  // The two repeats come on top, so the texts hold 5, 34, 35 and 502 members. With 3 the result is
  // k0 null, k1 "last", k2 2; k1 is repeated before k0, so taking the order of the repeats would
  // show.
  for (const int members : {3, 32, 33, 500}) {
    std::string text = "{";
    for (int i = 0; i < members; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    text += "\"k1\":\"last\",\"k0\":null}";
    const auto value = parse_log_json_line(text);
    ASSERT_TRUE(value.has_value()) << members;
    EXPECT_EQ(plain_json(*value), plain_json(Json::parse(text))) << members;
  }
}

TEST(ParseLogJsonLine, KeepsNumberKindsAsTheGeneralParserDoes) {
  const std::string text = R"({"u":7,"i":-7,"f":7.0,"big":18446744073709551615})";
  const auto value = parse_log_json_line(text);
  ASSERT_TRUE(value.has_value());
  const Json reference = Json::parse(text);
  for (const char* key : {"u", "i", "f", "big"}) {
    // Kinds are compared through type(), since == between JSON numbers converts them and would let
    // 7 pass for 7.0.
    EXPECT_EQ((*value)[key].type(), reference[key].type()) << key;
  }
}

// Depth 3 around 1 gives {"a":[[1]]}. The depth must be at least 1, as depth - 1 is unsigned and
// would wrap.
std::string nested_line(std::size_t depth, std::string_view inner) {
  // The object itself is one level.
  std::string line = "{\"a\":";
  line.append(depth - 1, '[');
  line += inner;
  line.append(depth - 1, ']');
  line += '}';
  return line;
}

TEST(ParseLogJsonLine, RefusesNestingBeyondTheLimit) {
  const auto deepest = parse_log_json_line(nested_line(MAX_LINE_DEPTH, "1"));
  ASSERT_TRUE(deepest.has_value());
  EXPECT_TRUE((*deepest)["a"].is_array());
  EXPECT_FALSE(parse_log_json_line(nested_line(MAX_LINE_DEPTH + 1, "1")).has_value());
  // The general parser that takes over for huge integers keeps the limit.
  EXPECT_TRUE(parse_log_json_line(nested_line(MAX_LINE_DEPTH, "123456789012345678901234567890")).has_value());
  EXPECT_FALSE(parse_log_json_line(nested_line(MAX_LINE_DEPTH + 1, "123456789012345678901234567890")).has_value());
  // Far past the limit the answer must still be a refusal, not a stack used up by recursion.
  EXPECT_FALSE(parse_log_json_line(nested_line(200000, "1")).has_value());
}

struct ShapeCase {
  std::string line;
  bool expected;
};

// Only the outer shape counts, so {not json} passes and is left to the parser. Form feed and
// carriage return are not skipped like spaces and tabs.
TEST(LooksLikeJsonLine, WantsBracesInsideSpacesAndTabs) {
  const std::vector<ShapeCase> cases = {
      {"{}", true},    {"{ }", true},     {" \t{x} \t", true}, {"{not json}", true}, {"{", false},
      {"}", false},    {"", false},       {"  ", false},       {"a{}", false},       {"{} x", false},
      {"[{}]", false}, {"\x0c{}", false}, {"{}\r", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(looks_like_json_line(c.line), c.expected) << ::testing::PrintToString(c.line);
  }
}

// A reused parser gives back the buffers a long text made it grow, once
// its document is done with, and keeps those of ordinary texts.
TEST(ParserBuffersTrim, AParserKeepsNoBuffersOfALongText) {
  simdjson::dom::parser parser;
  const auto parse_within_trim = [&parser](const std::string& text) {
    // Declared before root, so it is destroyed after it: the trim happens once the document is no
    // longer used.
    const ParserBuffersTrim trim(parser);
    simdjson::dom::element root;
    EXPECT_EQ(parser.parse(text).get(root), simdjson::SUCCESS);
  };
  parse_within_trim(R"({"a": [1, 2, 3]})");
  EXPECT_GT(parser.capacity(), 0u);
  // Four times the kept capacity forces the parser to grow beyond it, so the next check can hold
  // only if the buffers were given back.
  parse_within_trim("{\"long\": \"" + std::string(4 * KEPT_PARSER_CAPACITY, 'x') + "\"}");
  EXPECT_LE(parser.capacity(), KEPT_PARSER_CAPACITY);
  parse_within_trim(R"({"b": 2})");
  EXPECT_GT(parser.capacity(), 0u);
  EXPECT_LE(parser.capacity(), KEPT_PARSER_CAPACITY);
}

// On real logs the fast path must give exactly what the general parser
// gives, key order and number kinds included.
TEST(ParseLogJsonLine, AgreesWithTheGeneralParserOnRealLogs) {
  const std::vector<std::string> logs = {"session_2026-06-17_1708_brawl", "session_2026-02-23_0000_standard-bo1"};
  std::size_t compared = 0;
  for (const auto& name : logs) {
    const std::filesystem::path log = tovrin::testing::real_log(name);
    if (log.empty()) continue;
    const std::string text = read_file(log);
    for_each_line(text, [&](std::string_view raw, std::size_t number) {
      if (!looks_like_json_line(raw)) return true;
      // The parser refuses invalid UTF-8, so the raw bytes are decoded first.
      const std::string line = decode_utf8_lossy(raw);
      const auto fast = parse_log_json_line(line);
      // With false as the last argument a bad line gives a discarded value instead of an
      // exception, so refusal by both parsers counts as agreement.
      const Json general = Json::parse(line, nullptr, false);
      EXPECT_EQ(fast.has_value(), !general.is_discarded()) << name << " line " << number;
      if (fast && !general.is_discarded()) {
        EXPECT_EQ(*fast, general) << name << " line " << number;
        EXPECT_EQ(report_json(*fast), report_json(general)) << name << " line " << number;
        ++compared;
      }
      return true;
    });
  }
  if (compared == 0)
    TOVRIN_SKIP_WITHOUT_SHARED_DATA() << "The real logs under " << TOVRIN_SHARED_DIR << "/real-logs are not available.";
}

}  // namespace
}  // namespace tovrin
