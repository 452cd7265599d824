/*
 * Reads card data from Arena's local SQLite database and returns it as JSON, without writing to
 * the database. The public functions check the tables and columns they need before querying, and
 * refuse an unsuitable schema with ArenaCardDatabaseError. Record reading and collection
 * classification share one path: for_wanted_rows collects the card rows, LocalizedTexts then loads
 * the texts those rows name, and only then is the JSON built. That order keeps the number of
 * passes over the unindexed tables low. The augmenting function finds a database if none is given
 * and asks it only for cards the caller lacks.
 */
#include "carddata/arena_card_database.h"

#include <algorithm>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "common/hashing.h"
#include "common/html_text.h"
#include "common/text.h"
#include "common/unicode_text.h"
#include "platform/arena_paths.h"
#include "state/sqlite.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;

// Marks the origin in card records, in the inventory and in the look-up metadata, so the three
// stay in step through this one constant.
constexpr const char* SOURCE = "arena_local_database";
constexpr const char* MISSING_TABLES = "Unsupported Arena card database schema: required tables are missing.";
constexpr const char* MISSING_GRP_ID = "Unsupported Arena card database schema: GrpId is missing.";
constexpr const char* MISSING_CARD_FIELDS = "Unsupported Arena card database schema: required card fields are missing.";
constexpr const char* NO_USABLE_IDS = "Arena card database contained no usable Arena IDs.";
constexpr const char* CHANGED = "Arena card database changed during read-only validation.";
constexpr const char* UNSAFE_READ = "Arena card database could not be read safely: ";
// Used when a column needed for classification is missing; the next message covers a missing text
// table and SQLite errors during the work.
constexpr const char* CANNOT_CLASSIFY = "The installed Arena card database cannot classify collection rows safely.";
constexpr const char* COULD_NOT_CLASSIFY =
    "The installed Arena card database could not classify collection rows safely.";

// Arena ships its card database without an index, so each batch of ids
// reads the whole table once more; beyond this many wanted ids one pass
// over the table, keeping the wanted rows, costs less than the batches.
constexpr std::size_t WHOLE_TABLE_FROM = 4 * ARENA_ID_BATCH_SIZE;

// The path resolved (the file system's not-found error when absent) and
// opened immutable: Arena owns the file and is not writing it.
Database open_arena_database(const fs::path& path) {
  return Database::open_read_only(fs::canonical(path), ReadOnlyKind::immutable);
}

// Only real tables count; a view of the same name is not accepted.
bool has_table(Database& db, std::string_view table) {
  Statement query = db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
  query.bind(1, table);
  return query.step();
}

// A missing Cards table gives an empty set rather than an error, so a caller that checks for its
// columns refuses such a database too.
std::set<std::string> card_columns(Database& db) {
  std::set<std::string> columns;
  Statement query = db.prepare("SELECT name FROM pragma_table_info('Cards')");
  while (query.step()) columns.insert(query.column_text(0));
  return columns;
}

std::map<std::string, std::string> read_versions(Database& db) {
  std::map<std::string, std::string> versions;
  Statement query = db.prepare("SELECT Type, Version FROM Versions");
  while (query.step()) {
    // A type with a null version is left out, and version_of then reports it as "Unknown". If a
    // type occurs twice, the later row wins.
    if (query.is_null(0) || query.is_null(1)) continue;
    versions[query.column_text(0)] = query.column_text(1);
  }
  return versions;
}

std::string version_of(const std::map<std::string, std::string>& versions, const std::string& type) {
  const auto found = versions.find(type);
  return found == versions.end() ? "Unknown" : found->second;
}

// Drops zero and negative ids, merges repeats and sorts ascending, which is the form
// for_wanted_rows expects: 5, -1, 5, 2 becomes 2, 5.
std::vector<long long> wanted_ids(const std::vector<long long>& ids) {
  std::set<long long> wanted;
  for (const long long id : ids) {
    if (id > 0) wanted.insert(id);
  }
  return {wanted.begin(), wanted.end()};
}

