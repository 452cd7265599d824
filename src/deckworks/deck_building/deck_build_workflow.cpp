/*
 * Stores confirmed deck-build workflows per profile and verifies them again on each load. Saving
 * writes one immutable record named after the sharing preview id, and then replaces the pointer to
 * the current workflow. Loading goes through load_record, which checks structure, lineage,
 * collection snapshot and package content in that order; records of the legacy schema also need a
 * collection that has not shrunk and a migration receipt. Listing reads a few display fields
 * without this verification. Failed loads become notices, and a missing-package notice can be
 * dismissed through a small side file tied to the record's hash.
 */
#include "deckworks/deck_building/deck_build_workflow.h"

#include <algorithm>
#include <map>
#include <set>
#include <system_error>
#include <utility>

#include <simdjson.h>

#include "common/archive.h"
#include "common/files.h"
#include "common/hashing.h"
#include "common/unicode_text.h"
#include "deckworks/collection/collection_snapshots.h"
#include "deckworks/deck_building/deck_build_package.h"
#include "deckworks/deck_building/deck_build_text_companion.h"
#include "deckworks/deckworks_storage.h"
#include "state/app_paths.h"
#include "state/record_contracts.h"

namespace tovrin {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view PACKAGE_MISSING = "Saved package is missing from its reviewed location.";
constexpr std::string_view PACKAGE_UNVERIFIABLE = "Saved package could not be verified: ";
constexpr std::string_view RECORD_UNREADABLE = "Workflow record could not be read: ";
constexpr std::string_view RECORD_UNSUPPORTED = "Workflow record has an unsupported structure or lineage.";
constexpr std::string_view POINTER_UNSUPPORTED = "Workflow pointer has an unsupported structure or profile scope.";
constexpr std::string_view METADATA_UNSUPPORTED = "Workflow metadata has an unsupported structure or profile scope.";
constexpr std::string_view ONLY_MISSING_PACKAGE = "Only a current missing-package notice can be dismissed.";

constexpr std::string_view RECORDS_FOLDER = "records";
constexpr std::string_view MIGRATIONS_FOLDER = "migrations";
constexpr std::string_view POINTER_FILE = "current.json";
constexpr std::string_view DISMISSALS_FILE = "warning-dismissals.json";

// Pointers, receipts and the dismissal file are small; a larger one was not
// written by this program.
constexpr std::uintmax_t MAX_SMALL_FILE_BYTES = 16u * 1024u * 1024u;

// Keys shared by both schemas. The current schema adds snapshot_sha256, which load_record checks
// separately.
constexpr std::array<std::string_view, 9> COMMON_RECORD_KEYS = {"schema",         "workflow_id",       "profile_id",
                                                                "snapshot_id",    "request",           "package",
                                                                "reference_deck", "existing_revision", "projection"};
constexpr std::array<std::string_view, 5> PROJECTION_KEYS = {"warnings", "card_facts", "provenance", "format_rules",
                                                             "card_refs_by_arena_id"};

constexpr std::size_t ROW_SHORT_TEXT = 80;
constexpr std::size_t ROW_REQUEST_TEXT = 400;

// Single exit for refusals. The code tells callers what kind of failure it is; without one, it
// counts as a general verification failure.
[[noreturn]] void fail(std::string_view message, std::string_view code = WORKFLOW_VERIFICATION_FAILED) {
  throw DeckWorkflowStorageError(std::string(message), code);
}

bool text_equals(const Json& value, std::string_view expected) {
  return value.is_string() && value.get_ref<const std::string&>() == expected;
}

// Lower-case digits only, because digests are compared as text and an upper-case spelling would
// never match.
bool is_sha256_hex(const Json& value) {
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// An object holding exactly `keys`, each once.
template <typename Keys>
bool has_exactly(const Json& object, const Keys& keys) {
  // Equal size together with the presence of each key rules out extra keys, as the key lists hold
  // no repeats.
  if (!object.is_object() || object.size() != std::size(keys)) return false;
  return std::all_of(std::begin(keys), std::end(keys),
                     [&](std::string_view key) { return object.contains(std::string(key)); });
}

// Whether anything (a file, a folder, a link, a FIFO) lies at `path`; a
// name that cannot be examined counts as present, so the read says why.
fs::path record_path(const fs::path& folder, std::string_view workflow_id) {
  return folder / RECORDS_FOLDER / (std::string(workflow_id) + ".json");
}

// The record files, newest modification first; equal times by file name,
// so two listings of the same folder agree.
std::vector<fs::path> record_files(const fs::path& folder) {
  const fs::path records = folder / RECORDS_FOLDER;
  std::error_code error;
  // A profile that has saved nothing yet has no folder, which is an empty list and not an error.
  if (!fs::is_directory(records, error)) return {};
  std::vector<std::pair<fs::file_time_type, fs::path>> files;
  for (fs::directory_iterator it(records, error), end; !error && it != end; it.increment(error)) {
    const fs::path& path = it->path();
    if (path.extension() != ".json") continue;
    std::error_code time_error;
    const fs::file_time_type time = fs::last_write_time(path, time_error);
    // A file whose time cannot be read is still listed; the smallest time value puts it last.
    files.emplace_back(time_error ? fs::file_time_type::min() : time, path);
  }
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    return a.second.filename().string() < b.second.filename().string();
  });
  std::vector<fs::path> paths;
  paths.reserve(files.size());
  for (auto& [time, path] : files) paths.push_back(std::move(path));
  return paths;
}

