/*
 * Checks the rows of the collection workbook, which join a snapshot's holdings with the facts of a
 * card lookup. A snapshot made of chosen holdings and a lookup of four cards go in, and the tests
 * read back order, category, colours and status. A snapshot that is not marked as reviewed must
 * raise an error and give no rows.
 */
#include "deckworks/collection_workbook.h"

#include <gtest/gtest.h>

#include "deckworks/collection_export_fixtures.h"

namespace tovrin {
namespace {
using export_fixtures::snapshot_with;

// Each record lacks or varies something on purpose. Card 1004 has its costs, types and colours
// only on its two faces, 1002 lists its colours as U before W, and 99999 from the test below has
// no record.
CardLookup small_lookup() {
  CardLookup::Cards cards;
  cards["1001"] = Json{{"name", "Forest"}, {"type_line", "Basic Land — Forest"}, {"colors", Json::array()},
                       {"color_identity", {"G"}}, {"rarity", "common"}, {"cmc", 0}, {"set", "m21"}};
  cards["1002"] = Json{{"name", "Dovin's Veto"}, {"mana_cost", "{W}{U}"}, {"cmc", 2},
                       {"type_line", "Instant"}, {"oracle_text", "Counter target noncreature spell."},
                       {"colors", {"U", "W"}}, {"color_identity", {"U", "W"}}, {"rarity", "uncommon"}};
  cards["1003"] = Json{{"name", "Mind Stone"}, {"mana_cost", "{2}"}, {"cmc", 2.5}, {"type_line", "Artifact"},
                       {"oracle_text", "{T}: Add {C}."}, {"colors", Json::array()}, {"rarity", "mythic_rare"}};
  cards["1004"] = Json{{"name", "Bonecrusher Giant // Stomp"}, {"cmc", 3}, {"colors", Json::array()},
                       {"faces", Json::array({{{"name", "Bonecrusher Giant"}, {"mana_cost", "{2}{R}"},
                                               {"type_line", "Creature — Giant"}, {"colors", {"R"}},
                                               {"power", "4"}, {"toughness", "3"}},
                                              {{"name", "Stomp"}, {"mana_cost", "{1}{R}"},
                                               {"type_line", "Instant — Adventure"}, {"colors", {"R"}}}})}};
  return CardLookup(std::move(cards), Json{{"source_file", "cards.jsonl"}});
}

TEST(CollectionWorkbookRows, JoinsLookupFactsAndPicksOneCategory) {
  const Json snapshot = snapshot_with({
      {1001, "Forest", std::nullopt, "281", 20},
      {1002, "Dovin's Veto", "war", "187", 2},
      {1003, "Mind Stone", "c21", "240", 1},
      {1004, "Bonecrusher Giant", "eld", "115", 4},
      {99999, "=Lost Card", std::nullopt, std::nullopt, 1},
      {std::nullopt, "Unresolved", std::nullopt, std::nullopt, 0},
  });
  const std::vector<CollectionWorkbookRow> rows = collection_workbook_rows(snapshot, small_lookup());
  // Six holdings give five rows, since the one without an Arena id and with no usable copies is
  // left out. Rows are sorted by card name and not by holding, and the equals sign sorts before
  // the letters.
  ASSERT_EQ(rows.size(), 5u);

  EXPECT_EQ(rows[0].card_name, "=Lost Card");
  EXPECT_EQ(rows[0].category, "Unknown Definitions");
  EXPECT_EQ(rows[0].definition_status, "Unknown definition");
  // Empty and not Colorless: without a record the colours are unknown, whereas Forest below is
  // known to have none.
  EXPECT_EQ(rows[0].colors, "");
  EXPECT_FALSE(rows[0].mana_value);

  // The lookup's full name replaces the shorter one in the holding.
  EXPECT_EQ(rows[1].card_name, "Bonecrusher Giant // Stomp");
  EXPECT_EQ(rows[1].mana_cost, "{2}{R} // {1}{R}");
  EXPECT_EQ(rows[1].type_line, "Bonecrusher Giant: Creature — Giant // Stomp: Instant — Adventure");
  // Both faces are red, and the colour is listed once. The empty colour list on the record itself
  // does not win over the faces.
  EXPECT_EQ(rows[1].colors, "R");
  EXPECT_EQ(rows[1].power_toughness, "4/3");
  EXPECT_EQ(rows[1].category, "Red");
  EXPECT_EQ(rows[1].definition_status, "Resolved without rules text");
  EXPECT_EQ(rows[1].mana_value, 3.0);

  EXPECT_EQ(rows[2].card_name, "Dovin's Veto");
  // Colours are put in a fixed order, so U, W in the record reads W, U here.
  EXPECT_EQ(rows[2].colors, "W, U");
  EXPECT_EQ(rows[2].color_identity, "W, U");
  EXPECT_EQ(rows[2].category, "Multicolor");
  EXPECT_EQ(rows[2].rarity, "Uncommon");
  EXPECT_EQ(rows[2].set, "WAR");

  EXPECT_EQ(rows[3].card_name, "Forest");
  EXPECT_EQ(rows[3].category, "Lands");  // green identity, yet a land
  EXPECT_EQ(rows[3].set, "M21");         // the record's set where the holding has none
  EXPECT_EQ(rows[3].colors, "Colorless");

  EXPECT_EQ(rows[4].card_name, "Mind Stone");
  EXPECT_EQ(rows[4].category, "Colorless");
  EXPECT_EQ(rows[4].mana_value, 2.5);
  EXPECT_EQ(rows[4].rarity, "Mythic Rare");
  EXPECT_EQ(rows[4].definition_status, "Resolved");
}

TEST(CollectionWorkbookRows, RefusesAnUnreviewedSnapshot) {
  Json snapshot = snapshot_with({{1001, "Forest", "m21", "281", 1}});
  // The only change from a snapshot that exports, so the error can come from this field alone.
  snapshot["validation_state"] = "unknown";
  try {
    collection_workbook_rows(snapshot, small_lookup());
    ADD_FAILURE() << "an unreviewed snapshot gave rows";
  } catch (const CollectionXlsxExportError& error) {
    EXPECT_STREQ(error.what(), "Only a reviewed valid collection can be exported.");
  }
}

}  // namespace
}  // namespace tovrin
