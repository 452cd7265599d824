/*
 * Builds the game data the notes window works on and brings the saved notes into line with it.
 * Rows read from the game database are shaped into games and decks; when the database cannot
 * supply them, the stored dashboard data takes their place. load_and_reconcile then numbers the
 * games with the help of the notes, has the note store adjust its notes to those games, and sends
 * the notes' numbers back to the database. The order matters, because each step uses what the one
 * before it produced.
 */
#include "desktop/notes/notes_games.h"

#include <set>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "desktop/dashboard_data.h"
#include "state/game_database.h"
#include "state/note_association.h"
#include "state/sqlite.h"

namespace tovrin {
namespace {

std::string blanks_for_underscores(std::string text) {
  for (char& c : text) {
    if (c == '_') c = ' ';
  }
  return text;
}

// A name that is missing, not text or empty counts as none, so the caller's value_or chain moves
// on to its next fallback.
std::optional<std::string> display_name_of(const Json& names, const std::string& key) {
  if (!names.is_object() || key.empty()) return std::nullopt;
  const auto found = names.find(key);
  if (found == names.end() || !found->is_string() || found->get<std::string>().empty()) return std::nullopt;
  return found->get<std::string>();
}

// Failures that leave the file as it is and say nothing about its
// contents: the window shows the stored dashboard data instead.
bool is_access_failure(const SqliteError& error) {
  // The low byte is SQLite's primary result code. SQLITE_IOERR_READ, 266, masks to 10, which is
  // SQLITE_IOERR, so extended codes fall under the case of their primary one.
  switch (error.code() & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_CANTOPEN:
    case SQLITE_IOERR:
    case SQLITE_PERM:
    case SQLITE_READONLY: return true;
    default: return false;
  }
}

// The error_code overload turns a failed file check into false instead of an exception. Both the
// read and the write-back ask this first.
bool database_file_exists(const NotesWindowArguments& arguments) {
  std::error_code error;
  return arguments.database && !arguments.database->empty() &&
         std::filesystem::is_regular_file(*arguments.database, error);
}

}  // namespace

Json note_game_data(Json rows, const Json& deck_display_names) {
  Json data = Json::object();
  // Collected over all rows before a deck is named, since a second profile may first appear in the
  // last row and changes every name.
  std::set<std::int64_t> profiles;
  for (const Json& row : rows) {
    if (row.contains("arena_profile_id") && row["arena_profile_id"].is_number_integer())
      profiles.insert(row["arena_profile_id"].get<std::int64_t>());
  }
  const bool several_profiles = profiles.size() > 1;
  Json decks = Json::array();
  std::unordered_set<std::string> seen;
  for (const Json& row : rows) {
    const std::string identifier = member_text_or_empty(row, "deck_identifier");
    // insert reports false for an identifier already taken, so a deck's first row decides its
    // place and its name.
    if (identifier.empty() || !seen.insert(identifier).second) continue;
    const std::string base = member_text_or_empty(row, "base_deck_identifier");
    // Without names from the player, identifier "mono_red_v2" with base "mono_red" gives "mono
    // red"; with an empty base it gives "mono red v2".
    std::string name = display_name_of(deck_display_names, identifier)
                           .value_or(display_name_of(deck_display_names, base)
                                         .value_or(blanks_for_underscores(base.empty() ? identifier : base)));
    if (several_profiles) {
      const std::string label = member_text_or_empty(row, "arena_profile_label");
      name += " — " + (label.empty() ? std::string("Arena Profile") : label);
    }
    Json deck = Json::object();
    deck["identifier"] = identifier;
    deck["display_name"] = name;
    decks.push_back(std::move(deck));
  }
  data["decks"] = std::move(decks);
  // coaching_games would be the same rows again; coaching_games_of falls
  // back to games.
  data["games"] = std::move(rows);
  return data;
}

NoteGameLoad load_note_games(const NotesWindowArguments& arguments) {
  if (database_file_exists(arguments)) {
    try {
      // Local to the try block, so a read that fails halfway leaves no partial rows in the
      // fallback.
      Json rows = Json::array();
      for (const NoteWindowGame& game : note_window_games(*arguments.database, NOTES_READ_WAIT))
        rows.push_back(note_window_game_json(game));
      return {note_game_data(std::move(rows), arguments.deck_display_names), true};
    } catch (const SqliteError& error) {
      if (!is_access_failure(error)) throw;
    } catch (const GameDatabaseError&) {
    } catch (const std::filesystem::filesystem_error&) {
    }
  }
  // The games' rows, as the database gives them: a note never reads a
  // game's evidence.
  return {_data(arguments.dashboard, DASHBOARD_GAME_ROWS), false};
}

const Json& coaching_games_of(const Json& game_data) {
  // Static, so the reference stays valid after the call. The other return points into game_data,
  // which must outlive its use.
  static const Json none = Json::array();
  if (!game_data.is_object()) return none;
  for (const char* key : {"coaching_games", "games"}) {
    const auto found = game_data.find(key);
    if (found != game_data.end() && found->is_array()) return *found;
  }
  return none;
}

NotesReconcileResult load_and_reconcile(const NotesWindowArguments& arguments) {
  NotesReconcileResult result;
  // Loaded before the note store is opened, so an exception from a damaged database ends the load
  // with the notes untouched.
  result.game_data = load_note_games(arguments).game_data;
  const NoteStore store(arguments.notes);
  const NoteStore::Listing listing = store.listing();
  result.notes_status = listing.status;
  Json notes = Json::array();
  for (const PlayerNote& note : listing.notes) notes.push_back(note);
  Json numbered = games_with_note_session_numbers(coaching_games_of(result.game_data), notes);
  if (result.notes_status.state == NoteFileState::available) {
    store.reconcile_arena_profile_scopes(numbered);
    store.reconcile_associated_session_numbers(numbered);
    store.associate_pending(numbered);
    if (database_file_exists(arguments)) {
      std::vector<std::pair<std::string, std::int64_t>> numbers;
      // Listed afresh because the calls above may have changed the notes; a note attached just now
      // gets its number written in this same load.
      for (const PlayerNote& note : store.list()) {
        const std::string game_id = note.contains("game_id") ? id_text(note["game_id"]) : "";
        const auto number =
            note.contains("session_game_number") ? positive_whole_number(note["session_game_number"]) : std::nullopt;
        if (!game_id.empty() && number) numbers.emplace_back(game_id, *number);
      }
      // Having nothing to write counts as written. The flag stays false when the notes file is
      // unavailable or there is no database file.
      result.numbers_written =
          numbers.empty() || correct_player_session_game_numbers(*arguments.database, numbers, NOTES_WRITE_BACK_WAIT);
    }
  }
  // Copied before the next line moves the rows away; both keys end with the same numbered games.
  if (result.game_data.contains("coaching_games")) result.game_data["coaching_games"] = numbered;
  result.game_data["games"] = std::move(numbered);
  return result;
}

}  // namespace tovrin
