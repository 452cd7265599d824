// The games the plan-aware debrief window offers for one saved deck
// revision: the completed games of the game database proved "exact" for
// it (deck_debrief.h) that also have a stored dashboard game, newest
// first, with the status line that counts them; the chosen games whole for
// their package; and the order a selection takes (oldest stored game
// first).  Reads the card lookup, the settings file and the stored
// dashboard data on every call; writes nothing.  Used
// by the debrief window.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/json.h"
#include "deckworks/debrief/deck_debrief.h"

namespace tovrin {

struct DebriefListingInput {
  std::filesystem::path database;
  std::filesystem::path card_lookup;
  std::filesystem::path settings;
  std::filesystem::path data_root;
  Json revision;
  Json briefing;
};

struct DebriefListing {
  std::vector<CompletedGameAssociationRow> rows;  // exact, with a dashboard game, newest first
  std::vector<Json> games;                        // the rows' dashboard games, as rows (no evidence)
  std::string status;
  std::filesystem::path dashboard_index;  // where the games were read
};

// Never throws for the back end's or the files' sake: a refused listing
// is its status "Completed games could not be verified: <error>" with no
// rows; missing or damaged settings or dashboard data list no games.
DebriefListing list_debrief_games(const DebriefListingInput& input);

// The listing of the back end's `rows` (newest first): the exact ones
// whose game the stored data beside `dashboard_index` holds, each with
// that game's row, and the status line.
DebriefListing debrief_listing(std::vector<CompletedGameAssociationRow> rows,
                               const std::filesystem::path& dashboard_index);

// <deck logs root>/Dashboard/index.html for the settings file (analysis
// root, else the data root); an unreadable or invalid file counts as empty.
std::filesystem::path debrief_dashboard_index(const std::filesystem::path& settings,
                                              const std::filesystem::path& data_root);

// The stored games by game id: `coaching_games` when that key is there,
// else `games`; games without a game id are skipped.
std::map<std::string, Json> dashboard_games_by_id(const Json& dashboard_data);

// The listed dashboard games at `positions`, whole, read again beside the
// listing's dashboard index: the listing keeps only their rows.  Throws
// std::runtime_error with the player's sentence when one is no longer
// stored.
std::vector<Json> debrief_whole_games(const DebriefListing& listing, const std::vector<std::size_t>& positions);

// Selected list positions in descending order: the list runs newest first,
// so this is oldest stored game first.
std::vector<std::size_t> debrief_selection_order(std::vector<std::size_t> selected_positions);

}  // namespace tovrin
