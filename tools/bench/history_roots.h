// The data roots of the history benchmarks: a root holding the debug real
// log's games (ten), copied inside its game database under new ids until
// it holds N, with the files a parse leaves, and its copies as a player's
// root stands.  Used by history_bench (the whole parse into such roots),
// statistics_history_bench (the two statistics stages over them) and
// live_monitor_bench (live monitoring over them).
#pragma once

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench_child.h"
#include "common/archive.h"
#include "common/files.h"
#include "common/json.h"
#include "state/sqlite.h"

namespace tovrin::bench {

namespace history_fs = std::filesystem;

// The real log `name`, unpacked into `work`; empty when it is not there.
inline history_fs::path real_log(const history_fs::path& work, const std::string& name) {
  const history_fs::path packed = history_fs::path(TOVRIN_SHARED_DIR) / "real-logs" / (name + ".log.gz");
  if (!history_fs::exists(packed)) return {};
  const history_fs::path plain = work / (name + ".log");
  if (!history_fs::exists(plain)) write_file(plain, read_gzip_file(packed));
  return plain;
}

// The settings of a root: its game database and notes under data/, its
// reports under Deck Logs/.
inline void write_settings(const history_fs::path& root) {
  Json settings = Json::object();
  settings["analysis_root"] = (root / "data").string();
  settings["deck_logs_root"] = (root / "Deck Logs").string();
  write_file(root / "settings.json", settings.dump());
}

inline Measured parse_into(const history_fs::path& root, const history_fs::path& log) {
  const history_fs::path source = history_fs::path(TOVRIN_SOURCE_DIR);
  return run_child({TOVRIN_PARSE_EXECUTABLE, log.string(), "--config", (root / "settings.json").string(), "--cards",
                    (source / "data" / "reference" / "arena_card_lookup.json.gz").string(), "--overrides",
                    (source / "card_overrides.json").string(), "--archive", (root / "archive").string()});
}

inline history_fs::path database_of(const history_fs::path& root) { return root / "data" / "mtga_games.sqlite3"; }

// The complete tracked and archive-only games a root's database holds.
inline long long stored_games(const history_fs::path& root) {
  if (!history_fs::exists(database_of(root))) return 0;
  Database db = Database::open_read_only(database_of(root));
  Statement count = db.prepare(
      "SELECT COUNT(*) FROM games WHERE analysis_mode IN ('tracked', 'archive_only') "
      "AND (completion_status = 'complete' OR completion_status IS NULL)");
  return count.step() ? count.column_int64(0) : 0;
}

// A copy of a root as the player's own root stands: every file with its
// modification time, which the stored dashboard data's index relies on to
// know that the file is the one it indexed, and on the disk.  A player's
// root was written long before the next parse; a copy just made is still
// in the system's cache, and the parse's first sync of its game database
// (the import's commit) would wait for the copy's hundred megabytes to
// reach the disk: a cost of the bench, not of the parse.
inline void copy_root(const history_fs::path& from, const history_fs::path& to) {
  history_fs::copy(from, to, history_fs::copy_options::recursive | history_fs::copy_options::copy_symlinks);
  for (const auto& entry : history_fs::recursive_directory_iterator(from)) {
    if (entry.is_symlink() || !entry.is_regular_file()) continue;
    history_fs::last_write_time(to / history_fs::relative(entry.path(), from), entry.last_write_time());
  }
  ::sync();
}

// The tables that hold a game's rows, with the column that numbers their
// own rows (left to the database for the copies), or none.
struct GameTable {
  const char* name;
  const char* own_key;
};
inline constexpr GameTable GAME_TABLES[] = {
    {"game_deck_assignments", nullptr},
    {"game_players", nullptr},
    {"turns", "turn_pk"},
    {"game_objects", "object_pk"},
    {"card_actions", "action_pk"},
    {"zone_changes", "zone_change_pk"},
    {"combat_events", "combat_pk"},
    {"life_changes", "life_change_pk"},
    {"battlefield_observations", "observation_pk"},
    {"game_results", nullptr},
};

inline std::vector<std::string> columns_of(Database& db, const std::string& table) {
  Statement info = db.prepare("SELECT name FROM pragma_table_info(?1) ORDER BY cid");
  info.bind(1, table);
  std::vector<std::string> names;
  while (info.step()) names.push_back(info.column_text(0));
  return names;
}

// Copies the root's first games, with every row of their evidence, under
// new game keys and ids until `target` games are stored.
inline void grow_to(const history_fs::path& root, long long target) {
  Database db = Database::open(database_of(root));
  db.execute("BEGIN");
  Statement top = db.prepare("SELECT MAX(game_pk), COUNT(*) FROM games");
  top.step();
  const long long last = top.column_int64(0), originals = top.column_int64(1);
  const std::vector<std::string> game_columns = columns_of(db, "games");
  for (long long copy = 1; originals * (copy + 1) <= target; ++copy) {
    const std::string offset = std::to_string(last * copy), mark = "'-copy" + std::to_string(copy) + "'";
    std::string select;
    for (const std::string& column : game_columns) {
      std::string value = column;
      if (column == "game_pk") value = "game_pk + " + offset;
      if (column == "natural_key" || column == "game_id" || column == "match_id") value = column + " || " + mark;
      select += (select.empty() ? "" : ", ") + value;
    }
    db.execute("INSERT INTO games SELECT " + select + " FROM games WHERE game_pk <= " + std::to_string(last));
    for (const GameTable& table : GAME_TABLES) {
      std::string names, values;
      for (const std::string& column : columns_of(db, table.name)) {
        if (table.own_key && column == table.own_key) continue;
        names += (names.empty() ? "" : ", ") + column;
        values += (values.empty() ? "" : ", ") + (column == "game_pk" ? "game_pk + " + offset : column);
      }
      db.execute(std::string("INSERT INTO ") + table.name + " (" + names + ") SELECT " + values + " FROM " +
                 table.name + " WHERE game_pk <= " + std::to_string(last));
    }
  }
  db.execute("COMMIT");
}

// A root of `size` stored games made from `base` (the debug log parsed
// once): copied, grown, then the Standard log parsed into it, so it holds
// the files a parse leaves.  False when that parse fails.
inline bool make_history_root(const history_fs::path& base, const history_fs::path& root, long long size,
                              const history_fs::path& standard) {
  history_fs::copy(base, root, history_fs::copy_options::recursive | history_fs::copy_options::copy_symlinks);
  write_settings(root);
  grow_to(root, size);
  return parse_into(root, standard).exit_code == 0;
}

// The work folder of a history benchmark: the three real logs unpacked and
// the debug log parsed into `base`.
struct HistoryWork {
  history_fs::path folder, brawl, debug, standard, base;
};

// Makes the work folder of `program`; on failure prints why and returns
// the program's exit code (0 when the real logs are not there).
inline std::optional<int> prepare_history(const char* program, HistoryWork& work) {
  work.folder =
      history_fs::temp_directory_path() / (std::string(program) + "-" + std::to_string(std::random_device{}()));
  history_fs::create_directories(work.folder);
  work.brawl = real_log(work.folder, "session_2026-06-17_1708_brawl");
  work.debug = real_log(work.folder, "session_2026-03-22_1232_debug");
  work.standard = real_log(work.folder, "session_2026-02-23_0000_standard-bo1");
  if (work.brawl.empty() || work.debug.empty() || work.standard.empty()) {
    std::printf("%s: the real logs are not available; nothing measured.\n", program);
    history_fs::remove_all(work.folder);
    return 0;
  }
  work.base = work.folder / "base";
  history_fs::create_directories(work.base);
  write_settings(work.base);
  if (parse_into(work.base, work.debug).exit_code != 0) {
    std::printf("%s: the debug log did not parse.\n", program);
    return 1;
  }
  return std::nullopt;
}

}  // namespace tovrin::bench
