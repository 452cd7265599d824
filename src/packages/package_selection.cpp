/*
 * Reads a loosely typed request into typed fields, picks the game rows a scope covers, checks
 * chosen notes against the picked games and derives a grade from counts of coaching entries.
 * Reading is tolerant: a field of the wrong type counts as absent, and only a non-map request or
 * one without a text deck_identifier throws. The ids of the picked games are what the note check
 * needs, so selection comes before it, and the issues it finds can be carried by
 * PackageAssociationError. The functions share no mutable state; the one static is the constant
 * table of goals, which the goal check and the topic union both read.
 */
#include "packages/package_selection.h"

#include <algorithm>
#include <climits>
#include <map>
#include <numeric>

#include "common/clock.h"
#include "state/note_store.h"
#include "state/note_times.h"

namespace tovrin {

namespace {

// An empty text still counts as present; only a missing or non-text value gives nullopt.
std::optional<std::string> optional_text(const Json& object, std::string_view key) {
  const Json& value = json_member(object, key);
  if (value.is_string()) return value.get<std::string>();
  return std::nullopt;
}

// Keeps "absent" apart from "empty": an empty array gives an empty list, which as eligible ids
// means no games at all, while nullopt means no restriction. Order and duplicates are kept, and
// entries without an id text are dropped.
std::optional<std::vector<std::string>> optional_ids(const Json& object, std::string_view key) {
  const Json& value = json_member(object, key);
  if (!value.is_array()) return std::nullopt;
  std::vector<std::string> ids;
  for (const Json& id : value)
    if (std::string text = id_text(id); !text.empty()) ids.push_back(std::move(text));
  return ids;
}

// Copies the texts as they stand, so an unknown topic or goal passes through here; is_topic and
// is_goal are separate checks.
std::vector<std::string> texts(const Json& object, std::string_view key) {
  std::vector<std::string> list;
  const Json& value = json_member(object, key);
  if (value.is_array())
    for (const Json& item : value)
      if (item.is_string()) list.push_back(item.get<std::string>());
  return list;
}

// Only a real boolean overrides the fallback; a 1 or the text "true" leaves the default in force.
bool switch_of(const Json& content, std::string_view key, bool fallback) {
  const Json& value = json_member(content, key);
  return value.is_boolean() ? value.get<bool>() : fallback;
}

std::size_t list_size(const Json& object, std::string_view key) {
  const Json& value = json_member(object, key);
  return value.is_array() ? value.size() : 0;
}

// The n of "last_<n>": the number after the first underscore, 5 when
// there is none.
std::size_t last_count(const std::string& scope) {
  // Without an underscore find gives npos, and npos + 1 wraps to 0, so the whole text is tested.
  // "last_10" gives 10, "last_" and "last_x" give 5, and "last_0" gives 0, which selects no games.
  const std::string digits = scope.substr(scope.find('_') + 1);
  // At most nine digits are accepted so that the value fits an unsigned long even where that has
  // 32 bits and stoul cannot throw.
  if (digits.empty() || digits.size() > 9 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return 5;
  return std::stoul(digits);
}

// A bound must be ten characters long and form a valid date once midnight is appended. A bound
// that fails is dropped, which leaves that side of the range open instead of emptying the
// selection.
std::optional<std::string> date_bound(const std::optional<std::string>& bound) {
  if (!bound || bound->size() != 10) return std::nullopt;
  if (!parse_iso_date_time(*bound + "T00:00:00")) return std::nullopt;
  return bound;
}

// A game without a readable start time counts as the oldest, so it sorts first and is the last to
// be taken as a latest game.
long long start_of(const Json& game) {
  return recorded_wall_time(member_text_or_empty(game, "started_at")).value_or(LLONG_MIN);
}

// A missing import id counts as 0, so rows without one group together as a single import.
long long import_of(const Json& game) {
  const auto number = json_whole_number(json_member(game, "import_id"));
  return number.value_or(0);
}

}  // namespace

// The topics are views of string literals, so they stay valid for the whole run. Each must be
// spelled as in TOPICS, because topics_for_goals walks that array and silently drops anything it
// does not find there. A topic may belong to several goals.
const std::vector<CoachingGoal>& coaching_goals() {
  static const std::vector<CoachingGoal> goals = {
      {"general_game_review",
       {"overall_session_review", "game_by_game_review", "result_and_key_outcome", "turning_points_and_threats",
        "most_important_lesson", "successful_decisions", "questionable_decisions", "primary_improvement_priority"}},
      {"improve_gameplay",
       {"sequencing_and_timing", "combat_decisions", "combat_and_lethal_calculations", "resource_management",
        "threat_assessment", "threat_prioritization", "missed_opportunities_or_possible_lethal",
        "alternative_play_lines", "commander_usage", "mulligan_decisions", "risk_assessment"}},
      {"tune_my_deck",
       {"card_performance", "underperforming_cards", "matchup_patterns", "matchup_strategy", "mana_development",
        "long_term_trends", "deck_change_recommendations"}},
      {"teach_me",
       {"alternative_play_lines", "matchup_strategy", "rules_interactions", "card_role_explanations",
        "decision_rationale", "transferable_lessons", "reflection_questions"}},
      {"limited_gameplay_review",
       {"combat_decisions", "resource_management", "mulligan_decisions", "limited_gameplay_review",
        "combat_trick_timing", "racing_decisions", "sideboarding"}},
  };
  return goals;
}

bool is_topic(std::string_view id) { return std::find(TOPICS.begin(), TOPICS.end(), id) != TOPICS.end(); }
bool is_style(std::string_view id) { return std::find(STYLES.begin(), STYLES.end(), id) != STYLES.end(); }
bool is_goal(std::string_view id) {
  // The custom goal is not in the table, so it is accepted here but adds no topics in
  // topics_for_goals.
  if (id == CUSTOM_GOAL) return true;
  const auto& goals = coaching_goals();
  return std::any_of(goals.begin(), goals.end(), [&](const CoachingGoal& goal) { return goal.id == id; });
}

AnalysisPackageRequest AnalysisPackageRequest::from_json(const Json& request) {
  if (!request.is_object()) throw PackageRequestError("The package request must be a map.");
  const Json& deck = json_member(request, "deck_identifier");
  if (!deck.is_string()) throw PackageRequestError("The package request names no deck_identifier.");
  AnalysisPackageRequest parsed;
  parsed.deck_identifier = deck.get<std::string>();
  parsed.scope = optional_text(request, "scope");
  parsed.eligible_game_ids = optional_ids(request, "eligible_game_ids");
  if (auto kind = optional_text(request, "selection_kind")) parsed.selection_kind = *kind;
  parsed.selection_label = optional_text(request, "selection_label");
  parsed.selected_game_ids = optional_ids(request, "selected_game_ids").value_or(std::vector<std::string>{});
  parsed.selected_note_ids = optional_ids(request, "selected_note_ids");
  parsed.excluded_note_ids = optional_ids(request, "excluded_note_ids").value_or(std::vector<std::string>{});
  parsed.date_from = optional_text(request, "date_from");
  parsed.date_to = optional_text(request, "date_to");
  parsed.coaching_goals = texts(request, "coaching_goals");
  parsed.topics = texts(request, "topics");
  parsed.style = optional_text(request, "style");
  parsed.one_game_at_a_time = switch_of(request, "one_game_at_a_time", false);
  const Json& content = json_member(request, "content");
  PackageContent& c = parsed.content;
  // Each switch passes its own current value as the fallback, so the defaults are stated only in
  // PackageContent.
  c.anonymize_opponents = switch_of(content, "anonymize_opponents", c.anonymize_opponents);
  c.include_player_notes = switch_of(content, "include_player_notes", c.include_player_notes);
  c.include_action_timelines = switch_of(content, "include_action_timelines", c.include_action_timelines);
  c.include_replay = switch_of(content, "include_replay", c.include_replay);
  c.exclude_unresolved_objects = switch_of(content, "exclude_unresolved_objects", c.exclude_unresolved_objects);
  c.include_deck_list = switch_of(content, "include_deck_list", c.include_deck_list);
  c.include_observed_opponent_cards =
      switch_of(content, "include_observed_opponent_cards", c.include_observed_opponent_cards);
  if (auto kind = optional_text(request, "handoff_kind")) parsed.handoff_kind = *kind;
  return parsed;
}

std::vector<std::string> topics_for_goals(const std::vector<std::string>& goals) {
  // The set merges topics that goals share, and walking TOPICS afterwards restores the fixed
  // order. For improve_gameplay with limited_gameplay_review, combat_decisions comes out once.
  std::set<std::string_view> wanted;
  for (const CoachingGoal& goal : coaching_goals())
    if (std::find(goals.begin(), goals.end(), goal.id) != goals.end())
      wanted.insert(goal.topics.begin(), goal.topics.end());
  std::vector<std::string> topics;
  for (std::string_view topic : TOPICS)
    if (wanted.count(topic)) topics.emplace_back(topic);
  return topics;
}

Json select_games(const Json& games, const GameSelection& selection) {
  // The rows are pointers into `games`, so filtering and sorting move no JSON; the chosen rows are
  // copied only when the result list is built.
  std::vector<const Json*> rows;
  if (games.is_array())
    for (const Json& game : games)
      if (game.is_object() && member_text_or_empty(game, "deck_identifier") == selection.deck_identifier)
        rows.push_back(&game);

  if (selection.eligible_game_ids) {
    std::vector<const Json*> eligible;
    // The outer loop runs over the ids, so their order becomes the row order. An id without a row
    // of this deck is skipped, and the first matching row wins.
    for (const std::string& id : *selection.eligible_game_ids)
      for (const Json* row : rows)
        if (id_text(json_member(*row, "game_id")) == id) {
          eligible.push_back(row);
          break;
        }
    rows = std::move(eligible);
  } else {
    // Equal start times are ordered by id, which makes the result independent of the input order.
    // The ids compare as text, so "10" comes before "9".
    std::stable_sort(rows.begin(), rows.end(), [](const Json* a, const Json* b) {
      const long long ta = start_of(*a), tb = start_of(*b);
      if (ta != tb) return ta < tb;
      return id_text(json_member(*a, "game_id")) < id_text(json_member(*b, "game_id"));
    });
  }

  // The latest n rows by start time, kept in row order: the tail of the
  // oldest-first order, and also the latest games of a Limited event,
  // whose ids come newest first.
  auto latest = [&rows](std::size_t n) {
    // Sorts row indices instead of rows, so the original positions survive. With start times 30,
    // 10, 20 and n = 2 the order is 1, 2, 0; its tail holds 2 and 0, and the set returns them as
    // 0, 2, which is row order again.
    std::vector<std::size_t> order(rows.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&rows](std::size_t a, std::size_t b) { return start_of(*rows[a]) < start_of(*rows[b]); });
    // The min keeps the iterator inside the vector when n exceeds the number of rows; all rows are
    // then kept.
    std::set<std::size_t> kept(order.end() - std::min(n, order.size()), order.end());
    std::vector<const Json*> chosen;
    for (std::size_t i : kept) chosen.push_back(rows[i]);
    return chosen;
  };

