// Which stored game a Player Note belongs to, and the Session Game numbers
// of a play session's games.
//
// Games are records with the keys of NoteWindowGame (game_id, started_at,
// ended_at, deck_identifier, opponent_name, opponent_commander,
// session_game_number, import_id, completion_status, ...), from the game
// database or from the stored dashboard data; a key that is missing or of
// another type counts as absent.  Notes are PlayerNote records
// (note_store.h).  Times are read as note_times.h says; an unreadable time
// only removes the clues that need it.
//
// The scores here never associate anything: the notes window shows them
// and the player confirms.  The automatic association itself,
// NoteStore::associate_pending and the two session-number repairs, are
// declared with the store and built here, on the same rules.
//
// Called by the desktop's notes window and package builder window.
#pragma once

#include "common/json.h"
#include "state/note_store.h"

namespace tovrin {

// A note written up to this long after its game ended still belongs to
// that game's live window.
inline constexpr long long LIVE_WINDOW_GRACE_SECONDS = 300;
// The "show other recent games" view of the association dialog.
inline constexpr int RECENT_VIEW_MINUTES = 360;

// One AssociationCandidate per game that has a game id: {game, score,
// clue_count, reasons, time_difference_minutes, time_relation, eligible},
// highest score first, then latest game time text, then highest game id.
Json association_candidates(const PlayerNote& note, const Json& games);

// The candidates that are safe to offer (eligible, more than one clue);
// with `include_other_recent` also every candidate within `recent_minutes`
// of the note.  Same order as association_candidates.
Json association_candidate_choices(const PlayerNote& note, const Json& games, bool include_other_recent = false,
                                   int recent_minutes = RECENT_VIEW_MINUTES);

// Where the note's present association ("Active association") or an
// earlier one in its history ("Prior association") disagrees with
// `game`: a list of {source, field, current, proposed}, each field and
// pair of values once.  Fields: "Game", "Deck", "Date", "Opponent",
// "Opponent commander", "Session Game".
Json association_conflicts(const PlayerNote& note, const Json& game);

// Copies of `games` with session_game_number set where the notes and the
// play sessions (runs of one deck within one import) give one.  `games`
// itself is not changed.
Json games_with_note_session_numbers(const Json& games, const Json& notes);

}  // namespace tovrin
