// A small game database built row by row, for the tests of the
// database-wide statistics: each call adds one import, deck, revision,
// game or action with only the columns a case needs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "state/game_database.h"
#include "state/sqlite.h"

namespace tovrin::testing {

// Builds a game database by writing rows straight into its SQLite tables. A StoredGame holds one
// game's values, and add_game spreads them over an import, a deck, the game itself and, where
// given, a profile, a revision and a local player. The game_pk it returns is what add_action and
// add_battlefield_arrival need, so the game comes first. Every call opens the file at the stored
// path again; between calls the object keeps just that path and two counters. Decks are found by
// identifier, so deck cards and revisions can be added before or after the deck's games.
struct StoredGame {
  std::string deck = "Mono_Red";  // the deck's identifier (one deck per identifier)
  std::optional<std::string> started_at = "2026-03-01T10:00:00Z";
  // The offset differs from started_at's on purpose-free defaults: 09:00 at -06:00 is 15:00 UTC,
  // four days after the game's start.
  std::string imported_at = "2026-03-05T09:00:00-06:00";
  std::optional<std::string> outcome = "win";
  std::optional<std::string> opponent = "Opponent";
  std::optional<std::string> opponent_commander;
  std::optional<std::string> local_commander;
  std::optional<std::string> event_id = "Play_Brawl";
  std::optional<std::string> format = "Brawl";
  std::optional<std::int64_t> went_first;
  std::optional<std::int64_t> mulligans;
  std::optional<std::string> ending_type;
  std::optional<std::int64_t> max_turn = 9;
  std::optional<std::int64_t> profile;  // an Arena profile id, created on first use
  std::optional<std::string> revision;  // a revision fingerprint of the deck
  std::string analysis_mode = "tracked";
  std::optional<std::string> completion_status = "complete";
  std::string local_player = "Me";  // the game's local player, "" for none
};

class StatisticsDatabase {
 public:
  explicit StatisticsDatabase(std::filesystem::path path) : path_(std::move(path)) {
    // Uses the member, since the parameter has been moved from by now. The later calls open the
    // file that this prepares.
    Database db = initialize_database(path_);
  }
  const std::filesystem::path& path() const { return path_; }

