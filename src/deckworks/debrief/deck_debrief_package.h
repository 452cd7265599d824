// The debrief package: what the player hands to an outside AI to review
// completed games against the deck revision and briefing they were proved
// to have been played with.  Built in memory from a saved revision and
// briefing, one exact association per game and each game's dashboard
// record passed through the allow-list game projection, then stripped of
// the opponent's and the player's names (read "Opponent" and "Player"
// everywhere), the profile identity, the import id and the Player Notes.
// Saved as one ZIP in the AI export folder only when the caller passes back
// the package hash the player reviewed; never overwritten, nothing
// uploaded.  The pasteable text companion is rendered from the saved ZIP
// once its contents verify.  Called by the debrief window; the answer
// import reads the package's game order and player context back.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "deckworks/debrief/deck_debrief.h"
#include "deckworks/deckworks_storage.h"

namespace tovrin {

// Every message is one sentence the window shows unchanged.
class DeckDebriefPackageError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

inline constexpr std::string_view DEBRIEF_PACKAGE_PREFIX = "Tovrin_Plan_Aware_Debrief";
inline constexpr std::string_view DEBRIEF_PACKAGE_PREVIEW_SCHEMA = "tovrin-plan-aware-debrief-package-preview/1";
inline constexpr std::string_view MULTI_DEBRIEF_PACKAGE_PREVIEW_SCHEMA =
    "tovrin-plan-aware-multi-game-debrief-package-preview/1";
inline constexpr std::string_view DEBRIEF_PACKAGE_SCHEMA = "tovrin-plan-aware-debrief-package/1";
inline constexpr std::string_view MULTI_DEBRIEF_PACKAGE_SCHEMA = "tovrin-plan-aware-multi-game-debrief-package/1";
inline constexpr std::string_view DEBRIEF_RESPONSE_SCHEMA = "tovrin-plan-aware-debrief-response/1";
inline constexpr std::string_view MULTI_DEBRIEF_RESPONSE_SCHEMA = "tovrin-plan-aware-multi-game-debrief-response/1";

inline constexpr std::string_view GAME_EVIDENCE_MEMBER = "GAME_EVIDENCE.json";
inline constexpr std::string_view GAMES_EVIDENCE_MEMBER = "GAMES_EVIDENCE.json";
inline constexpr std::string_view SELECTED_DECK_REVISION_MEMBER = "SELECTED_DECK_REVISION.json";
inline constexpr std::string_view DECK_BRIEFING_MEMBER = "DECK_BRIEFING.json";
inline constexpr std::string_view PLAYER_CONTEXT_MEMBER = "PLAYER_CONTEXT.json";

// The members of each kind, in name order (the order of the ZIP).
inline constexpr std::array<std::string_view, 7> DEBRIEF_FILES = {
    "ANALYSIS_REQUEST.md", "DECK_BRIEFING.json",     "GAME_EVIDENCE.json",         "PLAYER_CONTEXT.json",
    "PROVENANCE.json",     "RESPONSE_CONTRACT.json", "SELECTED_DECK_REVISION.json"};
inline constexpr std::array<std::string_view, 7> MULTI_DEBRIEF_FILES = {
    "ANALYSIS_REQUEST.md", "DECK_BRIEFING.json",     "GAMES_EVIDENCE.json",        "PLAYER_CONTEXT.json",
    "PROVENANCE.json",     "RESPONSE_CONTRACT.json", "SELECTED_DECK_REVISION.json"};

// What stands for the names in every text of a packaged game.
inline constexpr std::string_view OPPONENT_STAND_IN = "Opponent";
inline constexpr std::string_view PLAYER_STAND_IN = "Player";

struct DebriefPackageInput {
  Json revision;  // tovrin.selected_deck_revision
  Json briefing;  // its tovrin.deck_briefing
  GameRevisionAssociation association;
  Json game;                            // the game's DashboardGame
  Json player_context = Json::array();  // PlayerContextItem list: exactly text and related_refs
  std::string generated_at_utc;         // ISO 8601 ending in "Z"
  IdFactory id_factory;                 // none: a random version-4 UUID
};

struct MultiDebriefPackageInput {
  Json revision;
  Json briefing;
  // In the player's order, one association per game.
  std::vector<GameRevisionAssociation> associations;
  std::vector<Json> games;
  Json player_context = Json::array();
  std::string generated_at_utc;
  IdFactory id_factory;
};

// The unsaved package.  Nothing in it is written until it is saved.
struct DebriefPackagePreview {
  std::string schema;  // one of the two preview schemas
  std::string package_id;
  std::string package_sha256;
  std::vector<std::string> game_ids;  // one for a single-game package, in the player's order
  std::string revision_id;
  std::string briefing_id;
  std::map<std::string, std::string> files;  // member name -> bytes
  std::vector<std::string> file_names;       // sorted
  std::map<std::string, std::size_t> file_sizes;
  Json privacy = Json::object();
  bool automatic_upload = false;

  bool multi_game() const { return schema == MULTI_DEBRIEF_PACKAGE_PREVIEW_SCHEMA; }
};

// Checks the inputs in order and builds the seven members.  Writes
// nothing.  Throws DeckDebriefPackageError.
DebriefPackagePreview preview_debrief_package(const DebriefPackageInput& input);

// The same for one or more games of one revision.
DebriefPackagePreview preview_multi_debrief_package(const MultiDebriefPackageInput& input);

// Saves exactly the reviewed bytes as <output_directory>/
// Tovrin_Plan_Aware_Debrief_<package id>.zip, members in name order,
// deflated, through a "<name>.<process id>.tmp" hard-linked to the final
// name, which is never replaced.  Returns the ZIP's path.  Throws
// DeckDebriefPackageError; file system failures pass with their reason.
std::filesystem::path save_confirmed_debrief_package(const DebriefPackagePreview& preview,
                                                     const std::filesystem::path& output_directory,
                                                     std::string_view confirmed_package_sha256);

// Verifies the saved ZIP against the confirmed hash and its provenance and
// writes the .txt beside it, or finds the identical one already there;
// returns its path.
std::filesystem::path save_debrief_text_companion(const std::filesystem::path& zip_path,
                                                  std::string_view confirmed_package_sha256);

// "Tovrin_Plan_Aware_Debrief_<package id>.zip".
std::string debrief_package_file_name(std::string_view package_id);

// The game evidence of one DashboardGame: the allow-list projection with
// the opponent's and the player's names replaced in every text (the longer
// first when one holds the other), `opponent_name` "Opponent", no
// player_name, arena_profile_id, arena_profile_label, import_id or
// player_notes, and no coaching item built from a Local Only note.
Json debrief_game_evidence(const Json& game);

// A saved package read back and verified: what the answer import and the
// window need to pair an answer with the package it answers.
struct SavedDebriefPackage {
  bool multi_game = false;
  std::string package_id;
  std::vector<std::string> game_ids;  // the package's order
  std::string revision_id;
  std::string briefing_id;
  Json player_context = Json::array();  // PlayerContextItem list as given (text, related_refs)
  std::map<std::string, std::string> files;
};

// Reads the ZIP (bounded), checks its inventory, the confirmed package
// hash and the provenance's member hashes.  Throws DeckDebriefPackageError.
SavedDebriefPackage read_saved_debrief_package(const std::filesystem::path& zip_path,
                                               std::string_view confirmed_package_sha256);

}  // namespace tovrin
