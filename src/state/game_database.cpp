/*
 * Creates and upgrades the SQLite game database and answers the small queries about Arena profiles
 * and Session Game numbers. An upgrade runs in a fixed order inside one write transaction: refuse
 * a newer schema, create missing tables and indexes, add missing columns, back-fill the profiles,
 * stamp the version. The operations that take a path go through that upgrade before their own
 * query, except the lookup of an Arena user id, which opens the file read-only and takes the
 * schema as it finds it. Nothing is cached between calls; the database file is the only shared
 * state.
 */
#include "state/game_database.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <set>
#include <unordered_map>

#include <sqlite3.h>

namespace tovrin {
namespace {

// The tables in creation order, each with its full current column set.  A
// missing table is created from here; an existing one is only ever
// extended by UPGRADE_COLUMNS.  References carry no ON DELETE action, so a
// game's child rows are deleted before the game itself.
constexpr std::array<std::string_view, 20> TABLES = {
    R"(CREATE TABLE IF NOT EXISTS imports (
  import_id INTEGER PRIMARY KEY,
  source_sha256 TEXT UNIQUE NOT NULL,
  source_filename TEXT,
  imported_at TEXT,
  session_directory TEXT,
  completion_evidence_json TEXT))",
    R"(CREATE TABLE IF NOT EXISTS players (
  player_id INTEGER PRIMARY KEY,
  arena_user_id TEXT UNIQUE,
  player_name TEXT,
  seat_id INTEGER))",
    R"(CREATE TABLE IF NOT EXISTS arena_profiles (
  profile_id INTEGER PRIMARY KEY,
  arena_user_id TEXT UNIQUE NOT NULL,
  friendly_label TEXT,
  player_name TEXT,
  created_at TEXT))",
    R"(CREATE TABLE IF NOT EXISTS decks (
  deck_id INTEGER PRIMARY KEY,
  fingerprint TEXT UNIQUE NOT NULL,
  identifier TEXT NOT NULL))",
    R"(CREATE TABLE IF NOT EXISTS deck_revisions (
  revision_id INTEGER PRIMARY KEY,
  deck_id INTEGER NOT NULL REFERENCES decks(deck_id),
  fingerprint TEXT NOT NULL,
  revision_date TEXT NOT NULL,
  deck_json TEXT NOT NULL,
  added_json TEXT,
  removed_json TEXT,
  UNIQUE (deck_id, fingerprint)))",
    R"(CREATE TABLE IF NOT EXISTS game_deck_assignments (
  game_pk INTEGER PRIMARY KEY REFERENCES games(game_pk),
  revision_id INTEGER REFERENCES deck_revisions(revision_id),
  assignment_method TEXT,
  confidence TEXT,
  event_id TEXT))",
    R"(CREATE TABLE IF NOT EXISTS deck_cards (
  deck_id INTEGER NOT NULL REFERENCES decks(deck_id),
  section TEXT NOT NULL,
  grp_id INTEGER NOT NULL,
  card_name TEXT,
  quantity INTEGER NOT NULL,
  PRIMARY KEY (deck_id, section, grp_id)))",
    R"(CREATE TABLE IF NOT EXISTS commanders (
  deck_id INTEGER NOT NULL REFERENCES decks(deck_id),
  grp_id INTEGER NOT NULL,
  card_name TEXT,
  quantity INTEGER NOT NULL,
  PRIMARY KEY (deck_id, grp_id)))",
    R"(CREATE TABLE IF NOT EXISTS games (
  game_pk INTEGER PRIMARY KEY,
  natural_key TEXT UNIQUE NOT NULL,
  match_id TEXT,
  game_id TEXT,
  import_id INTEGER NOT NULL REFERENCES imports(import_id),
  deck_id INTEGER REFERENCES decks(deck_id),
  started_at TEXT,
  ended_at TEXT,
  opponent_name TEXT,
  outcome TEXT,
  winner_name TEXT,
  loser_name TEXT,
  result_reason TEXT,
  analysis_mode TEXT DEFAULT 'tracked',
  event_id TEXT,
  format TEXT,
  local_went_first INTEGER,
  local_mulligans INTEGER,
  opening_hand_size INTEGER,
  ending_type TEXT,
  local_commander TEXT,
  opponent_commander TEXT,
  max_turn INTEGER,
  completion_status TEXT DEFAULT 'complete',
  player_session_game_number INTEGER,
  action_evidence_schema TEXT,
  arena_profile_id INTEGER REFERENCES arena_profiles(profile_id),
  final_life_totals_json TEXT,
  detail_evidence_json TEXT,
  integrity_diagnostics_json TEXT))",
    R"(CREATE TABLE IF NOT EXISTS profile_decks (
  profile_id INTEGER REFERENCES arena_profiles(profile_id),
  deck_id INTEGER REFERENCES decks(deck_id),
  arena_deck_id TEXT,
  PRIMARY KEY (profile_id, deck_id, arena_deck_id)))",
    R"(CREATE TABLE IF NOT EXISTS game_players (
  game_pk INTEGER REFERENCES games(game_pk),
  player_id INTEGER REFERENCES players(player_id),
  role TEXT,
  PRIMARY KEY (game_pk, player_id)))",
    R"(CREATE TABLE IF NOT EXISTS turns (
  turn_pk INTEGER PRIMARY KEY,
  game_pk INTEGER REFERENCES games(game_pk),
  turn_number INTEGER,
  active_player TEXT,
  UNIQUE (game_pk, turn_number)))",
    R"(CREATE TABLE IF NOT EXISTS game_objects (
  object_pk INTEGER PRIMARY KEY,
  game_pk INTEGER REFERENCES games(game_pk),
  instance_id INTEGER,
  grp_id INTEGER NOT NULL,
  overlay_grp_id INTEGER,
  name TEXT,
  zone_id INTEGER,
  controller_seat_id INTEGER,
  owner_seat_id INTEGER,
  object_json TEXT,
  UNIQUE (game_pk, instance_id)))",
    R"(CREATE TABLE IF NOT EXISTS card_actions (
  action_pk INTEGER PRIMARY KEY,
  game_pk INTEGER REFERENCES games(game_pk),
  sequence INTEGER,
  turn_number INTEGER,
  line INTEGER,
  active_player TEXT,
  phase TEXT,
  phase_label TEXT,
  step TEXT,
  step_label TEXT,
  action_type TEXT,
  actor_name TEXT,
  instance_id INTEGER,
  grp_id INTEGER,
  card_name TEXT,
  target_instance_id INTEGER,
  target_grp_id INTEGER,
  target_name TEXT,
  amount INTEGER,
  detail TEXT,
  combat_number INTEGER,
  object_type TEXT,
  source_instance_id INTEGER,
  source_grp_id INTEGER,
  source_name TEXT,
  identity_basis TEXT,
  confidence TEXT,
  evidence TEXT,
  is_token INTEGER,
  observed_card_types_json TEXT,
  observed_subtypes_json TEXT,
  observed_power REAL,
  observed_toughness REAL,
  official_identity_status TEXT,
  display_identity_source TEXT,
  display_name TEXT,
  UNIQUE (game_pk, sequence)))",
    R"(CREATE TABLE IF NOT EXISTS zone_changes (
  zone_change_pk INTEGER PRIMARY KEY,
  game_pk INTEGER REFERENCES games(game_pk),
  line INTEGER,
  sequence INTEGER,
  instance_id INTEGER,
  grp_id INTEGER NOT NULL,
  card_name TEXT,
  from_zone TEXT,
  to_zone TEXT,
  category TEXT))",
    R"(CREATE TABLE IF NOT EXISTS combat_events (
  combat_pk INTEGER PRIMARY KEY,
  game_pk INTEGER REFERENCES games(game_pk),
  turn_number INTEGER,
  sequence INTEGER,
  event_type TEXT,
  attacker TEXT,
  blocker TEXT,
  amount INTEGER,
  payload_json TEXT))",
    R"(CREATE TABLE IF NOT EXISTS life_changes (
  life_change_pk INTEGER PRIMARY KEY,
  game_pk INTEGER REFERENCES games(game_pk),
  turn_number INTEGER,
  sequence INTEGER,
  player_name TEXT,
  source_grp_id INTEGER,
  source_name TEXT,
  amount INTEGER))",
    R"(CREATE TABLE IF NOT EXISTS battlefield_observations (
  observation_pk INTEGER PRIMARY KEY,
  game_pk INTEGER REFERENCES games(game_pk),
  turn_number INTEGER,
  line INTEGER,
  instance_id INTEGER,
  payload_json TEXT,
  UNIQUE (game_pk, turn_number, line, instance_id)))",
    R"(CREATE TABLE IF NOT EXISTS game_results (
  game_pk INTEGER PRIMARY KEY REFERENCES games(game_pk),
  outcome TEXT,
  winner_name TEXT,
  loser_name TEXT,
  confidence TEXT,
  reason TEXT))",
    R"(CREATE TABLE IF NOT EXISTS unresolved_cards (
  unresolved_pk INTEGER PRIMARY KEY,
  import_id INTEGER REFERENCES imports(import_id),
  grp_id INTEGER NOT NULL,
  resolved_as TEXT,
  confidence TEXT,
  reason TEXT,
  metadata_json TEXT,
  UNIQUE (import_id, grp_id)))",
};

