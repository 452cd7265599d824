/*
 * Turns game data and form text into the choices, checks and note values behind the notes window.
 * A choice pairs a label with the value it stands for; the form hands back labels, and note_input
 * looks them up in the lists passed to it, throwing at the first value it refuses. For a saved
 * note, note_changes then lays that input over the stored record. association_choices expects the
 * latest-first order that current_session_games produces. Nothing is kept between calls, and the
 * current time comes in as an argument.
 */
#include "desktop/notes/notes_model.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "common/unicode_text.h"
#include "desktop/notes/note_labels.h"
#include "desktop/notes/notes_games.h"
#include "state/note_times.h"

namespace tovrin {
namespace {

struct OfferedType {
  const char* label;
  const char* type;
};
// note_type_choices and note_type_for_label both read this table, so a row added here is offered
// and accepted alike.
constexpr OfferedType OFFERED_TYPES[] = {{"Post-Game Reflection", "post_game_reflection"},
                                         {"Possible Mistake", "possible_mistake"},
                                         {"Mulligan Decision", "mulligan_decision"},
                                         {"Intention/Decision", "intention_decision"},
                                         {"Other", "other"}};

constexpr long long RECENT_AHEAD_SECONDS = 300;
constexpr long long RECENT_BEHIND_SECONDS = 3 * 3600;

// Reads an import id held as a number or as decimal digits; anything else ranks as 0. Text is
// limited to 18 digits because the largest 64-bit value has 19, which keeps std::stoll from
// throwing.
std::int64_t import_of(const Json& game) {
  const auto found = game.find("import_id");
  if (found == game.end()) return 0;
  if (found->is_number_integer()) return found->get<std::int64_t>();
  if (found->is_string()) {
    const std::string text = found->get<std::string>();
    if (!text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
        text.size() < 19)
      return std::stoll(text);
  }
  return 0;
}

bool is_sentinel(const std::string& deck) { return deck == UNKNOWN_DECK || deck == UNASSIGNED_DECK; }

}  // namespace

// Labels are the key by which find_choice reads a form value back, so a second entry with the same
// label could not be reached. Replacing in place also lets the fixed entries of deck_choices win:
// a deck displayed as "Unknown Deck" keeps its position but then stands for UNKNOWN_DECK.
void put_choice(std::vector<NoteChoice>& choices, NoteChoice choice) {
  for (NoteChoice& existing : choices) {
    if (existing.label == choice.label) {
      existing.value = std::move(choice.value);
      existing.hint = std::move(choice.hint);
      return;
    }
  }
  choices.push_back(std::move(choice));
}

// The pointer leads into the vector and is valid only until that vector changes or is destroyed.
const NoteChoice* find_choice(const std::vector<NoteChoice>& choices, std::string_view label) {
  for (const NoteChoice& choice : choices) {
    if (choice.label == label) return &choice;
  }
  return nullptr;
}

std::vector<NoteChoice> deck_choices(const Json& game_data) {
  struct Deck {
    std::string identifier;
    std::string label;
    // Unset means no game at all. A game without a start stamp sets it to empty text, which still
    // ranks ahead of unset.
    std::optional<std::string> latest;
  };
  std::vector<Deck> decks;
  const Json& games = game_data.is_object() && game_data.contains("games") && game_data["games"].is_array()
                          ? game_data["games"]
                          : Json::array();
  if (game_data.is_object() && game_data.contains("decks") && game_data["decks"].is_array()) {
    for (const Json& deck : game_data["decks"]) {
      const std::string identifier = member_text_or_empty(deck, "identifier");
      if (identifier.empty()) continue;
      std::string label = member_text_or_empty(deck, "display_name");
      if (label.empty()) label = identifier;
      decks.push_back({identifier, label, std::nullopt});
    }
  }
  for (const Json& game : games) {
    const std::string deck = member_text_or_empty(game, "deck_identifier");
    const std::string started = member_text_or_empty(game, "started_at");
    for (Deck& entry : decks) {
      if (entry.identifier == deck && (!entry.latest || started > *entry.latest)) entry.latest = started;
    }
  }
  // Once the first test has passed, both decks have a stamp or neither has, so *b.latest is read
  // only when it exists. The stable sort leaves ties in the order of the game data.
  std::stable_sort(decks.begin(), decks.end(), [](const Deck& a, const Deck& b) {
    if (a.latest.has_value() != b.latest.has_value()) return a.latest.has_value();
    return a.latest && *a.latest > *b.latest;
  });
  std::vector<NoteChoice> choices = {{CHOOSE_DECK, std::nullopt, std::nullopt}};
  for (const Deck& deck : decks) put_choice(choices, {deck.label, deck.identifier, std::nullopt});
  put_choice(choices, {DETECT_FROM_GAME, UNKNOWN_DECK, std::nullopt});
  put_choice(choices, {UNKNOWN_DECK_CHOICE, UNKNOWN_DECK, std::nullopt});
  put_choice(choices, {UNASSIGNED_NOTE, UNASSIGNED_DECK, std::nullopt});
  return choices;
}

Json current_session_games(const Json& game_data, const std::optional<std::string>& deck) {
  Json chosen = Json::array();
  if (!deck) return chosen;
  std::vector<const Json*> games;
  for (const Json& game : coaching_games_of(game_data)) {
    if (game.is_object() && member_text_or_empty(game, "deck_identifier") == *deck) games.push_back(&game);
  }
  std::stable_sort(games.begin(), games.end(), [](const Json* a, const Json* b) {
    const std::string a_start = member_text_or_empty(*a, "started_at"),
                      b_start = member_text_or_empty(*b, "started_at");
    if (a_start != b_start) return a_start > b_start;
    // The id settles equal starts, so which game comes first, and so counts as the most recent,
    // does not hang on the order of the input.
    return id_text(json_member(*a, "game_id")) > id_text(json_member(*b, "game_id"));
  });
  // Imports 7, 8 and 8 keep the two games of import 8. When no game has a readable import id, all
  // rank 0 and all are kept.
  std::int64_t newest = 0;
  for (const Json* game : games) newest = std::max(newest, import_of(*game));
  for (const Json* game : games) {
    if (import_of(*game) == newest) chosen.push_back(*game);
  }
  return chosen;
}

std::vector<NoteChoice> association_choices(const Json& session_games) {
  std::vector<NoteChoice> choices = {{CHOOSE_GAME, std::nullopt, std::nullopt},
                                     {LIVE_GAME, std::nullopt, LIVE_GAME_HINT}};
  std::optional<std::string> most_recent;
  if (!session_games.empty()) most_recent = id_text(json_member(session_games.front(), "game_id"));
  // A game without an id cannot be attached to, so the entry stays in the list but carries no
  // value.
  if (most_recent && most_recent->empty()) most_recent.reset();
  choices.push_back({MOST_RECENT_GAME, most_recent, std::nullopt});
  choices.push_back({SELECTED_GAME, std::nullopt, std::nullopt});
  for (auto game = session_games.rbegin(); game != session_games.rend(); ++game) {
    const std::string id = id_text(json_member(*game, "game_id"));
    const Json& number = json_member(*game, "session_game_number");
    // Games with the same label share one entry, which ends up with the id of the one that started
    // later.
    put_choice(choices, {game_label(*game, positive_whole_number(number)),
                         id.empty() ? std::nullopt : std::optional(id), std::nullopt});
  }
  return choices;
}

std::vector<std::string> note_type_choices() {
  std::vector<std::string> labels;
  for (const OfferedType& offered : OFFERED_TYPES) labels.emplace_back(offered.label);
  // Not in OFFERED_TYPES, so note_type_for_label returns empty for it and note_input refuses the
  // form.
  labels.emplace_back(CHOOSE_NOTE_TYPE);
  return labels;
}

std::string note_type_for_label(std::string_view label) {
  for (const OfferedType& offered : OFFERED_TYPES) {
    if (label == offered.label) return offered.type;
  }
  return {};
}

// The label comes from the full table, so it may be one the form does not offer: "turning_point"
// shows as "Turning Point", for which note_type_for_label returns empty.
std::string note_type_shown(const PlayerNote& note) {
  return note_type_label(member_text_or_empty(note, "note_type")).value_or("Other");
}

std::optional<std::int64_t> session_game_number(std::string_view text) {
  const std::string stripped = strip_white_space(text);
  // Nine digits keep the number far from overflow; no Session Game is that high.
  if (stripped.empty() || stripped.size() > 9) return std::nullopt;
  std::int64_t value = 0;
  for (char c : stripped) {
    if (c < '0' || c > '9') return std::nullopt;
    // "012" reads as 12: 0, then 1, then 1 * 10 + 2. A sign, a point or an inner blank ends the
    // reading with none.
    value = value * 10 + (c - '0');
  }
  if (value < 1) return std::nullopt;
  return value;
}

// "4" gives 5; an empty or unreadable field gives 2.
std::int64_t next_session_game(std::string_view text) { return session_game_number(text).value_or(1) + 1; }

bool _recent_game_is_current(const Json* game, long long now_utc_seconds, long long local_offset_seconds) {
  if (game == nullptr || !game->is_object()) return false;
  std::string stamp = strip_white_space(member_text_or_empty(*game, "ended_at"));
  // Only a blank end stamp falls back to the start. One that is present but cannot be parsed makes
  // the game count as not current.
  if (stamp.empty()) stamp = strip_white_space(member_text_or_empty(*game, "started_at"));
  const auto time = parse_note_time_with_offset(stamp);
  if (!time) return false;
  // Wall time less its offset is UTC, so 14:00 at +7200 is compared as 12:00 UTC. Without an
  // offset, now is moved to local wall time instead: 12:00 UTC with a local offset of 7200 becomes
  // 14:00. A positive result means the stamp lies in the past.
  const long long elapsed = time->offset_seconds ? now_utc_seconds - (time->wall_seconds - *time->offset_seconds)
                                                 : now_utc_seconds + local_offset_seconds - time->wall_seconds;
  // Both ends are included: -300 and 10800 are still current, -301 and 10801 are not.
  return elapsed >= -RECENT_AHEAD_SECONDS && elapsed <= RECENT_BEHIND_SECONDS;
}

bool _recent_game_is_current(const Json* game, std::chrono::system_clock::time_point now) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // localtime_r fills this caller-owned struct, and tm_gmtoff is the offset in force at that
  // moment, daylight saving time included.
  std::tm local{};
  localtime_r(&seconds, &local);
  return _recent_game_is_current(game, static_cast<long long>(seconds), static_cast<long long>(local.tm_gmtoff));
}

