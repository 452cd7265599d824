// A small game database for the dashboard's tests: two decks, games whose
// start times are set relative to today (so the "recent" window holds), and
// one game with actions and zone changes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "state/game_database.h"
#include "state/sqlite.h"

namespace tovrin::testing {

struct FixtureGame {
  std::string game_id;
  // SQL for started_at: a quoted text or an expression like
  // "date('now', 'localtime', '-3 days') || 'T10:00:00'".
  std::string started_at_sql = "date('now', 'localtime', '-3 days') || 'T10:00:00'";
  std::string deck = "Deck A";
  std::string opponent = "Opponent";
  std::string outcome = "win";
  std::optional<std::int64_t> max_turn = 8;
  std::string ending_type = "damage";
  std::string analysis_mode = "tracked";
  std::optional<std::string> completion_status = "complete";  // none: stored before the column existed
  std::optional<std::int64_t> profile_id = std::nullopt;
  std::string format = "Standard";
};

class GameFixture {
 public:
  explicit GameFixture(const std::filesystem::path& db_path) : db_path_(db_path) {
    Database db = initialize_database(db_path);
    db.execute("INSERT INTO imports (import_id, source_sha256) VALUES (1, 'abc')");
    db.execute("INSERT INTO decks (deck_id, fingerprint, identifier) VALUES (1, 'f1', 'Deck A'), (2, 'f2', 'Deck B')");
    db.execute("INSERT INTO arena_profiles (profile_id, arena_user_id) VALUES (7, 'USER7')");
  }

  std::int64_t add(const FixtureGame& game) {
    Database db = Database::open(db_path_);
    Statement insert = db.prepare(
        "INSERT INTO games (natural_key, game_id, import_id, deck_id, started_at, opponent_name, outcome, "
        "analysis_mode, completion_status, max_turn, ending_type, arena_profile_id, format) VALUES (?, ?, 1, "
        "(SELECT deck_id FROM decks WHERE identifier = ?), " +
        game.started_at_sql + ", ?, ?, ?, ?, ?, ?, ?, ?)");
    insert.bind_all(game.game_id, game.game_id, game.deck, game.opponent, game.outcome, game.analysis_mode,
                    game.completion_status, game.max_turn, game.ending_type, game.profile_id, game.format);
    insert.run();
    return db.last_insert_rowid();
  }

  // Two actions on turn 1 and 2 and one zone change.
  void add_evidence(std::int64_t game_pk) {
    Database db = Database::open(db_path_);
    Statement action = db.prepare(
        "INSERT INTO card_actions (game_pk, sequence, turn_number, line, active_player, action_type, actor_name, "
        "card_name, confidence, evidence) VALUES (?, ?, ?, ?, 'local', ?, 'Me', ?, 'high', 'log line')");
    action.bind_all(game_pk, 2, 2, 40, "cast", "Shock").run();
    action.reset();
    action.bind_all(game_pk, 1, 1, 20, "land_played", "Mountain").run();
    Statement zone = db.prepare(
        "INSERT INTO zone_changes (game_pk, line, sequence, instance_id, grp_id, card_name, from_zone, to_zone, "
        "category) VALUES (?, 20, 1, 100, 5, 'Mountain', 'Hand', 'Battlefield', 'PlayLand')");
    zone.bind(1, game_pk).run();
  }

  const std::filesystem::path& path() const { return db_path_; }

 private:
  std::filesystem::path db_path_;
};

}  // namespace tovrin::testing
