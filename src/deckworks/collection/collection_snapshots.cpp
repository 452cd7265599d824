/*
 * Stores confirmed collection previews as snapshot files named after their ids and keeps one
 * pointer per profile to the current snapshot. Confirmation checks the preview, loads and verifies
 * what is current, writes the snapshot file and replaces the pointer last, so the pointer names a
 * file that is already in place. Loading the current snapshot goes the other way: pointer,
 * snapshot bytes, hash, JSON, contract, then identity. Loading by id skips the pointer and the
 * hash. Failures caught on these paths leave as CollectionStorageError.
 */
#include "deckworks/collection/collection_snapshots.h"

#include <string>
#include <system_error>

#include "common/files.h"
#include "common/hashing.h"
#include "common/unicode_text.h"
#include "deckworks/deckworks_storage.h"
#include "state/app_paths.h"
#include "state/record_contracts.h"

namespace tovrin {
namespace fs = std::filesystem;

namespace {

constexpr const char* READ_UNSAFE = "Saved collection state could not be read safely: ";
constexpr const char* NOT_AN_OBJECT = "Saved collection state is not a JSON object.";
constexpr const char* UNSUPPORTED_POINTER = "Current collection pointer has an unsupported structure.";
constexpr const char* DIFFERENT_CONTENT = "Snapshot ID already exists with different content.";

// Because control does not come back from here, a catch block can end with this call and the code
// after it can rely on the value its try block assigned.
[[noreturn]] void fail_snapshot(const std::string& message) { throw CollectionStorageError(message); }

// The id goes into the path unchecked. Each caller tests it with is_canonical_uuid first, and a
// new caller must do the same.
fs::path snapshot_path(const fs::path& profile_folder, std::string_view snapshot_id) {
  return profile_folder / "snapshots" / (std::string(snapshot_id) + ".json");
}

// Whether anything (a file, a folder, a link, a FIFO) lies at `path`.  A
// name that cannot even be examined counts as present, so the read that
// follows reports why.
Json parse_stored_object(const std::string& bytes) {
  Json value;
  try {
    // The pointer is parsed under the snapshot's ceiling too; its own smaller ceiling was already
    // applied when the file was read.
    value = parse_json_untrusted(bytes, {.max_bytes = MAX_COLLECTION_SNAPSHOT_BYTES});
  } catch (const JsonError& error) {
    fail_snapshot(std::string(READ_UNSAFE) + error.what());
  }
  // An array, a number or a bare null is valid JSON as well. Refusing it here lets callers look up
  // members without testing the type again.
  if (!value.is_object()) fail_snapshot(NOT_AN_OBJECT);
  return value;
}

// A value of another type counts as different text, so a number or null in a text field ends in
// the caller's ordinary mismatch message.
bool text_equals(const Json& value, std::string_view expected) {
  return value.is_string() && value.get_ref<const std::string&>() == expected;
}

void validate_snapshot(const Json& record, const char* sentence) {
  try {
    validate_contract(record, SCHEMA_ID_COLLECTION_SNAPSHOT);
  } catch (const ContractValidationError& error) {
    fail_snapshot(std::string(sentence) + error.what());
  }
}

// The exact file bytes are kept beside the parsed record because confirmation compares them with
// the canonical bytes of the new preview.
struct CurrentSnapshot {
  std::string snapshot_id;
  std::string bytes;
  Json record;
};

// Returns none just when nothing lies at the pointer's path. A pointer that exists but fails a
// check throws, so damage is not mistaken for a profile without a collection.
std::optional<CurrentSnapshot> load_current(const fs::path& folder, std::string_view profile_id) {
  const fs::path pointer_path = folder / CURRENT_COLLECTION_FILE;
  if (!something_at(pointer_path)) return std::nullopt;
  std::string pointer_bytes;
  try {
    pointer_bytes = read_stored_file(pointer_path, MAX_COLLECTION_POINTER_BYTES);
  } catch (const FileReadError& error) {
    fail_snapshot(std::string(READ_UNSAFE) + error.what());
  }
  const Json pointer = parse_stored_object(pointer_bytes);

  // Four members and all four names present means exactly these keys: a fifth key fails the size
  // test, a missing one fails its contains test.
  if (pointer.size() != 4 || !pointer.contains("schema") || !pointer.contains("profile_id") ||
      !pointer.contains("snapshot_id") || !pointer.contains("snapshot_sha256") ||
      !text_equals(json_member(pointer, "schema"), CURRENT_COLLECTION_SCHEMA)) {
    fail_snapshot(UNSUPPORTED_POINTER);
  }
  // The pointer repeats the profile id, so one copied in from another profile's folder is refused.
  if (!text_equals(json_member(pointer, "profile_id"), profile_id))
    fail_snapshot("Current collection pointer belongs to another profile.");
  const Json& id_value = json_member(pointer, "snapshot_id");
  if (!id_value.is_string() || !has_visible_text(id_value.get_ref<const std::string&>())) {
    fail_snapshot("Current collection pointer has no snapshot ID.");
  }
  // The id becomes a file name: only the form this store writes may, so a
  // pointer that was tampered with cannot lead the read out of the folder.
  const std::string& snapshot_id = id_value.get_ref<const std::string&>();
  if (!is_canonical_uuid(snapshot_id)) fail_snapshot(UNSUPPORTED_POINTER);

  std::string bytes;
  try {
    bytes = read_stored_file(snapshot_path(folder, snapshot_id), MAX_COLLECTION_SNAPSHOT_BYTES);
  } catch (const FileReadError& error) {
    fail_snapshot(std::string("Current collection snapshot is unavailable: ") + error.what());
  }
  // The hash covers the raw bytes and is compared before parsing, so even a change of white space
  // alone is a mismatch.
  if (!text_equals(json_member(pointer, "snapshot_sha256"), sha256_hex(bytes))) {
    fail_snapshot("Current collection snapshot hash does not match its pointer.");
  }
  Json record = parse_stored_object(bytes);
  validate_snapshot(record, "Current collection snapshot is invalid: ");
  // A matching hash shows that these are the bytes the pointer names, not that the record inside
  // carries the same profile and id.
  if (!text_equals(json_member(record, "profile_id"), profile_id) ||
      !text_equals(json_member(record, "snapshot_id"), snapshot_id)) {
    fail_snapshot("Current collection snapshot identity does not match its pointer.");
  }
  // snapshot_id refers into the local pointer object and is copied out here; the possibly large
  // bytes and record are moved.
  return CurrentSnapshot{snapshot_id, std::move(bytes), std::move(record)};
}

}  // namespace

fs::path collection_profile_folder(const fs::path& data_root, std::string_view profile_id) {
  return user_data_root(data_root) / "collections" / folder_key(profile_id);
}

fs::path confirm_collection_import(const Json& preview, const fs::path& data_root,
                                   std::string_view confirmed_profile_id, std::string_view confirmed_source_sha256) {
  try {
    validate_contract(preview, SCHEMA_ID_COLLECTION_SNAPSHOT);
  } catch (const ContractValidationError& error) {
    fail_snapshot(std::string("Collection preview is invalid: ") + error.what());
  }
  // Reading the state as text without a type test relies on the contract check just above, so that
  // check has to stay first.
  const std::string& state = json_member(preview, "validation_state").get_ref<const std::string&>();
  if (state != "valid" && state != "valid_with_warnings")
    fail_snapshot("Only a valid collection preview can be confirmed.");
  if (!text_equals(json_member(preview, "profile_id"), confirmed_profile_id)) {
    fail_snapshot("Confirmed profile does not match the collection preview.");
  }
  if (!text_equals(json_member(json_member(preview, "source_artifact"), "sha256"), confirmed_source_sha256)) {
    fail_snapshot("Confirmed source hash does not match the collection preview.");
  }

  // The contract accepts a UUID in either letter case; a file name, and so
  // the pointer's later check, needs the one form.
  const std::string& snapshot_id = json_member(preview, "snapshot_id").get_ref<const std::string&>();
  if (!is_canonical_uuid(snapshot_id)) {
    fail_snapshot("Collection preview is invalid: $.snapshot_id: expected lower-case UUID");
  }

  const fs::path folder = collection_profile_folder(data_root, confirmed_profile_id);
  // Loading also verifies the current snapshot, so a damaged pointer or file stops the
  // confirmation before anything is written.
  const std::optional<CurrentSnapshot> current = load_current(folder, confirmed_profile_id);

  // The same bytes are compared, stored and hashed, which keeps the pointer's hash in step with
  // the file.
  const std::string bytes = canonical_json_bytes(preview);
  const fs::path target = snapshot_path(folder, snapshot_id);

  // This comes before the stale test: a preview that is already current names its predecessor in
  // replaces_snapshot_id, not itself, and would be refused there.
  if (current && current->snapshot_id == snapshot_id) {
    if (current->bytes == bytes) return target;
    fail_snapshot(DIFFERENT_CONTENT);
  }
  const Json& replaces = json_member(preview, "replaces_snapshot_id");
  // With A current, a preview must say it replaces A; if B was confirmed meanwhile, it is refused.
  // With no current snapshot the member must be null.
  const bool replaces_current = current ? text_equals(replaces, current->snapshot_id) : replaces.is_null();
  if (!replaces_current) fail_snapshot("Collection preview is stale; current snapshot changed before confirmation.");

  if (something_at(target)) {
    std::string existing;
    try {
      existing = read_stored_file(target, MAX_COLLECTION_SNAPSHOT_BYTES);
    } catch (const FileReadError& error) {
      fail_snapshot(std::string("Existing collection snapshot could not be verified: ") + error.what());
    }
    if (existing != bytes) fail_snapshot(DIFFERENT_CONTENT);
  } else {
    try {
      create_parent_folder(target);
      // Linked into place, never renamed over: a snapshot that appeared
      // meanwhile is compared, not replaced.
      write_immutable(target, bytes);
    } catch (const FileWriteError& error) {
      fail_snapshot(std::string("Collection snapshot could not be saved: ") + error.what());
    }
  }

  // load_current accepts exactly these four members, so a member added here needs a matching
  // change there.
  Json pointer = Json::object();
  pointer["schema"] = CURRENT_COLLECTION_SCHEMA;
  pointer["profile_id"] = confirmed_profile_id;
  pointer["snapshot_id"] = snapshot_id;
  pointer["snapshot_sha256"] = sha256_hex(bytes);
  try {
    atomic_replace(folder / CURRENT_COLLECTION_FILE, canonical_json_bytes(pointer), /*sync=*/true);
  } catch (const FileWriteError& error) {
    fail_snapshot(std::string("Current collection was not changed because its pointer could not be saved: ") +
                  error.what());
  }
  return target;
}

std::optional<Json> load_current_collection_snapshot(const fs::path& data_root, std::string_view profile_id) {
  std::optional<CurrentSnapshot> current = load_current(collection_profile_folder(data_root, profile_id), profile_id);
  if (!current) return std::nullopt;
  return std::move(current->record);
}

// The record's own profile and id are compared with the arguments, so a file renamed to another id
// or copied from another profile is refused.
Json load_collection_snapshot(const fs::path& data_root, std::string_view profile_id, std::string_view snapshot_id) {
  if (!is_canonical_uuid(snapshot_id)) {
    fail_snapshot(std::string(READ_UNSAFE) + "the snapshot ID is not a lower-case UUID.");
  }
  std::string bytes;
  try {
    bytes = read_stored_file(snapshot_path(collection_profile_folder(data_root, profile_id), snapshot_id),
                             MAX_COLLECTION_SNAPSHOT_BYTES);
  } catch (const FileReadError& error) {
    fail_snapshot(std::string(READ_UNSAFE) + error.what());
  }
  Json record = parse_stored_object(bytes);
  validate_snapshot(record, "Saved collection snapshot is invalid: ");
  if (!text_equals(json_member(record, "profile_id"), profile_id) ||
      !text_equals(json_member(record, "snapshot_id"), snapshot_id)) {
    fail_snapshot("Saved collection snapshot identity does not match the requested lineage.");
  }
  return record;
}

}  // namespace tovrin
