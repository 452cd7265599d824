/*
 * Replays the game state messages of a game in log order and records the actions, turns and
 * battlefield observations they show. GameReplay keeps the current state in one ReplayState; each
 * message updates it, and whatever it reveals ends in make_action, which stamps the current turn
 * and phase on a record. States that a later rollback returns to are copied as snapshots, so their
 * ids must be known before the first message. Roll_back restores such a copy and cuts the actions,
 * observations and turns back to match. TurnGameReplay lets a caller feed the messages itself,
 * while reconstruct_turns runs whole games over a shared log.
 */
#include "reconstruction/turn_reconstruction.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "common/worker_pool.h"
#include "reconstruction/action_sentences.h"
#include "reconstruction/battlefield_observations.h"
#include "reconstruction/game_state_messages.h"

namespace tovrin {

namespace {

constexpr std::string_view COMBAT_PHASE = "Phase_Combat";
constexpr std::string_view DRAW_STEP = "Step_Draw";
constexpr std::string_view ABILITY_OBJECT = "GameObjectType_Ability";
constexpr std::string_view TOKEN_OBJECT = "GameObjectType_Token";

// One static object, so that object_of can return a reference that stays valid when nothing is
// held.
const Json& empty_object() {
  static const Json value = Json::object();
  return value;
}

bool is_text(const Json& value, std::string_view text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

// Life amounts are whole numbers; a fraction Arena might send is dropped.
std::optional<long long> whole_part(const Json& number) { return log_whole_number(number, LogFractions::truncated); }

// Later affected ids are ignored here; an empty or absent list gives nullopt.
std::optional<long long> first_affected_id(const Json& annotation) {
  const Json& affected = json_list(annotation, "affectedIds");
  if (affected.empty()) return std::nullopt;
  return log_whole_number(affected[0]);
}

// `actions` holds indexes into the game's action list, not records, so cutting that list back
// needs the same cut here.
struct TurnState {
  Json active_seat_id = nullptr;
  Json active_player = nullptr;
  Json phases = Json::array();
  std::vector<std::size_t> actions;
};

// Everything a rollback winds back.
struct ReplayState {
  HeldObjects objects;
  // Gives the held objects an order that does not depend on hashing.
  std::unordered_map<long long, std::uint64_t> held_rank;  // order of first holding
  std::uint64_t next_rank = 0;
  std::unordered_map<long long, ReplayZone> zones;
  std::set<long long> attackers_seen;
  std::set<long long> blockers_seen;
  // Pairs of action type and annotation id, so that one annotation can make two actions of
  // different types but not the same one twice.
  std::set<std::pair<std::string, long long>> recorded_annotation_actions;
  // Ids of the annotations that made an action, so that a rollback's
  // restatement of them makes none again.
  std::unordered_set<long long> acting_annotation_ids;
  BattlefieldState battlefield;
  Json persistent_annotations = Json::object();  // id text -> annotation, in stored order
  std::set<std::string> seen_combinations;       // (turn, phase, step)
  // Ids the log has deleted. An update for such an id starts a new object instead of adding to old
  // fields.
  std::unordered_set<long long> retired;
  std::map<long long, long long> life_totals;
  // Life amounts from annotations that no reported life total has shown yet, summed per seat.
  std::map<long long, long long> pending_life;
  std::optional<long long> turn;
  std::optional<long long> active_seat;
  Json phase = nullptr;  // non-empty text or null
  Json step = nullptr;   // whatever `turnInfo.step` last held
  long long combat_count = 0;
  long long sequence = 0;
};

// Lengths are enough for phases and actions, because between snapshots these lists are only
// appended to or cut. The active seat and player are overwritten as the turn goes on, so their
// values are copied.
struct TurnMark {
  Json active_seat_id;
  Json active_player;
  std::size_t phases = 0;
  std::size_t actions = 0;
};

// The replay state is copied whole; the growing output lists are remembered by length and cut back
// on a rollback.
struct TurnSnapshot {
  ReplayState state;
  std::size_t actions = 0;
  std::size_t observations = 0;
  std::map<long long, TurnMark> turns;
};

// `target` can be an instance id or a seat number; make_action falls back to the seat's name when
// the id names no card. `action_type` and `confidence` are views, so their text must last until
// make_action has copied it.
struct ActionInput {
  std::string_view action_type;
  std::optional<long long> actor;
  std::optional<long long> instance;
  std::optional<long long> target;
  Json amount = nullptr;
  Json detail = nullptr;
  std::string_view confidence = "high";
  std::string evidence;
  std::optional<long long> source;
};

// Driven either by run(), or by set_rollback_targets, then apply for every message in log order,
// then result() once. The log, cards, game and options are held by reference and must outlive it.
class GameReplay {
 public:
  GameReplay(const LogSnapshot& log, const CardIndex& cards, const DetailedGame& game,
             const TurnReconstructionOptions& options)
      : log_(log), cards_(cards), game_(game), options_(options), seats_(seat_names(game)) {
    if (game.game.started_at_local) started_at_ = *game.game.started_at_local;
  }

  ActionGame run() {
    const GameMessageRange range = message_range_of(game_.game);
    // The targets are collected ahead of the replay, since a snapshot has to be taken when its
    // state passes by, before the rollback to it is reached.
    rollback_targets_ = rollback_target_state_ids(log_, range, TURN_MESSAGE_TYPES);
    for_each_game_state_message(log_, range, TURN_MESSAGE_TYPES, [this](GameStateMessage& message) {
      replay(message);
      return true;
    });
    return finish();
  }

  // The same fed from outside: the targets, every message, then the result.
  void set_rollback_targets(std::set<long long> targets) { rollback_targets_ = std::move(targets); }
  void apply(const GameStateMessage& message) { replay(message); }
  ActionGame result() { return finish(); }

 private:
  // ---- one message ------------------------------------------------------

  void replay(const GameStateMessage& message) {
    const Json& state = message.state;
    line_ = message.line;
    time_text_ = message.time_text;
    rollback_message_ = message.rollback;

    // A gap is reported once per pair of ids, and not for the first known state or a rollback.
    // After states up to 10, a state 12 that names 11 as its predecessor is reported. The insert
    // stands last so that a pair is stored only when it is reported.
    if (!seen_state_ids_.empty() && message.state_id && message.prev_state_id &&
        !seen_state_ids_.count(*message.prev_state_id) && !message.rollback &&
        reported_missing_.insert({*message.state_id, *message.prev_state_id}).second) {
      diagnostics_.push_back(missing_predecessor_diagnostic(line_, *message.state_id, *message.prev_state_id));
    }
    if (message.state_id) seen_state_ids_.insert(*message.state_id);
    // The rollback comes before the clearing: a full rollback message keeps the restored turn,
    // combat and annotation history, then drops the restored objects and takes them from the
    // message.
    if (message.rollback && message.prev_state_id) roll_back(*message.prev_state_id, message.state_id);
    if (message.full) clear_for_full_state();

    // Turn and phase are set before anything can make an action, because make_action stamps the
    // current ones and drops actions while no turn is known.
    apply_turn_info(json_member(state, "turnInfo"));

    const Json& annotations = json_list(state, "annotations");
    // The life annotations are summed before the life totals are compared, since a total in the
    // same message may already include them. Amounts of -3 and -2 for one seat give -5.
    std::map<long long, long long> annotated_life;
    for (const Json& annotation : annotations) {
      if (!has_annotation_type(annotation, "AnnotationType_ModifiedLife") || restated(annotation)) continue;
      auto seat = first_affected_id(annotation);
      if (!seat || !seats_.count(*seat)) continue;
      const Json life = json_member(annotation_details(annotation), "life");
      if (const auto amount = whole_part(life)) annotated_life[*seat] = add_log_numbers(annotated_life[*seat], *amount);
    }
    const std::set<long long> reconciled = reconcile_life(json_list(state, "players"), annotated_life);

    // Zones and objects come before the annotations, which look up controllers and the zone a card
    // went to.
    for (const Json& zone : json_list(state, "zones")) apply_zone(zone);
    for (const Json& update : json_list(state, "gameObjects")) apply_object(update);
    for (const Json& annotation : annotations) apply_annotation(annotation);

    // A seat whose total did not move keeps its amount for later. With 20 life and an annotation
    // of -3, the amount waits; when a later message reports 17, the difference is explained and no
    // extra action is made.
    for (const auto& [seat, amount] : annotated_life) {
      if (!reconciled.count(seat)) s_.pending_life[seat] = add_log_numbers(s_.pending_life[seat], amount);
    }

    // Storing comes before deleting, so an annotation that is listed in both ends up deleted.
    for (const Json& annotation : json_list(state, "persistentAnnotations")) store_persistent(annotation);
    for (const Json& id : json_list(state, "diffDeletedPersistentAnnotationIds")) {
      if (auto number = log_whole_number(id)) delete_persistent(*number);
    }

    // A rollback message is not observed. Its change marks stay set until the next message that
    // is, so the changes are looked at then.
    if (s_.turn && !message.rollback) observe(annotations);

    // Deletion waits until now because the annotations and the battlefield step of this message
    // may still name these objects. Dropping the rank as well means an id that returns is ordered
    // as newly held.
    for (const Json& id : json_list(state, "diffDeletedInstanceIds")) {
      auto number = log_whole_number(id);
      if (!number) continue;
      s_.objects.erase(*number);
      s_.held_rank.erase(*number);
      s_.retired.insert(*number);
    }

    // Taken after the whole message is applied, so a rollback lands on the finished state and not
    // halfway through it.
    if (message.state_id && rollback_targets_.count(*message.state_id)) take_snapshot(*message.state_id);
  }

  // Without a snapshot for the target, the state and the recorded actions stay as they are and
  // only a diagnostic is added.
  void roll_back(long long target, std::optional<long long> replacement) {
    auto found = snapshots_.find(target);
    if (found == snapshots_.end()) {
      diagnostics_.push_back(rollback_integrity_diagnostic("rollback_target_unavailable", line_, target, replacement));
      return;
    }
    const TurnSnapshot& snapshot = found->second;
    // Copied, not moved, so that the log can return to the same target again.
    s_ = snapshot.state;
    // The list may already be shorter than the snapshot's count when an earlier rollback went
    // further back, hence the check before cutting.
    if (actions_.size() > snapshot.actions)
      actions_.erase(actions_.begin() + static_cast<std::ptrdiff_t>(snapshot.actions), actions_.end());
    if (observations_.size() > snapshot.observations) {
      observations_.erase(observations_.begin() + static_cast<std::ptrdiff_t>(snapshot.observations),
                          observations_.end());
    }
    // Removes the turns that began after the snapshot.
    for (auto turn = turns_.begin(); turn != turns_.end();) {
      if (!snapshot.turns.count(turn->first)) {
        turn = turns_.erase(turn);
      } else {
        ++turn;
      }
    }
    // A turn that an earlier rollback removed comes back empty: its phases
    // and actions went with that rollback.
    for (const auto& [number, mark] : snapshot.turns) {
      TurnState& turn = turns_[number];
      if (turn.phases.size() > mark.phases) {
        turn.phases.erase(turn.phases.begin() + static_cast<std::ptrdiff_t>(mark.phases), turn.phases.end());
      }
      if (turn.actions.size() > mark.actions) turn.actions.resize(mark.actions);
      turn.active_seat_id = mark.active_seat_id;
      turn.active_player = mark.active_player;
    }
    // Sequence numbers stay gapless also when an earlier rollback already
    // dropped actions that the snapshot counted.
    s_.sequence = std::min<long long>(s_.sequence, static_cast<long long>(actions_.size()));
    diagnostics_.push_back(rollback_integrity_diagnostic("rolled_back_state_branch", line_, target, replacement));
    // The change marks describe the dropped branch, not the restored state, so the next
    // battlefield step must look at every object.
    everything_changed_ = true;
  }

  // Drops what a full state states anew, while turn, phase, combat count, sequence and the record
  // of handled annotations go on. With the life totals gone, the next total for a seat becomes a
  // new baseline and makes no life_change. next_rank also goes on counting, so ranks are not
  // reused.
  void clear_for_full_state() {
    s_.objects.clear();
    s_.held_rank.clear();
    s_.zones.clear();
    s_.retired.clear();
    s_.persistent_annotations = Json::object();
    s_.battlefield = BattlefieldState{};
    // Attackers and blockers seen stay: a full state restates the combat
    // (Arena's undo sends one with every attack state again), it does not
    // begin a new one.
    s_.life_totals.clear();
    s_.pending_life.clear();
    everything_changed_ = true;
  }

  // Fields absent from the update keep their earlier values. The turn and the combat flag are read
  // before the update so that the changes can be told afterwards.
  void apply_turn_info(const Json& turn_info) {
    const std::optional<long long> turn_before = s_.turn;
    const bool combat_before = is_text(s_.phase, COMBAT_PHASE);
    if (turn_info.is_object()) {
      if (auto turn = log_whole_number(json_member(turn_info, "turnNumber"))) s_.turn = turn;
      if (auto seat = log_whole_number(json_member(turn_info, "activePlayer"))) s_.active_seat = seat;
      const Json& phase = json_member(turn_info, "phase");
      if (phase.is_string() && !phase.get_ref<const std::string&>().empty()) {
        // A new phase that names no step clears the old one, which belonged to the phase before.
        // The test must run before s_.phase is overwritten.
        if (phase != s_.phase && !turn_info.contains("step")) s_.step = nullptr;
        s_.phase = phase;
      }
      // A step is a text; anything else in its place is no step at all.
      if (turn_info.contains("step")) s_.step = text_or_null(turn_info["step"]);
    }
    const bool turn_changed = s_.turn != turn_before;
    // A new turn that already stands in combat begins its first combat too.
    const bool combat_began = is_text(s_.phase, COMBAT_PHASE) && (!combat_before || turn_changed);
    // Forgetting the creatures seen lets the same one be declared again in a later combat or turn.
    if (turn_changed || combat_began) {
      s_.attackers_seen.clear();
      s_.blockers_seen.clear();
    }
    // The count runs from 1 within each turn.
    if (turn_changed) s_.combat_count = 0;
    // Stands after the reset, so a turn that opens in combat counts 1; leaving combat and entering
    // it again in the same turn counts 2.
    if (combat_began) ++s_.combat_count;
    if (!s_.turn) return;
    // The turn gets its record here even if no action follows, so quiet turns appear in the result
    // too.
    TurnState& record = turns_[*s_.turn];
    record.active_seat_id = optional_json(s_.active_seat);
    record.active_player = seat_name(s_.active_seat);
    if (!s_.phase.is_string()) return;
    // The separator keeps the parts from running together, and dump() writes a null step
    // differently from a step whose text is "null".
    std::string combination = std::to_string(*s_.turn) + '\x1f' + s_.phase.get<std::string>() + '\x1f' + s_.step.dump();
    // A phase and step are listed once per turn. The set is part of the replay state, so after a
    // rollback the entries that were cut can be added again.
    if (!s_.seen_combinations.insert(std::move(combination)).second) return;
    Json entry = Json::object();
    entry["phase"] = s_.phase;
    auto phase_text = phase_label(s_.phase.get<std::string>());
    entry["phase_label"] = phase_text ? Json(*phase_text) : Json(nullptr);
    entry["step"] = s_.step;
    auto step_text = s_.step.is_string() ? step_label(s_.step.get<std::string>()) : std::nullopt;
    entry["step_label"] = step_text ? Json(*step_text) : Json(nullptr);
    entry["line"] = line_;
    record.phases.push_back(std::move(entry));
  }

  // Compares each reported total with the last one and makes a life_change for the part no
  // annotation explains. From 20 to 15 with an annotated -3, the change is -5 and the action's
  // amount is -2. Returns the seats whose total moved, whose annotated amounts are thereby used
  // up.
  std::set<long long> reconcile_life(const Json& players, const std::map<long long, long long>& annotated) {
    std::set<long long> reconciled;
    for (const Json& player : players) {
      auto seat = log_whole_number(json_member(player, "systemSeatNumber"));
      if (!seat) seat = log_whole_number(json_member(player, "systemSeatId"));
      if (!seat || !seats_.count(*seat)) continue;
      const std::optional<long long> life_total = whole_part(json_member(player, "lifeTotal"));
      if (!life_total) continue;
      const long long now = *life_total;
      auto last = s_.life_totals.find(*seat);
      // The first total of a seat has nothing to compare with and only sets the baseline. An
      // unchanged total leaves the pending amount waiting.
      if (last != s_.life_totals.end() && last->second != now) {
        auto in_message = annotated.find(*seat);
        const long long explained =
            add_log_numbers(s_.pending_life[*seat], in_message == annotated.end() ? 0 : in_message->second);
        const long long residual = add_log_numbers(now - last->second, -explained);
        if (residual != 0) {
          ActionInput action;
          action.action_type = "life_change";
          // A seat number, not an instance id. The actor stays empty because nothing in the
          // message names who caused the change.
          action.target = *seat;
          action.amount = residual;
          action.detail = "Observed player life total " + std::to_string(last->second) + " -> " + std::to_string(now) +
                          "; source not identified by Arena life annotation";
          action.evidence = "players[].lifeTotal delta without matching AnnotationType_ModifiedLife";
          make_action(action);
        }
        // Cleared whether or not a residual was found; otherwise the same amounts would explain a
        // later change a second time.
        s_.pending_life[*seat] = 0;
        reconciled.insert(*seat);
      }
      s_.life_totals[*seat] = now;
    }
    return reconciled;
  }

  // Updates without an id or a type are ignored, so a zone that is held has both.
  void apply_zone(const Json& zone) {
    auto id = log_whole_number(json_member(zone, "zoneId"));
    const std::string* type = json_text(zone, "type");
    if (!id || type == nullptr) return;
    ReplayZone& entry = s_.zones[*id];
    // A zone that appears or changes its type may make objects in it
    // observable or not.
    if (entry.type != *type) everything_changed_ = true;
    entry.type = *type;
    entry.owner_seat_id = json_member(zone, "ownerSeatId");
  }

  // Updates can be partial, so they are merged over the held object, and declarations of attackers
  // and blockers are read off along the way.
  void apply_object(const Json& update) {
    auto id = log_whole_number(json_member(update, "instanceId"));
    if (!id) return;
    Json merged = Json::object();
    auto held = s_.objects.find(*id);
    if (held != s_.objects.end() && !s_.retired.count(*id)) {
      auto held_owner = log_whole_number(json_member(held->second, "ownerSeatId"));
      auto new_owner = log_whole_number(json_member(update, "ownerSeatId"));
      // A different owner means the id now stands for another object, so the held fields are
      // dropped: held owner 1 and updated owner 2 start from an empty object. If either owner is
      // missing, the held fields are kept.
      if (!(held_owner && new_owner && *held_owner != *new_owner)) merged = held->second;
    }
    merge_non_null_fields(merged, update);
    hold(*id, std::move(merged));
    s_.retired.erase(*id);

    const Json& object = s_.objects.at(*id);
    // The attack state is read from the update, not the merged object, where an earlier state
    // could linger. The controller comes from the merged object, since the update may leave it
    // out. The insert limits this to one declaration per combat.
    const Json& attack = json_member(update, "attackState");
    if ((is_text(attack, "AttackState_Declared") || is_text(attack, "AttackState_Attacking")) &&
        s_.attackers_seen.insert(*id).second) {
      ActionInput action;
      action.action_type = "attacker_declared";
      action.actor = log_whole_number(json_member(object, "controllerSeatId"));
      action.instance = *id;
      action.evidence = "gameObject.attackState=" + attack.get<std::string>();
      make_action(action);
    }
    const Json& block = json_member(update, "blockState");
    if ((is_text(block, "BlockState_Blocking") || is_text(block, "BlockState_Declared")) &&
        s_.blockers_seen.insert(*id).second) {
      ActionInput action;
      action.action_type = "blocker_declared";
      action.actor = log_whole_number(json_member(object, "controllerSeatId"));
      action.instance = *id;
      const Json& attackers = json_list(json_member(object, "blockInfo"), "attackerIds");
      // The record has room for one target, so further attackers in the list are not recorded.
      if (!attackers.empty()) action.target = log_whole_number(attackers[0]);
      action.evidence = "gameObject.blockState=" + block.get<std::string>();
      make_action(action);
    }
  }

  // The rank is given at the first holding and kept when the object is replaced; the id is marked
  // for the next battlefield step either way.
  void hold(long long id, Json object) {
    if (!s_.held_rank.count(id)) s_.held_rank[id] = s_.next_rank++;
    s_.objects[id] = std::move(object);
    changed_.insert(id);
  }

  // An annotation of a rollback message that the kept history already
  // acted on: Arena's undo restates the target state with its annotations.
  bool restated(const Json& annotation) const {
    // Outside rollback messages nothing counts as restated here; repeated zone transfers are
    // caught by first_time instead.
    if (!rollback_message_) return false;
    auto id = log_whole_number(json_member(annotation, "id"));
    return id && s_.acting_annotation_ids.count(*id) != 0;
  }

  void apply_annotation(const Json& annotation) {
    if (restated(annotation)) return;
    // make_action notes this id with the actions it makes. It is reset afterwards so that actions
    // from life totals or the battlefield step are not credited to an annotation.
    acting_annotation_id_ = log_whole_number(json_member(annotation, "id"));
    make_annotation_actions(annotation);
    acting_annotation_id_.reset();
  }

  // The kinds are tried in a fixed order and the first match ends the call, so an annotation that
  // carries several types is handled as one of them.
  void make_annotation_actions(const Json& annotation) {
    const Json details = annotation_details(annotation);
    const auto affected = first_affected_id(annotation);
    const auto affector = log_whole_number(json_member(annotation, "affectorId"));
    const auto annotation_id = log_whole_number(json_member(annotation, "id"));

    if (has_annotation_type(annotation, "AnnotationType_ObjectIdChanged")) {
      auto original = log_whole_number(json_member(details, "orig_id"));
      auto renamed = log_whole_number(json_member(details, "new_id"));
      if (!original || !renamed) return;
      auto old = s_.objects.find(*original);
      if (old == s_.objects.end()) return;
      // The new id inherits the old object's fields, and whatever is already held for the new id
      // is merged over them. No action is made, and the old id stays held until the log deletes
      // it. Working on a copy matters because hold changes the map that `old` points into.
      Json object = old->second;
      object["instanceId"] = *renamed;
      auto existing = s_.objects.find(*renamed);
      if (existing != s_.objects.end()) merge_non_null_fields(object, existing->second);
      hold(*renamed, std::move(object));
      return;
    }

    if (has_annotation_type(annotation, "AnnotationType_ZoneTransfer")) {
      const Json& category = json_member(details, "category");
      const ZoneTransferCategory* movement =
          category.is_string() ? zone_transfer_category(category.get_ref<const std::string&>()) : nullptr;
      // The destination is accepted under either of two key spellings.
      auto destination = log_whole_number(json_member(details, "zone_dest"));
      if (!destination) destination = log_whole_number(json_member(details, "zoneDest"));
      // A category without a known movement makes no movement action, and its annotation id is not
      // marked as used.
      if (movement != nullptr && first_time(movement->action_type, annotation_id)) {
        make_action(movement_action(*movement, category.get<std::string>(), affected, affector, destination));
      }
      // This comes on top of the movement action, so one transfer into the command zone can make
      // two. They are counted separately because first_time also looks at the action type.
      if (destination) {
        auto zone = s_.zones.find(*destination);
        if (zone != s_.zones.end() &&
            (zone->second.type == "ZoneType_Command" || zone->second.type == "ZoneType_CommandZone") &&
            first_time("card_moved_to_command_zone", annotation_id)) {
          ActionInput action;
          action.action_type = "card_moved_to_command_zone";
          action.actor = controller_of(affected);
          action.instance = affected;
          action.detail = "Command zone";
          action.evidence = "AnnotationType_ZoneTransfer destination=command zone";
          make_action(action);
        }
      }
      return;
    }

    if (has_annotation_type(annotation, "AnnotationType_UserActionTaken") &&
        log_whole_number(json_member(details, "actionType")) == 2) {
      ActionInput action;
      action.action_type = "ability_activated";
      // The affector is the actor when it is a seat of this game; otherwise the controller of the
      // affected object is used.
      action.actor = is_seat(affector) ? affector : controller_of(affected);
      action.instance = affected;
      action.detail = "abilityGrpId=" + detail_text(json_member(details, "abilityGrpId"));
      action.confidence = "medium";
      action.evidence = "UserActionTaken actionType=2 (Arena enum inferred as activated ability)";
      make_action(action);
      return;
    }

    if (has_annotation_type(annotation, "AnnotationType_DamageDealt")) {
      ActionInput action;
      action.action_type = "damage";
      // The affector is the damage source and its controller becomes the actor. The target may be
      // a player's seat or an object.
      action.actor = controller_of(affector);
      action.instance = affector;
      action.target = affected;
      action.amount = log_number_or_null(json_member(details, "damage"));
      action.evidence = "AnnotationType_DamageDealt";
      make_action(action);
      return;
    }

    // Makes the visible action for an annotated change. The sum kept in replay only prevents a
    // second action when the life total follows.
    if (has_annotation_type(annotation, "AnnotationType_ModifiedLife")) {
      ActionInput action;
      action.action_type = "life_change";
      action.actor = controller_of(affector);
      action.instance = affector;
      action.target = affected;
      action.amount = log_number_or_null(json_member(details, "life"));
      action.evidence = "AnnotationType_ModifiedLife";
      make_action(action);
    }
  }

  // Zone-transfer actions are made once per annotation id: Arena repeats
  // the annotation in queued messages.
  bool first_time(std::string_view action_type, std::optional<long long> annotation_id) {
    // Without an id a repeat cannot be recognised, so the action is made each time.
    if (!annotation_id) return true;
    return s_.recorded_annotation_actions.insert({std::string(action_type), *annotation_id}).second;
  }

  ActionInput movement_action(const ZoneTransferCategory& movement, const std::string& category,
                              std::optional<long long> affected, std::optional<long long> affector,
                              std::optional<long long> destination) {
    ActionInput action;
    action.action_type = movement.action_type;
    action.confidence = movement.confidence;
    action.detail = category;
    action.evidence = "AnnotationType_ZoneTransfer category=" + category;
    // For a counter the roles turn round: the affector is the instance that acts and the countered
    // card is the target. In the other movements the affected card is the instance.
    if (movement.action_type == "spell_countered") {
      action.actor = controller_of(affector);
      if (!action.actor && is_seat(affector)) action.actor = affector;
      action.instance = affector;
      action.target = affected;
      return action;
    }
    action.instance = affected;
    action.actor = controller_of(affected);
    // The affector steps in when the card's controller is unknown or is no seat of this game.
    if (!is_seat(action.actor) && is_seat(affector)) action.actor = affector;
    if (movement.action_type == "card_drawn") {
      // A hidden draw has no controller yet: the hand it went to names the
      // drawer, else the player whose draw step it is.
      if (!is_seat(action.actor) && destination) {
        auto zone = s_.zones.find(*destination);
        if (zone != s_.zones.end()) {
          if (auto owner = log_whole_number(zone->second.owner_seat_id)) action.actor = owner;
        }
      }
      if (!is_seat(action.actor) && is_text(s_.step, DRAW_STEP)) action.actor = s_.active_seat;
    }
    // For these kinds the cause is kept as the source. For the rest it stays empty, and
    // make_action may still fill it in for an ability.
    if (movement.action_type == "permanent_sacrificed" || movement.action_type == "permanent_destroyed" ||
        movement.action_type == "card_exiled" || movement.action_type == "card_returned") {
      action.source = affector;
    }
    return action;
  }

  void store_persistent(const Json& annotation) {
    auto id = log_whole_number(json_member(annotation, "id"));
    if (!id) return;
    const std::string key = std::to_string(*id);
    auto existing = s_.persistent_annotations.find(key);
    // The objects named by the old version are marked as well as those of the new one, because an
    // object that is no longer named may look different now.
    if (existing != s_.persistent_annotations.end()) mark_named(*existing);
    mark_named(annotation);
    s_.persistent_annotations[key] = annotation;
  }

  void delete_persistent(long long id) {
    const std::string key = std::to_string(id);
    auto existing = s_.persistent_annotations.find(key);
    if (existing == s_.persistent_annotations.end()) return;
    // Must precede the erase, since the affected ids are read from the stored annotation.
    mark_named(*existing);
    s_.persistent_annotations.erase(key);
  }

  void mark_named(const Json& annotation) {
    for (const Json& id : json_list(annotation, "affectedIds")) {
      if (auto number = log_whole_number(id)) changed_.insert(*number);
    }
  }

  // The battlefield step.  Only objects that may look different since the
  // last run are observed again; an unchanged permanent would give the
  // signature already stored for it in this turn and the counter total
  // already stored, so skipping it leaves the result as it was.
  void observe(const Json& annotations) {
    std::unordered_set<long long> named_now;
    for (const Json& annotation : annotations) {
      if (!is_observed_message_annotation(annotation)) continue;
      for (const Json& id : json_list(annotation, "affectedIds")) {
        if (auto number = log_whole_number(id)) named_now.insert(*number);
      }
    }
    // All objects are looked at when the option asks for it, after a full state, rollback or zone
    // change, and in the first run of a turn. The null pointer passed below then stands for no
    // filter.
    const bool everything = options_.observe_every_object || everything_changed_ || observed_turn_ != s_.turn;
    // This message's annotations no longer count in the next message.
    for (long long id : named_last_) changed_.insert(id);
    for (long long id : named_now) changed_.insert(id);
    BattlefieldStepInput input{s_.objects, s_.held_rank, s_.zones, s_.persistent_annotations,       annotations,
                               cards_,     *s_.turn,     line_,    everything ? nullptr : &changed_};
    // The callback turns battlefield findings into ordinary actions, so they are numbered after
    // the actions that this message's life totals, objects and annotations made.
    observe_battlefield(input, s_.battlefield, observations_, [this](const BattlefieldAction& made) {
      ActionInput action;
      action.action_type = made.action_type;
      action.actor = made.actor_seat_id;
      action.instance = made.instance_id;
      action.target = made.target_instance_id;
      action.source = made.source_instance_id;
      action.amount = made.amount;
      action.detail = made.detail;
      action.evidence = made.evidence;
      make_action(action);
    });
    // Cleared after the call, because the input points at this set while the observation runs.
    changed_.clear();
    named_last_ = std::move(named_now);
    everything_changed_ = false;
    observed_turn_ = s_.turn;
  }

  // Copies the whole state, which is why it runs for rollback targets alone. A later state with
  // the same id replaces the earlier snapshot.
  void take_snapshot(long long state_id) {
    TurnSnapshot snapshot;
    snapshot.state = s_;
    snapshot.actions = actions_.size();
    snapshot.observations = observations_.size();
    for (const auto& [number, turn] : turns_) {
      snapshot.turns[number] =
          TurnMark{turn.active_seat_id, turn.active_player, turn.phases.size(), turn.actions.size()};
    }
    snapshots_[state_id] = std::move(snapshot);
  }

  // ---- actions ----------------------------------------------------------

  bool is_seat(std::optional<long long> seat) const { return seat && seats_.count(*seat) != 0; }

  // Null for an absent seat, for a number that is no seat of this game and for a seat without a
  // name.
  Json seat_name(std::optional<long long> seat) const {
    if (!seat) return nullptr;
    auto found = seats_.find(*seat);
    if (found == seats_.end() || !found->second) return nullptr;
    return *found->second;
  }

  // The reference points into the held objects, so it must not be kept across a change to them.
  const Json& object_of(std::optional<long long> id) const {
    if (!id) return empty_object();
    auto found = s_.objects.find(*id);
    return found == s_.objects.end() ? empty_object() : found->second;
  }

  std::optional<long long> controller_of(std::optional<long long> id) const {
    return log_whole_number(json_member(object_of(id), "controllerSeatId"));
  }

  // The one place where records are made. Without a turn the call returns before the sequence is
  // raised, so dropped actions leave no gap in the numbers, which run from 1.
  void make_action(const ActionInput& input) {
    if (!s_.turn) return;
    ++s_.sequence;
    if (acting_annotation_id_) s_.acting_annotation_ids.insert(*acting_annotation_id_);
    const Json& object = object_of(input.instance);
    const bool ability = is_text(json_member(object, "type"), ABILITY_OBJECT);
    const CardIdentity card = instance_card_identity(input.instance, s_.objects, cards_);
    const CardIdentity target = instance_card_identity(input.target, s_.objects, cards_);
    std::optional<long long> source = input.source;
    // An ability with no source given is traced to its parent object.
    if (!source && ability) source = log_whole_number(json_member(object, "parentId"));
    const CardIdentity source_identity = instance_card_identity(source, s_.objects, cards_);

    Json record = Json::object();
    record["sequence"] = s_.sequence;
    record["line"] = line_;
    // The view is copied into the record. A message without a time takes the game's start time, or
    // null when that is unknown too.
    record["timestamp_local"] = !time_text_.empty() ? Json(std::string(time_text_)) : started_at_;
    record["turn_number"] = *s_.turn;
    record["active_seat_id"] = optional_json(s_.active_seat);
    record["active_player"] = seat_name(s_.active_seat);
    record["phase"] = s_.phase;
    record["phase_label"] = phase_label_or_text(s_.phase);
    record["step"] = s_.step;
    record["step_label"] = step_label_or_text(s_.step);
    record["action_type"] = std::string(input.action_type);
    record["actor_seat_id"] = optional_json(input.actor);
    record["actor_name"] = seat_name(input.actor);
    record["instance_id"] = optional_json(input.instance);
    record["arena_id"] = optional_json(card.card_id);
    record["card_name"] = card.name;
    record["target_instance_id"] = optional_json(input.target);
    record["target_arena_id"] = optional_json(target.card_id);
    // A life change on seat 2 gets that seat's player name when 2 names no card among the held
    // objects.
    record["target_name"] = !target.name.is_null() ? target.name : seat_name(input.target);
    record["amount"] = input.amount;
    record["detail"] = input.detail;
    record["combat_number"] = is_text(s_.phase, COMBAT_PHASE) ? Json(s_.combat_count) : Json(nullptr);
    record["object_type"] = text_or_null(json_member(object, "type"));
    record["source_instance_id"] = optional_json(source);
    Json source_card = optional_json(source_identity.card_id);
    // If the parent gives no card id, the ability object's own source id is used instead.
    if (source_card.is_null() && ability) source_card = json_member(object, "objectSourceGrpId");
    record["source_arena_id"] = std::move(source_card);
    record["source_name"] = source_identity.name;
    record["is_token"] = is_text(json_member(object, "type"), TOKEN_OBJECT);
    record["observed_card_types"] = observed_labels(json_member(object, "cardTypes"), "CardType_");
    record["observed_subtypes"] = observed_labels(json_member(object, "subtypes"), "SubType_");
    record["observed_power"] = observed_number(json_member(object, "power"));
    record["observed_toughness"] = observed_number(json_member(object, "toughness"));
    // Works from the record as filled so far, so fields added below this call are not visible to
    // it.
    Json display = descriptive_identity(record);
    record["official_identity_status"] = display["official_identity_status"];
    record["display_identity_source"] = display["display_identity_source"];
    // Tests whether the evidence starts with the text that reconcile_life writes. Changing that
    // wording there would change the identity basis here.
    if (input.action_type == "life_change" && input.evidence.rfind("players[].lifeTotal", 0) == 0) {
      record["identity_basis"] = "player_state_delta";
    } else if (ability && card.card_id) {
      record["identity_basis"] = "ability_source";
    } else {
      record["identity_basis"] = "object_card_id";
    }
    record["confidence"] = std::string(input.confidence);
    record["evidence"] = input.evidence;
    record["display_name"] = std::move(display["display_name"]);

    // The index is taken before the push, when the size equals the position the record is about to
    // get.
    turns_[*s_.turn].actions.push_back(actions_.size());
    actions_.push_back(std::move(record));
  }

  // ---- end of the game --------------------------------------------------

  ActionGame finish() {
    // Moves the collected lists out of the replay, so it is meant to be called once, after the
    // last message.
    ActionGame result;
    result.details = game_.to_json();
    Json totals = Json::object();
    // Pending amounts are added to the last reported total: 20 with -3 still waiting ends as 17. A
    // seat that never reported a total after the last full state is left out.
    for (const auto& [seat, life] : s_.life_totals) {
      auto pending = s_.pending_life.find(seat);
      totals[std::to_string(seat)] = add_log_numbers(life, pending == s_.pending_life.end() ? 0 : pending->second);
    }
    result.details["final_life_totals"] = std::move(totals);
    // The map is ordered, so the turns come out by rising number.
    for (auto& [number, turn] : turns_) {
      TurnRecord record;
      record.turn_number = number;
      record.active_seat_id = std::move(turn.active_seat_id);
      record.active_player = std::move(turn.active_player);
      record.phases = std::move(turn.phases);
      record.actions = std::move(turn.actions);
      result.turns.push_back(std::move(record));
    }
    result.actions = Json(std::move(actions_));
    result.battlefield_observations = std::move(observations_);
    result.integrity_diagnostics = std::move(diagnostics_);
    return result;
  }

  const LogSnapshot& log_;
  const CardIndex& cards_;
  const DetailedGame& game_;
  const TurnReconstructionOptions& options_;
  const SeatNames seats_;
  Json started_at_ = nullptr;
  std::set<long long> rollback_targets_;

  // Whatever is in here is wound back by a rollback; members outside it need their own handling.
  ReplayState s_;
  std::map<long long, TurnState> turns_;
  std::vector<Json> actions_;
  Json observations_ = Json::array();
  // Kept outside the replay state, so reports about a dropped branch survive the rollback.
  Json diagnostics_ = Json::array();
  // Not wound back either: a state of a dropped branch still counts as seen when a later message
  // names it as predecessor.
  std::set<long long> seen_state_ids_;
  std::set<std::pair<long long, long long>> reported_missing_;
  std::map<long long, TurnSnapshot> snapshots_;

  // Change tracking of the battlefield step.
  std::unordered_set<long long> changed_;
  std::unordered_set<long long> named_last_;
  // Starts true so that the first battlefield step covers everything held by then.
  bool everything_changed_ = true;
  std::optional<long long> observed_turn_;

  std::size_t line_ = 0;
  // A view of the current message's time, so that text must stay alive while the message is
  // replayed.
  std::string_view time_text_;
  bool rollback_message_ = false;
  std::optional<long long> acting_annotation_id_;  // the annotation whose actions are being made
};

}  // namespace

// Lives behind a pointer, so moving a TurnGameReplay leaves the replay and the options it refers
// to at the same address.
struct TurnGameReplay::Impl {
  Impl(const LogSnapshot& log, const CardIndex& cards, const DetailedGame& game, TurnReconstructionOptions given)
      : options(given), replay(log, cards, game, options) {}
  const TurnReconstructionOptions options;  // before the replay, which holds a reference to it
  GameReplay replay;
};

TurnGameReplay::TurnGameReplay(const LogSnapshot& log, const CardIndex& cards, const DetailedGame& game,
                               std::set<long long> rollback_targets, const TurnReconstructionOptions& options)
    : replay_(std::make_unique<Impl>(log, cards, game, options)) {
  // Set before the first message can arrive; a target passed in later would have no snapshot.
  replay_->replay.set_rollback_targets(std::move(rollback_targets));
}
TurnGameReplay::TurnGameReplay(TurnGameReplay&&) noexcept = default;
// Defined here, where Impl is complete, as the unique_ptr needs that to destroy it.
TurnGameReplay::~TurnGameReplay() = default;

void TurnGameReplay::apply(const GameStateMessage& message) { replay_->replay.apply(message); }
// Empties the replay, so nothing should be applied afterwards.
ActionGame TurnGameReplay::finish() { return replay_->replay.result(); }

ActionGame reconstruct_game_turns(const LogSnapshot& log, const CardIndex& cards, const DetailedGame& game,
                                  const TurnReconstructionOptions& options) {
  return GameReplay(log, cards, game, options).run();
}

std::vector<ActionGame> reconstruct_turns(const LogSnapshot& log, const CardIndex& cards,
                                          const std::vector<DetailedGame>& games,
                                          const TurnReconstructionOptions& options) {
  // Every game gets its own GameReplay, so the workers share just the log, cards, games and
  // options, all through const references.
  return parallel_map<ActionGame>(
      games.size(), [&](std::size_t index) { return reconstruct_game_turns(log, cards, games[index], options); });
}

std::vector<ActionGame> reconstruct_turns(const LogSnapshot& log, const CardIndex& cards) {
  return reconstruct_turns(log, cards, identify_game_details(log, cards));
}

std::vector<ActionGame> reconstruct_turns(const std::filesystem::path& log_path, const CardIndex& cards) {
  // The snapshot is a temporary that lives until the call returns, so the results must not refer
  // into it.
  return reconstruct_turns(LogSnapshot::open(log_path), cards);
}

}  // namespace tovrin