  const std::string& scope = selection.scope;
  std::vector<const Json*> chosen;
  if (scope == "most_recent") {
    chosen = latest(1);
  } else if (scope.rfind("last_", 0) == 0) {
    chosen = latest(last_count(scope));
  } else if (scope == "selected") {
    // The ids only act as a filter: the result follows row order, not the order in which the ids
    // were given.
    const std::set<std::string> ids(selection.selected_game_ids.begin(), selection.selected_game_ids.end());
    for (const Json* row : rows)
      if (ids.count(id_text(json_member(*row, "game_id")))) chosen.push_back(row);
  } else if (scope == "date_range") {
    // Both bounds are inclusive and compared as text, which matches calendar order for
    // year-month-day dates of fixed width. A row without a readable start time is left out even
    // when both sides are open.
    const auto from = date_bound(selection.date_from), to = date_bound(selection.date_to);
    for (const Json* row : rows) {
      const auto start = recorded_wall_time(member_text_or_empty(*row, "started_at"));
      if (!start) continue;
      const std::string day = wall_date_text(*start);
      if ((from && day < *from) || (to && day > *to)) continue;
      chosen.push_back(row);
    }
  } else if (scope == "current_session") {
    // The session is the set of rows that share the highest import id: with ids 3, 5 and 5 the
    // last two are kept. With no rows nothing is compared and the list stays empty.
    long long newest = LLONG_MIN;
    for (const Json* row : rows) newest = std::max(newest, import_of(*row));
    for (const Json* row : rows)
      if (import_of(*row) == newest) chosen.push_back(row);
  } else {
    // Any scope text not matched above covers all the deck's rows.
    chosen = rows;
  }
  Json list = Json::array();
  for (const Json* row : chosen) list.push_back(*row);
  return list;
}

Json NoteAssociationIssue::to_json() const {
  Json issue = Json::object();
  issue["note_id"] = note_id;
  issue["text"] = text;
  issue["game_id"] = optional_json(game_id);
  issue["reason"] = reason;
  return issue;
}

std::vector<NoteAssociationIssue> note_association_issues(const Json& chosen_notes,
                                                          const std::set<std::string>& selected_game_ids,
                                                          const Json* reference_notes) {
  // Passing a wider set of notes as reference lets a chosen note be reported for a number that
  // conflicts with a note that was not chosen.
  const Json& reference = reference_notes ? *reference_notes : chosen_notes;
  std::map<std::string, std::set<std::int64_t>> numbers;
  if (reference.is_array())
    for (const Json& note : reference) {
      const std::string game = id_text(json_member(note, "game_id"));
      if (game.empty()) continue;
      // The set keeps distinct numbers only: notes numbered 2, 2 and 3 for one game leave {2, 3}
      // and make a conflict, while 2 and 2 do not. A note without a positive number adds nothing.
      if (auto number = positive_whole_number(json_member(note, "session_game_number"))) numbers[game].insert(*number);
    }
  std::vector<NoteAssociationIssue> issues;
  if (!chosen_notes.is_array()) return issues;
  for (const Json& note : chosen_notes) {
    const std::string game = id_text(json_member(note, "game_id"));
    // The issue is filled in first with an empty reason, and a reason still empty at the end means
    // that the note fits and is not reported.
    NoteAssociationIssue issue{id_text(json_member(note, "note_id")), member_text_or_empty(note, "text"),
                               game.empty() ? std::nullopt : std::optional<std::string>(game), ""};
    if (!game.empty() && selected_game_ids.count(game)) {
      auto found = numbers.find(game);
      // The conflict belongs to the game, so each chosen note of that game is reported, even one
      // that carries no number itself.
      if (found != numbers.end() && found->second.size() > 1) issue.reason = "conflicting_session_game_numbers";
    } else if (game.empty()) {
      // A note without a game fits only when its status says so outright; a missing status is
      // reported too.
      if (member_text_or_empty(note, "association_status") != "unassigned") issue.reason = "not_explicitly_unassigned";
    } else {
      issue.reason = "game_not_selected";
    }
    if (!issue.reason.empty()) issues.push_back(std::move(issue));
  }
  return issues;
}

namespace {

std::string association_message(const std::vector<NoteAssociationIssue>& issues) {
  std::string message = "Player Note association must be resolved before package creation: ";
  for (std::size_t i = 0; i < issues.size(); ++i) message += (i ? ", " : "") + issues[i].note_id;
  return message;
}

}  // namespace

// The base class is initialised before issues_, so the message is built from the list before the
// list is moved away.
PackageAssociationError::PackageAssociationError(std::vector<NoteAssociationIssue> issues)
    : std::invalid_argument(association_message(issues)), issues_(std::move(issues)) {}

WinLossRecord win_loss_record(const Json& games) {
  WinLossRecord record;
  if (!games.is_array()) return record;
  for (const Json& game : games) {
    // Each array element counts as a game, so a draw or an unknown outcome raises games but
    // neither wins nor losses.
    ++record.games;
    const std::string outcome = member_text_or_empty(game, "outcome");
    if (outcome == "win") ++record.wins;
    if (outcome == "loss") ++record.losses;
  }
  return record;
}

std::string win_loss_text(const WinLossRecord& record) {
  return std::to_string(record.wins) + "\u2013" + std::to_string(record.losses);
}

// The grade rests on the three coaching counts alone; wins and losses are reported beside it but
// do not influence it.
Json package_session_summary(const Json& games) {
  const WinLossRecord record = win_loss_record(games);
  std::size_t successes = 0, mistakes = 0, opportunities = 0;
  if (games.is_array())
    for (const Json& game : games) {
      const Json& coaching = json_member(game, "coaching");
      successes += list_size(coaching, "successful_decisions");
      mistakes += list_size(coaching, "mistakes");
      opportunities += list_size(coaching, "review_opportunities");
    }
  std::string grade = "Not graded", summary;
  // This case has to come first, because without games all three counts are zero too and the next
  // branch would blame the evidence. The first three branches leave the grade at "Not graded".
  if (record.games == 0) {
    summary = "No games were selected for review.";
  } else if (!successes && !mistakes && !opportunities) {
    summary =
        "The available evidence contains no supported successes, mistakes, or review opportunities, so it does not "
        "support a performance grade.";
  } else if (!successes && !mistakes) {
    summary =
        "The available evidence identifies review opportunities but does not support a positive or negative "
        "performance grade.";
  } else if (!mistakes) {
    grade = "B+";
    summary =
        "You piloted the supported lines well: the available evidence identifies successful decisions and no "
        "supported mistake. Unfavorable results, if any, are not themselves proof of poor play.";
  } else if (!successes) {
    grade = "C+";
    summary =
        "The available evidence identifies supported mistakes that deserve focused review; it does not identify a "
        "supported successful decision to balance them.";
  } else if (mistakes <= successes) {
    // Reached only when both counts are above zero. A tie still earns the B: 3 mistakes against 3
    // successes give B, 4 against 3 give C+.
    grade = "B";
    summary =
        "The session showed generally sound play with a small number of supported decision points worth reviewing.";
  } else {
    grade = "C+";
    summary =
        "The session contained supported decision points that deserve focused review, alongside decisions the "
        "evidence identifies as successful.";
  }
  Json result = Json::object();
  result["overall_grade"] = grade;
  result["summary"] = summary;
  // The game count is written as text, like the other members of this object.
  result["games"] = std::to_string(record.games);
  result["record"] = win_loss_text(record);
  result["basis"] = std::to_string(successes) + " successful decisions, " + std::to_string(mistakes) +
                    " supported mistakes, " + std::to_string(opportunities) + " review opportunities";
  return result;
}

}  // namespace tovrin