int _typing_refresh_delay(double last_key_press_seconds, double now_seconds) {
  if (last_key_press_seconds <= 0) return 0;
  const double elapsed = now_seconds - last_key_press_seconds;
  if (elapsed >= TYPING_IDLE_SECONDS) return 0;
  // A last press at 10.0 with now at 10.5 leaves 0.75 s, so 750. Should now lie before the last
  // press, max holds the elapsed time at zero and the wait at 1250.
  return static_cast<int>(std::lround((TYPING_IDLE_SECONDS - std::max(0.0, elapsed)) * 1000.0));
}

PlayerNoteInput note_input(const NoteFormValues& form, const std::vector<NoteChoice>& decks,
                           const std::vector<NoteChoice>& associations, bool creating, const Json* most_recent_game,
                           std::chrono::system_clock::time_point now) {
  // The order of the checks decides which message appears when several fields are wrong, and
  // nothing is built until all have passed.
  const auto number = session_game_number(form.session_game_text);
  if (!number) throw NotesFormError(SESSION_GAME_MESSAGE);
  const NoteChoice* deck = find_choice(decks, form.deck_label);
  if (deck == nullptr || !deck->value) throw NotesFormError(CHOOSE_DECK_MESSAGE);
  // Applies to new notes only. A nullptr game counts as not current, so it is refused here as
  // well.
  if (creating && form.association_label == MOST_RECENT_GAME && !_recent_game_is_current(most_recent_game, now))
    throw NotesFormError(GAME_TOO_OLD_MESSAGE);
  const std::string type = note_type_for_label(form.note_type_label);
  if (type.empty()) throw NotesFormError(CHOOSE_NOTE_TYPE_MESSAGE);

  PlayerNoteInput input;
  // Text of nothing but white space becomes empty and passes here; for a saved note, note_changes
  // refuses it.
  input.text = strip_white_space(form.text);
  input.note_type = type;
  input.deck_identifier = *deck->value;
  // A label missing from the list leaves game and hint unset instead of failing.
  if (const NoteChoice* association = find_choice(associations, form.association_label)) {
    input.game_id = association->value;
    input.association_hint = association->hint;
  }
  input.session_game_number = *number;
  input.include_in_export = form.include_in_export;
  // "Detect from Game" and "Unknown Deck" both stand for UNKNOWN_DECK, so they give "unassigned"
  // just as "Unassigned Note" does.
  input.deck_identity_status = is_sentinel(*deck->value) ? "unassigned" : "known";
  Json context = Json::object();
  context["session_game_number"] = *number;
  input.game_context = std::move(context);
  return input;
}