// ---- the package content hash ----

std::string package_content_sha256(const fs::path& zip_path) {
  std::error_code error;
  // Links are followed: the record keeps the resolved path, but the player
  // may have linked the export folder.  Anything but a regular file (a
  // folder, a FIFO, a device) is no package and is never opened.
  if (fs::status(zip_path, error).type() != fs::file_type::regular) fail(PACKAGE_MISSING, WORKFLOW_PACKAGE_MISSING);
  try {
    const ZipReader zip(zip_path);
    const std::vector<ZipMember>& members = zip.members();
    // Refused before any member is read: a package never holds more.
    if (members.size() > PACKAGE_MEMBER_NAMES.size()) {
      fail(std::string(PACKAGE_UNVERIFIABLE) + "the archive holds " + std::to_string(members.size()) +
               " members, more than a package can.",
           WORKFLOW_PACKAGE_UNVERIFIABLE);
    }
    std::vector<const ZipMember*> ordered;
    for (const ZipMember& member : members) ordered.push_back(&member);
    // Sorting by name makes the hash independent of the order in which the archive stores its
    // members. It also puts equal names next to each other for the duplicate check below.
    std::sort(ordered.begin(), ordered.end(), [](const ZipMember* a, const ZipMember* b) { return a->name < b->name; });
    // An archive without members is refused as well; otherwise it would hash to a valid-looking
    // digest of nothing.
    bool safe = !ordered.empty();
    for (std::size_t i = 0; safe && i < ordered.size(); ++i) {
      const std::string& name = ordered[i]->name;
      // Names must be plain file names: no separators, no "." or "..". Comparing each name with
      // its predecessor finds all duplicates, since the list is sorted.
      safe = !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos &&
             (i == 0 || ordered[i - 1]->name != name);
    }
    if (!safe) fail("Saved package has an unsafe or duplicate member list.");
    std::uint64_t declared = 0;
    for (const ZipMember* member : ordered) {
      // Each size is capped at the limit plus one before adding, so a huge declared size cannot
      // wrap the sum round to a small number. One member declaring the largest 64-bit value counts
      // as limit + 1 and is refused at once, while a total exactly at the limit passes.
      declared += std::min<std::uint64_t>(member->declared_size, MAX_SAVED_PACKAGE_BYTES + 1);
      if (declared > MAX_SAVED_PACKAGE_BYTES) {
        fail(std::string(PACKAGE_UNVERIFIABLE) + "its members declare more than 1 GiB.", WORKFLOW_PACKAGE_UNVERIFIABLE);
      }
    }
    Sha256 hash;
    for (const ZipMember* member : ordered) {
      hash.update(member->name);
      // The explicit length is needed, because a view made from the bare literal would be empty.
      // The zero byte separates name and content, so that "ab" followed by "c" hashes differently
      // from "a" followed by "bc".
      hash.update(std::string_view("\0", 1));
      // Content goes into the hash piece by piece, so a member need not be held in memory whole.
      zip.stream(*member, member->declared_size, [&hash](std::string_view piece) { hash.update(piece); });
    }
    return hash.finish_hex();
  } catch (const ArchiveError& error) {
    fail(std::string(PACKAGE_UNVERIFIABLE) + error.what(), WORKFLOW_PACKAGE_UNVERIFIABLE);
  }
}

// ---- small stored files ----

// Parses bytes a store wrote as one JSON value.
Json parse_stored(const std::string& bytes, std::uintmax_t max_bytes) {
  return parse_json_untrusted(bytes, {.max_bytes = static_cast<std::size_t>(max_bytes)});
}

Json read_dismissals(const fs::path& folder, std::string_view profile_id) {
  Json kept = Json::object();
  try {
    const Json file =
        parse_stored(read_stored_file(folder / DISMISSALS_FILE, MAX_SMALL_FILE_BYTES), MAX_SMALL_FILE_BYTES);
    // The file must carry the right schema and belong to this profile; otherwise it counts as
    // holding no dismissals.
    if (!file.is_object() || !text_equals(json_member(file, "schema"), DECK_BUILD_WARNING_DISMISSALS_SCHEMA) ||
        !text_equals(json_member(file, "profile_id"), profile_id) || !json_member(file, "dismissals").is_object()) {
      return kept;
    }
    for (const auto& [id, entry] : file.at("dismissals").items()) {
      // Entries that are not objects are skipped, and so disappear from the file at the next
      // write.
      if (entry.is_object()) kept[id] = entry;
    }
  } catch (const std::exception&) {
    // Absent, unreadable or damaged: no dismissals, rewritten from empty.
  }
  return kept;
}

