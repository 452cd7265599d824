/*
 * Holds no notes between calls: each operation reads the file afresh, works on that copy and, if
 * it changes something, writes the copy back. Changes run in one order: take the lock with
 * change_lock, load through read_for_change, edit in memory, then write. Edits to a single note
 * meet in update_note, which decides whether an audit row is due, while bulk repairs pass a
 * callback to change_notes. Listings go straight to read without the lock and carry the file
 * status along with the notes. A failure before the final replace leaves only the in-memory copy
 * changed.
 */
#include "state/note_store.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "common/files.h"
#include "common/hashing.h"
#include "common/log_json.h"
#include "common/text_lines.h"
#include "common/unicode_text.h"

namespace tovrin {
namespace fs = std::filesystem;

namespace {

// Stands in when a caller of update gives no reason or an empty one. It reaches the file only if
// an association field really changes.
constexpr const char* DEFAULT_CHANGE_REASON = "player_note_association_update";

// The keys `update` may set; everything else a caller passes is ignored so
// that no caller can rewrite a note's id, source or audit history.
constexpr std::array<const char*, 15> UPDATABLE_FIELDS = {"text",
                                                          "game_id",
                                                          "note_type",
                                                          "turn_number",
                                                          "game_context",
                                                          "deck_identifier",
                                                          "arena_profile_id",
                                                          "association_hint",
                                                          "include_in_export",
                                                          "association_method",
                                                          "association_status",
                                                          "session_game_number",
                                                          "deck_identity_status",
                                                          "association_confidence",
                                                          "ai_attribution_instruction"};

// Stored in the note itself under ai_attribution_instruction, so rewording it affects only notes
// detached afterwards. associate_with_game sets the field back to null.
constexpr const char* UNASSIGNED_INSTRUCTION =
    "Do not attribute this Player Note to any specific game. Treat it only as general player-authored reasoning "
    "or recollection.";
constexpr const char* UNRESOLVED_INSTRUCTION = "Do not attribute this unresolved Player Note to a specific game.";

// The table holds C strings, but comparing them with a std::string compares characters, not
// pointers. The same holds for is_note_type.
bool is_updatable(const std::string& key) {
  return std::find(UPDATABLE_FIELDS.begin(), UPDATABLE_FIELDS.end(), key) != UPDATABLE_FIELDS.end();
}

bool is_note_type(const std::string& type) {
  return std::find(NOTE_TYPES.begin(), NOTE_TYPES.end(), type) != NOTE_TYPES.end();
}

// Only a text id matches: a stored number 5 is not found by "5", whereas game ids go through
// id_text and do match across the two forms.
bool has_note_id(const Json& entry, const std::string& note_id) {
  const Json& id = json_member(entry, "note_id");
  return id.is_string() && id.get_ref<const std::string&>() == note_id;
}

// Older notes carry only one of the two times; both are kept equal so that
// sorting (timestamp) and association (created_at) see the same moment.
void fill_note_times(Json& note) {
  // The test is for a usable value, not just for the key, so a null time is filled too. Two
  // differing times are both left as they are, and a note with neither stays without one and sorts
  // first.
  const bool created = json_truthy(json_member(note, "created_at"));
  const bool stamped = json_truthy(json_member(note, "timestamp"));
  if (!created && stamped) {
    note["created_at"] = note["timestamp"];
  } else if (created && !stamped) {
    note["timestamp"] = note["created_at"];
  }
}

std::string unavailable_message(const fs::path& path, const std::string& reason) {
  return "The notes file " + path.string() + " cannot be used: " + reason;
}

// System and parser messages may lack a final full stop. Adding it here lets read_for_change
// append " Nothing was changed; ..." as a sentence of its own.
std::string sentence(std::string text) {
  if (!text.empty() && text.back() != '.') text += '.';
  return text;
}

}  // namespace

// The base class is initialized before the member, so the message is built from note_id before the
// id is moved away.
NoteNotFoundError::NoteNotFoundError(std::string note_id)
    : std::invalid_argument("No Player Note has the id " + note_id + "."), note_id_(std::move(note_id)) {}

// An empty text counts as a real deck here; add replaces an empty deck with UNASSIGNED_DECK before
// asking.
bool is_real_deck(const Json& deck_identifier) {
  if (!deck_identifier.is_string()) return false;
  const auto& deck = deck_identifier.get_ref<const std::string&>();
  return deck != UNASSIGNED_DECK && deck != UNKNOWN_DECK;
}

// Gives the number 42 and the text "42" the same form, so a note and a game match even if one
// stored the id as a number.
std::string id_text(const Json& id) {
  if (id.is_string()) return id.get<std::string>();
  if (id.is_number()) return plain_json(id);
  return {};
}

std::optional<std::int64_t> positive_whole_number(const Json& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    const auto number = value.get<std::int64_t>();
    if (number >= 1) return number;
    return std::nullopt;
  }
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number >= 1 && number <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(number);
  }
  return std::nullopt;
}