// The game_pk and game_id indexes serve the queries of one game (its
// detail, its re-import's deletions): without them each such query scans the whole
// table, which grows with every game stored.  Tables whose unique key
// starts with game_pk have that index already.  The card statistics read
// every stored game's card actions of one player and battlefield
// arrivals after each parse: two indexes hold all that they read, so the
// reading never leaves them for the wide rows.  The zone changes' earlier
// game_pk index is dropped: the arrivals' index starts with game_pk and
// serves its queries.  An index adds no row.
constexpr std::array<std::string_view, 9> INDEXES = {
    "CREATE INDEX IF NOT EXISTS idx_objects_grp ON game_objects(grp_id)",
    "CREATE INDEX IF NOT EXISTS idx_actions_grp ON card_actions(grp_id)",
    "CREATE INDEX IF NOT EXISTS idx_actions_game_actor "
    "ON card_actions(game_pk, actor_name, grp_id, card_name, action_type, turn_number)",
    "CREATE INDEX IF NOT EXISTS idx_zone_grp ON zone_changes(grp_id)",
    "CREATE INDEX IF NOT EXISTS idx_zone_game_arrivals ON zone_changes(game_pk, to_zone, grp_id)",
    "DROP INDEX IF EXISTS idx_zone_game",
    "CREATE INDEX IF NOT EXISTS idx_combat_game ON combat_events(game_pk)",
    "CREATE INDEX IF NOT EXISTS idx_life_game ON life_changes(game_pk)",
    "CREATE INDEX IF NOT EXISTS idx_games_game_id ON games(game_id)",
};

