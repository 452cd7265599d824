// What the AI Analysis Package Builder shows and decides, apart from its
// widgets: the package choices (decks, Limited events, Direct Challenge
// matches) of the stored dashboard data, the game list of each scope, the
// listed Player Notes and the texts of their selection, the coaching goal
// rules, the coupling of goals, topics, deck list and evidence switches,
// and the AnalysisPackageRequest map that creation takes.
//
// Plain C++ over a copy of the dashboard data (already renumbered by the
// window) and the notes it is handed; reads and writes no files.  The
// builder window binds every widget to one BuilderModel and redraws from
// it after each change; package creation reads its request.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "desktop/notes/notes_model.h"

namespace tovrin {

inline constexpr const char* LIMITED_PREFIX = "Limited · ";
inline constexpr const char* CHALLENGE_PREFIX = "Challenge · ";

inline constexpr const char* REVIEW_STATUS_TEXT =
    "Tovrin validates the package when you create it and will explain anything that needs your attention. "
    "Single-game text is available when exactly one game is selected; use the ZIP package for multi-game sessions.";
inline constexpr const char* NOTES_STATUS_TEXT =
    "Choose games, then select their associated notes or make a manual selection.";
inline constexpr const char* SELECTED_SCOPE_INSTRUCTION = "Choose one or more games below.";
inline constexpr const char* AUTOMATIC_SCOPE_INSTRUCTION = "Games matching this scope are selected automatically.";
inline constexpr const char* TOO_MANY_GOALS_TITLE = "Coaching Goals";
inline constexpr const char* TOO_MANY_GOALS_MESSAGE =
    "Choose one primary Coaching Goal and no more than one secondary goal.";
inline constexpr const char* SHOW_NAMES_HELP =
    "Opponent display names are included to help you recognize games. Review or hide them before sharing publicly.";
inline constexpr const char* HIDE_NAMES_HELP =
    "Recommended before posting to Discord, forums, or other public places. Opponent names are not needed for "
    "coaching.";

struct PackageChoice {
  std::string label;
  std::string identifier;                                     // a deck identifier
  std::string kind;                                           // "deck", "limited_event", "direct_challenge_match"
  std::optional<std::vector<std::string>> eligible_game_ids;  // none: every game of the deck
};

// The choices in offering order, one per label (a later choice with the
// same label takes the earlier one's place).  Entries that are not objects
// or lack their text fields are passed over.
std::vector<PackageChoice> package_choices(const Json& data);

// `coaching_games` when the data has that list, else `games` (an empty
// list when neither is one).
const Json& builder_game_source(const Json& data);

// The ids of a JSON list as texts (id_text), blanks and non-ids left out.
std::vector<std::string> ids_of(const Json& list);

// A valid date field as YYYY-MM-DD ("2024-1-5" -> "2024-01-05"); other
// texts unchanged.
std::string padded_iso_date(std::string_view text);

class BuilderModel {
 public:
  // `data`: the stored dashboard data, games already renumbered.
  explicit BuilderModel(Json data);

  const Json& data() const { return data_; }
  const std::vector<PackageChoice>& choices() const { return choices_; }
  // "Choose Deck" and every choice's label.
  std::vector<std::string> deck_labels() const;

  // Deck, scope, style, dates.  Each change leaves the review status at
  // its opening text.
  void choose_deck(std::string_view label);
  const PackageChoice* chosen() const;
  const std::string& deck_label() const { return deck_label_; }
  bool limited_choice() const;
  void choose_scope(std::string_view label);  // a label of SCOPE_LABELS
  const std::string& scope() const { return scope_; }
  std::string scope_help() const;
  bool dates_enabled() const { return scope_ == "date_range"; }
  void choose_style(std::string_view label);  // a label of STYLE_LABELS
  const std::string& style() const { return style_; }
  std::string style_help() const;
  void set_dates(std::string from, std::string to);
  const std::string& date_from() const { return date_from_; }
  const std::string& date_to() const { return date_to_; }