// Call this before touching the association fields, because the row is copied from the note as it
// stands. The caller must also write the list, since only the in-memory note is changed here.
void append_association_audit_row(PlayerNote& note, std::string_view reason, const std::string& changed_at) {
  if (note.contains("association_history") && !note["association_history"].is_array()) {
    // A damaged history is kept aside once, never silently dropped: it may
    // be the only record of an earlier association.
    if (!note.contains("association_history_recovery")) {
      note["association_history_recovery"] = note["association_history"];
    }
    note["association_history"] = Json::array();
  }
  const Json& context = json_member(note, "game_context");
  Json row = Json::object();
  row["changed_at"] = changed_at;
  row["reason"] = std::string(reason);
  for (const char* key : {"game_id", "deck_identifier", "deck_identity_status", "session_game_number",
                          "association_method", "association_confidence", "association_status"}) {
    // Each of these keys is put in the row even if the note lacks it, so rows have the same shape.
    row[key] = json_member(note, key);
  }
  // The context must be copied before the next statement: that one may insert association_history
  // into the note, and growing an ordered object can move its members and leave the reference
  // dangling.
  row["game_context"] = context.is_object() ? context : Json::object();
  // If the note has no history yet, the lookup creates a null, which push_back turns into a list.
  note["association_history"].push_back(std::move(row));
}

NoteStore::NoteStore(fs::path path, Clock now) : path_(std::move(path)), now_(std::move(now)) {}

std::string NoteStore::now_text() const { return local_iso_with_offset(now_()); }

// The checks run from cheap to costly and the first one that fails supplies the reason. A missing
// file returns early with the default status and an empty list, which lets the first add start
// from nothing.
NoteStore::Contents NoteStore::read() const {
  Contents out;
  std::error_code status_error;
  const fs::file_status status = fs::status(path_, status_error);
  // This has to come before the error check: a missing file may set the error code as well, and
  // would then be reported as unavailable instead of missing.
  if (status.type() == fs::file_type::not_found) return out;
  auto unavailable = [&](const std::string& reason) {
    out.status = {NoteFileState::unavailable, unavailable_message(path_, reason)};
    out.entries = Json::array();
    return out;
  };
  if (status_error) return unavailable(sentence("it could not be examined: " + status_error.message()));
  // The status follows links, so a link to a regular file passes, while a folder or a device is
  // refused before it is opened.
  if (status.type() != fs::file_type::regular) return unavailable("it is not a file.");

  const JsonReadLimits limits;
  std::error_code size_error;
  const auto size = fs::file_size(path_, size_error);
  if (size_error) return unavailable(sentence("it could not be read: " + size_error.message()));
  // Checking the size first avoids loading an oversized file and lets the message name the limit.
  // The limit is passed again to the read below because the file can grow in between.
  if (size > limits.max_bytes) {
    return unavailable("it is larger than the limit of " + std::to_string(limits.max_bytes) + " bytes.");
  }
  std::string bytes;
  try {
    bytes = read_regular_file(path_, limits.max_bytes);
  } catch (const std::exception& error) {
    return unavailable(sentence(std::string("it could not be read: ") + error.what()));
  }
  if (!is_valid_utf8(bytes)) return unavailable("it is not valid UTF-8 text.");
  std::optional<Json> parsed;
  try {
    // The fast reader takes no limits, so size and depth have to be checked before it sees the
    // bytes.
    check_json_limits(bytes, limits);
    // The fast reader of the log lines builds the same value three times
    // as quickly; what it refuses goes to the reader that can say why.
    parsed = parse_log_json_line(bytes);
    if (!parsed) parsed = parse_json_untrusted(bytes, limits);
  } catch (const JsonError& error) {
    return unavailable(sentence(std::string("it is not valid JSON. ") + error.what()));
  }
  if (!parsed->is_array()) return unavailable("it does not hold a list of notes.");
  for (Json& entry : *parsed) {
    if (entry.is_object()) fill_note_times(entry);
  }
  out.status = {NoteFileState::available, {}};
  out.entries = std::move(*parsed);
  return out;
}

