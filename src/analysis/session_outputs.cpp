/*
 * Turns what earlier stages left in `context.kept` into report files and summary entries. The
 * stages fetch their lists through the kept_records overloads, which return a reference either
 * into the kept store or to a Json owned by the caller, so that Json must outlive the reference.
 * The review stage keeps its reviews and totals for the routing stage, so it has to run first if
 * they are to reach the routed packages. Without it the routing passes null reviews on and reports
 * the totals of an empty list.
 */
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

// Returns a copy, so the caller may change or move it without touching the kept value.
Json kept_json_or_null(const ParseContext& context, const KeptKey<Json>& key) {
  const Json* json = context.kept.get(key);
  return json != nullptr ? *json : Json();
}

// When a list is kept, `storage` stays untouched and the reference points into the kept store. A
// kept value of another kind, such as an object, counts as absent.
const Json& kept_records(const ParseContext& context, const KeptKey<Json>& key, Json& storage) {
  if (const Json* json = context.kept.get(key); json != nullptr && json->is_array()) return *json;
  storage = Json::array();
  return storage;
}

// `storage` is reset before the look-up, so old content of the caller's Json cannot leak into the
// result. The conversion runs anew on each call.
const Json& kept_records(const ParseContext& context, const KeptKey<std::vector<DetailedGame>>& key, Json& storage) {
  storage = Json::array();
  if (const auto* details = context.kept.get(key)) {
    for (const DetailedGame& game : *details) storage.push_back(game.to_json());
  }
  return storage;
}

const Json& kept_records(const ParseContext& context, const KeptKey<std::vector<CommanderGame>>& key, Json& storage) {
  // The ready-made records win over `key`, which is not even looked up then; this spares
  // converting the same games again.
  if (const Json* records = context.kept.get(COMMANDER_GAME_RECORDS); records != nullptr && records->is_array()) {
    return *records;
  }
  const auto* commanders = context.kept.get(key);
  storage = commanders != nullptr ? commander_games_json(*commanders) : Json::array();
  return storage;
}

const std::vector<ZoneGame>& kept_zone_games(const ParseContext& context) {
  // Static, so the returned reference stays valid after the function ends.
  static const std::vector<ZoneGame> NONE;
  const auto* games = context.kept.get(ZONE_GAMES);
  return games != nullptr ? *games : NONE;
}

const Json& kept_settings(ParseContext& context) {
  if (const Json* settings = context.kept.get(SETTINGS)) return *settings;
  // The first call stores the loaded settings, which is why the context is not const here; later
  // calls return above without reading the file.
  return context.kept.keep(SETTINGS, load_config(context.options.config, context.options.data_root));
}

void match_review_stage(ParseContext& context) {
  // One storage per list: with a shared one, a later call would overwrite the list that an earlier
  // reference still points to.
  Json actions, combat, commanders, insights;
  Json reviews = build_match_reviews(
      kept_records(context, ACTION_GAMES, actions), kept_records(context, COMBAT_REPORTS, combat),
      kept_records(context, COMMANDER_GAMES, commanders), kept_records(context, GAMEPLAY_INSIGHTS, insights));
  // The reviews are written before the next statement moves them into the kept store; in the other
  // order the files would be made from a moved-from value.
  context.kept.keep(COACHING_TOTALS, write_match_reviews(reviews, context.staging / "coaching"));
  context.kept.keep(MATCH_REVIEWS, std::move(reviews));
}

void core_statistics_stage(ParseContext& context) {
  Json details, actions, commanders;
  write_core_statistics(calculate_core_statistics(kept_records(context, DETAILED_GAMES, details),
                                                  kept_records(context, ACTION_GAMES, actions),
                                                  kept_records(context, COMMANDER_GAMES, commanders)),
                        context.staging / "performance-statistics");
}

void gameplay_data_stage(ParseContext& context) {
  // A commander game is its detailed game with the commander trackers
  // added, so the detailed games stand in while no commander tracking ran.
  const bool commanders = context.kept.has(COMMANDER_GAMES);
  // The files are written beside the stages; a list converted here lives
  // as long as its writers.
  auto games = std::make_shared<Json>();
  auto actions = std::make_shared<Json>();
  const Json& game_list =
      commanders ? kept_records(context, COMMANDER_GAMES, *games) : kept_records(context, DETAILED_GAMES, *games);
  const Json& action_list = kept_records(context, ACTION_GAMES, *actions);
  for (auto& write : gameplay_data_writers(game_list, action_list, context.staging)) {
    // Each closure shares ownership of both converted lists, so they are freed with the last
    // writer, whichever that is.
    context.beside([games, actions, write = std::move(write)] { write(); });
  }
}

void routing_stage(ParseContext& context) {
  const Json& settings = kept_settings(context);
  // A named static lets the choice below yield a reference; a temporary would force a copy of the
  // assigned games.
  static const std::vector<AssignedGame> NO_GAMES;
  const auto* assigned = context.kept.get(ASSIGNED_GAMES);

  Json actions, commanders, combat, interactions;
  const Json& action_games = kept_records(context, ACTION_GAMES, actions);
  const Json& commander_games = kept_records(context, COMMANDER_GAMES, commanders);
  const Json& combat_reports = kept_records(context, COMBAT_REPORTS, combat);
  const Json& interaction_reports = kept_records(context, INTERACTION_REPORTS, interactions);
  // Read where they are kept: the routing only reads them.
  static const Json NOT_KEPT;
  // The written return type matters: left to deduction, the lambda would return a Json by value
  // and copy the whole kept value.
  auto kept_or_null = [&context](const KeptKey<Json>& key) -> const Json& {
    const Json* json = context.kept.get(key);
    return json != nullptr ? *json : NOT_KEPT;
  };
  const Json& insights = kept_or_null(GAMEPLAY_INSIGHTS);
  const Json& reviews = kept_or_null(MATCH_REVIEWS);
  // The last two members are the plain results of `get`, so they are null when no texts were kept.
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
                             context.kept.get(ZONE_GAME_TEXTS),
                             context.kept.get(ACTION_GAME_TEXTS)};
  Json routed = route_packages(inputs);
  for (const Json& entry : routed) {
    const auto warning = entry.find("warning");
    if (warning != entry.end() && context.warnings != nullptr) *context.warnings << warning->get<std::string>() << "\n";
  }
  // Moved only after the loop above has read the warnings; `routed` must not be used below this
  // line.
  context.summary["routed_packages"] = std::move(routed);
  const Json totals = kept_json_or_null(context, COACHING_TOTALS);
  // Without kept totals the entry gets the totals of an empty list, so `coaching` is present in
  // the summary either way.
  context.summary["coaching"] = totals.is_object() ? totals : coaching_totals(Json::array());
}

}  // namespace tovrin
