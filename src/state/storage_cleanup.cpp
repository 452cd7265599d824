/*
 * Finds files and game records that have outlived their retention period and deletes them after a
 * confirmation. A plan is built from normalised settings, export pins and Player Notes: folders
 * are walked, rows are sorted into candidates and protected ones, and the candidates are signed
 * with a hash. Execution rebuilds the plan as of the preview's time and goes on only when the
 * signatures match. Files go first; games follow after a checked backup, in one transaction. The
 * automatic run takes the same two steps once the policy enables and confirms it. Unreadable pins
 * or notes hold back what they might protect instead of counting as empty.
 */
#include "state/storage_cleanup.h"

#include "common/files.h"
#include "common/hashing.h"
#include "common/text.h"
#include "platform/arena_paths.h"
#include "state/app_paths.h"
#include "state/settings.h"
#include "state/settings_writer.h"
#include "state/sqlite.h"
#include "state/storage_inventory.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>

#include <sys/stat.h>

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using storage_inventory::absolute_path;
using storage_inventory::current_report_sessions;
using storage_inventory::FileRow;
using storage_inventory::Folders;
using storage_inventory::is_link;
using storage_inventory::is_program_export;
using storage_inventory::is_program_state_file;
using storage_inventory::iso_utc;
using storage_inventory::lies_inside;
using storage_inventory::lies_inside_any;
using storage_inventory::measure;
using storage_inventory::mtime_ns_of;
using storage_inventory::pair_of;
using storage_inventory::Walk;
using storage_inventory::walk_files;

// Stored in a plan and read again by cleanup_summary, which tells a plan from a result by this
// text.
constexpr const char* PLAN_SCHEMA = "tovrin-cleanup-plan/1";
constexpr const char* RESULT_SCHEMA = "tovrin-cleanup-result/1";
constexpr const char* ESTIMATE_WARNING = "Estimates may differ if files change before cleanup.";
constexpr const char* NOTES_UNAVAILABLE = "Player Notes could not be read, so nothing was cleaned up.";
// The keys of both a plan's totals and a result's deleted counts. "database_files" stays at zero
// among the deleted ones, because the database file itself is protected and loses only rows.
constexpr const char* CATEGORIES[] = {"active_logs", "archives",        "reports",
                                      "exports",     "diagnostic_logs", "database_files"};
constexpr long long CLEANUP_SECONDS_PER_DAY = 86400;
// Tables with rows that belong to a game through game_pk. The names are joined into SQL text,
// since a table name cannot be a bound parameter, so they must remain constants.
constexpr const char* GAME_TABLES[] = {"game_players", "turns",
                                       "game_objects", "card_actions",
                                       "zone_changes", "combat_events",
                                       "life_changes", "battlefield_observations",
                                       "game_results", "game_deck_assignments"};

// ---- times ---------------------------------------------------------------

// A game's stored start: ISO 8601, Arena's month/day/year form, or a
// leading YYYY-MM-DD; a time without offset counts as UTC.
std::optional<long long> start_seconds(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  if (const auto iso = parse_iso_date_time(*text)) {
    // Subtracting the offset gives UTC: 12:00 at +02:00, an offset of 7200 seconds, becomes 10:00.
    return iso->naive_seconds - iso->offset_seconds.value_or(0);
  }
  if (const auto arena = parse_arena_time(*text)) return *arena;
  if (text->size() >= 10) {
    // Text that starts with a date but continues in some other form counts from midnight UTC of
    // that day.
    if (const auto day = parse_iso_date_time(text->substr(0, 10) + "T00:00:00")) return day->naive_seconds;
  }
  return std::nullopt;
}

// ---- policy ----------------------------------------------------------------

Json default_policy() {
  return Json{{"archives_days", 90},
              {"reports_days", 90},
              {"exports_days", 90},
              {"diagnostic_days", 30},
              {"diagnostic_max_mb", 50},
              {"database_months", 12},
              {"automatic_cleanup_enabled", false},
              {"automatic_cleanup_confirmed", false}};
}

// Null is a valid choice and means that the period never ends, so it is passed on and not replaced
// by the fallback. A number must equal one of the choices; returning the choice itself turns a
// stored 90.0 into 90 where 90 is offered, which keeps the signed policy text the same for both.
Json choice_or(const Json& value, const int* first, const int* last, int fallback) {
  if (value.is_null()) return nullptr;
  if (value.is_number() && !value.is_boolean()) {
    const double number = value.get<double>();
    for (const int* choice = first; choice != last; ++choice) {
      if (number == *choice) return *choice;
    }
  }
  return fallback;
}

// Accepts the forms a settings file may hold: 20, 20.7 and " 20 " all give 20, while "20 MB" gives
// the default of 50. Zero and negative numbers pass through here; retention_settings raises them
// to 1.
long long whole_megabytes(const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_integer()) return value.get<long long>();
  if (value.is_number_float()) {
    const double number = value.get<double>();
    // The range test comes before the cast because converting a float that does not fit a long
    // long is undefined.
    if (std::isfinite(number) && std::fabs(number) < 9e15) return static_cast<long long>(number);
    return 50;
  }
  if (value.is_string()) {
    const std::string text = trimmed(value.get<std::string>());
    std::size_t start = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
    // A lone sign or an empty text has no digits. At most 15 digits are let through, so std::stoll
    // below cannot run out of range.
    if (text.size() == start || text.size() - start > 15) return 50;
    for (std::size_t i = start; i < text.size(); ++i) {
      if (text[i] < '0' || text[i] > '9') return 50;
    }
    return std::stoll(text);
  }
  return 50;
}