// Replaces the whole file, so callers pass the full set of dismissals, not just the changed one.
void write_dismissals(const fs::path& folder, std::string_view profile_id, Json dismissals) {
  Json file = Json::object();
  file["schema"] = DECK_BUILD_WARNING_DISMISSALS_SCHEMA;
  file["profile_id"] = profile_id;
  file["dismissals"] = std::move(dismissals);
  create_parent_folder(folder / DISMISSALS_FILE);
  atomic_replace(folder / DISMISSALS_FILE, canonical_json_bytes(file), /*sync=*/true);
}

// A dismissal is bound to the hash of the record file. If the record's bytes change, the stored
// entry no longer matches and the notice appears again.
Json dismissal_entry(std::string_view record_sha256) {
  Json entry = Json::object();
  entry["warning_code"] = WORKFLOW_PACKAGE_MISSING;
  entry["workflow_record_sha256"] = record_sha256;
  return entry;
}

// ---- loading one record ----

struct LoadContext {
  const fs::path& data_root;
  const fs::path& folder;
  std::string_view profile_id;
};

// Current holdings must cover the saved ones, Arena id by Arena id.
void check_collection_growth(const Json& saved, const Json& current) {
  // Maps each holding's Arena id, in its JSON text form, to its quantity. A quantity that is no
  // whole number counts as 0.
  const auto quantities = [](const Json& snapshot) {
    std::map<std::string, long long> out;
    const Json& holdings = json_member(snapshot, "holdings");
    if (!holdings.is_array()) return out;
    for (const Json& holding : holdings) {
      const Json& arena_id = json_member(json_member(holding, "card_ref"), "arena_id");
      out[arena_id.dump()] = json_whole_number(json_member(holding, "exact_printing_quantity")).value_or(0);
    }
    return out;
  };
  const std::map<std::string, long long> have = quantities(current);
  for (const auto& [arena_id, quantity] : quantities(saved)) {
    const auto found = have.find(arena_id);
    // An id absent from the current collection counts as 0. With 4 copies saved, 3 now is refused
    // while 4 or more passes; a saved quantity of 0 needs no counterpart.
    if ((found == have.end() ? 0 : found->second) < quantity) {
      fail(
          "Legacy workflow was withheld because the current collection is not a verified superset of its saved "
          "collection.");
    }
  }
}

Json load_snapshot(const LoadContext& context, const std::string& snapshot_id) {
  try {
    return load_collection_snapshot(context.data_root, context.profile_id, snapshot_id);
  } catch (const CollectionStorageError& error) {
    fail(std::string("Workflow collection snapshot could not be verified: ") + error.what());
  }
}

// Pins a migrated record of the earlier layout: the first load writes the
// receipt, every later one must reproduce it byte for byte.
void check_migration_receipt(const LoadContext& context, std::string_view workflow_id, const std::string& record_sha256,
                             const std::string& snapshot_sha256) {
  // Built from the evidence found in this load, so the comparison with a stored receipt shows
  // whether the record or its snapshot has changed since the first migration.
  Json receipt = Json::object();
  receipt["schema"] = DECK_BUILD_WORKFLOW_MIGRATION_SCHEMA;
  receipt["profile_id"] = context.profile_id;
  receipt["workflow_id"] = workflow_id;
  receipt["legacy_record_sha256"] = record_sha256;
  receipt["snapshot_sha256"] = snapshot_sha256;
  const std::string bytes = canonical_json_bytes(receipt);
  const fs::path path = context.folder / MIGRATIONS_FOLDER / (std::string(workflow_id) + ".json");
  if (something_at(path)) {
    std::string stored;
    Json parsed;
    try {
      stored = read_stored_file(path, MAX_SMALL_FILE_BYTES);
      parsed = parse_stored(stored, MAX_SMALL_FILE_BYTES);
    } catch (const std::exception& error) {
      fail(std::string("Legacy workflow migration receipt could not be verified: ") + error.what());
    }
    // Ordered records compare by key order too: compare the canonical forms.
    if (stored != bytes || canonical_json_bytes(parsed) != bytes) {
      fail("Legacy workflow migration receipt does not match the preserved evidence.");
    }
    // A matching receipt is left untouched; it is written once and never renewed.
    return;
  }
  create_parent_folder(path);
  write_immutable(path, bytes);
}

