// The card lookup: its build from a Scryfall bulk file with the override
// table, the byte form it writes, its load with the manifest check, and the
// look-ups by id and by exact name.
#include "carddata/card_lookup.h"

#include <gtest/gtest.h>

#include <sstream>

#include "carddata/card_lookup_command.h"
#include "common/archive.h"
#include "common/build_config.h"
#include "common/files.h"
#include "common/hashing.h"
#include "state/temp_folder.h"
#include "support/json_keys.h"
#include "support/shared_data.h"

namespace tovrin {
namespace {

using tovrin::testing::keys_of;

namespace fs = std::filesystem;
using tovrin::testing::TempFolder;

// The small bulk file behind most builds here. The counts and ids expected below depend on its
// content, so a record added to it changes several tests.
const fs::path BULK = fs::path(TOVRIN_TEST_FIXTURES) / "carddata" / "scryfall_bulk.jsonl";
// The full table lies in the shared data folder and may be absent; the test that reads it then
// skips.
const fs::path REAL_TABLE = fs::path(TOVRIN_SHARED_DIR) / "carddata" / "arena-card-ids.jsonl.gz";

TEST(CardLookupBuild, ChoosesTheArenaPrintingAndWritesTheDocumentedRecords) {
  TempFolder temp;
  // The folder "nested" does not exist yet, so the build has to create it.
  const fs::path output = temp / "nested" / "lookup.json.gz";
  const Json payload = build_card_lookup(BULK, output);

  const Json& metadata = payload["metadata"];
  EXPECT_EQ(metadata["source_file"], "scryfall_bulk.jsonl");
  EXPECT_EQ(metadata["source_sha256"], sha256_file_hex(BULK));
  EXPECT_EQ(metadata["records_scanned"], 9);  // the blank line is not counted
  // The seven Arena records fall on four ids as 2 + 3 + 1 + 1. The duplicate count is the number
  // of ids with more than one record, here 70000 and 70001, not the three surplus records.
  EXPECT_EQ(metadata["arena_records_seen"], 7);
  EXPECT_EQ(metadata["unique_arena_ids"], 4);
  EXPECT_EQ(metadata["duplicate_arena_ids"], 2);
  // No overrides were passed, so this one comes from the program's own table.
  EXPECT_EQ(metadata["manual_override_count"], 1);
  // The ids are not sorted as text, which would put "100171" first.
  EXPECT_EQ(keys_of(payload["cards"]), (std::vector<std::string>{"70000", "70001", "70002", "100171"}));

  // The older Arena-only printing beats the newer paper one.
  const Json& knight = payload["cards"]["70000"];
  // Compared as a list, so the order of the fields in the written record is fixed too.
  EXPECT_EQ(keys_of(knight), (std::vector<std::string>{"scryfall_id",    "oracle_id",        "arena_id",
                                                       "name",           "layout",           "set",
                                                       "set_name",       "collector_number", "released_at",
                                                       "rarity",         "legalities",       "digital",
                                                       "games",          "mana_cost",        "cmc",
                                                       "type_line",      "oracle_text",      "colors",
                                                       "color_identity", "keywords",         "power",
                                                       "toughness",      "loyalty",          "defense",
                                                       "faces",          "image_uris",       "produced_tokens",
                                                       "aliases",        "candidate_count",  "candidates",
                                                       "source"}));
  // The chosen printing gives the record its fields and also stands first among the candidates,
  // with the losing one after it.
  EXPECT_EQ(knight["scryfall_id"], "arena-knight");
  EXPECT_EQ(knight["candidate_count"], 2);
  EXPECT_EQ(knight["candidates"][0]["scryfall_id"], "arena-knight");
  EXPECT_EQ(knight["candidates"][1]["scryfall_id"], "paper-knight");
  EXPECT_EQ(knight["candidates"][1]["legalities"], (Json{{"standard", "legal"}, {"brawl", "legal"}}));
  // A candidate is a reduced record: prices are dropped, and the source is noted on the record as
  // a whole.
  EXPECT_FALSE(knight["candidates"][1].contains("prices"));
  EXPECT_FALSE(knight["candidates"][1].contains("source"));
  EXPECT_EQ(knight["aliases"], Json::array());
  // Without a value, lists and maps come out empty and single values null, so a reader finds every
  // key. The legalities are not borrowed from the paper candidate, which does have some.
  EXPECT_EQ(knight["legalities"], Json::object());
  EXPECT_EQ(knight["image_uris"], Json::object());
  EXPECT_EQ(knight["loyalty"], nullptr);
  EXPECT_EQ(knight["source"], "scryfall");

  // Ties on every rank keep the file order; the other names are the aliases.
  const Json& named = payload["cards"]["70001"];
  EXPECT_EQ(named["name"], "Beta Name");
  EXPECT_EQ(named["candidates"][1]["name"], "Alpha Name");
  EXPECT_EQ(named["candidates"][2]["scryfall_id"], "third-name");
  // The chosen name is left out of the aliases, and the others follow in the order of the
  // candidates.
  EXPECT_EQ(named["aliases"], (Json{"Alpha Name", "Gamma Name"}));

  const Json& watcher = payload["cards"]["70002"];
  EXPECT_EQ(watcher["digital"], false);
  EXPECT_EQ(watcher["games"], Json::array());
  EXPECT_EQ(watcher["colors"], Json::array());
  ASSERT_EQ(watcher["faces"].size(), 2u);
  // Each face has the same fields, with null for a loyalty or defense it lacks.
  EXPECT_EQ(watcher["faces"][0], (Json{{"name", "Village Watcher"},
                                       {"mana_cost", "{2}{G}"},
                                       {"type_line", "Creature — Human Werewolf"},
                                       {"oracle_text", "Daybound"},
                                       {"colors", {"G"}},
                                       {"power", "3"},
                                       {"toughness", "3"},
                                       {"loyalty", nullptr},
                                       {"defense", nullptr},
                                       {"image_uris", {{"normal", "https://cards.example/front.jpg"}}}}));
  EXPECT_EQ(watcher["faces"][1]["colors"], Json::array());
  // A token is cut down to three fields: its id, its name and its type line.
  EXPECT_EQ(watcher["produced_tokens"],
            (Json::array({{{"scryfall_id", "wolf-token"}, {"name", "Wolf"}, {"type_line", "Token Creature — Wolf"}}})));

  // The override replaces the Scryfall record of its id in place.
  const Json& bombardiers = payload["cards"]["100171"];
  EXPECT_EQ(bombardiers["source"], "manual_override");
  EXPECT_EQ(bombardiers["set"], "lcc");
  EXPECT_EQ(bombardiers["layout"], "normal");
  // An override is not picked from printings, so it has no candidates to count. Its provenance
  // follows as the last key, one that the Scryfall record checked above does not have.
  EXPECT_EQ(bombardiers["candidate_count"], 0);
  EXPECT_EQ(keys_of(bombardiers).back(), "provenance");

  // Compact, non-ASCII as it is, gzip because of the name; the load gives
  // the same cards back.
  const std::string text = read_gzip_file(output);
  // Searching backwards from position 0 can match only at the very start, so this is a test of the
  // prefix: the format comes first, then the metadata.
  EXPECT_EQ(text.rfind(R"({"format":"mtga-card-lookup-v2","metadata":{"source_file":"scryfall_bulk.jsonl",)", 0), 0u);
  EXPECT_NE(text.find("Creature — Human Knight"), std::string::npos);
  // The returned payload, written again with the same options, gives the same text, so callers may
  // use it in place of reading the file.
  EXPECT_EQ(text, write_json(payload, JsonWriteOptions{-1, true}));
  const CardLookup lookup = CardLookup::load(output);
  EXPECT_EQ(lookup.metadata(), metadata);
  EXPECT_EQ(lookup.artifact_sha256(), sha256_file_hex(output));
  ASSERT_EQ(lookup.cards().size(), 4u);
  EXPECT_EQ(*lookup.get(70002), watcher);
}

TEST(CardLookupBuild, AppendsOverridesInTheirOrderAndRefusesKeysThatAreNoIds) {
  TempFolder temp;
  Json overrides = Json::object();
  // A bare text as the value is short for a record with only that name. 90002 is added before
  // 90001 on purpose, to show that new ids keep the order of the table and are not sorted.
  overrides["90002"] = "Plain Name";
  // The leading zeros go, so this key means 70000 and replaces that card where it stands. The
  // candidate_count of 9 is ignored, as the 0 below shows.
  overrides["0070000"] = Json{{"name", "Renamed Knight"}, {"keywords", {"Flying"}}, {"candidate_count", 9}};
  overrides["90001"] = Json{{"name", "Second"}};
  const Json payload = build_card_lookup(BULK, temp / "lookup.json", overrides);
  EXPECT_EQ(keys_of(payload["cards"]),
            (std::vector<std::string>{"70000", "70001", "70002", "100171", "90002", "90001"}));
  // Overrides passed in take the place of the program's own table, so the count is 3 and not 4.
  // The card 100171 is still there, now as its Scryfall record.
  EXPECT_EQ(payload["metadata"]["manual_override_count"], 3);
  EXPECT_EQ(payload["cards"]["90002"]["name"], "Plain Name");
  // The key is present on every override, with null when the table gave no provenance.
  EXPECT_EQ(payload["cards"]["90002"]["provenance"], nullptr);
  EXPECT_EQ(payload["cards"]["70000"]["keywords"], Json{"Flying"});
  EXPECT_EQ(payload["cards"]["70000"]["candidate_count"], 0);
  // A file not ending in .gz is plain JSON.
  EXPECT_EQ(Json::parse(read_file(temp / "lookup.json"))["cards"].size(), 6u);

  // A key must be all digits, and a value must be a text or an object. Either fault stops the
  // build before any output file exists.
  EXPECT_THROW(build_card_lookup(BULK, temp / "other.json", Json{{"12a", "Nope"}}), CardLookupBuildError);
  EXPECT_THROW(build_card_lookup(BULK, temp / "other.json", Json{{"12", 5}}), CardLookupBuildError);
  EXPECT_FALSE(fs::exists(temp / "other.json"));
}

TEST(CardLookupBuild, ABadLineNamesItselfAndLeavesTheExistingLookupAsItWas) {
  struct Case {
    std::string bulk;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"[1]\n", "Line 1 of bulk.jsonl is not a JSON object."},
      {"{\"arena_id\":1,\"name\":\"A\"}\n\n{\"arena_id\":\"42\"}\n",
       "Line 3 of bulk.jsonl has an arena_id that is not a whole number."},
      {"{\"arena_id\":4.0}\n", "Line 1 of bulk.jsonl has an arena_id that is not a whole number."},
      {"{\"arena_id\":true}\n", "Line 1 of bulk.jsonl has an arena_id that is not a whole number."},
      {"{\"arena_id\":1}\n{\"name\":\"Stra\xdf"
       "e\"}\n",
       "Line 2 of bulk.jsonl is not valid UTF-8."},
      {"{\"arena_id\":1}\r\n{\"arena_id\":2,\n", "Line 2 of bulk.jsonl is not valid JSON"},
  };
  TempFolder temp;
  const fs::path output = temp / "lookup.json.gz";
  // Any recognisable text will do, since a failed build must leave the old file byte for byte as
  // it was.
  write_file(output, "the lookup that was here");
  for (const Case& c : cases) {
    write_file(temp / "bulk.jsonl", c.bulk);
    try {
      build_card_lookup(temp / "bulk.jsonl", output);
      ADD_FAILURE() << c.bulk << " was accepted";
    } catch (const CardLookupBuildError& e) {
      // Only the start of the message is compared, because the parser's own detail may follow it.
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
    }
    EXPECT_EQ(read_file(output), "the lookup that was here");
  }
  // The bulk file and the lookup are the only two entries left, so no failed build has left a
  // temporary file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 2);

