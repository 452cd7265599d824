/*
 * Checks how card ids found in a log are turned into identities and written as a report.
 * collect_raw_metadata gathers what the log's JSON says about each grpId, and identify_card then
 * tries the overrides, the card index and the cards of the active deck, in that order.
 * resolve_card_identities joins the two steps: records holds the identified ids, while report
 * lists those that need a look. The tests cover the whole path on a fixture log, then each step on
 * small inputs, and finally the written file.
 */
#include "reconstruction/card_identity_report.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/files.h"
#include "support/json_keys.h"
#include "support/recon_fixture.h"

namespace tovrin {
namespace {

using tovrin::testing::keys_of;

using tovrin::testing::RECON;

using tovrin::testing::small_log;

// The process id keeps parallel runs apart, and leftovers from an earlier run are removed. The
// folder is not created here, so the report writer has to make it.
std::filesystem::path temp_folder(const std::string& name) {
  auto folder =
      std::filesystem::temp_directory_path() / ("tovrin-identities-" + name + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  return folder;
}

TEST(CardIdentityReport, FixtureListsOverriddenInferredAndUnresolvedIds) {
  const LogSnapshot log = LogSnapshot::open(RECON / "Player.log");
  CardIndex cards = load_card_index(RECON / "cards.json");
  const CardOverrides overrides = load_overrides(RECON / "card_overrides.json");
  // The overrides are laid over the index and the deck before resolving, and they are also passed
  // to the resolver itself. That last use is what marks a record with the source "override".
  apply_overrides_to_card_index(cards, overrides);
  LatestDeck deck = extract_latest_deck(log, cards);
  apply_overrides_to_deck(deck, overrides);

  const CardIdentities identities = resolve_card_identities(log, cards, deck, overrides);
  struct Expected {
    // The name is Json because an unresolved id has null here, not a string.
    long long id;
    Json name;
    const char* confidence;
    const char* source;
    const char* identity_source;
  };
  // Ids are expected in ascending order. Id 3001 is found in the index but has no name to give, so
  // it stays listed despite its High confidence. Ids named by an override or by deck inference are
  // listed too.
  const std::vector<Expected> expected = {
      {777, nullptr, "Low", "unknown", "unresolved"},
      {778, nullptr, "Low", "unknown", "unresolved"},
      {1005, "Shock", "High", "override", "verified_mapping"},
      {3001, nullptr, "High", "card_database_lookup", "card_database_lookup"},
      {7777, "Colossal Dreadmaw", "Medium", "deck_list_inference", "deck_list_inference"},
      {7778, nullptr, "Low", "unknown", "unresolved"},
      {8888, nullptr, "Low", "unknown", "unresolved"},
      {9001, "Override Only Card", "High", "override", "verified_mapping"},
  };
  // A fatal check, because the loop and the fixed positions below index into the report.
  ASSERT_EQ(identities.report.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Json& record = identities.report[i];
    SCOPED_TRACE(expected[i].id);
    EXPECT_EQ(record["grpId"], expected[i].id);
    EXPECT_EQ(record["resolved_as"], expected[i].name);
    EXPECT_EQ(record["confidence"], expected[i].confidence);
    EXPECT_EQ(record["source"], expected[i].source);
    EXPECT_EQ(record["identity_source"], expected[i].identity_source);
  }
  // Positions follow the expected list above: 4 is id 7777, 2 is 1005, 3 is 3001, 5 is 7778 and 7
  // is 9001.
  EXPECT_EQ(identities.report[4]["reason"], "Raw Arena metadata matches only one card in active deck");
  EXPECT_EQ(identities.report[2]["reason"], "Explicit verified card_overrides.json mapping");
  EXPECT_EQ(identities.report[3]["reason"], "Resolved by local Scryfall/Arena card database");
  EXPECT_EQ(identities.report[5]["reason"], "No unique override, database, or active-deck metadata match");
  // An overridden id keeps the metadata observed in the log, so the override can still be compared
  // with it.
  EXPECT_EQ(identities.report[7]["metadata"],
            Json::parse(R"({"grpId":9001,"occurrences":1,"localization_name_id":424242})"));
  // Checks the order of the keys as well as their presence.
  EXPECT_EQ(keys_of(identities.report[0]), (std::vector<std::string>{"grpId", "resolved_as", "confidence", "reason",
                                                                     "source", "identity_source", "metadata"}));

  // An id the card index names is identified but not listed.
  ASSERT_EQ(identities.records.count(1001), 1u);
  EXPECT_EQ(identities.records.at(1001)["source"], "card_database_lookup");
  EXPECT_EQ(identities.records.at(1001)["resolved_as"], "Krenko, Tin Street Kingpin");
}

TEST(CardIdentityReport, MetadataCountsEveryMapAndKeepsTheLastValueOfEachField) {
  // Three maps carry grpId 5: one on the first line and two in the list, whose two adjacent
  // literals form a single log line. The noise line is not JSON and adds nothing. Zero, negative,
  // text and fractional ids are all refused, so 5 is the only entry.
  const LogSnapshot log = small_log({
      R"({"a":{"grpId":5,"titleId":1,"colors":["R"],"power":"1"}})",
      "noise with \"grpId\":5",
      R"({"list":[{"grpId":5,"nameId":2,"titleId":3,"power":null,"types":["T"],"cardTypes":[]},)"
      R"({"grpId":5,"colors":[],"subtypes":{},"uniqueAbilities":[{"id":9}]}]})",
      R"({"grpId":0,"colors":["G"]})",
      R"({"grpId":-3,"colors":["G"]})",
      R"({"grpId":"6","colors":["G"]})",
      R"({"grpId":7.0,"colors":["G"]})",
  });
  const RawCardMetadata metadata = collect_raw_metadata(log);
  ASSERT_EQ(metadata.size(), 1u);
  // The second map's nameId 2 wins over its own titleId 3 and replaces the 1 seen earlier. Null
  // and empty values do not overwrite: power stays "1" and colors stays ["R"]. Card types come
  // from types because cardTypes is empty, and the empty subtypes leave no field.
  EXPECT_EQ(metadata.at(5), Json::parse(R"({"grpId":5,"occurrences":3,"localization_name_id":2,"colors":["R"],
      "power":"1","card_types":["T"],"abilities":[{"id":9}]})"));
  EXPECT_EQ(keys_of(metadata.at(5)), (std::vector<std::string>{"grpId", "occurrences", "localization_name_id", "colors",
                                                               "power", "card_types", "abilities"}));
}

TEST(CardIdentityReport, MetadataReadsRepeatedKeysAndHugeNumbersAsTheJsonTreeDoes) {
  // A repeated key keeps its last value (an earlier map under the same key
  // is never seen); a number past 64 bits leaves the rest of its line
  // readable; ids outside 1..2^63-1 and keys merely ending in grpId count
  // for nothing.
  const LogSnapshot log = small_log({
      R"({"grpId":9,"colors":["W"],"colors":["U"]})",
      R"({"m":{"grpId":10,"power":"1"},"m":{"grpId":11,"power":"2"}})",
      R"({"grpId":12,"grpId":13})",
      R"({"big":123456789012345678901234567890,"c":{"grpId":14,"power":"3"}})",
      R"({"grpId":18446744073709551615,"colors":["B"]})",
      R"({"grpId":true,"colors":["B"]})",
      R"({"xgrpId":15,"colors":["B"]})",
      R"({"xgrpId":1,"a":{"grpId":16,"abilities":[]}})",
  });
  const RawCardMetadata metadata = collect_raw_metadata(log);
  std::vector<long long> ids;
  // The ids come out in ascending order without sorting, so the comparison below relies on the
  // map's own order.
  for (const auto& [id, record] : metadata) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<long long>{9, 11, 13, 14, 16}));
  EXPECT_EQ(metadata.at(9), Json::parse(R"({"grpId":9,"occurrences":1,"colors":["U"]})"));
  // The first map under "m" is replaced by the second before it counts, which is why id 10 is
  // absent above.
  EXPECT_EQ(metadata.at(11), Json::parse(R"({"grpId":11,"occurrences":1,"power":"2"})"));
  EXPECT_EQ(metadata.at(13), Json::parse(R"({"grpId":13,"occurrences":1})"));
  EXPECT_EQ(metadata.at(14), Json::parse(R"({"grpId":14,"occurrences":1,"power":"3"})"));
  // The outer map's xgrpId is not a card id, but the map nested in it is still visited. Its empty
  // abilities list leaves no field.
  EXPECT_EQ(metadata.at(16), Json::parse(R"({"grpId":16,"occurrences":1})"));
}

TEST(CardIdentityReport, ResolutionPrefersOverrideThenIndexThenAUniqueDeckMatch) {
  CardIndex cards;
  cards.cards()["10"] = Json::parse(R"({"name":"Index Ten"})");
  cards.cards()["20"] = Json::parse(R"({"name":"Bear","colors":["G"],"power":"2","toughness":"2"})");
  cards.cards()["21"] = Json::parse(R"({"name":"Other Bear","colors":["G"],"power":"2","toughness":"2"})");
  cards.cards()["22"] = Json::parse(R"({"name":"Wall","colors":["W"],"power":"0","toughness":"4"})");
  cards.cards()["30"] = Json::parse(R"({"name":""})");
  LatestDeck deck;
  deck.main_deck =
      Json::parse(R"([{"arena_id":20,"name":"Bear","quantity":1},{"arena_id":22,"name":"Wall","quantity":1}])");
  // A copy of the deck with a second green 2/2 in the command zone. It makes the match ambiguous
  // and shows that command zone cards are candidates as well as the main deck.
  LatestDeck two_bears = deck;
  two_bears.command_zone = Json::parse(R"([{"arena_id":21,"name":"Other Bear","quantity":1}])");
  // Id 10 is also named in the index, so the first case can tell which of the two wins.
  const CardOverrides overrides = Json::parse(R"({"10":{"name":"Overridden"}})");

  struct Case {
    const char* name;
    long long id;
    const char* metadata;
    // Points at one of the two decks above, which must outlive the list of cases.
    const LatestDeck* deck;
    Json resolved_as;
    const char* source;
  };
  // Id 99 is in neither the overrides nor the index, so it can only be matched by its metadata.
  // Green and power "2" agree with Bear on two fields, which is enough. White agrees with Wall on
  // colour alone, as power "9" does not fit, and is not. The numbers 2 and 2 differ from the
  // index's strings, which again leaves colour alone.
  const std::vector<Case> cases = {
      {"override over the index", 10, R"({})", &deck, "Overridden", "override"},
      {"index record without a name", 30, R"({})", &deck, "", "card_database_lookup"},
      {"colour and power fit one deck card", 99, R"({"colors":["G"],"power":"2"})", &deck, "Bear",
       "deck_list_inference"},
      {"two deck cards fit", 99, R"({"colors":["G"],"power":"2","toughness":"2"})", &two_bears, nullptr, "unknown"},
      {"one point is no candidate", 99, R"({"colors":["W"],"power":"9"})", &deck, nullptr, "unknown"},
      {"values are compared without conversion", 99, R"({"colors":["G"],"power":2,"toughness":2})", &deck, nullptr,
       "unknown"},
      {"nothing observed", 99, R"({})", &deck, nullptr, "unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Calls the single-card step directly, so the metadata is exactly what the case states and no
    // log is involved.
    const Json record = identify_card(c.id, Json::parse(c.metadata), cards, *c.deck, overrides);
    EXPECT_EQ(record["resolved_as"], c.resolved_as);
    EXPECT_EQ(record["source"], c.source);
  }
}

TEST(CardIdentityReport, LogWithoutCardIdsWritesAnEmptyList) {
  // The second line is valid JSON but has no grpId, so the log is readable and still yields no
  // cards.
  const CardIdentities identities = resolve_card_identities(small_log({"Unity log start", R"({"deck":1})"}),
                                                            CardIndex{}, LatestDeck{}, Json::object());
  EXPECT_TRUE(identities.records.empty());
  // An array, not null, so the written file is a valid empty list.
  EXPECT_EQ(identities.report, Json::array());
  const auto folder = temp_folder("empty");
  // Neither the folder nor its "reports" subfolder exists yet, and the writer must create both.
  write_identity_reports(identities.report, folder / "reports");
  EXPECT_EQ(read_file(folder / "reports" / "unresolved_cards.json"), "[]");
  std::filesystem::remove_all(folder);
}

TEST(CardIdentityReport, ReportFileEscapesNonAsciiNames) {
  const LogSnapshot log = small_log({R"({"grpId":4})"});
  // The index and deck are empty, so the name can only come from the override.
  const CardIdentities identities =
      resolve_card_identities(log, CardIndex{}, LatestDeck{}, Json::parse(R"({"4":{"name":"Æther Vial"}})"));
  const auto folder = temp_folder("ascii");
  write_identity_reports(identities.report, folder);
  const std::string text = read_file(folder / "unresolved_cards.json");
  EXPECT_NE(text.find("\"resolved_as\": \"\\u00c6ther Vial\""), std::string::npos) << text;
  // The file ends with the JSON itself, without a final newline.
  EXPECT_NE(text.back(), '\n');
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace tovrin