// ---- rows ------------------------------------------------------------------

Json totals_entry(long long bytes, long long items) {
  return Json{{"bytes", bytes}, {"display", human_size(static_cast<double>(bytes))}, {"items", items}};
}

// One game of the database with the reason it is kept. A row without a reason is a candidate for
// deletion.
struct GameRow {
  long long game_pk = 0;
  Json game_id;
  Json started_at;
  std::optional<std::string> reason;
  Json json() const {
    return Json{
        {"game_pk", game_pk}, {"game_id", game_id}, {"started_at", started_at}, {"reason", optional_json(reason)}};
  }
};

// Collects the ids as text, because the game_id column is read as text: a note holding the number
// 123 must match the stored "123". Empty ids are dropped.
std::set<std::string> noted_game_ids(const std::vector<Json>& notes) {
  std::set<std::string> ids;
  for (const auto& note : notes) {
    const Json& id = json_member(note, "game_id");
    if (id.is_string() && !id.get_ref<const std::string&>().empty()) ids.insert(id.get<std::string>());
    else if (id.is_number_integer()) ids.insert(std::to_string(id.get<long long>()));
  }
  return ids;
}

// Gives each game the first reason that protects it, or none when it may be deleted. With no
// retention period, or no database file, the games are not read at all and the list is empty.
std::vector<GameRow> classify_games(const StorageLayout& layout, const Json& policy, const std::vector<Json>& notes,
                                    SystemTime now, std::vector<std::string>& errors) {
  std::vector<GameRow> rows;
  std::error_code exists_error;
  if (policy["database_months"].is_null() || !fs::exists(layout.database_path, exists_error)) return rows;
  const std::set<std::string> noted = noted_game_ids(notes);
  const long long now_seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // A month counts as 30 days, so the default of 12 months reaches back 360 days, not a calendar
  // year.
  const long long cutoff = now_seconds - policy["database_months"].get<long long>() * 30 * CLEANUP_SECONDS_PER_DAY;
  try {
    Database db = Database::open_read_only(layout.database_path);
    Statement newest = db.prepare("SELECT COALESCE(MAX(import_id), 0) FROM games");
    // COALESCE turns the NULL that MAX gives for an empty table into 0.
    const long long newest_import = newest.step() ? newest.column_int64(0) : 0;
    Statement games =
        db.prepare("SELECT game_pk, game_id, started_at, completion_status, import_id FROM games ORDER BY game_pk");
    while (games.step()) {
      GameRow row;
      row.game_pk = games.column_int64(0);
      const auto game_id = games.column_optional_text(1);
      const auto started = games.column_optional_text(2);
      row.game_id = optional_json(game_id);
      row.started_at = optional_json(started);
      const auto status = games.column_optional_text(3);
      const auto import_id = games.column_optional_int64(4);
      const auto start = start_seconds(started);
      // The order decides which reason is shown when several apply. A missing status counts as
      // incomplete and an unreadable date keeps the game, so doubt leads to retention. A game that
      // started exactly at the cutoff is still kept.
      if (game_id && noted.contains(*game_id)) row.reason = "retained Player Note";
      else if (status != std::optional<std::string>("complete")) row.reason = "incomplete or provisional game";
      else if (import_id == newest_import) row.reason = "current parsed session";
      else if (!start) row.reason = "unknown game date";
      else if (*start >= cutoff) row.reason = "inside retention period";
      rows.push_back(std::move(row));
    }
  } catch (const std::exception& error) {
    // A database that cannot be read becomes an entry in the plan's errors, so the file part of
    // the plan still reaches the caller.
    errors.push_back(std::string("Database inventory failed: ") + error.what());
  }
  return rows;
}

// Returns the moment the preview was made, which execution needs to rebuild it with the same
// cutoffs. A plan without a readable time cannot be compared and is refused as stale.
SystemTime plan_time(const Json& plan) {
  const Json& created = json_member(plan, "created_at");
  if (created.is_string()) {
    if (const auto parsed = parse_iso_date_time(created.get<std::string>())) {
      if (const auto instant = parsed->instant()) return *instant;
    }
  }
  throw StorageCleanupError("The cleanup preview is stale. Calculate and review it again.");
}

// ---- plan ------------------------------------------------------------------

// What the plan has found so far: the totals per category (bytes, items),
// the rows it may delete, the rows it protects and what went wrong.
struct PlanInventory {
  std::map<std::string, std::pair<long long, long long>> totals;
  std::vector<FileRow> candidates;
  std::vector<FileRow> protected_rows;
  std::vector<std::string> errors;

  // Adds a measured file to its category's totals, whether it is later deleted, protected or
  // simply too young. It must run once per file, or the totals double.
  void count(const FileRow& row) {
    totals[row.category].first += row.bytes;
    totals[row.category].second += 1;
  }
  // For files protected from the outset: it sets the reason and counts the row too, so callers
  // must not count it themselves.
  void protect(FileRow row, const char* reason) {
    row.protected_reason = reason;
    count(row);
    protected_rows.push_back(std::move(row));
  }
};

