#include "analysis/session_outputs.h"

#include <memory>
#include <vector>

#include "analysis/core_statistics.h"
#include "analysis/deck_routing.h"
#include "analysis/match_reviews.h"
#include "analysis/session_folders.h"
#include "common/written_texts.h"
#include "reconstruction/commander_tracking.h"
#include "reconstruction/course_decks.h"
#include "reconstruction/game_details.h"
#include "reconstruction/zone_tracking.h"
#include "state/settings.h"

namespace tovrin {

Json kept_json_or_null(const ParseContext& context, const std::string& name) {
  const auto found = context.kept.find(name);
  if (found == context.kept.end()) return Json();
  if (const Json* json = std::any_cast<Json>(&found->second)) return *json;
  return Json();
}

Json kept_records(const ParseContext& context, const std::string& name) {
  const auto found = context.kept.find(name);
  if (found == context.kept.end()) return Json::array();
  const std::any& value = found->second;
  if (const Json* json = std::any_cast<Json>(&value)) return json->is_array() ? *json : Json::array();
  if (const auto* details = std::any_cast<std::vector<DetailedGame>>(&value)) {
    Json records = Json::array();
    for (const DetailedGame& game : *details) records.push_back(game.to_json());
    return records;
  }
  if (const auto* zones = std::any_cast<std::vector<ZoneGame>>(&value)) return zone_games_json(*zones);
  if (const auto* commanders = std::any_cast<std::vector<CommanderGame>>(&value)) {
    return commander_games_json(*commanders);
  }
  return Json::array();
}

std::string kept_record_form_name(const std::string& name) { return name + ":records"; }

const std::vector<ZoneGame>& kept_zone_games(const ParseContext& context) {
  static const std::vector<ZoneGame> NONE;
  const auto found = context.kept.find("zone_games");
  const auto* games = found == context.kept.end() ? nullptr : std::any_cast<std::vector<ZoneGame>>(&found->second);
  return games != nullptr ? *games : NONE;
}
std::string kept_record_texts_name(const std::string& name) { return name + ":texts"; }

const Json& kept_records(const ParseContext& context, const std::string& name, Json& storage) {
  for (const std::string& key : {name, kept_record_form_name(name)}) {
    const auto found = context.kept.find(key);
    if (found == context.kept.end()) continue;
    if (const Json* json = std::any_cast<Json>(&found->second); json != nullptr && json->is_array()) return *json;
  }
  storage = kept_records(context, name);
  return storage;
}

void match_review_stage(ParseContext& context) {
  Json actions, combat, commanders, insights;
  Json reviews = build_match_reviews(
      kept_records(context, "action_games", actions), kept_records(context, "combat_reports", combat),
      kept_records(context, "commander_games", commanders), kept_records(context, "gameplay_insights", insights));
  context.kept["coaching_totals"] = write_match_reviews(reviews, context.staging / "coaching");
  context.kept["match_reviews"] = std::move(reviews);
}

void core_statistics_stage(ParseContext& context) {
  Json details, actions, commanders;
  write_core_statistics(calculate_core_statistics(kept_records(context, "detailed_games", details),
                                                  kept_records(context, "action_games", actions),
                                                  kept_records(context, "commander_games", commanders)),
                        context.staging / "performance-statistics");
}

void gameplay_data_stage(ParseContext& context) {
  // A commander game is its detailed game with the commander trackers
  // added, so the detailed games stand in while no commander tracking ran.
  const bool commanders = context.kept.count("commander_games") > 0;
  // The files are written beside the stages; a list converted here lives
  // as long as its writers.
  auto games = std::make_shared<Json>();
  auto actions = std::make_shared<Json>();
  const Json& game_list = kept_records(context, commanders ? "commander_games" : "detailed_games", *games);
  const Json& action_list = kept_records(context, "action_games", *actions);
  for (auto& write : gameplay_data_writers(game_list, action_list, context.staging)) {
    context.beside([games, actions, write = std::move(write)] { write(); });
  }
}

void routing_stage(ParseContext& context) {
  if (std::any_cast<Json>(&context.kept["settings"]) == nullptr) {
    context.kept["settings"] = load_config(context.options.config, context.options.data_root);
  }
  const Json& settings = std::any_cast<Json&>(context.kept["settings"]);
  static const std::vector<AssignedGame> NO_GAMES;
  const auto found = context.kept.find("assigned_games");
  const auto* assigned =
      found == context.kept.end() ? nullptr : std::any_cast<std::vector<AssignedGame>>(&found->second);

  Json actions, commanders, combat, interactions;
  const Json& action_games = kept_records(context, "action_games", actions);
  const Json& commander_games = kept_records(context, "commander_games", commanders);
  const Json& combat_reports = kept_records(context, "combat_reports", combat);
  const Json& interaction_reports = kept_records(context, "interaction_reports", interactions);
  // Read where they are kept: the routing only reads them.
  static const Json NOT_KEPT;
  auto kept_or_null = [&context](const char* name) -> const Json& {
    const auto found = context.kept.find(name);
    const Json* json = found == context.kept.end() ? nullptr : std::any_cast<Json>(&found->second);
    return json != nullptr ? *json : NOT_KEPT;
  };
  const Json& insights = kept_or_null("gameplay_insights");
  const Json& reviews = kept_or_null("match_reviews");
  auto texts = [&context](const char* name) {
    const auto found = context.kept.find(kept_record_texts_name(name));
    return found == context.kept.end() ? nullptr : std::any_cast<WrittenTexts>(&found->second);
  };
  const RoutingInputs inputs{context.deck_logs_root,
                             settings,
                             context.started,
                             assigned != nullptr ? *assigned : NO_GAMES,
                             action_games,
                             commander_games,
                             kept_zone_games(context),
                             combat_reports,
                             interaction_reports,
                             context.options.log,
                             insights,
                             reviews,
                             texts("zone_games"),
                             texts("action_games")};
  Json routed = route_packages(inputs);
  for (const Json& entry : routed) {
    const auto warning = entry.find("warning");
    if (warning != entry.end() && context.warnings != nullptr) *context.warnings << warning->get<std::string>() << "\n";
  }
  context.summary["routed_packages"] = std::move(routed);
  const Json totals = kept_json_or_null(context, "coaching_totals");
  context.summary["coaching"] = totals.is_object() ? totals : coaching_totals(Json::array());
}

}  // namespace tovrin
