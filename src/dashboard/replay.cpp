/*
 * Rebuilds a game turn by turn from its stored rows. A first pass over the actions groups them by
 * turn, notes which turns each log line belongs to and gathers what is known of every instance.
 * The turn loop then moves one cursor through the observations and one through the zone changes,
 * applies what is due and writes a snapshot. Instances, observations and life totals live outside
 * that loop, so each snapshot builds on the one before and turns must be handled in ascending
 * order.
 */
#include "dashboard/replay.h"

#include <algorithm>
#include <climits>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

#include "common/text.h"

namespace tovrin {
namespace {

constexpr std::array<const char*, 4> LIMITATIONS = {
    "Snapshots represent the observable end of each reconstructed turn.",
    "Effective characteristics are Arena-observed values when present; active modifiers are not applied a second "
    "time.",
    "Hidden cards remain unnamed; owner/controller may be unknown when Arena did not expose it.",
    "Life begins at the format default and changes only when a target can be associated confidently.",
};

constexpr std::array<const char*, 9> CHARACTERISTICS = {
    "counters",        "base_power",       "base_toughness",   "effective_power",     "effective_toughness",
    "keyword_changes", "active_modifiers", "value_provenance", "modifier_application"};

// Identity fields the actions store for an instance: a token must not be
// counted as a card ("Goblin (5)"), and the shown name is the one the
// player saw.
constexpr std::array<const char*, 4> IDENTITY_FIELDS = {"is_token", "official_identity_status",
                                                        "display_identity_source", "display_name"};

// The latest known state of one card instance. Each zone change overwrites it, so after a turn's
// changes it describes the end of that turn.
struct Instance {
  Json card_name;
  Json arena_id;
  std::string zone;
  const Json* observation = nullptr;
};

// What the actions say about each instance: the last actor named for it
// and the identity fields of its last action that has them.
struct InstanceFacts {
  Json controller;
  Json identity = Json::object();
};

// The turns of the actions written on one log line: the earliest, and the
// first of each instance's actions there.
struct ActionLine {
  long long earliest_turn = 0;
  std::unordered_map<long long, long long> instance_turns;
};

}  // namespace

// "Command_Zone" becomes "command_zone", then "command_", then "command". Blanks inside the name
// stay; only the ends are trimmed.
std::string replay_zone(const std::string& zone) {
  std::string text = lower(zone);
  for (std::size_t at; (at = text.find("zone")) != std::string::npos;) text.erase(at, 4);
  std::erase(text, '_');
  text = trimmed(text);
  return text.empty() ? "unknown" : text;
}

Json build_replay(const Json& game, const Json& actions, const Json& zone_changes, const Json& observations) {
  // Stands in for an input that is no array. It must live as long as the references below, and
  // because the rows are referenced and not copied, pointers to them stay valid for the whole
  // build.
  const Json empty = Json::array();
  const Json& action_rows = actions.is_array() ? actions : empty;
  const Json& change_rows = zone_changes.is_array() ? zone_changes : empty;
  const Json& observation_rows = observations.is_array() ? observations : empty;

  // A stored max_turn wins even when actions carry higher turns. Without it the highest action
  // turn is used, and with no turns at all the result is the opening state alone.
  long long last_turn = 0;
  if (auto max_turn = json_whole_number(json_member(game, "max_turn"))) {
    last_turn = *max_turn;
  } else {
    for (const Json& action : action_rows)
      last_turn = std::max(last_turn, json_whole_number(json_member(action, "turn_number")).value_or(0));
  }

  // Turn of each zone change: the turn of the last action at or before its
  // line.  Arena writes the end of one turn and the start of the next on
  // one line at times (a cast, then the opponent's draw), so a change on a
  // line with actions takes the turn of its own instance's action there,
  // else the line's earliest turn: never the later turn of another card.
  std::vector<std::pair<long long, long long>> line_turns;
  std::unordered_map<long long, ActionLine> action_lines;
  std::map<long long, std::vector<const Json*>> actions_by_turn;
  // Filled from the whole game before any snapshot is made, so a controller or name learned on
  // turn 8 also shows in the snapshot of turn 2.
  std::unordered_map<long long, InstanceFacts> facts;
  for (const Json& action : action_rows) {
    const auto line = json_whole_number(json_member(action, "line"));
    const auto turn = json_whole_number(json_member(action, "turn_number"));
    if (line && turn) {
      line_turns.emplace_back(*line, *turn);
      // The first action on a line creates the entry and later ones only lower its earliest turn,
      // so the result does not depend on the order of the rows.
      ActionLine& on_line = action_lines.try_emplace(*line, ActionLine{*turn, {}}).first->second;
      on_line.earliest_turn = std::min(on_line.earliest_turn, *turn);
      if (auto instance = json_whole_number(json_member(action, "instance_id")))
        on_line.instance_turns.try_emplace(*instance, *turn);
    }
    // Needs no line number: an action without one still appears among its turn's events, though it
    // cannot help to date zone changes.
    if (turn) actions_by_turn[*turn].push_back(&action);
    if (auto instance = json_whole_number(json_member(action, "instance_id"))) {
      InstanceFacts& known = facts[*instance];
      // Later actions overwrite earlier ones, but an empty actor name or a null identity field
      // leaves the known value in place.
      if (!member_text_or_empty(action, "actor_name").empty()) known.controller = action["actor_name"];
      for (const char* field : IDENTITY_FIELDS)
        if (action.contains(field) && !action[field].is_null()) known.identity[field] = action[field];
    }
  }
  // The binary search in `change_turn` needs this order.
  std::sort(line_turns.begin(), line_turns.end());
  auto change_turn = [&line_turns, &action_lines](const Json& change) -> long long {
    const auto line = json_whole_number(json_member(change, "line"));
    // A change without a line cannot be dated and counts towards the opening state.
    if (!line) return 0;
    if (const auto shared = action_lines.find(*line); shared != action_lines.end()) {
      const ActionLine& on_line = shared->second;
      if (auto instance = json_whole_number(json_member(change, "instance_id")))
        if (const auto own = on_line.instance_turns.find(*instance); own != on_line.instance_turns.end())
          return own->second;
      return on_line.earliest_turn;
    }
    auto after = std::upper_bound(line_turns.begin(), line_turns.end(), std::make_pair(*line, LLONG_MAX));
    return after == line_turns.begin() ? 0 : std::prev(after)->second;
  };

  std::vector<const Json*> sorted_observations;
  for (const Json& observation : observation_rows) sorted_observations.push_back(&observation);
  // Missing numbers count as 0 and sort first. The sort is stable, so of two rows with equal keys
  // the one stored later is applied later and wins.
  auto observation_key = [](const Json* row) {
    return std::make_pair(json_whole_number(json_member(*row, "turn_number")).value_or(0),
                          json_whole_number(json_member(*row, "line")).value_or(0));
  };
  std::stable_sort(sorted_observations.begin(), sorted_observations.end(),
                   [&](const Json* a, const Json* b) { return observation_key(a) < observation_key(b); });

  // Either sign is enough for a start at 25 life: "brawl" anywhere in the format name, or a stored
  // commander. Other games start at 20.
  const bool commander_life = lower(member_text_or_empty(game, "format")).find("brawl") != std::string::npos ||
                              !member_text_or_empty(game, "local_commander").empty();
  double local_life = commander_life ? 25 : 20;
  double opponent_life = local_life;
  const std::string player = member_text_or_empty(game, "player_name");
  const std::string opponent = member_text_or_empty(game, "opponent_name");

  std::unordered_map<long long, const Json*> current_observation;
  std::unordered_map<long long, Instance> instances;
  // Gives the cards in a zone a steady order, by first zone change; walking the unordered map
  // would not.
  std::vector<long long> first_met;
  std::size_t next_observation = 0;
  std::size_t next_change = 0;
  Json snapshots = Json::array();
  for (long long turn = 0; turn <= last_turn; ++turn) {
    // An observation stays current on later turns until a newer one for the same instance replaces
    // it. Rows dated after the last turn are not used.
    for (; next_observation < sorted_observations.size() &&
           observation_key(sorted_observations[next_observation]).first <= turn;
         ++next_observation) {
      const Json& row = *sorted_observations[next_observation];
      if (auto instance = json_whole_number(json_member(row, "instance_id"))) current_observation[*instance] = &row;
    }
    // Stored order is kept: a later change with a lower turn waits behind
    // an earlier one with a higher turn.
    for (; next_change < change_rows.size() && change_turn(change_rows[next_change]) <= turn; ++next_change) {
      const Json& change = change_rows[next_change];
      const auto instance = json_whole_number(json_member(change, "instance_id"));
      // The loop still steps past a change without an instance id, so it does not hold up those
      // behind it.
      if (!instance) continue;
      auto [entry, inserted] = instances.try_emplace(*instance);
      if (inserted) first_met.push_back(*instance);
      // A change without a card name clears the known one, so the card then shows as
      // hidden_or_unresolved until a later change names it again.
      entry->second.card_name = json_member(change, "card_name").is_string() ? change["card_name"] : Json();
      entry->second.arena_id = json_member(change, "arena_id");
      entry->second.zone = replay_zone(member_text_or_empty(change, "to_zone"));
    }
    Json events = Json::array();
    // Actions dated before turn 0 or after the last turn find no snapshot and affect neither
    // events nor life.
    if (auto found = actions_by_turn.find(turn); found != actions_by_turn.end()) {
      for (const Json* action : found->second) {
        events.push_back(*action);
        // Every action is listed as an event, but only life changes go on to touch the totals.
        if (member_text_or_empty(*action, "action_type") != "life_change") continue;
        const Json& amount = json_member(*action, "amount");
        if (!amount.is_number()) continue;
        const std::string target = member_text_or_empty(*action, "target_name");
        // The amount is a signed difference: at 20 life, -3 aimed at the player gives 17. The name
        // must match exactly, and an empty player or opponent name is skipped so that an action
        // without a target does not match it.
        if (!player.empty() && target == player) local_life += amount.get<double>();
        else if (!opponent.empty() && target == opponent) opponent_life += amount.get<double>();
      }
    }

    Json zones = Json::object();
    // All seven zones are present in every snapshot, as empty arrays when nothing is in them.
    for (const char* zone : REPLAY_ZONES) zones[zone] = Json::array();
    for (long long id : first_met) {
      const Instance& instance = instances[id];
      // An instance in another zone, "unknown" included, is left out here but stays tracked, so it
      // returns once a change moves it to a listed zone.
      if (std::find(REPLAY_ZONES.begin(), REPLAY_ZONES.end(), instance.zone) == REPLAY_ZONES.end()) continue;
      Json object = Json::object();
      object["instance_id"] = id;
      object["card_name"] = instance.card_name;
      object["arena_id"] = instance.arena_id;
      object["zone"] = instance.zone;
      // Tested with count first, since indexing alone would add an empty entry for an instance
      // that no action mentions.
      const InstanceFacts* known = facts.count(id) ? &facts[id] : nullptr;
      object["controller"] = known ? known->controller : Json();
      object["confidence"] = instance.card_name.is_string() ? "observed" : "hidden_or_unresolved";
      if (known)
        for (const auto& [field, value] : known->identity.items()) object[field] = value;
      // Copies only the fields the observation holds; the others are missing from the object, not
      // null.
      if (auto seen = current_observation.find(id); seen != current_observation.end())
        for (const char* field : CHARACTERISTICS)
          if (seen->second->contains(field)) object[field] = (*seen->second)[field];
      zones[instance.zone].push_back(std::move(object));
    }
    // Totals are kept as doubles because an amount may be any JSON number. A whole total is
    // written as an integer, so 17.0 becomes 17 while 17.5 stays as it is.
    auto life_value = [](double value) {
      return value == static_cast<double>(static_cast<long long>(value)) ? Json(static_cast<long long>(value))
                                                                         : Json(value);
    };
    Json snapshot = Json::object();
    snapshot["turn_number"] = turn;
    snapshot["label"] = turn == 0 ? std::string("Opening state") : "End of turn " + std::to_string(turn);
    snapshot["life"] = Json{{"local", life_value(local_life)}, {"opponent", life_value(opponent_life)}};
    snapshot["life_confidence"] = "inferred_start_plus_observed_changes";
    snapshot["zones"] = std::move(zones);
    snapshot["events"] = std::move(events);
    snapshots.push_back(std::move(snapshot));
  }
  // The limitations are the same fixed texts for every game, even one with no stored rows.
  Json replay = Json::object();
  replay["snapshots"] = std::move(snapshots);
  replay["limitations"] = Json::array();
  for (const char* text : LIMITATIONS) replay["limitations"].push_back(text);
  return replay;
}

}  // namespace tovrin