void inventory_active_logs(const StorageLayout& layout, PlanInventory& inventory) {
  for (const auto& log : layout.active_logs) {
    std::error_code error;
    // symlink_status looks at the name itself, so a link whose target is gone still counts as
    // present. A log that does not exist is normal and leaves no error.
    if (!fs::exists(fs::symlink_status(log, error))) continue;
    std::string failure;
    if (auto row = measure("active_logs", log, failure)) {
      inventory.protect(std::move(*row), "active Arena log");
    } else {
      inventory.errors.push_back("Could not measure " + log.string() + ": " + failure);
    }
  }
}

// A folder the plan walks, the retention period that applies to it and the
// category its files count under.
struct CleanupSource {
  fs::path root;
  const char* period_key;
  const char* category;
  std::vector<fs::path> excluded;
};

std::vector<CleanupSource> cleanup_sources(const StorageLayout& layout) {
  // The report folder may hold every other storage folder; each is walked
  // once, as its own.
  const std::vector<fs::path> report_exclusions{
      layout.analysis_exports_root, layout.automatic_exports_root, layout.database_path, layout.notes_path,
      layout.settings_path,         layout.user_state_root,        layout.archive_root,  layout.diagnostic_root};
  // The automatic exports lie below the report folder, so without the exclusions they would be
  // counted twice and judged by reports_days as well as exports_days.
  return {
      {layout.archive_root, "archives_days", "archives", {}},
      {layout.reports_root, "reports_days", "reports", report_exclusions},
      {layout.analysis_exports_root, "exports_days", "exports", {}},
      {layout.automatic_exports_root, "exports_days", "exports", {}},
      {layout.diagnostic_root, "diagnostic_days", "diagnostic_logs", {}},
  };
}

// The report files the current sessions and the dashboard still show.
struct ReportProtection {
  Folders current_sessions;
  Folders dashboard;
};

// Marks a row of a walked folder protected where its category says so: a
// pinned export (either member of its pair pinned), a file of the current
// report session or of the dashboard.
void mark_protected(FileRow& row, const std::string& category, const std::vector<fs::path>& members,
                    const std::optional<std::set<std::string>>& pins, const ReportProtection& reports) {
  if (category == "exports") {
    // Pins are stored as absolute path text, so members are converted the same way before the
    // lookup. Pinning one half of a pair protects the other, since either is of little use alone.
    const bool pinned = pins && std::any_of(members.begin(), members.end(), [&](const fs::path& member) {
                          return pins->contains(absolute_path(member).string());
                        });
    if (pinned) row.protected_reason = members.size() == 2 ? "pinned export pair" : "pinned export";
  } else if (category == "reports") {
    const std::string name = row.path.filename().string();
    const std::string text = row.path.string();
    // These two names are protected in whichever folder of the report tree they lie.
    if (reports.current_sessions.contain(text) || name == "history.json" || name == "RELEASE_STATUS.json") {
      row.protected_reason = "current report session";
    } else if (reports.dashboard.contain(text)) {
      row.protected_reason = "current dashboard";
    }
  }
}

// Walks every source folder; a file older than its period becomes a
// candidate unless protected.  Diagnostic logs are only collected, with
// whether they are old enough: their size limit decides after the walk.
std::vector<std::pair<FileRow, bool>> inventory_sources(const StorageLayout& layout, const Json& policy,
                                                        const std::optional<std::set<std::string>>& pins,
                                                        long long now_ns, PlanInventory& inventory) {
  // The session folders start empty and are filled when the report folder has been walked, because
  // they depend on the pointers that walk finds.
  ReportProtection reports{Folders({}), Folders({layout.reports_root / "Dashboard"})};
  std::vector<std::pair<FileRow, bool>> diagnostics;  // row, old enough
  for (const auto& source : cleanup_sources(layout)) {
    const Walk walk = walk_files(source.root, source.excluded);
    const std::string category = source.category;
    if (category == "reports")
      reports.current_sessions = Folders(current_report_sessions(layout, walk.latest_pointers));
    const Json& period = policy[source.period_key];
    // For 90 days the cutoff is 90 * 86400 * 1000000000 = 7776000000000000 nanoseconds before now.
    // The 0 for an unlimited period is a placeholder: old_enough below is then false from the
    // start.
    const long long cutoff_ns =
        period.is_null() ? 0 : now_ns - period.get<long long>() * CLEANUP_SECONDS_PER_DAY * 1000000000LL;
    for (const auto& path : walk.files) {
      // Such files are left out before measuring, so they appear neither in the totals nor among
      // the protected rows.
      if (is_program_state_file(path, layout)) continue;
      // Only the files the program writes are export candidates; the
      // player's own files in that folder are never touched.
      if (category == "exports" && !is_program_export(path.filename().string())) continue;
      std::string failure;
      auto row = measure(category, path, failure);
      if (!row) {
        // A file that cannot be measured is reported and passed over; it can become no candidate,
        // because its size and time belong to the signature.
        inventory.errors.push_back("Could not measure " + path.string() + ": " + failure);
        continue;
      }
      // Counted before the protection is known, which is why protected rows are appended directly
      // further down and not through protect(), which would count them again.
      inventory.count(*row);
      const std::vector<fs::path> members =
          category == "exports" ? pair_of(row->path) : std::vector<fs::path>{row->path};
      mark_protected(*row, category, members, pins, reports);
      // The members of a pair must both be older than the cutoff, so a fresh half keeps its older
      // partner. A member whose time cannot be read also keeps the pair, and a file exactly at the
      // cutoff stays.
      bool old_enough = !period.is_null();
      for (const auto& member : members) {
        const auto mtime = member == row->path ? std::optional<long long>(row->mtime_ns) : mtime_ns_of(member);
        old_enough = old_enough && mtime && *mtime < cutoff_ns;
      }
      // With unreadable pins, whichever export is looked at might be pinned, so none becomes a
      // candidate.
      if (category == "exports" && !pins) old_enough = false;
      if (category == "diagnostic_logs") {
        diagnostics.emplace_back(*row, old_enough);
      } else if (row->protected_reason) {
        inventory.protected_rows.push_back(*row);
      } else if (old_enough) {
        // A file that is neither protected nor old enough ends up in no list; it shows in the
        // category totals alone.
        inventory.candidates.push_back(*row);
      }
    }
  }
  return diagnostics;
}