// The caller must keep the result in a named local until its write is done; a discarded result
// would end the lock at once. When nothing is returned because the folder is missing, the read
// that follows finds no file: update_note throws NoteNotFoundError, remove returns false and
// change_notes returns 0, so none of them writes unlocked.
std::optional<ExclusiveFileLock> NoteStore::change_lock(bool create_folder) const {
  // Two processes (the desktop and a second copy, or a command line) that
  // each read the list, add their note and replace the file would drop each
  // other's notes; the lock makes the second read wait for the first write.
  fs::path lock_file = path_;
  // Appends to the file name without adding a path separator. The lock needs its own file because
  // atomic_replace puts a new file in place of the notes file, and a lock on the old one would not
  // hold back a process that opens the new one.
  lock_file += LOCK_FILE_SUFFIX;
  std::error_code error;
  // Without its folder there is no file to change; only adding makes one.
  const fs::path folder = path_.parent_path().empty() ? fs::path(".") : path_.parent_path();
  // A bare file name has an empty parent path, which is not a directory, so "." was put in its
  // place above. An error during this test also counts as no folder.
  if (!create_folder && !fs::is_directory(folder, error)) {
    return std::nullopt;
  }
  try {
    // The folder has to exist before the lock file can be created in it.
    create_parent_folder(path_);
    return std::optional<ExclusiveFileLock>(std::in_place, lock_file);
  } catch (const FileWriteError& failure) {
    throw NoteStoreError(std::string(failure.what()) + " Nothing was changed.");
  }
}

// Call this with the lock already held, or another process could write between this read and the
// caller's write. A missing file is no error and gives an empty list.
Json NoteStore::read_for_change() const {
  Contents contents = read();
  if (contents.status.state == NoteFileState::unavailable) {
    // Writing now would replace whatever the file holds with only the new
    // state, and storage cleanup relies on that content to keep games.
    throw NoteStoreError(contents.status.problem +
                         " Nothing was changed; repair the file or move it aside to save notes again.");
  }
  // A member of a local is not moved automatically on return, so without std::move the whole list
  // would be copied.
  return std::move(contents.entries);
}

void NoteStore::write(const Json& entries) const {
  const std::string text = report_json(entries, false);
  try {
    // The text is held to the reader's limits before it replaces the file; otherwise one long note
    // could be saved and then make the whole file unavailable at the next read.
    check_json_limits(text);
  } catch (const JsonError& error) {
    throw NoteStoreError("The notes could not be saved to " + path_.string() + ": " + error.what() +
                         " Nothing was changed.");
  }
  try {
    create_parent_folder(path_);
    atomic_replace(path_, text, true);
  } catch (const FileWriteError& error) {
    throw NoteStoreError(std::string(error.what()) + " Nothing was changed.");
  }
}

bool note_included_in_export(const Json& note) {
  // One return serves two cases: an entry that is not an object gives false, and a note without
  // the key gives true. It also guards the lookup below, since reading a missing key from a const
  // object is undefined. A null, 1 or "true" under the key gives false.
  if (!note.is_object() || !note.contains("include_in_export")) return note.is_object();
  const Json& include = note["include_in_export"];
  return include.is_boolean() && include.get<bool>();
}

// Reads and parses the whole file just for the status. Use listing when the notes are needed too,
// because the file can change between two calls.
NoteFileStatus NoteStore::file_status() const { return read().status; }

std::vector<PlayerNote> NoteStore::list(const NoteListFilter& filter) const { return listing(filter).notes; }