  // The game list: rows of the game source in list order, their labels,
  // whether rows can be selected, and the line above the list.
  const Json& listed_games() const { return games_; }
  std::vector<std::string> game_labels() const;
  bool games_selectable() const { return scope_ == "selected"; }
  std::string instruction() const;
  void select_games(std::set<std::size_t> rows);
  const std::set<std::size_t>& selected_game_rows() const { return selected_games_; }

  // The note list, from the notes the store lists (every note, any
  // order): those available for packages of the chosen deck or of no
  // known deck, newest first.  Refilling clears the selection.
  void set_notes(const std::vector<Json>& notes);
  const std::vector<Json>& listed_notes() const { return notes_; }
  std::vector<std::string> note_labels() const;
  const std::string& notes_status() const { return notes_status_; }
  void select_notes_for_selected_games();
  void select_all_notes();
  void clear_notes();
  void select_notes(std::set<std::size_t> rows);  // by hand
  // Rows whose note ids are among `note_ids`, without a status change.
  void reselect_notes(const std::vector<std::string>& note_ids);
  const std::set<std::size_t>& selected_note_rows() const { return selected_notes_; }

  // Goals and topics.  A click reports the goal's new tick; a refused
  // third goal returns the information text and leaves it cleared.
  std::optional<std::string> click_goal(std::string_view goal, bool ticked);
  void restore_goal_topics();
  void set_topic(std::string_view topic, bool ticked);
  bool goal_ticked(std::string_view goal) const;
  bool topic_ticked(std::string_view topic) const { return topics_.count(std::string(topic)) > 0; }
  const std::string& goal_help() const { return goal_help_; }
  bool advanced_shown() const { return advanced_shown_; }
  void toggle_advanced();

  // Switches.
  void set_turn_by_turn(bool on);
  void set_action_timelines(bool on);
  void set_replay(bool on);
  bool turn_by_turn() const { return turn_by_turn_; }
  bool action_timelines() const { return action_timelines_; }
  bool replay() const { return replay_; }
  void set_include_deck_list(bool on);
  bool include_deck_list() const { return include_deck_list_; }
  void set_observed_opponent_cards(bool on);
  bool observed_opponent_cards() const { return observed_opponent_cards_; }
  void set_exclude_unresolved(bool on);
  bool exclude_unresolved() const { return exclude_unresolved_; }
  void set_one_game_at_a_time(bool on);
  bool one_game_at_a_time() const { return one_game_at_a_time_; }
  void set_privacy(std::string value);  // "show" or "hide"
  const std::string& privacy() const { return privacy_; }
  std::string privacy_help() const;

  // The review status line under the buttons.
  const std::string& review_status() const { return review_status_; }
  void set_review_status(std::string text) { review_status_ = std::move(text); }
  void reset_review_status() { review_status_ = REVIEW_STATUS_TEXT; }

  // The AnalysisPackageRequest map, key by key; `handoff_kind` is set by
  // package creation.
  Json request() const;
  // The listed notes that are available for packages and attached to one
  // of `games`.
  std::size_t notes_for_games(const Json& games) const;

 private:
  void refill_games();
  void apply_goals();
  void after_topic_change();
  std::string note_id(std::size_t row) const;

  Json data_;
  std::vector<PackageChoice> choices_;
  std::set<std::string> limited_identifiers_;
  std::string deck_label_ = CHOOSE_DECK;
  std::string scope_ = "current_session";
  std::string style_ = "balanced";
  std::string date_from_, date_to_;
  Json games_ = Json::array();
  std::set<std::size_t> selected_games_;
  std::vector<Json> notes_;
  std::set<std::size_t> selected_notes_;
  std::string notes_status_ = NOTES_STATUS_TEXT;
  std::map<std::string, bool, std::less<>> goals_;
  std::set<std::string> topics_;
  std::string goal_help_;
  bool advanced_shown_ = false;
  bool turn_by_turn_ = true, action_timelines_ = true, replay_ = true;
  bool include_deck_list_ = false, observed_opponent_cards_ = false, exclude_unresolved_ = false;
  bool one_game_at_a_time_ = true;
  std::string privacy_ = "hide";
  std::string review_status_ = REVIEW_STATUS_TEXT;
};

}  // namespace tovrin
