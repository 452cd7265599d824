// Card performance over small game databases built row by row.
#include "analysis/card_performance.h"

#include <gtest/gtest.h>

#include <tuple>

#include "common/files.h"
#include "state/temp_folder.h"
#include "support/statistics_database.h"

namespace tovrin {
namespace {
namespace fs = std::filesystem;
using testing::StatisticsDatabase;
using testing::StoredGame;

// These tests store games row by row in a SQLite file under a temporary folder, run
// build_card_performance over that file and compare the JSON report it returns. A test first fills
// the card index where it needs one, then stores a game and hangs actions on the key that comes
// back. deck() reads the database anew on each call, so the rows have to be stored before it runs.
// The two rule tests at the top skip the database and call player_turn and card_roles directly.
// The last test also writes the report to disk and reads the files back.
class CardPerformanceTest : public ::testing::Test {
 protected:
  // The folder must be declared before the database: members are built in this order, so db_ can
  // take its path from folder_, and destroyed in reverse, so the database goes before its folder.
  testing::TempFolder folder_;
  StatisticsDatabase db_{folder_ / "games.sqlite3"};
  // Starts empty. A test that never calls card() therefore runs with an index that knows no Arena
  // id, and roles then rest on the card name.
  CardIndex cards_;

  std::int64_t game(const char* outcome) {
    StoredGame g;
    g.outcome = outcome;
    return db_.add_game(g);
  }
  // The index is keyed by the id as decimal text, so a second call with the same id replaces the
  // first record.
  void card(std::int64_t id, const std::string& name, const std::string& type_line, const std::string& text) {
    Json record = Json::object();
    record["name"] = name;
    record["type_line"] = type_line;
    record["oracle_text"] = text;
    cards_.cards()[std::to_string(id)] = record;
  }
  // Builds the complete report and returns a copy of one deck's part, so the result outlives the
  // temporary report. A deck missing from the report comes back as null, not as an error.
  Json deck() { return build_card_performance(db_.path(), cards_)["decks"]["Mono_Red"]; }
  // Returns a copy of the first row with that name, so it may be called on the temporary from
  // deck(). A null result means the card has no row, which the exclusion test relies on.
  static Json row(const Json& deck, const std::string& name) {
    for (const Json& r : deck["individual_cards"]) {
      if (r["card_name"] == name) return r;
    }
    return nullptr;
  }
};

TEST(CardPerformanceRules, PlayerTurnOfGameTurnFive) {
  // Going first, the player owns game turns 1, 3 and 5, so turn 5 is their third. Going second
  // they own 2 and 4, so by turn 5 they have had two. With the order unknown the game turn is kept
  // unchanged.
  EXPECT_EQ(player_turn(5, 1), 3);
  EXPECT_EQ(player_turn(5, 0), 2);
  EXPECT_EQ(player_turn(5, std::nullopt), 5);
}

TEST(CardPerformanceRules, RolesFromNameAndText) {
  // The comparison is between vectors, so the order of the roles is checked as well as their
  // presence.
  const Json goblin_lord = Json::parse(
      R"({"type_line":"Creature — Goblin","oracle_text":"Other Goblins you control have haste. Create a 1/1 Goblin token."})");
  EXPECT_EQ(card_roles("Goblin Warchief", goblin_lord),
            (std::vector<std::string>{"goblin", "haste_enabler", "token_engine"}));
  // With a null record the name alone decides. Krenko gets no "goblin" role here, since neither
  // its name nor a type line says so.
  EXPECT_EQ(card_roles("Krenko, Mob Boss", nullptr), (std::vector<std::string>{"krenko_commander"}));
  EXPECT_EQ(card_roles("Shared Animosity", nullptr), (std::vector<std::string>{"wide_board_payoff"}));
  // This record has no type line, so both roles have to come from the name and the rules text.
  EXPECT_EQ(card_roles("Sliver Hivelord", Json::parse(R"({"oracle_text":"Sliver creatures you control get +1/+1."})")),
            (std::vector<std::string>{"sliver", "sliver_lord"}));
  EXPECT_EQ(card_roles("Mountain", Json::parse(R"({"type_line":"Basic Land — Mountain"})")),
            (std::vector<std::string>{"land"}));
  // A lookup without type lines still knows the basic lands by name.
  EXPECT_EQ(card_roles("Swamp", nullptr), (std::vector<std::string>{"land"}));
  // The record exists but lacks a type line, so the fallback by name must also cover records that
  // are incomplete, and the snow-covered basics too.
  EXPECT_EQ(card_roles("Snow-Covered Forest", Json::parse(R"({"name":"Snow-Covered Forest"})")),
            (std::vector<std::string>{"land"}));
}

TEST_F(CardPerformanceTest, ReplacementCandidatesNeedTheMinimumSample) {
  // Twenty games, ten won: a baseline of 0.5.  Shock is drawn in ten games
  // (four won), Spark in nine (three won), Bolt in six (five won).
  for (int i = 0; i < 20; ++i) {
    const bool won = i < 10;
    const std::int64_t pk = game(won ? "win" : "loss");
    // Shock is drawn in won games 0 to 3 and lost games 10 to 15: 4 of 10, or 0.4, which is 0.1
    // below the baseline.
    if ((won && i < 4) || (!won && i < 16)) db_.add_action(pk, "card_drawn", "Shock", 11);
    // Spark is drawn in won games 7 to 9 and lost games 14 to 19: 3 of 9, or 0.3333, so the delta
    // rounds to -0.1667 at four decimals.
    if ((won && i >= 7) || (!won && i >= 14)) db_.add_action(pk, "card_drawn", "Spark", 12);
    // Bolt wins 5 of its 6 games. Its delta is positive, so it belongs in neither list below,
    // however small its sample.
    if ((won && i < 5) || i == 19) db_.add_action(pk, "card_drawn", "Bolt", 13);
  }
  const Json report = deck();
  EXPECT_EQ(report["deck_record"]["win_rate"], 0.5);
  EXPECT_EQ(row(report, "Shock")["games_drawn"], 10);
  EXPECT_EQ(row(report, "Shock")["drawn_win_rate_delta"], -0.1);
  const Json& analysis = report["replacement_analysis"];
  // Ten drawn games are enough for a candidate and nine are not: Spark has the worse delta but
  // goes to the monitored list.
  ASSERT_EQ(analysis["candidates"].size(), 1u);
  EXPECT_EQ(analysis["candidates"][0]["card_name"], "Shock");
  ASSERT_EQ(analysis["monitored_low_sample"].size(), 1u);
  EXPECT_EQ(analysis["monitored_low_sample"][0]["card_name"], "Spark");
  EXPECT_EQ(analysis["monitored_low_sample"][0]["delta"], -0.1667);
  EXPECT_EQ(analysis["monitored_low_sample"][0]["status"], "insufficient_sample");
  // Most drawn first.
  EXPECT_EQ(report["individual_cards"][0]["card_name"], "Shock");
}

TEST_F(CardPerformanceTest, CountsOnlyTheLocalPlayersRowsOnTheirOwnTurns) {
  StoredGame g;
  // The local player goes second, so game turns 5 and 9 become player turns 2 and 4. That gives
  // the averages 3.0 in player turns and 7.0 in game turns, with 2 as the first turn played.
  g.went_first = 0;
  const std::int64_t pk = db_.add_game(g);
  db_.add_action(pk, "spell_cast", "Goblin Guide", 21, 5);
  // The suffix is dropped from the name, so this cast joins the row of the plain name and adds its
  // own Arena id to it.
  db_.add_action(pk, "spell_cast", "Goblin Guide (linked object)", 22, 9);
  // If this row counted, there would be three plays, and its game turn 3 would add player turn 1
  // and pull the average below 3.0.
  db_.add_action(pk, "spell_cast", "Goblin Guide", 21, 3, "Them");  // the opponent's copy
  db_.add_action(pk, "permanent_destroyed", "Goblin Guide", 21);
  db_.add_battlefield_arrival(pk, 21);
  const Json guide = row(deck(), "Goblin Guide");
  EXPECT_EQ(guide["play_count"], 2);
  EXPECT_EQ(guide["arena_ids"], Json::array({21, 22}));
  EXPECT_EQ(guide["average_first_turn_played"], 2.0);
  EXPECT_EQ(guide["average_turn_played"], 3.0);
  EXPECT_EQ(guide["average_game_turn_played"], 7.0);
  EXPECT_EQ(guide["resolved_games"], 1);
  // One removal in one game gives 1.0; measured against the two plays it would be 0.5.
  EXPECT_EQ(guide["removal_frequency"], 1.0);
  EXPECT_EQ(guide["observed_survival_rate"], 0.0);
  // Goblin from its name only: the index knows neither id.
  EXPECT_EQ(guide["roles"], Json::array({"goblin"}));
}

TEST_F(CardPerformanceTest, PairsLeaveLandsOutAndNeedTwoGamesOrAReason) {
  card(1, "Mountain", "Basic Land — Mountain", "");
  card(2, "Forest", "Basic Land — Forest", "");
  card(3, "Goblin Guide", "Creature — Goblin", "Haste");
  card(4, "Krenko, Mob Boss", "Legendary Creature — Goblin", "Create X 1/1 red Goblin creature tokens.");
  card(5, "Goblin Warchief", "Creature — Goblin", "Goblins you control have haste.");
  // Four cards per game make six possible pairs, and five of them hold a land. Without the land
  // rule those five would also reach two games together.
  for (int i = 0; i < 2; ++i) {
    const std::int64_t pk = game("win");
    db_.add_action(pk, "land_played", "Mountain", 1);
    db_.add_action(pk, "land_played", "Forest", 2);
    db_.add_action(pk, "spell_cast", "Goblin Guide", 3);
    db_.add_action(pk, "spell_cast", "Krenko, Mob Boss", 4);
  }
  const std::int64_t pk = game("loss");
  db_.add_action(pk, "spell_cast", "Krenko, Mob Boss", 4);
  db_.add_action(pk, "spell_cast", "Goblin Warchief", 5);

  // Held by value, because deck() returns a temporary and a reference into it would dangle.
  const Json pairs = deck()["synergy_analysis"]["pairs"];
  ASSERT_EQ(pairs.size(), 2u);
  // The recognised pair first, with one game only and so low confidence.
  EXPECT_EQ(pairs[0]["cards"], Json::array({"Goblin Warchief", "Krenko, Mob Boss"}));
  EXPECT_EQ(pairs[0]["confidence"], "low");
  EXPECT_EQ(pairs[0]["designed_synergy_hypothesis"],
            "Krenko plus a haste enabler can create value before sorcery-speed interaction.");
  // Two games together without a reason; the lands pair with nothing.
  EXPECT_EQ(pairs[1]["cards"], Json::array({"Goblin Guide", "Krenko, Mob Boss"}));
  EXPECT_EQ(pairs[1]["games_together"], 2);
  // The deck won 2 of 3 games and this pair won 2 of 2, so the delta is 1 - 0.6667 = 0.3333.
  EXPECT_EQ(pairs[1]["observed_delta"], 0.3333);
}

TEST_F(CardPerformanceTest, ALandKnownOnlyFromALaterGamesArenaIdPairsWithNothing) {
  // The first game shows Dryad Arbor only by an Arena id the index does not
  // know; the second by one it knows as a land.  Its roles come from all
  // its ids, so the pairs of the first game lose it too.
  card(40, "Dryad Arbor", "Land Creature — Forest Dryad", "");
  card(3, "Goblin Guide", "Creature — Goblin", "Haste");
  card(5, "Goblin Bushwhacker", "Creature — Goblin", "");
  // The unknown id 60 comes first and the known id 40 second. Roles settled game by game would
  // miss the land in the first game.
  for (const std::int64_t arbor : {60, 40}) {
    const std::int64_t pk = game("win");
    db_.add_action(pk, "spell_cast", "Dryad Arbor", arbor);
    db_.add_action(pk, "spell_cast", "Goblin Guide", 3);
    db_.add_action(pk, "card_drawn", "Goblin Bushwhacker", 5);
  }
  const Json report = deck();
  EXPECT_EQ(row(report, "Dryad Arbor")["roles"], Json::array({"land"}));
  // The ids are listed in ascending order, not in the order the games showed them.
  EXPECT_EQ(row(report, "Dryad Arbor")["arena_ids"], Json::array({40, 60}));
  const Json& pairs = report["synergy_analysis"]["pairs"];
  // With the land left in there would be three pairs of two games. The one that remains joins a
  // cast card with a drawn one, so a draw is enough to count as seen together.
  ASSERT_EQ(pairs.size(), 1u);
  // Goblin Guide is stored first and has the lower id, yet stands second: the names within a pair
  // are in alphabetical order.
  EXPECT_EQ(pairs[0]["cards"], Json::array({"Goblin Bushwhacker", "Goblin Guide"}));
  EXPECT_EQ(pairs[0]["wins_together"], 2);
}

TEST_F(CardPerformanceTest, TwoProfilesKeepTheirOwnTalliesOfOneDeck) {
  // Games of two profiles, interleaved in database order, build two
  // separate reports of the same stored deck.
  for (int i = 0; i < 4; ++i) {
    StoredGame g;
    // Profile 7 gets games 0 and 2, profile 8 gets 1 and 3. The first two games are won, so each
    // profile ends with one win in two.
    g.profile = i % 2 == 0 ? 7 : 8;
    g.outcome = i < 2 ? "win" : "loss";
    const std::int64_t pk = db_.add_game(g);
    db_.add_action(pk, "card_drawn", i % 2 == 0 ? "Shock" : "Spark", 11 + i % 2);
  }
  const Json decks = build_card_performance(db_.path(), cards_)["decks"];
  ASSERT_EQ(decks.size(), 2u);
  for (const auto& [identifier, name, profile] :
       {std::tuple{"Profile_7__Mono_Red", "Shock", 7}, std::tuple{"Profile_8__Mono_Red", "Spark", 8}}) {
    // With two profiles the key carries the profile number before the deck name; the plain name
    // stays available as the base identifier.
    const Json& report = decks[identifier];
    EXPECT_EQ(report["arena_profile_id"], profile);
    EXPECT_EQ(report["base_deck_identifier"], "Mono_Red");
    EXPECT_EQ(report["deck_record"]["games"], 2);
    EXPECT_EQ(report["deck_record"]["wins"], 1);
    ASSERT_EQ(report["individual_cards"].size(), 1u);
    EXPECT_EQ(report["individual_cards"][0]["card_name"], name);
    EXPECT_EQ(report["individual_cards"][0]["win_rate_when_drawn"], 0.5);
  }
}

TEST_F(CardPerformanceTest, ExcludesGamesOfAnotherDeckAndEarlyConcessions) {
  db_.add_deck_card("Mono_Red", "Krenko, Mob Boss", 4, true);
  db_.add_revision_json("Mono_Red", "rev-1",
                        R"({"main_deck":[{"name":"Shock"}],"command_zone":[{"name":"Krenko, Mob Boss"}]})");
  // A stored revision that is no JSON must not stop the report; the names from the readable lists
  // still apply.
  db_.add_revision_json("Mono_Red", "rev-broken", "{not json");
  const std::int64_t own = game("win");
  db_.add_action(own, "spell_cast", "Shock", 11);
  db_.add_action(own, "spell_cast", "Krenko, Mob Boss", 4);
  db_.add_action(own, "card_drawn", "Stranger", 99);  // not in any list of the deck
  // No card of this game is in the deck's lists, so the whole game is left out. The game above
  // holds one stranger among known cards and stays, losing just the stranger's row.
  const std::int64_t foreign = game("loss");
  db_.add_action(foreign, "spell_cast", "Llanowar Elves", 77);
  StoredGame conceded;
  conceded.ending_type = "Opponent concession";
  conceded.max_turn = 2;
  // Shock is drawn here too, but a concession by turn 2 is left out before the tallies, so the
  // deck record stays at one game.
  db_.add_action(db_.add_game(conceded), "card_drawn", "Shock", 11);

  const Json report = deck();
  EXPECT_EQ(report["integrity"]["excluded_incompatible_games"], 1);
  EXPECT_EQ(report["integrity"]["excluded_low_information_concessions"], 1);
  EXPECT_EQ(report["deck_record"]["games"], 1);
  EXPECT_EQ(report["individual_cards"].size(), 2u);
  EXPECT_TRUE(row(report, "Stranger").is_null());
  ASSERT_EQ(report["commanders"].size(), 1u);
  EXPECT_EQ(report["commanders"][0]["card_name"], "Krenko, Mob Boss");
  // The number of available games is given for a commander and is null for an ordinary card such
  // as Shock.
  EXPECT_EQ(report["commanders"][0]["games_available"], 1);
  EXPECT_TRUE(row(report, "Shock")["games_available"].is_null());
}

TEST_F(CardPerformanceTest, DeckWhoseGamesAreAllExcludedStillGetsItsFiles) {
  StoredGame conceded;
  conceded.ending_type = "Concession";
  // A concession whose last turn is unknown is treated like an early one and excluded.
  conceded.max_turn = std::nullopt;
  db_.add_game(conceded);
  const Json report = build_card_performance(db_.path(), cards_);
  const Json& deck_report = report["decks"]["Mono_Red"];
  EXPECT_EQ(deck_report["deck_record"]["games"], 0);
  // With no games left the rate is null, not 0, which would read as a deck that lost everything.
  EXPECT_TRUE(deck_report["deck_record"]["win_rate"].is_null());
  EXPECT_TRUE(deck_report["arena_profile_id"].is_null());

  const fs::path root = folder_ / "Deck Logs";
  const Json index = write_card_performance(report, root, Json::object());
  ASSERT_EQ(index.size(), 1u);
  const fs::path folder = index[0]["path"].get<std::string>();
  // The outer folder shows the deck name with spaces for underscores, while the inner one keeps
  // the identifier unchanged.
  EXPECT_EQ(folder, root / "Mono Red Logs/Parser Output/Mono_Red/Historical Statistics/Card Performance");
  EXPECT_TRUE(fs::exists(folder / "card_performance.json"));
  // The whole text is compared, so any change of wording or line breaks in the writer has to be
  // made here as well. Empty sections keep their heading and say that nothing qualified.
  EXPECT_EQ(read_file(folder / "CARD_PERFORMANCE.md"),
            "# Card Performance\n\nDeck: Mono_Red\nGames: 0\n\n## Most observed cards\n\n## Replacement analysis\n"
            "- No card met the minimum sample and negative-correlation threshold.\n\n## Observed synergies\n"
            "- No pair met the reporting threshold.\n\n## Caution\n"
            "- Opening-hand cards are not counted as drawn unless Arena emitted an explicit draw event.\n"
            "- Observed survival ends at game completion and does not imply future survival.\n"
            "- Removal combines observed destroy, exile, return, and sacrifice outcomes; sacrifice is also reported "
            "separately.\n"
            "- Card and pair win rates are correlations and are especially unstable in small samples.\n");
  EXPECT_EQ(read_file(root / "_Historical/Card Performance/card_performance_index.json").substr(0, 1), "[");
}

}  // namespace
}  // namespace tovrin