// A whole number read from an Arena value: an integer, or a text of decimal
// digits alone.
std::optional<long long> whole_number_text(std::string_view text) {
  // Eighteen digits at most: the largest such number, 999999999999999999, fits a long long, so the
  // multiplication below cannot overflow.
  if (text.empty() || text.size() > 18) return std::nullopt;
  long long value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Accepts ids stored as integers or as digit texts; null, real and blob values give nullopt.
std::optional<long long> whole_number_column(const Statement& row, int column) {
  switch (row.column_type(column)) {
    case SqliteType::integer: return row.column_int64(column);
    case SqliteType::text: return whole_number_text(row.column_text(column));
    default: return std::nullopt;
  }
}

// Empty parts are kept and the result has at least one part, so front() and back() are valid even
// for an empty text: "a,,b" gives "a", "" and "b". The parts are views into `text`, which must
// outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

// LinkedFaceGrpIds: "id" or "id:extra" items, comma-separated.
std::vector<long long> linked_face_ids(std::string_view text) {
  std::vector<long long> ids;
  if (text.empty()) return ids;
  for (const auto item : split(text, ',')) {
    const std::string trimmed = strip_white_space(item);
    // The first part is the id, and an item that is no number is skipped: "101:2, 102, x" gives
    // 101 and 102.
    if (const auto id = whole_number_text(strip_white_space(split(trimmed, ':').front()))) ids.push_back(*id);
  }
  return ids;
}

// AbilityIds: "ability:text" items, comma-separated; the last part is the
// text id, and an item without a colon names none.
std::vector<long long> ability_text_ids(std::string_view text) {
  std::vector<long long> ids;
  if (text.empty()) return ids;
  for (const auto item : split(text, ',')) {
    const auto parts = split(item, ':');
    // "12:345" gives 345 and "7:8:900" gives 900, while a plain "12" is passed over because its
    // number would be an ability id, not a text id.
    if (parts.size() < 2) continue;
    if (const auto id = whole_number_text(strip_white_space(parts.back()))) ids.push_back(*id);
  }
  return ids;
}

// Judges by shape alone, with no list of keywords: at most three words and none of the four marks
// below. "First strike" passes; "Draw a card." fails on its full stop and "Ward {2}" on its brace.
// An empty text would pass, but clean_arena_text returns nullopt instead of one.
bool is_keyword(const std::string& text) {
  if (text.find_first_of(".,{:") != std::string::npos) return false;
  std::size_t words = 0;
  bool inside = false;
  for (const char32_t c : utf8_code_points(text)) {
    const bool blank = is_white_space(c);
    // A word is counted where a blank run ends, so repeated blanks do not raise the count.
    if (!blank && !inside) ++words;
    inside = !blank;
  }
  return words <= 3;
}

// `select` (constant text ending in "IN (") completed with one "?" per id,
// the ids bound: the SQL never holds a value.
Statement batch_query(Database& db, const std::string& select, const std::vector<long long>& batch) {
  // Three ids complete the text to "IN (?,?,?)". SQLite numbers parameters from 1, hence the `i +
  // 1` when binding.
  std::string sql = select;
  for (std::size_t i = 0; i < batch.size(); ++i) sql += i == 0 ? "?" : ",?";
  Statement query = db.prepare(sql + ")");
  for (std::size_t i = 0; i < batch.size(); ++i)
    query.bind(static_cast<int>(i + 1), static_cast<std::int64_t>(batch[i]));
  return query;
}

// Hands `on_row` every row of `select` whose first column is one of the
// `wanted` ids (ascending, without repeats), in the table's order within
// each batch: batches of bound ids (`select` + `key_filter`, which ends in
// "IN ("), or one pass over all of `select` when many ids are wanted.
template <typename OnRow>
void for_wanted_rows(Database& db, const std::string& select, const std::string& key_filter,
                     const std::vector<long long>& wanted, const OnRow& on_row) {
  // `select` must be a complete statement without `key_filter`, because the single pass below runs
  // it alone. The filter therefore starts with "AND" if `select` already has a WHERE clause, and
  // with "WHERE" if not.
  if (wanted.size() < WHOLE_TABLE_FROM) {
    for (const auto& batch : arena_id_batches(wanted)) {
      Statement query = batch_query(db, select + key_filter, batch);
      while (query.step()) {
        // Callers read column 0 as the row's id, so rows whose key is not stored as an integer are
        // kept from them.
        if (query.column_type(0) == SqliteType::integer) on_row(query);
      }
    }
    return;
  }
  const std::unordered_set<long long> keep(wanted.begin(), wanted.end());
  Statement query = db.prepare(select);
  while (query.step()) {
    if (query.column_type(0) == SqliteType::integer && keep.count(query.column_int64(0))) on_row(query);
  }
}

// The English texts of text ids (the first formatted row of each), looked
// up in batches and remembered.
class LocalizedTexts {
 public:
  explicit LocalizedTexts(Database& db) : db_(db) {}

  // Looks up every id of `ids` not yet known.
  void load(const std::vector<long long>& ids) {
    // The set removes repeats and sorts the ids, as for_wanted_rows requires.
    std::set<long long> unknown;
    for (const long long id : ids) {
      if (!texts_.count(id)) unknown.insert(id);
    }
    if (unknown.empty()) return;
    for_wanted_rows(db_, "SELECT LocId, Loc FROM Localizations_enUS WHERE Formatted = 1", " AND LocId IN (",
                    std::vector<long long>(unknown.begin(), unknown.end()), [&](const Statement& row) {
                      // try_emplace leaves an existing entry alone, which is what makes the first
                      // row of an id count when several are formatted.
                      texts_.try_emplace(row.column_int64(0),
                                         row.is_null(1) ? std::nullopt : clean_arena_text(row.column_text(1)));
                    });
    // Ids without a row are remembered as having no text. This spares a second query for them, and
    // `at` in clean() relies on an entry being there after a load.
    for (const long long id : unknown) texts_.try_emplace(id, std::nullopt);
  }

  // Passes an absent id through as an absent text. An id not loaded beforehand costs a query of
  // its own, so callers collect their ids and call load() first.
  std::optional<std::string> clean(std::optional<long long> id) {
    if (!id) return std::nullopt;
    if (!texts_.count(*id)) load({*id});
    return texts_.at(*id);
  }

 private:
  Database& db_;
  std::unordered_map<long long, std::optional<std::string>> texts_;
};

// Power and toughness: none for null, an empty text and the number 0.
Json stat_value(const Statement& row, int column) {
  // Only a numeric zero becomes null: the text "0" stays "0", and texts such as "*" are kept as
  // they are. The JSON type thus follows the type stored in the row.
  switch (row.column_type(column)) {
    case SqliteType::integer: {
      const auto value = row.column_int64(column);
      return value == 0 ? Json(nullptr) : Json(value);
    }
    case SqliteType::real: {
      const double value = row.column_double(column);
      return value == 0 ? Json(nullptr) : Json(value);
    }
    case SqliteType::text:
    case SqliteType::blob: {
      const std::string value = row.column_text(column);
      return value.empty() ? Json(nullptr) : Json(value);
    }
    case SqliteType::null:
    default: return nullptr;
  }
}

Json text_column_or_null(const Statement& row, int column) {
  if (row.is_null(column)) return nullptr;
  const std::string value = row.column_text(column);
  return value.empty() ? Json(nullptr) : Json(value);
}

Json fallback_metadata(const char* status) {
  Json metadata = Json::object();
  metadata["source"] = SOURCE;
  metadata["status"] = status;
  return metadata;
}

// Gives the same request counts as a real look-up, with nothing resolved, so a reader of the
// metadata finds these keys even when no database was opened.
Json unresolved_metadata(const char* status, const std::vector<long long>& missing) {
  Json metadata = fallback_metadata(status);
  metadata["requested_ids"] = missing.size();
  metadata["resolved_ids"] = 0;
  metadata["unresolved_ids"] = missing;
  return metadata;
}

// Checked before the first query on these tables, so a foreign database is refused with a schema
// message instead of an SQLite error.
void require_record_schema(Database& db) {
  if (!has_table(db, "Cards") || !has_table(db, "Versions") || !has_table(db, "Localizations_enUS")) {
    throw ArenaCardDatabaseError(MISSING_TABLES);
  }
}

std::set<std::string> require_card_fields(Database& db) {
  std::set<std::string> columns = card_columns(db);
  for (const auto column : REQUIRED_CARD_COLUMNS) {
    if (!columns.count(std::string(column))) throw ArenaCardDatabaseError(MISSING_CARD_FIELDS);
  }
  return columns;
}

ArenaCardRecords read_records(Database& db, const std::vector<long long>& wanted) {
  require_record_schema(db);
  const std::set<std::string> columns = require_card_fields(db);
  // A column this database lacks is selected as the literal NULL, so the column numbers used below
  // stay the same. Without SubtypeTextId, column 8 simply reads as null and the title is still
  // column 10.
  const auto optional_column = [&](const char* name) {
    return columns.count(name) ? std::string("c.") + name : std::string("NULL");
  };
  const auto versions = read_versions(db);
  const std::string data_version = version_of(versions, "Data");
  const std::string grp_version = version_of(versions, "GRP");
  Json provenance = Json::object();
  provenance["database_data_version"] = data_version;
  provenance["database_grp_version"] = grp_version;
  provenance["read_only"] = true;

  // The rows first, then every text they name in one batched look-up,
  // never one query per card.
  struct Row {
    Json power, toughness, set, collector_number;
    bool is_token = false;
    std::optional<long long> title, type, subtype;
    std::vector<long long> abilities;
    std::string linked_faces;
  };
  std::map<long long, Row> rows;
  const std::string select =
      "SELECT c.GrpId, c.Power, c.Toughness, c.ExpansionCode, c.CollectorNumber, c.IsToken, c.LinkedFaceGrpIds, " +
      optional_column("TypeTextId") + ", " + optional_column("SubtypeTextId") + ", " + optional_column("AbilityIds") +
      ", c.TitleId FROM Cards c";
  // The numbers below follow the order of the columns in `select`; a column added or moved there
  // has to be matched here.
  for_wanted_rows(db, select, " WHERE c.GrpId IN (", wanted, [&](const Statement& query) {
    Row row;
    row.power = stat_value(query, 1);
    row.toughness = stat_value(query, 2);
    row.set = text_column_or_null(query, 3);
    row.collector_number = text_column_or_null(query, 4);
    row.is_token = !query.is_null(5) && query.column_int64(5) != 0;
    row.linked_faces = query.is_null(6) ? "" : query.column_text(6);
    row.type = whole_number_column(query, 7);
    row.subtype = whole_number_column(query, 8);
    row.abilities = ability_text_ids(query.is_null(9) ? "" : query.column_text(9));
    row.title = whole_number_column(query, 10);
    // If an id occurs in more than one row, the last one read replaces the others.
    rows[query.column_int64(0)] = std::move(row);
  });
  LocalizedTexts texts(db);
  std::vector<long long> text_ids;
  // Gathers the title, type, subtype and ability text ids of all rows for a single load; repeats
  // are harmless, since load() merges them.
  for (const auto& [id, row] : rows) {
    for (const auto& text_id : {row.title, row.type, row.subtype}) {
      if (text_id) text_ids.push_back(*text_id);
    }
    text_ids.insert(text_ids.end(), row.abilities.begin(), row.abilities.end());
  }
  texts.load(text_ids);

  std::map<long long, Json> found;
  for (auto& [arena_id, row] : rows) {
    Json record = Json::object();
    record["arena_id"] = arena_id;
    record["name"] = optional_json(texts.clean(row.title));
    record["power"] = std::move(row.power);
    record["toughness"] = std::move(row.toughness);
    // Set codes are handed on in lower case, and a missing one stays null.
    record["set"] = row.set.is_null() ? row.set : Json(lower(row.set.get<std::string>()));
    record["collector_number"] = std::move(row.collector_number);
    record["is_token"] = row.is_token;
    const auto type_text = texts.clean(row.type);
    const auto subtype_text = texts.clean(row.subtype);
    if (type_text && subtype_text) {
      record["type_line"] = *type_text + " \u2014 " + *subtype_text;
    } else {
      record["type_line"] = optional_json(type_text ? type_text : subtype_text);
    }
    std::vector<std::string> abilities;
    Json keywords = Json::array();
    for (const long long text_id : row.abilities) {
      const auto text = texts.clean(text_id);
      // An ability whose text is missing or empty after cleaning leaves no blank line in the
      // oracle text.
      if (!text) continue;
      // A keyword goes into both lists, so the oracle text remains complete without reading
      // `keywords`.
      if (is_keyword(*text)) keywords.push_back(*text);
      abilities.push_back(*text);
    }
    std::string oracle;
    for (const auto& ability : abilities) oracle += (oracle.empty() ? "" : "\n") + ability;
    record["oracle_text"] = abilities.empty() ? Json(nullptr) : Json(oracle);
    record["keywords"] = std::move(keywords);
    record["linked_face_arena_ids"] = linked_face_ids(row.linked_faces);
    record["source"] = SOURCE;
    record["provenance"] = provenance;
    found[arena_id] = std::move(record);
  }

  ArenaCardRecords result;
  result.records = Json::object();
  std::vector<long long> unresolved;
  // `wanted` is ascending, so the unresolved ids come out sorted as well.
  for (const long long id : wanted) {
    if (!found.count(id)) unresolved.push_back(id);
  }
  // `found` is ordered by number, so 9 is appended before 10 although the keys are texts.
  for (auto& [id, record] : found) append_member(result.records, std::to_string(id), std::move(record));
  result.metadata = fallback_metadata("loaded");
  result.metadata["data_version"] = data_version;
  result.metadata["grp_version"] = grp_version;
  result.metadata["requested_ids"] = wanted.size();
  result.metadata["resolved_ids"] = found.size();
  result.metadata["unresolved_ids"] = unresolved;
  return result;
}

// Runs `work` on the opened database, turning SQLite's errors into the
// refusal that names them.
template <typename Work>
auto with_arena_database(const fs::path& path, Work work) {
  try {
    Database db = open_arena_database(path);
    // The database closes when this returns, so `work` must hand back values that do not refer to
    // it.
    return work(db);
  } catch (const SqliteError& e) {
    throw ArenaCardDatabaseError(std::string(UNSAFE_READ) + e.what());
  }
}

void collect_database_files(const fs::path& installation, std::vector<fs::path>& found) {
  std::error_code error;
  const fs::path raw = installation / "MTGA_Data" / "Downloads" / "Raw";
  // A missing or unreadable folder sets `error` and ends the loop quietly, since not every
  // candidate installation has to exist.
  for (fs::directory_iterator it(raw, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.rfind("Raw_CardDatabase_", 0) != 0 || name.size() < 5 || name.compare(name.size() - 5, 5, ".mtga") != 0) {
      continue;
    }
    // A separate error code, so one entry whose type cannot be read is skipped without ending the
    // walk through the folder.
    std::error_code type_error;
    if (it->is_regular_file(type_error)) found.push_back(it->path());
  }
}

}  // namespace

