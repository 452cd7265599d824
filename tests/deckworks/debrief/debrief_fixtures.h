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

#include "common/hashing.h"
#include "common/json.h"
#include "deckworks/debrief/deck_debrief.h"
#include "state/contract_fixtures.h"
#include "state/game_database.h"
#include "state/sqlite.h"

namespace tovrin::debrief_fixtures {

inline const std::string ARENA_PROFILE = "arena-profile:7";

// An empty folder of its own under the system's temporary folder, removed
// when the test program ends.
std::filesystem::path fresh_folder(const std::string& name);

// 00000000-0000-4000-8000-<start>, <start + 1>, ...
IdFactory counting_ids(int start = 1);

Json revision();

Json briefing();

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
Json dashboard_game(const std::string& game_id, const std::string& opponent = "Zorblax",
                    const std::string& player = "Quenby");

// The comparison an answer gives for the briefing's plan item "plan-1".
Json plan_comparison();

// A single-game answer with one comparison, one focus item and a warning
// with blanks around it.
Json single_answer();

// One game's review in a multi-game answer, its summary with blanks around.
Json review(const std::string& game_id);

Json recommendation();

// The multi-game answer for the games g1 and g2, every text with blanks
// around it, and one suggestion of each kind.
Json multi_answer();

// What resolve_completed_game_revision proves for a game whose stored deck
// is the revision's own.
GameRevisionAssociation exact_association(const std::string& game_id);

}  // namespace tovrin::debrief_fixtures
