// The automatic coaching exports: at the end of every parse, one ZIP per
// tracked deck holding the games that this parse newly stored as complete
// (or that an earlier parse stored but failed to export), for the player
// to share by hand with an outside AI assistant, and the export index
// `AI_EXPORTS_INDEX.json` describing this parse's exports.
//
// Each ZIP holds README.txt, manifest.json and ai_coaching_package.json, in
// that order: the deck and its games projected through the allow-lists,
// the player's Local Only notes and their coaching items removed, turn
// presentations rebuilt from the projected actions, and the public card
// definitions of the card lookup file.  Opponent display names stay, and
// the README and the privacy notice say so.  Nothing is uploaded.
//
// Writes under `<deck logs root>/Automatic Coaching Exports/`; a ZIP is
// built in a temporary file and linked to the first free name, so an
// existing export is never overwritten and a failure never leaves a torn
// ZIP under an export name.  Called by the parse's export stage.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/json.h"

namespace tovrin {

class CardLookup;

inline constexpr const char* AUTOMATIC_EXPORTS_FOLDER = "Automatic Coaching Exports";
inline constexpr const char* AUTOMATIC_EXPORT_INDEX_FILE = "AI_EXPORTS_INDEX.json";
inline constexpr const char* COACHING_PACKAGE_SCHEMA = "mtga-coaching-package/1.4";
inline constexpr const char* AUTOMATIC_EXPORT_INDEX_SCHEMA = "tovrin-automatic-export-index/1";
inline constexpr const char* EXPORTS_CREATED = "created";
inline constexpr const char* EXPORTS_SKIPPED = "skipped_no_new_or_upgraded_games";

// The deck identifier with every run of characters other than ASCII
// letters and digits made one "_", no "_" at either end; "Unknown_Deck"
// when nothing remains.
std::string deck_slug(std::string_view deck_identifier);

// "created" for a non-empty export list, else the skipped status.
std::string automatic_export_status(const Json& exports);

// The README.txt of one export (eight lines, each ending in a line feed).
std::string coaching_export_readme(std::string_view deck_identifier, std::size_t games);

// Writes one export per deck entry of `dashboard_data` (in its order) that
// has tracked games among `eligible_game_ids` (read in full from
// `coaching_games` when the data has it, else from `games`), and the index (also when nothing was
// exported).  `started` stamps the file names and dates the records; the
// definitions come from `card_lookup_file` (none when it cannot be
// loaded).  Returns the AutomaticExportEntry list.  A folder, ZIP or index
// that cannot be written throws; exports written before stay, and
// `exported` has been told the game ids of each, in deck order, once the
// folder's entries of all of them are synced.
using ExportedGames = std::function<void(const std::set<std::string>& game_ids)>;
Json write_ai_exports(const Json& dashboard_data, const std::filesystem::path& deck_logs_root,
                      const ParseClockTime& started, const std::set<std::string>& eligible_game_ids,
                      const std::filesystem::path& card_lookup_file, const ExportedGames& exported = {});

// What every package of one export run shares, each asked for once and
// only when there is something to export: the lookup of the public card
// definitions (nullptr: no definitions) and the build provenance.  A parse
// reads both ahead, each on a thread of its own.
struct ExportSources {
  // The exports hold the only reference they are given and drop it once
  // every package has its definitions.
  std::function<std::shared_ptr<const CardLookup>()> definition_lookup;
  std::function<Json()> provenance;
  // The games' turn presentations were attached by this program from the
  // very actions and player name the games hold (the parse's own dashboard
  // data).  A game whose projected actions and player name are then its own
  // unchanged keeps them instead of having them built again; any other game
  // has them rebuilt from what it exports.
  bool presentations_from_actions = false;
};
Json write_ai_exports(const Json& dashboard_data, const std::filesystem::path& deck_logs_root,
                      const ParseClockTime& started, const std::set<std::string>& eligible_game_ids,
                      const ExportSources& sources, const ExportedGames& exported = {});
// The same over dashboard data the exports may take apart as they go: a
// game is let go once exported, so the games and their packages are not
// all held at once.  What is left of the data is the caller's again.
Json write_ai_exports(Json&& dashboard_data, const std::filesystem::path& deck_logs_root, const ParseClockTime& started,
                      const std::set<std::string>& eligible_game_ids, const ExportSources& sources,
                      const ExportedGames& exported = {});

}  // namespace tovrin
