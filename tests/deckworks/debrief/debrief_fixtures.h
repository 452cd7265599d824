// A saved revision and briefing under the Arena profile 7, a small game
// database whose games cover every association reason, and dashboard games
// with their exact associations, for the debrief tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "state/contract_fixtures.h"
#include "common/hashing.h"
#include "common/json.h"
#include "deckworks/debrief/deck_debrief.h"
#include "state/game_database.h"
#include "state/sqlite.h"

namespace tovrin::debrief_fixtures {

inline const std::string ARENA_PROFILE = "arena-profile:7";

// An empty folder of its own under the system's temporary folder, removed
// when the test program ends.
inline std::filesystem::path fresh_folder(const std::string& name) {
  struct Made {
    std::vector<std::filesystem::path> folders;
    ~Made() {
      std::error_code ignored;
      for (const auto& folder : folders) std::filesystem::remove_all(folder, ignored);
    }
  };
  static Made made;
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("tovrin_deck_debrief_" + name + "_" + new_uuid4());
  std::filesystem::create_directories(folder);
  made.folders.push_back(folder);
  return folder;
}

// 00000000-0000-4000-8000-<start>, <start + 1>, ...
inline IdFactory counting_ids(int start = 1) {
  auto next = std::make_shared<int>(start);
  return [next] {
    char id[40];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", (*next)++);
    return std::string(id);
  };
}

inline Json revision() {
  Json r = contract_fixtures::selected_deck_revision();
  r["profile_id"] = ARENA_PROFILE;
  return r;
}

inline Json briefing() {
  Json b = contract_fixtures::deck_briefing();
  b["profile_id"] = ARENA_PROFILE;
  return b;
}

struct FixtureGame {
  std::string game_id;
  std::optional<std::string> completion_status = "complete";
  std::int64_t profile = 7;
  std::optional<std::string> deck_json = std::nullopt;  // none: no assignment
  std::optional<std::string> schema = "tovrin-action-evidence/7";
};

class DebriefDatabase {
 public:
  explicit DebriefDatabase(std::filesystem::path path) : path_(std::move(path)) {
    Database db = initialize_database(path_);
    db.execute("INSERT INTO imports (import_id, source_sha256) VALUES (1, 'abc')");
    db.execute("INSERT INTO arena_profiles (profile_id, arena_user_id) VALUES (7, 'U7'), (8, 'U8')");
    db.execute("INSERT INTO decks (deck_id, fingerprint, identifier) VALUES (1, 'f1', 'Deck A')");
  }