// The diagnostic logs old enough, and beyond them the oldest ones until the
// rest fit the size limit.
void choose_diagnostics(const std::vector<std::pair<FileRow, bool>>& diagnostics, long long maximum_mb,
                        PlanInventory& inventory) {
  long long diagnostic_total = 0;
  for (const auto& [row, old_enough] : diagnostics) diagnostic_total += row.bytes;
  // Measured over all logs, the expired ones included. Because those are the oldest, they use up
  // the excess before a younger log is touched.
  long long excess = std::max<long long>(0, diagnostic_total - maximum_mb * 1048576LL);
  std::vector<std::size_t> order(diagnostics.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorting indexes leaves the rows in place, and the stable sort settles equal times by walk
  // order, so the same input gives the same choice.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return diagnostics[a].first.mtime_ns < diagnostics[b].first.mtime_ns;
  });
  std::vector<bool> chosen(diagnostics.size(), false);
  for (std::size_t index : order) {
    if (diagnostics[index].second || excess > 0) {
      chosen[index] = true;
      excess = std::max<long long>(0, excess - diagnostics[index].first.bytes);
    }
  }
  // Candidates are added in walk order, not by age; their order is part of the signed content.
  for (std::size_t i = 0; i < diagnostics.size(); ++i) {
    if (chosen[i]) inventory.candidates.push_back(diagnostics[i].first);
  }
}

void inventory_database_file(const StorageLayout& layout, PlanInventory& inventory) {
  std::error_code exists_error;
  if (!fs::exists(layout.database_path, exists_error)) return;
  std::string failure;
  if (auto row = measure("database_files", layout.database_path, failure)) {
    // The database file is listed as protected so that the user sees it counted; cleanup removes
    // rows from it and leaves the file.
    inventory.protect(std::move(*row), "database structure retained");
  }
}

// The plan record, signed over the policy, the candidate files and the
// candidate games: what execution rebuilds and compares.
Json plan_record(const StorageLayout& layout, const Json& policy, SystemTime now, PlanInventory& inventory,
                 const std::vector<GameRow>& games) {
  // A file is signed by category, path, size and modification time, so a candidate that was
  // written to after the preview changes the signature and makes the plan stale.
  Json signed_files = Json::array();
  Json candidate_files = Json::array();
  long long recoverable = 0;
  for (const auto& row : inventory.candidates) {
    signed_files.push_back(Json::array({row.category, row.path.string(), row.bytes, row.mtime_ns}));
    candidate_files.push_back(row.json());
    recoverable += row.bytes;
  }
  Json candidate_games = Json::array();
  Json protected_games = Json::array();
  Json signed_games = Json::array();
  for (const auto& game : games) {
    if (game.reason) {
      protected_games.push_back(game.json());
    } else {
      candidate_games.push_back(game.json());
      // The primary key is enough here: the key is what delete_games uses, and a game that gains
      // or loses protection enters or leaves this list.
      signed_games.push_back(game.game_pk);
    }
  }
  Json protected_files = Json::array();
  for (const auto& row : inventory.protected_rows) protected_files.push_back(row.json());

  Json category_totals = Json::object();
  for (const char* category : CATEGORIES) {
    // The index operator creates a zero entry for a category without files, so each category
    // appears in the plan. This is why the inventory is not const here.
    category_totals[category] = totals_entry(inventory.totals[category].first, inventory.totals[category].second);
  }
  // Deleting rows frees an amount that is not estimated, so games are reported by number and add
  // nothing to the recoverable bytes.
  category_totals["database_records"] =
      Json{{"bytes", 0}, {"display", "record count only"}, {"items", static_cast<long long>(games.size())}};

  // Creation time, totals, protected rows and errors stay outside the signature; a change in them
  // alone does not make a preview stale.
  const Json signed_content{{"policy", policy}, {"files", signed_files}, {"database_games", signed_games}};
  Json plan = Json::object();
  plan["schema"] = PLAN_SCHEMA;
  plan["created_at"] = iso_utc(now);
  plan["signature"] = sha256_hex(compact_hash_json(signed_content));
  plan["policy"] = policy;
  plan["storage_root"] = layout.data_root.string();
  plan["category_totals"] = category_totals;
  plan["candidate_files"] = candidate_files;
  plan["candidate_database_games"] = candidate_games;
  plan["protected_files"] = protected_files;
  plan["protected_database_games"] = protected_games;
  plan["recoverable_bytes"] = recoverable;
  plan["recoverable_display"] = human_size(static_cast<double>(recoverable));
  plan["errors"] = inventory.errors;
  plan["warnings"] = Json::array({ESTIMATE_WARNING});
  return plan;
}