// Loads and verifies one record.  `record_sha256` receives the hash of the
// record file's bytes as soon as they are read, for the notice of a later
// refusal.
DeckBuildWorkflowRecord load_record(const LoadContext& context, std::string_view workflow_id,
                                    const std::optional<std::string>& expected_sha256,
                                    std::string* record_sha256 = nullptr) {
  // The id becomes part of a path, so its form is checked before anything is opened. When a whole
  // folder is loaded the id comes from a file name, and an oddly named file is refused here too.
  if (!is_canonical_uuid(workflow_id)) {
    fail(std::string(RECORD_UNREADABLE) + "the workflow ID is not a lower-case UUID.");
  }
  std::string bytes;
  Json record;
  try {
    bytes = read_stored_file(record_path(context.folder, workflow_id), MAX_WORKFLOW_RECORD_BYTES);
    // Set between reading and parsing, so even a record with damaged JSON has its hash in the
    // notice. If the file cannot be read at all, the string stays empty.
    if (record_sha256) *record_sha256 = sha256_hex(bytes);
    record = parse_stored(bytes, MAX_WORKFLOW_RECORD_BYTES);
  } catch (const FileReadError& error) {
    fail(std::string(RECORD_UNREADABLE) + error.what());
  } catch (const JsonError& error) {
    fail(std::string(RECORD_UNREADABLE) + error.what());
  }
  const std::string bytes_sha256 = record_sha256 ? *record_sha256 : sha256_hex(bytes);
  // Only a load through the pointer supplies an expected hash; loading by id or by folder passes
  // none.
  if (expected_sha256 && bytes_sha256 != *expected_sha256) fail("Workflow record hash does not match its pointer.");

  const Json& schema = json_member(record, "schema");
  const bool current = text_equals(schema, DECK_BUILD_WORKFLOW_SCHEMA);
  const bool legacy = text_equals(schema, LEGACY_DECK_BUILD_WORKFLOW_SCHEMA);
  // Ten keys for the current schema, nine for the legacy one, and no others. A legacy record that
  // carries snapshot_sha256 is therefore refused by its count.
  const bool keys_fit = record.is_object() && record.size() == COMMON_RECORD_KEYS.size() + (current ? 1 : 0) &&
                        std::all_of(COMMON_RECORD_KEYS.begin(), COMMON_RECORD_KEYS.end(),
                                    [&](std::string_view key) { return record.contains(std::string(key)); }) &&
                        (!current || record.contains("snapshot_sha256"));
  // The key check stands before the indexed reads, because indexing a mutable object with a
  // missing key would insert it.
  if (!(current || legacy) || !keys_fit || !text_equals(record["profile_id"], context.profile_id) ||
      !text_equals(record["workflow_id"], workflow_id)) {
    fail(RECORD_UNSUPPORTED);
  }

  const Json& request = record["request"];
  try {
    validate_contract(request, SCHEMA_ID_DECK_BUILD_REQUEST);
  } catch (const ContractValidationError& error) {
    fail(std::string("Workflow request is invalid: ") + error.what());
  }
  const Json& snapshot_id = record["snapshot_id"];
  // The record repeats ids that its request also holds; they must agree, or the snapshot loaded
  // below could belong to another request.
  if (!snapshot_id.is_string() || json_member(request, "snapshot_id") != snapshot_id ||
      json_member(request, "profile_id") != record["profile_id"]) {
    fail("Workflow request and collection lineage do not agree.");
  }

  DeckBuildWorkflowRecord loaded;
  loaded.snapshot = load_snapshot(context, snapshot_id.get<std::string>());
  // Hashes the canonical form of the loaded snapshot, the same form that was hashed on saving, so
  // formatting on disk plays no part.
  const std::string snapshot_sha256 = sha256_hex(canonical_json_bytes(loaded.snapshot));
  if (current) {
    if (!text_equals(record["snapshot_sha256"], snapshot_sha256)) {
      fail("Saved collection snapshot changed after workflow confirmation.");
    }
  } else {
    // A legacy record holds no snapshot hash to compare with. Instead, the current collection must
    // still contain at least what the saved snapshot lists.
    std::optional<Json> now;
    try {
      now = load_current_collection_snapshot(context.data_root, context.profile_id);
    } catch (const CollectionStorageError& error) {
      fail(std::string("Workflow collection snapshot could not be verified: ") + error.what());
    }
    if (!now) fail("Legacy workflow cannot migrate because the current collection is unavailable.");
    check_collection_growth(loaded.snapshot, *now);
  }

  const Json& package = record["package"];
  // The path must be absolute, since a relative one would point to different files depending on
  // the working directory.
  if (!has_exactly(package, std::array<std::string_view, 2>{"path", "content_sha256"}) ||
      !package["path"].is_string() || !is_sha256_hex(package["content_sha256"]) ||
      !fs::path(package["path"].get<std::string>()).is_absolute()) {
    fail("Workflow package reference is invalid.");
  }
  const fs::path package_path = package["path"].get<std::string>();
  // Recomputed from the ZIP at each load. This comes after the structure, lineage and snapshot
  // checks, so a missing-package failure means that those have already passed.
  if (package_content_sha256(package_path) != package["content_sha256"]) {
    fail("Saved package changed after workflow confirmation.");
  }

  // The receipt is handled last, so a legacy record that fails an earlier check never gets one.
  if (legacy) {
    check_migration_receipt(context, workflow_id, bytes_sha256, snapshot_sha256);
    loaded.legacy_migrated = true;
  }
  loaded.schema = schema.get<std::string>();
  loaded.workflow_id = std::string(workflow_id);
  loaded.profile_id = std::string(context.profile_id);
  loaded.snapshot_id = snapshot_id.get<std::string>();
  // Left empty for legacy records, which store no such hash, even though one was computed for the
  // receipt.
  loaded.snapshot_sha256 = current ? snapshot_sha256 : std::string();
  loaded.request = request;
  // A stored null means "none", and leaves the optional unset rather than holding a JSON null.
  if (!record["reference_deck"].is_null()) loaded.reference_deck = record["reference_deck"];
  if (!record["existing_revision"].is_null()) loaded.existing_revision = record["existing_revision"];
  loaded.projection = record["projection"];
  loaded.package_path = package_path;
  loaded.package_sha256 = package["content_sha256"].get<std::string>();
  // Has to follow the copies above: `schema`, `request`, `snapshot_id` and `package` are
  // references into `record`, and moving it earlier would empty what they refer to.
  loaded.record = std::move(record);
  return loaded;
}