  // Adds the game and returns its game_pk.
  std::int64_t add_game(const StoredGame& game) {
    Database db = Database::open(path_);
    // The counter goes up once per game and also numbers the game's keys below: the first game
    // gets "sha1", "key1" and "game1".
    db.prepare("INSERT INTO imports (source_sha256, imported_at) VALUES (?, ?)")
        .bind_all("sha" + std::to_string(++imports_), game.imported_at)
        .run();
    // Read before deck() runs, because its insert on the same connection could replace the last
    // row id.
    const std::int64_t import_id = db.last_insert_rowid();
    const std::int64_t deck_id = deck(db, game.deck);
    if (game.profile) {
      // Games may share a profile: the first use of 3 creates "user-3" and "Profile 3", and later
      // uses leave that row alone.
      db.prepare("INSERT OR IGNORE INTO arena_profiles (profile_id, arena_user_id, friendly_label) VALUES (?, ?, ?)")
          .bind_all(*game.profile, "user-" + std::to_string(*game.profile), "Profile " + std::to_string(*game.profile))
          .run();
    }
    // The values are bound by position, so a new column needs its place in all three lists. The
    // order is not that of StoredGame's fields: here the local commander precedes the opponent's.
    db.prepare(
          "INSERT INTO games (natural_key, game_id, import_id, deck_id, started_at, opponent_name, outcome, "
          "analysis_mode, event_id, format, local_went_first, local_mulligans, ending_type, local_commander, "
          "opponent_commander, max_turn, completion_status, arena_profile_id) "
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
        .bind_all("key" + std::to_string(imports_), "game" + std::to_string(imports_), import_id, deck_id,
                  game.started_at, game.opponent, game.outcome, game.analysis_mode, game.event_id, game.format,
                  game.went_first, game.mulligans, game.ending_type, game.local_commander, game.opponent_commander,
                  game.max_turn, game.completion_status, game.profile)
        .run();
    const std::int64_t game_pk = db.last_insert_rowid();
    if (game.revision) {
      db.prepare(
            "INSERT OR IGNORE INTO deck_revisions (deck_id, fingerprint, revision_date, deck_json) VALUES (?, ?, '', "
            "'{}')")
          .bind_all(deck_id, *game.revision)
          .run();
      // Looks the revision up by deck and fingerprint, because an ignored insert does not set the
      // last row id.
      db.prepare(
            "INSERT INTO game_deck_assignments (game_pk, revision_id) SELECT ?, revision_id FROM deck_revisions "
            "WHERE deck_id = ? AND fingerprint = ?")
          .bind_all(game_pk, deck_id, *game.revision)
          .run();
    }
    if (!game.local_player.empty()) {
      // The name serves as the user id ("name:Me"), so games with the same local player share one
      // row.
      db.prepare("INSERT OR IGNORE INTO players (arena_user_id, player_name) VALUES (?, ?)")
          .bind_all("name:" + game.local_player, game.local_player)
          .run();
      db.prepare(
            "INSERT INTO game_players (game_pk, player_id, role) SELECT ?, player_id, 'local' FROM players "
            "WHERE arena_user_id = ?")
          .bind_all(game_pk, "name:" + game.local_player)
          .run();
    }
    return game_pk;
  }

  // One card action of a game; the actor defaults to the local player "Me".
  void add_action(std::int64_t game_pk, const std::string& type, const std::string& card, std::int64_t grp_id,
                  std::optional<std::int64_t> turn = std::nullopt, const std::string& actor = "Me") {
    Database db = Database::open(path_);
    // The sequence runs across all games of this object: actions added to games A, B and A get 1,
    // 2 and 3, which still rises within each game.
    db.prepare(
          "INSERT INTO card_actions (game_pk, sequence, turn_number, action_type, actor_name, grp_id, card_name) "
          "VALUES (?, ?, ?, ?, ?, ?, ?)")
        .bind_all(game_pk, ++sequence_, turn, type, actor, grp_id, card)
        .run();
  }

  void add_battlefield_arrival(std::int64_t game_pk, std::int64_t grp_id) {
    Database db = Database::open(path_);
    db.prepare("INSERT INTO zone_changes (game_pk, grp_id, to_zone) VALUES (?, ?, 'battlefield')")
        .bind_all(game_pk, grp_id)
        .run();
  }

  // A deck's card list (section "main" or "command_zone" of deck_cards,
  // and the commanders table for the command zone).
  void add_deck_card(const std::string& deck_identifier, const std::string& name, std::int64_t grp_id,
                     bool commander = false) {
    Database db = Database::open(path_);
    const std::int64_t deck_id = deck(db, deck_identifier);
    db.prepare("INSERT INTO deck_cards (deck_id, section, grp_id, card_name, quantity) VALUES (?, ?, ?, ?, 1)")
        .bind_all(deck_id, commander ? "command_zone" : "main_deck", grp_id, name)
        .run();
    // A commander is written twice, with the same grp_id and name, so that both tables agree.
    if (commander) {
      db.prepare("INSERT INTO commanders (deck_id, grp_id, card_name, quantity) VALUES (?, ?, ?, 1)")
          .bind_all(deck_id, grp_id, name)
          .run();
    }
  }

  // For a game whose revision needs real JSON, call this before add_game, which otherwise creates
  // the revision with '{}' itself.
  void add_revision_json(const std::string& deck_identifier, const std::string& fingerprint, const std::string& json) {
    Database db = Database::open(path_);
    db.prepare("INSERT INTO deck_revisions (deck_id, fingerprint, revision_date, deck_json) VALUES (?, ?, '', ?)")
        .bind_all(deck(db, deck_identifier), fingerprint, json)
        .run();
  }

 private:
  // Gets or creates the deck. The select serves both cases, as the insert is ignored for a deck
  // already there.
  static std::int64_t deck(Database& db, const std::string& identifier) {
    db.prepare("INSERT OR IGNORE INTO decks (fingerprint, identifier) VALUES (?, ?)")
        .bind_all("deck-" + identifier, identifier)
        .run();
    Statement query = db.prepare("SELECT deck_id FROM decks WHERE fingerprint = ?");
    query.bind(1, "deck-" + identifier);
    query.step();
    return query.column_int64(0);
  }

  std::filesystem::path path_;
  // Both counters start at zero in each object, so a second object on the same file would repeat
  // "sha1" and "key1".
  int imports_ = 0;
  int sequence_ = 0;
};

}  // namespace tovrin::testing