// ---- execution -----------------------------------------------------------

std::string date_stamp_utc(SystemTime time) {
  // Gives text such as "2025-01-31_140509", which has no colons and so suits file names on every
  // platform.
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm parts{};
  ::gmtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d_%H%M%S", &parts);
  return text;
}

fs::path backup_path_for(const StorageLayout& layout, SystemTime now) {
  const std::string stamp = date_stamp_utc(now);
  const std::string stem = layout.database_path.stem().string();
  // For a database games.sqlite3 this gives games_2025-01-31_140509.sqlite3; further runs in that
  // second get _2, _3 and so on. The free name matters because backup_to_file removes a file
  // already at its target.
  fs::path path = layout.backups_root / (stem + "_" + stamp + ".sqlite3");
  // Runs within one second never replace an earlier backup.
  for (int n = 2; fs::exists(path); ++n)
    path = layout.backups_root / (stem + "_" + stamp + "_" + std::to_string(n) + ".sqlite3");
  return path;
}

// Returns once the copy has been reopened and checked. It must finish before delete_games starts;
// an exception here keeps the caller from deleting a game.
fs::path backup_database(const StorageLayout& layout, SystemTime now) {
  fs::create_directories(layout.backups_root);
  const fs::path target = backup_path_for(layout, now);
  {
    // The inner scope closes the live connection before the copy is examined.
    Database live = Database::open_read_only(layout.database_path);
    live.backup_to_file(target);
  }
  Database copy = Database::open_read_only(target);
  Statement check = copy.prepare("PRAGMA integrity_check");
  // SQLite answers with a single row "ok" for a sound database; otherwise the first row describes
  // a problem.
  if (!check.step() || check.column_text(0) != "ok") throw StorageCleanupError("Backup integrity check failed.");
  return target;
}

long long delete_games(const StorageLayout& layout, const Json& games) {
  Database db = Database::open(layout.database_path);
  // SQLite ignores this setting inside a transaction, and it holds for one connection, so it must
  // come after the open and before the BEGIN.
  db.execute("PRAGMA foreign_keys = ON");
  // Declared after the connection and so destroyed before it: an exception from a statement below
  // rolls everything back while the connection is still open.
  Transaction transaction(db);
  for (const auto& game : games) {
    const std::int64_t pk = game["game_pk"].get<std::int64_t>();
    for (const char* table : GAME_TABLES) {
      // The dependent rows go before the row in games, so that enforced foreign keys find nothing
      // pointing to a removed game.
      db.prepare(std::string("DELETE FROM ") + table + " WHERE game_pk = ?").bind(1, pk).step();
    }
    db.prepare("DELETE FROM games WHERE game_pk = ?").bind(1, pk).step();
  }
  // Runs after the games are gone, since it looks for imports that no longer have a game. Their
  // unresolved cards are removed before the imports themselves.
  db.execute("DELETE FROM unresolved_cards WHERE import_id NOT IN (SELECT import_id FROM games)");
  db.execute("DELETE FROM imports WHERE import_id NOT IN (SELECT import_id FROM games)");
  transaction.commit();
  return static_cast<long long>(games.size());
}

// Decides immediately before a deletion whether the path still lies in one of the five folders
// that cleanup may touch. Links are refused outright.
bool deletable(const StorageLayout& layout, const fs::path& path) {
  if (is_link(path)) return false;
  const std::vector<fs::path> roots{layout.archive_root, layout.reports_root, layout.analysis_exports_root,
                                    layout.automatic_exports_root, layout.diagnostic_root};
  if (!lies_inside_any(path, roots)) return false;
  // Again on the resolved parent: a folder swapped for a link since the plan
  // must not lead the deletion elsewhere.
  std::error_code error;
  // Only the parent is resolved, and the file name is added back, so the test concerns the entry
  // that will be removed and not something it might point to.
  const fs::path parent = fs::canonical(path.parent_path(), error);
  if (error) return true;  // the parent is gone: the file is already missing
  return std::any_of(roots.begin(), roots.end(), [&](const fs::path& root) {
    std::error_code root_error;
    // The root is resolved as well, since it may itself be reached through a link and would then
    // not match the resolved parent. A root that cannot be resolved matches nothing.
    const fs::path resolved = fs::canonical(root, root_error);
    return !root_error && lies_inside(parent / path.filename(), resolved);
  });
}

// The starting record for both kinds of run. The zero entry per category lets execution add to it
// without checking, and an early return still gives callers the complete set of keys.
Json empty_result(const std::string& mode, const Json& policy, SystemTime started) {
  Json deleted = Json::object();
  for (const char* category : CATEGORIES) deleted[category] = Json{{"items", 0}, {"bytes", 0}};
  return Json{{"schema", RESULT_SCHEMA},
              {"mode", mode},
              {"started_at", iso_utc(started)},
              {"completed_at", iso_utc(started)},
              {"status", "completed"},
              {"policy", policy},
              {"backup", Json{{"status", "not_needed"}, {"path", nullptr}}},
              {"deleted", deleted},
              {"deleted_database_games", 0},
              {"protected", Json::array()},
              {"skipped", Json::array()},
              {"errors", Json::array()},
              {"rollback", false}};
}

}  // namespace