// Removes markup tags, decodes HTML character references and collapses white space; a text with
// nothing left becomes nullopt, so callers need not test for empty strings.
std::optional<std::string> clean_arena_text(std::string_view text) {
  std::string plain;
  plain.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '<') {
      const std::size_t close = text.find('>', i + 1);
      // Only a closed, non-empty tag is dropped: "<i>Flying</i>" becomes "Flying", while "<>" and
      // a lone "<" stay in the text.
      if (close != std::string_view::npos && close > i + 1) {
        i = close;
        continue;
      }
    }
    plain += text[i];
  }
  // Decoding comes after the tags are gone, so an escaped "&lt;b&gt;" survives as the visible text
  // "<b>" instead of being removed as a tag.
  std::string clean = collapse_white_space(decode_html_character_references(plain));
  if (clean.empty()) return std::nullopt;
  return clean;
}

// Five ids with a size of 2 give batches of 2, 2 and 1, in the given order. `size` must be above
// zero, or `start` would not advance.
std::vector<std::vector<long long>> arena_id_batches(const std::vector<long long>& ids, std::size_t size) {
  std::vector<std::vector<long long>> batches;
  for (std::size_t start = 0; start < ids.size(); start += size) {
    batches.emplace_back(ids.begin() + static_cast<std::ptrdiff_t>(start),
                         ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), start + size)));
  }
  return batches;
}