Json note_changes(const PlayerNote& stored, const PlayerNoteInput& input) {
  if (input.text.empty()) throw NotesFormError(EMPTY_NOTE_MESSAGE);
  const std::string stored_game = id_text(json_member(stored, "game_id"));
  std::optional<std::string> game = input.game_id;
  if (!stored_game.empty()) {
    // For a note stored with game "a", an input of "a" or of no game passes, while "b" is refused.
    if (game && *game != stored_game) throw NotesFormError(USE_FIX_ASSOCIATION_MESSAGE);
    game.reset();
  }
  Json changes = Json::object();
  changes["text"] = input.text;
  changes["note_type"] = input.note_type;
  changes["deck_identifier"] = input.deck_identifier ? Json(*input.deck_identifier) : Json(nullptr);
  // The key is left out for a note that already has a game, so a form without one cannot clear it.
  // Otherwise the chosen game is written, or null when there is none.
  if (stored_game.empty()) changes["game_id"] = game ? Json(*game) : Json(nullptr);
  changes["session_game_number"] = input.session_game_number ? Json(*input.session_game_number) : Json(nullptr);
  changes["include_in_export"] = input.include_in_export;
  if (input.deck_identity_status) changes["deck_identity_status"] = *input.deck_identity_status;
  // Starts from the stored context so that keys the form does not supply survive; keys present in
  // both take the input's value.
  Json context = json_member(stored, "game_context").is_object() ? json_member(stored, "game_context") : Json::object();
  if (input.game_context && input.game_context->is_object()) {
    for (const auto& [key, value] : input.game_context->items()) context[key] = value;
  }
  changes["game_context"] = std::move(context);
  return changes;
}