// ---- public ------------------------------------------------------------------

std::string human_size(double bytes) {
  // Written as a negation so that NaN is caught along with negative numbers.
  if (!(bytes > 0)) bytes = 0;
  if (bytes < 1024) return std::to_string(static_cast<long long>(bytes)) + " bytes";
  const char* units[] = {"KB", "MB", "GB", "TB"};
  double value = bytes;
  for (int i = 0; i < 4; ++i) {
    value /= 1024;
    // Divides until the value drops below 1024 and stops at TB whatever the size. 1536 bytes
    // become "1.5 KB"; 1023 stay "1023 bytes".
    if (value < 1024 || i == 3) {
      char text[64];
      std::snprintf(text, sizeof text, "%.1f %s", value, units[i]);
      return text;
    }
  }
  return "";
}

// Turns stored settings into a complete policy: a missing key keeps its default, and a value
// outside the choices falls back to it. A policy that already went through here comes out the
// same, so plan, execution and automatic run can each call it again.
Json retention_settings(const Json& settings) {
  Json policy = default_policy();
  const Json& stored = json_member(settings, "storage_retention");
  if (!stored.is_object()) return policy;
  const auto& days = FILE_RETENTION_CHOICES;
  for (const char* key : {"archives_days", "reports_days", "exports_days"}) {
    if (stored.contains(key)) policy[key] = choice_or(stored[key], std::begin(days), std::end(days), 90);
  }
  if (stored.contains("diagnostic_days")) {
    policy["diagnostic_days"] = choice_or(stored["diagnostic_days"], std::begin(days), std::end(days), 30);
  }
  if (stored.contains("diagnostic_max_mb")) {
    // The limit is at least 1 MB, so a stored 0, false or negative number does not ask for the
    // removal of every log.
    policy["diagnostic_max_mb"] = std::max<long long>(1, whole_megabytes(stored["diagnostic_max_mb"]));
  }
  if (stored.contains("database_months")) {
    const auto& months = DATABASE_RETENTION_CHOICES;
    policy["database_months"] = choice_or(stored["database_months"], std::begin(months), std::end(months), 12);
  }
  for (const char* key : {"automatic_cleanup_enabled", "automatic_cleanup_confirmed"}) {
    if (stored.contains(key)) policy[key] = json_truthy(stored[key]);
  }
  return policy;
}

Json save_retention_settings(const fs::path& settings_path, const Json& retention) {
  // Normalising first means the file holds the values cleanup will really use, and the caller gets
  // the same policy back.
  const Json policy = retention_settings(Json{{"storage_retention", retention}});
  update_settings(
      settings_path, [&](Json& settings) { settings["storage_retention"] = policy; }, NonAsciiText::escaped);
  return policy;
}

StorageLayout layout_from_settings(const fs::path& settings_path) {
  const Json settings = read_object_or_empty(settings_path);
  // Blank text counts as not set, as does a value of another type, so the defaults below apply.
  // The value returned is the stored one, untrimmed.
  const auto text_setting = [&](const char* key) -> std::optional<std::string> {
    const Json& value = json_member(settings, key);
    if (value.is_string() && !trimmed(value.get<std::string>()).empty()) return value.get<std::string>();
    return std::nullopt;
  };
  StorageLayout layout;
  // Other places follow from where the settings file lies: for /data/state/settings.json the state
  // folder is /data/state, and /data is the data folder unless analysis_root names another.
  layout.user_state_root = absolute_path(settings_path).parent_path();
  const fs::path data_root = layout.user_state_root.parent_path();
  const fs::path analysis_root =
      text_setting("analysis_root") ? absolute_path(expand_home_folder(*text_setting("analysis_root"))) : data_root;
  layout.data_root = analysis_root;
  layout.archive_root = analysis_root / "Player Logs" / "Tovrin Archive";
  // deck_logs_root wins over output_root, and the default folder is used when neither is set.
  if (auto deck_logs = text_setting("deck_logs_root"))
    layout.reports_root = absolute_path(expand_home_folder(*deck_logs));
  else if (auto output = text_setting("output_root")) layout.reports_root = absolute_path(expand_home_folder(*output));
  else layout.reports_root = analysis_root / "Deck Logs";
  layout.analysis_exports_root = text_setting("ai_package_export_root")
                                     ? absolute_path(expand_home_folder(*text_setting("ai_package_export_root")))
                                     : absolute_path(expand_home_folder("~/TovrinExports"));
  layout.automatic_exports_root = layout.reports_root / "Automatic Coaching Exports";
  layout.diagnostic_root = layout.user_state_root / "logs";
  layout.database_path = analysis_root / text_setting("database_name").value_or(DEFAULT_DATABASE_NAME);
  layout.notes_path = analysis_root / "player_notes.json";
  layout.settings_path = absolute_path(settings_path);
  const fs::path arena_logs = platform::arena_log_folder(platform::system_environment());
  layout.active_logs = {arena_logs / "Player.log", arena_logs / "Player-prev.log"};
  layout.pins_path = layout.user_state_root / "cleanup_pins.json";
  layout.backups_root = layout.user_state_root / "backups";
  return layout;
}