std::optional<fs::path> discover_arena_card_database(const platform::Environment& env) {
  try {
    // A path set in the environment is final: if it names no regular file the answer is nullopt,
    // and the installation folders are not searched instead.
    if (const auto chosen = platform::non_empty(env, std::string(ARENA_CARD_DATABASE_VARIABLE))) {
      std::error_code error;
      if (fs::is_regular_file(*chosen, error)) return fs::path(*chosen);
      return std::nullopt;
    }
    std::vector<fs::path> files;
    for (const auto& folder : platform::arena_installation_folders(env)) collect_database_files(folder, files);
    std::optional<fs::path> best;
    fs::file_time_type best_time{};
    for (const auto& file : files) {
      std::error_code error;
      const auto time = fs::last_write_time(file, error);
      if (error) continue;
      // The most recently written file wins; at equal times the greater file name decides, so the
      // choice does not depend on the order of the folders.
      if (!best || time > best_time || (time == best_time && file.filename().string() > best->filename().string())) {
        best = file;
        best_time = time;
      }
    }
    return best;
  } catch (const std::exception&) {
    // Discovery reports trouble as "nothing found", so callers have a single absent case to
    // handle.
    return std::nullopt;
  }
}

ArenaCardInventory read_arena_card_inventory(const fs::path& path) {
  const fs::path resolved = fs::canonical(path);
  // Size and time are noted before hashing and compared after the last query. The hash and the ids
  // come from separate reads of the file, and the comparison ties both to the same content.
  const auto size_before = fs::file_size(resolved);
  const auto time_before = fs::last_write_time(resolved);
  std::uint64_t hashed = 0;
  std::string sha256;
  try {
    // `hashed` receives the number of bytes read, which must later equal the size noted above.
    sha256 = sha256_file_hex(resolved, &hashed);
  } catch (const std::runtime_error& e) {
    throw ArenaCardDatabaseError(std::string(UNSAFE_READ) + e.what());
  }
  ArenaCardInventory result;
  std::map<std::string, std::string> versions;
  with_arena_database(resolved, [&](Database& db) {
    if (!has_table(db, "Cards") || !has_table(db, "Versions")) throw ArenaCardDatabaseError(MISSING_TABLES);
    if (!card_columns(db).count("GrpId")) throw ArenaCardDatabaseError(MISSING_GRP_ID);
    versions = read_versions(db);
    Statement ids = db.prepare("SELECT GrpId FROM Cards");
    while (ids.step()) {
      // Zero, negative and non-integer ids are not usable; the set also merges repeats, so
      // `identity_count` counts distinct ids.
      if (ids.column_type(0) == SqliteType::integer && ids.column_int64(0) > 0)
        result.arena_ids.insert(ids.column_int64(0));
    }
    return 0;
  });
  if (result.arena_ids.empty()) throw ArenaCardDatabaseError(NO_USABLE_IDS);
  std::error_code error;
  const auto size_after = fs::file_size(resolved, error);
  const auto time_after = fs::last_write_time(resolved, error);
  // If file_size fails it returns the largest possible value, which differs from the noted size.
  // The failure is therefore caught even when the second call clears `error`.
  if (error || size_after != size_before || time_after != time_before || hashed != size_before) {
    throw ArenaCardDatabaseError(CHANGED);
  }
  Json& inventory = result.inventory;
  inventory = Json::object();
  inventory["source"] = SOURCE;
  inventory["read_only"] = true;
  inventory["path"] = resolved.string();
  inventory["sha256"] = sha256;
  inventory["byte_count"] = hashed;
  inventory["identity_count"] = result.arena_ids.size();
  inventory["data_version"] = version_of(versions, "Data");
  inventory["grp_version"] = version_of(versions, "GRP");
  return result;
}

