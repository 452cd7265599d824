#include "common/json_record_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/sanitized_tree.h"
#include "support/worker_count_test.h"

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

// The text `step` bytes at a time, so that every token of it is cut
// somewhere in one of the tables' runs.
JsonTextSource in_pieces(const std::string& text, std::size_t step, std::size_t& offset) {
  JsonTextSource source;
  source.read = [&text, step, &offset](char* out, std::size_t capacity) {
    const std::size_t size = std::min({step, capacity, text.size() - offset});
    std::copy_n(text.data() + offset, size, out);
    offset += size;
    return size;
  };
  source.whole = [&text] { return text; };
  return source;
}

constexpr std::size_t PIECE_SIZES[] = {1, 3, 8, 61};

TEST(JsonRecordStore, HoldsTheRecordsTheWholeDocumentReaderReads) {
  const std::vector<std::string> texts = {
      R"({"format":"v2","metadata":{"n":2},"cards":{"1":{"name":"Shock","candidates":[1,2]},"2":{"name":"Opt"}}})",
      // White space everywhere, escaped keys and texts, records of any kind,
      // and the omitted key spelt with an escape.
      " \r\n{ \"cards\" :\t{ \"a\\u00e9\\\"\" : { \"name\" : \"Tom \\\"T\\\" \\u2014 {]\" , \"candid\\u0061tes\" : [ 1 "
      "] } ,"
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
      // Strings long enough to be skipped a word at a time, with quotes and
      // backslashes at every place in a word; numbers of every kind.
      R"({"cards":{"7":{"name":"0123456\"89abcdef\\\\ghijklmnopq\\\"rs","n":[0,-1,18446744073709551615,-9223372036854775808,)"
      R"(1.5e-300,-0.0,2.0,1E2],"t":"\u00e9\ud83d\ude00 long enough to pass eight bytes","candidates":["\"}]{["]},)"
      R"("8":"a record that is text","9":null,"10":[{"name":"x"}],"11":{"name":null,"name":"later"}}})",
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
    EXPECT_EQ(store->packed(), text.find("123456789012345678901234567890") == std::string::npos) << text;
    for (const std::size_t step : PIECE_SIZES) {
      std::size_t offset = 0;
      const auto pieced = JsonRecordStore::read(in_pieces(text, step, offset), "cards", omitted);
      EXPECT_EQ(pieced->members().dump(), expected.members.dump()) << step << " " << text;
      EXPECT_EQ(pieced->has_records(), expected.has_records) << step << " " << text;
      EXPECT_EQ(stored_records(*pieced), wanted) << step << " " << text;
      // Only what the scanner refuses read whole goes to the whole reader.
      EXPECT_EQ(pieced->packed(), store->packed()) << step << " " << text;
    }
    // A walk over some members reads only those, with the values the
    // whole records have.
    std::map<std::string, std::string> partial;
    std::map<std::string, std::string> wanted_partial;
    for (const auto& [key, record] : expected.records) {
      Json kept = record;
      if (record.is_object()) {
        kept = Json::object();
        for (const auto& [name, value] : record.items())
          if (name == "name" || name == "n" || name == "t") kept[name] = value;
      }
      wanted_partial[key] = kept.dump();
    }
    const auto fresh = JsonRecordStore::read(text, "cards", omitted);
    fresh->for_each_partial({"name", "n", "t"}, [&](std::string_view key, const Json& record) {
      partial[std::string(key)] = record.dump();
    });
    EXPECT_EQ(partial, wanted_partial) << text;
  }
}

TEST(JsonRecordStore, FindsEveryIdAmongManyAndNoOther) {
  std::string text = R"({"cards":{"":{"name":"empty id"},)";
  std::vector<std::string> ids;
  for (int i = 0; i < 5000; ++i) ids.push_back(std::to_string(i * 7919));
  ids.push_back("18446744073709551616");
  ids.emplace_back(300, '9');
  for (const std::string& id : ids) text.append("\"").append(id).append("\":{\"name\":\"").append(id).append("\"},");
  // The last of a repeated id wins, in the first one's place.
  text += R"("0":{"name":"again"}}})";
  const auto store = JsonRecordStore::read(text, "cards");
  EXPECT_EQ(store->size(), ids.size() + 1);
  for (const std::string& id : ids) {
    const Json* record = store->find(id);
    ASSERT_NE(record, nullptr) << id;
    EXPECT_EQ(record->at("name"), id == "0" ? "again" : id);
  }
  ASSERT_NE(store->find(""), nullptr);
  EXPECT_EQ(store->find("")->at("name"), "empty id");
  for (const char* missing : {"1", "7918", "00", " 0", "184467440737095516160"}) {
    EXPECT_EQ(store->find(missing), nullptr) << missing;
    EXPECT_FALSE(store->contains(missing)) << missing;
  }
  std::vector<std::string> order;
  store->for_each_partial({}, [&](std::string_view key, const Json&) { order.emplace_back(key); });
  ASSERT_EQ(order.size(), ids.size() + 1);
  EXPECT_EQ(order[0], "");
  EXPECT_EQ(order[1], "0");
}

