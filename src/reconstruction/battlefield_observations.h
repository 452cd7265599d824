// Battlefield observations: how each visible permanent with power,
// toughness or counters looked in each turn, as Arena reports it (its
// current values already include every modifier), with its counters and
// the annotations that currently modify it.  The same step makes the
// counter actions (a permanent's counter total rose or fell) and the
// characteristic actions (a changed observation with active modifiers).
//
// Runs inside the turn replay on its held objects, zones and persistent
// annotations, once per message of a known turn that is no rollback.  The
// replay tells the step which objects may look different since the last
// run; the others are skipped, which gives the same observations and
// actions as observing every object again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/json.h"
#include "reconstruction/card_index.h"
#include "reconstruction/game_state_messages.h"

namespace tovrin {

// The detail map of an annotation as the observations read it: per item
// the first present of `valueString`, `valueInt32`, `valueUint32`,
// `valueBool` (one-element lists unwrapped); a later item of a key wins.
Json observation_annotation_details(const Json& annotation);

// The observation of one held object, without `turn_number` and `line`:
// modifier rows from the annotations that name the object, counter rows
// from every given annotation with a "Counter" type (so the caller passes
// only the annotations that name the permanent).
Json effective_permanent_observation(const Json& object, const CardIndex& cards,
                                     const std::vector<const Json*>& annotations);

// The change test of an observation: its compact text with sorted keys,
// without `turn_number` and `line`.
std::string observation_signature(const Json& observation);

// The counter total of an observation: the whole parts of the numeric
// `count` of its counter rows that are maps.
long long observation_counter_total(const Json& observation);

// What the step keeps between messages; cleared by a full state and
// restored by a rollback with the rest of the replay.
struct BattlefieldState {
  std::map<std::pair<long long, long long>, std::string> signatures;  // (turn, instance) -> last recorded
  std::unordered_map<long long, long long> counter_totals;            // instance -> last counter total
};

// An action the step asks the replay to make.
struct BattlefieldAction {
  std::string action_type;  // counter_added, counter_removed, characteristics_modified
  std::optional<long long> actor_seat_id;
  std::optional<long long> instance_id;
  std::optional<long long> target_instance_id;
  std::optional<long long> source_instance_id;  // the modifier's source, for characteristics_modified
  Json amount = nullptr;
  Json detail = nullptr;
  std::string evidence;
};

// A zone as the replay holds it.
struct ReplayZone {
  std::string type;  // Arena zone type, e.g. "ZoneType_Battlefield"
  Json owner_seat_id = nullptr;
};

struct BattlefieldStepInput {
  const HeldObjects& objects;
  // Held instance id to its place in the order in which objects were first
  // held.
  const std::unordered_map<long long, std::uint64_t>& held_rank;
  const std::unordered_map<long long, ReplayZone>& zones;
  // The stored persistent annotations: an object from id text to the
  // annotation, in stored order.
  const Json& persistent_annotations;
  const Json& message_annotations;  // this message's `annotations` list
  const CardIndex& cards;
  long long turn_number = 0;
  std::size_t line = 0;
  // The instances to look at; null means every held object.
  const std::unordered_set<long long>* candidates = nullptr;
};

// One run of the step: appends the new observations to `observations` and
// hands each action to `make_action`, in the order of the held objects.
void observe_battlefield(const BattlefieldStepInput& input, BattlefieldState& state, Json& observations,
                         const std::function<void(const BattlefieldAction&)>& make_action);

// Whether an annotation of this message may change an observation of the
// instances it names (the types the step reads from a message).
bool is_observed_message_annotation(const Json& annotation);

}  // namespace tovrin