ArenaCardRecords read_arena_card_records(const fs::path& path, const std::vector<long long>& arena_ids) {
  const std::vector<long long> wanted = wanted_ids(arena_ids);
  // Returns before the file is touched, so a request without usable ids succeeds even if the path
  // does not exist.
  if (wanted.empty()) return {Json::object(), fallback_metadata("no_ids_requested")};
  return with_arena_database(path, [&](Database& db) { return read_records(db, wanted); });
}

// Finds the one printing that matches name, set and collector number, then reads its full record
// by id. Doubtful cases give nullopt rather than a guess.
std::optional<Json> read_arena_export_printing(const fs::path& path, std::string_view name, std::string_view set_code,
                                               std::string_view collector_number) {
  const std::string wanted = case_folded(strip_white_space(name));
  std::set<long long> ids;
  with_arena_database(path, [&](Database& db) {
    require_record_schema(db);
    require_card_fields(db);
    // SQL narrows by set and number, where NOCASE folds ASCII letters only. The name is compared
    // in code, since stored titles may hold markup and need full case folding.
    Statement query = db.prepare(
        "SELECT c.GrpId, l.Loc FROM Cards c JOIN Localizations_enUS l ON l.LocId = c.TitleId AND l.Formatted = 1 "
        "WHERE c.ExpansionCode = ? COLLATE NOCASE AND c.CollectorNumber = ? COLLATE NOCASE");
    query.bind(1, set_code).bind(2, collector_number);
    while (query.step()) {
      if (query.column_type(0) != SqliteType::integer || query.is_null(1)) continue;
      const auto title = clean_arena_text(query.column_text(1));
      // A set, so several formatted title rows of one card still count as a single match.
      if (title && case_folded(*title) == wanted) ids.insert(query.column_int64(0));
    }
    return 0;
  });
  // No match and several matching cards are treated alike, because neither names one printing.
  if (ids.size() != 1) return std::nullopt;
  ArenaCardRecords records = read_arena_card_records(path, {*ids.begin()});
  const std::string key = std::to_string(*ids.begin());
  if (!records.records.contains(key)) return std::nullopt;
  return records.records[key];
}

