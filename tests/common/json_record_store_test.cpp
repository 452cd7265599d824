#include "common/json_record_store.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

namespace tovrin {
namespace {

// Every record the store gives for its keys, as text, by key.
std::map<std::string, std::string> stored_records(const JsonRecordStore& store) {
  std::map<std::string, std::string> records;
  store.for_each([&](std::string_view key, const Json& record) {
    const Json* found = store.find(key);
    EXPECT_NE(found, nullptr) << key;
    if (found != nullptr) {
      EXPECT_EQ(found->dump(), record.dump()) << key;
    }
    records[std::string(key)] = record.dump();
  });
  return records;
}

TEST(JsonRecordStore, HoldsTheRecordsTheWholeDocumentReaderReads) {
  const std::vector<std::string> texts = {
      R"({"format":"v2","metadata":{"n":2},"cards":{"1":{"name":"Shock","candidates":[1,2]},"2":{"name":"Opt"}}})",
      // White space everywhere, escaped keys and texts, records of any kind,
      // and the omitted key spelt with an escape.
      " \r\n{ \"cards\" :\t{ \"a\\u00e9\\\"\" : { \"name\" : \"Tom \\\"T\\\" \\u2014 {]\" , \"candid\\u0061tes\" : [ 1 ] } ,"
      " \"n\" : 7 , \"s\" : \"x\" , \"l\" : [ {\"a\":[]} ] , \"z\" : null } , \"t\" : true }\n ",
      // A repeated record or member keeps its first place with its last
      // value; an omitted key goes wherever it stands.
      R"({"m":1,"cards":{"1":{"name":"A"},"2":{},"1":{"candidates":0,"name":"B","candidates":1,"name":"C"}},"m":{"x":[1.5,-2,3e2,2.0]}})",
      // The records key holding no object is an ordinary member.
      R"({"cards":[{"1":2}],"x":"y"})",
      R"({})",
      R"({"cards":{}})",
      // Integers past 64 bits send the whole text to the general parser.
      R"({"cards":{"1":{"big":123456789012345678901234567890,"candidates":[]}}})",
      R"({"cards":{"0":{"name":"A","candidates":[]},"1":{"big":123456789012345678901234567890}}})",
  };
  const std::vector<std::string_view> omitted = {"candidates"};
  for (const std::string& text : texts) {
    const JsonRecordDocument expected = parse_json_record_document(text, "cards", omitted);
    const auto store = JsonRecordStore::read(text, "cards", omitted);
    EXPECT_EQ(store->members().dump(), expected.members.dump()) << text;
    EXPECT_EQ(store->has_records(), expected.has_records) << text;
    EXPECT_EQ(store->size(), expected.records.size()) << text;
    std::map<std::string, std::string> wanted;
    for (const auto& [key, record] : expected.records) wanted[key] = record.dump();
    EXPECT_EQ(stored_records(*store), wanted) << text;
    EXPECT_EQ(store->find("missing"), nullptr);
    EXPECT_FALSE(store->contains("missing"));
  }
}

TEST(JsonRecordStore, RefusesWhatTheWholeDocumentReaderRefuses) {
  const std::vector<std::string> texts = {
      R"({"cards":{"1":{"name":"A"}}} x)", R"({"cards":{"1":{"name":"A"},}})", R"({"cards":{1:{}}})",
      "{\"cards\":{\"1\":{\"n\":\"\xff\"}}}", R"({"cards":{"1":{"v":)" + std::string(80, '[') + std::string(80, ']') + "}}}",
  };
  for (const std::string& text : texts) {
    std::string whole;
    try {
      parse_json_record_document(text, "cards");
    } catch (const JsonError& error) {
      whole = error.what();
    }
    try {
      JsonRecordStore::read(text, "cards");
      ADD_FAILURE() << "read: " << text;
    } catch (const JsonError& error) {
      EXPECT_EQ(error.what(), whole) << text;
    }
  }
  EXPECT_TRUE(JsonRecordStore::read("[1,2]", "cards")->members().is_null());
}

TEST(JsonRecordStore, GivesPartialRecordsAndConvertsEachRecordOnce) {
  const auto store = JsonRecordStore::read(
      R"({"cards":{"1":{"name":"A","text":"long","name":"B"},"2":[1],"3":{"text":"t"}}})", "cards");
  std::map<std::string, std::string> partial;
  store->for_each_partial({"name"}, [&](std::string_view key, const Json& record) {
    partial[std::string(key)] = record.dump();
  });
  EXPECT_EQ(partial, (std::map<std::string, std::string>{{"1", R"({"name":"B"})"}, {"2", "[1]"}, {"3", "{}"}}));

  // Threads that ask for one record at once all get the one kept value.
  std::vector<const Json*> found(8, nullptr);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < found.size(); ++i) threads.emplace_back([&, i] { found[i] = store->find("1"); });
  for (std::thread& thread : threads) thread.join();
  for (const Json* record : found) EXPECT_EQ(record, found.front());
  EXPECT_EQ(found.front()->dump(), R"({"name":"B","text":"long"})");
  // A record converted already is the one the walks give.
  store->for_each_partial({"text"}, [&](std::string_view key, const Json& record) {
    if (key == "1") {
      EXPECT_EQ(record.dump(), R"({"text":"long"})");
    }
  });
}

}  // namespace
}  // namespace tovrin
