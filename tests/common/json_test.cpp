/*
 * Pins the exact bytes the JSON writers give, the limits and error texts of the readers, the
 * rounding of doubles, and what the field helpers return for values of the wrong kind. Many tests
 * walk a table of cases and print the case on failure, so one run shows each row that broke.
 * Writer tests compare against fixed texts first, and then show that documents joined from
 * separately written parts equal the same value written whole. Tests that need real files use a
 * fixture with its own temporary directory.
 */
#include "common/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace tovrin {
namespace {

// Stored forms feed SHA-256 values kept on disk: these bytes must never
// change.  Expected texts are exactly what Python's json.dumps and float
// repr give for the same values.
struct FloatCase {
  double value;
  const char* expected;
};

TEST(JsonWriter, FloatsPrintAsShortestRoundTripDigits) {
  const std::vector<FloatCase> cases = {
      {0.0001, "0.0001"},
      {2.0, "2.0"},
      {123456789012345.0, "123456789012345.0"},
      {0.1, "0.1"},
      {1.5, "1.5"},
      {1e-05, "1e-05"},
      {1e16, "1e+16"},
      {1.5e300, "1.5e+300"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {1234567890123456.0, "1234567890123456.0"},
      {1e15, "1000000000000000.0"},
      {0.00012345, "0.00012345"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {1e22, "1e+22"},
      {100.0, "100.0"},
      {1.0 / 3.0, "0.3333333333333333"},
      {2.675, "2.675"},
      {-1.5e-7, "-1.5e-07"},
      {9007199254740993.0, "9007199254740992.0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plain_json(Json(c.value)), c.expected) << c.expected;
  }
}

// The two extremes catch shortcuts: the lowest signed value has no positive counterpart to negate
// into, and the highest unsigned one would turn into -1 if it went through a signed type.
TEST(JsonWriter, IntegersPrintAsWholeNumbers) {
  EXPECT_EQ(plain_json(Json(0)), "0");
  EXPECT_EQ(plain_json(Json(-1)), "-1");
  EXPECT_EQ(plain_json(Json(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
  EXPECT_EQ(plain_json(Json(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
}

// JSON has no spelling for these values. The array form shows that the check reaches nested values
// too, not just the top one.
TEST(JsonWriter, RefusesNanAndInfinities) {
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    EXPECT_THROW(plain_json(Json(bad)), JsonError);
    EXPECT_THROW(report_json(Json::array({1, bad})), JsonError);
  }
}

struct StringCase {
  // Printed on failure in place of the input, which may hold control bytes or invalid UTF-8.
  const char* name;
  // A std::string rather than a pointer, so that the "nul" row can carry a zero byte in its
  // middle.
  std::string input;
  bool ensure_ascii;
  std::string expected;
};

TEST(JsonWriter, EscapesStringsByTheChosenRule) {
  // U+1F600 lies above 16 bits, so its escape is a surrogate pair: 0x1F600 - 0x10000 = 0xF600,
  // whose upper ten bits give d83d and lower ten de00. In the "invalid_ascii" row the cut-off e2
  // 82 is one replacement; after the "a", ff gives one, c0 80 two, ed a0 80 three and the cut-off
  // f0 9f 98 one, seven in all. That input is split into two literals because a hex escape would
  // otherwise take the following "a" as a digit.
  const std::vector<StringCase> cases = {
      {"specials_ascii", "a/\"\\\x01\x1f\x7f\n\r\t\b\f\xe2\x80\xa8", true,
       R"("a/\"\\\u0001\u001f\u007f\n\r\t\b\f\u2028")"},
      {"specials_kept", "a/\"\\\x01\x1f\x7f\n\r\t\b\f\xe2\x80\xa8", false,
       "\"a/\\\"\\\\\\u0001\\u001f\x7f\\n\\r\\t\\b\\f\xe2\x80\xa8\""},
      {"bmp_and_astral_ascii", "\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80", true, R"("\u00e9\u4e2d\ud83d\ude00")"},
      {"bmp_and_astral_kept", "\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80", false,
       "\"\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80\""},
      {"nul", std::string("a\0b", 3), true, R"("a\u0000b")"},
      {"replacement_char_itself", "\xef\xbf\xbd", true, R"("\ufffd")"},
      // Each maximal invalid subsequence is one U+FFFD.
      {"invalid_ascii",
       "\xe2\x82"
       "a\xff\xc0\x80\xed\xa0\x80\xf0\x9f\x98",
       true, R"("\ufffda\ufffd\ufffd\ufffd\ufffd\ufffd\ufffd\ufffd")"},
      {"invalid_kept",
       "x\xff"
       "y\xf0\x9f\x98",
       false, "\"x\xef\xbf\xbdy\xef\xbf\xbd\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plain_json(Json(c.input), c.ensure_ascii), c.expected) << c.name;
  }
}

// Keys go in out of order at both levels, b before a and z before y, so that sorted and insertion
// order give different texts. Empty containers, a float, null and a non-ASCII key and value let
// each form show its own treatment of them.
Json sample_record() {
  Json value = Json::object();
  value["b"] = 1;
  value["a"] = Json::array({1, 2.5, Json::object()});
  value["c"] = Json::object();
  value["c"]["z"] = nullptr;
  value["c"]["y"] = true;
  value["d"] = Json::array();
  value["\xc3\xa9"] = "\xc3\xbc\xf0\x9f\x98\x80";
  return value;
}

// The forms differ in four choices: key order, white space, escaping and the final line break.
// Reports and the plain form keep insertion order; the hash and canonical forms sort at every
// level, so equal contents give equal bytes however the object was built.
TEST(JsonWriter, NamedFormsGiveTheirExactBytes) {
  const Json value = sample_record();
  EXPECT_EQ(report_json(value),
            "{\n  \"b\": 1,\n  \"a\": [\n    1,\n    2.5,\n    {}\n  ],\n  \"c\": {\n    \"z\": null,\n"
            "    \"y\": true\n  },\n  \"d\": [],\n  \"\\u00e9\": \"\\u00fc\\ud83d\\ude00\"\n}");
  EXPECT_EQ(report_json(value, false),
            "{\n  \"b\": 1,\n  \"a\": [\n    1,\n    2.5,\n    {}\n  ],\n  \"c\": {\n    \"z\": null,\n"
            "    \"y\": true\n  },\n  \"d\": [],\n  \"\xc3\xa9\": \"\xc3\xbc\xf0\x9f\x98\x80\"\n}");
  EXPECT_EQ(compact_hash_json(value),
            R"({"a":[1,2.5,{}],"b":1,"c":{"y":true,"z":null},"d":[],"\u00e9":"\u00fc\ud83d\ude00"})");
  // The one form here that ends with a line break, and it keeps non-ASCII text as UTF-8.
  EXPECT_EQ(canonical_json_bytes(value),
            "{\n  \"a\": [\n    1,\n    2.5,\n    {}\n  ],\n  \"b\": 1,\n  \"c\": {\n    \"y\": true,\n"
            "    \"z\": null\n  },\n  \"d\": [],\n  \"\xc3\xa9\": \"\xc3\xbc\xf0\x9f\x98\x80\"\n}\n");
  EXPECT_EQ(plain_json(value),
            R"({"b": 1, "a": [1, 2.5, {}], "c": {"z": null, "y": true}, "d": [], "\u00e9": "\u00fc\ud83d\ude00"})");
  EXPECT_EQ(plain_json(value, false),
            "{\"b\": 1, \"a\": [1, 2.5, {}], \"c\": {\"z\": null, \"y\": true}, \"d\": [], "
            "\"\xc3\xa9\": \"\xc3\xbc\xf0\x9f\x98\x80\"}");
}

// An empty container gets no inner line break even where indentation is on, also when nested.
TEST(JsonWriter, EmptyContainersStayOnOneLine) {
  EXPECT_EQ(report_json(Json::object()), "{}");
  EXPECT_EQ(report_json(Json::array()), "[]");
  EXPECT_EQ(canonical_json_bytes(Json::object()), "{}\n");
  EXPECT_EQ(report_json(Json::array({Json::array(), Json::object()})), "[\n  [],\n  {}\n]");
}

// U+1F600 starts with the unit d83d in UTF-16, so sorting by 16-bit units would put it before
// U+FFFF. Code point order, which UTF-8 byte order matches, puts it last.
TEST(JsonWriter, SortsKeysByCodePoint) {
  Json value = Json::object();
  value["a"] = 2;
  value["\xf0\x9f\x98\x80"] = 5;  // U+1F600 sorts after U+FFFF
  value["B"] = 1;
  value["\xef\xbf\xbf"] = 6;
  value["\xc3\xa9"] = 3;
  value["Z"] = 4;
  JsonWriteOptions options;
  options.sort_keys = true;
  EXPECT_EQ(write_json(value, options),
            "{\"B\": 1, \"Z\": 4, \"a\": 2, \"\xc3\xa9\": 3, \"\xef\xbf\xbf\": 6, \"\xf0\x9f\x98\x80\": 5}");
}

// Compact drops the space after the colon, while the indent still gives each item its own line.
TEST(JsonWriter, CombinesIndentWithCompactSeparators) {
  JsonWriteOptions options;
  options.indent = 4;
  options.compact = true;
  EXPECT_EQ(write_json(Json::parse(R"({"k": [1, "v"]})"), options),
            "{\n    \"k\":[\n        1,\n        \"v\"\n    ]\n}");
}

// A value written at a depth is the text it has nested that deep, so that
// parts of one document can be written apart and joined.
TEST(JsonWriter, WritesAValueAsNestedAtTheGivenDepth) {
  // The text holds an escaped line break, so a line break in the output comes from the layout
  // alone and not from the data.
  const Json value = Json::parse(R"({"k": [1, {"n": "line\nbreak"}], "e": []})");
  const Json holder = Json::array({Json::object({{"inner", value}})});
  const std::string whole = report_json(holder, false);
  JsonWriteOptions options;
  options.indent = 2;
  // The value sits inside an array and an object, hence two levels. Depth shifts the lines after
  // the first; the first line gets no indent because the text it is joined to has supplied it.
  options.depth = 2;
  const std::string nested = write_json(value, options);
  EXPECT_EQ(whole, "[\n  {\n    \"inner\": " + nested + "\n  }\n]");
  // At depth 0 with an indent of 2 and the default options, the text is that of the report form
  // with UTF-8 kept.
  options.depth = 0;
  EXPECT_EQ(write_json(value, options), report_json(value, false));
}

TEST(JsonWriter, KeepsScalarsAtTopLevel) {
  EXPECT_EQ(report_json(Json("x")), "\"x\"");
  EXPECT_EQ(report_json(Json(nullptr)), "null");
  EXPECT_EQ(canonical_json_bytes(Json(false)), "false\n");
}

// A list joined from its items' texts, or written piece by piece, has the
// bytes of the list written whole, whatever its items hold: nested containers, texts with escaped
// line breaks, non-ASCII, empty containers and scalars.
TEST(JsonWriter, ListJoinedFromItemTextsIsTheListWrittenWhole) {
  const Json nested = Json::parse(R"({"game_id": "g", "turns": [{"n": 1, "text": "a\nb"}, []], "e": {}})");
  const Json lists[] = {
      Json::array(),
      Json::array({nested}),
      Json::array({nested, Json("x\ny"), Json(nullptr), Json::array({Json::array({1, 2.5})}), Json::object()}),
      Json::array({Json("\xc3\xa9\xf0\x9f\x98\x80"), 7}),
  };
  for (const Json& list : lists) {
    std::vector<std::string> items;
    // Each item is written as if already one level deep, so joining adds just brackets, commas,
    // line breaks and the first line's indent.
    for (const Json& item : list) items.push_back(report_json_list_item(item));
    EXPECT_EQ(report_json_list({items.begin(), items.end()}), report_json(list)) << report_json(list);
    std::string joined;
    // The pieces are views, so the item texts have to stay alive until the join is done.
    for (const std::string_view piece : report_json_list_pieces({items.begin(), items.end()})) joined += piece;
    EXPECT_EQ(joined, report_json(list)) << report_json(list);
  }
  // The item's members stand at 4 spaces and its closing brace at 2, its place inside the list.
  // The opening brace has no indent of its own.
  EXPECT_EQ(report_json_list_item(Json::parse(R"({"a": [1]})")), "{\n    \"a\": [\n      1\n    ]\n  }");
}

// The same for an object joined from its members' texts: keys that need
// escaping, non-ASCII keys, nested and empty values, no members at all.
TEST(JsonWriter, ObjectJoinedFromMemberTextsIsTheObjectWrittenWhole) {
  const Json objects[] = {
      Json::object(),
      Json::parse(R"({"a": 1})"),
      Json::parse(R"({"ev\"ent\n": {"decks": [{"id": 1}, []], "name": null}, "\u00e9\ud83d\ude00": "x\ny", "e": {}})"),
  };
  for (const Json& object : objects) {
    std::vector<std::string> members;
    // Walks with iterators because both the key and the value are needed for a member's text.
    for (auto it = object.begin(); it != object.end(); ++it)
      members.push_back(report_json_member(it.key(), it.value()));
    std::string joined;
    for (const std::string_view piece : report_json_object_pieces({members.begin(), members.end()})) joined += piece;
    EXPECT_EQ(joined, report_json(object)) << report_json(object);
  }
  // The last argument is the depth of the object that holds the member. At 1, members stand at 4
  // spaces, so the array's item goes to 6 and its closing bracket back to 4.
  EXPECT_EQ(report_json_member("k", Json::parse("[1]"), 1), "\"k\": [\n      1\n    ]");
}

struct RoundCase {
  double value;
  // Places after the decimal point; a negative count rounds to the left of it, so -1 means tens.
  int decimals;
  double expected;
};

// A tie is judged on the stored double, not on its decimal spelling. 0.125 and 0.375 are stored
// exactly, so they are true ties and go to the even digit, 0.12 and 0.38. 2.675 is stored slightly
// below its spelling, so it is no tie and gives 2.67. With -1, 1245 goes to 1240 and 1255 to 1260
// by the same rule.
TEST(RoundHalfEven, RoundsTheExactBinaryValue) {
  const std::vector<RoundCase> cases = {
      {0.125, 2, 0.12},
      {0.375, 2, 0.38},
      {2.675, 2, 2.67},
      {2.5, 0, 2.0},
      {3.5, 0, 4.0},
      {1.005, 2, 1.0},
      {0.1, 1, 0.1},
      {1234.5, -1, 1230.0},
      {1245.0, -1, 1240.0},
      {1255.0, -1, 1260.0},
      {1250.0000001, -2, 1300.0},
      {15.0, -1, 20.0},
      {25.0, -1, 20.0},
      {-35.0, -1, -40.0},
      {0.5, -1, 0.0},
      {5.0, -1, 0.0},
      {1e300, -300, 1e300},
      {2.0 / 3.0, 4, 0.6667},
      {99.995, 2, 100.0},
      {-2.5, 0, -2.0},
  };
  for (const auto& c : cases) {
    // Compared without a tolerance: the result has to be the very double that the expected literal
    // gives.
    EXPECT_EQ(round_half_even(c.value, c.decimals), c.expected) << c.value << " to " << c.decimals;
  }
}

TEST(RoundHalfEven, KeepsSignOfZeroAndNonFiniteValues) {
  // Looks at the sign bit, since -0.0 == 0.0 holds and an equality check could not tell them
  // apart.
  EXPECT_TRUE(std::signbit(round_half_even(-0.4, 0)));
  EXPECT_TRUE(std::signbit(round_half_even(-0.5, 0)));
  EXPECT_TRUE(std::isinf(round_half_even(std::numeric_limits<double>::infinity(), 2)));
  // 10^400 does not fit in a double, so plain scaling by a power of ten would break here.
  EXPECT_EQ(round_half_even(5e-324, 400), 5e-324);
}

// Rounded to one leading digit, about 1.8e308 becomes 2e308, above the largest double, so it
// throws rather than returning infinity. 1.2e308 goes down to 1e308 and fits.
TEST(RoundHalfEven, RefusesAResultBeyondTheDoubleRange) {
  EXPECT_THROW(round_half_even(1.7976931348623157e308, -308), std::overflow_error);
  EXPECT_EQ(round_half_even(1.2e308, -308), 1e308);
}

// The second "a" replaces the value but does not move the key, so the order of the written text
// depends on the first occurrence.
TEST(JsonReader, DuplicateKeysKeepFirstPositionWithLastValue) {
  const Json value = parse_json_untrusted(R"({"a": 1, "b": 2, "a": 3})");
  EXPECT_EQ(plain_json(value), R"({"a": 3, "b": 2})");
}

// The kind follows the spelling, not the value: 1.0 and 1e5 are floats, and are written back with
// a ".0". Mixing the kinds would change the bytes of the stored forms. The fourth number is above
// the signed 64-bit range and has to stay unsigned.
TEST(JsonReader, KeepsNumberKinds) {
  const Json value = parse_json_untrusted(R"([1, 1.0, -7, 18446744073709551615, 1e5])");
  EXPECT_TRUE(value[0].is_number_integer());
  EXPECT_TRUE(value[1].is_number_float());
  EXPECT_TRUE(value[2].is_number_integer());
  EXPECT_TRUE(value[3].is_number_unsigned());
  EXPECT_TRUE(value[4].is_number_float());
  EXPECT_EQ(plain_json(value), "[1, 1.0, -7, 18446744073709551615, 100000.0]");
}

TEST(JsonReader, RefusesTextOverTheSizeLimit) {
  JsonReadLimits limits;
  limits.max_bytes = 8;
  // This text is 7 bytes and fits the limit of 8; the one refused below has 11.
  EXPECT_NO_THROW(parse_json_untrusted("[1,2,3]", limits));
  try {
    parse_json_untrusted("[1,2,3,4,5]", limits);
    // FAIL leaves the test at once, so a text wrongly accepted is reported here and the handler is
    // not reached.
    FAIL() << "no error";
  } catch (const JsonError& error) {
    EXPECT_STREQ(error.what(), "The JSON text is larger than the limit of 8 bytes.");
  }
}

TEST(JsonReader, RefusesNestingOverTheDepthLimit) {
  JsonReadLimits limits;
  limits.max_depth = 3;
  // Array, object and array make three levels, just at the limit. The brackets inside the string
  // do not count. The next text has one array more and is refused.
  EXPECT_NO_THROW(parse_json_untrusted(R"([{"a": [1]}, "[[[[", {}])", limits));
  try {
    parse_json_untrusted(R"([{"a": [[1]]}])", limits);
    FAIL() << "no error";
  } catch (const JsonError& error) {
    EXPECT_STREQ(error.what(), "The JSON text is nested more than 3 levels deep.");
  }
  // The default limit stops a hostile file long before the stack would.
  EXPECT_THROW(parse_json_untrusted(std::string(100000, '[')), JsonError);
}

TEST(JsonReader, WritersCheckTheirOutputAgainstTheReadersLimits) {
  JsonReadLimits limits;
  limits.max_depth = 2;
  EXPECT_NO_THROW(check_json_limits(R"([{"a": "[[["}])", limits));
  // Three levels against a limit of 2: the innermost array counts although it is empty.
  EXPECT_THROW(check_json_limits(R"([{"a": []}])", limits), JsonError);
}

// Containers are judged by their size and not by their contents, so [0] and an object holding a
// null are true, as is a text of one space.
TEST(JsonTruth, OnlyEmptyAndZeroValuesAreFalse) {
  for (const char* text : {"null", "false", "0", "0.0", "\"\"", "[]", "{}"}) {
    EXPECT_FALSE(json_truthy(Json::parse(text))) << text;
  }
  for (const char* text : {"true", "1", "-1", "0.5", "\" \"", "[0]", "{\"a\": null}"}) {
    EXPECT_TRUE(json_truthy(Json::parse(text))) << text;
  }
}

TEST(JsonReader, NamesThePositionOfASyntaxError) {
  try {
    parse_json_untrusted("{\"a\": tru}");
    FAIL() << "no error";
  } catch (const JsonError& error) {
    const std::string message = error.what();
    // Searching backwards from position 0 can match only at the start, so this is a prefix check
    // that leaves the column open. The next line makes sure that the JSON library's own tag has
    // been cut out of the message.
    EXPECT_EQ(message.rfind("The JSON text is not valid: parse error at line 1, column ", 0), 0u) << message;
    EXPECT_EQ(message.find("[json.exception"), std::string::npos) << message;
  }
  EXPECT_THROW(parse_json_untrusted(""), JsonError);
  EXPECT_THROW(parse_json_untrusted("\"\xff\""), JsonError);
}

// Gives each test a directory named after it and removes it with its contents in TearDown, which
// runs even when the test leaves early through FAIL.
class JsonFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("tovrin_json_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Puts the text into the test's directory and returns the full path for the reader. Binary mode
  // keeps the bytes as given, and the temporary stream closes at the end of its statement, so the
  // content is written out before the path is used. A name used twice is overwritten.
  std::string write(const std::string& name, const std::string& content) {
    const auto path = dir_ / name;
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }
  std::filesystem::path dir_;
};

// A syntax error is reported with the path in front of the parser's own reason, while a file that
// cannot be opened has a message of its own. Both arrive as JsonError, so callers need one
// handler. The limits apply to files as well: the last one has 9 bytes against 4.
TEST_F(JsonFileTest, ReadsAFileAndNamesItInErrors) {
  EXPECT_EQ(read_json_file(write("ok.json", R"({"x": [1]})"))["x"][0], 1);
  const std::string bad = write("bad.json", "{\"x\": }");
  try {
    read_json_file(bad);
    FAIL() << "no error";
  } catch (const JsonError& error) {
    EXPECT_EQ(
        std::string(error.what()).rfind("The file " + bad + " is not valid JSON. The JSON text is not valid: ", 0), 0u)
        << error.what();
  }
  const std::string missing = (dir_ / "missing.json").string();
  try {
    read_json_file(missing);
    FAIL() << "no error";
  } catch (const JsonError& error) {
    EXPECT_EQ(std::string(error.what()), "The file " + missing + " could not be read.");
  }
  JsonReadLimits limits;
  limits.max_bytes = 4;
  EXPECT_THROW(read_json_file(write("big.json", "[1, 2, 3]"), limits), JsonError);
}

// Numbers a damaged or hostile log may hold: out of range is none, never a
// wrapped or undefined conversion.
TEST(LogWholeNumber, ReadsOnlyNumbersWithinTheLogsRange) {
  struct Case {
    const char* json;
    // What each treatment of fractions gives for the same text. By default any float is none, even
    // 3.0; "integral" takes 3.0 but not 2.7; "truncated" cuts toward zero, so -2.7 gives -2. The
    // range check holds for all three.
    std::optional<long long> refused, integral, truncated;
  };
  const std::vector<Case> cases = {
      {"7", 7, 7, 7},
      {"-7", -7, -7, -7},
      {"3.0", std::nullopt, 3, 3},
      {"2.7", std::nullopt, std::nullopt, 2},
      {"-2.7", std::nullopt, std::nullopt, -2},
      {"9007199254740991", MAX_LOG_NUMBER, MAX_LOG_NUMBER, MAX_LOG_NUMBER},
      {"9007199254740992", std::nullopt, std::nullopt, std::nullopt},
      {"9223372036854775807", std::nullopt, std::nullopt, std::nullopt},
      {"-9223372036854775808", std::nullopt, std::nullopt, std::nullopt},
      {"18446744073709551615", std::nullopt, std::nullopt, std::nullopt},
      {"1e19", std::nullopt, std::nullopt, std::nullopt},
      {"-1e300", std::nullopt, std::nullopt, std::nullopt},
      {"true", std::nullopt, std::nullopt, std::nullopt},
      {"\"5\"", std::nullopt, std::nullopt, std::nullopt},
      {"[5]", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const Json value = Json::parse(c.json);
    EXPECT_EQ(log_whole_number(value), c.refused) << c.json;
    EXPECT_EQ(log_whole_number(value, LogFractions::integral), c.integral) << c.json;
    EXPECT_EQ(log_whole_number(value, LogFractions::truncated), c.truncated) << c.json;
  }
  // Sums stop at the limit on either side instead of growing past it, so adding many logged
  // numbers cannot overflow. The third line starts beyond the limit, at a value where a plain
  // addition of 1 would already be undefined.
  EXPECT_EQ(add_log_numbers(MAX_LOG_NUMBER, MAX_LOG_NUMBER), MAX_LOG_NUMBER);
  EXPECT_EQ(add_log_numbers(-MAX_LOG_NUMBER, -5), -MAX_LOG_NUMBER);
  EXPECT_EQ(add_log_numbers(std::numeric_limits<long long>::max(), 1), MAX_LOG_NUMBER);
  EXPECT_EQ(add_log_numbers(20, -3), 17);
  EXPECT_EQ(log_number_or_null(Json::parse("{\"n\": 1}")), Json(nullptr));
  // A list is no text, even if a single text is all it holds.
  EXPECT_EQ(text_or_null(Json::array({"Step_Draw"})), Json(nullptr));
  EXPECT_EQ(text_or_null(Json("Step_Draw")), Json("Step_Draw"));
}

// A count a record holds as an integer: a float is none, even 2.0, and so
// is an integer beyond 64 bits.
TEST(JsonTest, CountsReadOnlyJsonIntegersWithin64Bits) {
  const struct {
    const char* json;
    std::optional<long long> expected;
  } cases[] = {{"3", 3},
               {"-3", -3},
               {"0", 0},
               {"9223372036854775807", std::numeric_limits<long long>::max()},
               {"-9223372036854775808", std::numeric_limits<long long>::min()},
               {"9223372036854775808", std::nullopt},
               {"18446744073709551615", std::nullopt},
               {"2.0", std::nullopt},
               {"2.5", std::nullopt},
               {"true", std::nullopt},
               {"\"3\"", std::nullopt},
               {"null", std::nullopt},
               {"[3]", std::nullopt}};
  // The range here is the full signed 64 bits, wider than that of the log numbers.
  // 9223372036854775808 is one too many: it parses as an unsigned integer and would turn negative
  // if it were converted without a check.
  for (const auto& c : cases) EXPECT_EQ(json_integer(Json::parse(c.json)), c.expected) << c.json;
}

// The text form every report prints a value in; numbers and lists as their
// one-line JSON, a text never quoted.
TEST(JsonTest, ReportTextPrintsValuesAsTheReportsAlwaysHave) {
  const struct {
    const char* json;
    const char* expected;
  } cases[] = {{"null", "None"},
               {"true", "True"},
               {"false", "False"},
               {"\"Shock\"", "Shock"},
               {"\"\"", ""},
               {"42", "42"},
               {"-7", "-7"},
               {"2.0", "2.0"},
               {"1e16", "1e+16"},
               {"[1, \"a\"]", "[1, \"a\"]"},
               {"{\"b\": null}", "{\"b\": null}"}};
  // Null and the booleans print with Python's spelling. The missing quotes concern a text on its
  // own; inside a list it keeps them, as in [1, "a"].
  for (const auto& c : cases) EXPECT_EQ(report_text(Json::parse(c.json)), c.expected) << c.json;
}

// An optional text field reads as its text, or as the empty text whatever
// else it holds (a number is no text, not even "0").
TEST(JsonTest, OptionalTextFieldsReadAsTextOrEmpty) {
  const Json record = Json::parse(R"({"name": "Shock", "empty": "", "number": 0, "list": ["Shock"], "none": null})");
  const struct {
    const char* key;
    std::string expected;
  } cases[] = {{"name", "Shock"}, {"empty", ""}, {"number", ""}, {"list", ""}, {"none", ""}, {"absent", ""}};
  for (const auto& c : cases) {
    EXPECT_EQ(member_text_or_empty(record, c.key), c.expected) << c.key;
    // The lookup and the conversion done separately have to agree with the combined call, also for
    // the absent key.
    EXPECT_EQ(text_or_empty(json_member(record, c.key)), c.expected) << c.key;
  }
  // A holder that is no object has no members: the list is not searched for the record inside it.
  EXPECT_EQ(member_text_or_empty(Json::array({record}), "name"), "");
  EXPECT_EQ(member_text_or_empty(Json("Shock"), "name"), "");
  // A checked record's text members are read in place; another kind of
  // value is a fault of the check, never read as some text.
  EXPECT_EQ(&validated_text(record, "name"), &record["name"].get_ref<const std::string&>());
  EXPECT_THROW(validated_text(record, "number"), Json::type_error);
  // An absent member throws the same type_error as one of the wrong kind.
  EXPECT_THROW(validated_text(record, "absent"), Json::type_error);
}

}  // namespace
}  // namespace tovrin
