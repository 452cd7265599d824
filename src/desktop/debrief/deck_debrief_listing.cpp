#include "desktop/debrief/deck_debrief_listing.h"

#include <algorithm>
#include <exception>
#include <set>

#include "carddata/card_lookup.h"
#include "desktop/dashboard_data.h"
#include "desktop/debrief/deck_debrief_texts.h"
#include "state/settings.h"

namespace tovrin {

namespace {

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

std::filesystem::path debrief_dashboard_index(const std::filesystem::path& settings,
                                              const std::filesystem::path& data_root) {
  Json config;
  try {
    config = load_config(settings, data_root);
  } catch (const std::exception&) {
    config = default_config();
    config["analysis_root"] = data_root.string();
  }
  return configured_deck_logs_root(config) / "Dashboard" / "index.html";
}

std::map<std::string, Json> dashboard_games_by_id(const Json& dashboard_data) {
  std::map<std::string, Json> games;
  if (!dashboard_data.is_object()) return games;
  auto found = dashboard_data.find("coaching_games");
  if (found == dashboard_data.end()) found = dashboard_data.find("games");
  if (found == dashboard_data.end() || !found->is_array()) return games;
  for (const Json& game : *found) {
    if (!game.is_object()) continue;
    auto id = game.find("game_id");
    if (id == game.end() || !id->is_string() || id->get_ref<const std::string&>().empty()) continue;
    games.emplace(id->get<std::string>(), game);
  }
  return games;
}

Json debrief_row_json(const CompletedGameAssociationRow& row) {
  Json json = Json::object();
  json["game_id"] = row.game_id;
  json["match_id"] = optional_text(row.match_id);
  json["started_at"] = optional_text(row.started_at);
  json["outcome"] = optional_text(row.outcome);
  json["format"] = optional_text(row.format);
  json["ending_type"] = optional_text(row.ending_type);
  return json;
}

DebriefListing list_debrief_games(const DebriefListingInput& input) {
  DebriefListing listing;
  std::vector<CompletedGameAssociationRow> rows;
  try {
    // Without card data the printing comparison still proves a game; only a
    // lookup that is there and cannot be read stops the listing.
    std::optional<CardLookup> lookup;
    std::error_code missing;
    if (!input.card_lookup.empty() && std::filesystem::exists(input.card_lookup, missing))
      lookup.emplace(CardLookup::load(input.card_lookup));
    rows = list_completed_game_revision_associations(input.database, input.revision, input.briefing, 100,
                                                     lookup ? &*lookup : nullptr);
  } catch (const std::exception& error) {
    listing.status = std::string("Completed games could not be verified: ") + error.what();
    return listing;
  }
  // Only the listed games are read out of the stored data, which holds
  // every game's evidence.
  DashboardDataWanted wanted{{"coaching_games", "games"}, std::set<std::string>()};
  for (const CompletedGameAssociationRow& row : rows)
    if (row.association.exact()) wanted.game_ids->insert(row.game_id);
  const std::map<std::string, Json> games =
      dashboard_games_by_id(_data(debrief_dashboard_index(input.settings, input.data_root), wanted));
  bool any_refused = false;
  for (CompletedGameAssociationRow& row : rows) {
    if (!row.association.exact()) {
      any_refused = true;
      continue;
    }
    // A game the dashboard never stored has no evidence to package.
    auto game = games.find(row.game_id);
    if (game == games.end()) continue;
    listing.games.push_back(game->second);
    listing.rows.push_back(std::move(row));
  }
  listing.status = debrief_listing_status(listing.rows.size(), any_refused);
  return listing;
}

std::vector<std::size_t> debrief_selection_order(std::vector<std::size_t> selected_positions) {
  std::sort(selected_positions.begin(), selected_positions.end(), std::greater<>());
  selected_positions.erase(std::unique(selected_positions.begin(), selected_positions.end()),
                           selected_positions.end());
  return selected_positions;
}

}  // namespace tovrin
