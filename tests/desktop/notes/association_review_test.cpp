// The association dialog's texts: candidate rows and details, the search,
// the summary line and the questions.
#include "desktop/notes/association_review.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// Builds one suggestion record as the dialog's text functions read it. The clue count and the
// reasons are passed separately and need not agree: the first row below says "3 matching clues"
// beside two reasons, so that number comes from clue_count and not from the length of the list.
// The minutes are Json and not int so that a test can pass null for an unknown time difference.
Json candidate(Json game, bool eligible, int clues, Json minutes,
               Json reasons = Json::array({"same deck", "same date"})) {
  return Json{{"game", std::move(game)},
              {"score", 10},
              {"clue_count", clues},
              {"reasons", std::move(reasons)},
              {"time_difference_minutes", minutes},
              {"time_relation", "after game end"},
              {"eligible", eligible}};
}

// A game with its facts filled in. The search test copies it and changes the outcome and opponent,
// so these copies still share its commander, deck and date.
const Json WON = {{"started_at", "3/14/2026 7:09:40 PM"},
                  {"session_game_number", 1},
                  {"outcome", "win"},
                  {"opponent_name", "RivalTwo"},
                  {"opponent_commander", "Linden, the Steadfast Queen"},
                  {"deck_identifier", "Krenko_Mob_Boss"},
                  {"max_turn", 9}};
// The two zeros stand for facts that were not recorded: the texts below must print "unknown" for
// them and not "Session Game 0" or "Turns: 0".
const Json BARE = {{"session_game_number", 0}, {"max_turn", 0}};

TEST(AssociationReview, RowsAndDetails) {
  EXPECT_EQ(candidate_row_text(candidate(WON, true, 3, 2)),
            "3/14/2026 7:09:40 PM · Session Game 1 · Win vs RivalTwo · Linden, the Steadfast Queen · Note 2 minutes "
            "after game end · 3 matching clues");
  // An eligible game with one clue still gets "Manual review", because fewer than two clues are
  // not enough. One minute also takes the singular "minute".
  EXPECT_EQ(candidate_row_text(candidate(BARE, true, 1, 1)),
            "Date unknown · Session Game unknown · Unknown vs Unknown opponent · Unknown commander · Note 1 minute "
            "after game end · 1 matching clues · Manual review");
  // Null minutes drop the whole "Note ..." part from the row. Four clues do not outweigh eligible
  // being false, so the manual review mark stays.
  EXPECT_EQ(
      candidate_row_text(candidate(BARE, false, 4, nullptr)),
      "Date unknown · Session Game unknown · Unknown vs Unknown opponent · Unknown commander · 4 matching clues · "
      "Manual review");
  EXPECT_EQ(candidate_details(candidate(WON, true, 2, 2)),
            "Date: 3/14/2026 7:09:40 PM   Session Game: 1   Deck: Krenko_Mob_Boss   Result: Win\n"
            "Opponent: RivalTwo   Commander: Linden, the Steadfast Queen   Turns: 9\n"
            "Why suggested: same deck, same date");
  // Missing facts keep their places as "Unknown" in the details, so the three lines have the same
  // layout for a full and an empty game.
  EXPECT_EQ(candidate_details(candidate(BARE, false, 0, nullptr, Json::array({"no strong matching clue"}))),
            "Date: Unknown   Session Game: Unknown   Deck: Unknown   Result: Unknown\n"
            "Opponent: Unknown   Commander: Unknown   Turns: Unknown\n"
            "Why suggested: no strong matching clue");
}

// The results are indexes into the candidate array, in its order, and not copies of the games.
TEST(AssociationReview, SearchFoldsCaseOverTheGamesFacts) {
  Json lost = WON;
  lost["outcome"] = "loss";
  lost["opponent_name"] = "Edwina";
  Json other = WON;
  other["outcome"] = "loss";
  other["opponent_name"] = "RivalOne";
  Json german = WON;
  german["outcome"] = "draw";
  german["opponent_name"] = "Straße";
  const Json candidates = Json::array({candidate(WON, true, 3, 2), candidate(lost, true, 3, 2),
                                       candidate(other, true, 3, 2), candidate(german, true, 3, 2)});
  // Index 1 is a loss, but "win" also occurs inside its opponent's name, Edwina: the search looks
  // for part of a text and does not filter by outcome.
  EXPECT_EQ(shown_candidates(candidates, "WIN"), (std::vector<std::size_t>{0, 1}));
  // The blanks around the query are trimmed, and ß must fold to "ss". Plain lower-casing would
  // leave "straße", which does not contain "strasse".
  EXPECT_EQ(shown_candidates(candidates, "  STRASSE "), (std::vector<std::size_t>{3}));
  // A query of blanks filters nothing, so the four indexes come back.
  EXPECT_EQ(shown_candidates(candidates, " "), (std::vector<std::size_t>{0, 1, 2, 3}));
  EXPECT_EQ(shown_candidates(candidates, "krenko_mob"), (std::vector<std::size_t>{0, 1, 2, 3}));
  EXPECT_TRUE(shown_candidates(candidates, "Mono Blue").empty());

  // The first game is eligible with three clues, the second is not eligible and the third has one
  // clue. Two of the three therefore count as manual review in the next summary.
  const Json mixed = Json::array({candidate(WON, true, 3, 2), candidate(WON, false, 3, 2), candidate(WON, true, 1, 2)});
  EXPECT_EQ(
      candidates_summary(mixed, {0, 1, 2}, true),
      "3 recent game(s) shown; 2 require manual review. Deck or context conflicts must be reviewed and explicitly "
      "confirmed.");
  EXPECT_EQ(
      candidates_summary(mixed, {0}, false),
      "1 possible game(s) shown. Games with fewer than two matching clues are omitted. Suggestions are clues, not "
      "automatic conclusions.");
  // With no row shown, the text says what to do next in place of a count of 0.
  EXPECT_EQ(
      candidates_summary(mixed, {}, true),
      "No safe suggestions are currently shown. If parsing is complete, select Show Other Recent Games for manual "
      "review, or keep the note unresolved.");
}

TEST(AssociationReview, Questions) {
  const Json conflicts = Json::array({Json{{"source", "Active association"},
                                           {"field", "Deck"},
                                           {"current", "__unknown_deck__"},
                                           {"proposed", "Krenko_Mob_Boss"}}});
  EXPECT_EQ(
      conflicts_question(conflicts),
      "The selected game conflicts with saved association context:\n\n- Deck: __unknown_deck__  ->  Krenko_Mob_Boss "
      "(Active association)\n\nOverride these conflicts and continue?");
  // Runs of blanks and line breaks in the note become single spaces and its ends are trimmed, so
  // the quoted note stays on one line of the question.
  EXPECT_EQ(delete_question("  Kept\n\n a  slow hand "),
            "No reliable game association was selected. Delete this Player Note?\n\nKept a slow hand\n\nThis removes "
            "only the note. It does not delete any game and cannot be undone.");
  EXPECT_TRUE(association_question(candidate(WON, true, 3, 2)).starts_with("Associate this note with:\n\n3/14/2026"));
  EXPECT_TRUE(
      association_question(candidate(WON, true, 3, 2)).ends_with("\n\nThis is a player-confirmed association."));
}

}  // namespace
}  // namespace tovrin
