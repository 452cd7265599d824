#include "common/json_document.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovrin {
namespace {

// What the general parser makes of the same text: the members, with the
// records object taken apart and each record's omitted keys left out.
JsonRecordDocument expected_document(const std::string& text, const std::vector<std::string_view>& omitted) {
  JsonRecordDocument expected;
  expected.members = Json::parse(text);
  const auto found = expected.members.find("cards");
  if (found != expected.members.end() && found->is_object()) {
    expected.has_records = true;
    expected.records = take_record_map(*found);
    expected.members.erase(found);
    for (auto& [id, record] : expected.records) {
      for (const auto key : omitted) {
        if (record.is_object()) record.erase(std::string(key));
      }
    }
  }
  return expected;
}

TEST(JsonRecordDocument, ReadsRecordsAsTheGeneralParserDoes) {
  const std::vector<std::string> texts = {
      R"({"format":"v2","metadata":{"n":2},"cards":{"1":{"name":"Shock","candidates":[1,2]},"2":{"name":"Opt"}}})",
      // White space everywhere, escaped keys and texts, records of any kind.
      " \r\n{ \"cards\" :\t{ \"a\\u00e9\\\"\" : { \"name\" : \"Tom \\\"T\\\" \\u2014 {]\" } ,"
      " \"n\" : 7 , \"s\" : \"x\" , \"l\" : [ {\"a\":[]} ] , \"z\" : null } , \"t\" : true }\n ",
      // A repeated record or member keeps its first place with its last value.
      R"({"m":1,"cards":{"1":{"name":"A"},"2":{},"1":{"name":"B","name":"C"}},"m":{"x":[1.5,-2,3e2]}})",
      // The records key holding no object is an ordinary member.
      R"({"cards":[{"1":2}],"x":"y"})",
      R"({})",
      R"({"cards":{}})",
      // Integers past 64 bits are read by the general parser.
      R"({"cards":{"1":{"big":123456789012345678901234567890}}})",
  };
  const std::vector<std::string_view> omitted = {"candidates"};
  for (const std::string& text : texts) {
    const JsonRecordDocument expected = expected_document(text, omitted);
    const JsonRecordDocument read = parse_json_record_document(text, "cards", omitted);
    EXPECT_EQ(read.members.dump(), expected.members.dump()) << text;
    EXPECT_EQ(read.has_records, expected.has_records) << text;
    ASSERT_EQ(read.records.size(), expected.records.size()) << text;
    for (const auto& [id, record] : expected.records) {
      const auto found = read.records.find(id);
      ASSERT_NE(found, read.records.end()) << id << " in " << text;
      EXPECT_EQ(found->second.dump(), record.dump()) << text;
    }
  }
}

TEST(JsonRecordDocument, RefusesWhatIsNotJsonWithTheParsersReason) {
  const std::vector<std::string> texts = {
      R"({"cards":{"1":{"name":"A"}}} x)",
      R"({"cards":{"1":{"name":"A"},}})",
      R"({"cards":{"1":{"name":"A"} "2":{}}})",
      R"({"cards":{"1":{"name":"A"}})",
      R"({"cards":{1:{}}})",
      "{\"cards\":{\"1\":{\"n\":\"\xff\"}}}",
      R"({"cards":{"1":{"name":"A"]}})",
  };
  for (const std::string& text : texts) {
    try {
      parse_json_record_document(text, "cards");
      ADD_FAILURE() << "read: " << text;
    } catch (const JsonError& error) {
      EXPECT_EQ(std::string(error.what()).rfind("The text is not valid JSON: ", 0), 0u) << error.what();
    }
  }
  // Not an object at all: no members, no error.
  EXPECT_TRUE(parse_json_record_document("[1,2]", "cards").members.is_null());
}

// A record reads exactly as deep as the whole document may go, and no deeper.
TEST(JsonRecordDocument, KeepsTheDepthLimitOfTheWholeDocument) {
  for (int depth = 60; depth <= 68; ++depth) {
    // The document and the cards object are two levels; the record the rest.
    const int inner = depth - 3;
    const std::string text = R"({"cards":{"1":{"v":)" + std::string(inner, '[') + std::string(inner, ']') + "}}}";
    bool whole_reads = true;
    try {
      parse_json_document(text, 64);
    } catch (const JsonError&) {
      whole_reads = false;
    }
    try {
      const JsonRecordDocument read = parse_json_record_document(text, "cards", {}, 64);
      EXPECT_TRUE(whole_reads) << depth;
      EXPECT_EQ(read.records.size(), 1u);
    } catch (const JsonError& error) {
      EXPECT_FALSE(whole_reads) << depth;
      EXPECT_NE(std::string(error.what()).find("nested deeper than 64 levels"), std::string::npos) << error.what();
    }
  }
}

}  // namespace
}  // namespace tovrin
