/*
 * Checks how the games of a small SQLite database become the dashboard's JSON: which games are
 * taken, how decks, limited events and challenge matches are grouped from them, and what text is
 * stored. Most tests fill the fixture's database, some add settings, review files or notes under
 * its folders, and then call build(), so all input must be in place before that call. The built
 * value holds the games in full, and dashboard_stored_form, dashboard_stored_text and
 * write_dashboard_data turn it into the slimmer form kept on disk. The tests of the stored text
 * and of the challenge matches need no database and pass in JSON made by hand.
 */
#include "dashboard/dashboard_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/files.h"
#include "reconstruction/turn_presentation.h"
#include "state/note_store.h"
#include "state/sqlite.h"
#include "state/temp_folder.h"
#include "support/dashboard_fixture.h"
#include "support/statistics_database.h"

namespace tovrin {
namespace {
namespace fs = std::filesystem;
using testing::StoredGame;

struct Fixture : testing::DashboardFixture {
  // The builder gets the path of the database, not an open connection, along with the two values
  // that reports_and supplies. It can be called again after a change on disk, as the notes test
  // does with a broken file.
  Json build() {
    return reports_and([&](const Json& historical, const Json& cards) {
      return build_dashboard_data(db.path(), historical, cards, root, settings);
    });
  }
};

// The time is set after the write, since writing stamps the file with the present. Review files
// are ranked by this time, so the order in which a test writes them must not matter.
void write_reviews(const fs::path& file, const std::string& text, fs::file_time_type modified) {
  fs::create_directories(file.parent_path());
  write_file(file, text);
  fs::last_write_time(file, modified);
}

TEST(DashboardData, GamesDecksAndTheStoredForm) {
  Fixture f;
  StoredGame old_game;
  old_game.started_at = "3/7/2025 9:05:00 PM";
  old_game.local_commander = "Krenko, Mob Boss";
  f.db.add_game(old_game);  // game1
  StoredGame newer;
  newer.started_at = "2025-03-09T10:00:00Z";
  // With no stored last turn the replay has to find it in the actions. The draw below is on turn
  // 2, which gives three snapshots: the opening state, turn 1 and turn 2.
  newer.max_turn = std::nullopt;
  const auto newer_pk = f.db.add_game(newer);  // game2
  f.db.add_action(newer_pk, "draw", "Mountain", 1, 2);
  StoredGame incomplete;
  incomplete.completion_status = "provisional";
  f.db.add_game(incomplete);  // game3
  StoredGame other_mode;
  other_mode.analysis_mode = "ignored";
  f.db.add_game(other_mode);  // game4
  StoredGame sealed;
  sealed.deck = "Sealed_Pool";
  sealed.analysis_mode = "archive_only";
  sealed.event_id = "Sealed_FDN";
  sealed.format = "Sealed";
  sealed.started_at = "2025-03-08T10:00:00Z";
  f.db.add_game(sealed);  // game5
  // These card rows are what the event's deck revision is made of further down, under the source
  // database_deck_cards_fallback.
  f.db.add_deck_card("Sealed_Pool", "Island", 7);
  // Keyed by the stored deck identifier; only the display name changes, and the deck below is
  // still identified as Mono_Red.
  f.settings["deck_display_names"] = {{"Mono_Red", "Red Deck Wins"}};

  const Json data = f.build();
  Json ids = Json::array();
  for (const Json& game : data["coaching_games"]) ids.push_back(game["game_id"]);
  // Newest first by parsed time: 9, 8 and 7 March. Compared as text, the US stamp "3/7/2025" would
  // count as later than the ISO ones and put game1 first. The provisional game3 and the ignored
  // game4 are left out, while the archive-only game5 stays in.
  EXPECT_EQ(ids, Json::array({"game2", "game5", "game1"}));
  const Json& games = data["coaching_games"];
  EXPECT_EQ(games[2]["replay"]["snapshots"][0]["life"]["local"], 25);  // the commander game
  EXPECT_EQ(games[0]["replay"]["snapshots"].size(), 3u);               // last turn from the actions
  EXPECT_EQ(games[0]["actions"][0]["card_name"], "Mountain");
  // Nothing to report is an empty array, not a missing key.
  EXPECT_EQ(games[0]["integrity_diagnostics"], Json::array());
  EXPECT_TRUE(games[0].contains("game_quality"));
  EXPECT_TRUE(games[0].contains("turn_presentations"));
  // Every game is held once: the tracked ones are listed by their index rows.
  ASSERT_EQ(data["games"].size(), 2u);
  // The rows are index rows already in the built data, so making the stored form must leave them
  // as they are. The two are game2 and game1; game5 is reached through its limited event instead.
  EXPECT_EQ(data["games"][0], dashboard_stored_form(data)["games"][0]);
  EXPECT_EQ(data["games"][1]["game_id"], "game1");
  EXPECT_EQ(data["games"][1]["local_commander"], "Krenko, Mob Boss");
  EXPECT_FALSE(data["games"][1].contains("replay"));

  // Sealed_Pool is no deck of its own here: it appears only inside the limited event.
  ASSERT_EQ(data["decks"].size(), 1u);
  const Json& deck = data["decks"][0];
  EXPECT_EQ(deck["identifier"], "Mono_Red");
  EXPECT_EQ(deck["display_name"], "Red Deck Wins");
  EXPECT_EQ(deck["commander"], "Krenko, Mob Boss");
  EXPECT_EQ(deck["formats"], Json::array({"Brawl"}));
  // The text is all lower case and keeps the stored name beside the display name, so a deck
  // renamed in the settings can be found by either.
  EXPECT_EQ(deck["search_terms"], "mono_red mono_red red deck wins unknown arena profile krenko, mob boss brawl");
  EXPECT_EQ(fs::path(deck["report_sources"]["card_performance"].get<std::string>()).filename(),
            "CARD_PERFORMANCE.html");

  ASSERT_EQ(data["limited_events"].size(), 1u);
  const Json& event = data["limited_events"][0];
  // The name comes from the event id Sealed_FDN, with the underscore turned into a space.
  EXPECT_EQ(event["display_name"], "Sealed FDN");
  ASSERT_EQ(event["deck_revisions"].size(), 1u);
  EXPECT_EQ(event["deck_revisions"][0]["source"], "database_deck_cards_fallback");
  EXPECT_EQ(event["deck_revisions"][0]["deck"]["main_deck"][0]["name"], "Island");
  EXPECT_EQ(data["methodology"].size(), 3u);

  const fs::path file = write_dashboard_data(data, f.root);
  EXPECT_EQ(file, f.root / "Dashboard" / "dashboard_data.json");
  const std::string text = read_file(file);
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.back(), '\n');
  // Compact JSON has no space after a colon. As the whole text is searched, a string value holding
  // a colon and a space would fail this too.
  EXPECT_EQ(text.find(": "), std::string::npos);
  JsonWriteOptions compact;
  compact.compact = true;
  EXPECT_EQ(text, write_json(dashboard_stored_form(data), compact));
  const Json stored = parse_json_untrusted(text);
  EXPECT_FALSE(stored["games"][0].contains("actions"));
  // An index row stays small, because the full game is stored once, under coaching_games, with its
  // replay.
  EXPECT_LE(stored["games"][0].size(), 24u);
  EXPECT_TRUE(stored["coaching_games"][0].contains("replay"));
  EXPECT_FALSE(stored["limited_events"][0].contains("games"));
  // In the stored form the event names its games by id, and a reader finds game5 itself among the
  // coaching games.
  EXPECT_EQ(stored["limited_events"][0]["game_ids"], Json::array({"game5"}));
  // Writing must not leave a second file, such as a temporary one, beside the result.
  for (const auto& entry : fs::directory_iterator(file.parent_path()))
    EXPECT_EQ(entry.path().filename(), "dashboard_data.json");
}

// The games' rows are read in parts (their tables side by side, the
// largest in halves of the games) and a game's replay and turn
// presentations are built beside each other, apart from the game: every
// game must come out with all of its own rows, its presentations those of
// its own actions and player, its keys in the order of attaching them in
// turn.  Several games, odd and even, so that the pieces of one are built
// while another's are.
TEST(DashboardData, EveryGameHasItsOwnRowsPresentationsAndKeyOrder) {
  Fixture f;
  // The number of actions, the instance id and the power all follow from g, so a row that lands in
  // the wrong game shows up. Game 0 has no actions at all and game 5 has fifteen.
  for (int g = 0; g < 6; ++g) {
    StoredGame game;
    game.started_at = "2025-03-0" + std::to_string(1 + g) + "T10:00:00Z";
    game.local_player = g % 2 ? "Me" : "";
    const auto pk = f.db.add_game(game);
    // Two actions fall on one turn: a = 0 and 1 on turn 1, a = 2 and 3 on turn 2. The actor
    // alternates, starting with Rival.
    for (int a = 0; a < 3 * g; ++a)
      f.db.add_action(pk, a % 3 ? "cast" : "land_played", "Card " + std::to_string(a), 100 + a, 1 + a / 2,
                      a % 2 ? "Me" : "Rival");
    // This second connection goes out of scope at the end of the round, before the next add_game
    // and before the build.
    Database db = Database::open(f.db.path());
    db.prepare(
          "INSERT INTO zone_changes (game_pk, line, instance_id, grp_id, to_zone) VALUES (?, 1, ?, 100, "
          "'battlefield')")
        .bind_all(pk, 500 + g)
        .run();
    // The observation names the same instance one line after it entered the battlefield, so the
    // replay can join the power to that card: game 3 ends with instance 503 of power 3.
    db.prepare(
          "INSERT INTO battlefield_observations (game_pk, turn_number, line, instance_id, payload_json) "
          "VALUES (?, 1, 2, ?, ?)")
        .bind_all(pk, 500 + g, "{\"effective_power\": " + std::to_string(g) + "}")
        .run();
  }
  const Json data = f.build();
  ASSERT_EQ(data["coaching_games"].size(), 6u);
  for (const Json& game : data["coaching_games"]) {
    // Newest first: game g started on day g + 1.
    const int g = std::stoi(game["started_at"].get<std::string>().substr(8, 2)) - 1;
    // A start of 2025-03-04 gives day 4, so g is 3 and nine actions are expected.
    EXPECT_EQ(game["actions"].size(), std::size_t(3 * g)) << game["game_id"];
    const Json& battlefield = game["replay"]["snapshots"].back()["zones"]["battlefield"];
    ASSERT_EQ(battlefield.size(), 1u) << game["game_id"];
    EXPECT_EQ(battlefield[0]["instance_id"], 500 + g);
    EXPECT_EQ(battlefield[0]["effective_power"], g);
    // A copy loses its replay and presentations and gets the presentations again from one call on
    // this game alone. Equal results mean that building them beside other games mixed nothing up.
    Json attached = game;
    attached.erase("replay");
    attached.erase("turn_presentation_schema");
    attached.erase("turn_presentations");
    attach_turn_presentations(attached);
    EXPECT_EQ(game["turn_presentations"], attached["turn_presentations"]) << game["game_id"];
    EXPECT_EQ(game["turn_presentation_schema"], TURN_PRESENTATION_SCHEMA);
    std::vector<std::string> keys;
    for (const auto& [key, value] : game.items()) keys.push_back(key);
    const auto actions = std::find(keys.begin(), keys.end(), "actions");
    // Guards the slice below, which runs to five keys past actions. If actions is missing, find
    // returns the end and the assertion fails before the slice is taken.
    ASSERT_LE(actions + 6, keys.end()) << game["game_id"];
    EXPECT_EQ(std::vector<std::string>(actions - 1, actions + 6),
              (std::vector<std::string>{"deck_identifier", "actions", "replay", "turn_presentation_schema",
                                        "turn_presentations", "coaching", "player_notes"}))
        << game["game_id"];
  }
}

// The games' members are written apart and joined: whatever the games
// hold (an empty one, one that is no map, non-ASCII keys), the text is the
// compact stored form.
TEST(DashboardData, StoredTextIsTheCompactStoredFormWhateverTheGames) {
  Json data = Json::object();
  data["title"] = "T";
  // The number and the arrays have no members to write apart, and the empty map has none to join,
  // yet the commas and brackets must come out the same. The parser turns the escape into a real é,
  // so the key also tests how such characters are written.
  data["coaching_games"] = Json::parse(R"([{}, 5, {"game_id": "g", "caf\u00e9": [1, {"x": null}], "n": {}}, []])");
  data["games"] = Json::array();
  JsonWriteOptions compact;
  compact.compact = true;
  EXPECT_EQ(dashboard_stored_text(data), write_json(dashboard_stored_form(data), compact));
}

TEST(DashboardData, TwoProfilesScopeIdentifiersAndLabelDecks) {
  Fixture f;
  // Both profiles play the same deck. It must become two decks, told apart by a prefix on the
  // identifier and a suffix on the display name.
  for (std::int64_t profile : {1, 2}) {
    StoredGame game;
    game.profile = profile;
    f.db.add_game(game);
  }
  const Json data = f.build();
  ASSERT_EQ(data["decks"].size(), 2u);
  EXPECT_EQ(data["decks"][0]["identifier"], "Profile_1__Mono_Red");
  EXPECT_EQ(data["decks"][0]["display_name"], "Mono Red \u2014 Profile 1");
  EXPECT_EQ(data["arena_profiles"].size(), 2u);
  // Searching backwards from position 0 can match only at the start, so a result of 0 means the
  // prefix is there.
  for (const Json& game : data["games"]) EXPECT_EQ(game["deck_identifier"].get<std::string>().rfind("Profile_", 0), 0u);
}

TEST(DashboardData, NewestReviewFileAndNotesReachTheGame) {
  Fixture f;
  f.db.add_game(StoredGame{});  // game1
  const auto now = fs::file_time_type::clock::now();
  const std::string older = R"([{"game_id":"game1","mistakes":[],"source":"older"}])";
  const std::string newer = R"([{"game_id":"game1","mistakes":[],"source":"newer"}])";
  // The newer file is written first and the older one lies in the folder that sorts first, so
  // neither order explains the result; the modification time has to.
  write_reviews(f.root / "b" / "coaching" / "match_reviews.json", newer, now - std::chrono::hours(1));
  write_reviews(f.root / "a" / "coaching" / "match_reviews.json", older, now - std::chrono::hours(2));
  // The two most recent files are unusable: this one is not JSON, and the next is a single object
  // instead of an array. Both must be passed over in favour of the file that is an hour old.
  write_reviews(f.root / "c" / "match_reviews.json", "not json", now);
  write_reviews(f.root / "d" / "match_reviews.json", R"({"game_id":"game1"})", now);
  // The link leads back to the root, so a search that followed it would meet the same folders
  // again below a/loop, without end.
  fs::create_directory_symlink(f.root, f.root / "a" / "loop");
  NoteStore store(f.folder / NOTES_FILE_NAME);
  PlayerNoteInput note;
  note.text = "I should have held the removal";
  note.note_type = "mistake";
  note.game_id = "game1";
  store.add(note);

  const Json data = f.build();
  const Json& game = data["coaching_games"][0];
  EXPECT_EQ(game["coaching"]["source"], "newer");
  ASSERT_EQ(game["player_notes"].size(), 1u);
  // The review file lists no mistakes, so this one opportunity comes from the player's note of
  // type mistake.
  ASSERT_EQ(game["coaching"]["review_opportunities"].size(), 1u);
  EXPECT_EQ(game["coaching"]["review_opportunities"][0]["category"], "player_flagged_review");
  EXPECT_EQ(game["coaching"]["questionable_decisions"].size(), 1u);

  // A corrupt notes file gives no notes, never a failed build.
  write_file(f.folder / NOTES_FILE_NAME, "{broken");
  EXPECT_EQ(f.build()["coaching_games"][0]["player_notes"], Json::array());
}

// The match is passed as Json so that it can be null. Deck, import, format and opponent are the
// same throughout, which leaves the match id, the event and the start to tell matches apart.
Json challenge_game(const std::string& id, const Json& match, const std::string& start, const std::string& event) {
  return Json{{"game_id", id},     {"match_id", match},       {"started_at", start},
              {"event_id", event}, {"format", "Standard"},    {"deck_identifier", "Mono_Red"},
              {"import_id", 4},    {"opponent_name", "Rival"}};
}

TEST(ChallengePackageEvents, MatchesInPlayOrderNewestFirst) {
  const Json games = Json::array({
      challenge_game("m1-3", "m1", "2025-03-04T21:30:00Z", "DirectGame_Standard"),
      challenge_game("m1-1", "m1", "2025-03-04T21:00:00Z", "DirectGame_Standard"),
      challenge_game("m1-2", "m1", "2025-03-04T21:15:00Z", "DirectGame_Standard"),
      challenge_game("ladder", "l1", "2025-03-06T21:00:00Z", "Ladder"),
      // Without a match id the parsed day groups them: the first ten
      // characters of the text would split this match inside the hour.
      challenge_game("x", nullptr, "3/5/2025 9:05:12 PM", "Direct Challenge"),
      challenge_game("y", nullptr, "3/5/2025 10:15:00 PM", "Direct Challenge"),
      challenge_game("solo:g1", nullptr, "", "directchallenge"),
  });
  const Json events = challenge_package_events(games);
  // Seven games give three matches: x and y by their common day, the three of m1 by match id, and
  // the solo game. The ladder game is no direct challenge and is dropped.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0]["display_name"], "3/5/2025 9:05:12 PM \u00b7 2 games");
  EXPECT_EQ(events[1]["display_name"], "2025-03-04T21:00:00Z \u00b7 3 games");
  // The input order was 3, 1, 2; the ids come out by start time, and the earliest start names the
  // match.
  EXPECT_EQ(events[1]["game_ids"], Json::array({"m1-1", "m1-2", "m1-3"}));
  EXPECT_EQ(events[1]["selection_kind"], "direct_challenge_match");
  // Without a usable start the match comes last, and a single game is counted in the singular.
  EXPECT_EQ(events[2]["display_name"], "Date unknown \u00b7 1 game");
}

}  // namespace
}  // namespace tovrin