// One column to add to a table that an older schema created without it. A new column belongs both
// here and in TABLES: an existing table is skipped by CREATE TABLE IF NOT EXISTS, so a column
// named only in TABLES would never reach it.
struct UpgradeColumn {
  // Entries of one table stand together, because upgrade_columns reads a table's column set again
  // whenever this name changes from one entry to the next.
  std::string_view table;
  // Must be spelled exactly as in the statement. The check for an existing column compares this
  // text, case included; with a different spelling the column would seem to be missing at the next
  // open and the repeated ALTER would fail on a duplicate column.
  std::string_view column;
  // The whole ALTER statement: constant text, never built from values.
  std::string_view statement;
};

// Columns that older schemas lack, in the order they are added.
constexpr UpgradeColumn UPGRADE_COLUMNS[] = {
    {"imports", "completion_evidence_json", "ALTER TABLE imports ADD COLUMN completion_evidence_json TEXT"},
    {"games", "analysis_mode", "ALTER TABLE games ADD COLUMN analysis_mode TEXT DEFAULT 'tracked'"},
    {"games", "event_id", "ALTER TABLE games ADD COLUMN event_id TEXT"},
    {"games", "format", "ALTER TABLE games ADD COLUMN format TEXT"},
    {"games", "local_went_first", "ALTER TABLE games ADD COLUMN local_went_first INTEGER"},
    {"games", "local_mulligans", "ALTER TABLE games ADD COLUMN local_mulligans INTEGER"},
    {"games", "opening_hand_size", "ALTER TABLE games ADD COLUMN opening_hand_size INTEGER"},
    {"games", "ending_type", "ALTER TABLE games ADD COLUMN ending_type TEXT"},
    {"games", "local_commander", "ALTER TABLE games ADD COLUMN local_commander TEXT"},
    {"games", "opponent_commander", "ALTER TABLE games ADD COLUMN opponent_commander TEXT"},
    {"games", "max_turn", "ALTER TABLE games ADD COLUMN max_turn INTEGER"},
    {"games", "final_life_totals_json", "ALTER TABLE games ADD COLUMN final_life_totals_json TEXT"},
    {"games", "detail_evidence_json", "ALTER TABLE games ADD COLUMN detail_evidence_json TEXT"},
    {"games", "integrity_diagnostics_json", "ALTER TABLE games ADD COLUMN integrity_diagnostics_json TEXT"},
    {"games", "completion_status", "ALTER TABLE games ADD COLUMN completion_status TEXT DEFAULT 'complete'"},
    {"games", "player_session_game_number", "ALTER TABLE games ADD COLUMN player_session_game_number INTEGER"},
    {"games", "action_evidence_schema", "ALTER TABLE games ADD COLUMN action_evidence_schema TEXT"},
    {"games", "arena_profile_id",
     "ALTER TABLE games ADD COLUMN arena_profile_id INTEGER REFERENCES arena_profiles(profile_id)"},
    {"card_actions", "active_player", "ALTER TABLE card_actions ADD COLUMN active_player TEXT"},
    {"card_actions", "phase", "ALTER TABLE card_actions ADD COLUMN phase TEXT"},
    {"card_actions", "phase_label", "ALTER TABLE card_actions ADD COLUMN phase_label TEXT"},
    {"card_actions", "step", "ALTER TABLE card_actions ADD COLUMN step TEXT"},
    {"card_actions", "step_label", "ALTER TABLE card_actions ADD COLUMN step_label TEXT"},
    {"card_actions", "target_grp_id", "ALTER TABLE card_actions ADD COLUMN target_grp_id INTEGER"},
    {"card_actions", "detail", "ALTER TABLE card_actions ADD COLUMN detail TEXT"},
    {"card_actions", "combat_number", "ALTER TABLE card_actions ADD COLUMN combat_number INTEGER"},
    {"card_actions", "object_type", "ALTER TABLE card_actions ADD COLUMN object_type TEXT"},
    {"card_actions", "source_instance_id", "ALTER TABLE card_actions ADD COLUMN source_instance_id INTEGER"},
    {"card_actions", "source_grp_id", "ALTER TABLE card_actions ADD COLUMN source_grp_id INTEGER"},
    {"card_actions", "source_name", "ALTER TABLE card_actions ADD COLUMN source_name TEXT"},
    {"card_actions", "identity_basis", "ALTER TABLE card_actions ADD COLUMN identity_basis TEXT"},
    {"card_actions", "is_token", "ALTER TABLE card_actions ADD COLUMN is_token INTEGER"},
    {"card_actions", "observed_card_types_json", "ALTER TABLE card_actions ADD COLUMN observed_card_types_json TEXT"},
    {"card_actions", "observed_subtypes_json", "ALTER TABLE card_actions ADD COLUMN observed_subtypes_json TEXT"},
    {"card_actions", "observed_power", "ALTER TABLE card_actions ADD COLUMN observed_power REAL"},
    {"card_actions", "observed_toughness", "ALTER TABLE card_actions ADD COLUMN observed_toughness REAL"},
    {"card_actions", "official_identity_status", "ALTER TABLE card_actions ADD COLUMN official_identity_status TEXT"},
    {"card_actions", "display_identity_source", "ALTER TABLE card_actions ADD COLUMN display_identity_source TEXT"},
    {"card_actions", "display_name", "ALTER TABLE card_actions ADD COLUMN display_name TEXT"},
};