// ---- listing ----

std::string cut(const std::string& text, std::size_t code_points) {
  // Counts code points and not bytes, so a cut cannot fall inside a multi-byte UTF-8 character.
  const std::u32string points = utf8_code_points(text);
  if (points.size() <= code_points) return text;
  return utf8_text(std::u32string_view(points).substr(0, code_points));
}

// The fields of a record that its row shows.
struct RowFields {
  std::optional<std::string> schema, profile_id, workflow_id, request_id;
  // Tells a record without a request object apart from one whose request merely lacks some fields;
  // candidate_row refuses the former.
  bool request_object = false;
  // Display texts: a string as it is, a number or a truth value as its
  // JSON text, null, an object or an array as none.
  std::optional<std::string> created_at_utc, format_id, player_request_text;
};

// A missing key and a value that is not a string both give no text, since simdjson carries the
// lookup error through the chained call.
std::optional<std::string> optional_text(simdjson::dom::object object, std::string_view key) {
  std::string_view text;
  if (object[key].get_string().get(text) != simdjson::SUCCESS) return std::nullopt;
  return std::string(text);
}

std::optional<std::string> display_of(simdjson::dom::object object, std::string_view key) {
  simdjson::dom::element value;
  if (object[key].get(value) != simdjson::SUCCESS) return std::nullopt;
  switch (value.type()) {
    case simdjson::dom::element_type::STRING: return std::string(value.get_string().value_unsafe());
    case simdjson::dom::element_type::NULL_VALUE:
    case simdjson::dom::element_type::OBJECT:
    case simdjson::dom::element_type::ARRAY: return std::nullopt;  // no one-line form worth showing
    // Numbers and truth values are left here: 7 shows as "7" and true as "true".
    default: return simdjson::minify(value);
  }
}

// simdjson's document, of which only the shown fields are copied out: a
// record holds a whole card-fact projection, and the hub lists them all.
RowFields row_fields(simdjson::dom::parser& parser, const std::string& bytes) {
  // The result owns its strings. Views into the simdjson document would become invalid as soon as
  // the shared parser reads the next file.
  RowFields out;
  simdjson::dom::element root;
  if (const simdjson::error_code error = parser.parse(bytes).get(root); error != simdjson::SUCCESS) {
    throw DeckWorkflowStorageError(std::string("Workflow metadata is not valid JSON: ") +
                                   simdjson::error_message(error));
  }
  simdjson::dom::object record;
  // A root that is no object returns with all fields unset, which candidate_row then refuses for
  // want of a schema.
  if (root.get_object().get(record) != simdjson::SUCCESS) return out;
  out.schema = optional_text(record, "schema");
  out.profile_id = optional_text(record, "profile_id");
  out.workflow_id = optional_text(record, "workflow_id");
  simdjson::dom::object request;
  if (record["request"].get_object().get(request) != simdjson::SUCCESS) return out;
  out.request_object = true;
  out.request_id = optional_text(request, "request_id");
  out.created_at_utc = display_of(request, "created_at_utc");
  out.format_id = display_of(request, "format_id");
  out.player_request_text = display_of(request, "player_request_text");
  return out;
}

// Empty text is treated like missing text, so a row never shows a blank where a fallback exists.
std::string shown(const std::optional<std::string>& text, std::string_view fallback) {
  return text && !text->empty() ? *text : std::string(fallback);
}

