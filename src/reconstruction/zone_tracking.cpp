/*
 * Replays the state messages of one game in order, rebuilding which zone each card instance sits
 * in and turning changes of zone into a list of events. ZoneReplay does the work: a message first
 * updates zones and objects, then the zones' instance lists, and the differences become moves that
 * are named from the card index and recorded. A rollback message winds the shared core state, the
 * event list and the per-instance history back to a saved snapshot, so snapshots must be taken
 * while the target states pass. The finished ZoneGame then feeds the JSON, CSV and Markdown
 * reports, whose writers are handed out as separate jobs.
 */
#include "reconstruction/zone_tracking.h"

#include <algorithm>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "common/csv.h"
#include "common/files.h"
#include "common/worker_pool.h"
#include "reconstruction/game_state_messages.h"

namespace tovrin {

const std::vector<std::pair<std::string_view, std::string_view>> MAJOR_ZONE_TYPES = {
    {"ZoneType_Library", "library"},     {"ZoneType_Hand", "hand"},   {"ZoneType_Battlefield", "battlefield"},
    {"ZoneType_Graveyard", "graveyard"}, {"ZoneType_Exile", "exile"}, {"ZoneType_Command", "command"},
    {"ZoneType_Stack", "stack"}};

const char* major_zone_word(std::string_view zone_type) {
  for (const auto& [type, word] : MAJOR_ZONE_TYPES) {
    // The words are string literals, so data() is null-terminated and stays valid for the whole
    // run. That is why zone_words can store the bare pointer and snapshots can copy it.
    if (type == zone_type) return word.data();
  }
  return nullptr;
}

namespace {

bool is_type(const Json& object, std::string_view type) {
  const std::string* text = json_text(object, "type");
  return text != nullptr && *text == type;
}

// The whole-number entries of an instance-id list.
std::vector<long long> instance_ids(const Json& list) {
  // Repeats and order are kept here. The comparison in apply_zone_lists folds repeats by building
  // sets, so an id listed twice still makes one arrival.
  std::vector<long long> ids;
  ids.reserve(list.size());
  for (const Json& entry : list) {
    if (auto id = log_whole_number(entry)) ids.push_back(*id);
  }
  return ids;
}

// Everything a rollback can wind back to.
struct ReplayCore {
  // zone id -> zone word (nullptr: seen, not a major zone)
  std::unordered_map<long long, const char*> zone_words;
  // zone id -> its last list, with the zones in the order their lists were
  // first stored (membership destinations depend on that order)
  std::unordered_map<long long, std::vector<long long>> zone_lists;
  // Filled in step with zone_lists: a zone is appended once, when its first list is stored, and
  // both are cleared together. An unordered map alone would give no order to settle by.
  std::vector<long long> zone_list_order;
  HeldObjects objects;
  // The last zone known from an object update or from a list. It wins over the zoneId held in the
  // object, which goes stale when only a list reports the move.
  std::unordered_map<long long, long long> recorded_zone;
  std::optional<long long> turn_number;
  std::optional<long long> active_seat;
  // Part of the core, so a rollback winds the numbering back with the events. If the snapshot was
  // taken after event 12 and events 13 to 15 are dropped, the next event is 13 again.
  long long sequence = 0;

  // Turn, active seat and sequence are left alone: a full state replaces the board, but the game
  // and its event numbering go on.
  void clear_state() {
    zone_words.clear();
    zone_lists.clear();
    zone_list_order.clear();
    objects.clear();
    recorded_zone.clear();
  }
};

// The core is copied whole, while events and history are kept only as lengths. That is enough
// because both only grow between rollbacks, so cutting them to the saved length brings back the
// earlier content.
struct Snapshot {
  ReplayCore core;
  std::size_t event_count = 0;
  std::unordered_map<long long, std::size_t> history_lengths;
};

// One move of an instance within a message.
struct Move {
  // An empty from means no earlier zone is known, and an empty to means no zone is known after the
  // move. Both are zone ids, not words, so a move between two zones of the same kind still counts.
  std::optional<long long> from;
  std::optional<long long> to;
  bool identity_changed = false;
};

// Moves keyed by instance, kept in the order each instance was first given
// one.
class MoveList {
 public:
  // The pointer leads into a vector, so a later put of a new instance may invalidate it. Use it at
  // once and do not keep it.
  Move* find(long long id) {
    auto found = index_.find(id);
    return found == index_.end() ? nullptr : &moves_[found->second].second;
  }
  // A second move for the same instance replaces the first but keeps its place, so the order of
  // events follows the first mention.
  void put(long long id, const Move& move) {
    if (Move* existing = find(id)) {
      *existing = move;
      return;
    }
    index_.emplace(id, moves_.size());
    moves_.emplace_back(id, move);
  }
  bool empty() const { return moves_.empty(); }
  std::vector<std::pair<long long, Move>>& entries() { return moves_; }

 private:
  std::vector<std::pair<long long, Move>> moves_;
  std::unordered_map<long long, std::size_t> index_;
};

// One replay serves one game. Call apply for its messages in log order and then finish once, since
// finish moves the events, history and diagnostics out. The card index and the game record are
// held by reference and must outlive it.
class ZoneReplay {
 public:
  ZoneReplay(const CardIndex& cards, const GameRecord& game, std::set<long long> targets)
      : cards_(cards), game_(game), targets_(std::move(targets)) {}