std::set<std::string> table_columns(Database& db, std::string_view table) {
  Statement query = db.prepare("SELECT name FROM pragma_table_info(?)");
  query.bind(1, table);
  std::set<std::string> columns;
  while (query.step()) columns.insert(query.column_text(0));
  return columns;
}

// Adds each listed column that its table still lacks. It can run at every open: on a table that
// TABLES has just created, or one already upgraded, all the columns are found and no ALTER is
// executed. The tables must exist by now, since ALTER TABLE fails on a missing one.
void upgrade_columns(Database& db) {
  std::string current_table;
  std::set<std::string> columns;
  for (const UpgradeColumn& upgrade : UPGRADE_COLUMNS) {
    // The first entry differs from the empty start value, so the first table's columns are loaded
    // here too.
    if (upgrade.table != current_table) {
      current_table = upgrade.table;
      columns = table_columns(db, upgrade.table);
    }
    // SQLite's ADD COLUMN has no "if not exists" form and fails on a column that is already there,
    // so the presence check has to be made here.
    if (columns.contains(std::string(upgrade.column))) continue;
    db.execute(upgrade.statement);
    // Keeps the remembered set in step with the table without querying it again.
    columns.insert(std::string(upgrade.column));
    // ADD COLUMN gives the existing rows the column's default, 'complete', so the correction has
    // to follow at once. A game with outcome 'win' and an ended_at stays 'complete'; one with
    // outcome 'win' but no ended_at, or with a null outcome, becomes 'incomplete'.
    if (upgrade.column == "completion_status") {
      // The status is derived once, when the column arrives; afterwards the
      // imports own it and a re-derivation could lower a complete game.
      db.execute(
          "UPDATE games SET completion_status = CASE WHEN outcome IN ('win', 'loss') "
          "AND ended_at IS NOT NULL THEN 'complete' ELSE 'incomplete' END");
    }
  }
}

