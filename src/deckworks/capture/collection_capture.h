// The player's collection capture from the running game: one guarded,
// read-only pass over the memory of MTGA.exe that ends in an unsaved
// normalized collection snapshot preview, or in one error carrying the
// refusal code the hub turns into advice.
//
// preview_direct_collection gates one provider observation and normalises it
// into the preview record; capture_collection_preview gathers Arena's card
// database, the card lookup and the profile's Arena account, builds the live
// reader chain with its bounds and runs the preview.  The approved game
// build is read from a read-only file among the program's resources, never
// from the settings: it is a safety gate, and a build without a recorded
// digest is refused before anything is read.  Nothing here writes a file,
// the game's process or the registry; the account id only binds the read.
//
// The Zira Rezed hub calls capture_collection_preview on a background thread
// and saves an accepted preview through the collection store; the owner
// capture command builds the same chain with stricter binding.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "deckworks/capture/capture_boundary.h"
#include "deckworks/capture/capture_provider.h"
#include "deckworks/collection/collection_holdings.h"
#include "deckworks/deckworks_storage.h"

namespace tovrin {

inline constexpr std::int64_t MIN_PLAUSIBLE_IDENTITIES = 30;
inline constexpr std::int64_t MAX_PLAUSIBLE_IDENTITIES = 100'000;
// Also the extractor's ceiling per call: one chunk at a time.
inline constexpr std::int64_t CAPTURE_CHUNK_BYTES = 33'554'432;
inline constexpr double EXTRACTION_TIMEOUT_SECONDS = 15;
inline constexpr const char* CAPTURE_PROVIDER_VERSION = "4";
// Under the resource root.
inline constexpr std::string_view APPROVED_ARENA_BUILD_FILE = "data/reference/approved_arena_build.json";

// Every failure of a capture as the hub receives it: a sentence for the
// player and the refusal code, when the failure was a refusal.
class PlayerCollectionCaptureError : public std::runtime_error {
 public:
  explicit PlayerCollectionCaptureError(const std::string& message, std::optional<std::string> code = std::nullopt);
  const std::optional<std::string>& code() const { return code_; }

 private:
  std::optional<std::string> code_;
};

// The one game build the capture may read, and the extraction algorithm it
// was approved for.  The digest stays absent until a maintainer has
// recorded it for that build; until then no executable is approved.
struct ApprovedArenaBuild {
  std::string arena_version;
  std::optional<std::string> arena_sha256;  // 64 lowercase hex digits
  std::string algorithm_version;
};

class ApprovedArenaBuildError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::filesystem::path approved_arena_build_path();

// Reads {"arena_version", "arena_sha256" (text or null),
// "algorithm_version"} and nothing else.  Throws ApprovedArenaBuildError.
ApprovedArenaBuild load_approved_arena_build(const std::filesystem::path& path);

// "Data=<data version>;GRP=<grp version>;sha256=<database SHA-256>" of an
// Arena card database inventory.
std::string card_database_version_text(const Json& inventory);

// [{arena_id, quantity}] in the given order.
Json direct_entry_rows(const std::vector<DirectCollectionEntry>& entries);

// The observation's provider, provider version, Arena version, layout
// version, card database version and capture time, as observed, added to
// `record` in that order.
void put_observation_identity(Json& record, const DirectCollectionObservation& observation);

using CollectionQuantities = std::map<long long, long long>;
// Arena id -> quantity; returns decimal id text -> {normalization_action,
// collectibility, name}.
using NormalizationResolver = std::function<Json(const CollectionQuantities&)>;
// The captured ids in observation order; returns definitions that are added
// to, or replace, the given ones.
using DefinitionResolver = std::function<CollectionDefinitions(const std::vector<long long>&)>;

struct DirectPreviewOptions {
  std::vector<std::string> allowed_arena_versions;
  std::vector<std::string> allowed_layout_versions;
  Json card_definition_provenance = Json::object();
  std::optional<std::string> replaces_snapshot_id;
  std::optional<std::string> created_at_utc;  // else now, "YYYY-MM-DDTHH:MM:SSZ"
  std::optional<std::string> snapshot_id;     // else drawn from new_id
  IdFactory new_id;
  NormalizationResolver normalization_resolver;
  DefinitionResolver card_definition_resolver;
};

// The preview of one observation.  Throws DirectCollectionRefusal for a
// failed gate or the provider's own refusal; a resolver's failure and a
// contract violation of the built record pass through unchanged.
Json preview_direct_collection(DirectCollectionProvider& provider, std::string_view profile_id,
                               const CollectionDefinitions& card_definitions, const DirectPreviewOptions& options);

// What the live reader chain is built from.  The player's capture lets the
// profile binding wait for the read and accept the selected profile's
// scope; the owner command demands the log's exact binding throughout.
struct LiveCaptureSettings {
  std::string profile_id;
  std::filesystem::path player_log_path;
  std::string expected_arena_user_id;
  KnownArenaIds known_ids;
  ApprovedArenaBuild approved_build;  // with its digest
  std::string card_database_version;
  std::string provider_version = CAPTURE_PROVIDER_VERSION;
  bool lenient_profile_binding = true;
  std::optional<std::int64_t> arena_process_id;  // the game process to read, when several run
};

// The reader over the system's process calls, the log's safety evidence
// under a fresh binding key, the guarded acquisition and the streaming
// provider, owned together for one capture.
class LiveCaptureChain {
 public:
  explicit LiveCaptureChain(const LiveCaptureSettings& settings);
  ~LiveCaptureChain();
  DirectCollectionProvider& provider();

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

struct CollectionCaptureRequest {
  std::string profile_id;
  std::filesystem::path database_path;  // the game database
  std::filesystem::path lookup_path;    // the card lookup
  std::filesystem::path player_log_path;
  std::optional<std::string> replaces_snapshot_id;
  std::optional<std::filesystem::path> arena_card_database_path;  // else discovered
  DirectCollectionProvider* provider = nullptr;                   // else the live chain
  std::optional<std::filesystem::path> approved_build_path;       // else the resource's
};

// The unsaved snapshot preview of the player's collection.  Throws only
// PlayerCollectionCaptureError.
Json capture_collection_preview(const CollectionCaptureRequest& request);

}  // namespace tovrin
