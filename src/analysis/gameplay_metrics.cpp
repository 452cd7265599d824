/*
 * Boils each action game down to one metrics record that stands on its own in the output array.
 * The commander games are first indexed by game_id; each action game then looks up its partner
 * there, and the partner's player-side events feed three lists: the whole timeline, the casts and
 * the removals. Land rows and the win classification come from the action game alone. Missing or
 * wrongly typed input gives empty lists instead of an error. The stage function ties this to the
 * parse: load the kept records, build, write the file, then hand the metrics on.
 */
#include "analysis/gameplay_metrics.h"

#include <algorithm>
#include <unordered_map>

#include "analysis/combat_analysis.h"
#include "analysis/session_outputs.h"
#include "common/files.h"
#include "reconstruction/action_records.h"

namespace tovrin {

namespace {

// A seat that is null or not an integer matches nothing, not even another missing seat, so unknown
// actors are never credited to the player.
bool same_seat(const Json& a, const Json& b) {
  return a.is_number_integer() && b.is_number_integer() && a.get<long long>() == b.get<long long>();
}

// Gives one row for each turn, including turns without a land, and carries the total forward: 1, 0
// and 2 lands played give totals of 1, 1 and 3. When the player's seat is unknown the rows still
// appear, with zero lands.
Json land_rows(const Json& game) {
  Json rows = Json::array();
  const Json& turns = field_of(game, "turns");
  if (!turns.is_array()) return rows;
  const Json& seat = field_of(game, "player_seat_id");
  long long total = 0;
  for (const Json& turn : turns) {
    const std::vector<const Json*> actions = turn_actions(game, turn);
    const long long played = std::count_if(actions.begin(), actions.end(), [&](const Json* action) {
      return text_or_empty(field_of(*action, "action_type")) == "land_played" &&
             same_seat(field_of(*action, "actor_seat_id"), seat);
    });
    total += played;
    Json row = Json::object();
    row["turn_number"] = field_of(turn, "turn_number");
    row["lands_played_this_turn"] = played;
    row["lands_played_total"] = total;
    // The estimate is simply the running total, which never drops when a land leaves the
    // battlefield; hence the low confidence.
    row["estimated_mana_available"] = total;
    row["mana_confidence"] = "low";
    row["mana_note"] =
        "Counts land plays only; tapped lands, mana rocks, treasures, rituals, and costs paid are not fully modeled.";
    rows.push_back(std::move(row));
  }
  return rows;
}

// Joins the timelines of all trackers on the player's side, one tracker after another. With two
// commanders the second one's events follow the first's, so the result is not sorted by turn.
Json player_commander_timeline(const Json& commander_game) {
  Json timeline = Json::array();
  const Json& trackers = field_of(commander_game, "commander_tracking");
  if (!trackers.is_array()) return timeline;
  for (const Json& tracker : trackers) {
    if (text_or_empty(field_of(tracker, "side")) != "player") continue;
    const Json& events = field_of(tracker, "timeline");
    if (!events.is_array()) continue;
    for (const Json& event : events) timeline.push_back(event);
  }
  return timeline;
}

// Copies the events whose type equals one of the wanted names exactly, keeping the timeline's
// order; an event without a type is dropped.
Json events_of_types(const Json& timeline, std::initializer_list<const char*> types) {
  Json events = Json::array();
  for (const Json& event : timeline) {
    const std::string& type = text_or_empty(field_of(event, "event_type"));
    if (std::any_of(types.begin(), types.end(), [&](const char* wanted) { return type == wanted; })) {
      events.push_back(event);
    }
  }
  return events;
}

}  // namespace

std::string win_condition_classification(const Json& game) {
  const Json& winner = field_of(game, "winner_seat_id");
  const Json& player = field_of(game, "player_seat_id");
  // Two unknown seats are not evidence of a win: without both seats only the
  // game's recorded outcome can say who won.
  const bool won = winner.is_number_integer() && player.is_number_integer()
                       ? same_seat(winner, player)
                       : text_or_empty(field_of(game, "outcome")) == "win";
  if (!won) return "not_a_win";
  const Json& actions = field_of(game, "actions");
  if (!actions.is_array() || actions.empty()) return "win_observed_reason_uncertain";
  // The final turn is the highest turn number among the actions, and an action without a number
  // counts as turn 0. With actions in turns 3 and 7, an attack in turn 7 gives "combat", while one
  // in turn 3 alone leaves the reason uncertain.
  long long last_turn = 0;
  for (const Json& action : actions)
    last_turn = std::max(last_turn, whole_number_or(field_of(action, "turn_number"), 0));
  const bool attacked = std::any_of(actions.begin(), actions.end(), [&](const Json& action) {
    return text_or_empty(field_of(action, "action_type")) == "attacker_declared" &&
           whole_number_or(field_of(action, "turn_number"), 0) == last_turn;
  });
  return attacked ? "combat" : "win_observed_reason_uncertain";
}

Json build_gameplay_metrics(const Json& action_games, const Json& commander_games) {
  Json metrics = Json::array();
  if (!action_games.is_array()) return metrics;
  std::unordered_map<std::string, const Json*> commanders;
  if (commander_games.is_array()) {
    // emplace keeps the first commander game of a repeated game_id. The map holds pointers into
    // the caller's array, which is not changed during the call.
    for (const Json& game : commander_games) commanders.emplace(text_or_empty(field_of(game, "game_id")), &game);
  }
  static const Json NO_COMMANDER_GAME = Json::object();
  for (const Json& game : action_games) {
    auto found = commanders.find(text_or_empty(field_of(game, "game_id")));
    const Json timeline = player_commander_timeline(found == commanders.end() ? NO_COMMANDER_GAME : *found->second);
    const Json& ending = field_of(game, "ending_type");
    Json record = Json::object();
    record["game_id"] = field_of(game, "game_id");
    record["mulligan_count"] = field_of(game, "player_mulligans");
    record["opening_hand_size"] = field_of(game, "player_opening_hand_size");
    record["land_and_mana_progression"] = land_rows(game);
    record["commander_cast_timeline"] = timeline;
    record["commander_tax_progression"] = events_of_types(timeline, {"cast", "recast"});
    record["removal_timeline"] = events_of_types(timeline, {"removed"});
    record["win_condition_classification"] = win_condition_classification(game);
    // The result reason stands in only when the ending type is null.
    record["ending_type"] = ending.is_null() ? field_of(game, "result_reason") : ending;
    metrics.push_back(std::move(record));
  }
  return metrics;
}

void gameplay_metrics_stage(ParseContext& context) {
  Json games_storage, commander_storage;
  Json metrics = build_gameplay_metrics(kept_records(context, ACTION_GAMES, games_storage),
                                        kept_records(context, COMMANDER_GAMES, commander_storage));
  // The file is written before the metrics are moved into the kept results, because the move gives
  // them away.
  write_gameplay_metrics(metrics, context.staging / "gameplay-metrics");
  context.kept.keep(GAMEPLAY_METRICS, std::move(metrics));
}

void write_gameplay_metrics(const Json& metrics, const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  write_file(folder / "gameplay_metrics.json", report_json(metrics));
}

}  // namespace tovrin