// Keeps two cases apart: no pins file means that nothing is pinned, while a file that cannot be
// read or has the wrong shape gives nullopt, and callers must then assume that pins exist. Entries
// that are not text are passed over.
std::optional<std::set<std::string>> load_pins(const fs::path& pins_path) {
  std::error_code error;
  if (!fs::exists(fs::symlink_status(pins_path, error))) return std::set<std::string>{};
  try {
    const Json pins = read_json_file(pins_path.string());
    if (!pins.is_object()) return std::nullopt;
    std::set<std::string> paths;
    if (!pins.contains("pinned_exports")) return paths;
    if (!pins["pinned_exports"].is_array()) return std::nullopt;
    for (const auto& entry : pins["pinned_exports"]) {
      if (entry.is_string()) paths.insert(absolute_path(entry.get<std::string>()).string());
    }
    return paths;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void set_export_pin(const StorageLayout& layout, const fs::path& export_file, bool pinned) {
  // Pins matter only for exports, so a path outside both export folders is refused instead of
  // being stored without effect.
  if (!lies_inside(export_file, layout.analysis_exports_root) &&
      !lies_inside(export_file, layout.automatic_exports_root)) {
    throw StorageCleanupError("Only files inside an approved export folder can be pinned.");
  }
  auto pins = load_pins(layout.pins_path);
  // The file is rewritten as a whole below; going on without the old pins would erase them.
  if (!pins) {
    throw StorageCleanupError("The cleanup pins file " + layout.pins_path.string() +
                              " could not be read, so no pin was changed.");
  }
  // Both members of a pair are pinned or released together, in line with the protection
  // mark_protected gives them.
  for (const auto& member : pair_of(absolute_path(export_file))) {
    if (pinned) pins->insert(member.string());
    else pins->erase(member.string());
  }
  Json list = Json::array();
  for (const auto& path : *pins) list.push_back(path);
  replace_json_object(layout.pins_path, Json{{"pinned_exports", list}}, NonAsciiText::escaped);
}

// Collects and judges without deleting. Problems with pins, notes or single files go into the
// plan's errors, and the plan is still returned.
Json build_cleanup_plan(const StorageLayout& layout, const Json& retention, const CleanupNotes& notes,
                        std::optional<SystemTime> now_given) {
  const SystemTime now = now_given.value_or(std::chrono::system_clock::now());
  const long long now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  // Normalised so that equal settings give an equal policy, which is part of the signature.
  const Json policy = retention_settings(Json{{"storage_retention", retention}});
  const auto pins = load_pins(layout.pins_path);
  PlanInventory inventory;
  if (!pins) {
    inventory.errors.push_back("Could not read the cleanup pins file " + layout.pins_path.string() +
                               "; no export can be cleaned up until it is fixed.");
  }
  if (!notes) inventory.errors.push_back(NOTES_UNAVAILABLE);

  inventory_active_logs(layout, inventory);
  const auto diagnostics = inventory_sources(layout, policy, pins, now_ns, inventory);
  // Must follow the walk of the folders, because the size limit needs the total of all diagnostic
  // logs.
  choose_diagnostics(diagnostics, policy["diagnostic_max_mb"].get<long long>(), inventory);
  inventory_database_file(layout, inventory);

  std::vector<GameRow> games =
      classify_games(layout, policy, notes.value_or(std::vector<Json>{}), now, inventory.errors);
  // Without the notes, no game can be known to be unreferenced.
  if (!notes) {
    // Games that had no other reason are held back here, so a plan made without notes offers none
    // for deletion. Reasons already found stay.
    for (auto& game : games) {
      if (!game.reason) game.reason = "retained Player Note";
    }
  }
  return plan_record(layout, policy, now, inventory, games);
}

// The plan passed in supplies just its time and its signature; the files and games to delete come
// from the rebuilt plan. Editing the lists of a stored preview therefore has no effect on what is
// removed.
Json execute_cleanup(const StorageLayout& layout, const Json& plan, const Json& retention, const CleanupNotes& notes,
                     bool confirmed, std::optional<SystemTime> now, const std::string& mode) {
  if (!confirmed) throw StorageCleanupError("Cleanup requires explicit confirmation.");
  if (!notes) throw StorageCleanupError(NOTES_UNAVAILABLE);
  // Rebuilt at the preview's time, not the current one: a file that passes its 90th day between
  // preview and confirmation would otherwise alter the signature. The retention settings must also
  // be those of the preview, since the policy is signed.
  const Json rebuilt = build_cleanup_plan(layout, retention, notes, plan_time(plan));
  if (json_member(plan, "signature") != rebuilt["signature"]) {
    throw StorageCleanupError("The cleanup preview is stale. Calculate and review it again.");
  }
  const SystemTime started = now.value_or(std::chrono::system_clock::now());
  Json result = empty_result(mode, rebuilt["policy"], started);
  for (const auto& row : rebuilt["protected_files"]) result["protected"].push_back(row);
  for (const auto& row : rebuilt["protected_database_games"]) result["protected"].push_back(row);

  bool file_errors = false;
  for (const auto& row : rebuilt["candidate_files"]) {
    const fs::path path = row["path"].get<std::string>();
    const auto skip = [&](const char* reason) {
      Json skipped = row;
      skipped["reason"] = reason;
      result["skipped"].push_back(skipped);
    };
    std::error_code error;
    // Looks at the name without following it, so a broken link is not taken for a missing file but
    // goes on to deletable(), which refuses it.
    if (!fs::exists(fs::symlink_status(path, error))) {
      skip("already missing");
      continue;
    }
    if (!deletable(layout, path)) {
      skip("unsafe or out-of-scope path");
      continue;
    }
    if (!fs::remove(path, error) || error) {
      // False without an error means that the file vanished after the test above, so it is skipped
      // and not counted as deleted.
      if (!error) {
        skip("already missing");
        continue;
      }
      // One failed file does not end the run; the remaining files are still tried.
      result["errors"].push_back(Json{{"path", path.string()}, {"error", error.message()}});
      file_errors = true;
      continue;
    }
    Json& deleted = result["deleted"][row["category"].get<std::string>()];
    deleted["items"] = deleted["items"].get<long long>() + 1;
    // Uses the size measured by the rebuilt plan, as the file can no longer be asked.
    deleted["bytes"] = deleted["bytes"].get<long long>() + row["bytes"].get<long long>();
  }

  const Json& games = rebuilt["candidate_database_games"];
  if (!games.empty()) {
    try {
      // The backup is made and checked first, and its result recorded, so a failure in
      // delete_games still leaves the backup's path in the result.
      const fs::path backup = backup_database(layout, started);
      result["backup"] = Json{{"status", "validated"}, {"path", backup.string()}};
      result["deleted_database_games"] = delete_games(layout, games);
    } catch (const std::exception& error) {
      result["errors"].push_back(Json{{"category", "database"}, {"error", error.what()}});
      // The rollback concerns the database alone. Files deleted in the loop above stay deleted and
      // remain in the counts.
      result["rollback"] = true;
      result["status"] = "failed_safely";
    }
  } else if (file_errors) {
    result["status"] = "partial";
  }
  result["completed_at"] = iso_utc(std::chrono::system_clock::now());
  return result;
}

// Passes two gates before anything is examined: the feature must be enabled and the user must have
// confirmed it once. That stored confirmation is what allows the fixed true for `confirmed` at the
// end.
Json run_automatic_cleanup(const StorageLayout& layout, const Json& retention, const CleanupNotes& notes,
                           std::optional<SystemTime> now) {
  const Json policy = retention_settings(Json{{"storage_retention", retention}});
  const SystemTime started = now.value_or(std::chrono::system_clock::now());
  Json result = empty_result("automatic", policy, started);
  if (!policy["automatic_cleanup_enabled"].get<bool>()) {
    result["status"] = "disabled";
    return result;
  }
  if (!policy["automatic_cleanup_confirmed"].get<bool>()) {
    result["status"] = "awaiting_confirmation";
    return result;
  }
  // Checked here because execute_cleanup throws without notes; an unattended run reports the
  // problem in its result instead.
  if (!notes) {
    result["status"] = "failed_safely";
    result["errors"].push_back(Json{{"category", "player_notes"}, {"error", NOTES_UNAVAILABLE}});
    return result;
  }
  // The same start time goes into the plan and the execution. The plan is still rebuilt and
  // compared, so a candidate that changes in between stops the run with an exception.
  const Json plan = build_cleanup_plan(layout, retention, notes, started);
  return execute_cleanup(layout, plan, retention, notes, true, started, "automatic");
}

std::string cleanup_summary(const Json& value) {
  const auto count = [&](const char* key) { return std::to_string(json_member(value, key).size()); };
  // A record with another schema is read as a result. Files and games are separate lists in a
  // plan, so their protected counts are added, while a result already holds both in one list.
  if (json_member(value, "schema") == PLAN_SCHEMA) {
    const std::size_t protected_count =
        json_member(value, "protected_files").size() + json_member(value, "protected_database_games").size();
    return "Cleanup Preview\n\nRecoverable: " + json_member(value, "recoverable_display").get<std::string>() +
           " across " + count("candidate_files") + " file(s) and " + count("candidate_database_games") +
           " database game(s).\nProtected: " + std::to_string(protected_count) + "\nWarnings: " + count("warnings") +
           "\nErrors: " + count("errors");
  }
  std::string status = json_member(value, "status").is_string() ? json_member(value, "status").get<std::string>() : "";
  // Makes the status readable in a sentence: "failed_safely" becomes "Cleanup failed safely."
  std::replace(status.begin(), status.end(), '_', ' ');
  long long items = 0;
  long long bytes = 0;
  // Sums over the categories; an entry whose count is not a number adds 0.
  for (const auto& [category, deleted] : json_member(value, "deleted").items()) {
    items += json_member(deleted, "items").is_number() ? json_member(deleted, "items").get<long long>() : 0;
    bytes += json_member(deleted, "bytes").is_number() ? json_member(deleted, "bytes").get<long long>() : 0;
  }
  const Json& games = json_member(value, "deleted_database_games");
  const Json& backup = json_member(json_member(value, "backup"), "status");
  return "Cleanup " + status + ".\n\nDeleted: " + std::to_string(items) + " file(s), " +
         human_size(static_cast<double>(bytes)) + ", and " +
         std::to_string(games.is_number() ? games.get<long long>() : 0) +
         " database game(s).\nProtected: " + count("protected") + "\nSkipped: " + count("skipped") +
         "\nErrors: " + count("errors") + "\nBackup: " + (backup.is_string() ? backup.get<std::string>() : "");
}

}  // namespace tovrin