  void apply(const GameStateMessage& message);
  ZoneGame finish();

 private:
  // Gives nullptr for three cases alike: no zone, a zone not yet defined, and a zone that is not a
  // major one. Callers treat all three as a place that is not reported.
  const char* word_of(std::optional<long long> zone) const {
    if (!zone) return nullptr;
    auto found = core_.zone_words.find(*zone);
    return found == core_.zone_words.end() ? nullptr : found->second;
  }
  // A zone's instance list as the message gives it, read after the objects.
  using NotedList = std::pair<long long, const Json*>;

  // The steps of apply, in order.
  void restore(const GameStateMessage& message);
  std::vector<NotedList> note_zones(const Json& state);
  MoveList apply_object_updates(const Json& state);
  MoveList apply_zone_lists(const std::vector<NotedList>& noted_lists, MoveList& object_moves);
  void settle_membership(MoveList& membership);
  void emit_moves(MoveList& object_moves, MoveList& membership, const GameStateMessage& message);
  void apply_deletions(const Json& state, const GameStateMessage& message, bool emits);
  // What a later rollback to `state_id` winds back to.
  void keep_snapshot(long long state_id);
  void emit(long long instance, std::optional<long long> from, std::optional<long long> to,
            const GameStateMessage& message, const char* reason, bool identity_change);

