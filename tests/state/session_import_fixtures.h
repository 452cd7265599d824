// The small logs and parse records the session import tests build on: a
// log of numbered games, each game's record, action evidence and zone
// changes, the import input that names them, the queries that read the
// stored rows back, and the fixture that gives each test its own database.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/json.h"
#include "reconstruction/log_snapshot.h"
#include "state/session_import.h"
#include "state/sqlite.h"

namespace tovrin::session_import_fixtures {

namespace fs = std::filesystem;

inline const std::string HEADER =
    "[UnityCrossThreadLogger]1/15/2024 9:00:00 PM: Match to USER-A: MatchGameRoomStateChangedEvent";
inline const std::string COMPLETED =
    R"({"matchGameRoomStateChangedEvent":{"gameRoomInfo":{"stateType":"MatchGameRoomStateType_MatchCompleted"}}})";

inline std::string objects_line(int instance_id, int grp_id) {
  std::string line =
      R"({"greToClientEvent":{"greToClientMessages":[{"gameStateMessage":{"gameObjects":[{"instanceId":)";
  line += std::to_string(instance_id);
  line += R"(,"grpId":)";
  line += std::to_string(grp_id);
  line += R"(,"zoneId":28,"ownerSeatId":1,"controllerSeatId":1,"name":"Caf\u00e9"}]}}]}})";
  return line;
}

// A log of `games` games, each three lines: start with one object, its
// completion, and a blank line.  Game n starts on line 3n - 1.
inline std::string log_text(int games, int grp_base = 7000) {
  std::string text = HEADER + "\n";
  for (int n = 1; n <= games; ++n) text += objects_line(100, grp_base + n) + "\n" + COMPLETED + "\nplain text\n";
  return text;
}

inline Json game_record(int n, bool complete = true) {
  Json game = Json::object();
  game["game_id"] = "m" + std::to_string(n) + ":g1";
  game["match_id"] = "m" + std::to_string(n);
  game["game_number"] = 1;
  game["start_line"] = 3 * n - 1;
  // Both arms are wrapped in Json because the conditional operator needs a common type, and an int
  // and nullptr have none.
  game["end_line"] = complete ? Json(3 * n) : Json(nullptr);
  game["started_at_local"] = "1/15/2024 9:0" + std::to_string(n) + ":00 PM";
  game["ended_at_local"] = complete ? Json("1/15/2024 9:30:00 PM") : Json(nullptr);
  game["status"] = complete ? "completed" : "detected";
  game["event_id"] = "Ladder";
  game["local_user_id"] = "USER-A";
  game["player_name"] = "Alice";
  game["opponent_name"] = "Bob";
  game["player_seat_id"] = 1;
  game["opponent_seat_id"] = 2;
  game["outcome"] = complete ? "win" : "unknown";
  game["result_reason"] = complete ? Json("ResultReason_Game") : Json(nullptr);
  game["format"] = "Standard";
  game["player_went_first"] = true;
  // The second commander has an id but a null name, so importing has to cope with a card that has
  // no name.
  game["player_commanders"] =
      Json::array({{{"arena_id", 501}, {"name", "Krenko"}}, {{"arena_id", 502}, {"name", nullptr}}});
  game["opponent_commanders"] = Json::array();
  game["player_mulligans"] = 1;
  game["player_opening_hand_size"] = 6;
  game["winner_name"] = complete ? Json("Alice") : Json(nullptr);
  game["loser_name"] = complete ? Json("Bob") : Json(nullptr);
  game["ending_type"] = complete ? "life_total_loss" : "unknown";
  // Keys are seat numbers as text. action_game gives seat 2 a total of -1 instead of 0, so a
  // stored value reveals which of the two records it came from.
  game["final_life_totals"] = {{"2", 0}, {"1", 20}};
  game["result_confidence"] = complete ? "high" : "low";
  game["detail_evidence"] = {{"result_line", 3 * n}, {"commander_line", 3 * n - 1}};
  return game;
}

// Shares its game_id with game_record(n), which ties the evidence to that game. The schema version
// is a parameter so a test can supply evidence marked with another one.
inline Json action_game(int n, const std::string& version = "tovrin-action-evidence/7") {
  Json game = Json::object();
  game["game_id"] = "m" + std::to_string(n) + ":g1";
  game["final_life_totals"] = {{"2", -1}, {"1", 20}};
  game["action_evidence_schema"] = version;
  game["turns"] =
      Json::array({{{"turn_number", 1}, {"active_player", "Alice"}}, {{"turn_number", 3}, {"active_player", "Alice"}}});
  // The fuller of the two actions, with phase, actor and card details filled in and observed_power
  // explicitly null. Its line is the game's object line, 3n - 1.
  Json land = {{"sequence", 1},
               {"line", 3 * n - 1},
               {"turn_number", 1},
               {"active_player", "Alice"},
               {"phase", "Phase_Main1"},
               {"phase_label", "Precombat main"},
               {"action_type", "land_played"},
               {"actor_name", "Alice"},
               {"instance_id", 100},
               {"arena_id", 7001},
               {"card_name", "Mountain"},
               {"is_token", false},
               {"observed_card_types", Json::array({"Land"})},
               {"observed_power", nullptr},
               {"confidence", "high"},
               {"evidence", "ZoneTransfer PlayLand"},
               {"display_name", "Mountain"}};
  // A sparse action: phase, actor, instance and confidence are missing altogether, not null, and
  // observed_subtypes is a string where a list belongs. The turn number, 3, matches the second
  // entry in turns.
  Json life = {{"sequence", 2},
               {"line", 3 * n - 1},
               {"turn_number", 3},
               {"action_type", "life_change"},
               {"target_name", "Bob"},
               {"amount", -3},
               {"card_name", "Shock"},
               {"arena_id", 7002},
               {"observed_subtypes", "not a list"}};
  game["actions"] = Json::array({land, life});
  game["battlefield_observations"] =
      Json::array({{{"instance_id", 100}, {"turn_number", 1}, {"line", 3 * n - 1}, {"power", 2}}});
  // The second entry is a bare string among objects, so code walking this list meets an element
  // without fields.
  game["integrity_diagnostics"] =
      Json::array({{{"line", 9}, {"classification", "missing_predecessor_state"}}, "skipped"});
  return game;
}

// One move from library to hand of instance 100, the same instance the land action names. Arena id
// and card name are null, as for a card whose identity was not seen.
inline Json zone_game(int n) {
  return {{"game_id", "m" + std::to_string(n) + ":g1"},
          {"events", Json::array({{{"sequence", 1},
                                   {"line", 3 * n - 1},
                                   {"instance_id", 100},
                                   {"arena_id", nullptr},
                                   {"card_name", nullptr},
                                   {"from_zone", "library"},
                                   {"to_zone", "hand"},
                                   {"reason", "zone_membership_update"}}})}};
}

// Builds one deck assignment; session() adds none, so a test that needs assignments puts them in
// itself. The identifier doubles as the deck name, while deck_id is fixed, so two assignments with
// different fingerprints still share one arena deck id.
inline Json assignment(const std::string& identifier, const std::string& fingerprint, const std::string& method,
                       const std::string& confidence) {
  return {{"deck_identifier", identifier},
          {"deck_name", identifier},
          {"deck_id", "arena-deck-1"},
          {"deck_fingerprint", fingerprint},
          {"commander", nullptr},
          {"event_id", "Ladder"},
          {"format", "Brawl"},
          {"assignment_method", method},
          {"confidence", confidence},
          {"analysis_mode", "tracked"},
          {"deck", {{"main_deck", Json::array()}}}};
}

// Input matching log_text(games), with the first complete_games games completed and the rest only
// detected: session(3, 2) completes games 1 and 2 and leaves 3 open. Zero completes none, and a
// number at or above games completes them all.
inline SessionImportInput session(int games, int complete_games) {
  SessionImportInput input;
  input.source_filename = "Player.log";
  input.session_dir = "/sessions/2024-01-15_2100";
  input.imported_at = "2024-01-15T21:45:00-06:00";
  input.deck_id_text = "Session_Deck";
  input.deck_fingerprint = "session-fp";
  // The main deck mixes a full entry with one whose arena id is 0 and no quantity, and one with a
  // real id but no quantity.
  input.deck = {{"main_deck", Json::array({{{"arena_id", 7001}, {"quantity", 20}, {"name", "Mountain"}},
                                           {{"arena_id", 0}, {"name", "Unknown"}},
                                           {{"arena_id", 7002}, {"name", "Shock"}}})},
                {"command_zone", Json::array({{{"arena_id", 501}, {"quantity", 1}, {"name", "Krenko"}}})},
                {"unresolved_ids", Json::array()}};
  // Game, action, zone and combat entries are added in step for each n and carry the same game_id,
  // so the four lists describe the same games.
  for (int n = 1; n <= games; ++n) {
    input.games.push_back(game_record(n, n <= complete_games));
    input.action_games.push_back(action_game(n));
    input.zone_games.push_back(zone_game(n));
    input.combat_games.push_back(
        {{"game_id", "m" + std::to_string(n) + ":g1"},
         {"combat_events", Json::array({{{"turn_number", 3}, {"attackers", Json::array({"Goblin"})}}})}});
  }
  // The two entries differ in shape: one has a numeric grpId and a null resolution, the other a
  // grpId given as text, a resolved name and an occurrence count, but no confidence or reason.
  input.unresolved =
      Json::array({{{"grpId", 9999}, {"resolved_as", nullptr}, {"confidence", "Low"}, {"reason", "unknown"}},
                   {{"grpId", "8888"}, {"resolved_as", "Island"}, {"metadata", {{"occurrences", 2}}}}});
  return input;
}

// Returns the first column of each row as text, in the order the query gives, so tests that
// compare lists need an ORDER BY. NULL becomes "<null>" to keep it distinct from an empty string.
inline std::vector<std::string> strings(const fs::path& db_path, const std::string& sql) {
  // Declared before the statement so that it is destroyed after it; the query must not outlive its
  // connection.
  Database db = Database::open_read_only(db_path);
  Statement query = db.prepare(sql);
  std::vector<std::string> values;
  while (query.step()) values.push_back(query.is_null(0) ? "<null>" : query.column_text(0));
  return values;
}

// Joins the row counts into one string such as "imports=1 games=2 ", in fixed table order with a
// trailing space. Comparing the strings taken before and after an import shows at once whether any
// of these tables changed size.
inline std::string table_counts(const fs::path& db_path) {
  std::string counts;
  for (const char* table : {"imports",
                            "games",
                            "game_players",
                            "players",
                            "arena_profiles",
                            "turns",
                            "card_actions",
                            "life_changes",
                            "battlefield_observations",
                            "zone_changes",
                            "combat_events",
                            "game_results",
                            "game_objects",
                            "game_deck_assignments",
                            "decks",
                            "deck_revisions",
                            "deck_cards",
                            "commanders",
                            "profile_decks",
                            "unresolved_cards"}) {
    // Table names cannot be bound as parameters, so they are pasted in from the literals above.
    // count(*) returns one row even for an empty table, so index 0 exists.
    counts += std::string(table) + "=" + strings(db_path, std::string("SELECT count(*) FROM ") + table)[0] + " ";
  }
  return counts;
}

// Each test gets a scratch folder of its own, and the database inside it lasts for the whole test,
// so a second import() in the same test works on the rows left by the first.
class SessionImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side apart, and the test name separates
    // tests within one process.
    dir_ = fs::temp_directory_path() / ("tovrin_import_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A killed run never reaches TearDown, and process ids are reused, so leftovers are cleared
    // first.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // The analysis folder is not created here, so the first import starts with neither the
    // database nor its parent folder in place.
    db_path_ = dir_ / "analysis" / "mtga_games.sqlite3";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The log is passed as bytes in memory; Player.log is just the path given to the snapshot, and
  // this helper writes no such file.
  Json import(const std::string& log, const SessionImportInput& input) {
    return import_session(db_path_, LogSnapshot::from_bytes(log, dir_ / "Player.log"), input);
  }

  fs::path dir_;
  fs::path db_path_;
};

}  // namespace tovrin::session_import_fixtures