// The row of one record file.
WorkflowCandidateRow candidate_row(const fs::path& path, std::string_view profile_id, simdjson::dom::parser& parser) {
  RegularFile file(path, /*refuse_links=*/true);
  // The size is checked before reading, so an oversized file is never loaded into memory.
  if (file.size() > MAX_WORKFLOW_RECORD_BYTES) {
    throw DeckWorkflowStorageError("Workflow metadata record exceeds the bounded display limit.");
  }
  const RowFields fields = row_fields(parser, file.read_all(MAX_WORKFLOW_RECORD_BYTES));
  const std::string stem = path.stem().string();
  // An unset optional equals no text, so missing fields fail these comparisons without separate
  // tests. The request id is tested for presence before it is dereferenced. The file name must
  // match the workflow id inside, because the row takes its id from the name.
  if (!(fields.schema == DECK_BUILD_WORKFLOW_SCHEMA || fields.schema == LEGACY_DECK_BUILD_WORKFLOW_SCHEMA) ||
      fields.profile_id != profile_id || fields.workflow_id != stem || !fields.request_object || !fields.request_id ||
      !is_canonical_uuid(stem) || !is_uuid(*fields.request_id)) {
    throw DeckWorkflowStorageError(std::string(METADATA_UNSUPPORTED));
  }
  WorkflowCandidateRow row;
  row.workflow_id = stem;
  row.request_id = *fields.request_id;
  row.created_at_utc = cut(shown(fields.created_at_utc, "Unknown time"), ROW_SHORT_TEXT);
  row.format_id = cut(shown(fields.format_id, "unknown"), ROW_SHORT_TEXT);
  // White space is collapsed before the cut, so line breaks and runs of blanks do not use up the
  // 400 code points and the row stays on one line.
  const std::string wish = collapse_white_space(shown(fields.player_request_text, ""));
  row.player_request_text = cut(wish.empty() ? "Saved deck request" : wish, ROW_REQUEST_TEXT);
  return row;
}

}  // namespace

FactProjection DeckBuildWorkflowRecord::fact_projection() const {
  FactProjection out;
  out.card_facts = json_member(projection, "card_facts");
  out.card_refs_by_arena_id = json_member(projection, "card_refs_by_arena_id");
  out.format_rules = json_member(projection, "format_rules");
  out.warnings = json_member(projection, "warnings");
  const Json& provenance = json_member(projection, "provenance");
  // A null provenance leaves the field as constructed; the other four members are copied as they
  // are.
  if (!provenance.is_null()) out.provenance = provenance;
  return out;
}

// Each profile has its own folder, named by a key derived from the profile id. All functions here
// find their files through this path, so changing it would hide existing records.
fs::path deck_build_workflow_folder(const fs::path& data_root, std::string_view profile_id) {
  return user_data_root(data_root) / "deck_build_workflows" / folder_key(profile_id);
}

std::string saved_deck_package_sha256(const fs::path& zip_path) { return package_content_sha256(zip_path); }

fs::path save_deck_build_workflow(const fs::path& data_root, const DeckBuildRequestPreview& request_preview,
                                  const Json& snapshot, const FactProjection& projection, const fs::path& package_path,
                                  std::string_view package_sha256) {
  // Converts the projection to JSON and hands over to the overload below, so both ways of saving
  // pass the same checks.
  return save_deck_build_workflow(data_root, request_preview, snapshot, projection.to_json(), package_path,
                                  package_sha256);
}