  const CardIndex& cards_;
  const GameRecord& game_;
  // State ids that some rollback in the game returns to. Only these get a snapshot, because each
  // one copies the entire core.
  const std::set<long long> targets_;
  ReplayCore core_;
  std::vector<ZoneEvent> events_;
  // Places in events_, not sequence numbers. When events_ is cut, these lists must be cut as well,
  // or they would point past its end.
  std::unordered_map<long long, std::vector<std::size_t>> history_;
  std::unordered_map<long long, std::unique_ptr<Snapshot>> snapshots_;
  // Lies outside ReplayCore, so a rollback does not take ids out of it.
  std::unordered_set<long long> applied_state_ids_;
  Json diagnostics_ = Json::array();
};

// Winds the replay back before the rollback message itself is applied. Without a target id nothing
// happens and nothing is noted. With a target that has no snapshot the current state stays, and
// the diagnostic records that the message was applied on top of it.
void ZoneReplay::restore(const GameStateMessage& message) {
  if (!message.prev_state_id) return;
  auto found = snapshots_.find(*message.prev_state_id);
  Json diagnostic = Json::object();
  if (found == snapshots_.end()) {
    diagnostic["classification"] = "rollback_target_unavailable";
  } else {
    const Snapshot& snapshot = *found->second;
    // Copied, not moved, so that the same snapshot can serve another rollback to this state.
    core_ = snapshot.core;
    if (events_.size() > snapshot.event_count) events_.resize(snapshot.event_count);
    for (auto it = history_.begin(); it != history_.end();) {
      auto saved = snapshot.history_lengths.find(it->first);
      // No saved length means the instance had no event yet when the snapshot was taken, so its
      // whole history belongs to the dropped branch.
      if (saved == snapshot.history_lengths.end()) {
        it = history_.erase(it);
        continue;
      }
      std::vector<std::size_t>& entries = it->second;
      // With a saved length of 2, a history of events 1, 4 and 9 is cut to 1 and 4.
      if (entries.size() > saved->second) entries.resize(saved->second);
      // After several restores a history may still name an event that an
      // earlier branch added past this snapshot's event count.
      std::erase_if(entries, [&](std::size_t index) { return index >= events_.size(); });
      ++it;
    }
    diagnostic["classification"] = "rolled_back_state_branch";
  }
  // Noted for a found and for a missing target alike. The diagnostics are not wound back
  // themselves, so they list the rollbacks across all branches.
  diagnostic["line"] = message.line;
  diagnostic["rollback_target_state_id"] = *message.prev_state_id;
  diagnostic["replacement_state_id"] = optional_json(message.state_id);
  diagnostics_.push_back(std::move(diagnostic));
}

// Records one move, looking up the card at the moment of the move. It reads the instance from the
// core's objects, so the object must already be merged and not yet deleted when this is called.
void ZoneReplay::emit(long long instance, std::optional<long long> from, std::optional<long long> to,
                      const GameStateMessage& message, const char* reason, bool identity_change) {
  const char* from_word = word_of(from);
  const char* to_word = word_of(to);
  // One major zone is enough for an event. A move from the battlefield to some other zone is kept
  // with an empty to_zone, while a move between two other zones is dropped.
  if (from_word == nullptr && to_word == nullptr) return;

  // Stands in for an instance known only from a list, so that the field reads below find nothing
  // instead of needing a check each.
  static const Json empty_object = Json::object();
  auto held = core_.objects.find(instance);
  const Json& object = held == core_.objects.end() ? empty_object : held->second;

  ZoneEvent event;
  event.arena_id = object_card_id(object);
  // A card id of 0 counts as no card, here and in the other lookups.
  const Json* record = event.arena_id && *event.arena_id != 0 ? cards_.find(*event.arena_id) : nullptr;
  if (record != nullptr) {
    event.resolved = true;
    event.card_name = text_or_null(json_member(*record, "name"));
    event.identity_source = "arena_id";
  } else if (auto parent_id = log_whole_number(json_member(object, "parentId"))) {
    // Falls back one level only: the parent must be held now and must itself be in the card index.
    // The event keeps the object's own arena_id, so a resolved event can carry an id that the
    // index does not know.
    auto parent = core_.objects.find(*parent_id);
    if (parent != core_.objects.end()) {
      const std::optional<long long> parent_card = object_card_id(parent->second);
      const Json* parent_record = parent_card && *parent_card != 0 ? cards_.find(*parent_card) : nullptr;
      if (parent_record != nullptr) {
        const Json name = text_or_null(json_member(*parent_record, "name"));
        if (name.is_string()) event.card_name = name.get<std::string>() + " (linked face)";
        event.resolved = true;
        event.identity_source = "parent_instance";
      }
    }
  }
  // Cards dealt face down into a hand or library are not moves anyone saw.
  if (!from && to_word != nullptr && !event.resolved &&
      (std::string_view(to_word) == "hand" || std::string_view(to_word) == "library")) {
    // Leaves before the sequence is raised, so skipped deals make no gap in the numbering. The
    // test is on the zone id: a hidden card that comes from any known zone, such as a draw from
    // library to hand, is still recorded.
    return;
  }

  event.sequence = ++core_.sequence;
  event.line = message.line;
  if (!message.time_text.empty()) event.timestamp_local = std::string(message.time_text);
  else event.timestamp_local = game_.started_at_local;
  event.turn_number = core_.turn_number;
  event.active_seat_id = core_.active_seat;
  event.instance_id = instance;
  event.owner_seat_id = json_member(object, "ownerSeatId");
  event.controller_seat_id = json_member(object, "controllerSeatId");
  event.object_type = text_or_null(json_member(object, "type"));
  // The word is empty for a zone that is not a major one, while from_zone_id below still holds its
  // number. The two fields can therefore differ in whether they are set.
  event.from_zone = from_word != nullptr ? std::optional<std::string>(from_word) : std::nullopt;
  event.to_zone = to_word != nullptr ? std::optional<std::string>(to_word) : std::nullopt;
  event.from_zone_id = from;
  event.to_zone_id = to;
  event.reason = reason;
  event.identity_change = identity_change;
  event.is_token = is_type(object, "GameObjectType_Token");
  event.parent_instance_id = json_member(object, "parentId");
  // Must come before the push: the size at this point is the index the new event is about to take.
  history_[instance].push_back(events_.size());
  events_.push_back(std::move(event));
}

// Brings the replay forward by one message. The order of the steps matters, as each one reads what
// the earlier ones left in the core.
void ZoneReplay::apply(const GameStateMessage& message) {
  const Json& state = message.state;
  // Arena may send a state again as a queued message; its diff is already
  // in the replay, and replaying it would compare the lists with newer
  // ones.  A rollback always applies: it is what winds the replay back.
  const bool repeated = message.state_id && !applied_state_ids_.insert(*message.state_id).second;
  // A message without a state id is never taken as repeated. The id of a rollback message is
  // entered in the set too, so a later plain copy of it is skipped.
  if (repeated && !message.rollback) return;
  if (message.rollback) restore(message);
  // A rollback message updates the state silently: its differences come from rewinding and are not
  // moves of the game.
  const bool emits = !message.rollback;

  // Done after a restore and before anything is read, so that instances absent from a full state
  // do not survive from the old board.
  if (message.full) core_.clear_state();

  const Json& turn = json_member(state, "turnInfo");
  // Read before the moves are emitted, so that events in the message that starts a turn carry the
  // new turn number. A message without the field keeps the last known one.
  if (auto number = log_whole_number(json_member(turn, "turnNumber"))) core_.turn_number = number;
  if (auto seat = log_whole_number(json_member(turn, "activePlayer"))) core_.active_seat = seat;

  // Zones: definitions now, lists after the objects.
  const std::vector<NotedList> noted_lists = note_zones(state);
  MoveList object_moves = apply_object_updates(state);
  // Needs the object moves first: an instance that had an object update is left out of the list
  // comparison, which would otherwise report it a second time.
  MoveList membership = apply_zone_lists(noted_lists, object_moves);
  // Settling walks all the stored lists, so it is skipped when no list showed a change.
  if (!membership.empty()) settle_membership(membership);
  if (emits) emit_moves(object_moves, membership, message);
  // Comes last because the deletion event still needs the object for its card name and the
  // recorded zone for its origin.
  apply_deletions(state, message, emits);

  // Taken after the deletions, so the snapshot is the state exactly as this message leaves it.
  if (message.state_id && targets_.count(*message.state_id)) keep_snapshot(*message.state_id);
}

// Updates the zone words at once, so that moves in the same message can already name a newly
// defined zone, and collects the lists for later. The returned pointers lead into the message and
// are valid only while it is being applied.
std::vector<ZoneReplay::NotedList> ZoneReplay::note_zones(const Json& state) {
  std::vector<NotedList> noted_lists;
  for (const Json& zone : json_list(state, "zones")) {
    auto zone_id = log_whole_number(json_member(zone, "zoneId"));
    if (!zone_id) continue;
    auto [entry, inserted] = core_.zone_words.try_emplace(*zone_id, nullptr);
    const Json& type = json_member(zone, "type");
    // An update without a type keeps the word known so far. An unknown or non-text type resets it
    // to nullptr.
    if (!type.is_null())
      entry->second = type.is_string() ? major_zone_word(type.get_ref<const std::string&>()) : nullptr;
    const Json& list = json_member(zone, "objectInstanceIds");
    // An empty array is noted and makes its former members depart. A missing list is not noted,
    // and the stored one stays as it was.
    if (list.is_array()) noted_lists.emplace_back(*zone_id, &list);
  }
  return noted_lists;
}

// Merges each update into the held object and notes a move for it even when the zone stays the
// same. Such a move makes no event by itself, but it marks the instance as handled for
// apply_zone_lists.
MoveList ZoneReplay::apply_object_updates(const Json& state) {
  MoveList object_moves;
  for (const Json& update : json_list(state, "gameObjects")) {
    auto instance = log_whole_number(json_member(update, "instanceId"));
    if (!instance) continue;
    auto held = core_.objects.find(*instance);
    if (held != core_.objects.end()) {
      auto old_owner = log_whole_number(json_member(held->second, "ownerSeatId"));
      auto new_owner = log_whole_number(json_member(update, "ownerSeatId"));
      if (old_owner && new_owner && *old_owner != *new_owner) {
        // Arena reuses the id for another owner's object: a new instance.
        core_.objects.erase(held);
        // Both records must go, so that the old owner's zone and card do not leak into the new
        // object. If id 300 lay in one player's graveyard and returns as the other's card in hand,
        // the move has no from zone instead of running from graveyard to hand.
        core_.recorded_zone.erase(*instance);
        held = core_.objects.end();
      }
    }
    std::optional<long long> previous_zone;
    if (auto recorded = core_.recorded_zone.find(*instance); recorded != core_.recorded_zone.end()) {
      previous_zone = recorded->second;
    } else if (held != core_.objects.end()) {
      previous_zone = log_whole_number(json_member(held->second, "zoneId"));
    }
    std::optional<long long> previous_card;
    // Read before the merge below, which may overwrite the card id in the same object.
    if (held != core_.objects.end()) previous_card = object_card_id(held->second);

    Json& object = core_.objects[*instance];
    merge_non_null_fields(object, update);

    // Without a zoneId in the update the instance stays where it was, so a change of other fields
    // is no move.
    std::optional<long long> new_zone = previous_zone;
    if (update.contains("zoneId")) new_zone = log_whole_number(update["zoneId"]);
    if (new_zone) core_.recorded_zone[*instance] = *new_zone;
    // Only a known card that changes counts. A hidden card shown for the first time had no card id
    // before, so it is not flagged.
    const bool identity_changed = previous_card.has_value() && object_card_id(object) != previous_card;
    object_moves.put(*instance, Move{previous_zone, new_zone, identity_changed});
  }
  return object_moves;
}

// Compares each list with the one stored before and turns the differences into moves, for
// instances that had no object update. It covers cards whose change of zone shows only in the
// lists.
MoveList ZoneReplay::apply_zone_lists(const std::vector<NotedList>& noted_lists, MoveList& object_moves) {
  MoveList membership;
  for (const auto& [zone_id, list] : noted_lists) {
    std::vector<long long> ids = instance_ids(*list);
    auto stored = core_.zone_lists.find(zone_id);
    if (stored == core_.zone_lists.end()) {
      // The first list of a zone is a starting point and makes no moves. try_emplace leaves a zone
      // already recorded from an object update untouched.
      for (long long id : ids) core_.recorded_zone.try_emplace(id, zone_id);
      core_.zone_list_order.push_back(zone_id);
      core_.zone_lists.emplace(zone_id, std::move(ids));
      continue;
    }
    const std::unordered_set<long long> old_set(stored->second.begin(), stored->second.end());
    const std::unordered_set<long long> new_set(ids.begin(), ids.end());
    // Ordered sets, because the unordered ones would hand out the ids in no fixed order and the
    // events' sequence would depend on it.
    std::set<long long> arrivals;
    std::set<long long> departures;
    for (long long id : new_set) {
      if (!old_set.count(id) && object_moves.find(id) == nullptr) arrivals.insert(id);
    }
    for (long long id : old_set) {
      if (!new_set.count(id) && object_moves.find(id) == nullptr) departures.insert(id);
    }
    for (long long id : arrivals) {
      std::optional<long long> from;
      // The old zone must be read before the line after the put overwrites it.
      if (auto recorded = core_.recorded_zone.find(id); recorded != core_.recorded_zone.end()) from = recorded->second;
      membership.put(id, Move{from, zone_id, false});
      core_.recorded_zone[id] = zone_id;
    }
    for (long long id : departures) {
      // The arrival knows both ends, so it stands. If instance 5 goes from zone 31 to 28 and the
      // list of 28 comes first, the move 31 to 28 is already there. If the list of 31 comes first,
      // the departure is put as 31 to 31 and the arrival then replaces it.
      if (membership.find(id) != nullptr) continue;
      std::optional<long long> to;
      if (auto recorded = core_.recorded_zone.find(id); recorded != core_.recorded_zone.end()) {
        // Arena leaves out the list of a zone that became empty, so a
        // stored list can still name an instance that an earlier message
        // already moved on: its later departure from there is no move.
        if (recorded->second != zone_id) continue;
        // Equals zone_id here, so a departure without an arrival has the same zone at both ends.
        // Unless settle_membership finds the instance in another list, no event comes of it.
        to = recorded->second;
      }
      membership.put(id, Move{zone_id, to, false});
    }
    // Replaced only after the comparison, since old_set was built from the stored ids.
    stored->second = std::move(ids);
  }
  return membership;
}

void ZoneReplay::settle_membership(MoveList& membership) {
  // A moved instance ends in the last stored list that names it, in the
  // order the lists were first stored.
  std::unordered_map<long long, long long> listed_in;
  // A later list overwrites an earlier one, which is what makes the last one win. Walking
  // zone_lists directly would make the result depend on hash order.
  for (long long zone_id : core_.zone_list_order) {
    for (long long id : core_.zone_lists[zone_id]) listed_in[id] = zone_id;
  }
  for (auto& [id, move] : membership.entries()) {
    if (auto listed = listed_in.find(id); listed != listed_in.end()) {
      move.to = listed->second;
    } else if (auto recorded = core_.recorded_zone.find(id); recorded != core_.recorded_zone.end()) {
      move.to = recorded->second;
    }
    // Keeps the record in line with the settled end of the move, so that the next move of this
    // instance starts from the same zone.
    if (move.to) core_.recorded_zone[id] = *move.to;
  }
}

// Turns the collected moves into events, object updates before list changes, with at most one
// event per instance from the two together.
void ZoneReplay::emit_moves(MoveList& object_moves, MoveList& membership, const GameStateMessage& message) {
  std::unordered_set<long long> moved;
  for (const auto& [id, move] : object_moves.entries()) {
    if (move.from != move.to) {
      emit(id, move.from, move.to, message, "game_object_zone_update", move.identity_changed);
      // An instance already reported from its object update is not reported again from the lists.
      moved.insert(id);
    } else if (move.identity_changed && word_of(move.from) != nullptr) {
      // The card became another one without leaving its zone, so from and to are the same. Outside
      // the major zones such a change is not reported.
      emit(id, move.from, move.to, message, "object_identity_changed", true);
      moved.insert(id);
    }
  }
  for (const auto& [id, move] : membership.entries()) {
    if (moved.count(id) || move.from == move.to) continue;
    emit(id, move.from, move.to, message, "zone_membership_update", false);
  }
}

// Forgets deleted instances even for a rollback message, which only leaves out the event. A
// deletion makes an event only if the instance was last recorded in a major zone.
void ZoneReplay::apply_deletions(const Json& state, const GameStateMessage& message, bool emits) {
  for (const Json& deleted : json_list(state, "diffDeletedInstanceIds")) {
    auto id = log_whole_number(deleted);
    if (!id) continue;
    if (auto recorded = core_.recorded_zone.find(*id); recorded != core_.recorded_zone.end()) {
      // Copied out first, because the erase invalidates the iterator.
      const long long zone = recorded->second;
      core_.recorded_zone.erase(recorded);
      if (emits && word_of(zone) != nullptr) emit(*id, zone, std::nullopt, message, "instance_deleted", false);
    }
    // Must follow the emit, which looks the instance up in the objects to name its card.
    core_.objects.erase(*id);
  }
}

void ZoneReplay::keep_snapshot(long long state_id) {
  auto snapshot = std::make_unique<Snapshot>();
  snapshot->core = core_;
  snapshot->event_count = events_.size();
  for (const auto& [id, entries] : history_) snapshot->history_lengths.emplace(id, entries.size());
  // A state id that is applied again, as a rollback can do, replaces its older snapshot.
  snapshots_[state_id] = std::move(snapshot);
}

// Counts the events, lists where the objects ended up and hands the results over. The replay is
// used up afterwards.
ZoneGame ZoneReplay::finish() {
  ZoneGame zone_game;
  zone_game.game_id = game_.game_id;
  zone_game.match_id = game_.match_id;
  zone_game.game_number = game_.game_number;
  zone_game.player_name = game_.player_name;
  zone_game.opponent_name = game_.opponent_name;
  zone_game.player_seat_id = game_.player_seat_id;
  zone_game.opponent_seat_id = game_.opponent_seat_id;
  zone_game.integrity_diagnostics = std::move(diagnostics_);
  // Counts the objects still held at the end. Instances deleted on the way, or dropped by a full
  // state and not sent again, are not in it.
  zone_game.unique_instances_seen = static_cast<long long>(core_.objects.size());
  for (const ZoneEvent& event : events_) {
    if (event.resolved) ++zone_game.resolved_event_count;
    else ++zone_game.unresolved_event_count;
    // The key "deleted" also takes moves into zones that are not major ones, since those have no
    // to_zone either.
    ++zone_game.zone_event_counts[event.to_zone.value_or("deleted")];
  }
  std::vector<long long> ids;
  ids.reserve(core_.objects.size());
  for (const auto& [id, object] : core_.objects) ids.push_back(id);
  // The map has no fixed order, so the ids are sorted to give the same list on each run.
  std::sort(ids.begin(), ids.end());
  for (long long id : ids) {
    const Json& object = core_.objects.at(id);
    std::optional<long long> zone_id;
    if (auto recorded = core_.recorded_zone.find(id); recorded != core_.recorded_zone.end()) zone_id = recorded->second;
    else zone_id = log_whole_number(json_member(object, "zoneId"));
    const char* word = word_of(zone_id);
    // Objects in zones that are not major ones are left out of the final list, though they are
    // part of unique_instances_seen. A word also proves that zone_id is set, which the dereference
    // below relies on.
    if (word == nullptr) continue;
    const std::optional<long long> card_id = object_card_id(object);
    // Only the object's own card is tried here. A linked face that emit named through its parent
    // can therefore be unresolved in this list.
    const Json* record = card_id && *card_id != 0 ? cards_.find(*card_id) : nullptr;
    Json final_object = Json::object();
    final_object["instance_id"] = id;
    final_object["arena_id"] = optional_json(card_id);
    final_object["card_name"] = record != nullptr ? text_or_null(json_member(*record, "name")) : Json(nullptr);
    final_object["resolved"] = record != nullptr;
    final_object["zone"] = word;
    final_object["zone_id"] = *zone_id;
    final_object["owner_seat_id"] = json_member(object, "ownerSeatId");
    final_object["controller_seat_id"] = json_member(object, "controllerSeatId");
    final_object["object_type"] = text_or_null(json_member(object, "type"));
    final_object["is_token"] = is_type(object, "GameObjectType_Token");
    final_object["parent_instance_id"] = json_member(object, "parentId");
    zone_game.final_objects.push_back(std::move(final_object));
  }
  for (auto& [id, entries] : history_) zone_game.instance_history.emplace(id, std::move(entries));
  zone_game.events = std::move(events_);
  return zone_game;
}

std::string cell(const Json& value) { return report_text(value); }

}  // namespace

Json ZoneEvent::to_json() const {
  Json out = Json::object();
  out["sequence"] = sequence;
  out["line"] = line;
  out["timestamp_local"] = optional_json(timestamp_local);
  out["turn_number"] = optional_json(turn_number);
  out["active_seat_id"] = optional_json(active_seat_id);
  out["instance_id"] = instance_id;
  out["owner_seat_id"] = owner_seat_id;
  out["controller_seat_id"] = controller_seat_id;
  out["object_type"] = object_type;
  out["arena_id"] = optional_json(arena_id);
  out["card_name"] = card_name;
  out["resolved"] = resolved;
  out["identity_source"] = identity_source;
  out["from_zone"] = optional_json(from_zone);
  out["to_zone"] = optional_json(to_zone);
  out["from_zone_id"] = optional_json(from_zone_id);
  out["to_zone_id"] = optional_json(to_zone_id);
  out["reason"] = reason;
  out["identity_change"] = identity_change;
  out["is_token"] = is_token;
  out["parent_instance_id"] = parent_instance_id;
  return out;
}

Json ZoneGame::to_json() const {
  Json out = Json::object();
  out["game_id"] = game_id;
  out["match_id"] = match_id;
  out["game_number"] = game_number;
  out["player_name"] = optional_json(player_name);
  out["opponent_name"] = optional_json(opponent_name);
  out["player_seat_id"] = optional_json(player_seat_id);
  out["opponent_seat_id"] = optional_json(opponent_seat_id);
  Json event_list = Json::array();
  event_list.get_ref<Json::array_t&>().reserve(events.size());
  for (const ZoneEvent& event : events) event_list.push_back(event.to_json());
  // The list takes its place now and its value once the history has copied
  // from it.
  out["events"] = nullptr;
  out["event_count"] = events.size();
  out["integrity_diagnostics"] = integrity_diagnostics;
  out["unique_instances_seen"] = unique_instances_seen;
  out["resolved_event_count"] = resolved_event_count;
  out["unresolved_event_count"] = unresolved_event_count;
  Json counts = Json::object();
  for (const auto& [zone, count] : zone_event_counts) counts[zone] = count;
  out["zone_event_counts"] = counts;
  out["final_objects"] = final_objects;
  // Instance ids are unique keys already, so each one is appended without
  // the ordered object's linear key search, which made a game of many
  // instances quadratic.
  Json history = Json::object();
  // The cast reaches the plain container under the ordered object, whose emplace_back does not
  // look for an existing key. It holds only as long as no id is appended twice.
  auto& members = static_cast<Json::object_t::Container&>(history.get_ref<Json::object_t&>());
  members.reserve(instance_history.size());
  for (const auto& [id, indices] : instance_history) {
    Json list = Json::array();
    auto& items = list.get_ref<Json::array_t&>();
    items.reserve(indices.size());
    // Copies the finished event records, so event_list must not be moved away before this loop
    // ends. The indices must lie within events, which restore ensures when it cuts them.
    for (std::size_t index : indices) items.push_back(event_list[index]);
    members.emplace_back(std::to_string(id), std::move(list));
  }
  out["events"] = std::move(event_list);
  out["instance_history"] = std::move(history);
  return out;
}

// Gives the nested type a definition while ZoneReplay itself stays in the unnamed namespace.
struct ZoneGameReplay::Impl : ZoneReplay {
  using ZoneReplay::ZoneReplay;
};

ZoneGameReplay::ZoneGameReplay(const CardIndex& cards, const GameRecord& game, std::set<long long> rollback_targets)
    : replay_(std::make_unique<Impl>(cards, game, std::move(rollback_targets))) {}
// Defaulted here and not at the declaration, because destroying the owned Impl needs its complete
// type.
ZoneGameReplay::ZoneGameReplay(ZoneGameReplay&&) noexcept = default;
ZoneGameReplay::~ZoneGameReplay() = default;

void ZoneGameReplay::apply(const GameStateMessage& message) { replay_->apply(message); }
ZoneGame ZoneGameReplay::finish() { return replay_->finish(); }

// Rollback targets are gathered before the replay starts: when a rollback shows up, its target
// state has already passed and could no longer be saved.
ZoneGame track_zones_of_game(const LogSnapshot& log, const CardIndex& cards, const GameRecord& game) {
  const GameMessageRange range = message_range_of(game);
  ZoneGameReplay replay(cards, game, rollback_target_state_ids(log, range, ZONE_MESSAGE_TYPES));
  for_each_game_state_message(log, range, ZONE_MESSAGE_TYPES, [&](GameStateMessage& message) {
    replay.apply(message);
    return true;
  });
  return replay.finish();
}

std::vector<ZoneGame> track_game_zones(const LogSnapshot& log, const CardIndex& cards,
                                       const std::vector<GameRecord>& games) {
  // Each game gets its own replay. The log, the card index and the game records are shared between
  // the workers and only read.
  return parallel_map<ZoneGame>(games.size(),
                                [&](std::size_t index) { return track_zones_of_game(log, cards, games[index]); });
}

std::vector<ZoneGame> track_game_zones(const LogSnapshot& log, const CardIndex& cards) {
  return track_game_zones(log, cards, detect_games(log));
}

std::vector<ZoneGame> track_game_zones(const std::filesystem::path& log_path, const CardIndex& cards) {
  // The opened snapshot is a temporary that lives until the end of this expression, and so through
  // the whole tracking.
  return track_game_zones(LogSnapshot::open(log_path), cards);
}

// --- reports -------------------------------------------------------------------

Json zone_games_json(const std::vector<ZoneGame>& games) {
  Json list = Json::array();
  // Builds the records of all games in memory together. The report writer below makes them one by
  // one instead.
  list.get_ref<Json::array_t&>() =
      parallel_map<Json>(games.size(), [&](std::size_t index) { return games[index].to_json(); });
  return list;
}

std::string zone_changes_csv(const std::vector<ZoneGame>& games) {
  // The columns are tied to the row indices below by position only. A column added in the middle
  // shifts all later indices, and the names must stay those of ZoneEvent::to_json.
  static const std::vector<std::string> FIELDS = {
      "game_id",   "sequence",  "line",     "timestamp_local", "turn_number",   "active_seat_id",     "instance_id",
      "arena_id",  "card_name", "resolved", "identity_source", "owner_seat_id", "controller_seat_id", "object_type",
      "from_zone", "to_zone",   "reason",   "identity_change", "is_token",      "parent_instance_id"};
  // Each field is the text of the event record's value of that name, made
  // without building the record: a long game has thousands of events.
  std::string text;
  append_csv_row(text, FIELDS);
  // One row is reused for all events. This works because the loop sets all 20 cells each time, so
  // no text of the previous event remains.
  std::vector<std::string> row(FIELDS.size());
  for (const ZoneGame& game : games) {
    for (const ZoneEvent& event : game.events) {
      row[0] = game.game_id;
      row[1] = csv_field_text(Json(event.sequence));
      row[2] = csv_field_text(Json(event.line));
      row[3] = csv_field_text(optional_json(event.timestamp_local));
      row[4] = csv_field_text(optional_json(event.turn_number));
      row[5] = csv_field_text(optional_json(event.active_seat_id));
      row[6] = csv_field_text(Json(event.instance_id));
      row[7] = csv_field_text(optional_json(event.arena_id));
      row[8] = csv_field_text(event.card_name);
      row[9] = csv_field_text(Json(event.resolved));
      row[10] = event.identity_source;
      row[11] = csv_field_text(event.owner_seat_id);
      row[12] = csv_field_text(event.controller_seat_id);
      row[13] = csv_field_text(event.object_type);
      row[14] = csv_field_text(optional_json(event.from_zone));
      row[15] = csv_field_text(optional_json(event.to_zone));
      row[16] = event.reason;
      row[17] = csv_field_text(Json(event.identity_change));
      row[18] = csv_field_text(Json(event.is_token));
      row[19] = csv_field_text(event.parent_instance_id);
      append_csv_row(text, row);
    }
  }
  return text;
}

// One row per game. Resolved and unresolved add up to the zone events, because finish counts each
// event under exactly one of the two.
std::string zone_tracking_markdown(const std::vector<ZoneGame>& games) {
  const std::string end = REPORT_TEXT_LINE_END;
  std::string text = "# Zone Tracking Report" + end + end +
                     "| Game | Instances | Zone events | Resolved | Unresolved |" + end + "|---|---:|---:|---:|---:|" +
                     end;
  for (const ZoneGame& game : games) {
    text += "| `" + game.game_id + "` | " + std::to_string(game.unique_instances_seen) + " | " +
            std::to_string(game.event_count()) + " | " + std::to_string(game.resolved_event_count) + " | " +
            std::to_string(game.unresolved_event_count) + " |" + end;
  }
  return text;
}

// Lists one game's events in order, leaving some out, so the sequence numbers in the table can
// have gaps.
std::string zone_trace_markdown(const ZoneGame& game) {
  const std::string end = REPORT_TEXT_LINE_END;
  std::string text = "# Chronological Zone Trace \u2014 " + game.game_id + end + end +
                     "Players: " + cell(optional_json(game.player_name)) + " vs " +
                     cell(optional_json(game.opponent_name)) + end + end +
                     "This readable trace shows decoded cards, tokens, and command-zone changes. The complete event "
                     "stream is retained in `zone_changes.csv` and `zone_tracking.json`." +
                     end + end + "| Seq. | Time | Turn | Instance | Card | Movement | Evidence |" + end +
                     "|---:|---|---:|---:|---|---|---|" + end;
  for (const ZoneEvent& event : game.events) {
    // An empty zone compares unequal to the word, so events with a missing side need no extra
    // check.
    const bool command = event.from_zone == "command" || event.to_zone == "command";
    if (!event.resolved && !event.is_token && !command) continue;
    std::string card;
    // A resolved event may still lack a name in its card record, so the text is chosen by the name
    // itself and not by the resolved flag.
    if (event.card_name.is_string()) card = event.card_name.get<std::string>();
    else if (event.arena_id && *event.arena_id != 0) card = "unresolved Arena ID " + std::to_string(*event.arena_id);
    else card = "hidden/unknown object";
    // Turn 0 is shown blank, just like an unknown turn.
    const std::string turn = event.turn_number && *event.turn_number != 0 ? std::to_string(*event.turn_number) : "";
    text += "| " + std::to_string(event.sequence) + " | " + event.timestamp_local.value_or("") + " | " + turn + " | " +
            std::to_string(event.instance_id) + " | " + card + " | " + event.from_zone.value_or("untracked") +
            " \u2192 " + event.to_zone.value_or("deleted/untracked") + " | L" + std::to_string(event.line) + "; " +
            event.reason + " |" + end;
  }
  return text;
}

void write_zone_reports(const std::vector<ZoneGame>& games, const std::filesystem::path& folder,
                        const std::optional<std::string>& debug_game_id) {
  // Runs the jobs one after another. They write different files, so their order does not matter.
  for (const auto& write : zone_report_writers(games, folder, debug_game_id)) write();
}

// Returns the jobs without running them. They refer to games by reference, and the first one also
// uses written_texts, so both must outlive the jobs, while the folder and the debug id are copied.
std::vector<std::function<void()>> zone_report_writers(const std::vector<ZoneGame>& games,
                                                       const std::filesystem::path& folder,
                                                       const std::optional<std::string>& debug_game_id,
                                                       std::shared_ptr<const SpilledTexts> record_texts,
                                                       WrittenTexts* written_texts) {
  // Created up front, so that no job depends on another having run first.
  std::filesystem::create_directories(folder);
  std::vector<std::function<void()>> writers;
  // The texts' scratch file goes as soon as the report is written.
  writers.emplace_back([&games, folder, texts = std::move(record_texts), written_texts]() mutable {
    // Ready-made record texts take the place of the records of games, so they must belong to the
    // same games. Only this path fills written_texts; the one below leaves it unchanged.
    if (texts) {
      WrittenTexts written = write_report_json_list_texts(folder / "zone_tracking.json", *texts);
      texts.reset();
      if (written_texts != nullptr) *written_texts = std::move(written);
      return;
    }
    // A game's record repeats its events in the instance history, so only
    // one record is held at a time.
    std::vector<std::string> texts;
    texts.reserve(games.size());
    for (const ZoneGame& game : games) texts.push_back(report_json_list_item(game.to_json()));
    write_file_pieces(folder / "zone_tracking.json", report_json_list_pieces({texts.begin(), texts.end()}));
  });
  writers.emplace_back([&games, folder] { write_file(folder / "zone_changes.csv", zone_changes_csv(games)); });
  writers.emplace_back([&games, folder, debug_game_id] {
    write_file(folder / "ZONE_TRACKING_REPORT.md", zone_tracking_markdown(games));
    // Without games there is a report with an empty table and no trace, and front() below would be
    // undefined.
    if (games.empty()) return;
    // The first game is also the fallback when the debug id matches none.
    const ZoneGame* traced = &games.front();
    if (debug_game_id) {
      for (const ZoneGame& game : games) {
        if (game.game_id == *debug_game_id) {
          traced = &game;
          break;
        }
      }
    }
    write_file(folder / "KRENKO_DEBUG_TRACE.md", zone_trace_markdown(*traced));
  });
  return writers;
}

// The pointers lead into the given vector and go stale when it is resized or destroyed. If two
// games share an id, the first one is kept.
std::unordered_map<std::string, const ZoneGame*> zone_games_by_id(const std::vector<ZoneGame>& games) {
  std::unordered_map<std::string, const ZoneGame*> by_id;
  for (const ZoneGame& game : games) by_id.try_emplace(game.game_id, &game);
  return by_id;
}

long long total_zone_events(const std::vector<ZoneGame>& games) {
  long long total = 0;
  for (const ZoneGame& game : games) total += static_cast<long long>(game.event_count());
  return total;
}

// A sum over games, not a count of distinct ids: the same instance id in two games counts twice.
long long total_zone_instances_seen(const std::vector<ZoneGame>& games) {
  long long total = 0;
  for (const ZoneGame& game : games) total += game.unique_instances_seen;
  return total;
}

}  // namespace tovrin