// Derives the profile data from the stored players and games in three steps, each using the result
// of the one before: profiles from players, then each game's profile, then the pairs of profile
// and deck. Each step picks only what is still missing, so a repeated run adds nothing and leaves
// existing values alone.
void backfill_arena_profiles(Database& db) {
  // Player ids beginning with 'name:' get no profile: substr(..., 1, 5) compares exactly those
  // five characters, so 'name:Ann' is passed over. The label starts out as the player name.
  // Because existing profiles are excluded, a label stored later by set_arena_profile_label
  // survives the next open.
  db.execute(
      "INSERT INTO arena_profiles (arena_user_id, friendly_label, player_name, created_at) "
      "SELECT p.arena_user_id, p.player_name, p.player_name, datetime('now') FROM players p "
      "WHERE p.arena_user_id IS NOT NULL AND substr(p.arena_user_id, 1, 5) <> 'name:' "
      "AND NOT EXISTS (SELECT 1 FROM arena_profiles a WHERE a.arena_user_id = p.arena_user_id) "
      "ORDER BY p.player_id");
  // Only games without a profile are touched. The EXISTS repeats the joins of the subquery so that
  // a game whose local player has no profile is left out, instead of being rewritten with the null
  // it already holds. If a game has several matching local players, the lowest rowid in
  // game_players decides.
  db.execute(
      "UPDATE games SET arena_profile_id = (SELECT a.profile_id FROM game_players gp "
      "JOIN players p ON p.player_id = gp.player_id "
      "JOIN arena_profiles a ON a.arena_user_id = p.arena_user_id "
      "WHERE gp.game_pk = games.game_pk AND gp.role = 'local' ORDER BY gp.rowid LIMIT 1) "
      "WHERE arena_profile_id IS NULL AND EXISTS (SELECT 1 FROM game_players gp "
      "JOIN players p ON p.player_id = gp.player_id "
      "JOIN arena_profiles a ON a.arena_user_id = p.arena_user_id "
      "WHERE gp.game_pk = games.game_pk AND gp.role = 'local')");
  // Many games share one pair of profile and deck, and DISTINCT folds them: ten games of profile 2
  // with deck 7 give one row. Without it the second such row would violate the table's primary key
  // and fail the whole upgrade.
  db.execute(
      "INSERT INTO profile_decks (profile_id, deck_id, arena_deck_id) "
      "SELECT DISTINCT g.arena_profile_id, g.deck_id, '' FROM games g "
      "WHERE g.arena_profile_id IS NOT NULL AND g.deck_id IS NOT NULL "
      "AND NOT EXISTS (SELECT 1 FROM profile_decks pd WHERE pd.profile_id = g.arena_profile_id "
      "AND pd.deck_id = g.deck_id AND pd.arena_deck_id = '')");
}

// The schema version kept in the SQLite file header. A newly created file holds 0, so it passes
// the check for a newer schema and is then filled like an old one.
int user_version(Database& db) {
  Statement query = db.prepare("PRAGMA user_version");
  return query.step() ? static_cast<int>(query.column_int64(0)) : 0;
}

