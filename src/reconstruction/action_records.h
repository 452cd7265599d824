// The records of the turn and action replay: one ActionRecord per typed
// action (37 keys), the turn records, the ActionGame that holds a game's
// turns, actions, battlefield observations and integrity diagnostics, and
// the IntegrityDiagnostic findings about the state stream.
//
// Built by turn reconstruction and the battlefield observations; read by
// the turn reports, the analyses and the session import.  Everything that
// leaves the process is an ordered JSON record built key by key.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace tovrin {

// Names the version of the action rules; the game database replaces a
// game's stored action evidence when a game arrives with another text.
inline constexpr const char* ACTION_EVIDENCE_SCHEMA = "tovrin-action-evidence/8";

// The keys of an ActionRecord in their written order.
extern const std::vector<std::string> ACTION_RECORD_KEYS;
// The columns of actions.csv.
extern const std::vector<std::string> ACTIONS_CSV_FIELDS;
// The nineteen action types.
extern const std::vector<std::string> ACTION_TYPES;

// A label list as observed on an object (`cardTypes` with "CardType_",
// `subtypes` with "SubType_"): the prefix removed, underscores made spaces,
// trimmed, empty and repeated entries dropped, order kept.  Not a list:
// an empty list.
Json observed_labels(const Json& labels, std::string_view prefix);

// A `power` or `toughness` as actions observe it: a number, or the numeric
// `value` of a map; else null.
Json observed_number(const Json& value);

// A value in the text form of detail and evidence texts: numbers in
// decimal, text unchanged, null "None", booleans "True" and "False".
std::string detail_text(const Json& value);

// One turn of a game.  The actions are positions in the game's action list
// so that the turn and the game list share the same records.
struct TurnRecord {
  long long turn_number = 0;
  Json active_seat_id = nullptr;  // the latest seen during the turn
  Json active_player = nullptr;
  Json phases = Json::array();  // phase, phase_label, step, step_label, line
  std::vector<std::size_t> actions;

  Json to_json(const Json& game_actions) const;
};

struct ActionGame {
  // Every key of the game's DetailedGame record, in its order, with
  // `final_life_totals` holding the replay's value.
  Json details = Json::object();
  std::vector<TurnRecord> turns;  // ascending turn number
  Json actions = Json::array();
  Json battlefield_observations = Json::array();
  Json integrity_diagnostics = Json::array();

  std::string game_id() const;
  const Json& final_life_totals() const;
  std::size_t turn_count() const { return turns.size(); }
  std::size_t action_count() const { return actions.size(); }
  // Action type to count, keys in ascending text order.
  Json action_counts() const;
  // The whole record: the details, then action_evidence_schema, turn_count,
  // turns, actions, battlefield_observations, integrity_diagnostics,
  // action_count and action_counts, then the turn presentations.
  Json to_json() const&;
  // The same record, made of this game's own values (no copy of them).
  Json to_json() &&;
};

// The records of a list of games, in order.
Json action_games_json(const std::vector<ActionGame>& games);

// A record as it is kept once its text is made: each turn's "actions",
// copies of the record's own, give way to "action_positions", their places
// in the record's "actions" (`positions`: each turn's TurnRecord::actions,
// in the turns' order).  Every action is then held once.
void keep_turn_actions_by_position(Json& record, const std::vector<std::vector<std::size_t>>& positions);
// The actions of one turn of a record, in either form.
std::vector<const Json*> turn_actions(const Json& record, const Json& turn);

// IntegrityDiagnostic of a rollback: "rolled_back_state_branch" when the
// target state was snapshotted and the replay went back to it,
// "rollback_target_unavailable" when it was not.
Json rollback_integrity_diagnostic(std::string_view classification, std::size_t line,
                                   std::optional<long long> rollback_target_state_id,
                                   std::optional<long long> replacement_state_id);
// IntegrityDiagnostic of a state whose predecessor the log never showed.
Json missing_predecessor_diagnostic(std::size_t line, long long game_state_id, long long missing_predecessor_state_id);

}  // namespace tovrin
