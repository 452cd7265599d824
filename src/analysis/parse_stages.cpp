// The stages that the analysis layer plugs into the parse frame, in slot
// order.  Each reconstruction or analysis stage that lands adds its
// function here.
#include "analysis/kept_keys.h"
#include "analysis/parse_command.h"
#include "analysis/session_outputs.h"

#include "analysis/combat_analysis.h"
#include "analysis/database_stage.h"
#include "analysis/gameplay_insights.h"
#include "analysis/gameplay_metrics.h"
#include "analysis/interaction_analysis.h"
#include "common/worker_pool.h"
#include "common/written_texts.h"

#include <algorithm>
#include <any>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "reconstruction/card_identity_report.h"
#include "reconstruction/commander_tracking.h"
#include "reconstruction/course_decks.h"
#include "reconstruction/game_boundaries.h"
#include "reconstruction/game_details.h"
#include "reconstruction/game_replays.h"
#include "reconstruction/log_diagnostics.h"
#include "reconstruction/turn_reports.h"
#include "reconstruction/zone_tracking.h"
#include "state/settings.h"

namespace tovrin {

namespace {

// Readers that need only the snapshot and the card index start on their own
// threads before the game stages, and the stages that use them wait for
// their results, so their work overlaps the replays'.  A stage list without
// this stage computes the same values in place.
// The games and what their messages say for the details, from one pass.
struct DetectedGames {
  std::vector<GameRecord> games;
  GameDetailReader details;
};
using AheadGames = std::shared_ptr<std::future<DetectedGames>>;
// One stage reads the registry, so it is held where that stage can move it
// out (a registry runs to megabytes).
using AheadCourseDecks = std::shared_ptr<std::future<CourseDeckRegistry>>;

constexpr KeptKey<std::shared_future<RawCardMetadata>> AHEAD_RAW_METADATA{"ahead:raw_card_metadata"};
constexpr KeptKey<AheadCourseDecks> AHEAD_COURSE_DECKS{"ahead:course_deck_registry"};
constexpr KeptKey<AheadGames> AHEAD_GAME_RECORDS{"ahead:game_records"};

DetectedGames detect_games_with_details(const LogSnapshot& log) {
  DetectedGames found;
  found.games = detect_games(log, found.details.message_reader());
  return found;
}

// The games' boundaries and the messages of their details need only the
// snapshot, so they are read while the card index is still being read.
// The search keeps the workers of its own pool: the parse's own thread
// only waits for the card index meanwhile.
void start_game_detection_stage(ParseContext& context) {
  const LogSnapshot* log = &*context.log;
  context.kept.keep(AHEAD_GAME_RECORDS, std::make_shared<std::future<DetectedGames>>(std::async(
                                            background_launch(), [log] { return detect_games_with_details(*log); })));
}

DetectedGames detected_games(ParseContext& context) {
  const std::optional<AheadGames> ahead = context.kept.take(AHEAD_GAME_RECORDS);
  if (!ahead) return detect_games_with_details(*context.log);
  return (*ahead)->get();
}

void start_log_readers_stage(ParseContext& context) {
  const LogSnapshot* log = &*context.log;
  const CardIndex* cards = &context.cards;
  context.kept.keep(AHEAD_RAW_METADATA, std::async(background_launch(), [log] {
                                          const WorkerScope worker;
                                          return collect_raw_metadata(*log);
                                        }).share());
  context.kept.keep(AHEAD_COURSE_DECKS,
                    std::make_shared<std::future<CourseDeckRegistry>>(std::async(background_launch(), [log, cards] {
                      const WorkerScope worker;
                      return build_course_deck_registry(*log, cards);
                    })));
}

CourseDeckRegistry course_deck_registry(ParseContext& context) {
  const std::optional<AheadCourseDecks> ahead = context.kept.take(AHEAD_COURSE_DECKS);
  if (!ahead) return build_course_deck_registry(*context.log, &context.cards);
  return (*ahead)->get();
}

// The games of the log and their details, kept as GAME_RECORDS and
// DETAILED_GAMES.
void detect_game_stage(ParseContext& context) {
  DetectedGames detected = detected_games(context);
  std::vector<GameRecord>& games = detected.games;
  write_game_report(games, context.staging / "game-boundaries");
  context.game_count = static_cast<long long>(games.size());
  context.summary["games_detected"] = games.size();
  context.summary["games_completed"] =
      std::count_if(games.begin(), games.end(), [](const GameRecord& game) { return game.is_completed(); });

  auto details = detected.details.details(games, context.cards);
  // Counted before the reconciliation, which changes neither confidence.
  context.summary["games_with_confident_results"] = std::count_if(
      details.begin(), details.end(),
      [](const DetailedGame& d) { return d.result_confidence == "high" || d.result_confidence == "medium"; });
  context.summary["games_with_confident_commanders"] = std::count_if(
      details.begin(), details.end(), [](const DetailedGame& d) { return d.commander_confidence == "high"; });
  context.kept.keep(GAME_RECORDS, std::move(games));
  context.kept.keep(DETAILED_GAMES, std::move(details));
}

// Every game's zone movements, kept as ZONE_GAMES; reports go to
// `zone-tracking`.
// The turn replay walks each game's messages together with the zone replay
// (decoding them once); the turn stage takes its outcome, and the texts of
// its records, from here.
constexpr KeptKey<TurnStageOutcome> AHEAD_TURN_OUTCOME{"ahead:turn_outcome"};
constexpr KeptKey<std::shared_ptr<SpilledTexts>> AHEAD_ACTION_TEXTS{"ahead:action_record_texts"};

void zone_tracking_stage(ParseContext& context) {
  const auto& games = context.kept.at(GAME_RECORDS);
  const auto* details = context.kept.get(DETAILED_GAMES);
  std::vector<ZoneGame> zone_games;
  std::shared_ptr<const SpilledTexts> zone_texts;
  WrittenTexts* written = nullptr;
  if (details != nullptr) {
    // The texts' scratch files lie beside the staging folder, not in it:
    // nothing of theirs is copied into the session, and a parse that was
    // killed leaves them to the next parse's clean-up of its folders.
    ReplayedGames replayed = replay_zones_and_turns(*context.log, context.cards, games, *details, context.staging);
    zone_games = std::move(replayed.zone_games);
    context.kept.keep(AHEAD_TURN_OUTCOME, std::move(replayed.turns));
    zone_texts = std::move(replayed.zone_record_texts);
    // The writers fill it on their own thread; nothing reads it before the
    // frame has waited for them, at the end of the reconstruction.
    written = &context.kept.keep(ZONE_GAME_TEXTS, WrittenTexts());
    context.kept.keep(AHEAD_ACTION_TEXTS, std::move(replayed.action_record_texts));
  } else {
    zone_games = track_game_zones(*context.log, context.cards, games);
  }
  context.summary["zone_events"] = total_zone_events(zone_games);
  context.summary["zone_instances_seen"] = total_zone_instances_seen(zone_games);
  const auto& kept = context.kept.keep(ZONE_GAMES, std::move(zone_games));
  // The report files are written side by side, beside the stages; the
  // record texts are held only until theirs is written.
  const std::filesystem::path folder = context.staging / "zone-tracking";
  for (auto& write : zone_report_writers(kept, folder, std::nullopt, std::move(zone_texts), written)) {
    context.beside(std::move(write));
  }
}

// The turn replay of every game, kept as ACTION_GAMES records (without
// their turn presentations when the replay kept their texts, which hold
// them); its reports go to `turn-actions`.
void turn_reconstruction_stage(ParseContext& context) {
  const auto& details = context.kept.at(DETAILED_GAMES);
  TurnStageOutcome outcome;
  std::shared_ptr<const SpilledTexts> texts;
  WrittenTexts* written = nullptr;
  if (std::optional<TurnStageOutcome> ahead = context.kept.take(AHEAD_TURN_OUTCOME)) {
    outcome = std::move(*ahead);
    if (std::optional<std::shared_ptr<SpilledTexts>> ahead_texts = context.kept.take(AHEAD_ACTION_TEXTS)) {
      texts = std::move(*ahead_texts);
      written = &context.kept.keep(ACTION_GAME_TEXTS, WrittenTexts());
    }
  } else {
    outcome = reconstruct_turns_outcome(*context.log, context.cards, details);
  }
  context.summary["turns_reconstructed"] = outcome.turns_reconstructed;
  context.summary["actions_reconstructed"] = outcome.actions_reconstructed;
  const auto& kept = context.kept.keep(ACTION_GAMES, std::move(outcome.action_games));
  for (auto& write : turn_report_writers(kept, context.staging / "turn-actions", 2, std::move(texts), written)) {
    context.beside(std::move(write));
  }
}

// After the turn replay: the details take the replay's life totals (kept as
// ACTION_GAMES, a list of records with game_id and final_life_totals, once
// the replay stage runs), then their reports are written.
void game_detail_report_stage(ParseContext& context) {
  auto& details = context.kept.at(DETAILED_GAMES);
  if (const Json* action_games = context.kept.get(ACTION_GAMES)) {
    reconcile_game_details_with_action_evidence(details, *action_games);
  }
  write_game_detail_report(details, context.staging / "game-details");
}

// Commander play over the reconciled details and the zone games, kept as
// COMMANDER_GAMES (with COMMANDER_GAME_RECORDS) and COMMANDER_SUMMARY;
// reports go to `commander-tracking`, summarised for the deck's own
// commander.
void commander_tracking_stage(ParseContext& context) {
  const auto& details = context.kept.at(DETAILED_GAMES);
  const auto& zone_games = context.kept.at(ZONE_GAMES);
  auto commander_games = track_commanders(details, zone_games, context.cards);
  const std::string name = context.commander.empty() ? "Unknown commander" : context.commander;
  CommanderSummary summary = write_commander_reports(commander_games, context.staging / "commander-tracking", name);
  context.summary["commander"] = context.commander.empty() ? Json() : Json(context.commander);
  context.summary["commander_casts"] = summary.total_casts;
  context.summary["commander_removals"] = summary.total_removals;
  context.summary["wins_without_resolving_commander"] = summary.wins_without_resolving;
  // The record form is built once for its many readers.
  context.kept.keep(COMMANDER_GAME_RECORDS, commander_games_json(commander_games));
  context.kept.keep(COMMANDER_GAMES, std::move(commander_games));
  context.kept.keep(COMMANDER_SUMMARY, std::move(summary));
}

// The log's structure, recorded for the summary; never fatal.
void log_diagnosis_stage(ParseContext& context) {
  auto diagnostics = std::make_shared<Json>();
  context.beside(
      [diagnostics, &log = *context.log] { *diagnostics = diagnose_log(log); },
      [diagnostics](ParseContext& done) { done.summary["arena_log_diagnostics"] = std::move(*diagnostics); });
}

// Course decks and the deck of every (reconciled) game, with the
// deck-history files; kept as SETTINGS, ASSIGNED_GAMES, DECK_IDENTITIES
// (game id -> DeckIdentity record) and DECK_GROUPS.
void deck_assignment_stage(ParseContext& context) {
  const Json& settings = kept_settings(context);
  const auto& details = context.kept.at(DETAILED_GAMES);
  // The registry's readers are the assignment and its file: it goes once
  // that is written, not with the routed values (it runs to megabytes).
  auto registry = std::make_shared<const CourseDeckRegistry>(course_deck_registry(context));
  const auto& assigned = context.kept.keep(ASSIGNED_GAMES, assign_games_to_decks(details, *registry, settings));
  const auto& groups = context.kept.keep(DECK_GROUPS, group_assigned_games(assigned));
  // The files are written beside the stages from the values kept here,
  // which no later stage changes.
  context.beside([&context, registry, &assigned, &groups]() mutable {
    write_deck_history_files(context.staging / "deck-history", context.deck_identifier, context.deck_fingerprint,
                             context.started.iso_with_offset, context.deck, *registry, assigned, groups);
    registry.reset();
  });
  context.summary["deck_groups_detected"] = distinct_deck_identifiers(assigned, "tracked");
  context.summary["archive_groups_detected"] = distinct_deck_identifiers(assigned, "archive_only");
  context.summary["deck_groups"] = deck_group_summaries(groups);
  context.kept.keep(DECK_IDENTITIES, deck_identities_by_game(assigned));
}

// Identities of every card id in the log; the report of those the card
// index alone does not name is kept as CARD_IDENTITY_REPORT.
void card_identity_stage(ParseContext& context) {
  const auto* ahead = context.kept.get(AHEAD_RAW_METADATA);
  const RawCardMetadata* metadata = ahead != nullptr ? &ahead->get() : nullptr;
  CardIdentities identities =
      metadata != nullptr ? resolve_card_identities(*metadata, context.cards, context.deck, context.overrides)
                          : resolve_card_identities(*context.log, context.cards, context.deck, context.overrides);
  // The metadata's one reader was the resolution above.
  context.kept.erase(AHEAD_RAW_METADATA);
  write_identity_reports(identities.report, context.staging / "reports");
  context.summary["card_identity_records"] = identities.records.size();
  context.summary["unresolved_or_inferred_cards"] = identities.report.size();
  context.kept.keep(CARD_IDENTITY_REPORT, std::move(identities.report));
}

// The values of the reconstruction and analysis stages whose last reader is
// the routing, then those whose last reader is the database import: the
// stages after it read the database, the card index and what they keep
// themselves.
void release_routed_values(ParseContext& context, std::vector<std::any>& released) {
  context.kept.release(released, GAME_RECORDS, COMMANDER_GAMES, COMMANDER_GAME_RECORDS, COMMANDER_SUMMARY,
                       GAMEPLAY_INSIGHTS, GAMEPLAY_METRICS, MATCH_REVIEWS, COACHING_TOTALS, DECK_GROUPS,
                       INTERACTION_REPORTS, INTERACTION_TOTALS, ASSIGNED_GAMES);
  // The record texts are read back by the routing alone.
  context.kept.release(released, ZONE_GAME_TEXTS, ACTION_GAME_TEXTS);
}

void release_imported_values(ParseContext& context, std::vector<std::any>& released) {
  context.kept.release(released, DETAILED_GAMES, ZONE_GAMES, ZONE_GAME_TEXTS, ACTION_GAMES, ACTION_GAME_TEXTS,
                       COMBAT_REPORTS, DECK_IDENTITIES, CARD_IDENTITY_REPORT);
}

// Taking the games' records apart costs tens of milliseconds that no later
// stage waits for, so a thread of its own does it, beside the stages after
// (the frame waits for it before the parse ends).
void release_beside(ParseContext& context, std::vector<std::any> released) {
  auto gone = std::make_shared<std::vector<std::any>>(std::move(released));
  context.beside([gone] { gone->clear(); });
}

// Each value goes once its last reader has run, the log's snapshot (which
// maps the whole log) after the import: the import, the dashboard and the
// exports, which build the parse's largest values, then run without them.
void release_routed_values_stage(ParseContext& context) {
  std::vector<std::any> released;
  release_routed_values(context, released);
  release_beside(context, std::move(released));
}

void release_imported_values_stage(ParseContext& context) {
  std::vector<std::any> released;
  release_imported_values(context, released);
  // Nothing reads the snapshot from here on, so its unmapping goes too.
  if (context.log) {
    released.emplace_back(std::make_shared<LogSnapshot>(std::move(*context.log)));
    context.log.reset();
  }
  release_beside(context, std::move(released));
}

}  // namespace

ParseStages default_parse_stages() {
  ParseStages stages;
  stages.diagnosis.push_back(log_diagnosis_stage);
  stages.diagnosis.push_back(start_game_detection_stage);
  stages.reconstruction.push_back(start_log_readers_stage);
  stages.reconstruction.push_back(detect_game_stage);
  stages.reconstruction.push_back(zone_tracking_stage);
  stages.reconstruction.push_back(turn_reconstruction_stage);
  stages.reconstruction.push_back(game_detail_report_stage);
  stages.reconstruction.push_back(commander_tracking_stage);
  // Its files are written beside the stages from here on.
  stages.reconstruction.push_back(gameplay_data_stage);
  stages.reconstruction.push_back(combat_analysis_stage);
  stages.reconstruction.push_back(gameplay_insights_stage);
  stages.reconstruction.push_back(match_review_stage);
  stages.reconstruction.push_back(deck_assignment_stage);
  stages.reconstruction.push_back(gameplay_metrics_stage);
  stages.reconstruction.push_back(core_statistics_stage);
  stages.reconstruction.push_back(interaction_analysis_stage);
  stages.reconstruction.push_back(card_identity_stage);
  // Every value the import reads is final here: it writes its rows beside
  // the session files and the routing, which only read them.
  stages.reconstruction.push_back(start_database_import_stage);
  stages.routing.push_back(routing_stage);
  stages.routing.push_back(release_routed_values_stage);
  stages.storage.push_back(database_import_stage);
  stages.storage.push_back(release_imported_values_stage);
  return stages;
}

}  // namespace tovrin