  // The command: the message alone and a failing status, then the usage.
  std::ostringstream out, err;
  write_file(temp / "bulk.jsonl", "[1]\n");
  // A build that fails gives status 1 and a call without arguments gives 2, so a script can tell
  // the two apart.
  EXPECT_EQ(run_build_card_lookup_command({(temp / "bulk.jsonl").string(), "--output", output.string()}, out, err), 1);
  EXPECT_EQ(err.str(), "Line 1 of bulk.jsonl is not a JSON object.\n");
  EXPECT_EQ(read_file(output), "the lookup that was here");
  EXPECT_EQ(run_build_card_lookup_command({}, out, err), 2);
}

class CardLookupQueries : public ::testing::Test {
 protected:
  // Fields in extra are added to the id and name, and replace them if they have the same key.
  static Json record(long long id, const std::string& name, Json extra = Json::object()) {
    Json r = {{"arena_id", id}, {"name", name}};
    for (const auto& [key, value] : extra.items()) r[key] = value;
    return r;
  }
  // Built from a map in memory, without file or manifest, so the tests can hold keys that a build
  // would refuse, such as "12x".
  CardLookup lookup_{
      [] {
        CardLookup::Cards cards;
        cards["42"] = record(42, "Shock", {{"type_line", "Instant"}});
        cards["77"] = record(77, "Straße", {{"oracle_text", "Text"}, {"keywords", Json::array()}});
        cards["76"] = record(76, "STRASSE", {{"oracle_text", ""}, {"mana_cost", "{R}"}});
        cards["78"] = record(78, "strasse", {{"faces", {Json::object()}}});
        cards["12x"] = record(12, "Straße", {{"oracle_text", "a"}, {"type_line", "b"}, {"mana_cost", "c"}});
        cards["90"] = record(90, "Plain Twin");
        cards["80"] = record(80, "Plain Twin");
        return cards;
      }(),
      Json::object()};
};

// Leading zeros are dropped, but signs, spaces, fractions, exponents, hex and full-width digits
// find nothing, and a number too large for an id gives null instead of wrapping round. "12x" is a
// key of the map, so it is refused for its form and not because it is missing.
TEST_F(CardLookupQueries, GetTakesPlainDecimalDigitsOnly) {
  for (const char* text : {"42", "042", "0000042"}) {
    ASSERT_NE(lookup_.get(std::string_view(text)), nullptr) << text;
    EXPECT_EQ((*lookup_.get(std::string_view(text)))["name"], "Shock") << text;
  }
  // The same pointer comes back from both overloads: they reach the stored record itself, not a
  // copy.
  EXPECT_EQ(lookup_.get(42), lookup_.get(std::string_view("042")));
  for (const char* text :
       {"", "+42", "-42", " 42", "42 ", "4.2e1", "42.0", "4e1", "0x2a", "99999999999999999999999", "12x", "４２"}) {
    EXPECT_EQ(lookup_.get(std::string_view(text)), nullptr) << text;
  }
  EXPECT_EQ(lookup_.get(43), nullptr);
}

// Case folding turns "ß" into "ss", so "Straße", "STRASSE" and "strasse" are one name and the
// query matches all three.
TEST_F(CardLookupQueries, FindExactNameFoldsCaseTrimsAndPrefersTheRichestThenTheLowestId) {
  // 76, 77 and 78 have one non-empty field each (an empty text counts for
  // nothing), so the lowest id wins; the richer record under "12x" has no
  // whole-number key and never counts.
  auto found = lookup_.find_exact_name(" STRASSE ");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->first, 76);
  // A no-break space and a tab are trimmed like plain spaces. Both twins are equally rich, so 80
  // wins although 90 was added first.
  found = lookup_.find_exact_name("\u00a0plain twin\t");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->first, 80);
  // Trimming leaves an empty name, which matches no card.
  EXPECT_FALSE(lookup_.find_exact_name("   "));
  EXPECT_FALSE(lookup_.find_exact_name("Lightning Bolt"));

  CardLookup::Cards cards = lookup_.cards();
  // Two filled fields against one: 79 now beats 76 although its id is higher, so richness is
  // weighed before the id.
  cards["79"] = record(79, "Strasse", {{"oracle_text", "x"}, {"type_line", "Land"}});
  const CardLookup richer(std::move(cards), Json::object());
  EXPECT_EQ(richer.find_exact_name("straße")->first, 79);
  // The hash belongs to a file, so a lookup built in memory has none.
  EXPECT_EQ(richer.artifact_sha256(), std::nullopt);
}

