// Potential interaction read from rules text: whole words in any case,
// the phrase shapes of each type, and the order in which types are listed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/card_classification.h"

namespace tovrin {
namespace {

struct Case {
  const char* text;
  std::vector<std::string> types;
};

const std::vector<Case> CASES = {
    {"Destroy target creature.", {"targeted_removal"}},
    {"Destroy all creatures.", {"mass_removal", "board_wipe"}},
    {"Exile target creature.", {"exile", "targeted_removal"}},
    {"Counter target spell.", {"counterspell"}},
    {"Counter target activated ability.", {"counterspell"}},
    {"COUNTER TARGET TRIGGERED ABILITY.", {"counterspell"}},
    // "counter target " must start a word.
    {"Encounter target spell.", {}},
    {"Lightning Bolt deals 3 damage to any target.", {"damage_spell", "targeted_removal"}},
    // A bare "deals damage" is how creatures describe combat.
    {"Whenever this creature deals damage, you gain 1 life.", {}},
    {"As an additional cost, sacrifice a creature.", {"sacrifice_effect"}},
    {"Each opponent SACRIFICES a permanent.", {"sacrifice_effect"}},
    {"Whenever another creature is sacrificed, draw a card.", {}},
    {"Return target creature to its owner\u2019s hand.", {"bounce", "targeted_removal"}},
    {"Return target nonland permanent to its owner's hand.", {"bounce", "targeted_removal"}},
    // Whole words only: "destroyed", "exiled" and "targets" never count.
    {"When a creature you control is destroyed or exiled, it targets nothing.", {}},
    {"Exile all graveyards.", {"exile", "mass_removal"}},
    {"All creatures get -2/-2 until end of turn.", {"mass_removal", "board_wipe"}},
    {"Deals 2 damage to each creature and each player.", {"damage_spell", "mass_removal", "board_wipe"}},
    {"For each creature, its controller may pay 2.\nIf they don't, destroy it.", {"mass_removal", "board_wipe"}},
    {"Each player sacrifices two creatures.", {"sacrifice_effect", "mass_removal", "board_wipe"}},
    {"Each player sacrifices all lands.", {"sacrifice_effect", "mass_removal"}},
    // Line breaks read as spaces, so a phrase may run over two lines.
    {"Return a card from your graveyard\nto your hand.", {"bounce"}},
    {"Choose target player.\nDestroy all artifacts.", {"targeted_removal", "mass_removal", "board_wipe"}},
    // Word boundaries are Unicode: a letter with an accent continues a word.
    {"Exil\u00e9 target creature.", {}},
    {"\u00c9xile target creature.", {}},
    {"Target player's EXILE pile grows.", {"exile", "targeted_removal"}},
    {"", {}},
};

TEST(CardClassification, ClassifiesRulesTextPhrases) {
  for (const Case& c : CASES) {
    EXPECT_EQ(classify_rules_text(c.text), c.types) << c.text;
  }
}

TEST(CardClassification, ReadsTheCardRecordsRulesText) {
  EXPECT_EQ(classify_card(Json{{"oracle_text", "Destroy target artifact."}}),
            std::vector<std::string>{"targeted_removal"});
  EXPECT_TRUE(classify_card(Json::object()).empty());
  EXPECT_TRUE(classify_card(Json{{"oracle_text", nullptr}}).empty());
  EXPECT_TRUE(classify_card(Json(nullptr)).empty());
}

TEST(CardClassification, LowerCasesByUnicodeRules) {
  EXPECT_EQ(lower_text("\u00c9XILE All"), "\u00e9xile all");
  EXPECT_EQ(lower_text("Teferi\u2019s Protection"), "teferi\u2019s protection");
}

TEST(CardClassification, PatternMatchesWholeWordsInAnyCase) {
  RulesTextPattern pattern("\\bhexproof\\b");
  EXPECT_TRUE(pattern.found_in("Creatures you control have HEXPROOF."));
  EXPECT_FALSE(pattern.found_in("Creatures you control have hexproofish."));
  EXPECT_TRUE(pattern.found_in("\u2019hexproof\u2019"));
}

}  // namespace
}  // namespace tovrin
