/*
 * Turns a deck revision into a list of reviewable games by joining association rows from the game
 * database with stored dashboard games, matched by game id. A row passes only when its association
 * is exact and the dashboard holds its game; both halves are then appended together, so one
 * position addresses the same game in either list. Listing reads light rows, and the chosen
 * positions are later read again in full through the index path kept in the listing. A position
 * therefore has meaning only for the listing it was picked from.
 */
#include "desktop/debrief/deck_debrief_listing.h"

#include <algorithm>
#include <exception>
#include <set>
#include <stdexcept>

#include "carddata/card_lookup.h"
#include "desktop/dashboard_data.h"
#include "desktop/debrief/deck_debrief_texts.h"
#include "state/settings.h"

namespace tovrin {

// When loading throws, default settings rooted at the data root stand in, so the caller gets a
// path of the same shape either way. The path is not checked for existence here.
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
  // The key's presence decides, not its content: a `coaching_games` that is not an array yields no
  // games rather than falling through to `games`.
  if (found == dashboard_data.end()) found = dashboard_data.find("games");
  if (found == dashboard_data.end() || !found->is_array()) return games;
  for (const Json& game : *found) {
    if (!game.is_object()) continue;
    auto id = game.find("game_id");
    if (id == game.end() || !id->is_string() || id->get_ref<const std::string&>().empty()) continue;
    // emplace keeps the first game when an id occurs twice.
    games.emplace(id->get<std::string>(), game);
  }
  return games;
}

DebriefListing list_debrief_games(const DebriefListingInput& input) {
  DebriefListing listing;
  std::vector<CompletedGameAssociationRow> rows;
  try {
    // Without card data the printing comparison still proves a game; only a
    // lookup that is there and cannot be read stops the listing.
    std::optional<CardLookup> lookup;
    // With the error_code overload a failed existence check counts as no lookup instead of
    // throwing into the catch below.
    std::error_code missing;
    if (!input.card_lookup.empty() && std::filesystem::exists(input.card_lookup, missing))
      lookup.emplace(CardLookup::load(input.card_lookup));
    rows = list_completed_game_revision_associations(input.database, input.revision, input.briefing, 100,
                                                     lookup ? &*lookup : nullptr);
  } catch (const std::exception& error) {
    listing.status = std::string("Completed games could not be verified: ") + error.what();
    return listing;
  }
  return debrief_listing(std::move(rows), debrief_dashboard_index(input.settings, input.data_root));
}

DebriefListing debrief_listing(std::vector<CompletedGameAssociationRow> rows,
                               const std::filesystem::path& dashboard_index) {
  DebriefListing listing;
  listing.dashboard_index = dashboard_index;
  // Only the rows of the listed games are read out of the stored data,
  // which holds every game's evidence; a package reads its games whole.
  DashboardDataWanted wanted{{"coaching_games", "games"}, std::set<std::string>(), true};
  for (const CompletedGameAssociationRow& row : rows)
    if (row.association.exact()) wanted.game_ids->insert(row.game_id);
  const std::map<std::string, Json> games = dashboard_games_by_id(_data(dashboard_index, wanted));
  bool any_refused = false;
  for (CompletedGameAssociationRow& row : rows) {
    if (!row.association.exact()) {
      // Only an inexact association sets the flag; an exact game absent from the dashboard is
      // dropped without adding the note about other decks.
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

std::vector<Json> debrief_whole_games(const DebriefListing& listing, const std::vector<std::size_t>& positions) {
  DashboardDataWanted wanted{{"coaching_games", "games"}, std::set<std::string>()};
  // at() throws std::out_of_range for a position outside the listing before any game is read,
  // which lets the second loop index unchecked. The result follows the order of `positions`, and
  // one absent game fails the whole call.
  for (std::size_t position : positions) wanted.game_ids->insert(listing.rows.at(position).game_id);
  const std::map<std::string, Json> games = dashboard_games_by_id(_data(listing.dashboard_index, wanted));
  std::vector<Json> whole;
  for (std::size_t position : positions) {
    const auto found = games.find(listing.rows[position].game_id);
    if (found == games.end())
      throw std::runtime_error("Game " + listing.rows[position].game_id +
                               " is no longer in the stored dashboard data. Choose the saved deck again to list "
                               "the games as they are stored now.");
    whole.push_back(found->second);
  }
  return whole;
}

std::vector<std::size_t> debrief_selection_order(std::vector<std::size_t> selected_positions) {
  // unique removes only adjacent equals, so the sort must come first: {1, 4, 1} becomes {4, 1, 1},
  // then {4, 1}.
  std::sort(selected_positions.begin(), selected_positions.end(), std::greater<>());
  selected_positions.erase(std::unique(selected_positions.begin(), selected_positions.end()), selected_positions.end());
  return selected_positions;
}

}  // namespace tovrin
