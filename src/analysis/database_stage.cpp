#include "analysis/database_stage.h"

#include <any>
#include <utility>
#include <vector>

#include "analysis/session_outputs.h"
#include "reconstruction/zone_tracking.h"
#include "state/settings.h"

namespace tovrin {

namespace {

// The import stores only a zone game's events; the full record repeats
// every event once more in its instance history, which a long log makes
// costly to build for nothing.
Json zone_import_records(const ParseContext& context) {
  const auto found = context.kept.find("zone_games");
  if (found == context.kept.end()) return Json::array();
  if (const auto* games = std::any_cast<std::vector<ZoneGame>>(&found->second)) {
    Json records = Json::array();
    for (const ZoneGame& game : *games) {
      Json record = Json::object();
      record["game_id"] = game.game_id;
      record["match_id"] = game.match_id;
      Json events = Json::array();
      for (const ZoneEvent& event : game.events) events.push_back(event.to_json());
      record["events"] = std::move(events);
      records.push_back(std::move(record));
    }
    return records;
  }
  return kept_records(context, "zone_games");
}

}  // namespace

std::filesystem::path parse_database_path(const ParseContext& context) {
  return configured_database_path(context.options.config, context.options.data_root);
}

SessionImportInput session_import_input(const ParseContext& context) {
  SessionImportInput input;
  input.source_filename = context.options.log.filename().string();
  input.session_dir = context.session_directory;
  input.imported_at = context.started.iso_with_offset;
  input.deck_id_text = context.deck_identifier;
  input.deck_fingerprint = context.deck_fingerprint;
  input.deck = context.deck.to_json();
  input.games = kept_records(context, "detailed_games");
  input.action_games = kept_records(context, "action_games");
  input.zone_games = zone_import_records(context);
  input.combat_games = kept_records(context, "combat_reports");
  input.unresolved = kept_records(context, "card_identity_report");
  const Json assignments = kept_json_or_null(context, "deck_identities");
  input.game_assignments = assignments.is_object() ? assignments : Json(nullptr);
  return input;
}

void database_import_stage(ParseContext& context) {
  if (!context.log) throw ParseCommandError("The parse has no log snapshot to import into the game database.");
  const SessionImportInput input = session_import_input(context);
  Json result = import_session(parse_database_path(context), *context.log, input);
  context.summary["database_import"] = result;
  context.kept["database_import"] = std::move(result);
}

}  // namespace tovrin