// Removes white space at both ends and keeps it inside: "  Main deck " becomes "Main deck", and a
// text of blanks alone becomes empty, which the callers treat as no value.
std::string trim(std::string_view text) {
  // std::isspace is defined only for unsigned char values and EOF. A byte of a UTF-8 letter can be
  // negative as a plain char, hence the casts below.
  auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!text.empty() && blank(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && blank(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

// Prepares a connection without looking at the schema. Foreign key enforcement belongs to the
// connection and is not stored in the file, so it has to be switched on at each open.
Database open_game_database(const std::filesystem::path& path, std::chrono::milliseconds lock_wait) {
  // A bare file name such as "games.db" has no parent path, and there is then no folder to create.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  Database db = Database::open(path);
  // Set before the first statement, so that the upgrade's own transaction already waits for
  // another connection's lock instead of failing at once.
  db.set_busy_timeout(lock_wait);
  // Has no effect inside a transaction, so it comes first.
  db.execute("PRAGMA foreign_keys = ON");
  return db;
}

void upgrade_game_database(Database& db, const std::filesystem::path& path) {
  // A later schema may have changed what this version would write; setting
  // its version back would let it misread its own file.  The transaction
  // has written nothing yet, so the file stays byte for byte as it was.
  if (const int found = user_version(db); found > GAME_DATABASE_SCHEMA_VERSION) {
    // With version 14 in the file and 13 known here, the text reads "(schema version 14; this
    // version reads up to 13)". An equal or lower version passes.
    throw GameDatabaseError(std::string(NEWER_DATABASE_MESSAGE) + " (schema version " + std::to_string(found) +
                            "; this version reads up to " + std::to_string(GAME_DATABASE_SCHEMA_VERSION) +
                            "). Update Tovrin to use " + path.string() + "; it was left as it is.");
  }
  // Tables come first, because the indexes, the added columns and the back-fill all need them.
  for (std::string_view table : TABLES) db.execute(table);
  // Runs before upgrade_columns, so an index here may use only columns that even the oldest
  // supported table has. One over a column from UPGRADE_COLUMNS would fail on an older file, where
  // that column is not there yet.
  for (std::string_view index : INDEXES) db.execute(index);
  upgrade_columns(db);
  // Has to follow upgrade_columns: it reads and sets games.arena_profile_id, which an older file
  // gains only there.
  backfill_arena_profiles(db);
  // Rewriting an unchanged version would still touch the file header.
  if (user_version(db) != GAME_DATABASE_SCHEMA_VERSION) db.execute("PRAGMA user_version = 13");
}

// Opens and upgrades in one call. The connection is returned only after the commit; when the
// upgrade throws, as it does for a newer schema, the caller gets no connection at all.
Database initialize_database(const std::filesystem::path& path, std::chrono::milliseconds lock_wait) {
  Database db = open_game_database(path, lock_wait);
  // Declared after the connection, so it is destroyed before it when an exception leaves this
  // function.
  Transaction upgrade(db);
  upgrade_game_database(db, path);
  upgrade.commit();
  return db;
}

// For "g" the result is "(g.completion_status = 'complete' OR g.completion_status IS NULL)". The
// outer parentheses matter: callers join it with AND, which binds tighter than OR, and without
// them a game with a null status would slip past the other conditions. The qualifier becomes part
// of the SQL text, so it must be a fixed table name or alias.
std::string completed_game_condition(std::string_view table) {
  const std::string column = table.empty() ? "completion_status" : std::string(table) + ".completion_status";
  return "(" + column + " = 'complete' OR " + column + " IS NULL)";
}

// Profile 3 with base "Elves" gives "Profile_3__Elves", which keeps decks of the same name in two
// profiles apart. Without a profile and without a base the result is
// "Profile_Unknown__Unknown_Deck".
std::string scoped_deck_identifier(std::optional<std::int64_t> profile_id,
                                   const std::optional<std::string>& base_identifier, bool separate_profiles) {
  std::string base = base_identifier && !base_identifier->empty() ? *base_identifier : "Unknown_Deck";
  if (!separate_profiles) return base;
  if (profile_id) return "Profile_" + std::to_string(*profile_id) + "__" + base;
  return "Profile_Unknown__" + base;
}

// Opening through initialize_database means that the back-fill has run before the query, so
// players imported without a profile are already listed. It also means that this reading call can
// create or upgrade the file.
std::vector<ArenaProfileRow> list_arena_profiles(const std::filesystem::path& db_path) {
  Database db = initialize_database(db_path);
  Statement query = db.prepare(
      "SELECT profile_id, friendly_label, player_name, created_at FROM arena_profiles "
      "ORDER BY COALESCE(friendly_label, player_name), profile_id");
  std::vector<ArenaProfileRow> rows;
  while (query.step()) {
    ArenaProfileRow row;
    row.profile_id = query.column_int64(0);
    row.friendly_label = query.column_optional_text(1);
    row.player_name = query.column_optional_text(2);
    row.created_at = query.column_text(3);
    rows.push_back(std::move(row));
  }
  return rows;
}

// The label is checked before the database is opened, so a blank one neither creates nor upgrades
// a file.
void set_arena_profile_label(const std::filesystem::path& db_path, std::int64_t profile_id, std::string_view label) {
  std::string trimmed = trim(label);
  if (trimmed.empty()) throw GameDatabaseError("Enter a friendly Arena profile label.");
  Database db = initialize_database(db_path);
  Transaction write(db);
  Statement update = db.prepare("UPDATE arena_profiles SET friendly_label = ? WHERE profile_id = ?");
  update.bind_all(trimmed, profile_id).run();
  // SQLite counts the rows an UPDATE matched, even where the value stays the same. Saving the same
  // label twice therefore succeeds, and zero means that no profile has this id.
  if (db.changes() == 0) throw GameDatabaseError("That Arena profile is no longer available.");
  write.commit();
}

// Works in three stages: parse the number out of the scope, read the one row, then judge the
// value. It does not go through initialize_database, so nothing is created or upgraded; a file
// without the arena_profiles table counts as unreadable.
std::string exact_arena_user_id(const std::filesystem::path& db_path, std::string_view profile_scope) {
  constexpr std::string_view PREFIX = "arena-profile:";
  // A scope without the prefix leaves this empty and is refused below, together with
  // "arena-profile:" without a number. Signs and blanks are refused too, since only the characters
  // 0 to 9 pass.
  std::string_view digits = profile_scope.starts_with(PREFIX) ? profile_scope.substr(PREFIX.size()) : "";
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    throw GameDatabaseError("The selected Arena profile was invalid.");
  const std::string refused = "Tovrin cannot securely match this saved profile to the open Arena account.";
  // A number beyond any row id names no profile.
  std::string_view significant = digits.substr(std::min(digits.find_first_not_of('0'), digits.size()));
  // Leading zeros are dropped first, so "arena-profile:007" means profile 7. Eighteen digits
  // always fit into a 64-bit integer, whose maximum has nineteen, so std::stoll cannot overflow
  // here. A number of zeros alone leaves no digits and is taken as 0.
  if (significant.size() > 18) throw GameDatabaseError(refused);
  std::int64_t profile_id = significant.empty() ? 0 : std::stoll(std::string(significant));

  std::optional<std::string> value;
  // Recorded separately because a TEXT column in SQLite can still hold a blob, which could be read
  // as text but is not a stored user id.
  bool is_text = false;
  try {
    // canonical throws when the path does not exist, so a missing file ends in the handler below
    // before SQLite is asked to open it.
    std::filesystem::path resolved = std::filesystem::canonical(db_path);
    if (!std::filesystem::is_regular_file(resolved)) throw std::runtime_error("not a file");
    // mode=ro, not immutable: a parse may be writing the file right now, and
    // an immutable open would read it without locks.
    Database db = Database::open_read_only(resolved, ReadOnlyKind::read_only);
    Statement query = db.prepare("SELECT arena_user_id FROM arena_profiles WHERE profile_id = ?");
    query.bind(1, profile_id);
    if (query.step()) {
      is_text = query.column_type(0) == SqliteType::text;
      value = query.column_optional_text(0);
    }
  } catch (const std::exception&) {
    // Replaces the cause, be it a missing file, a directory or a database error, with one message
    // for the player.
    throw GameDatabaseError("The selected Arena profile could not be read safely.");
  }
  // Stands outside the try block, so this refusal keeps its own message. It covers an unknown
  // profile, a null, a value that is not text, blanks, and the 'name:' ids that the back-fill also
  // leaves out. The trimmed copy serves only the test; the id is returned exactly as stored.
  if (!value || !is_text || trim(*value).empty() || value->starts_with("name:")) throw GameDatabaseError(refused);
  return *value;
}

// Reads the stored number and writes the new one inside the same transaction, so the check and the
// update belong together. Unlike correct_player_session_game_number, it does not replace a number
// that differs.
void save_player_session_game_number(const std::filesystem::path& db_path, std::string_view game_id,
                                     std::int64_t number) {
  if (game_id.empty() || number < 1) return;
  Database db = initialize_database(db_path);
  Transaction write(db);
  Statement query =
      db.prepare("SELECT player_session_game_number FROM games WHERE game_id = ? ORDER BY game_pk LIMIT 1");
  query.bind(1, game_id);
  // No such game: the function leaves without a commit, and nothing has been written.
  if (!query.step()) return;
  std::optional<std::int64_t> stored = query.column_optional_int64(0);
  // Ends the read before the UPDATE below changes the same table; the stored number has already
  // been copied out.
  query.reset();
  // With 4 stored, a call with 4 passes and writes the same value again, while a call with 5 is
  // refused and names Session Game 4.
  if (stored && *stored != number)
    throw GameDatabaseError("This game is already identified as Session Game " + std::to_string(*stored) + ".");
  Statement update = db.prepare("UPDATE games SET player_session_game_number = ? WHERE game_id = ?");
  update.bind_all(number, game_id).run();
  write.commit();
}

// Overwrites without looking at the stored number, which is what sets it apart from
// save_player_session_game_number. An unknown game id simply matches no row and raises no error.
void correct_player_session_game_number(const std::filesystem::path& db_path, std::string_view game_id,
                                        std::int64_t number) {
  if (game_id.empty() || number < 1) return;
  Database db = initialize_database(db_path);
  Transaction write(db);
  Statement update = db.prepare("UPDATE games SET player_session_game_number = ? WHERE game_id = ?");
  update.bind_all(number, game_id).run();
  write.commit();
}

// Compares the wanted numbers with the stored ones in memory, collects the differences and writes
// those alone. True means that the numbers are stored or that nothing had to change; false means
// only that the database was busy.
bool correct_player_session_game_numbers(const std::filesystem::path& db_path,
                                         const std::vector<std::pair<std::string, std::int64_t>>& numbers,
                                         std::chrono::milliseconds lock_wait) {
  try {
    // Inside the try block because the upgrade needs the database too: a wait that runs out
    // already here must give false like one during the write.
    Database db = initialize_database(db_path, lock_wait);
    // Every load repeats the numbers of every attached note; only those
    // that differ are written, so that a load that changes nothing takes
    // no write lock and syncs nothing.
    std::unordered_map<std::string, std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>>> rows;
    // The game_id column has no unique constraint, so each id maps to a list of rows. Rows with a
    // null id are left out, since no pair could name them.
    Statement query =
        db.prepare("SELECT game_pk, game_id, player_session_game_number FROM games WHERE game_id IS NOT NULL");
    while (query.step()) rows[query.column_text(1)].emplace_back(query.column_int64(0), query.column_optional_int64(2));
    std::vector<std::pair<std::int64_t, std::int64_t>> changes;
    for (const auto& [game_id, number] : numbers) {
      if (game_id.empty() || number < 1) continue;
      const auto found = rows.find(game_id);
      if (found == rows.end()) continue;
      for (auto& [game_pk, stored] : found->second) {
        if (stored == number) continue;
        // The remembered value follows the planned change, so a repeated pair is compared with
        // what will be stored. With 2 stored, the pairs 3 and 3 plan one write; the pairs 3 and 2
        // plan two, and the last one wins.
        stored = number;
        changes.emplace_back(game_pk, number);
      }
    }
    if (changes.empty()) return true;
    Transaction write(db);
    // Addresses rows by game_pk, because the comparison above was made row by row.
    Statement update = db.prepare("UPDATE games SET player_session_game_number = ? WHERE game_pk = ?");
    for (const auto& [game_pk, number] : changes) update.bind_all(number, game_pk).run();
    write.commit();
    return true;
  } catch (const SqliteError& error) {
    // The low byte of an extended SQLite code is its primary code: SQLITE_BUSY_SNAPSHOT is 517,
    // and 517 & 0xff is 5, SQLITE_BUSY. Other database errors are rethrown, and a
    // GameDatabaseError for a newer schema is not caught here at all.
    if ((error.code() & 0xff) == SQLITE_BUSY) return false;
    throw;
  }
}

// Fills one record per game from a single joined query. The inner join on decks drops games
// without a deck, while the left join on arena_profiles keeps games without a profile, whose label
// is then empty.
std::vector<NoteWindowGame> note_window_games(const std::filesystem::path& db_path,
                                              std::chrono::milliseconds lock_wait) {
  Database db = initialize_database(db_path, lock_wait);
  // Counts over all stored games, not just the listed ones, so a second profile that has only
  // incomplete games already switches the identifiers to their prefixed form. COUNT always yields
  // one row, so the result of step needs no check.
  Statement count = db.prepare("SELECT COUNT(DISTINCT arena_profile_id) FROM games WHERE arena_profile_id IS NOT NULL");
  count.step();
  bool separate_profiles = count.column_int64(0) > 1;
  // The start times are compared as text, and SQLite sorts nulls last in descending order. Games
  // with equal start times follow by game_pk, the higher one first, so the order is the same at
  // each call.
  Statement query = db.prepare(
      "SELECT g.game_id, g.started_at, g.ended_at, g.opponent_name, g.outcome, g.event_id, g.format, "
      "g.local_commander, g.opponent_commander, g.import_id, g.analysis_mode, g.completion_status, "
      "g.player_session_game_number, d.identifier, g.arena_profile_id, p.friendly_label "
      "FROM games g JOIN decks d ON d.deck_id = g.deck_id "
      "LEFT JOIN arena_profiles p ON p.profile_id = g.arena_profile_id "
      "WHERE g.analysis_mode IN ('tracked', 'archive_only') AND " +
      completed_game_condition() + " ORDER BY g.started_at DESC, g.game_pk DESC");
  std::vector<NoteWindowGame> games;
  while (query.step()) {
    // The column numbers below follow the SELECT list by position. A column inserted in the middle
    // of that list shifts all the later ones, so a new one is best added at its end.
    NoteWindowGame game;
    game.game_id = query.column_optional_text(0);
    game.started_at = query.column_optional_text(1);
    game.ended_at = query.column_optional_text(2);
    game.opponent_name = query.column_optional_text(3);
    game.outcome = query.column_optional_text(4);
    game.event_id = query.column_optional_text(5);
    game.format = query.column_optional_text(6);
    game.local_commander = query.column_optional_text(7);
    game.opponent_commander = query.column_optional_text(8);
    game.import_id = query.column_optional_int64(9);
    game.analysis_mode = query.column_optional_text(10);
    game.completion_status = query.column_optional_text(11);
    game.session_game_number = query.column_optional_int64(12);
    game.base_deck_identifier = query.column_optional_text(13);
    game.arena_profile_id = query.column_optional_int64(14);
    game.arena_profile_label = query.column_optional_text(15);
    // Needs the profile id and the base name read just above. With one profile the deck stays
    // "Elves"; with two, a game of profile 2 shows "Profile_2__Elves", and a game without a
    // profile "Profile_Unknown__Elves".
    game.deck_identifier = scoped_deck_identifier(game.arena_profile_id, game.base_deck_identifier, separate_profiles);
    games.push_back(std::move(game));
  }
  return games;
}

// Missing values become null instead of being left out, so each record has the same keys and a
// reader need not test whether a key exists. A field added to NoteWindowGame reaches the record
// only when it is listed here too.
Json note_window_game_json(const NoteWindowGame& game) {
  auto text = [](const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); };
  auto number = [](const std::optional<std::int64_t>& value) { return value ? Json(*value) : Json(nullptr); };
  Json record = Json::object();
  record["game_id"] = text(game.game_id);
  record["started_at"] = text(game.started_at);
  record["ended_at"] = text(game.ended_at);
  record["opponent_name"] = text(game.opponent_name);
  record["outcome"] = text(game.outcome);
  record["event_id"] = text(game.event_id);
  record["format"] = text(game.format);
  record["local_commander"] = text(game.local_commander);
  record["opponent_commander"] = text(game.opponent_commander);
  record["import_id"] = number(game.import_id);
  record["analysis_mode"] = text(game.analysis_mode);
  record["completion_status"] = text(game.completion_status);
  record["session_game_number"] = number(game.session_game_number);
  record["base_deck_identifier"] = text(game.base_deck_identifier);
  record["arena_profile_id"] = number(game.arena_profile_id);
  record["arena_profile_label"] = text(game.arena_profile_label);
  record["deck_identifier"] = game.deck_identifier;
  return record;
}

}  // namespace tovrin