TEST(CardLookupLoad, ChecksTheManifestBesideAndRefusesBadFiles) {
  TempFolder temp;
  const fs::path lookup = temp / "v2" / "lookup.json.gz";
  const Json payload = build_card_lookup(BULK, lookup);
  const std::string sha = sha256_file_hex(lookup);
  const fs::path manifest = temp / "v2" / "source_manifest.json";
  // The manifest ties three things together: the format, the hash of the lookup file's bytes, and
  // the source hash that the lookup carries in its own metadata.
  const Json good = {{"lookup_format", "mtga-card-lookup-v2"},
                     {"lookup_sha256", sha},
                     {"source_sha256", payload["metadata"]["source_sha256"]}};
  write_file(manifest, good.dump());
  EXPECT_EQ(CardLookup::load(lookup).cards().size(), 4u);

  // Turns the outcome into a text, with "loaded" for success. Only CardLookupError is caught, so
  // an exception of another type fails the test.
  const auto message_of = [&](const fs::path& path) {
    try {
      CardLookup::load(path);
    } catch (const CardLookupError& e) {
      return std::string(e.what());
    }
    return std::string("loaded");
  };
  // One field is wrong at a time, so each of the three has to be checked by itself.
  for (const char* key : {"lookup_format", "lookup_sha256", "source_sha256"}) {
    Json bad = good;
    bad[key] = "0000";
    write_file(manifest, bad.dump());
    EXPECT_EQ(message_of(lookup), "Bundled card lookup does not match its source manifest.") << key;
  }
  // A manifest that cannot be parsed stops the load with a message of its own; it is not treated
  // as if it were absent.
  write_file(manifest, "{not json");
  EXPECT_EQ(message_of(lookup).rfind("Bundled card-data manifest is unreadable: ", 0), 0u);
  // With no manifest beside it the lookup loads without the check.
  fs::remove(manifest);
  EXPECT_EQ(message_of(lookup), "loaded");

  // A flat map is the cards map itself.
  write_file(temp / "flat.json", R"({"42":{"name":"Shock"},"format":"v1"})");
  const CardLookup flat = CardLookup::load(temp / "flat.json");
  EXPECT_EQ(flat.metadata(), (Json{{"format", "legacy-flat-index"}}));
  // In a flat map even "format" counts as an entry, so there are two. The metadata is made up by
  // the load, since such a file has none.
  EXPECT_EQ(flat.cards().size(), 2u);
  EXPECT_EQ((*flat.get("42"))["name"], "Shock");

  const std::string gz = read_file(lookup);
  write_file(temp / "truncated.json.gz", gz.substr(0, gz.size() / 2));
  write_file(temp / "text.json", "not json at all");
  write_file(temp / "list.json", "[1,2]");
  write_file(temp / "cardless.json", R"({"format":"mtga-card-lookup-v2","metadata":{}})");
  // The 200 nested brackets go far beyond the limit of 64 levels, so the text is refused although
  // its brackets balance.
  write_file(temp / "deep.json",
             R"({"format":"mtga-card-lookup-v2","cards":)" + std::string(200, '[') + std::string(200, ']') + "}");
  // No file is written for the last row, so a missing file is reported in the same words as one
  // that cannot be unpacked.
  const std::vector<std::pair<std::string, std::string>> refusals = {
      {"truncated.json.gz", " could not be read: "},
      {"text.json", " is not valid JSON: "},
      {"list.json", " must contain a JSON object."},
      {"cardless.json", " has no cards map."},
      {"deep.json", " is not valid JSON: The JSON text is nested deeper than 64 levels."},
      {"missing.json", " could not be read: "},
  };
  for (const auto& [name, part] : refusals) {
    const std::string message = message_of(temp / name);
    // Every refusal starts with the full path, so the user can see which file is meant.
    EXPECT_EQ(message.rfind("The card lookup " + (temp / name).string(), 0), 0u) << message;
    EXPECT_NE(message.find(part), std::string::npos) << message;
  }
}

