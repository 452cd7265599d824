/*
 * Turns a game's range of log lines into decoded game-state messages and gives the replays shared
 * helpers for reading them. A raw text test picks the lines worth decoding, decode_state_line
 * keeps just the parts in use, and walk_range drops messages of other types or games and hands the
 * rest to a visitor. rollback_target_state_ids walks the same range with a narrower test;
 * replay_game runs it first, because the replays take its result when they are built. The
 * remaining functions read annotations, label phases and steps, classify zone transfers, and work
 * out which card an object stands for from the objects held so far.
 */
#include "reconstruction/game_state_messages.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include <simdjson.h>

#include "common/log_json.h"
#include "common/log_json_search.h"
#include "common/simdjson_value.h"
#include "common/worker_pool.h"
#include "reconstruction/game_details.h"

namespace tovrin {

namespace {

// One shared list that lives as long as the program, so json_list can return a reference even when
// there is no list to refer to.
const Json& empty_list() {
  static const Json value = Json::array();
  return value;
}

bool contains(std::string_view text, std::string_view part) { return text_holds(text, part); }

// A key or value written with a \u escape would hide from the plain text
// tests below, so such a line is always decoded.
bool may_hold_game_state_message(LogWords words) {
  if (words.holds(LogWord::UNICODE_ESCAPE)) return true;
  // Only a cheap test on the raw text, so a line that passes may still hold nothing of use.
  // walk_range repeats the exact checks on the decoded value, which is why passing too many lines
  // costs time but not correctness.
  return words.holds(LogWord::GRE_TO_CLIENT_EVENT) && words.holds(LogWord::GAME_STATE_MESSAGE_TYPE);
}

// Narrower than the test above: a line must also mention an undo or a restore, so the pass that
// gathers rollback targets decodes far fewer lines. is_rollback_update makes the real decision
// once the message is decoded.
bool may_hold_rollback(LogWords words) {
  if (words.holds(LogWord::UNICODE_ESCAPE)) return true;
  return words.holds(LogWord::GRE_TO_CLIENT_EVENT) &&
         (words.holds(LogWord::STATE_UPDATE_UNDO) || words.holds(LogWord::STATE_UPDATE_RESTORE));
}

// A missing type, or one that is not text, is never allowed. The comparison is exact, so a longer
// type name that merely contains an allowed one fails.
bool is_allowed(const Json& type, const AllowedMessageTypes& allowed) {
  if (!type.is_string()) return false;
  const std::string& text = type.get_ref<const std::string&>();
  return std::find(allowed.begin(), allowed.end(), std::string_view(text)) != allowed.end();
}

// A message naming another game by a non-empty `gameInfo` is not this
// game's; a message without one is.
bool belongs_to_game(const Json& state, const GameMessageRange& range) {
  const Json& info = json_member(state, "gameInfo");
  if (!info.is_object() || info.empty()) return true;
  const Json& match_id = json_member(info, "matchID");
  // The match alone does not settle it, since one match can hold several games: game 2 of the same
  // match passes this line and is turned away by the game number below.
  if (!match_id.is_string() || match_id.get_ref<const std::string&>() != range.match_id) return false;
  return log_whole_number(json_member(info, "gameNumber")) == range.game_number;
}

bool is_rollback_update(const Json& state) {
  const Json& update = json_member(state, "update");
  return update.is_string() && (update.get_ref<const std::string&>() == UPDATE_UNDO ||
                                update.get_ref<const std::string&>() == UPDATE_RESTORE);
}

// Members of a game-state message that no replay reads: the choices
// offered to the player and the clocks.  `actions` is the largest member of
// most messages, so leaving both out of the decoded value saves most of the
// decoding.
constexpr std::array<std::string_view, 2> UNREAD_STATE_MEMBERS = {"actions", "timers"};

bool is_unread_state_member(std::string_view key) {
  return std::find(UNREAD_STATE_MEMBERS.begin(), UNREAD_STATE_MEMBERS.end(), key) != UNREAD_STATE_MEMBERS.end();
}

// The last member named `key`, as the JSON tree keeps a repeated key.
std::optional<simdjson::dom::element> last_member(simdjson::dom::object object, std::string_view key) {
  // Walks every field rather than stopping at the first hit, because simdjson's own key lookup
  // returns the first of repeated keys while the JSON tree keeps the last. For {"type":1,"type":2}
  // this gives 2.
  std::optional<simdjson::dom::element> found;
  for (const auto field : object) {
    if (field.key == key) found = field.value;
  }
  return found;
}

// The object as the JSON tree holds it (a repeated key in its first place
// with its last value), without the members `leave_out` names.
template <typename LeaveOut>
Json object_without(simdjson::dom::object object, LeaveOut leave_out) {
  Json out = Json::object();
  for (const auto field : object) {
    if (leave_out(field.key)) continue;
    out[std::string(field.key)] = simdjson_to_json(field.value);
  }
  return out;
}

// What walk_range reads of a log line, in the shape of the line's own JSON
// value: greToClientEvent.greToClientMessages with, for each entry, its
// type, its gameStateId and (for allowed types) its gameStateMessage
// without the unread members; entries that are no object stay as null, so
// every entry keeps its place.  The other parts of the line are never
// turned into JSON.  Null when the line is not JSON.
Json decode_state_line(std::string_view text, const AllowedMessageTypes& allowed) {
  // Games are walked on several threads at once, so each thread has a parser of its own, reused
  // from line to line. The parsed elements point into that parser and die at its next parse, so
  // everything kept is copied into Json before the function returns.
  thread_local simdjson::dom::parser parser;
  const ParserBuffersTrim trim(parser);
  simdjson::dom::element root;
  // The last argument lets simdjson copy the text into a padded buffer of its own; it reads a
  // little past the end of its input, and a log line is not known to have spare bytes there.
  const auto error = parser.parse(text.data(), text.size(), true).get(root);
  if (error != simdjson::SUCCESS) {
    // Numbers the SIMD parser cannot hold and deep nesting are the general
    // reader's; anything else is no JSON.
    if (error != simdjson::NUMBER_ERROR && error != simdjson::DEPTH_ERROR) return Json();
    // This path returns the whole line, with unread members and entries of every type still in it,
    // so walk_range cannot rely on the trimming done below.
    std::optional<Json> value = parse_log_json_line(text);
    return value ? std::move(*value) : Json();
  }
  Json line = Json::object();
  // An empty array tells this case apart from the null of a line that is not JSON; walk_range
  // skips it because it is not an object.
  if (root.type() != simdjson::dom::element_type::OBJECT) return Json::array();  // JSON, but no object
  const auto event = last_member(simdjson::dom::object(root), "greToClientEvent");
  if (!event || event->type() != simdjson::dom::element_type::OBJECT) return line;
  const auto messages = last_member(simdjson::dom::object(*event), "greToClientMessages");
  if (!messages || messages->type() != simdjson::dom::element_type::ARRAY) return line;
  Json entries = Json::array();
  auto& list = entries.get_ref<Json::array_t&>();
  for (const auto item : simdjson::dom::array(*messages)) {
    if (item.type() != simdjson::dom::element_type::OBJECT) {
      list.emplace_back(nullptr);
      continue;
    }
    const simdjson::dom::object entry(item);
    Json kept = Json::object();
    const auto type = last_member(entry, "type");
    if (type) kept["type"] = simdjson_to_json(*type);
    // The test for presence comes first because kept["type"] on an entry without a type would add
    // a null member. Entries of other types keep their type alone, which is enough for walk_range
    // to pass over them.
    if (type && is_allowed(kept["type"], allowed)) {
      if (const auto id = last_member(entry, "gameStateId")) kept["gameStateId"] = simdjson_to_json(*id);
      if (const auto state = last_member(entry, "gameStateMessage")) {
        // A state that is not an object is kept as it stands; walk_range then treats it like a
        // missing one and uses an empty object.
        kept["gameStateMessage"] = state->type() == simdjson::dom::element_type::OBJECT
                                       ? object_without(simdjson::dom::object(*state), is_unread_state_member)
                                       : simdjson_to_json(*state);
      }
    }
    list.push_back(std::move(kept));
  }
  Json event_value = Json::object();
  event_value["greToClientMessages"] = std::move(entries);
  line["greToClientEvent"] = std::move(event_value);
  return line;
}

// Walks the JSON lines of the range whose text passes `worth_decoding`,
// handing each allowed message of the game to `visit`.  Several games are
// walked at once, each over megabytes of the log, and none of them holds
// the log's pages (see for_each_decoded_json_line).
template <typename Filter>
void walk_range(const LogSnapshot& log, const GameMessageRange& range, const AllowedMessageTypes& allowed,
                Filter worth_decoding, const std::function<bool(GameStateMessage&)>& visit) {
  const auto decode = [&allowed](const LineText& text) { return decode_state_line(text, allowed); };
  for_each_decoded_json_line(
      log, range.start_line, range.end_line, worth_decoding, decode, [&](std::size_t line, Json& object) {
        if (!object.is_object()) return true;
        auto event = object.find("greToClientEvent");
        if (event == object.end() || !event->is_object()) return true;
        auto messages = event->find("greToClientMessages");
        if (messages == event->end() || !messages->is_array()) return true;
        std::size_t position = 0;
        for (Json& entry : *messages) {
          // Counts every entry, including those skipped below, so the position is the place in the
          // log's own list. If entries 0 and 1 are of other types and entry 2 is a game state, its
          // position is 2.
          const std::size_t here = position++;
          if (!entry.is_object()) continue;
          const Json& type = json_member(entry, "type");
          if (!is_allowed(type, allowed)) continue;
          GameStateMessage message;
          // The state is moved out of the decoded line, not copied, since the line is not read
          // again. An allowed entry without a state object is still visited, with an empty state.
          auto state = entry.find("gameStateMessage");
          if (state != entry.end() && state->is_object()) message.state = std::move(*state);
          else message.state = Json::object();
          // Needed for lines that came through the general reader, which leaves these members in.
          // For the others they are already gone and this does nothing.
          for (std::string_view key : UNREAD_STATE_MEMBERS) message.state.erase(std::string(key));
          // A message without `gameInfo` passes on its line range alone, so the range must not
          // reach into a neighbouring game.
          if (!belongs_to_game(message.state, range)) continue;
          message.line = line;
          message.time_text = log.time_text_at(line);
          const std::string& type_text = type.get_ref<const std::string&>();
          // Takes the element of the allowed list, not the text in the entry, which goes away with
          // the decoded line. The search cannot miss, because is_allowed has just found the same
          // text.
          message.message_type = *std::find(allowed.begin(), allowed.end(), std::string_view(type_text));
          message.position = here;
          message.state_id = log_whole_number(json_member(message.state, "gameStateId"));
          // The state's own id comes first and the id on the surrounding entry only fills a gap:
          // with 41 inside and 42 outside, the message gets 41.
          if (!message.state_id) message.state_id = log_whole_number(json_member(entry, "gameStateId"));
          message.prev_state_id = log_whole_number(json_member(message.state, "prevGameStateId"));
          message.rollback = is_rollback_update(message.state);
          const Json& kind = json_member(message.state, "type");
          message.full = kind.is_string() && kind.get_ref<const std::string&>() == FULL_STATE_TYPE;
          // When the visitor returns false, the rest of this line's entries are left unvisited
          // too, and the false is passed on to the line walk.
          if (!visit(message)) return false;
        }
        return true;
      });
}

const Json* card_record(std::optional<long long> card_id, const CardIndex& cards) {
  // Id 0 counts as no card, just like a missing id, and the index is not asked about it.
  if (!card_id || *card_id == 0) return nullptr;
  return cards.find(*card_id);
}

// A record whose name is not text gives null, so an object can have a card record and still have
// no name.
Json record_name(const Json& record) {
  const Json& name = json_member(record, "name");
  return name.is_string() ? name : Json(nullptr);
}

// The pointer leads into the map itself, so it must not outlive the held object.
const Json* held(const HeldObjects& objects, std::optional<long long> id) {
  if (!id) return nullptr;
  auto found = objects.find(*id);
  return found == objects.end() ? nullptr : &found->second;
}

std::optional<std::string> optional_name(const std::optional<std::string>& name) { return name; }

}  // namespace

// --- field tests -------------------------------------------------------------

const Json& json_list(const Json& object, std::string_view key) {
  // Callers can loop over the result without checking it first: a missing member or one that is
  // not a list acts as an empty list. The reference may point into `object`, so the object must
  // outlive its use.
  const Json& value = json_member(object, key);
  return value.is_array() ? value : empty_list();
}

// Whole numbers and fractions both come back as double, so whole numbers beyond 2^53 may lose
// their last digits.
std::optional<double> json_number(const Json& value) {
  if (value.is_number()) return value.get<double>();
  return std::nullopt;
}

// An empty text gives a valid pointer to an empty string, while nullptr means missing or not text;
// callers that need content must test both.
const std::string* json_text(const Json& object, std::string_view key) {
  const Json& value = json_member(object, key);
  return value.is_string() ? &value.get_ref<const std::string&>() : nullptr;
}

// --- selection -----------------------------------------------------------------

const AllowedMessageTypes ZONE_MESSAGE_TYPES = {GAME_STATE_MESSAGE_TYPE, QUEUED_GAME_STATE_MESSAGE_TYPE};
// While this list equals ZONE_MESSAGE_TYPES, replay_game feeds both replays from one walk.
// Changing just one of the two lists makes it walk every game separately for each replay.
const AllowedMessageTypes TURN_MESSAGE_TYPES = {GAME_STATE_MESSAGE_TYPE, QUEUED_GAME_STATE_MESSAGE_TYPE};

GameMessageRange message_range_of(const GameRecord& game) {
  GameMessageRange range;
  range.start_line = game.start_line;
  // The end of the messages wins over the end of the game: with end_line 900 and messages_end_line
  // 950, the range runs to 950. With neither set the range has no end, which largest_first counts
  // as running to the last line of the log.
  range.end_line = game.messages_end_line ? game.messages_end_line : game.end_line;
  range.match_id = game.match_id;
  range.game_number = game.game_number;
  return range;
}

void for_each_game_state_message(const LogSnapshot& log, const GameMessageRange& range,
                                 const AllowedMessageTypes& allowed,
                                 const std::function<bool(GameStateMessage& message)>& visit) {
  // Each message is built afresh for its visit and not used afterwards, so a visitor may move its
  // contents away.
  walk_range(log, range, allowed, may_hold_game_state_message, visit);
}

std::vector<GameStateMessage> select_game_state_messages(const LogSnapshot& log, const GameMessageRange& range,
                                                         const AllowedMessageTypes& allowed) {
  std::vector<GameStateMessage> messages;
  for_each_game_state_message(log, range, allowed, [&](GameStateMessage& message) {
    // Holds every message of the game in memory at once, unlike the visiting form, where each one
    // can be dropped after its visit.
    messages.push_back(std::move(message));
    return true;
  });
  return messages;
}

std::set<long long> rollback_target_state_ids(const LogSnapshot& log, const GameMessageRange& range,
                                              const AllowedMessageTypes& allowed) {
  std::set<long long> targets;
  walk_range(log, range, allowed, may_hold_rollback, [&](GameStateMessage& message) {
    // The target is the state the rollback goes back to, not the id of the message announcing it:
    // an undo with prevGameStateId 118 adds 118. Rollbacks without a readable previous id add
    // nothing, and repeated targets are kept once.
    if (message.rollback && message.prev_state_id) targets.insert(*message.prev_state_id);
    return true;
  });
  return targets;
}

// --- annotations -----------------------------------------------------------------

std::vector<std::string_view> annotation_types(const Json& annotation) {
  // The views point at the texts inside `annotation`, so they are valid only while it lives
  // unchanged. Entries that are not text are left out.
  std::vector<std::string_view> types;
  for (const Json& type : json_list(annotation, "type")) {
    if (type.is_string()) types.emplace_back(type.get_ref<const std::string&>());
  }
  return types;
}

bool has_annotation_type(const Json& annotation, std::string_view type) {
  for (const Json& entry : json_list(annotation, "type")) {
    if (entry.is_string() && entry.get_ref<const std::string&>() == type) return true;
  }
  return false;
}

// Matches a part of a type's name, where has_annotation_type asks for the whole name.
bool has_annotation_type_containing(const Json& annotation, std::string_view part) {
  for (const Json& entry : json_list(annotation, "type")) {
    if (entry.is_string() && contains(entry.get_ref<const std::string&>(), part)) return true;
  }
  return false;
}

Json annotation_details(const Json& annotation) {
  static constexpr std::string_view VALUE_FIELDS[] = {"valueString", "valueInt32", "valueBool", "valueUint32"};
  Json details = Json::object();
  for (const Json& item : json_list(annotation, "details")) {
    const std::string* key = json_text(item, "key");
    // Without a key the item has nowhere to go in the result, so it is skipped. Past this point
    // the item is known to be an object, which the lookups below depend on.
    if (key == nullptr || key->empty()) continue;
    Json value = nullptr;
    // The first field present wins, in the order of the list. An item with none of them still gets
    // its key, with null as the value.
    for (std::string_view field : VALUE_FIELDS) {
      auto found = item.find(field);
      if (found != item.end()) {
        value = *found;
        break;
      }
    }
    // Single values come wrapped in a list, so [31] becomes 31. An empty list or one of several
    // values stays a list, and readers must be ready for either shape.
    if (value.is_array() && value.size() == 1) value = Json(value[0]);
    // When a key occurs twice, the later item replaces the earlier one.
    details[*key] = std::move(value);
  }
  return details;
}

// --- phases, steps, categories -------------------------------------------------------

const std::vector<std::pair<std::string_view, std::string_view>> PHASE_LABELS = {{"Phase_Beginning", "Beginning"},
                                                                                 {"Phase_Main1", "Precombat main"},
                                                                                 {"Phase_Combat", "Combat"},
                                                                                 {"Phase_Main2", "Postcombat main"},
                                                                                 {"Phase_Ending", "Ending"}};

const std::vector<std::pair<std::string_view, std::string_view>> STEP_LABELS = {
    {"Step_Upkeep", "Upkeep"},
    {"Step_Draw", "Draw"},
    {"Step_BeginCombat", "Beginning of combat"},
    {"Step_DeclareAttack", "Declare attackers"},
    {"Step_DeclareBlock", "Declare blockers"},
    {"Step_CombatDamage", "Combat damage"},
    {"Step_EndCombat", "End of combat"},
    {"Step_End", "End step"},
    {"Step_Cleanup", "Cleanup"}};

namespace {

std::optional<std::string> label_in(const std::vector<std::pair<std::string_view, std::string_view>>& labels,
                                    std::string_view text) {
  for (const auto& [key, label] : labels) {
    if (key == text) return std::string(label);
  }
  return std::nullopt;
}

// Known names get their label and unknown ones stay visible as written: "Phase_Main1" gives
// "Precombat main", while a name outside the table comes back unchanged. Anything but text gives
// null.
Json label_or_text(const std::vector<std::pair<std::string_view, std::string_view>>& labels, const Json& value) {
  if (!value.is_string()) return nullptr;
  if (auto label = label_in(labels, value.get_ref<const std::string&>())) return *label;
  return value;
}

}  // namespace

std::optional<std::string> phase_label(std::string_view phase) { return label_in(PHASE_LABELS, phase); }
std::optional<std::string> step_label(std::string_view step) { return label_in(STEP_LABELS, step); }
Json phase_label_or_text(const Json& phase) { return label_or_text(PHASE_LABELS, phase); }
Json step_label_or_text(const Json& step) { return label_or_text(STEP_LABELS, step); }

// Each row pairs the log's category with the event it is recorded as and a level, "high" or
// "medium". Several categories may share one event, as the three that give permanent_destroyed do,
// so the category cannot be recovered from the event.
const std::vector<ZoneTransferCategory> ZONE_TRANSFER_CATEGORIES = {
    {"Draw", "card_drawn", "high"},
    {"PlayLand", "land_played", "high"},
    {"CastSpell", "spell_cast", "high"},
    {"Sacrifice", "permanent_sacrificed", "high"},
    {"Destroy", "permanent_destroyed", "medium"},
    {"SBA_Damage", "permanent_destroyed", "medium"},
    {"SBA_ZeroToughness", "permanent_destroyed", "medium"},
    {"Exile", "card_exiled", "high"},
    {"Discard", "card_discarded", "high"},
    {"Return", "card_returned", "medium"},
    {"Conjure", "card_conjured", "high"},
    {"Countered", "spell_countered", "high"}};

// The result points into the table and stays valid while the program runs. A category outside the
// table gives nullptr, which callers must test for.
const ZoneTransferCategory* zone_transfer_category(std::string_view category) {
  for (const ZoneTransferCategory& entry : ZONE_TRANSFER_CATEGORIES) {
    if (entry.category == category) return &entry;
  }
  return nullptr;
}

// --- seats and identity ------------------------------------------------------------------

SeatNames seat_names(const GameRecord& game) {
  SeatNames names;
  // A known seat without a name still gets an entry, holding no name, while an unknown seat gets
  // none. Were both seats the same number, the opponent's name would replace the player's.
  if (game.player_seat_id) names[*game.player_seat_id] = optional_name(game.player_name);
  if (game.opponent_seat_id) names[*game.opponent_seat_id] = optional_name(game.opponent_name);
  return names;
}

// Uses the record inside the details, whose seats are the ones the details worked out, so the
// names can differ from those of the boundary record it came from.
SeatNames seat_names(const DetailedGame& game) { return seat_names(game.game); }

void merge_non_null_fields(Json& held, const Json& update) {
  // Even an update that is not an object leaves `held` as an object, so later merges and lookups
  // can count on one.
  if (!held.is_object()) held = Json::object();
  if (!update.is_object()) return;
  for (auto it = update.begin(); it != update.end(); ++it) {
    // A null in the update means no news, not removal: {"a":2,"b":5} updated with {"a":3,"b":null}
    // becomes {"a":3,"b":5}. The merge is one level deep, so a nested object or list is replaced
    // as a whole.
    if (it.value().is_null()) continue;
    held[it.key()] = it.value();
  }
}

std::optional<long long> object_card_id(const Json& object) {
  const Json& overlay = json_member(object, "overlayGrpId");
  // An overlay of 0 is the same as none: grpId 100 with overlayGrpId 0 gives 100, and with
  // overlayGrpId 205 gives 205. Once an overlay counts, grpId is not consulted, even if the
  // overlay is no whole number.
  const bool overlay_counts = !overlay.is_null() && !(overlay.is_number() && overlay.get<double>() == 0.0);
  return log_whole_number(overlay_counts ? overlay : json_member(object, "grpId"));
}

CardIdentity instance_card_identity(std::optional<long long> instance_id, const HeldObjects& objects,
                                    const CardIndex& cards) {
  CardIdentity identity;
  if (!instance_id) return identity;
  // An instance that is not held is read as an empty object, so it falls through every lookup
  // below and ends with no card id instead of needing a case of its own.
  static const Json empty_object = Json::object();
  const Json* found = held(objects, instance_id);
  const Json& object = found != nullptr ? *found : empty_object;
  // Goes up one level only, and only to a parent that is itself held; a parent's own parent is not
  // followed.
  const Json* parent = held(objects, log_whole_number(json_member(object, "parentId")));
  const std::optional<long long> parent_card_id = parent != nullptr ? object_card_id(*parent) : std::nullopt;
  const Json* parent_record = card_record(parent_card_id, cards);

  const Json& type = json_member(object, "type");
  if (type.is_string() && type.get_ref<const std::string&>() == "GameObjectType_Ability") {
    // An ability is named after the card it comes from, so its own card id is not tried. A source
    // without a record falls back to the parent, and failing that the source id is kept without a
    // name.
    const std::optional<long long> source = log_whole_number(json_member(object, "objectSourceGrpId"));
    if (const Json* record = card_record(source, cards)) {
      identity = {record_name(*record), source, true};
    } else if (parent_record != nullptr) {
      identity = {record_name(*parent_record), parent_card_id, true};
    } else {
      identity.card_id = source;
    }
    return identity;
  }

  const std::optional<long long> own = object_card_id(object);
  if (const Json* record = card_record(own, cards)) {
    // The object's own card wins over its parent whenever the index has a record for it, even one
    // without a name.
    identity = {record_name(*record), own, true};
  } else if (parent_record != nullptr) {
    Json name = record_name(*parent_record);
    // The suffix marks a name borrowed from the parent, so it is not taken for the object's own. A
    // null name must stay null, since reading it as text would throw.
    if (name.is_string()) name = name.get<std::string>() + " (linked object)";
    identity = {std::move(name), parent_card_id, true};
  } else {
    // With no record for the object or its parent, the raw id is still passed on so that the card
    // can be told apart from others.
    identity.card_id = own;
  }
  return identity;
}

CardIdentity instance_card_identity(const Json& instance_id, const HeldObjects& objects, const CardIndex& cards) {
  return instance_card_identity(log_whole_number(instance_id), objects, cards);
}

}  // namespace tovrin
