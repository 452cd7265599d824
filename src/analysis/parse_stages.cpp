// The stages that the analysis layer plugs into the parse frame, in slot
// order.  Each reconstruction or analysis stage that lands adds its
// function here.
#include "analysis/parse_command.h"

#include <algorithm>

#include "reconstruction/game_boundaries.h"
#include "reconstruction/game_details.h"

namespace tovrin {

namespace {

// The games of the log and their details, kept as "game_records" and
// "detailed_games".
void detect_game_stage(ParseContext& context) {
  auto games = detect_games(*context.log);
  write_game_report(games, context.staging / "game-boundaries");
  context.game_count = static_cast<long long>(games.size());
  context.summary["games_detected"] = games.size();
  context.summary["games_completed"] =
      std::count_if(games.begin(), games.end(), [](const GameRecord& game) { return game.is_completed(); });

  auto details = identify_game_details(*context.log, context.cards, games);
  // Counted before the reconciliation, which changes neither confidence.
  context.summary["games_with_confident_results"] = std::count_if(details.begin(), details.end(), [](const DetailedGame& d) {
    return d.result_confidence == "high" || d.result_confidence == "medium";
  });
  context.summary["games_with_confident_commanders"] = std::count_if(
      details.begin(), details.end(), [](const DetailedGame& d) { return d.commander_confidence == "high"; });
  context.kept["game_records"] = std::move(games);
  context.kept["detailed_games"] = std::move(details);
}

// After the turn replay: the details take the replay's life totals (kept as
// "action_games", a list of records with game_id and final_life_totals,
// once the replay stage runs), then their reports are written.
void game_detail_report_stage(ParseContext& context) {
  auto& details = std::any_cast<std::vector<DetailedGame>&>(context.kept.at("detailed_games"));
  if (auto found = context.kept.find("action_games"); found != context.kept.end()) {
    if (const Json* action_games = std::any_cast<Json>(&found->second)) {
      reconcile_game_details_with_action_evidence(details, *action_games);
    }
  }
  write_game_detail_report(details, context.staging / "game-details");
}

}  // namespace

ParseStages default_parse_stages() {
  ParseStages stages;
  stages.reconstruction.push_back(detect_game_stage);
  stages.reconstruction.push_back(game_detail_report_stage);
  return stages;
}

}  // namespace tovrin
