// What the Player Notes window shows and decides, apart from its widgets:
// the deck and game association choices, the note types, the reading of
// the Session Game field, the recent-game check behind "Most Recent
// Game", the form's values as a PlayerNoteInput, the Save Changes merge,
// the mode line and button states of each selection, and the arithmetic
// that postpones a refresh while the player types.  Plain C++ over the
// game data of notes_games.h; the notes window binds its widgets to it
// and a test drives it without a display.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/json.h"
#include "state/note_store.h"

namespace tovrin {

// A form value the window refuses; the message is shown as it is.
class NotesFormError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

inline constexpr const char* CHOOSE_DECK = "Choose Deck";
inline constexpr const char* DETECT_FROM_GAME = "Detect from Game";
inline constexpr const char* UNKNOWN_DECK_CHOICE = "Unknown Deck";
inline constexpr const char* UNASSIGNED_NOTE = "Unassigned Note";
inline constexpr const char* CHOOSE_GAME = "Choose Game";
inline constexpr const char* LIVE_GAME = "Live Game";
inline constexpr const char* MOST_RECENT_GAME = "Most Recent Game";
inline constexpr const char* SELECTED_GAME = "Selected Game";
inline constexpr const char* ASSOCIATED_GAME_PREFIX = "Associated Game — ";
inline constexpr const char* CHOOSE_NOTE_TYPE = "Choose Note Type";
inline constexpr const char* LIVE_GAME_HINT = "live_game";

inline constexpr const char* SESSION_GAME_MESSAGE = "Session Game must be a positive whole number.";
inline constexpr const char* CHOOSE_DECK_MESSAGE = "Choose a deck, Detect from Game, Unknown Deck, or Unassigned Note.";
inline constexpr const char* CHOOSE_NOTE_TYPE_MESSAGE = "Choose a note type.";
inline constexpr const char* GAME_TOO_OLD_MESSAGE =
    "The most recent imported game for this deck is too old to safely attach this note. If Live Monitoring is "
    "processing a game, wait for its refresh message and try again. Otherwise choose Live Game to leave the note "
    "unresolved until you can confirm its association.";
inline constexpr const char* USE_FIX_ASSOCIATION_MESSAGE =
    "Use Fix Association to move a saved note to a different completed game.";
inline constexpr const char* EDITING_EXISTING_MESSAGE =
    "You are editing an existing Player Note. Use Save Changes, or click New Note / Cancel Editing before creating a "
    "separate note.";
inline constexpr const char* NOTE_GONE_MESSAGE = "This Player Note no longer exists.";
// The title of the notes window and of its dialogs' messages.
inline constexpr const char* NOTES_TITLE = "Player Notes";

// A refresh waits until the note editor has been idle this long.
inline constexpr double TYPING_IDLE_SECONDS = 1.25;
inline constexpr int REFRESH_COALESCE_MS = 150;
inline constexpr int MIN_TYPING_RETRY_MS = 100;

// One entry of a choice: its label and what it stands for.
struct NoteChoice {
  std::string label;
  std::optional<std::string> value;  // a deck identifier or sentinel, a game id
  std::optional<std::string> hint;   // "live_game" for "Live Game"
};

// Labels in order, each offered once: a label given again keeps its first
// place and takes the later value.
void put_choice(std::vector<NoteChoice>& choices, NoteChoice choice);
const NoteChoice* find_choice(const std::vector<NoteChoice>& choices, std::string_view label);

// "Choose Deck", the decks of the game data latest first (by the start
// stamp text of each deck's latest game; decks without games last), then
// "Detect from Game", "Unknown Deck" and "Unassigned Note".
std::vector<NoteChoice> deck_choices(const Json& game_data);

// The deck's games of its newest import, latest start first (start text,
// then game id, both descending).  None for no deck.
Json current_session_games(const Json& game_data, const std::optional<std::string>& deck);

// "Choose Game", "Live Game", "Most Recent Game" (the first current
// session game), "Selected Game", then one game_label per current session
// game, earliest first.
std::vector<NoteChoice> association_choices(const Json& session_games);

// The five offered types in order, then "Choose Note Type".
std::vector<std::string> note_type_choices();
// The stored type of an offered label (legacy types read as their
// successors); empty for "Choose Note Type" and any other text.
std::string note_type_for_label(std::string_view label);
// The label a loaded note shows: its type's label, or "Other" for a type
// without one.
std::string note_type_shown(const PlayerNote& note);

// The Session Game field: decimal digits only after White_Space is
// stripped, at least 1; none otherwise.
std::optional<std::int64_t> session_game_number(std::string_view text);
// "Next Game": one more than the field's whole number; anything else in
// the field counts as 1.
std::int64_t next_session_game(std::string_view text);

// Whether the game's end (else start) lies between 5 minutes ahead of and
// 3 hours before now.  A stamp with an offset or "Z" is compared in UTC;
// one without (Arena's own stamps) as local wall-clock time, using the
// local zone's offset at `now_utc_seconds`.
bool _recent_game_is_current(const Json* game, long long now_utc_seconds, long long local_offset_seconds);
bool _recent_game_is_current(const Json* game, std::chrono::system_clock::time_point now);

// Milliseconds a refresh must still wait: zero once the editor has been
// idle for 1.25 s (or was never typed in, `last_key_press` 0), else the
// rest of that time, rounded.
int _typing_refresh_delay(double last_key_press_seconds, double now_seconds);

// What the form holds, as the window reads it.
struct NoteFormValues {
  std::string deck_label;
  std::string association_label;
  std::string session_game_text;
  std::string note_type_label;
  std::string text;
  bool include_in_export = true;
};

// The form as a PlayerNoteInput, or NotesFormError with the first refusal:
// the Session Game number, the deck, a missing type (when
// `require_note_type`), and, for a new note on "Most Recent Game", a game
// that is not recent.
PlayerNoteInput note_input(const NoteFormValues& form, const std::vector<NoteChoice>& decks,
                           const std::vector<NoteChoice>& associations, bool creating, const Json* most_recent_game,
                           std::chrono::system_clock::time_point now);

// The changes Save Changes gives NoteStore::update: the input over the
// stored note, keeping its game unless it had none; NotesFormError when
// the input names another game than the stored one.
Json note_changes(const PlayerNote& stored, const PlayerNoteInput& input);

// Mode line, selection line and button states for a selection of rows.
struct NoteSelectionState {
  std::string mode_line;
  std::string selection_line;
  std::string delete_label;
  bool save_new = true;
  bool save_changes = false;
  bool fix_association = false;
  bool delete_notes = false;
};
NoteSelectionState selection_state(std::size_t selected_rows);

// game id -> game_label with the game's Session Game number, for note_label.
std::unordered_map<std::string, std::string> game_labels_by_id(const Json& game_data);

// The game data's game with `game_id`, or nullptr.
const Json* find_game(const Json& games, const std::string& game_id);

}  // namespace tovrin
