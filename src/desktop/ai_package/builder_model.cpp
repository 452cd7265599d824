/*
 * Holds the builder's state and rules: it turns the dashboard data into package choices, lists
 * games and notes for the chosen one, and writes the result out as a request. The constructor
 * fills choices_ once; after that the chosen label, scope and dates decide games_ through
 * refill_games, and set_notes decides notes_. Game and note selections are row numbers into those
 * two lists, so refilling a list also clears its selection. choose_deck empties the notes, so
 * set_notes has to follow it. Goals drive topics, while a topic changed by hand drives the goals
 * back to the custom one.
 */
#include "desktop/ai_package/builder_model.h"

#include <algorithm>
#include <climits>

#include "common/clock.h"

#include "dashboard/dashboard_data.h"
#include "desktop/ai_package/builder_labels.h"
#include "desktop/notes/note_labels.h"
#include "packages/package_selection.h"
#include "state/note_store.h"

namespace tovrin {
namespace {

// A missing member and one that is not a string both read as empty text, so callers need a single
// empty test.
std::string model_text_member(const Json& record, std::string_view key) {
  const Json& value = json_member(record, key);
  return value.is_string() ? value.get<std::string>() : std::string();
}

// Order and duplicates are kept; games without a usable id are dropped, so an empty result can
// also come from a list that has games.
std::vector<std::string> game_ids_of(const Json& games) {
  std::vector<std::string> ids;
  if (games.is_array())
    for (const Json& game : games)
      if (std::string id = id_text(json_member(game, "game_id")); !id.empty()) ids.push_back(std::move(id));
  return ids;
}

// Returns a reference into data, or to a static empty array that outlives the call, so callers can
// loop over the result without a null test. The data must stay alive while the reference is used.
const Json& array_member(const Json& data, std::string_view key) {
  static const Json empty = Json::array();
  const Json& value = json_member(data, key);
  return value.is_array() ? value : empty;
}

// The label is the key because chosen() finds a choice by label alone, and two entries sharing one
// could not be told apart.
void put_choice(std::vector<PackageChoice>& choices, PackageChoice choice) {
  for (PackageChoice& existing : choices)
    if (existing.label == choice.label) {
      existing = std::move(choice);
      return;
    }
  choices.push_back(std::move(choice));
}

// Tries three sources in turn: the event's own id list, the ids of its embedded games, and last a
// match of event_id against the whole game source.
std::vector<std::string> limited_event_ids(const Json& event, const Json& games) {
  if (auto ids = ids_of(json_member(event, "game_ids")); !ids.empty()) return ids;
  const Json& event_games = json_member(event, "games");
  if (auto ids = game_ids_of(event_games); !ids.empty()) return ids;
  // Embedded games without a single usable id end the search here, so the event gets no games
  // rather than ones guessed from its name.
  if (event_games.is_array() && !event_games.empty()) return {};
  std::string key = model_text_member(event, "event_id");
  if (key.empty()) {
    // Without an event_id the display name stands in, with spaces turned to underscores: "Quick
    // Draft ABC" is looked up as "Quick_Draft_ABC".
    key = model_text_member(event, "display_name");
    std::replace(key.begin(), key.end(), ' ', '_');
  }
  std::vector<std::string> ids;
  if (key.empty()) return ids;
  for (const Json& game : games)
    if (game.is_object() && model_text_member(game, "event_id") == key)
      if (std::string id = id_text(json_member(game, "game_id")); !id.empty()) ids.push_back(std::move(id));
  return ids;
}

// Zero takes the plural form: 0 gives "0 games", 1 gives "1 game", 2 gives "2 games".
std::string plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string selected_notes_text(std::size_t n) {
  return plural(n, "Player Note", "Player Notes") + " currently selected.";
}

}  // namespace

std::vector<std::string> ids_of(const Json& list) {
  std::vector<std::string> ids;
  if (list.is_array())
    for (const Json& id : list)
      if (std::string text = id_text(id); !text.empty()) ids.push_back(std::move(text));
  return ids;
}

const Json& builder_game_source(const Json& data) {
  const Json& coaching = json_member(data, "coaching_games");
  // A coaching_games list wins even when it is empty; only a missing or non-list value falls back
  // to games.
  return coaching.is_array() ? coaching : array_member(data, "games");
}

std::vector<PackageChoice> package_choices(const Json& data) {
  std::vector<PackageChoice> choices;
  for (const Json& deck : array_member(data, "decks")) {
    const std::string name = model_text_member(deck, "display_name"), id = model_text_member(deck, "identifier");
    // A deck needs both name and identifier, since it has no substitute label. It carries no
    // eligible ids, which later means that its games are not narrowed any further.
    if (!name.empty() && !id.empty()) put_choice(choices, {name, id, "deck", std::nullopt});
  }
  const Json& games = builder_game_source(data);
  for (const Json& event : array_member(data, "limited_events")) {
    const std::string id = model_text_member(event, "identifier");
    if (id.empty()) continue;
    const std::string name = model_text_member(event, "display_name");
    // The id list is set even when it is empty, and that differs from none: an event without ids
    // offers no games in the "selected" scope, whereas none would admit all games of the deck.
    put_choice(choices,
               {LIMITED_PREFIX + (name.empty() ? id : name), id, "limited_event", limited_event_ids(event, games)});
  }
  const Json& stored = json_member(data, "package_events");
  // Stored matches win even as an empty list; without such a list the matches are worked out from
  // the games themselves.
  const Json matches = stored.is_array() ? stored : challenge_package_events(games);
  for (const Json& match : matches) {
    const std::string id = model_text_member(match, "identifier");
    if (id.empty()) continue;
    const std::string name = model_text_member(match, "display_name");
    put_choice(choices, {CHALLENGE_PREFIX + (name.empty() ? std::string("Unknown match") : name), id,
                         "direct_challenge_match", ids_of(json_member(match, "game_ids"))});
  }
  return choices;
}

std::string padded_iso_date(std::string_view text) {
  if (!valid_iso_date(text)) return std::string(text);
  // For "2024-1-5" the dashes are at 4 and 6, so the month is the one character from 5 and the day
  // is the rest from 7; each gets a leading zero, giving "2024-01-05". The validity test above has
  // to come first, because the cuts rely on both dashes being there.
  const std::size_t first = text.find('-'), second = text.find('-', first + 1);
  auto two = [](std::string_view part) { return part.size() == 1 ? "0" + std::string(part) : std::string(part); };
  return std::string(text.substr(0, first)) + "-" + two(text.substr(first + 1, second - first - 1)) + "-" +
         two(text.substr(second + 1));
}

// Data that is not an object becomes an empty one, so the model then simply has no choices from
// stored lists.
BuilderModel::BuilderModel(Json data) : data_(data.is_object() ? std::move(data) : Json::object()) {
  choices_ = package_choices(data_);
  for (const Json& event : array_member(data_, "limited_events"))
    if (std::string id = model_text_member(event, "identifier"); !id.empty())
      limited_identifiers_.insert(std::move(id));
  // Every goal gets an entry, even when off, because click_goal treats an id missing from the map
  // as unknown and ignores it. apply_goals then derives the opening topics and help from the one
  // ticked goal.
  for (const LabelledChoice& goal : GOAL_LABELS) goals_[std::string(goal.id)] = false;
  goals_["general_game_review"] = true;
  apply_goals();
}

std::vector<std::string> BuilderModel::deck_labels() const {
  std::vector<std::string> labels = {CHOOSE_DECK};
  for (const PackageChoice& choice : choices_) labels.push_back(choice.label);
  return labels;
}

// The pointer leads into choices_, which is not changed after construction, so it stays good while
// the model lives in place. It is null when no choice bears the current label, as with the opening
// entry of deck_labels, and callers must test for that.
const PackageChoice* BuilderModel::chosen() const {
  for (const PackageChoice& choice : choices_)
    if (choice.label == deck_label_) return &choice;
  return nullptr;
}

// Goes by identifier, not by kind: a plain deck whose identifier is also that of a Limited event
// counts as a Limited choice too.
bool BuilderModel::limited_choice() const {
  const PackageChoice* choice = chosen();
  return choice && limited_identifiers_.count(choice->identifier) > 0;
}

void BuilderModel::choose_deck(std::string_view label) {
  // The label must be stored first, since refill_games and limited_choice both look the choice up
  // through it.
  deck_label_ = std::string(label);
  refill_games();
  notes_.clear();
  selected_notes_.clear();
  notes_status_ = NOTES_STATUS_TEXT;
  // A Limited choice switches the deck list on, but choosing another deck afterwards does not
  // switch it off here.
  if (limited_choice()) include_deck_list_ = true;
  reset_review_status();
}

void BuilderModel::choose_scope(std::string_view label) {
  const LabelledChoice* choice = choice_by_label(SCOPE_LABELS, label);
  scope_ = std::string(choice ? choice->id : "current_session");
  // The listed games depend on the scope and must be rebuilt, which drops the selected rows. Notes
  // depend on the deck alone, so they and their selection stay.
  refill_games();
  reset_review_status();
}

// There is no null test: scope_ holds either an id taken from SCOPE_LABELS or "current_session",
// so that id must remain in the table.
std::string BuilderModel::scope_help() const { return std::string(choice_by_id(SCOPE_LABELS, scope_)->help); }

void BuilderModel::choose_style(std::string_view label) {
  const LabelledChoice* choice = choice_by_label(STYLE_LABELS, label);
  // An unknown label gives "detailed", although a new model starts at "balanced".
  style_ = std::string(choice ? choice->id : "detailed");
  reset_review_status();
}

std::string BuilderModel::style_help() const {
  const LabelledChoice* choice = choice_by_id(STYLE_LABELS, style_);
  return choice ? std::string(choice->help) : std::string();
}

void BuilderModel::set_dates(std::string from, std::string to) {
  date_from_ = std::move(from);
  date_to_ = std::move(to);
  // Outside the date range scope the dates are just stored, so the listed games and their selected
  // rows are left alone.
  if (scope_ == "date_range") refill_games();
  reset_review_status();
}

void BuilderModel::refill_games() {
  games_ = Json::array();
  // Cleared before any early return, because old row numbers would point at other games, or past
  // the end, in the new list.
  selected_games_.clear();
  const PackageChoice* choice = chosen();
  if (!choice) return;
  const Json& source = builder_game_source(data_);
  if (scope_ == "selected") {
    // Pointers are sorted instead of whole game records, and the records are copied only once
    // their order is settled. They point into the game source, which nothing changes meanwhile.
    std::vector<const Json*> rows;
    std::set<std::string> eligible;
    if (choice->eligible_game_ids)
      eligible.insert(choice->eligible_game_ids->begin(), choice->eligible_game_ids->end());
    for (const Json& game : source)
      if (game.is_object() && model_text_member(game, "deck_identifier") == choice->identifier &&
          (!choice->eligible_game_ids || eligible.count(id_text(json_member(game, "game_id")))))
        rows.push_back(&game);
    // Arena's month/day/year stamps compared as text would put 3/9 above
    // 3/10: they are read as times, and the text only breaks ties.
    std::stable_sort(rows.begin(), rows.end(), [](const Json* a, const Json* b) {
      const std::string sa = model_text_member(*a, "started_at"), sb = model_text_member(*b, "started_at");
      // A start time that cannot be read counts as the smallest number, and as the order is newest
      // first, such games sink to the bottom.
      const long long ta = recorded_wall_time(sa).value_or(LLONG_MIN), tb = recorded_wall_time(sb).value_or(LLONG_MIN);
      if (ta != tb) return ta > tb;
      if (sa != sb) return sa > sb;
      // The last tie break compares ids as text, so "9" is listed above "10". It makes the order
      // independent of the source order when the ids differ.
      return id_text(json_member(*a, "game_id")) > id_text(json_member(*b, "game_id"));
    });
    for (const Json* row : rows) games_.push_back(*row);
    return;
  }
  // Both bounds must be valid before a range lists anything, so the list is empty while a date is
  // missing or half typed.
  if (scope_ == "date_range" && !(valid_iso_date(date_from_) && valid_iso_date(date_to_))) return;
  GameSelection selection;
  selection.deck_identifier = choice->identifier;
  selection.scope = scope_;
  // select_games reads only YYYY-MM-DD and takes an unreadable bound as
  // open, which would let a "2024-1-5" range take in every game.
  if (!date_from_.empty()) selection.date_from = padded_iso_date(date_from_);
  if (!date_to_.empty()) selection.date_to = padded_iso_date(date_to_);
  selection.eligible_game_ids = choice->eligible_game_ids;
  // The qualification is needed: inside the class the plain name finds the member select_games,
  // which takes row numbers.
  Json selected = tovrin::select_games(source, selection);
  // Deck choices show the result in reverse, while events and matches, which carry an id list,
  // keep the order select_games gave.
  if (!choice->eligible_game_ids) std::reverse(selected.begin(), selected.end());
  games_ = std::move(selected);
}

std::vector<std::string> BuilderModel::game_labels() const {
  std::vector<std::string> labels;
  // One label per game in the order of games_, so a row in the list widget is also an index into
  // games_.
  for (const Json& game : games_)
    labels.push_back(game_label(game, positive_whole_number(json_member(game, "session_game_number"))));
  return labels;
}

std::string BuilderModel::instruction() const {
  if (scope_ == "selected") return SELECTED_SCOPE_INSTRUCTION;
  return std::to_string(games_.size()) + " game(s) match this scope and will be included automatically.";
}

void BuilderModel::select_games(std::set<std::size_t> rows) {
  if (!games_selectable()) rows.clear();
  // Dropping rows past the end here is what lets request() index games_ with the stored rows
  // without testing them.
  std::erase_if(rows, [this](std::size_t row) { return row >= games_.size(); });
  selected_games_ = std::move(rows);
  reset_review_status();
}

void BuilderModel::set_notes(const std::vector<Json>& notes) {
  notes_.clear();
  selected_notes_.clear();
  notes_status_ = NOTES_STATUS_TEXT;
  const PackageChoice* choice = chosen();
  if (!choice) return;
  for (const Json& note : notes) {
    if (!note.is_object() || !note_included_in_export(note)) continue;
    const std::string deck = model_text_member(note, "deck_identifier");
    // Notes whose deck is unknown or unassigned are offered under each choice, since they cannot
    // be tied to another deck.
    if (deck == choice->identifier || deck == UNKNOWN_DECK || deck == UNASSIGNED_DECK) notes_.push_back(note);
  }
  auto stamp = [](const Json& note) {
    const std::string timestamp = model_text_member(note, "timestamp");
    return timestamp.empty() ? model_text_member(note, "created_at") : timestamp;
  };
  // Stamps are compared as text, so newest first holds for stamps whose text order is their time
  // order. A note with neither stamp has empty text and goes last; equal stamps keep the order
  // they were handed over in.
  std::stable_sort(notes_.begin(), notes_.end(), [&](const Json& a, const Json& b) { return stamp(a) > stamp(b); });
}

std::vector<std::string> BuilderModel::note_labels() const {
  std::unordered_map<std::string, std::string> labels;
  // The labels cover the whole game source, not just games_, so a note on a game outside the
  // current scope can still be given its game's label.
  for (const Json& game : builder_game_source(data_))
    if (std::string id = id_text(json_member(game, "game_id")); !id.empty())
      labels[id] = game_label(game, positive_whole_number(json_member(game, "session_game_number")));
  std::vector<std::string> rows;
  for (const Json& note : notes_) rows.push_back(note_label(note, &labels));
  return rows;
}

// The row is not checked; callers pass rows counted below notes_.size().
std::string BuilderModel::note_id(std::size_t row) const { return id_text(json_member(notes_[row], "note_id")); }

void BuilderModel::select_notes_for_selected_games() {
  std::set<std::string> games;
  // Automatic scopes have no selected rows, so there each listed game counts as included.
  for (std::size_t row = 0; row < games_.size(); ++row)
    if (!games_selectable() || selected_games_.count(row)) games.insert(id_text(json_member(games_[row], "game_id")));
  // A game without an id adds empty text, and a note without a game reads as empty too. Without
  // this line one such game would pull in all the unattached notes.
  games.erase("");
  std::set<std::size_t> wanted;
  for (std::size_t row = 0; row < notes_.size(); ++row)
    if (note_included_in_export(notes_[row]) && games.count(id_text(json_member(notes_[row], "game_id"))))
      wanted.insert(row);
  // Compared before the assignment, so repeating the command with the same outcome leaves the
  // review status standing.
  if (wanted != selected_notes_) reset_review_status();
  selected_notes_ = wanted;
  if (games.empty()) {
    notes_status_ = "No games are selected. The Player Note selection is empty.";
  } else if (wanted.empty()) {
    notes_status_ = "No eligible Player Notes are associated with the games currently included.";
  } else {
    // Games are counted by distinct id: three notes on one game read "Selected 3 associated Player
    // Notes for 1 game."
    notes_status_ = "Selected " + plural(wanted.size(), "associated Player Note", "associated Player Notes") + " for " +
                    plural(games.size(), "game", "games") + ".";
  }
}

void BuilderModel::select_all_notes() {
  selected_notes_.clear();
  for (std::size_t row = 0; row < notes_.size(); ++row) selected_notes_.insert(row);
  notes_status_ = selected_notes_text(notes_.size());
  reset_review_status();
}

void BuilderModel::clear_notes() {
  selected_notes_.clear();
  notes_status_ = "No Player Notes currently selected.";
  reset_review_status();
}

void BuilderModel::select_notes(std::set<std::size_t> rows) {
  // Filtered before the count is taken, so the status tells the number of notes really kept.
  std::erase_if(rows, [this](std::size_t row) { return row >= notes_.size(); });
  selected_notes_ = std::move(rows);
  notes_status_ = selected_notes_text(selected_notes_.size());
  reset_review_status();
}

// Restores a selection by id, because row numbers do not survive a refill. It belongs after
// set_notes, which clears the selection; ids that are no longer listed drop out.
void BuilderModel::reselect_notes(const std::vector<std::string>& note_ids) {
  const std::set<std::string> wanted(note_ids.begin(), note_ids.end());
  selected_notes_.clear();
  for (std::size_t row = 0; row < notes_.size(); ++row)
    if (wanted.count(note_id(row))) selected_notes_.insert(row);
}

bool BuilderModel::goal_ticked(std::string_view goal) const {
  // The map's transparent comparison lets a string_view be looked up without building a string. An
  // unknown goal reads as not ticked.
  const auto found = goals_.find(goal);
  return found != goals_.end() && found->second;
}

std::optional<std::string> BuilderModel::click_goal(std::string_view goal, bool ticked) {
  const auto found = goals_.find(goal);
  if (found == goals_.end()) return std::nullopt;
  found->second = ticked;
  reset_review_status();
  // Counts the ticked goals other than the custom one, which is left out of the limit of two.
  auto five_ticked = [this] {
    std::size_t n = 0;
    for (const auto& [id, on] : goals_) n += (id != CUSTOM_GOAL && on);
    return n;
  };
  if (goal == CUSTOM_GOAL) {
    if (ticked) {
      // The custom goal excludes all others. Returning before apply_goals keeps the current topics
      // as the starting point for changes by hand.
      for (auto& [id, on] : goals_) on = id == CUSTOM_GOAL;
      goal_help_ = std::string(choice_by_id(GOAL_LABELS, CUSTOM_GOAL)->help);
      advanced_shown_ = true;
      return std::nullopt;
    }
    advanced_shown_ = false;
  } else if (ticked && goals_[std::string(CUSTOM_GOAL)]) {
    goals_[std::string(CUSTOM_GOAL)] = false;
    advanced_shown_ = false;
  }
  // The click is already stored when the count is made: with two goals on, a third makes 3, is
  // taken back, and the topics stay as they were because apply_goals is not reached.
  if (five_ticked() > 2) {
    found->second = false;
    return std::string(TOO_MANY_GOALS_MESSAGE);
  }
  // At least one goal stays on. Clearing the last one ticks the general review, and clearing the
  // general review itself when it stands alone turns it straight back on.
  if (five_ticked() == 0) goals_["general_game_review"] = true;
  apply_goals();
  return std::nullopt;
}

void BuilderModel::restore_goal_topics() {
  apply_goals();
  reset_review_status();
}

void BuilderModel::apply_goals() {
  std::vector<std::string> ticked;
  std::string help;
  for (const LabelledChoice& goal : GOAL_LABELS) {
    if (goal.id == CUSTOM_GOAL || !goals_[std::string(goal.id)]) continue;
    ticked.emplace_back(goal.id);
    // Help texts follow the order of GOAL_LABELS, not of the clicks, with two spaces between them.
    help += (help.empty() ? "" : "  ") + std::string(goal.help);
  }
  const std::vector<std::string> topics = topics_for_goals(ticked);
  // A set holds a topic shared by two goals once. The old topics are replaced, so changes made by
  // hand are lost.
  topics_ = std::set<std::string>(topics.begin(), topics.end());
  after_topic_change();
  include_deck_list_ = goals_["tune_my_deck"] || limited_choice();
  goal_help_ = help.empty() ? std::string(choice_by_id(GOAL_LABELS, CUSTOM_GOAL)->help) : help;
}

void BuilderModel::set_topic(std::string_view topic, bool ticked) {
  if (!is_topic(topic)) return;
  if (ticked) {
    topics_.insert(std::string(topic));
  } else {
    topics_.erase(std::string(topic));
  }
  // Once a topic is changed by hand the ticked goals no longer describe the topics, so the custom
  // goal takes over alone.
  for (auto& [id, on] : goals_) on = id == CUSTOM_GOAL;
  goal_help_ = std::string(choice_by_id(GOAL_LABELS, CUSTOM_GOAL)->help);
  after_topic_change();
  reset_review_status();
}

void BuilderModel::after_topic_change() {
  // These topics switch the deck list on; removing them again does not switch it off.
  if (topics_.count("deck_change_recommendations") || topics_.count("underperforming_cards")) include_deck_list_ = true;
}

void BuilderModel::toggle_advanced() { advanced_shown_ = !advanced_shown_; }

void BuilderModel::set_turn_by_turn(bool on) {
  // The three switches keep one rule: turn_by_turn_ is on exactly when timelines and replay both
  // are. Turning replay off alone clears it but leaves timelines on, and turning replay on again
  // restores it.
  turn_by_turn_ = action_timelines_ = replay_ = on;
  reset_review_status();
}
void BuilderModel::set_action_timelines(bool on) {
  action_timelines_ = on;
  turn_by_turn_ = action_timelines_ && replay_;
  reset_review_status();
}
void BuilderModel::set_replay(bool on) {
  replay_ = on;
  turn_by_turn_ = action_timelines_ && replay_;
  reset_review_status();
}
void BuilderModel::set_include_deck_list(bool on) {
  include_deck_list_ = on;
  reset_review_status();
}
void BuilderModel::set_observed_opponent_cards(bool on) {
  observed_opponent_cards_ = on;
  reset_review_status();
}
void BuilderModel::set_exclude_unresolved(bool on) {
  exclude_unresolved_ = on;
  reset_review_status();
}
void BuilderModel::set_one_game_at_a_time(bool on) {
  one_game_at_a_time_ = on;
  reset_review_status();
}
void BuilderModel::set_privacy(std::string value) {
  // Anything other than "show" counts as "hide", so an unknown stored value keeps opponent names
  // out.
  privacy_ = value == "show" ? "show" : "hide";
  reset_review_status();
}
std::string BuilderModel::privacy_help() const { return privacy_ == "show" ? SHOW_NAMES_HELP : HIDE_NAMES_HELP; }

Json BuilderModel::request() const {
  const PackageChoice* choice = chosen();
  Json request = Json::object();
  request["deck_identifier"] = choice ? Json(choice->identifier) : Json(nullptr);
  request["scope"] = scope_;
  // Null means that no id list narrows the choice, while an empty list means that no game is
  // eligible, so the two must not be merged.
  request["eligible_game_ids"] = choice && choice->eligible_game_ids ? Json(*choice->eligible_game_ids) : Json(nullptr);
  request["selection_kind"] = choice ? choice->kind : std::string("deck");
  request["selection_label"] = deck_label_;
  Json games = Json::array();
  // Rows exist only in the "selected" scope; in the others this list is empty and the scope itself
  // says which games are meant. The set yields the rows in list order.
  for (std::size_t row : selected_games_) games.push_back(id_text(json_member(games_[row], "game_id")));
  request["selected_game_ids"] = std::move(games);
  std::vector<std::string> selected, excluded;
  // Each listed note lands in exactly one of the two lists. The selected ids are then sorted,
  // while the excluded ones keep the order of the list.
  for (std::size_t row = 0; row < notes_.size(); ++row)
    (selected_notes_.count(row) ? selected : excluded).push_back(note_id(row));
  std::sort(selected.begin(), selected.end());
  request["selected_note_ids"] = selected;
  request["excluded_note_ids"] = excluded;
  request["date_from"] = date_from_.empty() ? Json(nullptr) : Json(padded_iso_date(date_from_));
  request["date_to"] = date_to_.empty() ? Json(nullptr) : Json(padded_iso_date(date_to_));
  Json goals = Json::array();
  for (const LabelledChoice& goal : GOAL_LABELS)
    if (goal_ticked(goal.id)) goals.push_back(goal.id);
  request["coaching_goals"] = std::move(goals);
  Json topics = Json::array();
  for (std::string_view topic : TOPICS)
    if (topic_ticked(topic)) topics.push_back(topic);
  request["topics"] = std::move(topics);
  request["style"] = style_;
  request["one_game_at_a_time"] = one_game_at_a_time_;
  Json content = Json::object();
  content["anonymize_opponents"] = privacy_ == "hide";
  // There is no separate switch for notes: selecting at least one includes them.
  content["include_player_notes"] = !selected_notes_.empty();
  content["include_action_timelines"] = action_timelines_;
  content["include_replay"] = replay_;
  content["exclude_unresolved_objects"] = exclude_unresolved_;
  content["include_deck_list"] = include_deck_list_;
  content["include_observed_opponent_cards"] = observed_opponent_cards_;
  request["content"] = std::move(content);
  request["handoff_kind"] = "zip";
  return request;
}

std::size_t BuilderModel::notes_for_games(const Json& games) const {
  // Blank ids are already left out here, so notes without a game are not counted.
  const std::vector<std::string> ids = game_ids_of(games);
  const std::set<std::string> wanted(ids.begin(), ids.end());
  std::size_t n = 0;
  for (const Json& note : notes_)
    n += note_included_in_export(note) && wanted.count(id_text(json_member(note, "game_id")));
  return n;
}

}  // namespace tovrin
