/*
 * Checks how the card lookup and the overrides file are read and combined. load_card_index accepts
 * plain or gzipped JSON and reports bad input as CardIndexError, while load_overrides brings its
 * entries into one form before apply_overrides_to_card_index lays them over the index. A CardIndex
 * has two layers, the lookup as read and its own changed or added records, and a search must see
 * both as one. Each test writes its input files into its own temporary folder.
 */
#include "reconstruction/card_index.h"

#include <gtest/gtest.h>

#include <random>

#include "common/archive.h"
#include "common/files.h"
#include "common/hashing.h"
#include "common/json_document.h"

namespace tovrin {
namespace {

// Gives each test a folder of its own, with a random number in the name, so that equal file names
// in different tests do not collide.
class CardIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("tovrin-cards-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Returns the path so that a test can write a file and load it in one expression. Writing the
  // same name again replaces the earlier content.
  std::filesystem::path write(const std::string& name, const std::string& text) {
    write_file(dir_ / name, text);
    return dir_ / name;
  }
  std::filesystem::path dir_;
};

// In this format the records lie under "cards", keyed by the id as text.
constexpr const char* V2_LOOKUP =
    R"({"format":"mtga-card-lookup-v2","metadata":{},"cards":{"70058":{"name":"Mountain","set":"m20","collector_number":"273"}}})";

TEST_F(CardIndexTest, ReadsTheCardsMapOfAVersionTwoLookupPlainOrGzipped) {
  // Both files hold the same text, so the plain and the gzipped form must give the same index.
  for (const auto& path : {write("lookup.json", V2_LOOKUP), write("lookup.json.gz", gzip_compress(V2_LOOKUP))}) {
    const CardIndex index = load_card_index(path);
    EXPECT_EQ(index.size(), 1u) << path;
    // Fatal on null, because the record is dereferenced below. The id can be given as a number or
    // as text.
    ASSERT_NE(index.find(70058), nullptr);
    EXPECT_EQ(index.name_of(70058), "Mountain");
    EXPECT_EQ(index.find("70058")->at("set"), "m20");
  }
}

TEST_F(CardIndexTest, TakesAnyOtherObjectAsTheIndexItself) {
  const CardIndex index = load_card_index(write("flat.json", R"({"format":"other","42":{"name":"Shock"}})"));
  // The format is not the known one, so the whole object is the index and its "format" key counts
  // as an entry, which makes 2.
  EXPECT_EQ(index.size(), 2u);
  EXPECT_EQ(index.name_of(42), "Shock");
}

TEST_F(CardIndexTest, RefusesMissingInvalidAndNonObjectLookups) {
  // Failures of file access, JSON, shape and gzip all reach the caller as one exception type. The
  // last case is valid JSON of the known format that lacks its cards map.
  EXPECT_THROW(load_card_index(dir_ / "missing.json.gz"), CardIndexError);
  EXPECT_THROW(load_card_index(write("bad.json", "{nope")), CardIndexError);
  EXPECT_THROW(load_card_index(write("list.json", "[1, 2]")), CardIndexError);
  EXPECT_THROW(load_card_index(write("corrupt.json.gz", "not gzip")), CardIndexError);
  EXPECT_THROW(load_card_index(write("nocards.json", R"({"format":"mtga-card-lookup-v2"})")), CardIndexError);
}

// The lookup is inflated as its records are read: a damaged file still
// gives the message of inflating it whole first and then reading it, so
// the gzip fault wins wherever the JSON goes wrong.
TEST_F(CardIndexTest, NamesTheSameFaultOfADamagedLookupAsReadingItWhole) {
  std::string big = R"({"format":"mtga-card-lookup-v2","metadata":{},"cards":{)";
  // Enough records to be read in several ranges, the fault in a late one.
  for (int id = 1; id <= 20000; ++id) {
    big += (id > 1 ? "," : "") + ("\"" + std::to_string(id) + "\":{\"name\":\"Card " + std::to_string(id) +
                                  "\",\"candidates\":[{\"set\":\"abc\"}]}");
  }
  big += "}}";
  std::string bad_late = big;
  // Replaces the closing quote of the name with a raw control character, which JSON forbids inside
  // a string. The length stays the same and the gzip data made from it is intact, so the fault is
  // in the JSON alone.
  bad_late.replace(bad_late.find("Card 17500\""), 11, "Card 17500\x01");
  const std::string packed = gzip_compress(big);
  std::string bad_crc = packed;
  // A gzip file ends with a four-byte checksum followed by a four-byte length. The sixth byte from
  // the end is therefore part of the checksum, and flipping one bit makes it wrong while the data
  // still inflates.
  bad_crc[bad_crc.size() - 6] = static_cast<char>(bad_crc[bad_crc.size() - 6] ^ 0x01);
  // The first two cases cut the file short, inside the trailer and inside the data. The fifth is
  // damaged in both ways: its JSON is bad from the start and its gzip data is cut, so the gzip
  // message must win. The last two have extra content, once after the JSON and once after the gzip
  // data.
  const std::string cases[] = {
      packed.substr(0, packed.size() - 4),
      packed.substr(0, packed.size() / 2),
      bad_crc,
      gzip_compress(bad_late),
      gzip_compress("{nope").substr(0, 12),
      gzip_compress(big + " x"),
      packed + "garbage",
  };
  for (const std::string& bytes : cases) {
    const auto path = write("lookup.json.gz", bytes);
    std::string expected;
    // Builds the expected message the simple way, by inflating everything before parsing. A gzip
    // fault ends this block before the parser runs, which gives it priority.
    try {
      const std::string text = gzip_decompress(bytes);
      try {
        parse_json_record_document(text, "cards");
      } catch (const JsonError& e) {
        expected = "The card lookup " + path.string() + " is not valid JSON: " + e.what();
      }
    } catch (const ArchiveError& e) {
      expected = "Could not read the card lookup " + path.string() + ": " + e.what();
    }
    // Makes sure that each case is really refused by the simple way, since otherwise there would
    // be no message to compare.
    ASSERT_FALSE(expected.empty());
    try {
      load_card_index(path);
      ADD_FAILURE() << expected;
    } catch (const CardIndexError& e) {
      EXPECT_EQ(e.what(), expected);
    }
  }
}

TEST_F(CardIndexTest, MissingOverridesFileMeansNoOverrides) {
  // The overrides are optional, so a missing file gives an empty object here, whereas a missing
  // lookup is an error.
  EXPECT_EQ(load_overrides(dir_ / "card_overrides.json"), Json::object());
}

TEST_F(CardIndexTest, RefusesOverridesThatAreNotAnObjectOrHaveNonNumericKeys) {
  // Caught by hand because the exact message matters here, not just the exception type.
  try {
    load_overrides(write("card_overrides.json", "[]"));
    FAIL();
  } catch (const CardIndexError& e) {
    EXPECT_STREQ(e.what(), "card_overrides.json must contain an object");
  }
  EXPECT_THROW(load_overrides(write("keys.json", R"({"abc": "Name"})")), CardIndexError);
  // A key that merely starts with digits is refused, so "12x" is not read as 12.
  EXPECT_THROW(load_overrides(write("half.json", R"({"12x": "Name"})")), CardIndexError);
}

TEST_F(CardIndexTest, NormalisesOverrideKeysAndValues) {
  // Leading zeros are dropped, so "00042" becomes "42". A bare value turns into a record with that
  // value as its name, and names become text: 1234 gives "1234" and null gives "None". Further
  // fields such as note are kept.
  const CardOverrides overrides = load_overrides(write(
      "card_overrides.json",
      R"({"00042": "Shock", "7": 1234, "8": {"name": 5, "card_role": "commander", "note": "kept"}, "9": {"set": "x"}, "10": null})"));
  EXPECT_EQ(overrides.dump(),
            R"({"42":{"name":"Shock"},"7":{"name":"1234"},"8":{"name":"5","card_role":"commander","note":"kept"},)"
            R"("9":{"set":"x","name":""},"10":{"name":"None"}})");
}

TEST_F(CardIndexTest, LaysOverridesOverTheIndex) {
  CardIndex index = load_card_index(write("lookup.json", V2_LOOKUP));
  // The key "070058" is normalised to 70058 and so meets the existing record.
  const CardOverrides overrides = load_overrides(write(
      "card_overrides.json",
      R"({"070058": {"name": "Peak", "identity_status": "inferred", "set": "ignored"}, "100171": "Broadside Bombardiers"})"));
  apply_overrides_to_card_index(index, overrides);
  // The name and identity_status come from the override, but its set does not replace the lookup's
  // "m20". A card_role that was not given is written as null.
  EXPECT_EQ(
      index.find(70058)->dump(),
      R"({"name":"Peak","set":"m20","collector_number":"273","arena_id":70058,"identity_source":"verified_mapping",)"
      R"("identity_confidence":"High","card_role":null,"identity_status":"inferred"})");
  // An id that the lookup lacks gets a new record, and its identity_status is "verified" when the
  // override does not state one.
  EXPECT_EQ(index.find(100171)->dump(),
            R"({"arena_id":100171,"name":"Broadside Bombardiers","identity_source":"verified_mapping",)"
            R"("identity_confidence":"High","card_role":null,"identity_status":"verified"})");
}

// The index's own records lie over the lookup's: they are found instead,
// counted once, and searched by name in their place.
TEST_F(CardIndexTest, ItsOwnRecordsLieOverTheLookupsRecords) {
  CardIndex index = load_card_index(
      write("lookup.json", R"({"format":"mtga-card-lookup-v2","metadata":{},"cards":{"5":{"name":"Bear","set":"a"},)"
                           R"("7":{"name":"Bear"},"9":{"name":"Wolf"},"x":{"name":"Wolf"}}})"));
  EXPECT_EQ(index.lookup_sha256(), sha256_hex(read_file(dir_ / "lookup.json")));
  // Asking for a record to change puts a copy in the index's own layer, and the new name is
  // written there.
  index.record_to_change("5")["name"] = "Renamed";
  index.cards()["3"] = {{"name", "Wolf"}};
  // The lookup has four records and the index adds "3". The changed "5" is in both layers but
  // counts once, giving 5.
  EXPECT_EQ(index.size(), 5u);
  EXPECT_EQ(index.find(5)->dump(), R"({"name":"Renamed","set":"a"})");
  // The lookup's own record stays as it was read, for its other readers.
  EXPECT_EQ(index.lookup()->find("5")->dump(), R"({"name":"Bear","set":"a"})");
  // Holds pointers, so the search must return the very record that find gives and not an equal
  // copy. They are taken after the changes above, so 5 and 3 refer to the index's own layer.
  const std::vector<std::pair<std::string, const Json*>> cases = {
      {"Bear", index.find(7)},  // 5 is renamed
      {"Wolf", index.find(3)},  // one of the index's own, below the lookup's 9; "x" is no id
      {"Renamed", index.find(5)},
      {"Bea", nullptr},
  };
  // Names must match in full, so "Bea" finds nothing although "Bear" exists.
  for (const auto& [name, wanted] : cases) EXPECT_EQ(index.find_lowest_named(name), wanted) << name;
  // The merged view also holds five records, with the changed one in place of the lookup's.
  EXPECT_EQ(index.all_records().size(), 5u);
  EXPECT_EQ(index.all_records().at("5").dump(), R"({"name":"Renamed","set":"a"})");
}

}  // namespace
}  // namespace tovrin