// The filters combine, so a note must pass each one that is set.
NoteStore::Listing NoteStore::listing(const NoteListFilter& filter) const {
  Contents contents = read();
  std::vector<PlayerNote> notes;
  for (Json& entry : contents.entries) {
    if (!entry.is_object()) continue;
    if (filter.deck_identifier) {
      const Json& deck = json_member(entry, "deck_identifier");
      if (!deck.is_string() || deck.get_ref<const std::string&>() != *filter.deck_identifier) continue;
    }
    // A note without a game has an empty id text, so a filter holding an empty text selects
    // exactly the notes that have no usable game id.
    if (filter.game_id && id_text(json_member(entry, "game_id")) != *filter.game_id) continue;
    if (filter.included_only && !note_included_in_export(entry)) continue;
    notes.push_back(std::move(entry));
  }
  // The view points into the note and saves a copy for each comparison. A timestamp that is not
  // text counts as empty.
  auto stamp = [](const Json& note) -> std::string_view {
    const Json& value = json_member(note, "timestamp");
    return value.is_string() ? std::string_view(value.get_ref<const std::string&>()) : std::string_view();
  };
  // Stamps are compared as text, not as moments, so offsets are not taken into account.
  std::stable_sort(notes.begin(), notes.end(), [&](const Json& a, const Json& b) { return stamp(a) < stamp(b); });
  return {std::move(contents.status), std::move(notes)};
}

// Input is checked and the note is built before the lock is taken, so refused input creates no
// folder and other processes wait only for the read and the write.
PlayerNote NoteStore::add(const PlayerNoteInput& input) const {
  if (!has_visible_text(input.text)) throw NoteInputError(EMPTY_NOTE_MESSAGE);
  if (!is_note_type(input.note_type)) throw NoteInputError("Unknown note type: " + input.note_type);
  if (input.game_context && !input.game_context->is_object()) {
    throw NoteInputError("The game context of a note must be an object.");
  }
  // An empty optional text is treated like an unset one, here and for the game, timestamp and
  // identity status. With no deck given, deck becomes UNASSIGNED_DECK and the identity status
  // "unassigned"; with "Red Aggro" it is "known". UNKNOWN_DECK also gives "unassigned" unless the
  // caller passes a status.
  const std::string deck =
      input.deck_identifier && !input.deck_identifier->empty() ? *input.deck_identifier : UNASSIGNED_DECK;
  const bool real_deck = is_real_deck(Json(deck));
  const bool has_game = input.game_id && !input.game_id->empty();
  const std::string stamp = input.timestamp && !input.timestamp->empty() ? *input.timestamp : now_text();

  PlayerNote note = Json::object();
  // The object keeps insertion order, so the order of these assignments is the key order in the
  // file.
  note["note_id"] = new_uuid4();
  note["source"] = "player_authored";
  note["note_type"] = input.note_type;
  note["text"] = input.text;
  note["deck_identifier"] = deck;
  note["deck_identity_status"] = input.deck_identity_status && !input.deck_identity_status->empty()
                                     ? *input.deck_identity_status
                                     : std::string(real_deck ? "known" : "unassigned");
  note["game_id"] = optional_json(input.game_id);
  note["turn_number"] = optional_json(input.turn_number);
  note["session_game_number"] = optional_json(input.session_game_number);
  note["created_at"] = stamp;
  note["timestamp"] = stamp;
  note["include_in_export"] = input.include_in_export;
  note["evidence_status"] = "player_reasoning_or_recollection";
  note["association_hint"] = optional_json(input.association_hint);
  note["association_method"] = has_game ? "explicit_game_selection" : "pending_context";
  note["association_confidence"] = has_game ? "high" : "unattached";
  note["game_context"] = input.game_context ? *input.game_context : Json::object();

  // Not used by name, but it must be taken before the read and live to the end of the function.
  const auto lock = change_lock(true);
  Json entries = read_for_change();
  entries.push_back(note);
  write(entries);
  return note;
}

