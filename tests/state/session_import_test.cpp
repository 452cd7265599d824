/*
 * Exercises the import of one parsed log into the SQLite game database, from the returned JSON
 * summary down to single columns. A test builds a log text and a matching session input, imports
 * them, often a second time with one thing altered, and then reads the tables back through SQL. A
 * log is identified by the hash of its bytes and a game by its natural key, so appending a line
 * makes a new import that meets games already stored. The rules pinned here are that a repeated
 * log adds no rows, a complete game is not lowered again, and a failed import leaves nothing
 * behind.
 */
#include "state/session_import.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/archive.h"
#include "common/hashing.h"
#include "reconstruction/game_details.h"
#include "session_import_fixtures.h"
#include "state/game_database.h"
#include "state/sqlite.h"
#include "support/real_logs.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using namespace session_import_fixtures;

TEST_F(SessionImportTest, ImportsOnceAndThenReportsAlreadyImported) {
  // log_text(n) supplies the log for n games, and session(n, c) the parsed view of n games of
  // which the first c are complete. The two calls are separate, so a test can pair one log with a
  // different view of it.
  const std::string log = log_text(2);
  Json first = import(log, session(2, 2));
  // Comparing the dumped text is stricter than comparing the JSON values: 2 and 2.0 are equal as
  // values but differ as text.
  EXPECT_EQ(first.dump(), Json({{"database", db_path_.string()},
                                {"status", "imported"},
                                {"source_sha256", sha256_hex(log)},
                                {"games_inserted", 2},
                                {"games_updated", 0},
                                {"automatic_export_game_ids", {"m1:g1", "m2:g1"}}})
                              .dump());
  // These counts are the baseline for the repeat below. Two games give 4 game_players but only 2
  // players, because the same two people sit in both games, and the one deck is likewise stored
  // once.
  const std::string counts = table_counts(db_path_);
  EXPECT_EQ(counts,
            "imports=1 games=2 game_players=4 players=2 arena_profiles=1 turns=4 card_actions=4 life_changes=2 "
            "battlefield_observations=2 zone_changes=2 combat_events=2 game_results=2 game_objects=2 "
            "game_deck_assignments=2 decks=1 deck_revisions=1 deck_cards=3 commanders=1 profile_decks=1 "
            "unresolved_cards=2 ");

  // The same bytes take the already_imported path. Both games are still counted under
  // games_updated although no table grows, and action_evidence_refreshed appears in the summary
  // only on this path. The export list is empty, so a repeated parse does not ask for the exports
  // again.
  Json second = import(log, session(2, 2));
  EXPECT_EQ(second.dump(), Json({{"database", db_path_.string()},
                                 {"status", "already_imported"},
                                 {"source_sha256", sha256_hex(log)},
                                 {"games_inserted", 0},
                                 {"games_updated", 2},
                                 {"action_evidence_refreshed", 0},
                                 {"automatic_export_game_ids", Json::array()}})
                               .dump());
  EXPECT_EQ(table_counts(db_path_), counts);
  EXPECT_THAT(strings(db_path_, "PRAGMA integrity_check"), ElementsAre("ok"));
}