// The records are kept deflated a block at a time, and a thread keeps the
// last block it inflated: two stores of the same ids, read by turns and
// from several threads at once, each still give their own records.
TEST(JsonRecordStore, StoresOfTheSameIdsReadByTurnsGiveTheirOwnRecords) {
  const auto text_of = [](const std::string& tag) {
    std::string text = R"({"cards":{)";
    for (int i = 0; i < 3000; ++i) {
      text += (i == 0 ? "\"" : ",\"") + std::to_string(i) + R"(":{"name":")" + tag + std::to_string(i) + R"("})";
    }
    return text + "}}";
  };
  const auto first = JsonRecordStore::read(text_of("first "), "cards");
  const auto second = JsonRecordStore::read(text_of("second "), "cards");
  for (int i = 0; i < 3000; i += 37) {
    const std::string id = std::to_string(i);
    EXPECT_EQ(first->find(id)->at("name"), "first " + id);
    EXPECT_EQ(second->find(id)->at("name"), "second " + id);
  }
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      const JsonRecordStore& store = t % 2 == 0 ? *first : *second;
      const std::string tag = t % 2 == 0 ? "first " : "second ";
      store.for_each_partial({"name"}, [&](std::string_view key, const Json& record) {
        if (record.at("name") != tag + std::string(key)) ++wrong[t];
      });
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

// Reads `text` from a source that gives `piece` bytes at a time and throws
// once `fails_at` bytes are read: the source's own error comes through.
void expect_source_failure_passed_on(const std::string& text, std::size_t fails_at, std::size_t piece) {
  JsonTextSource source;
  std::size_t offset = 0;
  source.read = [&](char* out, std::size_t capacity) -> std::size_t {
    if (offset >= fails_at) throw std::runtime_error("the disk went away");
    const std::size_t size = std::min(capacity, piece);
    std::copy_n(text.data() + offset, size, out);
    offset += size;
    return size;
  };
  source.whole = [&] { return text; };
  try {
    JsonRecordStore::read(source, "cards");
    ADD_FAILURE() << "read past the failing source";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "the disk went away");
  }
}

TEST(JsonRecordStore, PassesOnWhatItsSourceThrows) {
  expect_source_failure_passed_on(R"({"cards":{"1":{"name":"A"},"2":{"name":"B"}}})", 12, 4);
}

TEST(JsonRecordStore, RefusesWhatTheWholeDocumentReaderRefuses) {
  const std::vector<std::string> texts = {
      R"({"cards":{"1":{"name":"A"}}} x)",
      R"({"cards":{"1":{"name":"A"},}})",
      R"({"cards":{1:{}}})",
      "{\"cards\":{\"1\":{\"n\":\"\xff\"}}}",
      R"({"cards":{"1":{"v":)" + std::string(80, '[') + std::string(80, ']') + "}}}",
      R"({"cards":{"1":{"name":"A"},"2":{"name":"B","x":tru},"3":{}}})",
      R"({"cards":{"1":{"name":"A")",
      R"({"cards":{"1":{"name":"A"},"2\q":{}}})",
      R"({"cards":{"1":{"name":"A","candidates":[1,}}})",
      R"({"cards":{"1":{"name" "A"}}})",
      R"({"cards":{"1":{"name":"A",}}})",
      R"({"cards":{"1":{"a":1}"2":{}}})",
  };
  for (const std::string& text : texts) {
    std::string whole;
    try {
      parse_json_record_document(text, "cards");
    } catch (const JsonError& error) {
      whole = error.what();
    }
    for (const std::size_t step : {std::size_t{0}, std::size_t{1}, std::size_t{5}}) {
      try {
        std::size_t offset = 0;
        if (step == 0) JsonRecordStore::read(text, "cards");
        else JsonRecordStore::read(in_pieces(text, step, offset), "cards");
        ADD_FAILURE() << "read: " << text;
      } catch (const JsonError& error) {
        EXPECT_EQ(error.what(), whole) << step << " " << text;
      }
    }
  }
  EXPECT_TRUE(JsonRecordStore::read("[1,2]", "cards")->members().is_null());
}