// Adds records for the requested ids that `cards` lacks; the input map is copied, not changed.
// Metadata tells how it went: "not_needed", "unavailable", or the result of the look-up.
AugmentedCards augment_cards_from_arena(const JsonRecordMap& cards, const std::vector<long long>& arena_ids,
                                        const std::optional<fs::path>& database, const platform::Environment& env) {
  std::vector<long long> missing;
  for (const long long id : wanted_ids(arena_ids)) {
    if (!cards.count(std::to_string(id))) missing.push_back(id);
  }
  AugmentedCards result{cards, Json()};
  if (missing.empty()) {
    result.metadata = unresolved_metadata("not_needed", missing);
    return result;
  }
  // A given path takes precedence and is not tested here, so a missing file ends in an exception;
  // "unavailable" is reported only when no path is given and discovery finds nothing.
  const std::optional<fs::path> path = database ? database : discover_arena_card_database(env);
  if (!path) {
    result.metadata = unresolved_metadata("unavailable", missing);
    return result;
  }
  ArenaCardRecords records = read_arena_card_records(*path, missing);
  // try_emplace does not replace an existing card, so the caller's own records have priority over
  // Arena's.
  for (auto& [key, record] : records.records.items()) result.cards.try_emplace(key, std::move(record));
  result.metadata = std::move(records.metadata);
  return result;
}

