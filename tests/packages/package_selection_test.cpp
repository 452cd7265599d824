// The choice of an AI Analysis Package's games, topics and grade, and the
// replacement of opponent names.
#include "packages/package_selection.h"

#include <gtest/gtest.h>

#include "packages/opponent_names.h"

namespace tovrin {
namespace {

// The defaults put a game in import 1 of Deck A, so a case spells out only what sets its game
// apart.
Json listed_game(const std::string& id, const std::string& started, long long import = 1,
                 const std::string& deck = "Deck A") {
  return Json{{"game_id", id}, {"deck_identifier", deck}, {"started_at", started}, {"import_id", import}};
}

// The order of the games is kept, so comparing these lists checks sorting as well as membership.
std::vector<std::string> ids(const Json& games) {
  std::vector<std::string> list;
  for (const Json& g : games) list.push_back(g["game_id"].get<std::string>());
  return list;
}

using Ids = std::vector<std::string>;

// An absent eligible list means no restriction, which differs from a list that is present. The
// calls that pass {} for the dates leave both bounds unset.
GameSelection scoped(const std::string& scope, Ids selected = {}, std::optional<std::string> from = std::nullopt,
                     std::optional<std::string> to = std::nullopt, std::optional<Ids> eligible = std::nullopt) {
  GameSelection selection;
  selection.deck_identifier = "Deck A";
  selection.scope = scope;
  selection.selected_game_ids = std::move(selected);
  selection.date_from = std::move(from);
  selection.date_to = std::move(to);
  selection.eligible_game_ids = std::move(eligible);
  return selection;
}

// The goals are given with "teach_me" first, yet the topics start with the session review, so the
// order of the request has no influence. An unknown goal adds no topics and raises no error, and
// is_goal accepts identifiers, not free wording.
TEST(PackageSelection, TopicsForGoalsFollowTopicOrder) {
  const auto topics = topics_for_goals({"teach_me", "general_game_review"});
  ASSERT_EQ(topics.size(), 15u);
  EXPECT_EQ(topics.front(), "overall_session_review");
  EXPECT_EQ(topics[8], "alternative_play_lines");
  EXPECT_EQ(topics.back(), "reflection_questions");
  EXPECT_TRUE(topics_for_goals({"unknown_goal"}).empty());
  EXPECT_TRUE(is_goal("custom"));
  EXPECT_FALSE(is_goal("tune my deck"));
}

TEST(PackageSelection, ScopesChooseTheirGames) {
  // Stored out of order, in several start-time forms, one unreadable, one
  // of another deck, two imports.
  const Json games =
      Json::array({listed_game("g3", "2025-03-03T10:00:00Z", 2), listed_game("g1", "3/1/2025 9:05:12 PM"),
                   listed_game("g2", "2025-03-02", 1), listed_game("g0", "not a time"),
                   listed_game("g4", "2025-03-04T08:00:00-05:00", 2), listed_game("x", "2025-03-05", 3, "Deck B")});
  struct Case {
    GameSelection selection;
    Ids expected;
  };
  // By time the deck runs g0, g1, g2, g3, g4, the unreadable start coming first. An unknown scope
  // falls back to the whole deck, "last_10" stops at the five games there are, and "selected"
  // drops the unknown "zz" and sorts by time. Range ends are whole days, so g3 at 10:00 on the
  // last day is in. The bound "03/02/2025" acts as no bound, which lets g1 in, but g0 has no date
  // and stays out of any range.
  const std::vector<Case> cases = {
      {scoped("complete_history"), {"g0", "g1", "g2", "g3", "g4"}},
      {scoped("something_else"), {"g0", "g1", "g2", "g3", "g4"}},
      {scoped("most_recent"), {"g4"}},
      {scoped("last_2"), {"g3", "g4"}},
      {scoped("last_10"), {"g0", "g1", "g2", "g3", "g4"}},
      {scoped("last_x"), {"g0", "g1", "g2", "g3", "g4"}},
      {scoped("last_"), {"g0", "g1", "g2", "g3", "g4"}},
      {scoped("current_session"), {"g3", "g4"}},
      {scoped("selected", {"g4", "g1", "zz"}), {"g1", "g4"}},
      {scoped("date_range", {}, "2025-03-02", "2025-03-03"), {"g2", "g3"}},
      {scoped("date_range", {}, "03/02/2025", "2025-03-03"), {"g1", "g2", "g3"}},
      {scoped("date_range", {}, std::nullopt, std::nullopt), {"g1", "g2", "g3", "g4"}},
      // A Limited event lists its ids newest first: the order is kept, and
      // the latest games are still the latest by start time.
      {scoped("complete_history", {}, {}, {}, Ids{"g4", "g3", "nope", "g1"}), {"g4", "g3", "g1"}},
      {scoped("last_2", {}, {}, {}, Ids{"g4", "g3", "g1"}), {"g4", "g3"}},
      {scoped("most_recent", {}, {}, {}, Ids{"g4", "g3", "g1"}), {"g4"}},
      {scoped("most_recent", {}, {}, {}, Ids{"g1", "g3", "g4"}), {"g4"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ids(select_games(games, c.selection)), c.expected) << c.selection.scope;
}

// 1:04 PM is 13:04, one minute before m1, so m2 must come first although its text would sort after
// "2025". A range with the same day at both ends still takes in the afternoon games.
TEST(PackageSelection, StartsWithoutSecondsSortAndFallInRanges) {
  const Json games = Json::array({listed_game("m1", "2025-03-06T13:05"), listed_game("g0", "not a time"),
                                  listed_game("m2", "3/6/2025 1:04 PM"), listed_game("g1", "2025-03-05T09:00:00")});
  EXPECT_EQ(ids(select_games(games, scoped("complete_history"))), (Ids{"g0", "g1", "m2", "m1"}));
  EXPECT_EQ(ids(select_games(games, scoped("most_recent"))), (Ids{"m1"}));
  EXPECT_EQ(ids(select_games(games, scoped("date_range", {}, "2025-03-06", "2025-03-06"))), (Ids{"m2", "m1"}));
}

// The deck above has just five games, where taking five and taking all look alike. Seven games
// tell them apart: g1 and g2 fall away.
TEST(PackageSelection, LastWithoutNumberTakesFive) {
  Json games = Json::array();
  for (int i = 1; i <= 7; ++i) games.push_back(listed_game("g" + std::to_string(i), "2025-01-0" + std::to_string(i)));
  EXPECT_EQ(ids(select_games(games, scoped("last_"))), (Ids{"g3", "g4", "g5", "g6", "g7"}));
}

TEST(PackageSelection, GradesFollowTheEvidence) {
  // The entries are empty objects, because the grade depends on how many there are and not on what
  // they say.
  auto coached = [](int successes, int mistakes, int opportunities, const std::string& outcome) {
    Json coaching = {
        {"successful_decisions", Json::array()}, {"mistakes", Json::array()}, {"review_opportunities", Json::array()}};
    for (int i = 0; i < successes; ++i) coaching["successful_decisions"].push_back(Json::object());
    for (int i = 0; i < mistakes; ++i) coaching["mistakes"].push_back(Json::object());
    for (int i = 0; i < opportunities; ++i) coaching["review_opportunities"].push_back(Json::object());
    return Json{{"outcome", outcome}, {"coaching", coaching}};
  };
  struct Case {
    Json games;
    std::string grade;
  };
  // Review opportunities alone give no grade, and neither does a win. One success without mistakes
  // earns "B+" even in a lost game. Counts are added over the games, so two games with one of each
  // make 2 against 2 and a "B", while 1 against 3 gives "C+".
  const std::vector<Case> cases = {
      {Json::array(), "Not graded"},
      {Json::array({coached(0, 0, 0, "win")}), "Not graded"},
      {Json::array({coached(0, 0, 2, "win")}), "Not graded"},
      {Json::array({coached(1, 0, 0, "loss")}), "B+"},
      {Json::array({coached(1, 1, 0, "win"), coached(1, 1, 0, "loss")}), "B"},
      {Json::array({coached(1, 3, 0, "loss")}), "C+"},
      {Json::array({coached(0, 1, 0, "loss")}), "C+"},
  };
  for (const Case& c : cases) EXPECT_EQ(package_session_summary(c.games)["overall_grade"], c.grade) << c.games.dump();
  // The totals are 2+0 successes, 1+0 mistakes and 3+0 opportunities, and the record is one win
  // and one loss joined by an en dash. The number of games is a string, not a number.
  const Json summary = package_session_summary(Json::array({coached(2, 1, 3, "win"), coached(0, 0, 0, "loss")}));
  EXPECT_EQ(summary["games"], "2");
  EXPECT_EQ(summary["record"], "1\u20131");
  EXPECT_EQ(summary["basis"], "2 successful decisions, 1 supported mistakes, 3 review opportunities");
  EXPECT_EQ(package_session_summary(Json::array())["summary"], "No games were selected for review.");
}

// A request without a deck and one that is not an object fail with the same error type.
TEST(PackageSelection, RequestNeedsADeckAndKeepsDefaults) {
  EXPECT_THROW(AnalysisPackageRequest::from_json(Json{{"scope", "last_5"}}), PackageRequestError);
  EXPECT_THROW(AnalysisPackageRequest::from_json(Json::array()), PackageRequestError);
  const auto request = AnalysisPackageRequest::from_json(Json{
      {"deck_identifier", "Deck A"}, {"selected_note_ids", Json::array()}, {"content", {{"include_replay", false}}}});
  EXPECT_FALSE(request.scope);
  EXPECT_EQ(request.selection_kind, "deck");
  // The list is present but empty, and that must survive parsing: the package build takes an empty
  // list as no notes at all and an absent one as the eligible notes of the selected games.
  ASSERT_TRUE(request.selected_note_ids);
  EXPECT_TRUE(request.selected_note_ids->empty());
  // Content switches are read one by one, so turning the replay off leaves the timelines at their
  // default of on.
  EXPECT_FALSE(request.content.include_replay);
  EXPECT_TRUE(request.content.include_action_timelines);
  EXPECT_EQ(request.handoff_kind, "zip");
}

// "Zedrick" is added before "Zedrick the Bold", yet the longer name must win where both fit;
// otherwise the text would read "Opponent 2 the Bold".
TEST(OpponentNamesTest, ReplacesNamesInsideWordsAndExactIdentities) {
  OpponentNames names;
  names.add("Al", "Opponent 1");
  names.add("Zedrick", "Opponent 2");
  names.add("Zedrick the Bold", "Opponent 3");
  names.add("太郎", "Opponent 4");
  struct Case {
    std::string text, expected;
  };
  const std::vector<Case> cases = {
      // As written, the name goes wherever it stands, inside words too.
      {"Al cast Alpha Strike", "Opponent 1 cast Opponent 1pha Strike"},
      {"Zedricks", "Opponent 2s"},
      {"xxZedrickyy and Zedrick_alt", "xxOpponent 2yy and Opponent 2_alt"},
      {"太郎が攻撃した", "Opponent 4が攻撃した"},
      // In another letter case only as a whole word: "local" keeps its "al".
      {"zedrick had lethal; ZEDRICK's turn", "Opponent 2 had lethal; Opponent 2's turn"},
      {"the local player", "the local player"},
      {"zedricks", "zedricks"},
      {"Zedrick the Bold attacked", "Opponent 3 attacked"},
      {"Opponent 1 and Al", "Opponent 1 and Opponent 1"},
      {"no names here", "no names here"},
  };
  for (const Case& c : cases) EXPECT_EQ(names.in_free_text(c.text), c.expected);

  // Only string values change, at any depth. The key "Al" stays, as do numbers, null and booleans,
  // while a card name is treated like any other text and becomes "Opponent 1pha Strike".
  const Json value = {{"actor_name", "Al"},
                      {"card_name", "Alpha Strike"},
                      {"controller", "Zedrick"},
                      {"Al", 3},
                      {"events", Json::array({"al wins", 7, nullptr, true})}};
  const Json replaced = names.in_value(value);
  EXPECT_EQ(replaced, (Json{{"actor_name", "Opponent 1"},
                            {"card_name", "Opponent 1pha Strike"},
                            {"controller", "Opponent 2"},
                            {"Al", 3},
                            {"events", Json::array({"Opponent 1 wins", 7, nullptr, true})}}));
}

// Names are replaced in a single pass over the original text. Replacing one name after another
// would find the "1" in the fresh label "Opponent 1" and turn it into "Opponent Opponent 2".
TEST(OpponentNamesTest, LabelsAreNeverRescanned) {
  OpponentNames names;
  names.add("Opponent", "Opponent 1");
  names.add("1", "Opponent 2");
  EXPECT_EQ(names.in_free_text("Opponent and 1"), "Opponent 1 and Opponent 2");
}

}  // namespace
}  // namespace tovrin