// A lookup over records read already answers as the lookup loaded from
// the file, and checks the manifest the same way.
TEST(CardLookupLoad, OverSharedRecordsAnswersAsTheLoadedLookup) {
  TempFolder temp;
  const fs::path lookup = temp / "v2" / "lookup.json.gz";
  const Json payload = build_card_lookup(BULK, lookup);
  const fs::path manifest = temp / "v2" / "source_manifest.json";
  const std::string sha = sha256_file_hex(lookup);
  write_file(manifest, Json{{"lookup_format", "mtga-card-lookup-v2"},
                            {"lookup_sha256", sha},
                            {"source_sha256", payload["metadata"]["source_sha256"]}}
                           .dump());
  // Both ways of loading get the same field list; with different lists the records could not be
  // compared below.
  const CardLookup loaded = CardLookup::load(lookup, {"candidates"});
  const auto records = JsonRecordStore::read(gzip_decompress(read_file(lookup)), "cards", {"candidates"});
  // The records no longer hold the file's bytes, so the caller passes the hash along for the
  // manifest check.
  const CardLookup shared = CardLookup::over(lookup, records, sha);
  EXPECT_EQ(shared.metadata(), loaded.metadata());
  EXPECT_EQ(shared.artifact_sha256(), loaded.artifact_sha256());
  ASSERT_EQ(shared.cards().size(), loaded.cards().size());
  for (const auto& [key, record] : loaded.cards()) {
    ASSERT_NE(shared.get(key), nullptr) << key;
    // Comparing the written text covers the order of the fields as well as their values.
    EXPECT_EQ(shared.get(key)->dump(), record.dump()) << key;
    EXPECT_EQ(shared.cards().at(key).dump(), record.dump()) << key;
    // A record without a text as its name is looked up as "", and both lookups must treat that
    // alike too.
    const std::string name = json_member(record, "name").is_string() ? record["name"].get<std::string>() : "";
    const auto by_loaded = loaded.find_exact_name(name);
    const auto by_shared = shared.find_exact_name(name);
    ASSERT_EQ(by_shared.has_value(), by_loaded.has_value()) << name;
    if (by_loaded) {
      // Several cards can share a name, so the test compares the id that was chosen and not just
      // that something was found.
      EXPECT_EQ(by_shared->first, by_loaded->first) << name;
    }
  }
  // The path and the records are the same as before; only the hash differs from the manifest, and
  // that alone is enough to refuse.
  EXPECT_THROW(CardLookup::over(lookup, records, "0000"), CardLookupError);
}

