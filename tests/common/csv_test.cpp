/*
 * Turns JSON values into CSV fields and tables and reads CSV text back into rows of strings. Field
 * text, quoting, writing and reading are each checked against literal text, and a last test feeds
 * the writer's output to the reader. Null, a missing key and an empty string all end up as an
 * empty field, so the way back does not restore JSON types.
 */
#include "common/csv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovrin {
namespace {

struct FieldCase {
  Json value;
  std::string expected;
};

TEST(CsvFieldText, WritesEachKindOfValue) {
  // A floating value keeps its fraction, so 2.0 stays distinct from the integer 2, and text passes
  // through with its UTF-8 bytes unchanged.
  const std::vector<FieldCase> cases = {
      {Json(nullptr), ""},    {Json(true), "True"},
      {Json(false), "False"}, {Json(3), "3"},
      {Json(-12), "-12"},     {Json(2.0), "2.0"},
      {Json(0.1), "0.1"},     {Json(1e16), "1e+16"},
      {Json("text"), "text"}, {Json("\xc3\xa9"), "\xc3\xa9"},
      {Json(""), ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(csv_field_text(c.value), c.expected) << c.value.dump();
  }
}

TEST(CsvEscape, QuotesOnlyFieldsThatNeedIt) {
  // Inner quotes are doubled and the field is then wrapped, so a single quote becomes four. Spaces
  // at the ends alone call for no quoting.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {"", ""},
      {" spaced ", " spaced "},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"line\nbreak", "\"line\nbreak\""},
      {"carriage\rreturn", "\"carriage\rreturn\""},
      {"\"", "\"\"\"\""},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(csv_escape(input), expected) << input;
  }
}

TEST(WriteCsv, WritesHeaderAndRowsWithCrlf) {
  const Json records = Json::parse(R"([
    {"match_id": "m1", "duration_seconds": 312, "outcome": "win", "flag": true},
    {"match_id": "m,2", "duration_seconds": null, "outcome": "say \"gg\"", "extra": 1},
    {"outcome": "loss", "flag": false, "duration_seconds": 1.5}
  ])");
  // The header decides the columns and their order: the key extra is ignored, and a key the record
  // lacks leaves its field empty.
  EXPECT_EQ(write_csv({"match_id", "duration_seconds", "outcome", "flag"}, records),
            "match_id,duration_seconds,outcome,flag\r\n"
            "m1,312,win,True\r\n"
            "\"m,2\",,\"say \"\"gg\"\"\",\r\n"
            ",1.5,loss,False\r\n");
}

TEST(WriteCsv, WritesOnlyTheHeaderForNoRecords) { EXPECT_EQ(write_csv({"a", "b"}, Json::array()), "a,b\r\n"); }

// A wider table needs no such quotes, because an all-empty row there still has its commas.
TEST(WriteCsv, QuotesTheEmptyFieldOfAOneColumnRow) {
  // Otherwise the row would read back as a blank line and vanish.
  EXPECT_EQ(write_csv({"a"}, Json::parse(R"([{}, {"a": ""}, {"a": "x"}])")), "a\r\n\"\"\r\n\"\"\r\nx\r\n");
}

struct ReadCase {
  const char* name;
  std::string input;
  std::vector<std::vector<std::string>> expected;
};

TEST(ReadCsv, ReadsQuotedFieldsAndAnyLineEnd) {
  // A blank line is a row with no fields, while a quoted empty field makes a row with one. A quote
  // opens quoting only as a field's first character, and a final line end does not start another
  // row.
  const std::vector<ReadCase> cases = {
      {"crlf", "a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}},
      {"lf_no_final_end", "a,b\nc,d", {{"a", "b"}, {"c", "d"}}},
      {"lone_cr", "a\rb\rc", {{"a"}, {"b"}, {"c"}}},
      {"quoted_comma_and_quote", "a,\"b,c\"\r\n\"x\"\"y\",z\r\n", {{"a", "b,c"}, {"x\"y", "z"}}},
      {"line_end_inside_quotes", "\"a\r\nb\",c\n", {{"a\r\nb", "c"}}},
      {"blank_lines_are_empty_rows", "\n\na\n\n", {{}, {}, {"a"}, {}}},
      {"quoted_empty", "\"\"\n", {{""}}},
      {"empty_fields", ",,\n", {{"", "", ""}}},
      {"trailing_comma", "a,\n", {{"a", ""}}},
      {"quote_inside_unquoted", "a\"b,c\n", {{"a\"b", "c"}}},
      {"spaces_kept", " \"a\" ,b\n", {{" \"a\" ", "b"}}},
      {"text_after_closing_quote", "\"ab\"cd,e\n", {{"abcd", "e"}}},
      {"unclosed_quote_runs_to_end", "x,\"open\nmore", {{"x", "open\nmore"}}},
      {"nothing", "", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_csv(c.input), c.expected) << c.name;
  }
}

TEST(ReadCsv, ReadsBackWhatWriteCsvWrote) {
  const Json records = Json::parse(R"([
    {"name": "Sheoldred, the \"Apocalypse\"", "note": "two\r\nlines", "n": 4},
    {"name": "", "note": "\u00e9", "n": null}
  ])");
  // The number 4 returns as text and null as an empty string, while the line end inside the quoted
  // note stays part of its field.
  const std::vector<std::vector<std::string>> expected = {
      {"name", "note", "n"}, {"Sheoldred, the \"Apocalypse\"", "two\r\nlines", "4"}, {"", "\xc3\xa9", ""}};
  EXPECT_EQ(read_csv(write_csv({"name", "note", "n"}, records)), expected);
}

}  // namespace
}  // namespace tovrin
