// Arena's game-state messages as the replays read them.
//
// Arena describes a running game as a stream of game-state messages inside
// `greToClientEvent.greToClientMessages`, each a diff against the state
// before it.  The zone replay and the turn replay both walk one game's
// messages over that game's line range of the log snapshot; this module
// selects those messages once per replay (without decoding the log again,
// and turning only the parts a replay reads into JSON),
// and holds what both replays agree on: the field tests (whole numbers,
// lists), the annotation detail rule, the phase and step labels, the
// zone-transfer categories, the seat names and the card identity of an
// instance.
//
// Reads the parse's LogSnapshot and the CardIndex; writes nothing.  Called
// by zone tracking, turn reconstruction and the battlefield observations.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/json.h"
#include "reconstruction/card_index.h"
#include "reconstruction/game_boundaries.h"
#include "reconstruction/log_snapshot.h"

namespace tovrin {

struct DetailedGame;

// ---------------------------------------------------------------------------
// Field tests.  A field of the wrong type counts as absent.

// The member when it is a list, else an empty list (absent lists count as
// empty).
const Json& json_list(const Json& object, std::string_view key);
// The value as a number (whole or not), or nullopt.
std::optional<double> json_number(const Json& value);
// The member when it is text, else nullptr.
const std::string* json_text(const Json& object, std::string_view key);

// ---------------------------------------------------------------------------
// Message types and update kinds.

inline constexpr std::string_view GAME_STATE_MESSAGE_TYPE = "GREMessageType_GameStateMessage";
inline constexpr std::string_view QUEUED_GAME_STATE_MESSAGE_TYPE = "GREMessageType_QueuedGameStateMessage";
inline constexpr std::string_view UPDATE_UNDO = "GameStateUpdate_Undo";
inline constexpr std::string_view UPDATE_RESTORE = "GameStateUpdate_Restore";
inline constexpr std::string_view FULL_STATE_TYPE = "GameStateType_Full";

// The message types each replay takes.  Both read Arena's queued
// game-state messages too: a queued state is a link of the diff chain (the
// next plain message names it as its predecessor), and some moves, such as
// a commander cast while its owner holds priority, show only there.
using AllowedMessageTypes = std::vector<std::string_view>;
extern const AllowedMessageTypes ZONE_MESSAGE_TYPES;  // game-state and queued game-state messages
extern const AllowedMessageTypes TURN_MESSAGE_TYPES;  // game-state and queued game-state messages

// One selected game-state message.
struct GameStateMessage {
  std::size_t line = 0;           // 1-based log line
  std::string_view time_text;     // last time text on or before the line; empty when none (snapshot-owned)
  std::string_view message_type;  // one of the allowed types
  std::size_t position = 0;       // index of the entry in the line's greToClientMessages
  // `gameStateMessage.gameStateId` when a whole number, else the enclosing
  // message's `gameStateId`.
  std::optional<long long> state_id;
  std::optional<long long> prev_state_id;  // `prevGameStateId` when a whole number
  bool rollback = false;                   // `update` is an undo or a restore
  bool full = false;                       // `type` is "GameStateType_Full"
  // The gameStateMessage without `actions` and `timers` (the choices offered
  // and the clocks, which no replay reads); an empty object when absent.
  Json state;