fs::path save_deck_build_workflow(const fs::path& data_root, const DeckBuildRequestPreview& request_preview,
                                  const Json& snapshot, const Json& projection, const fs::path& package_path,
                                  std::string_view package_sha256) {
  const Json& request = request_preview.request;
  try {
    validate_contract(request, SCHEMA_ID_DECK_BUILD_REQUEST);
    validate_contract(snapshot, SCHEMA_ID_COLLECTION_SNAPSHOT);
  } catch (const ContractValidationError& error) {
    fail(std::string("Workflow input violates a durable contract: ") + error.what());
  }
  const Json& workflow_id = json_member(request, "sharing_preview_id");
  // The id names the record file: only the form this program writes may.
  if (!workflow_id.is_string() || !is_canonical_uuid(workflow_id.get_ref<const std::string&>())) {
    fail("Workflow input violates a durable contract: the sharing preview ID is not a lower-case UUID.");
  }
  const Json& profile_id = json_member(request, "profile_id");
  // Request and snapshot must name the same profile and the same snapshot, matching the lineage
  // check that load_record repeats.
  if (!profile_id.is_string() || profile_id != json_member(snapshot, "profile_id") ||
      json_member(request, "snapshot_id") != json_member(snapshot, "snapshot_id")) {
    fail("Workflow request and collection lineage do not match.");
  }
  // The ZIP is hashed again from disk, so a package that changed after validation is not recorded
  // under the old hash.
  if (package_content_sha256(package_path) != package_sha256) {
    fail("Saved package content does not match the validated package hash.");
  }
  if (!has_exactly(projection, PROJECTION_KEYS)) fail("Workflow card-fact projection has an unsupported structure.");

  std::error_code error;
  // Stores the resolved location, so that redirecting a link later does not change which package
  // the record means. If resolving fails, the absolute form is used, because loading refuses
  // relative paths.
  const fs::path resolved = fs::canonical(package_path, error);
  Json package = Json::object();
  package["path"] = (error ? fs::absolute(package_path) : resolved).string();
  package["content_sha256"] = package_sha256;
  Json record = Json::object();
  record["schema"] = DECK_BUILD_WORKFLOW_SCHEMA;
  record["workflow_id"] = workflow_id;
  record["profile_id"] = profile_id;
  record["snapshot_id"] = json_member(snapshot, "snapshot_id");
  record["snapshot_sha256"] = sha256_hex(canonical_json_bytes(snapshot));
  record["request"] = request;
  record["reference_deck"] = optional_json(request_preview.reference_deck);
  record["existing_revision"] = optional_json(request_preview.existing_revision);
  record["projection"] = projection;
  record["package"] = std::move(package);
  const std::string bytes = canonical_json_bytes(record);
  // Uses the same byte limit as load_record, so a record too large to be read back is refused
  // before anything is written.
  check_json_limits(bytes, {.max_bytes = static_cast<std::size_t>(MAX_WORKFLOW_RECORD_BYTES)});

  const std::string& id = workflow_id.get_ref<const std::string&>();
  const fs::path folder = deck_build_workflow_folder(data_root, profile_id.get<std::string>());
  const fs::path target = record_path(folder, id);
  // Saving the same workflow twice is allowed: an identical record is kept and the pointer is
  // written again. The same id with other content is refused, because records are never rewritten.
  if (something_at(target)) {
    std::string existing;
    try {
      // Reading no more than the new record's length is enough, since a longer file cannot be
      // equal to it.
      existing = read_stored_file(target, bytes.size());
    } catch (const FileReadError&) {
      fail("Workflow ID already exists with different content.");
    }
    if (existing != bytes) fail("Workflow ID already exists with different content.");
  } else {
    create_parent_folder(target);
    write_immutable(target, bytes);
  }

  Json pointer = Json::object();
  pointer["schema"] = CURRENT_DECK_BUILD_WORKFLOW_SCHEMA;
  pointer["profile_id"] = profile_id;
  pointer["workflow_id"] = id;
  pointer["workflow_sha256"] = sha256_hex(bytes);
  // Written after the record, so that the pointer does not name a record still to be created. An
  // interruption between the two leaves the earlier pointer in place.
  atomic_replace(folder / POINTER_FILE, canonical_json_bytes(pointer), /*sync=*/true);
  return target;
}

WorkflowCandidates list_deck_build_workflow_candidates(const fs::path& data_root, std::string_view profile_id) {
  WorkflowCandidates out;
  // One parser serves all files, so simdjson can reuse its buffers from record to record.
  simdjson::dom::parser parser;
  for (const fs::path& path : record_files(deck_build_workflow_folder(data_root, profile_id))) {
    try {
      out.rows.push_back(candidate_row(path, profile_id, parser));
    } catch (const std::exception& error) {
      // One bad record never hides the others.
      out.warnings.push_back(path.stem().string() + ": " + error.what());
    }
  }
  return out;
}

DeckBuildWorkflowRecord load_deck_build_workflow(const fs::path& data_root, std::string_view profile_id,
                                                 std::string_view workflow_id) {
  const fs::path folder = deck_build_workflow_folder(data_root, profile_id);
  // Without a pointer no record hash is expected, but the record, its snapshot and its package are
  // still verified in full.
  return load_record({data_root, folder, profile_id}, workflow_id, std::nullopt);
}

