// The debrief answer import: the outside AI's answer to a debrief package,
// read as hostile bytes.  The size is limited before anything is decoded,
// the shape checked against the closed answer format, and every identity
// (game, revision, briefing, evidence version) taken from the caller's
// associations, never from the answer; the AI's comparison and context ids
// are replaced by local ones.  A single-game answer becomes one unsaved
// debrief preview, which the caller confirms with confirm_debrief (the
// game's current debrief); a multi-game answer becomes one preview per game
// plus the combined findings, confirmed once as an immutable batch record
// under <data root>/Tovrin/data/deck_debrief_batches/<batch key>/records/.
// An import writes nothing and keeps only the answer's SHA-256.
//
// Called by the desktop debrief window, which reads the picked file through
// read_debrief_response_file.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "deckworks/debrief/deck_debrief.h"
#include "deckworks/deckworks_storage.h"

namespace tovrin {

struct SavedDebriefPackage;

// Every message is one sentence for the player.
class DeckDebriefResponseError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

inline constexpr std::size_t MAX_RESPONSE_BYTES = 1'048'576;
inline constexpr std::size_t MAX_MULTI_RESPONSE_BYTES = 4'194'304;

inline constexpr std::string_view DEBRIEF_RESPONSE_IMPORT_SCHEMA = "tovrin-plan-aware-debrief-response-import/1";
inline constexpr std::string_view MULTI_DEBRIEF_RESPONSE_IMPORT_SCHEMA =
    "tovrin-plan-aware-multi-game-debrief-response-import/1";
inline constexpr std::string_view DEBRIEF_BATCH_RECORD_SCHEMA = "tovrin-plan-aware-multi-game-debrief-record/1";

// The single-game result; nothing of it is saved until the caller confirms
// `preview` with confirm_debrief.
struct DebriefResponseImport {
  std::string schema;  // DEBRIEF_RESPONSE_IMPORT_SCHEMA
  std::string received_sha256;
  std::vector<std::string> response_warnings;  // as the answer wrote them
  DebriefPreview preview;
  bool persisted = false;
};

// One normalised between-games swap: texts trimmed.
struct SideboardRecommendation {
  std::vector<std::string> cards_in;
  std::vector<std::string> cards_out;
  std::string reason;
  std::vector<std::string> evidence_refs;
  std::string confidence;  // "low", "medium", "high" or "unknown"
};

struct SideboardSummary {
  std::string summary;  // may be empty
  std::vector<SideboardRecommendation> recommendations;
  std::vector<std::string> limitations;
};

// {summary, recommendations: [{cards_in, cards_out, reason, evidence_refs,
// confidence}], limitations}, as the batch record stores it.
Json sideboard_summary_json(const SideboardSummary& summary);

// The multi-game result; texts trimmed.  The answer's deck and briefing
// change suggestions are in the first game's preview only (and here).
struct MultiDebriefResponseImport {
  std::string schema;  // MULTI_DEBRIEF_RESPONSE_IMPORT_SCHEMA
  std::string batch_id;
  std::string received_sha256;
  std::vector<std::string> game_ids;
  std::vector<std::string> game_summaries;
  std::vector<DebriefPreview> previews;  // one per game, in order
  std::string combined_summary;
  SideboardSummary sideboard_summary;
  std::vector<std::string> overall_recommendations;
  std::vector<std::string> response_warnings;
  Json deck_change_suggestions = Json::array();  // EvidenceFact lists
  Json briefing_change_suggestions = Json::array();
  std::string sample_size_statement;
  bool persisted = false;
};

struct DebriefResponseInput {
  Json revision;  // tovrin.selected_deck_revision
  Json briefing;  // its tovrin.deck_briefing
  GameRevisionAssociation association;
  // The items the package carried: PlayerContextItems ({text,
  // related_refs}), or the package's own PLAYER_CONTEXT.json items, whose
  // evidence_label "player_input" is dropped here.
  Json player_context = Json::array();
  std::string created_at_utc;  // ISO 8601 ending in "Z"
  IdFactory id_factory;        // empty: version-4 UUIDs
  // The saved package the answer is for (read_saved_debrief_package), when
  // the caller has it: its kind, game, revision and briefing must be these,
  // and its player context is used in place of `player_context`.
  const SavedDebriefPackage* package = nullptr;
};

struct MultiDebriefResponseInput {
  Json revision;
  Json briefing;
  std::vector<GameRevisionAssociation> associations;  // in the package's game order
  Json player_context = Json::array();
  std::string created_at_utc;
  IdFactory id_factory;
  // As above; its games in its order.
  const SavedDebriefPackage* package = nullptr;
};

// Throws DeckDebriefResponseError; writes nothing.
DebriefResponseImport import_debrief_response(std::string_view content, const DebriefResponseInput& input);
MultiDebriefResponseImport import_multi_debrief_response(std::string_view content,
                                                         const MultiDebriefResponseInput& input);

// <data root>/Tovrin/data/deck_debrief_batches/<folder key of the profile
// id and the game ids, joined by zero characters>.
std::filesystem::path debrief_batch_folder(const std::filesystem::path& data_root, std::string_view profile_id,
                                           const std::vector<std::string>& game_ids);

// The DebriefBatchRecord of a reviewed result.
Json debrief_batch_record(const MultiDebriefResponseImport& result);

// Saves the batch record immutably and returns its path; confirming the
// same result again writes nothing and returns the same path.  Never
// creates or moves a game's current.json.
std::filesystem::path confirm_multi_debrief(const MultiDebriefResponseImport& result,
                                            const std::filesystem::path& data_root,
                                            std::string_view confirmed_batch_id);

enum class DebriefAnswer { single_game, multi_game };

// The bytes of a picked answer file: a regular file, of which at most the
// kind's limit plus one byte is ever read, so an oversized file is refused
// ("Returned debrief exceeds the 1 MiB review limit.") without being read
// whole.  An unreadable file is "Returned debrief could not be read: ...".
std::string read_debrief_response_file(const std::filesystem::path& path, DebriefAnswer kind);

}  // namespace tovrin
