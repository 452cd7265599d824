// The games the Player Notes window offers, and the reconciliation of the
// saved notes with them that runs at every load: notes saved under "Live
// Game" are attached once a parse has brought their game in, attached
// notes follow their game's deck, profile and Session Game number, and
// those numbers are written back into the game database.
//
// Reads the game database (note_window_games) or, when it is missing or
// cannot be read, the stored dashboard data; reads and writes the notes
// file through NoteStore.  Plain C++; called by the notes window and the
// association dialog on the UI thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "common/json.h"
#include "state/note_store.h"
#include "state/preferences.h"

namespace tovrin {

// How long a load waits for a parse that holds the database: the read
// (then the stored dashboard data stands in) and the write-back (then it
// waits for the next load).  The hotkey must answer while a parse imports.
inline constexpr std::chrono::milliseconds NOTES_READ_WAIT{1000};
inline constexpr std::chrono::milliseconds NOTES_WRITE_BACK_WAIT{250};

// What the notes window is opened with.
struct NotesWindowArguments {
  std::filesystem::path dashboard;  // the dashboard's index.html; dashboard_data.json lies beside it
  std::filesystem::path notes;      // <analysis root>/player_notes.json
  std::string shortcut = DEFAULT_NOTES_SHORTCUT;
  std::optional<std::filesystem::path> database;  // <analysis root>/<database name>
  Json deck_display_names = Json::object();       // deck identifier -> the player's name for it
};

// {games, decks} from NoteWindowGame records: games are the rows (the
// coaching games too, see coaching_games_of); decks one {identifier, display_name} per distinct
// non-empty deck identifier in order of first appearance.  The display
// name is the player's name for the deck, else for its base deck, else the
// base identifier with "_" made blanks; with more than one Arena profile
// among the rows " — <profile label>" ("Arena Profile" without one)
// follows.
Json note_game_data(Json rows, const Json& deck_display_names);

// The game data of one load: from the database when its file exists and
// can be read, else the stored dashboard data with its games as rows.  A
// database that is missing, locked by a parse, unreadable as a file or of
// a newer schema falls back; a damaged one throws (SqliteError), so that it reaches the
// unexpected-error dialog instead of passing for a player without games.
struct NoteGameLoad {
  Json game_data;
  bool from_database = false;
};
NoteGameLoad load_note_games(const NotesWindowArguments& arguments);

// The games Player Notes are matched against: coaching_games when the data
// has them, else games.
const Json& coaching_games_of(const Json& game_data);

struct NotesReconcileResult {
  Json game_data;                // with the numbered games in place
  NoteFileStatus notes_status;   // an unavailable notes file is never written
  bool numbers_written = false;  // the Session Game write-back reached the database
};

// Loads and reconciles: numbers the games with the notes, moves attached
// notes onto their game's profile scope and Session Game number, attaches
// pending live-game notes, writes every attached note's number into the
// database (skipped while a parse holds it) and returns the numbered data.
NotesReconcileResult load_and_reconcile(const NotesWindowArguments& arguments);

}  // namespace tovrin