NoteSelectionState selection_state(std::size_t selected_rows) {
  // The defaults allow only saving a new note, which is the state for no selection; the branches
  // below switch the other buttons on.
  NoteSelectionState state;
  state.delete_label = selected_rows > 1 ? "Delete Selected Notes" : "Delete Note";
  if (selected_rows == 0) {
    state.mode_line = "Creating New Note";
    state.selection_line = "No saved notes selected";
    return state;
  }
  // Deleting works on any number of rows, while saving changes and fixing the association need
  // exactly one.
  state.delete_notes = true;
  state.selection_line =
      std::to_string(selected_rows) + (selected_rows == 1 ? " saved note selected" : " saved notes selected");
  if (selected_rows == 1) {
    state.mode_line = "Editing Saved Note";
    state.save_new = false;
    state.save_changes = true;
    state.fix_association = true;
  } else {
    state.mode_line = std::to_string(selected_rows) + " Saved Notes Selected";
    state.save_new = false;
  }
  return state;
}

std::unordered_map<std::string, std::string> game_labels_by_id(const Json& game_data) {
  std::unordered_map<std::string, std::string> labels;
  if (!game_data.is_object() || !game_data.contains("games") || !game_data["games"].is_array()) return labels;
  for (const Json& game : game_data["games"]) {
    const std::string id = id_text(json_member(game, "game_id"));
    // When an id occurs twice the last game's label stays, whereas find_game returns the first
    // match.
    if (!id.empty()) labels[id] = game_label(game, positive_whole_number(json_member(game, "session_game_number")));
  }
  return labels;
}

const Json* find_game(const Json& games, const std::string& game_id) {
  // The empty id is turned away here, or it would match a game whose own id reads as empty. The
  // pointer returned below leads into games and lasts only as long as that array is unchanged.
  if (!games.is_array() || game_id.empty()) return nullptr;
  for (const Json& game : games) {
    if (id_text(json_member(game, "game_id")) == game_id) return &game;
  }
  return nullptr;
}

}  // namespace tovrin
