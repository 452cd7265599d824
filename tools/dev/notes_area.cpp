// Areas `notes` (the note store's operations on the file named by "path")
// and `association` (the scoring and numbering functions), for trying a
// notes file or a set of games by hand.
#include <optional>
#include <string>

#include "dev_command.h"
#include "state/note_association.h"
#include "state/note_store.h"

namespace tovrin::dev {
namespace {

// Local to this file through the unnamed namespace. Including deckworks_arguments.h here would
// bring in a second text_arg with the same parameters and make the calls below ambiguous.
std::string text_arg(const Json& args, const std::string& key) {
  const Json& value = required_arg(args, key);
  if (!value.is_string()) throw DevArgumentError("The argument \"" + key + "\" must be text.");
  return value.get<std::string>();
}

// An optional argument: absent or null is unset.
template <typename T>
std::optional<T> optional_arg(const Json& args, const std::string& key) {
  const Json& value = json_member(args, key);
  if (value.is_null()) return std::nullopt;
  // The JSON library's own conversion error does not name the argument, so it is replaced by one
  // that does. For example "turn_number": "three" is refused with the key in the message.
  try {
    return value.get<T>();
  } catch (const Json::exception&) {
    throw DevArgumentError("The argument \"" + key + "\" has the wrong type.");
  }
}

// Each operation builds its own store from "path", so no store object is carried over from one
// call to the next. The path is passed on as given.
NoteStore store_of(const Json& args) { return NoteStore(text_arg(args, "path")); }

// Only "text" is required. Members that are optional themselves take none for a missing or null
// argument, so the store can tell an unset turn number from a turn 0.
PlayerNoteInput note_input(const Json& args) {
  PlayerNoteInput input;
  input.text = text_arg(args, "text");
  // Assigned only when given, as is include_in_export below: these two are plain values, and a
  // missing argument has to leave the default of PlayerNoteInput in place.
  if (auto type = optional_arg<std::string>(args, "note_type")) input.note_type = *type;
  input.deck_identifier = optional_arg<std::string>(args, "deck_identifier");
  input.game_id = optional_arg<std::string>(args, "game_id");
  input.turn_number = optional_arg<std::int64_t>(args, "turn_number");
  input.session_game_number = optional_arg<std::int64_t>(args, "session_game_number");
  input.timestamp = optional_arg<std::string>(args, "timestamp");
  if (auto include = optional_arg<bool>(args, "include_in_export")) input.include_in_export = *include;
  input.association_hint = optional_arg<std::string>(args, "association_hint");
  input.game_context = optional_arg<Json>(args, "game_context");
  input.deck_identity_status = optional_arg<std::string>(args, "deck_identity_status");
  return input;
}

// Hands over the value without checking that it is a list; that is left to the functions that
// receive it.
Json games_arg(const Json& args) { return required_arg(args, "games"); }

// A state other than missing or available prints as "unavailable", which would also cover a state
// added to the enum later. An empty problem text prints as null, so a reader can test for a
// problem without comparing texts.
Json status_json(const NoteFileStatus& status) {
  Json out = Json::object();
  out["state"] = status.state == NoteFileState::missing     ? "missing"
                 : status.state == NoteFileState::available ? "available"
                                                            : "unavailable";
  out["problem"] = status.problem.empty() ? Json(nullptr) : Json(status.problem);
  return out;
}

}  // namespace

TOVRIN_DEV_AREA(
    "notes",
    {
        {"list",
         [](const Json& args) {
           // A filter member that is not given stays unset, and "included_only" counts as false
           // when it is missing or null.
           NoteListFilter filter;
           filter.deck_identifier = optional_arg<std::string>(args, "deck_identifier");
           filter.game_id = optional_arg<std::string>(args, "game_id");
           filter.included_only = optional_arg<bool>(args, "included_only").value_or(false);
           return Json(store_of(args).list(filter));
         }},
        {"file_status", [](const Json& args) { return status_json(store_of(args).file_status()); }},
        {"add", [](const Json& args) { return store_of(args).add(note_input(args)); }},
        {"update",
         [](const Json& args) {
           // The changes go to the store as raw JSON and not through note_input. That keeps a key
           // set to null distinct from a key left out, a difference optional_arg would lose.
           return store_of(args).update(text_arg(args, "note_id"), required_arg(args, "changes"),
                                        optional_arg<std::string>(args, "association_change_reason"));
         }},
        {"associate_with_game",
         [](const Json& args) {
           // The game is passed as a whole record, not as an id to look up, so the caller has to
           // paste it into the arguments.
           return store_of(args).associate_with_game(text_arg(args, "note_id"), required_arg(args, "game"));
         }},
        {"convert_to_unassigned",
         [](const Json& args) { return store_of(args).convert_to_unassigned(text_arg(args, "note_id")); }},
        {"keep_unresolved", [](const Json& args) { return store_of(args).keep_unresolved(text_arg(args, "note_id")); }},
        {"exclude_from_ai_packages",
         [](const Json& args) { return store_of(args).exclude_from_ai_packages(text_arg(args, "note_id")); }},
        {"delete", [](const Json& args) { return Json(store_of(args).remove(text_arg(args, "note_id"))); }},
        {"reconcile_arena_profile_scopes",
         [](const Json& args) { return Json(store_of(args).reconcile_arena_profile_scopes(games_arg(args))); }},
        {"associate_pending", [](const Json& args) { return Json(store_of(args).associate_pending(games_arg(args))); }},
        {"reconcile_associated_session_numbers",
         [](const Json& args) { return Json(store_of(args).reconcile_associated_session_numbers(games_arg(args))); }},
        {"reconcile_session_numbers",
         [](const Json& args) { return Json(store_of(args).reconcile_session_numbers(games_arg(args))); }},
    });

// These operations get notes and games from the arguments and open no store, so they need no
// "path". A second area in the same file is possible because the macro builds the constant's name
// from the line number; the two uses must therefore stand on different lines.
TOVRIN_DEV_AREA("association",
                {
                    {"association_candidates",
                     [](const Json& args) {
                       return association_candidates(required_arg(args, "note"), games_arg(args));
                     }},
                    {"association_candidate_choices",
                     [](const Json& args) {
                       // Without the two optional arguments the call uses false and
                       // RECENT_VIEW_MINUTES; a null counts as not given here too.
                       return association_candidate_choices(
                           required_arg(args, "note"), games_arg(args),
                           optional_arg<bool>(args, "include_other_recent").value_or(false),
                           optional_arg<int>(args, "recent_minutes").value_or(RECENT_VIEW_MINUTES));
                     }},
                    {"association_conflicts",
                     [](const Json& args) {
                       // Compares against one "game", where the candidate operations above take
                       // the list "games".
                       return association_conflicts(required_arg(args, "note"), required_arg(args, "game"));
                     }},
                    {"games_with_note_session_numbers",
                     [](const Json& args) {
                       // Takes the list "notes" in place of a single "note", since the numbers are
                       // worked out over a set of games.
                       return games_with_note_session_numbers(games_arg(args), required_arg(args, "notes"));
                     }},
                });

}  // namespace tovrin::dev