std::optional<DeckBuildWorkflowRecord> load_current_deck_build_workflow(const fs::path& data_root,
                                                                        std::string_view profile_id) {
  const fs::path folder = deck_build_workflow_folder(data_root, profile_id);
  const fs::path path = folder / POINTER_FILE;
  // No pointer means that no workflow has been made current, which is a normal state. A pointer
  // that exists but cannot be used throws instead.
  if (!something_at(path)) return std::nullopt;
  Json pointer;
  try {
    pointer = parse_stored(read_stored_file(path, MAX_SMALL_FILE_BYTES), MAX_SMALL_FILE_BYTES);
  } catch (const FileReadError& error) {
    fail(std::string("Workflow pointer could not be read: ") + error.what());
  } catch (const JsonError& error) {
    fail(std::string("Workflow pointer could not be read: ") + error.what());
  }
  // The id becomes a path: a "../" or absolute name, braces or upper case
  // never name a file.
  const Json& workflow_id = json_member(pointer, "workflow_id");
  // The exact key check runs first, so the indexed reads after it find their keys and insert
  // nothing.
  if (!has_exactly(pointer,
                   std::array<std::string_view, 4>{"schema", "profile_id", "workflow_id", "workflow_sha256"}) ||
      !text_equals(pointer["schema"], CURRENT_DECK_BUILD_WORKFLOW_SCHEMA) ||
      !text_equals(pointer["profile_id"], profile_id) || !workflow_id.is_string() ||
      !is_canonical_uuid(workflow_id.get_ref<const std::string&>()) || !is_sha256_hex(pointer["workflow_sha256"])) {
    fail(POINTER_UNSUPPORTED);
  }
  // Passing the pointer's hash ties the load to the exact bytes saved; a record edited afterwards
  // is refused even if it is otherwise valid.
  return load_record({data_root, folder, profile_id}, workflow_id.get<std::string>(),
                     pointer["workflow_sha256"].get<std::string>());
}

DeckBuildWorkflowState load_deck_build_workflow_state(const fs::path& data_root, std::string_view profile_id) {
  DeckBuildWorkflowState state;
  const fs::path folder = deck_build_workflow_folder(data_root, profile_id);
  const std::vector<fs::path> files = record_files(folder);
  // Without records there is nothing to dismiss, so the dismissal file is not read.
  if (files.empty()) return state;
  const Json dismissals = read_dismissals(folder, profile_id);
  for (const fs::path& path : files) {
    const std::string id = path.stem().string();
    std::string record_sha256;
    try {
      // One refused record becomes a notice and the loop goes on, so the remaining workflows still
      // load in newest-first order.
      state.workflows.push_back(load_record({data_root, folder, profile_id}, id, std::nullopt, &record_sha256));
    } catch (const DeckWorkflowStorageError& error) {
      WorkflowNotice notice{id, error.code(), error.what(), record_sha256, false};
      // Only a missing package can be hidden, and the stored entry must equal the one this failure
      // would produce. Canonical bytes are compared because key order would otherwise count.
      notice.dismissed =
          notice.warning_code == WORKFLOW_PACKAGE_MISSING && dismissals.contains(id) &&
          canonical_json_bytes(dismissals.at(id)) == canonical_json_bytes(dismissal_entry(record_sha256));
      // A dismissed notice is left out of the warnings but stays among the notices, so a caller
      // can still find it and offer to restore it.
      if (!notice.dismissed) state.warnings.push_back(id + ": " + notice.message);
      state.notices.push_back(std::move(notice));
    }
  }
  return state;
}

DeckBuildWorkflows load_deck_build_workflows(const fs::path& data_root, std::string_view profile_id) {
  DeckBuildWorkflowState state = load_deck_build_workflow_state(data_root, profile_id);
  return {std::move(state.workflows), std::move(state.warnings)};
}

std::vector<WorkflowNotice> load_deck_build_workflow_notices(const fs::path& data_root, std::string_view profile_id) {
  return load_deck_build_workflow_state(data_root, profile_id).notices;
}

void dismiss_missing_package_notice(const fs::path& data_root, std::string_view profile_id,
                                    std::string_view workflow_id) {
  // Loads the folder afresh, with the package hashing this involves, so a dismissal rests on the
  // present state. If the package has returned in the meantime, there is no such notice and the
  // call is refused.
  const std::vector<WorkflowNotice> notices = load_deck_build_workflow_notices(data_root, profile_id);
  const auto notice = std::find_if(notices.begin(), notices.end(),
                                   [&](const WorkflowNotice& n) { return n.workflow_id == workflow_id; });
  if (notice == notices.end() || notice->warning_code != WORKFLOW_PACKAGE_MISSING) fail(ONLY_MISSING_PACKAGE);
  const fs::path folder = deck_build_workflow_folder(data_root, profile_id);
  // Reads the stored entries first and writes them back with the new one, so dismissals of other
  // workflows are kept.
  Json dismissals = read_dismissals(folder, profile_id);
  dismissals[std::string(workflow_id)] = dismissal_entry(notice->workflow_record_sha256);
  write_dismissals(folder, profile_id, std::move(dismissals));
}

void restore_missing_package_notice(const fs::path& data_root, std::string_view profile_id,
                                    std::string_view workflow_id) {
  const fs::path folder = deck_build_workflow_folder(data_root, profile_id);
  Json dismissals = read_dismissals(folder, profile_id);
  // Removing an id that was never dismissed changes nothing, so no check is needed; the file is
  // written in either case. The notice itself reappears at the next load if the package is still
  // missing.
  dismissals.erase(std::string(workflow_id));
  write_dismissals(folder, profile_id, std::move(dismissals));
}

}  // namespace tovrin
