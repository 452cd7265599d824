/*
 * Turns reconstructed games into JSON records and reads the actions of a turn back out of them. A
 * game holds one list of actions, and its turns refer to that list by index; ActionGame::to_json
 * expands the indexes into copies, next to the game's details and derived counts.
 * keep_turn_actions_by_position swaps those copies for indexes again, and turn_actions reads
 * either form. The other functions normalise observed values and build diagnostic records.
 */
#include "reconstruction/action_records.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "common/text.h"
#include "reconstruction/turn_presentation.h"

namespace tovrin {

const std::vector<std::string> ACTION_RECORD_KEYS = {"sequence",
                                                     "line",
                                                     "timestamp_local",
                                                     "turn_number",
                                                     "active_seat_id",
                                                     "active_player",
                                                     "phase",
                                                     "phase_label",
                                                     "step",
                                                     "step_label",
                                                     "action_type",
                                                     "actor_seat_id",
                                                     "actor_name",
                                                     "instance_id",
                                                     "arena_id",
                                                     "card_name",
                                                     "target_instance_id",
                                                     "target_arena_id",
                                                     "target_name",
                                                     "amount",
                                                     "detail",
                                                     "combat_number",
                                                     "object_type",
                                                     "source_instance_id",
                                                     "source_arena_id",
                                                     "source_name",
                                                     "is_token",
                                                     "observed_card_types",
                                                     "observed_subtypes",
                                                     "observed_power",
                                                     "observed_toughness",
                                                     "official_identity_status",
                                                     "display_identity_source",
                                                     "identity_basis",
                                                     "confidence",
                                                     "evidence",
                                                     "display_name"};

// Apart from game_id, these names all occur in ACTION_RECORD_KEYS too, so a name changed in one
// list has to change in the other.
const std::vector<std::string> ACTIONS_CSV_FIELDS = {
    "game_id",     "sequence",    "line",        "timestamp_local", "turn_number", "active_player",
    "phase_label", "step_label",  "action_type", "actor_name",      "instance_id", "arena_id",
    "card_name",   "target_name", "amount",      "confidence",      "evidence"};

const std::vector<std::string> ACTION_TYPES = {"card_drawn",
                                               "land_played",
                                               "spell_cast",
                                               "permanent_sacrificed",
                                               "permanent_destroyed",
                                               "card_exiled",
                                               "card_discarded",
                                               "card_returned",
                                               "card_conjured",
                                               "spell_countered",
                                               "card_moved_to_command_zone",
                                               "ability_activated",
                                               "damage",
                                               "life_change",
                                               "attacker_declared",
                                               "blocker_declared",
                                               "counter_added",
                                               "counter_removed",
                                               "characteristics_modified"};

namespace {}  // namespace

// Cleans a list of labels for display, keeping the order in which they first appear. With the
// prefix "CardType_", the labels "CardType_Land" and "Land" give a single "Land". Anything that is
// not an array gives an empty array, and entries that are not strings are skipped.
Json observed_labels(const Json& labels, std::string_view prefix) {
  Json out = Json::array();
  if (!labels.is_array()) return out;
  std::set<std::string> seen;
  for (const Json& label : labels) {
    if (!label.is_string()) continue;
    std::string text = label.get<std::string>();
    // The prefix is removed wherever it occurs, not just at the start. Each search begins again
    // from the front, so a prefix formed by joining the text around a removed one goes too. An
    // empty prefix would be found at 0 forever, hence the test.
    for (std::size_t at = text.find(prefix); !prefix.empty() && at != std::string::npos; at = text.find(prefix)) {
      text.erase(at, prefix.size());
    }
    std::replace(text.begin(), text.end(), '_', ' ');
    text = trimmed(std::move(text));
    // Duplicates are judged after the cleaning, so two spellings that end up the same count as
    // one.
    if (text.empty() || !seen.insert(text).second) continue;
    out.push_back(std::move(text));
  }
  return out;
}

// Accepts a bare number or an object that wraps one: 3 and {"value": 3} both give 3. A number
// written as text, such as "3", gives null.
Json observed_number(const Json& value) {
  if (value.is_number()) return value;
  if (value.is_object()) {
    auto found = value.find("value");
    if (found != value.end() && found->is_number()) return *found;
  }
  return nullptr;
}

// Null and booleans get Python's spellings rather than JSON's, and a string comes back without
// quotes. Other values become compact JSON text.
std::string detail_text(const Json& value) {
  if (value.is_null()) return "None";
  if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

// The turn stores only indexes, so the caller must pass the action list of the same game. Each
// listed action is copied into the record, and an index past the end is dropped silently.
Json TurnRecord::to_json(const Json& game_actions) const {
  Json record = Json::object();
  record["turn_number"] = turn_number;
  record["active_seat_id"] = active_seat_id;
  record["active_player"] = active_player;
  record["phases"] = phases;
  Json list = Json::array();
  for (std::size_t index : actions) {
    if (index < game_actions.size()) list.push_back(game_actions[index]);
  }
  record["actions"] = std::move(list);
  return record;
}

std::string ActionGame::game_id() const {
  const Json& id = json_member(details, "game_id");
  return id.is_string() ? id.get<std::string>() : std::string();
}

// The reference can point into details, so don't hold it across a change to the game or a call to
// the consuming to_json.
const Json& ActionGame::final_life_totals() const { return json_member(details, "final_life_totals"); }

// Counts whatever type names occur, without checking them against ACTION_TYPES; types that never
// occur get no entry. Actions without a text action_type are left out, so the counts can add up to
// less than action_count.
Json ActionGame::action_counts() const {
  std::map<std::string, long long> counts;
  for (const Json& action : actions) {
    const Json& type = json_member(action, "action_type");
    if (type.is_string()) ++counts[type.get<std::string>()];
  }
  Json out = Json::object();
  for (const auto& [type, count] : counts) out[type] = count;
  return out;
}

// The temporary copy is an rvalue, so this call picks the && overload below and does not recurse.
// The copy is what gets emptied, and this game stays intact.
Json ActionGame::to_json() const& { return ActionGame(*this).to_json(); }

// Moves the large members into the record instead of copying them, so the game must not be used
// afterwards.
Json ActionGame::to_json() && {
  // Both counts are taken now because the action list is moved away further down.
  const std::size_t count = action_count();
  Json counts = action_counts();
  // The details form the base of the record, so a computed key set below replaces a detail of the
  // same name.
  Json record = details.is_object() ? std::move(details) : Json::object();
  record["action_evidence_schema"] = ACTION_EVIDENCE_SCHEMA;
  record["turn_count"] = turn_count();
  Json turn_list = Json::array();
  // The turns copy from actions, so this loop has to run before actions is moved into the record.
  for (const TurnRecord& turn : turns) turn_list.push_back(turn.to_json(actions));
  record["turns"] = std::move(turn_list);
  record["actions"] = std::move(actions);
  record["battlefield_observations"] = std::move(battlefield_observations);
  record["integrity_diagnostics"] = std::move(integrity_diagnostics);
  record["action_count"] = count;
  record["action_counts"] = std::move(counts);
  // Comes last so that it receives a record whose turns and actions are already in place.
  attach_turn_presentations(record);
  return record;
}

Json action_games_json(const std::vector<ActionGame>& games) {
  Json list = Json::array();
  for (const ActionGame& game : games) list.push_back(game.to_json());
  return list;
}

// Entry t of positions must belong to turn t of the record. Turns beyond the end of positions keep
// their full copies, and a record lacking either array is left untouched.
void keep_turn_actions_by_position(Json& record, const std::vector<std::vector<std::size_t>>& positions) {
  const auto turns = record.find("turns");
  const auto actions = record.find("actions");
  if (turns == record.end() || !turns->is_array() || actions == record.end() || !actions->is_array()) return;
  const std::size_t count = actions->size();
  for (std::size_t t = 0; t < turns->size() && t < positions.size(); ++t) {
    Json& turn = (*turns)[t];
    if (!turn.is_object()) continue;
    // A key cannot be renamed in place, so the turn is rebuilt: other values are moved across and
    // the copied actions are dropped. A turn without an "actions" key gains no action_positions.
    Json kept = Json::object();
    for (auto it = turn.begin(); it != turn.end(); ++it) {
      if (it.key() != "actions") {
        kept[it.key()] = std::move(it.value());
        continue;
      }
      // TurnRecord::to_json leaves out the positions past the game's actions.
      Json places = Json::array();
      // With five actions, the positions 3, 4 and 7 are kept as 3 and 4.
      for (std::size_t place : positions[t])
        if (place < count) places.push_back(place);
      kept["action_positions"] = std::move(places);
    }
    turn = std::move(kept);
  }
}

// The pointers lead into record or turn, so both must outlive the result and stay unchanged while
// it is used. If a turn has both forms, the positions win.
std::vector<const Json*> turn_actions(const Json& record, const Json& turn) {
  std::vector<const Json*> found;
  if (const Json& places = json_member(turn, "action_positions"); places.is_array()) {
    const Json& actions = json_member(record, "actions");
    if (!actions.is_array()) return found;
    found.reserve(places.size());
    // Only unsigned JSON integers count as places. A negative number, a fraction or a value stored
    // as a signed integer is skipped, as is a place past the end.
    for (const Json& place : places)
      if (place.is_number_unsigned() && place.get<std::size_t>() < actions.size())
        found.push_back(&actions[place.get<std::size_t>()]);
    return found;
  }
  if (const Json& listed = json_member(turn, "actions"); listed.is_array()) {
    found.reserve(listed.size());
    for (const Json& action : listed) found.push_back(&action);
  }
  return found;
}

// Both state ids are written even when unknown, as null, so a reader can rely on the keys being
// there.
Json rollback_integrity_diagnostic(std::string_view classification, std::size_t line,
                                   std::optional<long long> rollback_target_state_id,
                                   std::optional<long long> replacement_state_id) {
  Json record = Json::object();
  record["classification"] = std::string(classification);
  record["line"] = line;
  // Both arms are wrapped in Json because the conditional operator needs a common type for a
  // number and a null.
  record["rollback_target_state_id"] = rollback_target_state_id ? Json(*rollback_target_state_id) : Json(nullptr);
  record["replacement_state_id"] = replacement_state_id ? Json(*replacement_state_id) : Json(nullptr);
  return record;
}

// Unlike the rollback record, this one requires both state ids and carries its own explanation of
// what cannot be recovered.
Json missing_predecessor_diagnostic(std::size_t line, long long game_state_id, long long missing_predecessor_state_id) {
  Json record = Json::object();
  record["classification"] = "missing_predecessor_state";
  record["line"] = line;
  record["game_state_id"] = game_state_id;
  record["missing_predecessor_state_id"] = missing_predecessor_state_id;
  record["evidence_class"] = "unknown";
  record["limitation"] =
      "Arena referenced a prior game state that is absent from the supplied source log; actions in that missing "
      "state cannot be reconstructed.";
  return record;
}

}  // namespace tovrin