// Both a refused change and a failed write leave the file alone, since the edits are made on the
// loaded copy. If several notes share the id, only the first is changed.
PlayerNote NoteStore::update_note(const std::string& note_id, const Json& changes, const std::string& reason) const {
  if (!changes.is_object()) throw NoteInputError("The changes to a note must be an object of fields.");
  const auto lock = change_lock(false);
  Json entries = read_for_change();
  auto found =
      std::find_if(entries.begin(), entries.end(), [&](const Json& entry) { return has_note_id(entry, note_id); });
  if (found == entries.end()) throw NoteNotFoundError(note_id);
  Json& note = *found;
  const std::string now = now_text();

  // Values are compared, so passing a field with its present value adds no row, and several
  // changed fields share one row. association_hint, ai_attribution_instruction and text are not
  // association fields, and changing only those adds none either.
  const bool association_changes =
      std::any_of(ASSOCIATION_FIELDS.begin(), ASSOCIATION_FIELDS.end(),
                  [&](const char* key) { return changes.contains(key) && changes.at(key) != json_member(note, key); });
  // Must come before the loop: when a note moves from game "A" to "B", the row has to hold "A".
  if (association_changes) append_association_audit_row(note, reason, now);
  for (auto it = changes.begin(); it != changes.end(); ++it) {
    // A null is stored as null; it does not remove the key.
    if (is_updatable(it.key())) note[it.key()] = it.value();
  }
  // Stamped even when no value differed or all keys were ignored.
  note["updated_at"] = now;
  write(entries);
  return note;
}

PlayerNote NoteStore::update(const std::string& note_id, const Json& changes,
                             const std::optional<std::string>& association_change_reason) const {
  const std::string reason = association_change_reason && !association_change_reason->empty()
                                 ? *association_change_reason
                                 : std::string(DEFAULT_CHANGE_REASON);
  return update_note(note_id, changes, reason);
}

// White space is stripped only to test for a blank id. The id is stored unstripped, so it still
// equals the game's own id text, and a numeric 42 is stored as "42".
PlayerNote NoteStore::associate_with_game(const std::string& note_id, const Json& game) const {
  const std::string game_id = strip_white_space(id_text(json_member(game, "game_id")));
  if (game_id.empty()) throw NoteInputError(GAME_WITHOUT_ID_MESSAGE);
  Json context = Json::object();
  // This snapshot replaces the note's whole game_context; the previous one survives in the audit
  // row.
  for (const char* key : {"opponent_name", "opponent_commander", "session_game_number", "started_at",
                          "arena_profile_id", "arena_profile_label"}) {
    context[key] = json_member(game, key);
  }
  Json changes = Json::object();
  changes["game_id"] = id_text(json_member(game, "game_id"));
  changes["deck_identifier"] = json_member(game, "deck_identifier");
  changes["arena_profile_id"] = json_member(game, "arena_profile_id");
  changes["deck_identity_status"] = "known";
  changes["association_status"] = "assigned";
  // Clears the live-game hint so that the note no longer asks for automatic association.
  changes["association_hint"] = nullptr;
  // The "player_" prefix carries meaning: reconcile_session_numbers leaves notes with such methods
  // alone. The two detachments use it too.
  changes["association_method"] = "player_corrected_before_package";
  changes["association_confidence"] = "player_confirmed";
  changes["game_context"] = std::move(context);
  changes["ai_attribution_instruction"] = nullptr;
  // The key is left out when the game has no valid number, so a note that already says 3 keeps 3
  // instead of being overwritten with null.
  if (const auto number = positive_whole_number(json_member(game, "session_game_number"))) {
    changes["session_game_number"] = *number;
  }
  return update_note(note_id, changes, "player_selected_reassociation");
}

namespace {

// The player's two ways of detaching a note: the instruction tells the
// outside assistant how far the note may still be read.
struct Detachment {
  // Goes into the audit row only; the other members become fields of the note.
  const char* reason;
  const char* status;
  const char* method;
  const char* confidence;
  const char* instruction;
};

constexpr Detachment TO_UNASSIGNED = {"player_converted_to_unassigned", "unassigned",
                                      "player_confirmed_unassigned_before_package", "unassigned",
                                      UNASSIGNED_INSTRUCTION};
constexpr Detachment TO_UNRESOLVED = {"player_kept_unresolved", "unresolved", "player_kept_unresolved", "uncertain",
                                      UNRESOLVED_INSTRUCTION};

// Deck, Session Game number and context are kept simply because they are not listed here, as
// update_note touches only the keys it is given. The cleared game id remains readable in the audit
// row.
Json detachment_changes(const Detachment& detachment) {
  Json changes = Json::object();
  changes["game_id"] = nullptr;
  changes["association_status"] = detachment.status;
  changes["association_hint"] = nullptr;
  changes["association_method"] = detachment.method;
  changes["association_confidence"] = detachment.confidence;
  changes["ai_attribution_instruction"] = detachment.instruction;
  return changes;
}

}  // namespace