// Two parses of one log at once (a hand parse beside the desktop's): the
// hash is looked up under the write lock, so the later one only refreshes.
TEST_F(SessionImportTest, ImportsAtTheSameTimeStoreTheLogOnce) {
  const std::string log = log_text(2);
  // The schema is created before the threads start, so they compete over the import itself and not
  // over setting up the database.
  initialize_database(db_path_).close();
  // The vector gets its full size here and is not resized later, so each thread can write its own
  // element without a lock.
  std::vector<std::string> statuses(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    // The index is captured by value because the loop changes it while the threads run; everything
    // else is shared by reference and outlives the joins below.
    threads.emplace_back([&, i] {
      // An exception that leaves a thread function ends the whole process. Turned into the status
      // text instead, a failure such as a locked database shows up in the comparison after the
      // join.
      try {
        statuses[i] = import(log, session(2, 2))["status"].get<std::string>();
      } catch (const std::exception& e) {
        statuses[i] = e.what();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Which thread wins is not fixed, so the statuses are sorted first. "already_imported" sorts
  // before "imported", which puts the single winner last.
  std::sort(statuses.begin(), statuses.end());
  EXPECT_THAT(statuses, ElementsAre("already_imported", "already_imported", "already_imported", "already_imported",
                                    "already_imported", "already_imported", "already_imported", "imported"));
  EXPECT_THAT(strings(db_path_, "SELECT count(*) FROM imports"), ElementsAre("1"));
  // The total and the distinct count must agree: "2 2" means two games and no key stored twice,
  // where a doubled import would give "4 2".
  EXPECT_THAT(strings(db_path_, "SELECT count(*) || ' ' || count(DISTINCT natural_key) FROM games"),
              ElementsAre("2 2"));
}

// One import of one game, followed through the tables it fills. Most queries join a row's columns
// into one string so that a single matcher checks the whole row.
TEST_F(SessionImportTest, StoresTheGameRowFromItsRecords) {
  import(log_text(1), session(1, 1));
  Database db = Database::open_read_only(db_path_);
  Statement game = db.prepare("SELECT * FROM games");
  // This has to be an ASSERT: without a row, the column reads that follow would have nothing to
  // read.
  ASSERT_TRUE(game.step());
  EXPECT_EQ(game.column_text("natural_key"), "m1:g1");
  EXPECT_EQ(game.column_text("started_at"), "1/15/2024 9:01:00 PM");
  EXPECT_EQ(game.column_text("analysis_mode"), "tracked");
  EXPECT_EQ(game.column_text("format"), "Standard");
  EXPECT_EQ(game.column_int64("local_went_first"), 1);
  EXPECT_EQ(game.column_int64("local_mulligans"), 1);
  EXPECT_EQ(game.column_int64("opening_hand_size"), 6);
  // Both commanders share one text column, joined by " / ". The second is shown by its number,
  // 502, in place of a name.
  EXPECT_EQ(game.column_text("local_commander"), "Krenko / Unresolved 502");
  EXPECT_TRUE(game.is_null("opponent_commander"));
  EXPECT_EQ(game.column_int64("max_turn"), 3);
  EXPECT_EQ(game.column_text("completion_status"), "complete");
  EXPECT_EQ(game.column_text("action_evidence_schema"), "tovrin-action-evidence/7");
  EXPECT_EQ(game.column_int64("arena_profile_id"), 1);
  // The replay's totals win over the raw ones; maps are compact and sorted.
  EXPECT_EQ(game.column_text("final_life_totals_json"), R"({"1":20,"2":-1})");
  EXPECT_EQ(game.column_text("detail_evidence_json"), R"({"commander_line":2,"result_line":3})");
  EXPECT_EQ(game.column_text("integrity_diagnostics_json"),
            R"([{"classification":"missing_predecessor_state","line":9}])");
  EXPECT_TRUE(game.is_null("player_session_game_number"));

  // In SQL, joining text with NULL gives NULL, which would wipe out the whole row, so nullable
  // columns go through ifnull. That also keeps the stored 0 of target_grp_id apart from the
  // missing is_token of the second action.
  EXPECT_THAT(strings(db_path_,
                      "SELECT grp_id || ' ' || target_grp_id || ' ' || ifnull(is_token, 'null') || ' ' || "
                      "ifnull(observed_card_types_json, 'null') || ' ' || ifnull(observed_subtypes_json, 'null') "
                      "FROM card_actions ORDER BY sequence"),
              ElementsAre("7001 0 0 [\"Land\"] null", "7002 0 null null null"));
  EXPECT_THAT(strings(db_path_,
                      "SELECT turn_number || ' ' || sequence || ' ' || player_name || ' ' || source_grp_id || "
                      "' ' || source_name || ' ' || amount FROM life_changes"),
              ElementsAre("3 2 Bob 7002 Shock -3"));
  // This payload is stored in compact form, while the combat payload checked further down has a
  // space after each colon and comma. The two spellings are compared as exact text, so a change of
  // JSON writer for either column fails here.
  EXPECT_THAT(strings(db_path_, "SELECT payload_json FROM battlefield_observations"),
              ElementsAre(R"({"instance_id":100,"turn_number":1,"line":2,"power":2})"));
  EXPECT_THAT(
      strings(
          db_path_,
          "SELECT grp_id || ' ' || from_zone || ' ' || to_zone || ' ' || ifnull(category, 'null') FROM zone_changes"),
      ElementsAre("0 library hand null"));
  EXPECT_THAT(strings(db_path_,
                      "SELECT sequence || ' ' || turn_number || ' ' || ifnull(event_type, 'null') || ' ' || "
                      "payload_json FROM combat_events"),
              ElementsAre(R"(1 3 null {"turn_number": 3, "attackers": ["Goblin"]})"));
  EXPECT_THAT(strings(db_path_,
                      "SELECT outcome || ' ' || winner_name || ' ' || loser_name || ' ' || confidence || ' ' || reason "
                      "FROM game_results"),
              ElementsAre("win Alice Bob high ResultReason_Game"));
  // A player without an Arena user id is still given a key, made from the name: Bob becomes
  // "name:Bob". The local player keeps the real id.
  EXPECT_THAT(strings(db_path_,
                      "SELECT p.arena_user_id || ' ' || gp.role FROM game_players gp JOIN players p USING (player_id) "
                      "ORDER BY gp.rowid"),
              ElementsAre("USER-A local", "name:Bob opponent"));
  EXPECT_THAT(
      strings(db_path_, "SELECT arena_user_id || ' ' || friendly_label || ' ' || created_at FROM arena_profiles"),
      ElementsAre("USER-A Alice 2024-01-15T21:45:00-06:00"));
  EXPECT_THAT(
      strings(db_path_, "SELECT assignment_method || ' ' || confidence || ' ' || event_id FROM game_deck_assignments"),
      ElementsAre("session_active_deck medium Ladder"));
  // Only entries with a usable card id become rows: the deck holds an "Unknown" entry with
  // arena_id 0, which is absent here. Shock has no quantity in the deck and is stored as 1.
  // Sorting the section downwards puts main_deck before command_zone.
  EXPECT_THAT(strings(db_path_,
                      "SELECT section || ' ' || grp_id || ' ' || card_name || ' ' || quantity FROM deck_cards ORDER BY "
                      "section DESC, grp_id"),
              ElementsAre("main_deck 7001 Mountain 20", "main_deck 7002 Shock 1", "command_zone 501 Krenko 1"));
  // The revision keeps the deck's JSON with the entries that deck_cards drops or fills in: the
  // card with arena_id 0 is still there, and Shock still has no quantity.
  EXPECT_THAT(
      strings(db_path_, "SELECT deck_json FROM deck_revisions"),
      ElementsAre(
          R"({"command_zone": [{"arena_id": 501, "name": "Krenko", "quantity": 1}], "main_deck": [{"arena_id": 7001, "name": "Mountain", "quantity": 20}, {"arena_id": 0, "name": "Unknown"}, {"arena_id": 7002, "name": "Shock"}], "unresolved_ids": []})"));
  EXPECT_THAT(strings(db_path_,
                      "SELECT grp_id || ' ' || ifnull(resolved_as, 'null') || ' ' || metadata_json FROM "
                      "unresolved_cards ORDER BY grp_id"),
              ElementsAre("8888 Island {\"occurrences\": 2}", "9999 null {}"));
  EXPECT_THAT(
      strings(db_path_, "SELECT source_filename || ' ' || session_directory || ' ' || imported_at FROM imports"),
      ElementsAre("Player.log /sessions/2024-01-15_2100 2024-01-15T21:45:00-06:00"));
}

TEST_F(SessionImportTest, StoresTheLogsCompletionEvidenceSorted) {
  const std::string log = log_text(1);
  import(log, session(1, 1));
  std::vector<std::string> stored = strings(db_path_, "SELECT completion_evidence_json FROM imports");
  ASSERT_EQ(stored.size(), 1u);
  Json tokens = Json::parse(stored[0]);
  // The JSON pair holds both markers: two tokens for one completion.
  ASSERT_EQ(tokens.size(), 2u);
  // A strict less-than proves two things at once: the tokens are sorted, and they differ from each
  // other.
  EXPECT_LT(tokens[0].get<std::string>(), tokens[1].get<std::string>());
  // The stored text is rebuilt from its two tokens to fix the exact spelling, including the space
  // after the comma, which parsing alone would not notice.
  EXPECT_EQ(stored[0], "[\"" + tokens[0].get<std::string>() + "\", \"" + tokens[1].get<std::string>() + "\"]");
}

TEST_F(SessionImportTest, EachGameGetsOnlyTheObjectsOfItsOwnLines) {
  // Both games reuse instance id 100 for different cards.
  import(log_text(2), session(2, 2));
  // Instance 100 must come out as card 7001 in m1:g1 and as 7002 in m2:g1; objects gathered over
  // the whole log would give both games the same card. The name column is null although the JSON
  // has a name, and the accented letter is stored as an ASCII escape.
  EXPECT_THAT(
      strings(db_path_,
              "SELECT g.game_id || ' ' || o.instance_id || ' ' || o.grp_id || ' ' || o.zone_id || ' ' || "
              "o.owner_seat_id || ' ' || ifnull(o.name, 'null') || ' ' || o.object_json "
              "FROM game_objects o JOIN games g USING (game_pk) ORDER BY g.game_id"),
      ElementsAre(
          R"(m1:g1 100 7001 28 1 null {"instanceId":100,"grpId":7001,"zoneId":28,"ownerSeatId":1,"controllerSeatId":1,"name":"Caf\u00e9"})",
          R"(m2:g1 100 7002 28 1 null {"instanceId":100,"grpId":7002,"zoneId":28,"ownerSeatId":1,"controllerSeatId":1,"name":"Caf\u00e9"})"));
}

TEST_F(SessionImportTest, EachInstanceKeepsItsLastAppearanceInItsGame) {
  // 100 moves twice within line 3 (the later message wins); 101 shows only
  // on line 2; 102 holds a map of itself, which comes after it in the line.
  const std::string messages = R"({"greToClientEvent":{"greToClientMessages":[)";
  std::string text = HEADER + "\n";
  text += messages + R"({"gameStateMessage":{"gameObjects":[{"instanceId":100,"grpId":7001,"zoneId":28},)" +
          R"({"instanceId":101,"grpId":7005,"zoneId":28}]}}]}})" + "\n";
  text += messages + R"({"gameStateMessage":{"gameObjects":[{"instanceId":100,"grpId":7001,"zoneId":31},)" +
          R"({"instanceId":102,"grpId":7006,"zoneId":29,"copy":{"instanceId":102,"grpId":7006,"zoneId":40}}]}},)" +
          R"({"gameStateMessage":{"gameObjects":[{"instanceId":100,"grpId":7001,"zoneId":35}]}}]}})" + "\n";
  // The closing text is not JSON, so the scan for objects also has to get past a line it cannot
  // parse.
  text += COMPLETED + "\nplain text\n";
  import(text, session(1, 1));
  // Instance 100 goes through zones 28, 31 and 35 and keeps 35. Instance 101 is missing from the
  // later line but is not dropped for that. For 102 the inner map with zone 40 replaces the outer
  // one with zone 29, and the stored JSON is the inner map alone.
  EXPECT_THAT(strings(db_path_,
                      "SELECT o.instance_id || ' ' || o.zone_id || ' ' || o.object_json FROM game_objects o "
                      "ORDER BY o.instance_id"),
              ElementsAre(R"(100 35 {"instanceId":100,"grpId":7001,"zoneId":35})",
                          R"(101 28 {"instanceId":101,"grpId":7005,"zoneId":28})",
                          R"(102 40 {"instanceId":102,"grpId":7006,"zoneId":40})"));
}

TEST_F(SessionImportTest, GrownLogInsertsOnlyTheNewGameAndUpgradesTheIncompleteOne) {
  // First parse: game 1 complete, game 2 still running.
  Json first = import(log_text(2), session(2, 1));
  EXPECT_EQ(first["games_inserted"], 2);
  // Both games were inserted, but only the complete one is offered for export; the running one has
  // to wait until a later import completes it.
  EXPECT_EQ(first["automatic_export_game_ids"], Json({"m1:g1"}));
  EXPECT_THAT(strings(db_path_, "SELECT completion_status FROM games ORDER BY game_pk"),
              ElementsAre("complete", "incomplete"));

  // The log grew: game 2 ended and game 3 was played.
  Json second = import(log_text(3), session(3, 3));
  EXPECT_EQ(second["status"], "imported");
  EXPECT_EQ(second["games_inserted"], 1);
  // Only m2:g1 counts as updated, since it went from incomplete to complete. m1:g1 was complete
  // before and brings nothing new, so it is neither counted nor exported again.
  EXPECT_EQ(second["games_updated"], 1);
  EXPECT_EQ(second["automatic_export_game_ids"], Json({"m2:g1", "m3:g1"}));
  // The upgraded game keeps its game_pk of 2, so references to it stay valid. m1:g1 also moves to
  // import 2, although it is not counted as updated: a complete game seen again in a newer log is
  // tied to that newer import.
  EXPECT_THAT(strings(db_path_,
                      "SELECT game_pk || ' ' || game_id || ' ' || import_id || ' ' || completion_status || ' ' || "
                      "outcome FROM games ORDER BY game_pk"),
              ElementsAre("1 m1:g1 2 complete win", "2 m2:g1 2 complete win", "3 m3:g1 2 complete win"));
  // The replaced game's rows were rebuilt, not doubled.
  EXPECT_THAT(strings(db_path_, "SELECT game_pk || ':' || count(*) FROM card_actions GROUP BY game_pk"),
              ElementsAre("1:2", "2:2", "3:2"));
  EXPECT_THAT(strings(db_path_, "SELECT game_pk || ':' || count(*) FROM game_players GROUP BY game_pk"),
              ElementsAre("1:2", "2:2", "3:2"));
  EXPECT_THAT(strings(db_path_, "SELECT game_pk || ':' || count(*) FROM zone_changes GROUP BY game_pk"),
              ElementsAre("1:1", "2:1", "3:1"));
  EXPECT_THAT(strings(db_path_, "PRAGMA integrity_check"), ElementsAre("ok"));
  // SQLite returns one row for each broken reference here, so an empty result means that replacing
  // the game left no child row without its parent.
  EXPECT_THAT(strings(db_path_, "PRAGMA foreign_key_check"), ElementsAre());
}

// A caller's own form of the zone changes stores what its records would:
// the same values with the same types, each game's own, in event order.
TEST_F(SessionImportTest, ZoneChangesFromASourceAreStoredAsTheirRecords) {
  const std::string log = log_text(2);
  SessionImportInput input = session(2, 2);
  // These records are the reference form. The second event leaves arena_id, card_name and
  // from_zone null on purpose, to show how missing values are stored.
  input.zone_games = Json::array({{{"game_id", "m1:g1"},
                                   {"events", Json::array({{{"sequence", 1},
                                                            {"line", 5},
                                                            {"instance_id", 100},
                                                            {"arena_id", 7001},
                                                            {"card_name", "Goblin"},
                                                            {"from_zone", "library"},
                                                            {"to_zone", "hand"}},
                                                           {{"sequence", 2},
                                                            {"line", 6},
                                                            {"instance_id", 101},
                                                            {"arena_id", nullptr},
                                                            {"card_name", nullptr},
                                                            {"from_zone", nullptr},
                                                            {"to_zone", "battlefield"}}})}},
                                  {{"game_id", "m2:g1"},
                                   {"events", Json::array({{{"sequence", 1},
                                                            {"line", 8},
                                                            {"instance_id", 100},
                                                            {"arena_id", 7002},
                                                            {"card_name", "Shock"},
                                                            {"from_zone", "hand"},
                                                            {"to_zone", nullptr}}})}}});
  // The same events as typed rows, with the line first and the sequence second. The null arena_id
  // is written as 0 here, while missing texts are nullopt. m9:g1 is not among the session's games,
  // so its row must never be stored.
  const std::map<std::string, std::vector<ZoneChangeRow>> rows = {
      {"m1:g1",
       {{5, 1, 100, 7001, "Goblin", "library", "hand"}, {6, 2, 101, 0, std::nullopt, std::nullopt, "battlefield"}}},
      {"m2:g1", {{8, 1, 100, 7002, "Shock", "hand", std::nullopt}}},
      {"m9:g1", {{9, 1, 100, 7003, "Elsewhere", "hand", "exile"}}},
  };
  import(log, input);

  // The second import goes to a database of its own; in the first one the log's hash would already
  // be known and the call would only report already_imported.
  const fs::path other = dir_ / "from-source" / "mtga_games.sqlite3";
  std::vector<std::string> asked;
  SessionImportView view = session_import_view(input);
  // The view starts out with the input's own zone changes, and this replaces just that source. The
  // importer passes a game id and a store callback, and each call of store hands over one row;
  // returning without a call means the game has no zone changes.
  view.zone_changes = [&](const std::string& game_id, const std::function<void(const ZoneChangeRow&)>& store) {
    asked.push_back(game_id);
    const auto found = rows.find(game_id);
    if (found == rows.end()) return;
    for (const ZoneChangeRow& row : found->second) store(row);
  };
  import_session(other, LogSnapshot::from_bytes(log, dir_ / "Player.log"), view);

  // quote() writes NULL as the word NULL and puts texts in quotes, so 0, '0' and NULL stay
  // distinct. It also makes ifnull unnecessary, because its result is never NULL itself.
  const std::string sql =
      "SELECT quote(game_pk) || ' ' || quote(line) || ' ' || quote(sequence) || ' ' || quote(instance_id) || ' ' || "
      "quote(grp_id) || ' ' || quote(card_name) || ' ' || quote(from_zone) || ' ' || quote(to_zone) || ' ' || "
      "quote(category) FROM zone_changes ORDER BY rowid";
  EXPECT_THAT(strings(db_path_, sql),
              ElementsAre("1 5 1 100 7001 'Goblin' 'library' 'hand' NULL", "1 6 2 101 0 NULL NULL 'battlefield' NULL",
                          "2 8 1 100 7002 'Shock' 'hand' NULL NULL"));
  EXPECT_EQ(strings(other, sql), strings(db_path_, sql));
  // The source is asked once for each game of the session, in order, and not for m9:g1.
  EXPECT_EQ(asked, (std::vector<std::string>{"m1:g1", "m2:g1"}));
}

TEST_F(SessionImportTest, StoredCompleteGameCountsAsUpdatedOnlyForWhatChanged) {
  struct Case {
    std::string name;
    std::function<void(SessionImportInput&)> change;
    int updated;
    std::string row_after;
  };
  // games_updated counts changes and not games: a changed result adds 1 and newer action rules add
  // 1, so the single game of the last case counts as 2.
  const Case cases[] = {
      {"nothing new", [](SessionImportInput&) {}, 0, "win Alice ResultReason_Game tovrin-action-evidence/7"},
      {"result changed",
       [](SessionImportInput& in) {
         in.games[0]["outcome"] = "loss";
         in.games[0]["winner_name"] = "Bob";
       },
       1, "loss Bob ResultReason_Game tovrin-action-evidence/7"},
      {"newer action rules",
       [](SessionImportInput& in) { in.action_games[0]["action_evidence_schema"] = "tovrin-action-evidence/8"; }, 1,
       "win Alice ResultReason_Game tovrin-action-evidence/8"},
      {"both",
       [](SessionImportInput& in) {
         in.games[0]["result_reason"] = "ResultReason_Concede";
         in.action_games[0]["action_evidence_schema"] = "tovrin-action-evidence/8";
       },
       2, "win Alice ResultReason_Concede tovrin-action-evidence/8"},
  };
  for (const Case& c : cases) {
    // Removing the whole folder also removes files SQLite may have left beside the database, so
    // every case starts from nothing and ids begin at 1 again.
    fs::remove_all(db_path_.parent_path());
    import(log_text(1), session(1, 1));
    SessionImportInput grown = session(1, 1);
    c.change(grown);
    // The extra line changes the log's hash. Without it the second call would end as
    // already_imported and never reach the comparison with the stored game.
    Json result = import(log_text(1) + "more\n", grown);
    EXPECT_EQ(result["games_inserted"], 0) << c.name;
    EXPECT_EQ(result["games_updated"], c.updated) << c.name;
    EXPECT_EQ(result["automatic_export_game_ids"], Json::array()) << c.name;
    EXPECT_THAT(strings(db_path_,
                        "SELECT outcome || ' ' || winner_name || ' ' || result_reason || ' ' || "
                        "action_evidence_schema FROM games"),
                ElementsAre(c.row_after))
        << c.name;
    // Outcome and winner are stored both in games and in game_results. The query yields 1 only
    // when the two copies agree, so an update that touched just one table would fail.
    EXPECT_THAT(strings(db_path_,
                        "SELECT g.outcome = r.outcome AND g.winner_name = r.winner_name FROM games g "
                        "JOIN game_results r USING (game_pk)"),
                ElementsAre("1"))
        << c.name;
  }
}

TEST_F(SessionImportTest, UpgradedGameKeepsItsSessionGameNumberAndReachesTheNotesWindow) {
  import(log_text(1), session(1, 0));
  // The number 4 is set by hand while the game is still incomplete; the upgrade below rewrites the
  // game's row and has to carry this value over.
  correct_player_session_game_number(db_path_, "m1:g1", 4);
  EXPECT_TRUE(note_window_games(db_path_).empty()) << "an incomplete game reached the notes window";
  import(log_text(1) + "more\n", session(1, 1));
  std::vector<NoteWindowGame> games = note_window_games(db_path_);
  ASSERT_EQ(games.size(), 1u);
  EXPECT_EQ(games[0].game_id, "m1:g1");
  EXPECT_EQ(games[0].session_game_number, 4);
  // The game now belongs to import 2, the one that completed it, and not to import 1, which first
  // stored it.
  EXPECT_EQ(games[0].import_id, 2);
  EXPECT_EQ(games[0].deck_identifier, "Session_Deck");
  EXPECT_EQ(games[0].arena_profile_label, "Alice");
  EXPECT_EQ(games[0].local_commander, "Krenko / Unresolved 502");
}

// Every stored fact of the games: their rows, results, actions and turns.
std::vector<std::string> stored_games(const fs::path& db_path) {
  std::vector<std::string> rows;
  // Only the tables named here are compared. The imports table is not among them, so a test can
  // add an import and still expect an equal result.
  for (const char* table : {"games", "game_results", "card_actions", "turns", "life_changes",
                            "battlefield_observations", "zone_changes", "game_players", "game_deck_assignments"}) {
    Database db = Database::open_read_only(db_path);
    // Selecting every column means that a column added later is compared too. Ordering by the
    // first two columns gives two snapshots the same row order.
    Statement query = db.prepare(std::string("SELECT * FROM ") + table + " ORDER BY 1, 2");
    while (query.step()) {
      std::string row = table;
      for (int column = 0; column < query.column_count(); ++column) {
        row += '|';
        // The marker keeps a NULL apart from an empty text, which would otherwise look the same in
        // the joined row.
        row += query.is_null(column) ? "<null>" : query.column_text(column);
      }
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

TEST_F(SessionImportTest, ReimportNeverLowersACompleteGame) {
  import(log_text(1), session(1, 1));
  // The log is new but its view shows the game as incomplete. The stored complete version wins, so
  // nothing is updated or exported.
  Json again = import(log_text(1) + "more\n", session(1, 0));
  EXPECT_EQ(again["games_updated"], 0);
  EXPECT_EQ(again["automatic_export_game_ids"], Json::array());
  // The game stays with the import that brought it complete.
  EXPECT_THAT(strings(db_path_, "SELECT import_id || ' ' || completion_status || ' ' || outcome FROM games"),
              ElementsAre("1 complete win"));
}

TEST_F(SessionImportTest, OlderPrefixParsedAgainLeavesTheCompleteGameAsItWas) {
  // A prefix of the log (the game still running), the whole log (the game
  // complete), then the prefix again, once with the same bytes and once as
  // a new file that brings the same incomplete view.
  SessionImportInput prefix = session(1, 0);
  // The prefix is made to differ from the complete view in its schema, its life totals and its
  // turns, so that any part of it written over the complete game would show in the snapshot.
  prefix.action_games[0]["action_evidence_schema"] = "tovrin-action-evidence/6";
  prefix.action_games[0]["final_life_totals"] = {{"2", 19}, {"1", 20}};
  prefix.action_games[0]["turns"].erase(1);
  import(log_text(1), prefix);
  import(log_text(1) + "more\n", session(1, 1));
  const std::vector<std::string> complete = stored_games(db_path_);
  ASSERT_THAT(strings(db_path_, "SELECT import_id || ' ' || completion_status || ' ' || max_turn FROM games"),
              ElementsAre("2 complete 3"));

  // These are the bytes of the first import, so the hash is found. games_updated is 0 here, unlike
  // in a repeat with complete games, because the incoming game is incomplete and the stored one is
  // complete.
  Json again = import(log_text(1), prefix);
  EXPECT_EQ(again["status"], "already_imported");
  EXPECT_EQ(again["games_updated"], 0);
  EXPECT_EQ(stored_games(db_path_), complete);

  // Different bytes with the same incomplete view get past the hash check and are recorded as a
  // new import. The game still keeps import 2 and all its rows.
  Json other = import(log_text(1) + "other\n", prefix);
  EXPECT_EQ(other["status"], "imported");
  EXPECT_EQ(other["games_updated"], 0);
  EXPECT_EQ(stored_games(db_path_), complete);
}

TEST_F(SessionImportTest, IncompleteGameStaysWithItsImportWhenStillIncomplete) {
  import(log_text(1), session(1, 0));
  // A second incomplete view is no upgrade, so the game is not counted and its import_id stays 1.
  Json again = import(log_text(1) + "more\n", session(1, 0));
  EXPECT_EQ(again["games_inserted"], 0);
  EXPECT_EQ(again["games_updated"], 0);
  EXPECT_THAT(strings(db_path_, "SELECT import_id || ' ' || completion_status FROM games"),
              ElementsAre("1 incomplete"));
}

TEST_F(SessionImportTest, FailureMidImportLeavesNoRows) {
  struct Case {
    std::string name;
    std::function<void(SessionImportInput&)> spoil;
  };
  // Each case spoils a second entry, so a valid first one comes before it and the import has
  // something to undo. The bad values have the wrong JSON type: a map, a text and a list where a
  // single value of another kind belongs.
  const Case cases[] = {
      {"map where a text belongs",
       [](SessionImportInput& in) {
         in.games[1]["opponent_name"] = {{"x", 1}};
       }},
      {"card id that is no number", [](SessionImportInput& in) { in.unresolved[1]["grpId"] = "eight"; }},
      {"action value that is a list",
       [](SessionImportInput& in) { in.action_games[1]["actions"][0]["detail"] = Json::array({1}); }},
  };
  for (const Case& c : cases) {
    fs::remove_all(db_path_.parent_path());
    SessionImportInput input = session(2, 2);
    c.spoil(input);
    EXPECT_THROW(import(log_text(2), input), SessionImportError) << c.name;
    // The tables exist but are empty, so the failure undoes the rows and not the schema. imports
    // must be 0 as well: a row left there would make the retry below report already_imported and
    // lose the games.
    EXPECT_EQ(table_counts(db_path_),
              "imports=0 games=0 game_players=0 players=0 arena_profiles=0 turns=0 card_actions=0 life_changes=0 "
              "battlefield_observations=0 zone_changes=0 combat_events=0 game_results=0 game_objects=0 "
              "game_deck_assignments=0 decks=0 deck_revisions=0 deck_cards=0 commanders=0 profile_decks=0 "
              "unresolved_cards=0 ")
        << c.name;
    // The same log imports cleanly afterwards: nothing half-stored blocks it.
    EXPECT_EQ(import(log_text(2), session(2, 2))["status"], "imported") << c.name;
  }
}

TEST_F(SessionImportTest, LogWithoutGamesStillStoresItsImportDeckAndCards) {
  SessionImportInput input = session(0, 0);
  Json result = import(HEADER + "\n", input);
  EXPECT_EQ(result["status"], "imported");
  EXPECT_EQ(result["games_inserted"], 0);
  EXPECT_EQ(result["games_updated"], 0);
  EXPECT_EQ(result["automatic_export_game_ids"], Json::array());
  // The deck, its commander and the unresolved cards belong to the session and are stored without
  // any game. Players, the Arena profile and the profile's link to the deck stay at 0 here.
  EXPECT_EQ(table_counts(db_path_),
            "imports=1 games=0 game_players=0 players=0 arena_profiles=0 turns=0 card_actions=0 life_changes=0 "
            "battlefield_observations=0 zone_changes=0 combat_events=0 game_results=0 game_objects=0 "
            "game_deck_assignments=0 decks=1 deck_revisions=1 deck_cards=3 commanders=1 profile_decks=0 "
            "unresolved_cards=2 ");
  EXPECT_THAT(strings(db_path_, "SELECT completion_evidence_json FROM imports"), ElementsAre("[]"));
}

TEST_F(SessionImportTest, GameWithoutIdsIsKeyedByLogAndPosition) {
  SessionImportInput input = session(2, 2);
  // One id is erased and the other set to null, so both ways of lacking a value are covered by the
  // same game.
  input.games[1].erase("game_id");
  input.games[1]["match_id"] = nullptr;
  const std::string log = log_text(2);
  Json result = import(log, input);
  // The second game is complete too, but without a game id it cannot be named in the export list.
  EXPECT_EQ(result["automatic_export_game_ids"], Json({"m1:g1"}));
  // The fallback key is the log's hash, a colon and the game's position counted from one, so the
  // second game ends in ":2".
  EXPECT_THAT(strings(db_path_, "SELECT natural_key FROM games ORDER BY game_pk"),
              ElementsAre("m1:g1", sha256_hex(log) + ":2"));
}

TEST_F(SessionImportTest, MissingActionEvidenceIsLegacyUntilALaterImportBringsIt) {
  SessionImportInput bare = session(1, 1);
  // Without action records the game is still stored as complete; only its evidence is missing,
  // which shows as the schema "legacy" and an empty max_turn.
  bare.action_games = Json::array();
  import(log_text(1), bare);
  EXPECT_THAT(strings(db_path_, "SELECT action_evidence_schema || ' ' || ifnull(max_turn, 'null') FROM games"),
              ElementsAre("legacy null"));
  EXPECT_THAT(strings(db_path_, "SELECT count(*) FROM card_actions"), ElementsAre("0"));

  Json grown = import(log_text(1) + "more\n", session(1, 1));
  // The one update is the evidence that arrived. The game was already complete, so it is filled in
  // without being offered for export again.
  EXPECT_EQ(grown["games_updated"], 1);
  EXPECT_EQ(grown["automatic_export_game_ids"], Json::array());
  EXPECT_THAT(strings(db_path_, "SELECT action_evidence_schema || ' ' || max_turn FROM games"),
              ElementsAre("tovrin-action-evidence/7 3"));
  EXPECT_THAT(strings(db_path_, "SELECT count(*) FROM card_actions"), ElementsAre("2"));
}

TEST_F(SessionImportTest, SameLogWithNewerActionRulesRefreshesItsEvidence) {
  const std::string log = log_text(2);
  import(log, session(2, 2));
  SessionImportInput newer = session(2, 2);
  // The first game gets a newer schema and loses its second action. Having fewer actions than
  // before makes it visible whether the old rows are removed or merely added to.
  newer.action_games[0] = action_game(1, "tovrin-action-evidence/8");
  newer.action_games[0]["actions"].erase(1);
  Json result = import(log, newer);
  EXPECT_EQ(result["status"], "already_imported");
  EXPECT_EQ(result["action_evidence_refreshed"], 1);
  // The 3 is made up of the two games of the repeated log, counted as in any such repeat, plus the
  // one whose evidence was refreshed.
  EXPECT_EQ(result["games_updated"], 3);
  EXPECT_THAT(strings(db_path_, "SELECT game_id || ' ' || action_evidence_schema FROM games ORDER BY game_pk"),
              ElementsAre("m1:g1 tovrin-action-evidence/8", "m2:g1 tovrin-action-evidence/7"));
  // The first game falls from two actions to one, and the second, whose schema is unchanged, keeps
  // both.
  EXPECT_THAT(strings(db_path_, "SELECT game_pk || ':' || count(*) FROM card_actions GROUP BY game_pk"),
              ElementsAre("1:1", "2:2"));
  // Two games normally store one life change each. One is left, so the refresh clears the old life
  // changes of the game as well as its actions.
  EXPECT_THAT(strings(db_path_, "SELECT count(*) FROM life_changes"), ElementsAre("1"));
}

TEST_F(SessionImportTest, AlreadyImportedKeepsTheFirstCompletionEvidence) {
  const std::string log = log_text(1);
  import(log, session(1, 1));
  std::vector<std::string> before = strings(db_path_, "SELECT completion_evidence_json FROM imports");
  import(log, session(1, 1));
  EXPECT_EQ(strings(db_path_, "SELECT completion_evidence_json FROM imports"), before);
}

TEST_F(SessionImportTest, AssignmentReplacesTheStoredOneOnlyWhenItRanksHigher) {
  struct Case {
    Json stored;
    Json incoming;
    std::string deck_after;
  };
  // The method is weighed before the confidence: a course_event_registry assignment with low
  // confidence holds against an unknown_constructed one with high. Moving from unknown_constructed
  // to session_active_deck replaces the deck even at equal, low confidence. In the fifth pair both
  // sides name the same deck, and in the last one no assignment arrives at all.
  const Case cases[] = {
      {assignment("Unknown_Constructed", "fpU", "unknown_constructed", "low"),
       assignment("Mono_Red", "fpR", "session_active_deck", "low"), "Mono_Red"},
      {assignment("Mono_Red", "fpR", "session_active_deck", "medium"),
       assignment("Krenko_Brawl", "fpK", "commander", "high"), "Krenko_Brawl"},
      {assignment("Krenko_Brawl", "fpK", "commander", "high"),
       assignment("Other", "fpO", "unknown_constructed", "high"), "Krenko_Brawl"},
      {assignment("Event_Deck", "fpE", "course_event_registry", "low"),
       assignment("Other", "fpO", "unknown_constructed", "high"), "Event_Deck"},
      {assignment("Mono_Red", "fpR", "commander", "high"),
       assignment("Mono_Red", "fpR", "course_event_registry", "high"), "Mono_Red"},
      {assignment("Mono_Red", "fpR", "commander", "high"), Json(nullptr), "Mono_Red"},
  };
  for (const Case& c : cases) {
    fs::remove_all(db_path_.parent_path());
    SessionImportInput first = session(1, 1);
    first.game_assignments = {{"m1:g1", c.stored}};
    import(log_text(1), first);
    SessionImportInput second = session(1, 1);
    // A missing assignment is passed as null in place of the whole map, and it must not clear the
    // stored one.
    second.game_assignments = c.incoming.is_null() ? Json(nullptr) : Json({{"m1:g1", c.incoming}});
    Json result = import(log_text(1) + "more\n", second);
    EXPECT_THAT(strings(db_path_, "SELECT d.identifier FROM games g JOIN decks d USING (deck_id)"),
                ElementsAre(c.deck_after))
        << c.stored.dump() << " then " << c.incoming.dump();
    // Whether an update is expected follows from the deck names: if the expected deck is not the
    // stored one, the incoming assignment must have won, and the game counts as updated once.
    bool changed = c.deck_after != c.stored["deck_identifier"];
    EXPECT_EQ(result["games_updated"], changed ? 1 : 0);
    if (changed) {
      // The assignment row has to change along with the game's deck; checking the deck alone would
      // miss an old method or fingerprint left behind.
      EXPECT_THAT(strings(db_path_,
                          "SELECT a.assignment_method || ' ' || r.fingerprint FROM game_deck_assignments a "
                          "JOIN deck_revisions r USING (revision_id)"),
                  ElementsAre(c.incoming["assignment_method"].get<std::string>() + " " +
                              c.incoming["deck_fingerprint"].get<std::string>()));
    }
  }
}

TEST_F(SessionImportTest, AssignedDeckStoresItsProfileDeckAndFormat) {
  SessionImportInput input = session(1, 1);
  input.game_assignments = {{"m1:g1", assignment("Mono_Red", "fpR", "course_event_registry", "high")}};
  import(log_text(1), input);
  // The format follows the assigned deck: the same game without an assignment of its own is stored
  // as Standard, and here it becomes Brawl.
  EXPECT_THAT(strings(db_path_, "SELECT d.identifier || ' ' || g.format FROM games g JOIN decks d USING (deck_id)"),
              ElementsAre("Mono_Red Brawl"));
  EXPECT_THAT(strings(db_path_, "SELECT profile_id || ' ' || arena_deck_id FROM profile_decks"),
              ElementsAre("1 arena-deck-1"));
  // The session's deck is stored beside the assigned one and comes first by deck_id. It is kept
  // even though the only game is played with the other deck.
  EXPECT_THAT(
      strings(db_path_,
              "SELECT identifier || ' ' || deck_json FROM decks JOIN deck_revisions USING (deck_id) ORDER BY "
              "decks.deck_id"),
      ElementsAre(
          R"(Session_Deck {"command_zone": [{"arena_id": 501, "name": "Krenko", "quantity": 1}], "main_deck": [{"arena_id": 7001, "name": "Mountain", "quantity": 20}, {"arena_id": 0, "name": "Unknown"}, {"arena_id": 7002, "name": "Shock"}], "unresolved_ids": []})",
          R"(Mono_Red {"main_deck": []})"));
}

TEST_F(SessionImportTest, IdentityIsTheHashOfTheParsedBytesNotOfTheGrownFile) {
  fs::path path = dir_ / "Player.log";
  const std::string log = log_text(1);
  {
    std::ofstream out(path, std::ios::binary);
    out << log;
  }
  // The snapshot is taken between the two writes. The first stream is closed by its block before
  // this, so the text is on file when the snapshot opens it.
  LogSnapshot snapshot = LogSnapshot::open(path);
  {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << "appended while the parse ran\n";
  }
  Json result = import_session(db_path_, snapshot, session(1, 1));
  EXPECT_EQ(result["source_sha256"], sha256_hex(log));
  // This shows that the append did change the file's hash; without it the check above would also
  // pass if nothing had been added.
  EXPECT_NE(result["source_sha256"], file_sha256(path));
}

TEST_F(SessionImportTest, UnreadableLogFailsBeforeTheDatabaseIsOpened) {
  // The path form of the call is used here, so opening the log is part of the import. The kind of
  // exception is left open; what counts is that no database file appears.
  EXPECT_ANY_THROW(import_session(db_path_, dir_ / "missing.log", session(1, 1)));
  EXPECT_FALSE(fs::exists(db_path_));
}

TEST_F(SessionImportTest, RealLogsImportEachOnce) {
  const std::vector<fs::path> archives = tovrin::testing::real_log_archives();
  if (archives.empty()) TOVRIN_SKIP_WITHOUT_SHARED_DATA() << "No real logs at " << tovrin::testing::real_logs_folder();
  std::int64_t expected_games = 0;
  for (const fs::path& archive : archives) {
    // stem() drops the last extension, so an archive named a.log.gz is unpacked as a.log.
    fs::path log_path = dir_ / archive.stem();
    {
      std::ofstream out(log_path, std::ios::binary);
      out << read_gzip_file(archive);
    }
    LogSnapshot log = LogSnapshot::open(log_path);
    SessionImportInput input;
    input.imported_at = "2026-07-01T12:00:00-05:00";
    input.session_dir = dir_ / "session";
    input.deck_id_text = "Session_Deck";
    // Each archive gets its own fingerprint, while the deck name is the same for them all.
    input.deck_fingerprint = "fp-" + archive.stem().string();
    // The set counts each game id once per log, as the database does with its natural keys, so its
    // size can be compared with games_inserted.
    std::set<std::string> keys;
    for (const DetailedGame& game : identify_game_details(log, CardIndex{})) {
      input.games.push_back(game.to_json());
      keys.insert(game.game.game_id);
    }
    // The sum is compared with the whole games table at the end, which holds only while no game
    // appears in two archives; a shared one would be inserted once but counted twice.
    expected_games += static_cast<std::int64_t>(keys.size());
    Json first = import_session(db_path_, log, input);
    EXPECT_EQ(first["status"], "imported") << archive;
    EXPECT_EQ(first["games_inserted"], keys.size()) << archive;
    Json second = import_session(db_path_, log, input);
    EXPECT_EQ(second["status"], "already_imported") << archive;
    EXPECT_EQ(second["games_inserted"], 0) << archive;
    // The unpacked log is deleted before the next archive, so only one of them takes up disk space
    // at a time.
    fs::remove(log_path);
  }
  EXPECT_THAT(strings(db_path_, "SELECT count(*) FROM imports"), ElementsAre(std::to_string(archives.size())));
  EXPECT_THAT(strings(db_path_, "SELECT count(*) FROM games"), ElementsAre(std::to_string(expected_games)));
  // Objects of one game never come from lines outside it.
  EXPECT_THAT(strings(db_path_, "SELECT count(*) FROM game_objects WHERE grp_id <= 0"), ElementsAre("0"));
  EXPECT_THAT(strings(db_path_, "PRAGMA integrity_check"), ElementsAre("ok"));
  EXPECT_THAT(strings(db_path_, "PRAGMA foreign_key_check"), ElementsAre());
}

}  // namespace
}  // namespace tovrin
