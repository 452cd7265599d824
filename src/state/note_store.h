// Player Notes: the player's own short texts about their games, kept in one
// JSON list, `player_notes.json` in the analysis root (callers give the
// path).  Reads and rewrites that file whole; it is written indented by 2
// with characters outside ASCII kept, without a final line end, and always
// replaced in one step so a reader never sees half of it.
//
// Notes are ordered JSON objects (`PlayerNote`): every key the store does
// not know, and its place, survives every rewrite, and so do list entries
// that are not objects (every operation passes over them).  Each change to a
// note's association first appends an audit row holding the association
// as it was.
//
// A notes file that exists but cannot be used (unreadable, not UTF-8, not
// valid JSON within the size and depth limits, or not a list) is
// "unavailable", never "empty": listings give no notes, every change
// refuses with NoteStoreError, and the file stays byte for byte.  Storage
// cleanup reads `listing()` (notes and status at once) so that it never
// mistakes such a file for a player without notes.  Reading never writes:
// the created_at/timestamp fill of older notes happens in memory and
// reaches the file with the next change, so a listing in the parse child
// cannot overwrite a note the desktop saved meanwhile.  Every change holds
// a lock file beside the notes file from its read to its write, so changes
// made by several processes at once all reach the file.
//
// Called by the desktop's notes window and package builder (every
// operation), the dashboard data and the AI Analysis Package (list), and
// storage cleanup (listing).  The automatic association operations are
// declared here and live in note_association.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/clock.h"
#include "common/files.h"
#include "common/json.h"