  bool queued() const { return message_type == QUEUED_GAME_STATE_MESSAGE_TYPE; }
};

// Which messages of the log belong to one game.
struct GameMessageRange {
  std::size_t start_line = 1;
  std::optional<std::size_t> end_line;  // none: to the end of the log
  std::string match_id;
  long long game_number = 0;
};

GameMessageRange message_range_of(const GameRecord& game);

// Calls `visit` for each message of the game, in log order (line, then the
// entry's place in the line): the JSON lines within the range whose
// greToClientMessages entries have an allowed `type`; a state message with
// a non-empty `gameInfo` naming another match id or game number is
// skipped, one without `gameInfo` belongs to the game.  The message is the
// visitor's to keep (it may move `state` away).  `visit` returns false to
// stop.
void for_each_game_state_message(const LogSnapshot& log, const GameMessageRange& range,
                                 const AllowedMessageTypes& allowed,
                                 const std::function<bool(GameStateMessage& message)>& visit);

// The same, collected.
std::vector<GameStateMessage> select_game_state_messages(const LogSnapshot& log, const GameMessageRange& range,
                                                         const AllowedMessageTypes& allowed);

// The state ids that a rollback of this game names: the whole-number
// `prevGameStateId` of every selected undo or restore.  Only lines that can
// hold an undo or a restore are decoded, so this costs a text scan of the
// range.  These are the only states a replay snapshots.
std::set<long long> rollback_target_state_ids(const LogSnapshot& log, const GameMessageRange& range,
                                              const AllowedMessageTypes& allowed);

// ---------------------------------------------------------------------------
// Annotations.

// The annotation's `type` list entries that are text.
std::vector<std::string_view> annotation_types(const Json& annotation);
bool has_annotation_type(const Json& annotation, std::string_view type);
// True when any type text contains `part` ("Counter", "Keyword", ...).
bool has_annotation_type_containing(const Json& annotation, std::string_view part);

// The detail map of an annotation: for every `details` item with a
// non-empty text `key`, the first present of `valueString`, `valueInt32`,
// `valueBool`, `valueUint32` (a one-element list unwrapped, other lists kept);
// a later item of the same key replaces the earlier value in its first
// place.  An item with none of those fields maps its key to null.
Json annotation_details(const Json& annotation);

// ---------------------------------------------------------------------------
// Phases, steps and zone-transfer categories.

// Phase and step texts with their labels, in the order Arena goes through
// them.
extern const std::vector<std::pair<std::string_view, std::string_view>> PHASE_LABELS;
extern const std::vector<std::pair<std::string_view, std::string_view>> STEP_LABELS;

// The label of a phase or step text, or nullopt when it has none.
std::optional<std::string> phase_label(std::string_view phase);
std::optional<std::string> step_label(std::string_view step);
// The label, else the text itself, else null (for a null or non-text value).
Json phase_label_or_text(const Json& phase);
Json step_label_or_text(const Json& step);

struct ZoneTransferCategory {
  std::string_view category;
  std::string_view action_type;
  std::string_view confidence;  // "high" or "medium"
};
extern const std::vector<ZoneTransferCategory> ZONE_TRANSFER_CATEGORIES;
// The movement action of a ZoneTransfer `category` detail, or nullptr (no
// movement action).
const ZoneTransferCategory* zone_transfer_category(std::string_view category);

// ---------------------------------------------------------------------------
// Seats and card identity.

// The game's seats: `player_seat_id` to `player_name`, then
// `opponent_seat_id` to `opponent_name` (a later seat of the same number
// replaces the earlier); an unknown name is nullopt.
using SeatNames = std::map<long long, std::optional<std::string>>;
SeatNames seat_names(const DetailedGame& game);
SeatNames seat_names(const GameRecord& game);

// Held objects of a replay by instance id.
using HeldObjects = std::unordered_map<long long, Json>;

// Lays every non-null field of `update` over `held` (values copied), the
// merge rule of both replays for objects and zone definitions.  `held`
// becomes an object when it was none.
void merge_non_null_fields(Json& held, const Json& update);

// An object's card id: `overlayGrpId` when present and non-zero, else
// `grpId`; only a whole number counts.
std::optional<long long> object_card_id(const Json& object);

// The name and card id of an instance as actions name it.
struct CardIdentity {
  Json name = nullptr;  // text or null
  std::optional<long long> card_id;
  // True when the name and card id came from a card record (own, source
  // or parent); the name may still be null when the record has none.
  bool has_record = false;
};

// The identity of an instance: for an ability, its `objectSourceGrpId`'s
// record, else its parent's; for anything else, its own card id's record,
// else its parent's with " (linked object)" after the name; without a
// record, no name and the object's own (or the ability's source) card id.
// A null or non-whole `instance_id` gives no identity.
CardIdentity instance_card_identity(const Json& instance_id, const HeldObjects& objects, const CardIndex& cards);
CardIdentity instance_card_identity(std::optional<long long> instance_id, const HeldObjects& objects,
                                    const CardIndex& cards);

}  // namespace tovrin
