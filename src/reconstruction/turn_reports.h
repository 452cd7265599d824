// The parse's turn and action reports, written into the staging folder's
// `turn-actions` folder: the ActionGame list (`turn_actions.json`), every
// action of every game as one CSV row (`actions.csv`) and the list of games
// with their turn and action counts and the limits of the interpretation
// (`MILESTONE6_REPORT.md`), and the turn-by-turn narratives of the first
// games (`GAME_<n>_TURN_BY_TURN.md`).
//
// Reads ActionGame records; called by the parse after the details are
// reconciled.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/written_texts.h"
#include "reconstruction/action_records.h"
#include "reconstruction/card_index.h"
#include "reconstruction/game_details.h"
#include "reconstruction/log_snapshot.h"

namespace tovrin {

// Creates `folder` (with parents) and writes the reports of the games
// (ActionGame records with their turn presentations), with the
// turn-by-turn narratives of the first `narrative_count` games.
void write_turn_reports(const Json& action_games, const std::filesystem::path& folder, int narrative_count = 2);
void write_turn_reports(const std::vector<ActionGame>& action_games, const std::filesystem::path& folder,
                        int narrative_count = 2);
// The same reports as separate writers (each writes its own files), for a
// caller that runs them side by side; `folder` is created here and the
// records must outlive the writers.  `record_texts`, when given, holds
// report_json_list_item of each whole record: turn_actions.json is joined
// from them (the records may then lack their presentations), their scratch
// file goes once it is written (unless the caller holds them too), and
// `written_texts` (when given, outliving the writers and read only after
// they ran) then tells where each stands in it.
std::vector<std::function<void()>> turn_report_writers(const Json& action_games, const std::filesystem::path& folder,
                                                       int narrative_count = 2,
                                                       std::shared_ptr<const SpilledTexts> record_texts = nullptr,
                                                       WrittenTexts* written_texts = nullptr);

// The parse's turn stage: every detailed game replayed, the reports
// written into `folder`, and the summary's totals.  The records are what
// the detail reconciliation and the analyses read.
struct TurnStageOutcome {
  Json action_games = Json::array();
  long long turns_reconstructed = 0;    // sum of turn_count
  long long actions_reconstructed = 0;  // sum of action_count
};
// The replay of every game (on the workers) with its records and counts.
TurnStageOutcome reconstruct_turns_outcome(const LogSnapshot& log, const CardIndex& cards,
                                           const std::vector<DetailedGame>& games);
TurnStageOutcome reconstruct_turns_with_reports(const LogSnapshot& log, const CardIndex& cards,
                                                const std::vector<DetailedGame>& games,
                                                const std::filesystem::path& folder);

// The text of the reports (for callers that route them).
std::string turn_actions_json(const Json& action_games);
std::string actions_csv(const Json& action_games);
std::string turn_game_list_markdown(const Json& action_games);

}  // namespace tovrin