namespace tovrin {

// The notes file cannot be used, or could not be written; the message
// names the file and the reason.  Nothing stored was changed.
class NoteStoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A value the player gave that cannot be stored ("Enter your note before
// saving.", "Unknown note type: ...", "The selected game does not have a
// valid game ID.") or that does not fit a note's fields.
class NoteInputError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// No note has the requested id.
class NoteNotFoundError : public std::invalid_argument {
 public:
  explicit NoteNotFoundError(std::string note_id);
  const std::string& note_id() const { return note_id_; }

 private:
  std::string note_id_;
};

// One note as stored: an ordered object whose keys, in the order `add`
// writes them, are note_id, source, note_type, text, deck_identifier,
// deck_identity_status, game_id, turn_number, session_game_number,
// created_at, timestamp, include_in_export, evidence_status,
// association_hint, association_method, association_confidence and
// game_context; the operations append updated_at, arena_profile_id,
// association_status, ai_attribution_instruction, associated_after_parse,
// association_history and association_history_recovery.
using PlayerNote = Json;

inline constexpr const char* NOTES_FILE_NAME = "player_notes.json";

// A note attached to no deck, and a note whose deck is still to be found
// from its game.
inline constexpr const char* UNASSIGNED_DECK = "__unassigned__";
inline constexpr const char* UNKNOWN_DECK = "__unknown_deck__";

inline constexpr std::array<const char*, 14> NOTE_TYPES = {"intention_decision",
                                                           "decision",
                                                           "possible_mistake",
                                                           "missed_opportunity",
                                                           "intention",
                                                           "opponent_threat",
                                                           "card_performance",
                                                           "turning_point",
                                                           "mulligan_decision",
                                                           "post_game_reflection",
                                                           "other",
                                                           "observation",
                                                           "mistake",
                                                           "mulligan_reasoning"};
inline constexpr const char* DEFAULT_NOTE_TYPE = "observation";

// The fields an audit row protects: a change to any of them through
// `update` first records the association as it was.
inline constexpr std::array<const char*, 9> ASSOCIATION_FIELDS = {"game_id",
                                                                  "game_context",
                                                                  "deck_identifier",
                                                                  "arena_profile_id",
                                                                  "association_method",
                                                                  "association_status",
                                                                  "session_game_number",
                                                                  "deck_identity_status",
                                                                  "association_confidence"};

inline constexpr const char* EMPTY_NOTE_MESSAGE = "Enter your note before saving.";
inline constexpr const char* GAME_WITHOUT_ID_MESSAGE = "The selected game does not have a valid game ID.";

// What `add` takes; the notes window fills it.  Unset members take the
// defaults of the stored note (see PlayerNote).
struct PlayerNoteInput {
  std::string text;
  std::string note_type = DEFAULT_NOTE_TYPE;
  std::optional<std::string> deck_identifier;
  std::optional<std::string> game_id;
  std::optional<std::int64_t> turn_number;
  std::optional<std::int64_t> session_game_number;
  std::optional<std::string> timestamp;         // created_at and timestamp; now when unset
  bool include_in_export = true;                // whether the note may enter AI packages
  std::optional<std::string> association_hint;  // "live_game" for the live game
  std::optional<Json> game_context;             // an object when set
  std::optional<std::string> deck_identity_status;
};

enum class NoteFileState {
  missing,      // no file yet: no notes
  available,    // a list was read
  unavailable,  // the file exists but cannot be used
};

struct NoteFileStatus {
  NoteFileState state = NoteFileState::missing;
  std::string problem;  // a sentence naming the file and the reason, when unavailable
};

struct NoteListFilter {
  std::optional<std::string> deck_identifier;  // notes of exactly this deck
  std::optional<std::string> game_id;          // notes of this game (compared as text)
  bool included_only = false;                  // only notes that may enter AI packages
};

class NoteStore {
 public:
  using Clock = std::function<SystemTime()>;

  // `now` dates created_at, updated_at and audit rows (local time with its
  // offset, to the second).
  explicit NoteStore(
      std::filesystem::path path, Clock now = [] { return std::chrono::system_clock::now(); });

  const std::filesystem::path& path() const { return path_; }

  // Whether the file is missing, usable or unavailable (and why).
  NoteFileStatus file_status() const;

  // The notes that pass `filter`, sorted by their timestamp text (a missing
  // one counts as empty; equal texts keep file order).  Nothing when the
  // file is missing or unavailable.  Never writes.
  std::vector<PlayerNote> list(const NoteListFilter& filter = {}) const;

  // The same notes with the file's status, from one reading of the file:
  // for callers that must never take an unavailable file for one without
  // notes (storage cleanup keeps the games that notes refer to).
  struct Listing {
    NoteFileStatus status;
    std::vector<PlayerNote> notes;
  };
  Listing listing(const NoteListFilter& filter = {}) const;

  // Every change below reads the whole file and, when it changes
  // anything, writes the whole list back once.  All refuse with
  // NoteStoreError when the file is unavailable or the result could not be
  // stored (it would exceed the reader's size or depth limits), leaving the
  // file as it was.

  // Saves a new note and returns it.  NoteInputError for a blank text, an
  // unknown note type or a game context that is not an object.
  PlayerNote add(const PlayerNoteInput& input) const;

  // Applies the allowed keys of `changes` (an object) to the first note
  // with `note_id` (NoteNotFoundError when none) and stamps updated_at.  When an association field
  // changes value, an audit row with `association_change_reason` (default
  // "player_note_association_update") is appended first.  Other keys are
  // ignored and values are not checked.
  PlayerNote update(const std::string& note_id, const Json& changes,
                    const std::optional<std::string>& association_change_reason = std::nullopt) const;

  // The player's association decisions, each one `update` with its own
  // audit reason.  `game` is a NoteWindowGame record or a dashboard game
  // with the same keys; one without a game id is refused (NoteInputError)
  // before the file is read.  Detaching keeps the note's deck, Session
  // Game number and context, and tells packages not to attribute it.
  PlayerNote associate_with_game(const std::string& note_id, const Json& game) const;
  PlayerNote convert_to_unassigned(const std::string& note_id) const;
  PlayerNote keep_unresolved(const std::string& note_id) const;
  PlayerNote exclude_from_ai_packages(const std::string& note_id) const;

  // The notes window's "delete": removes every note with `note_id`;
  // false, and nothing written, when there was none.
  bool remove(const std::string& note_id) const;

  // Moves notes onto the deck and Arena profile their game now carries
  // (games: a list of NoteWindowGame-like records).  Returns the number of
  // notes changed.
  int reconcile_arena_profile_scopes(const Json& games) const;

  // Automatic association (note_association.cpp).  Each takes a list of
  // game records, writes once when anything changed and returns the count.
  //
  // Attaches live-game notes (hint "live_game" or "current_game", no game
  // yet) to the one game that fits; marks them uncertain when several or
  // none fit among existing candidates.  Returns the notes associated.
  int associate_pending(const Json& games) const;
  // Gives associated notes the Session Game number their game now has.
  int reconcile_associated_session_numbers(const Json& games) const;
  // Moves notes to the n-th game of their deck in the newest import when
  // their Session Game number n and date agree with it.  Notes whose
  // association the player decided ("player_..." methods) are left alone.
  int reconcile_session_numbers(const Json& games) const;

 private:
  struct Contents {
    NoteFileStatus status;
    Json entries = Json::array();  // the whole list, times filled in memory
  };

  Contents read() const;
  // Held from the read of a change to its write, across processes:
  // `<notes file>.lock` beside the file.  None when the file's folder is
  // missing and `create_folder` is false (nothing can then be changed).
  // Throws NoteStoreError.
  std::optional<ExclusiveFileLock> change_lock(bool create_folder) const;
  // Reads for a change: NoteStoreError when the file is unavailable.
  Json read_for_change() const;
  void write(const Json& entries) const;
  std::string now_text() const;
  PlayerNote update_note(const std::string& note_id, const Json& changes, const std::string& reason) const;
  // Runs `change` on every note (not on entries that are not objects) with
  // the time of this run; writes once when any call returned true and
  // returns how many did.
  int change_notes(const std::function<bool(PlayerNote& note, const std::string& now)>& change) const;

  std::filesystem::path path_;
  Clock now_;
};

// Appends an audit row to `note`'s association_history holding its
// association as it is now: changed_at, reason, game_id, deck_identifier,
// deck_identity_status, session_game_number, association_method,
// association_confidence, association_status and a copy of game_context
// (an empty object when it is not one).  A history that is not a list is
// first kept once in association_history_recovery and replaced by a new
// list.
void append_association_audit_row(PlayerNote& note, std::string_view reason, const std::string& changed_at);

// Whether a note may enter AI packages and exports: only an explicit true,
// or no answer at all; anything else is read as the player's "no" (the
// notes window's Local Only).
bool note_included_in_export(const Json& note);

// A deck identifier that names a deck: a text that is neither sentinel.
bool is_real_deck(const Json& deck_identifier);

// An id (note_id, game_id) as text: texts as they are, numbers in their
// JSON form; empty for null and anything else.
std::string id_text(const Json& id);

// The games of a list that have a game id, by that id as text (a later
// game of the same id wins).
std::unordered_map<std::string, const Json*> games_by_id(const Json& games);

// A whole JSON number (not a boolean, not a fraction) of at least 1.
std::optional<std::int64_t> positive_whole_number(const Json& value);

}  // namespace tovrin