TEST(CardLookupBundled, TheProgramsOwnLookupMatchesItsManifestAndNamesRealCards) {
  const fs::path path = fs::path(TOVRIN_SOURCE_RESOURCE_ROOT) / "data" / "reference" / "arena_card_lookup.json.gz";
  const CardLookup lookup = CardLookup::load(path);
  // The exact size of the bundled file: replacing the card data means changing this number too.
  EXPECT_EQ(lookup.cards().size(), 24930u);
  EXPECT_EQ((*lookup.get(100171))["source"], "manual_override");
  EXPECT_EQ((*lookup.get(93948))["name"], "Wary Thespian");
  // The sample log's hand-written cards keep their facts.
  EXPECT_EQ((*lookup.get(72401))["type_line"], "Legendary Creature — Goblin Warrior");
  EXPECT_EQ((*lookup.get(72401))["set"], "jmp");
  // The licence text has to stay in the same folder as the data.
  EXPECT_TRUE(fs::exists(path.parent_path() / "LICENSE-MIT"));
}

// The same checks on a table of real size, built into a temporary folder.
TEST(CardLookupBuild, TheRealCardTableGivesEveryIdOneRecord) {
  if (!fs::exists(REAL_TABLE)) TOVRIN_SKIP_WITHOUT_SHARED_DATA() << REAL_TABLE << " is absent; skipped.";
  TempFolder temp;
  const Json payload = build_card_lookup(REAL_TABLE, temp / "l.json.gz");
  EXPECT_EQ(payload["metadata"]["records_scanned"], 29145);
  EXPECT_EQ(payload["metadata"]["unique_arena_ids"], 24930);
  // 29,145 records less 24,930 ids leaves 4,215.
  EXPECT_EQ(payload["metadata"]["duplicate_arena_ids"], 4215);
  EXPECT_EQ(payload["metadata"]["manual_override_count"], 1);
  // As many cards as unique ids, so no id was lost or written twice.
  EXPECT_EQ(payload["cards"].size(), 24930u);
  EXPECT_EQ(payload["cards"]["100171"]["source"], "manual_override");
}

}  // namespace
}  // namespace tovrin
