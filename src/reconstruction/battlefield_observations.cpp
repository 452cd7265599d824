/*
 * Compares how each visible permanent looks now with what was last recorded, and reports the
 * differences. observe_battlefield puts the held objects in order and gives them one by one to
 * observe_one, which collects the annotations naming the permanent and has
 * effective_permanent_observation build its observation. Two memories in BattlefieldState then
 * decide: a changed counter total makes a counter action, and a signature new to the turn stores
 * the observation, with a characteristics action if modifiers are active. Both are updated on the
 * way, so messages must be run in log order.
 */
#include "reconstruction/battlefield_observations.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "reconstruction/action_records.h"

namespace tovrin {

namespace {

constexpr std::string_view BATTLEFIELD_ZONE = "ZoneType_Battlefield";
constexpr std::string_view PUBLIC_VISIBILITY = "Visibility_Public";

// One null for the life of the program, so a reference to it never dangles.
const Json& null_value() {
  static const Json value = nullptr;
  return value;
}

bool names_instance(const Json& annotation, long long instance_id) {
  for (const Json& id : json_list(annotation, "affectedIds")) {
    // An id that yields no whole number compares unequal, rather than passing for some instance.
    if (log_whole_number(id) == instance_id) return true;
  }
  return false;
}

bool type_contains_any(const Json& annotation, std::initializer_list<std::string_view> parts) {
  for (std::string_view part : parts) {
    if (has_annotation_type_containing(annotation, part)) return true;
  }
  return false;
}

bool is_counter_annotation(const Json& annotation) { return has_annotation_type_containing(annotation, "Counter"); }

// A characteristic as observed: a map stands for its `value`; only a
// number or a non-empty text counts.
Json observed_characteristic(const Json& value) {
  // Both 3 and {"value": 3} give 3. Zero is a number and so counts as observed, while an empty
  // text does not.
  const Json& plain = value.is_object() ? json_member(value, "value") : value;
  if (plain.is_number()) return plain;
  if (plain.is_string() && !plain.get_ref<const std::string&>().empty()) return plain;
  return nullptr;
}

Json counter_row(const Json& annotation) {
  const Json details = observation_annotation_details(annotation);
  Json name = nullptr;
  // The keys are tried in this order and the first usable value names the counter; null and empty
  // text are passed over, and a number becomes its digits.
  for (const char* key : {"counter_type", "counterType", "type", "name"}) {
    const Json& value = json_member(details, key);
    if (value.is_null()) continue;
    std::string text = detail_text(value);
    if (value.is_string() && text.empty()) continue;
    name = std::move(text);
    break;
  }
  if (name.is_null()) {
    // With no name in the details, the annotation's own type serves: "AnnotationType_CounterAdded"
    // gives "CounterAdded".
    for (std::string_view type : annotation_types(annotation)) {
      if (type.find("Counter") == std::string_view::npos) continue;
      std::string text(type);
      for (auto at = text.find("AnnotationType_"); at != std::string::npos; at = text.find("AnnotationType_")) {
        text.erase(at, std::string_view("AnnotationType_").size());
      }
      name = std::move(text);
      break;
    }
  }
  if (name.is_null()) name = "counter";
  long long count = 1;
  for (const char* key : {"count", "counter_count", "counterCount", "amount", "value"}) {
    const Json& value = json_member(details, key);
    // A value that is no number is passed over, so a text under "count" still lets a numeric
    // "amount" decide. With no number at all the row counts one.
    if (!value.is_number()) continue;
    // A number out of the log's range counts as no count, not as another.
    count = log_whole_number(value, LogFractions::truncated).value_or(1);
    break;
  }
  Json row = Json::object();
  row["name"] = std::move(name);
  row["count"] = count;
  row["source_instance_id"] = json_member(annotation, "affectorId");
  row["annotation_id"] = json_member(annotation, "id");
  row["confidence"] = "arena_observed_counter_annotation";
  return row;
}

// The row becomes part of the observation and so of its signature: an annotation replaced by one
// with another id or other details counts as a change even if power and toughness stay the same.
Json modifier_row(const Json& annotation) {
  Json row = Json::object();
  row["annotation_id"] = json_member(annotation, "id");
  Json types = Json::array();
  for (std::string_view type : annotation_types(annotation)) types.push_back(std::string(type));
  row["types"] = std::move(types);
  row["source_instance_id"] = json_member(annotation, "affectorId");
  row["details"] = json_list(annotation, "details");
  row["duration"] = "until_removed_from_arena_state";
  row["confidence"] = "observed_relationship";
  return row;
}

bool non_empty_container(const Json& value) { return (value.is_array() || value.is_object()) && !value.empty(); }

// An absent or unreadable id counts as not held, so callers may look the id up in `objects` after
// a true answer.
bool is_held(const HeldObjects& objects, const Json& id) {
  auto number = log_whole_number(id);
  return number && objects.count(*number) != 0;
}

// The relevant annotations of one permanent: the stored persistent ones
// that name it, then this message's observed ones that name it.
std::vector<const Json*> relevant_annotations(const BattlefieldStepInput& input, long long instance_id) {
  // The pointers lead into the input's own annotations, which must stay unchanged while the list
  // is in use. Stored annotations are taken whatever their type; those of the message must also
  // pass is_observed_message_annotation.
  std::vector<const Json*> out;
  for (const Json& annotation : input.persistent_annotations) {
    if (names_instance(annotation, instance_id)) out.push_back(&annotation);
  }
  if (input.message_annotations.is_array()) {
    for (const Json& annotation : input.message_annotations) {
      if (is_observed_message_annotation(annotation) && names_instance(annotation, instance_id)) {
        out.push_back(&annotation);
      }
    }
  }
  return out;
}

bool is_observable(const Json& object, const std::unordered_map<long long, ReplayZone>& zones) {
  auto zone_id = log_whole_number(json_member(object, "zoneId"));
  // Without a readable zone the object is not taken to be on the battlefield. An absent
  // visibility, by contrast, passes as public; only a stated other value rules the object out.
  if (!zone_id) return false;
  auto zone = zones.find(*zone_id);
  if (zone == zones.end() || zone->second.type != BATTLEFIELD_ZONE) return false;
  const Json& visibility = json_member(object, "visibility");
  return visibility.is_null() ||
         (visibility.is_string() && visibility.get_ref<const std::string&>() == PUBLIC_VISIBILITY);
}

void observe_one(const BattlefieldStepInput& input, long long instance_id, const Json& object, BattlefieldState& state,
                 Json& observations, const std::function<void(const BattlefieldAction&)>& make_action) {
  if (!is_observable(object, input.zones)) return;
  const auto annotations = relevant_annotations(input, instance_id);
  const bool counted = std::any_of(annotations.begin(), annotations.end(),
                                   [](const Json* annotation) { return is_counter_annotation(*annotation); });
  // A permanent with nothing to observe, such as a plain land without counters, ends here and
  // leaves no record.
  if (json_member(object, "power").is_null() && json_member(object, "toughness").is_null() &&
      !non_empty_container(json_member(object, "counters")) && !counted) {
    return;
  }
  Json observation = effective_permanent_observation(object, input.cards, annotations);
  const std::string signature = observation_signature(observation);
  const Json controller = json_member(object, "controllerSeatId");

  const long long total = observation_counter_total(observation);
  auto last = state.counter_totals.find(instance_id);
  // A permanent not seen before counts from zero, so one first observed with two counters gives
  // "counter_added" with amount 2. A later fall from 3 to 1 gives "counter_removed", also with
  // amount 2: the amount is never negative and the type holds the direction.
  const long long last_total = last == state.counter_totals.end() ? 0 : last->second;
  if (total != last_total) {
    BattlefieldAction action;
    action.action_type = total > last_total ? "counter_added" : "counter_removed";
    action.actor_seat_id = log_whole_number(controller);
    // The permanent itself stands as the action's card until the loop below finds a held source.
    action.instance_id = instance_id;
    // The set drops repeated names and sorts them, so the detail text does not depend on the order
    // of the annotations. The names are those of the counters present now, not only of the ones
    // that changed.
    std::set<std::string> names;
    for (const Json& row : observation["counters"]) {
      const Json& name = json_member(row, "name");
      names.insert(name.is_string() && !name.get_ref<const std::string&>().empty() ? name.get<std::string>()
                                                                                   : std::string("counter"));
    }
    // The card of the action is the first counter source still held.
    for (const Json& row : observation["counters"]) {
      const Json& source = json_member(row, "source_instance_id");
      if (is_held(input.objects, source)) {
        action.instance_id = log_whole_number(source);
        break;
      }
    }
    action.target_instance_id = instance_id;
    action.amount = total > last_total ? total - last_total : last_total - total;
    std::string detail;
    for (const std::string& name : names) {
      if (!detail.empty()) detail += ", ";
      detail += name;
    }
    action.detail = std::move(detail);
    action.evidence = "Arena persistent counter annotation changed";
    make_action(action);
    // Totals are kept per instance and not per turn, so a new turn alone makes no counter action.
    state.counter_totals[instance_id] = total;
  }

  // The turn is part of the key, so an unchanged permanent is recorded anew when first looked at
  // in another turn, and with active modifiers its characteristics action is made again too. Only
  // the last signature is kept: a permanent that changes and changes back within one turn is
  // recorded three times.
  const auto key = std::make_pair(input.turn_number, instance_id);
  auto stored = state.signatures.find(key);
  if (stored != state.signatures.end() && stored->second == signature) return;
  const Json& modifiers = observation["active_modifiers"];
  if (!modifiers.empty()) {
    BattlefieldAction action;
    action.action_type = "characteristics_modified";
    // The first modifier whose source is still held supplies the card and the actor. If there is
    // none, both stay unset and the action names only its target.
    for (const Json& row : modifiers) {
      const Json& source = json_member(row, "source_instance_id");
      if (is_held(input.objects, source)) {
        action.instance_id = log_whole_number(source);
        action.source_instance_id = action.instance_id;
        // `at` cannot miss here, because is_held has just found this id.
        action.actor_seat_id = log_whole_number(json_member(input.objects.at(*action.instance_id), "controllerSeatId"));
        break;
      }
    }
    action.target_instance_id = instance_id;
    // Reads "effective 4/5"; a side that was not observed prints as "None".
    action.detail = "effective " + detail_text(observation["effective_power"]) + "/" +
                    detail_text(observation["effective_toughness"]);
    action.evidence = "Arena observed active power/toughness modifier";
    make_action(action);
  }
  observation["turn_number"] = input.turn_number;
  observation["line"] = input.line;
  // The observation is moved away here, so `modifiers`, which refers into it, must not be used
  // from this line on.
  observations.push_back(std::move(observation));
  state.signatures[key] = signature;
}

}  // namespace

Json observation_annotation_details(const Json& annotation) {
  Json details = Json::object();
  for (const Json& item : json_list(annotation, "details")) {
    const std::string* key = json_text(item, "key");
    if (key == nullptr || key->empty()) continue;
    Json value = nullptr;
    // The first field present decides, even if it holds null; later ones are not consulted.
    for (const char* field : {"valueString", "valueInt32", "valueUint32", "valueBool"}) {
      auto found = item.find(field);
      if (found == item.end()) continue;
      value = *found;
      // ["x"] becomes "x", while a list of two stays a list. The element is copied out before the
      // list that holds it is overwritten.
      if (value.is_array() && value.size() == 1) value = Json(value[0]);
      break;
    }
    details[*key] = std::move(value);
  }
  return details;
}

bool is_observed_message_annotation(const Json& annotation) {
  return type_contains_any(annotation, {"Counter", "ModifiedPower", "ModifiedToughness", "LayeredEffect", "Keyword"});
}

Json effective_permanent_observation(const Json& object, const CardIndex& cards,
                                     const std::vector<const Json*>& annotations) {
  const Json& instance = json_member(object, "instanceId");
  const auto instance_id = log_whole_number(instance);
  const auto card_id = object_card_id(object);
  // Without a card id or an index entry the base values stay null; the effective values come from
  // the object and do not depend on the card.
  const Json* record = card_id ? cards.find(*card_id) : nullptr;

  Json counters = Json::array();
  Json keywords = Json::array();
  Json modifiers = Json::array();
  for (const Json* annotation : annotations) {
    // A "Counter" annotation is used twice: here as a counter row, and below, where "Counter" is
    // also among the modifier types, as a modifier row. A new counter can therefore lead to both a
    // counter action and a characteristics action.
    if (is_counter_annotation(*annotation)) counters.push_back(counter_row(*annotation));
    if (!instance_id || !names_instance(*annotation, *instance_id)) continue;
    const bool keyword = has_annotation_type_containing(*annotation, "Keyword");
    const bool modifier =
        type_contains_any(*annotation, {"Power", "Toughness", "LayeredEffect", "Counter", "Modified"});
    if (!keyword && !modifier) continue;
    Json row = modifier_row(*annotation);
    // An annotation may be both, so the keyword list takes a copy first; the move on the next line
    // empties the row.
    if (keyword) keywords.push_back(row);
    if (modifier) modifiers.push_back(std::move(row));
  }
  // The object's own counters are only a fallback, so they are never added to rows made from
  // annotations. They are taken over in whatever shape they have.
  if (counters.empty()) {
    if (!json_member(object, "counters").is_null()) {
      counters = json_member(object, "counters");
    } else if (!json_member(object, "counterValues").is_null()) {
      counters = json_member(object, "counterValues");
    }
  }

  Json observation = Json::object();
  observation["instance_id"] = instance;
  observation["arena_id"] = card_id ? Json(*card_id) : Json(nullptr);
  observation["base_power"] = record != nullptr ? json_member(*record, "power") : null_value();
  observation["base_toughness"] = record != nullptr ? json_member(*record, "toughness") : null_value();
  observation["effective_power"] = observed_characteristic(json_member(object, "power"));
  observation["effective_toughness"] = observed_characteristic(json_member(object, "toughness"));
  observation["counters"] = std::move(counters);
  observation["keyword_changes"] = std::move(keywords);
  observation["active_modifiers"] = std::move(modifiers);
  observation["value_provenance"] = "arena_observed_current_characteristics";
  observation["modifier_application"] = "already_reflected_in_effective_values";
  // One observed side is enough for "high"; a permanent observed for its counters alone gets
  // "unknown".
  const bool seen = !observation["effective_power"].is_null() || !observation["effective_toughness"].is_null();
  observation["confidence"] = seen ? "high" : "unknown";
  return observation;
}

std::string observation_signature(const Json& observation) {
  // Spares the copy when there is nothing to strip, as in observe_one, which takes the signature
  // before it adds the two keys.
  if (!observation.contains("line") && !observation.contains("turn_number")) return compact_hash_json(observation);
  Json plain = observation;
  plain.erase("line");
  plain.erase("turn_number");
  return compact_hash_json(plain);
}

long long observation_counter_total(const Json& observation) {
  long long total = 0;
  const Json& counters = json_member(observation, "counters");
  if (!counters.is_array() && !counters.is_object()) return 0;
  for (const Json& row : counters) {
    // Rows with counts 2 and 1.5 total 3, as fractions are cut off row by row; a row without a
    // usable count adds nothing.
    if (const auto count = log_whole_number(json_member(row, "count"), LogFractions::truncated)) {
      total = add_log_numbers(total, *count);
    }
  }
  return total;
}

void observe_battlefield(const BattlefieldStepInput& input, BattlefieldState& state, Json& observations,
                         const std::function<void(const BattlefieldAction&)>& make_action) {
  std::vector<std::pair<std::uint64_t, long long>> order;
  // Null and an empty set differ: null looks at every held object, an empty set at none.
  if (input.candidates != nullptr) {
    order.reserve(input.candidates->size());
    for (long long id : *input.candidates) {
      auto rank = input.held_rank.find(id);
      // A candidate may no longer be held; such an id is dropped here, so the lookup in the last
      // loop finds each id it asks for.
      if (rank != input.held_rank.end() && input.objects.count(id)) order.emplace_back(rank->second, id);
    }
  } else {
    order.reserve(input.held_rank.size());
    for (const auto& [id, rank] : input.held_rank) {
      if (input.objects.count(id)) order.emplace_back(rank, id);
    }
  }
  // The hash containers give no dependable order; sorting by rank makes observations and actions
  // come out the same on each run.
  std::sort(order.begin(), order.end());
  for (const auto& [rank, id] : order) {
    // `make_action` is called in here, so it must not remove held objects: the ids were gathered
    // beforehand, and `at` throws for one that is gone.
    observe_one(input, id, input.objects.at(id), state, observations, make_action);
  }
}

}  // namespace tovrin
