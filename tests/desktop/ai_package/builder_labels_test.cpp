// The builder's tables, its warnings and the review text of a request.
#include "desktop/ai_package/builder_labels.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

TEST(BuilderLabels, TablesAndTopicLabels) {
  EXPECT_EQ(label_of(SCOPE_LABELS, "last_5"), "Last 5 Games");
  // An id that is not in the table comes back unchanged instead of as an error or an empty label.
  EXPECT_EQ(label_of(SCOPE_LABELS, "weekly"), "weekly");
  EXPECT_EQ(label_of(STYLE_LABELS, "beginner_friendly"), "Teaching and Beginner-Friendly");
  EXPECT_EQ(choice_by_label(GOAL_LABELS, "Improve My Gameplay")->id, "improve_gameplay");
  // Ties two lists together: a style offered by the builder must also have an entry in the label
  // table, and a missing one is found as a null pointer.
  for (std::string_view style : BUILDER_STYLES) EXPECT_NE(choice_by_id(STYLE_LABELS, style), nullptr) << style;
  // A topic's label is made from its id, with spaces for underscores and a capital on each word,
  // small ones such as "Or" included.
  EXPECT_EQ(topic_label("missed_opportunities_or_possible_lethal"), "Missed Opportunities Or Possible Lethal");
  for (std::string_view topic : TOPICS) EXPECT_EQ(topic_label(topic).find('_'), std::string::npos);
}

TEST(BuilderLabels, WarningsComeInTheirOrder) {
  const Json game = {{"game_id", "g1"}};
  struct Case {
    Json request;
    Json games;
    // Two counts that come with the request: the notes that belong to these games and how many
    // notes are selected. The reminder about notes is expected when the first is above zero and
    // the second is zero.
    std::size_t for_games, selected;
    std::vector<std::string> warnings;
  };
  const Json topics = Json::array({"combat_decisions"});
  // The first case has no games either, yet with no deck chosen it expects no warning about games.
  // In the third, 2026-02-30 is not a real day, so the range is refused although it looks well
  // formed.
  const Case cases[] = {
      {{{"deck_identifier", nullptr}, {"scope", "current_session"}, {"topics", Json::array()}},
       Json::array(),
       0,
       0,
       {CHOOSE_DECK_WARNING, NO_TOPIC_WARNING}},
      {{{"deck_identifier", "D"}, {"scope", "selected"}, {"selected_game_ids", Json::array()}, {"topics", topics}},
       Json::array(),
       0,
       0,
       {NO_SELECTED_GAMES_WARNING, NO_GAMES_WARNING}},
      {{{"deck_identifier", "D"},
        {"scope", "date_range"},
        {"date_from", "2026-02-30"},
        {"date_to", "2026-03-01"},
        {"topics", topics}},
       Json::array(),
       2,
       0,
       {DATE_RANGE_WARNING, NO_GAMES_WARNING, NOTES_NOT_SELECTED_WARNING}},
      {{{"deck_identifier", "D"}, {"scope", "last_5"}, {"topics", topics}},
       Json::array({game}),
       1,
       0,
       {NOTES_NOT_SELECTED_WARNING}},
      {{{"deck_identifier", "D"}, {"scope", "last_5"}, {"topics", topics}}, Json::array({game}), 1, 1, {}},
      // Notes listed for the deck but none of these games: nothing to ask.
      {{{"deck_identifier", "D"}, {"scope", "last_5"}, {"topics", topics}}, Json::array({game}), 0, 0, {}},
  };
  // Vectors compare element by element, so a warning in the wrong place fails just as a missing
  // one does.
  for (const Case& c : cases)
    EXPECT_EQ(package_warnings(c.request, c.games, c.for_games, c.selected), c.warnings) << c.request.dump();
  EXPECT_FALSE(is_blocking_warning(NOTES_NOT_SELECTED_WARNING));
  EXPECT_TRUE(is_blocking_warning(CHOOSE_DECK_WARNING));
}

TEST(BuilderLabels, ReviewOfARequest) {
  PackageReviewInput input;
  input.deck_name = "Goblins";
  input.scope = "last_5";
  // The first game is shown as Game 4 from its session number. The second has neither a number nor
  // an opponent, and appears as Game 2, its place in the list, against "Unknown Opponent".
  input.games =
      Json::array({{{"game_id", "g1"}, {"outcome", "win"}, {"opponent_name", "Rival"}, {"session_game_number", 4}},
                   {{"game_id", "g2"}, {"outcome", "loss"}}});
  // The second note has no game and no type, so it is listed as UNASSIGNED and Other. "Attacked é"
  // counts as 10 characters although it takes 11 bytes in UTF-8.
  input.notes =
      Json::array({{{"note_id", "n1"}, {"game_id", "g1"}, {"note_type", "possible_mistake"}, {"text", "Attacked é"}},
                   {{"note_id", "n2"}, {"text", "General"}}});
  input.excluded_notes = Json::array({{{"note_type", "turning_point"}, {"text", "Later"}}});
  // The total is given apart from the list, so the review can say that 3 are excluded while
  // showing 1.
  input.excluded_total = 3;
  // A goal without a table entry still gets a readable line, "Odd Goal", built from its id.
  input.coaching_goals = {"tune_my_deck", "odd_goal"};
  input.topics = {"card_performance"};
  input.style = "balanced";
  input.content.include_deck_list = true;
  input.content.include_replay = false;
  // The list is asked for but not available: the review says so under Included Data and still
  // names the DECK_LIST files.
  input.deck_list_available = false;
  input.deck_list_warnings = {"No verified revision."};
  // Choosing a deck is a blocking warning and is expected under Action Required. The line under
  // Warnings comes from the unassigned note, not from this list.
  input.warnings = {CHOOSE_DECK_WARNING};
  // The whole text is compared at once, so the order of the sections, the blank lines and the
  // punctuation are part of what is tested.
  EXPECT_EQ(
      package_review(input),
      "AI Coaching Package Review\n\nDeck\nGoblins\n\n"
      "Games\n2 games — Last 5 Games\n• Game 4 — Win vs Rival\n• Game 2 — Loss vs Unknown Opponent\n\n"
      "Player Notes\n2 selected — 1 assigned, 1 unassigned\n• Possible Mistake — Attacked é (10 characters)\n"
      "• UNASSIGNED — Other — General (7 characters)\n\n"
      "Excluded Player Notes\n3 excluded total; 1 shown from the selected game date(s)\n• Turning Point — Later\n\n"
      "Coaching Goals\n• Tune My Deck\n• Odd Goal\n\nCoaching Topics\n• Card Performance\n\n"
      "Response Style\nBalanced\n\nPrivacy\nOpponent names will be included for private review. Review or hide "
      "them before sharing this package publicly.\n\n"
      "Included Data\n• Game summaries\n• Action timelines\n• Player Notes\n"
      "• Deck list requested — verified matching revision unavailable\n\n"
      "Files\n• ANALYSIS_REQUEST.md\n• manifest.json\n• ai_coaching_package.json\n• README.txt\n"
      "• PLAYER_NOTES.json\n• DECK_LIST.txt\n• DECK_LIST.json\n\nNo information will be uploaded automatically.\n\n"
      "Warnings\n• 1 unassigned note(s) will be exported with instructions preventing attribution to a specific "
      "game.\n\nDeck List Notice\n• No verified revision.\n\nAction Required\n• Choose a deck.");
}

}  // namespace
}  // namespace tovrin