// Decides for the held card ids whether they count towards a collection: "include", "exclude" or
// "manual_review". Ids that the database does not know get no entry in the result, so a caller has
// to compare keys to notice them.
Json direct_collection_normalization(const fs::path& path, const std::map<long long, long long>& quantities) {
  std::vector<long long> wanted;
  // The map's keys are already ascending and distinct, so dropping the non-positive ones is enough
  // to meet the needs of for_wanted_rows.
  for (const auto& [id, quantity] : quantities) {
    if (id > 0) wanted.push_back(id);
  }
  Json result = Json::object();
  if (wanted.empty()) return result;
  const fs::path resolved = fs::canonical(path);
  std::map<long long, Json> classified;
  try {
    Database db = open_arena_database(resolved);
    const std::set<std::string> columns = card_columns(db);
    // Cards itself is not checked separately: without that table the column set is empty and the
    // first name here already fails.
    for (const char* column : {"GrpId", "TitleId", "IsRebalanced", "IsPrimaryCard", "DefunctRebalancedCardGrpId"}) {
      if (!columns.count(column)) throw ArenaCardDatabaseError(CANNOT_CLASSIFY);
    }
    // The titles are looked up only once the rows are known; a database
    // without their table is refused all the same, rows or none.
    if (!has_table(db, "Localizations_enUS")) throw ArenaCardDatabaseError(COULD_NOT_CLASSIFY);
    struct Row {
      bool primary = false;
      bool rebalanced = false;
      std::optional<long long> primary_id;
      std::optional<long long> title;
    };
    std::map<long long, Row> rows;
    for_wanted_rows(
        db, "SELECT c.GrpId, c.IsPrimaryCard, c.IsRebalanced, c.DefunctRebalancedCardGrpId, c.TitleId FROM Cards c",
        " WHERE c.GrpId IN (", wanted, [&](const Statement& query) {
          Row row;
          // Null flags count as false, so a row with neither flag set is later classified as
          // collectible.
          row.primary = !query.is_null(1) && query.column_int64(1) != 0;
          row.rebalanced = !query.is_null(2) && query.column_int64(2) != 0;
          row.primary_id = whole_number_column(query, 3);
          row.title = whole_number_column(query, 4);
          rows[query.column_int64(0)] = row;
        });
    // The titles in one batched look-up, never one query per card.
    LocalizedTexts texts(db);
    std::vector<long long> titles;
    for (const auto& [id, row] : rows) {
      if (row.title) titles.push_back(*row.title);
    }
    texts.load(titles);
    for (const auto& [id, row] : rows) {
      const auto title = texts.clean(row.title);
      Json classification = Json::object();
      // Goes by the cleaned title alone, and is tested first, so a card with one of these names is
      // excluded whatever its other flags say.
      const bool basic_land = title && std::find(ORDINARY_BASIC_LAND_NAMES.begin(), ORDINARY_BASIC_LAND_NAMES.end(),
                                                 *title) != ORDINARY_BASIC_LAND_NAMES.end();
      std::optional<long long> mirror_of;
      if (basic_land) {
        classification["collectibility"] = "basic_land_art_grant";
        classification["normalization_action"] = "exclude";
      } else if (!row.primary && row.rebalanced) {
        classification["collectibility"] = "mirrored_rebalanced_record";
        // The end iterator stands for both "no primary card named" and "primary card not held", so
        // one test below covers the two.
        const auto held = row.primary_id && *row.primary_id > 0 ? quantities.find(*row.primary_id) : quantities.end();
        // Equal counts mark the row as a mirror. If card 100 is held 3 times and its rebalanced
        // form 200 also 3 times, 200 is excluded with `mirror_of` 100; with 2 copies of 200 it
        // goes to manual review. `at` finds the id because the rows were requested from these same
        // keys.
        if (held != quantities.end() && held->second == quantities.at(id)) {
          classification["normalization_action"] = "exclude";
          mirror_of = *row.primary_id;
        } else {
          classification["normalization_action"] = "manual_review";
        }
      } else {
        classification["collectibility"] = "collectible";
        classification["normalization_action"] = "include";
      }
      classification["name"] = optional_json(title);
      // Present only on excluded mirrors, so its absence says nothing about whether the row is
      // rebalanced.
      if (mirror_of) classification["mirror_of"] = *mirror_of;
      classified[id] = std::move(classification);
    }
  } catch (const SqliteError&) {
    throw ArenaCardDatabaseError(COULD_NOT_CLASSIFY);
  }
  // The result is filled after the database work has ended, in ascending order of id.
  for (auto& [id, row] : classified) append_member(result, std::to_string(id), std::move(row));
  return result;
}

}  // namespace tovrin