PlayerNote NoteStore::convert_to_unassigned(const std::string& note_id) const {
  return update_note(note_id, detachment_changes(TO_UNASSIGNED), TO_UNASSIGNED.reason);
}

PlayerNote NoteStore::keep_unresolved(const std::string& note_id) const {
  return update_note(note_id, detachment_changes(TO_UNRESOLVED), TO_UNRESOLVED.reason);
}

// include_in_export is not an association field, so no audit row is written and the note stays
// attached to its game.
PlayerNote NoteStore::exclude_from_ai_packages(const std::string& note_id) const {
  Json changes = Json::object();
  changes["include_in_export"] = false;
  return update_note(note_id, changes, DEFAULT_CHANGE_REASON);
}

// Unlike update_note, this acts on every entry with the id, so duplicates go together.
bool NoteStore::remove(const std::string& note_id) const {
  const auto lock = change_lock(false);
  Json entries = read_for_change();
  Json kept = Json::array();
  for (Json& entry : entries) {
    if (!has_note_id(entry, note_id)) kept.push_back(std::move(entry));
  }
  // Moving entries out does not shorten the source list, so the sizes can still be compared: 3
  // entries with one match leave 2 and are written, while 3 and 3 means nothing matched.
  if (kept.size() == entries.size()) return false;
  write(kept);
  return true;
}

// The callback must return true whenever it edits a note. An edit reported as false is lost if no
// other call returns true, and saved uncounted if one does. The lock is held throughout, so the
// callback must not call a changing operation of the store.
int NoteStore::change_notes(const std::function<bool(PlayerNote&, const std::string&)>& change) const {
  const auto lock = change_lock(false);
  Json entries = read_for_change();
  const std::string now = now_text();
  int changed = 0;
  for (Json& entry : entries) {
    if (entry.is_object() && change(entry, now)) ++changed;
  }
  if (changed > 0) write(entries);
  return changed;
}

// The map points into `games`, so that list must outlive it and must not be changed meanwhile.
// Anything other than a list gives an empty map.
std::unordered_map<std::string, const Json*> games_by_id(const Json& games) {
  std::unordered_map<std::string, const Json*> by_id;
  if (!games.is_array()) return by_id;
  for (const Json& game : games) {
    const std::string id = id_text(json_member(game, "game_id"));
    if (!id.empty()) by_id[id] = &game;
  }
  return by_id;
}

// A second run with the same games changes nothing and returns 0, because notes that already agree
// are skipped before a row is added.
int NoteStore::reconcile_arena_profile_scopes(const Json& games) const {
  const auto by_id = games_by_id(games);
  return change_notes([&](PlayerNote& note, const std::string& now) {
    const std::string id = id_text(json_member(note, "game_id"));
    if (id.empty()) return false;
    const auto found = by_id.find(id);
    if (found == by_id.end()) return false;
    const Json& game = *found->second;
    const Json& deck = json_member(game, "deck_identifier");
    // A game without a deck is passed over, since copying its empty value would wipe the note's
    // deck. A missing profile does not stop the change: it is copied as it is and replaces the
    // note's old one.
    if (!json_truthy(deck)) return false;
    const Json& profile = json_member(game, "arena_profile_id");
    if (json_member(note, "deck_identifier") == deck && json_member(note, "arena_profile_id") == profile) return false;
    // Recorded before the assignments below, so the row keeps the old deck and profile.
    append_association_audit_row(note, "arena_profile_scope_migration", now);
    note["deck_identifier"] = deck;
    note["arena_profile_id"] = profile;
    // Setting a key on a text or a number would throw, so a context that is not an object is
    // replaced first. Its other keys are kept when it is one.
    if (!json_member(note, "game_context").is_object()) note["game_context"] = Json::object();
    note["game_context"]["arena_profile_id"] = profile;
    note["game_context"]["arena_profile_label"] = json_member(game, "arena_profile_label");
    note["updated_at"] = now;
    return true;
  });
}

}  // namespace tovrin