TEST(JsonRecordStore, GivesPartialRecordsAndConvertsEachRecordOnce) {
  const auto store = JsonRecordStore::read(
      R"({"cards":{"1":{"name":"A","text":"long","name":"B"},"2":[1],"3":{"text":"t"}}})", "cards");
  std::map<std::string, std::string> partial;
  store->for_each_partial({"name"},
                          [&](std::string_view key, const Json& record) { partial[std::string(key)] = record.dump(); });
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

// Texts long enough to be read in many ranges.  The records' member names
// come in an order that turns with the id, so each range meets them in an
// order of its own; objects keyed by digits inside a record, or after the
// records, look like the place between two records.
std::string many_records(std::size_t count, std::size_t nested_at = SIZE_MAX) {
  std::string text = R"({"format":"v2","cards":{)";
  for (std::size_t i = 0; i < count; ++i) {
    const std::string id = std::to_string(i * 3 + 1);
    text += (i == 0 ? "\"" : ",\"") + id + "\":{";
    if (i == nested_at) {
      // A record larger than a range, whose members keyed by digits come
      // where a range may be cut.
      text += R"("faces":{"0":{"n":1},"1":{"n":2}},"text":")" + std::string(600 * 1024, 'w') + R"(",)";
    }
    for (std::size_t m = 0; m < 6; ++m) {
      text += "\"m" + std::to_string((i + m) % 9) + "\":\"" + id + std::string(20 + i % 17, 'x') + "\",";
    }
    text += R"("name":"card )" + id + R"(","candidates":[{"1":{}}],"n":[)" + id + R"(,null,true,{}]})";
  }
  text += "}";
  return text;
}

std::string with_member_after(std::string text) {
  text += R"(,"metadata":{)";
  for (int i = 0; i < 30000; ++i) text += (i == 0 ? "\"" : ",\"") + std::to_string(i) + R"(":{"a":[1,{"2":{}}]})";
  text += "}";
  return text;
}

class JsonRecordStoreRanges : public testing::WorkerCountTest {};

TEST_F(JsonRecordStoreRanges, ReadsARecordsObjectCutInRangesAsTheWholeDocumentReaderDoes) {
  const std::vector<std::string> texts = {
      many_records(6000) + "}",
      many_records(6000, 2500) + "}",
      with_member_after(many_records(6000)) + "}",
  };
  const std::vector<std::string_view> omitted = {"candidates"};
  for (const std::string& text : texts) {
    const JsonRecordDocument expected = parse_json_record_document(text, "cards", omitted);
    std::map<std::string, std::string> wanted;
    for (const auto& [key, record] : expected.records) wanted[key] = record.dump();
    for (const std::size_t workers : testing::worker_counts_in_this_tree()) {
      use_workers(workers);
      for (const std::size_t step : {std::size_t{0}, std::size_t{4093}}) {
        std::size_t offset = 0;
        const auto store = step == 0 ? JsonRecordStore::read(text, "cards", omitted)
                                     : JsonRecordStore::read(in_pieces(text, step, offset), "cards", omitted);
        EXPECT_TRUE(store->packed()) << workers << " " << step;
        EXPECT_EQ(store->members().dump(), expected.members.dump()) << workers << " " << step;
        EXPECT_EQ(store->size(), expected.records.size()) << workers << " " << step;
        EXPECT_EQ(stored_records(*store), wanted) << workers << " " << step;
      }
    }
  }
}

TEST_F(JsonRecordStoreRanges, RefusesAFaultInALaterRangeAsTheWholeDocumentReaderDoes) {
  const std::string text = many_records(6000) + "}";
  // Each fault goes into the record of id 13501, a megabyte into the text.
  const std::string record_start = R"("13501":{)";
  const std::vector<std::pair<std::string, std::string>> faults = {
      {R"("name":"card 13501")", R"("name":"card 13501)"},
      {R"("name":"card 13501")", R"("name" "card 13501")"},
      {R"([13501,null,true,{}]})", R"([13501,null,tru,{}]})"},
      {R"([13501,null,true,{}]})", R"([13501,null,true,{}],})"},
      {R"("name":"card 13501")", "\"name\":\"card \xff\""},
      {R"([13501,null,true,{}]},)", R"([13501,null,true,{}]})"},
      {R"([13501,null,true,{}]})", "[13501,null,true,{}]}" + std::string(70, '[')},
  };
  for (const auto& [from, to] : faults) {
    std::string damaged = text;
    const std::size_t at = damaged.find(from, damaged.find(record_start));
    ASSERT_NE(at, std::string::npos) << from;
    damaged.replace(at, from.size(), to);
    std::string whole;
    try {
      parse_json_record_document(damaged, "cards");
    } catch (const JsonError& error) {
      whole = error.what();
    }
    ASSERT_FALSE(whole.empty()) << to;
    for (const std::size_t workers : {1, 8}) {
      use_workers(workers);
      try {
        std::size_t offset = 0;
        JsonRecordStore::read(in_pieces(damaged, 4093, offset), "cards");
        ADD_FAILURE() << "read: " << to;
      } catch (const JsonError& error) {
        EXPECT_EQ(error.what(), whole) << workers << " " << to;
      }
    }
  }
}

TEST_F(JsonRecordStoreRanges, PassesOnWhatItsSourceThrowsInALaterRange) {
  const std::string text = many_records(6000) + "}";
  for (const std::size_t workers : {1, 8}) {
    use_workers(workers);
    expect_source_failure_passed_on(text, 1000000, 5000);
  }
}

}  // namespace
}  // namespace tovrin