  void add(const FixtureGame& game) {
    Database db = Database::open(path_);
    Statement insert = db.prepare(
        "INSERT INTO games (natural_key, game_id, match_id, import_id, started_at, outcome, format, ending_type, "
        "completion_status, arena_profile_id, action_evidence_schema) "
        "VALUES (?, ?, 'match-1', 1, '3/22/2026 1:00:00 PM', 'win', 'Standard', 'damage', ?, ?, ?)");
    insert.bind_all("key-" + std::to_string(++count_), game.game_id, game.completion_status, game.profile, game.schema);
    insert.run();
    const std::int64_t game_pk = db.last_insert_rowid();
    if (!game.deck_json) return;
    Statement revision = db.prepare(
        "INSERT INTO deck_revisions (deck_id, fingerprint, revision_date, deck_json) VALUES (1, ?, '2026-03-22', ?)");
    revision.bind_all("fp-" + std::to_string(count_), *game.deck_json).run();
    Statement assignment = db.prepare(
        "INSERT INTO game_deck_assignments (game_pk, revision_id, assignment_method, confidence) "
        "VALUES (?, ?, 'deck_submission', 'high')");
    assignment.bind_all(game_pk, db.last_insert_rowid()).run();
  }

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  int count_ = 0;
};

// The revision's own deck as the game database stores it.
inline const std::string MATCHING_DECK = R"({"command_zone":[],"main_deck":[{"arena_id":68500,"quantity":4}]})";

// A DashboardGame of match-1 whose names also stand in its action and
// coaching texts, with the profile, import and Player Note fields a package
// must never carry.
inline Json dashboard_game(const std::string& game_id, const std::string& opponent = "Zorblax",
                           const std::string& player = "Quenby") {
  Json action = Json::object();
  action["action_type"] = "cast";
  action["actor_name"] = player;
  action["card_name"] = "Lightning Strike";
  action["target_name"] = opponent;
  action["detail"] = player + " cast Lightning Strike at " + opponent + "'s face; " + opponent + "Bot watched.";
  action["turn_number"] = 3;
  Json reply = Json::object();
  reply["action_type"] = "attack";
  reply["actor_name"] = opponent;
  reply["detail"] = opponent + " attacked " + player + " with Goblin Guide.";
  reply["turn_number"] = 4;
  Json turning_point = Json::object();
  turning_point["title"] = player + " raced " + opponent;
  turning_point["observed"] = "On turn three " + player + " spent the burn on " + opponent + " instead of a blocker.";
  turning_point["turn_number"] = 3;
  Json coaching = Json::object();
  coaching["turning_points"] = Json::array({turning_point});
  coaching["game_summary"] = {{"player", player}, {"opponent", opponent}, {"result", "win"}, {"turns", 5}};

  Json game = Json::object();
  game["game_id"] = game_id;
  game["match_id"] = "match-1";
  game["started_at"] = "2026-03-22T13:00:00Z";
  game["format"] = "Standard";
  game["outcome"] = "win";
  game["player_name"] = player;
  game["opponent_name"] = opponent;
  game["arena_profile_id"] = 7;
  game["arena_profile_label"] = player + "'s account";
  game["import_id"] = 1;
  game["max_turn"] = 5;
  game["actions"] = Json::array({action, reply});
  game["coaching"] = coaching;
  game["player_notes"] = Json::array({{{"note_id", "note-1"}, {"text", player + " felt rushed."}}});
  return game;
}

// The comparison an answer gives for the briefing's plan item "plan-1".
inline Json plan_comparison() {
  return {{"plan_item_id", "plan-1"},
          {"classification", "plan_executed_well"},
          {"match_evidence_refs", {"turn:3"}},
          {"explanation", "You attacked on turns two to four."},
          {"alternative_line", nullptr},
          {"player_note_refs", Json::array()},
          {"confidence", "high"},
          {"limitations", Json::array()}};
}

// A single-game answer with one comparison, one focus item and a warning
// with blanks around it.
inline Json single_answer() {
  return {{"plan_comparisons", Json::array({plan_comparison()})},
          {"causal_summary", {{"piloting", "You kept pressure on."}}},
          {"next_game_focus", Json::array({contract_fixtures::evidence_fact("focus-1")})},
          {"deck_change_suggestions", Json::array()},
          {"briefing_change_suggestions", Json::array()},
          {"sample_size_statement", "One game."},
          {"response_warnings", {" Short game. "}}};
}

// One game's review in a multi-game answer, its summary with blanks around.
inline Json review(const std::string& game_id) {
  return {{"game_id", game_id},
          {"summary", "  You curved out.  "},
          {"plan_comparisons", Json::array({plan_comparison()})},
          {"causal_summary", Json::object()},
          {"next_game_focus", Json::array()}};
}

inline Json recommendation() {
  return {{"cards_in", {" Negate "}},
          {"cards_out", {"Shock"}},
          {"reason", " Their deck is slow. "},
          {"evidence_refs", Json::array()},
          {"confidence", "medium"}};
}

// The multi-game answer for the games g1 and g2, every text with blanks
// around it, and one suggestion of each kind.
inline Json multi_answer() {
  return {{"game_reviews", Json::array({review("g1"), review("g2")})},
          {"combined_summary", " Both games went long. "},
          {"sideboard_summary",
           {{"summary", " Bring counters. "},
            {"recommendations", {recommendation()}},
            {"limitations", {" Two games. "}}}},
          {"overall_recommendations", {" Mulligan slow hands. "}},
          {"deck_change_suggestions", Json::array({contract_fixtures::evidence_fact("deck-1")})},
          {"briefing_change_suggestions", Json::array({contract_fixtures::evidence_fact("brief-1")})},
          {"sample_size_statement", " Two games. "},
          {"response_warnings", Json::array()}};
}

// What resolve_completed_game_revision proves for a game whose stored deck
// is the revision's own.
inline GameRevisionAssociation exact_association(const std::string& game_id) {
  GameRevisionAssociation association;
  association.state = "exact";
  association.reason = std::string(REASON_PRINTING_MATCH);
  association.game_id = game_id;
  association.revision_id = contract_fixtures::REVISION_ID;
  association.briefing_id = contract_fixtures::BRIEFING_ID;
  association.match_evidence_version = "tovrin-action-evidence/7";
  association.identity_comparison = "arena_printing_id";
  association.assignment_method = "deck_submission";
  association.assignment_confidence = "high";
  return association;
}

}  // namespace tovrin::debrief_fixtures
