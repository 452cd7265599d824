// Maintainer tools that gather evidence that one game build can be read
// safely and repeatably, in records whose fields match the compatibility
// record that names an approved build: a locator for a collection the
// maintainer already knows, the compatibility record and its registry, a
// repeated-evidence controller behind a one-use authorization, a research
// observation provider over the collecting read, and the maintainer's own
// capture command (tovrin-owner-capture).
//
// Nothing in the player's program reaches any of this: the production
// registry is empty and consulted nowhere, nothing builds the research
// provider or calls the controller, and the command is its own executable
// that no launcher option starts and `cmake --install` leaves out.  None of
// it changes a file of the player's data; the command creates one new file
// per run and never replaces one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "deckworks/capture/arena_binary_identity.h"
#include "deckworks/capture/capture_boundary.h"
#include "deckworks/capture/guarded_acquisition.h"
#include "deckworks/capture/memory_reader.h"
#include "deckworks/capture/pair_map_extractor.h"

namespace tovrin {

inline constexpr const char* RESEARCH_LOCATOR_VERSION = "exact-confirmed-pair-map-v1";
inline constexpr const char* APPROVED_STATUS = "owner_approved_compatibility";
inline constexpr std::int64_t RESEARCH_BYTE_CEILING = 536'870'912;

class CandidateResearchError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class ResearchLimitsError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};
class EvidenceCollectionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class OwnerDerizizoreCommandError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class CompatibilityError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// ---- The exact confirmed locator ---------------------------------------------

struct ResearchLimits {
  std::int64_t max_misses = 50;
  std::int64_t max_bytes = RESEARCH_BYTE_CEILING;
  std::int64_t max_anchor_occurrences = 10'000;
  std::int64_t max_pair_checks = 5'000'000;
  double timeout_seconds = 15;
  std::function<double()> clock;  // monotonic seconds; default the steady clock
};

struct ResearchCandidate {
  std::vector<DirectCollectionEntry> entries;  // ascending Arena ids
  std::string layout_candidate_id;
  std::int64_t candidate_count = 1;
  std::int64_t bytes_examined = 0;
  std::int64_t retained_payload_bytes = 0;
  std::int64_t retained_addresses = 0;
};

// The one place in the chunks where exactly the expected rows lie as
// (id, quantity) pairs.  A match seen again at the same address through the
// overlap of two chunks is the same match.  Throws CandidateResearchError,
// or ResearchLimitsError for unusable limits.
ResearchCandidate locate_exact_confirmed_collection(const std::vector<MemoryChunk>& chunks,
                                                    const std::vector<DirectCollectionEntry>& expected,
                                                    const ResearchLimits& limits = {});

// ---- Compatibility records ----------------------------------------------------

struct DirectCollectionCompatibility {
  std::string compatibility_id;
  ArenaBinaryIdentity binary;
  std::string layout_id;
  std::string decoder_id;
  std::vector<std::string> fixture_sha256;
  std::vector<std::string> repeated_capture_sha256;
  std::string match_state_evidence;
  std::string profile_binding_evidence;
  std::string reviewed_source_sha256;
  std::string status;
};

// Throws CompatibilityError.
DirectCollectionCompatibility load_compatibility(const Json& record);

class CompatibilityRegistry {
 public:
  // Throws CompatibilityError for two records of one binary.
  explicit CompatibilityRegistry(std::vector<DirectCollectionCompatibility> records = {});
  const DirectCollectionCompatibility& require(const ArenaBinaryIdentity& binary,
                                               const std::vector<std::string>& available_decoders) const;
  std::size_t size() const { return records_.size(); }

 private:
  std::vector<DirectCollectionCompatibility> records_;
};

// Empty: no build is approved through a compatibility record yet.
const CompatibilityRegistry& production_compatibility_registry();

// ---- Repeated evidence ----------------------------------------------------------

struct LiveReadAuthorization {
  std::string token;  // 24 random bytes, URL-safe Base64 without padding
  std::string issued_at_utc;
  std::string expires_at_utc;
  bool consumed = false;
};

struct SanitizedEvidenceObservation {
  ArenaBinaryIdentity binary;
  std::string layout_candidate_id;
  std::vector<DirectCollectionEntry> entries;
  std::string match_state;
  std::string collection_state;
  bool profile_binding_confirmed = false;
  bool handles_closed = false;
  std::int64_t bytes_read = 0;
  std::int64_t network_requests = 0;
  std::int64_t retained_payload_bytes = 0;
  std::int64_t retained_addresses = 0;
};

class EvidenceObservationProvider {
 public:
  virtual ~EvidenceObservationProvider() = default;
  virtual SanitizedEvidenceObservation observe_once() = 0;
};

// Throws EvidenceCollectionError.
LiveReadAuthorization issue_live_read_authorization(const std::string& issued_at_utc,
                                                    const std::string& expires_at_utc);

// Two observations under one authorization, which is used up even when a
// later step fails; the evidence record.  Throws EvidenceCollectionError.
Json collect_repeated_evidence(EvidenceObservationProvider& provider, LiveReadAuthorization& authorization,
                               const std::string& current_utc);

// SHA-256 hex of the rows, sorted by Arena id, as compact JSON objects.
std::string sorted_entries_sha256(const std::vector<DirectCollectionEntry>& entries);

// ---- Research observations ------------------------------------------------------

class ResearchAcquisitionProvider {
 public:
  virtual ~ResearchAcquisitionProvider() = default;
  virtual ResearchAcquisition acquire_once() = 0;
};

// The guarded acquisition's collecting read.
class GuardedResearchAcquisitionSource : public ResearchAcquisitionProvider {
 public:
  explicit GuardedResearchAcquisitionSource(GuardedNativeResearchAcquisition& acquisition)
      : acquisition_(acquisition) {}
  ResearchAcquisition acquire_once() override { return acquisition_.acquire_once(); }

 private:
  GuardedNativeResearchAcquisition& acquisition_;
};

// The reader bounds of a research read: the capture's, with the byte
// ceiling of the locator, since the collecting read keeps every chunk.
ReadOnlyMemoryConfig research_memory_config(std::int64_t byte_ceiling = RESEARCH_BYTE_CEILING);

class ExactConfirmedCollectionResearchProvider : public EvidenceObservationProvider {
 public:
  ExactConfirmedCollectionResearchProvider(ResearchAcquisitionProvider& acquisition, FileVersionProvider& versions,
                                           std::vector<DirectCollectionEntry> expected,
                                           std::int64_t byte_ceiling = RESEARCH_BYTE_CEILING);
  // The same provider with the profile binding always reported confirmed.
  static ExactConfirmedCollectionResearchProvider with_owner_research_post_read_binding(
      ResearchAcquisitionProvider& acquisition, FileVersionProvider& versions,
      std::vector<DirectCollectionEntry> expected, std::int64_t byte_ceiling = RESEARCH_BYTE_CEILING);
  SanitizedEvidenceObservation observe_once() override;

 private:
  ResearchAcquisitionProvider& acquisition_;
  FileVersionProvider& versions_;
  std::vector<DirectCollectionEntry> expected_;
  std::int64_t byte_ceiling_;
  bool binding_always_confirmed_ = false;
};

// ---- The owner capture command --------------------------------------------------

struct OwnerDerizizoreConfig {
  std::string selected_profile_id;
  std::filesystem::path tovrin_database_path;
  std::filesystem::path player_log_path;
  std::filesystem::path card_database_path;
  std::string expected_arena_version;
  std::string expected_arena_sha256;
  std::filesystem::path output_path;
  std::string authorization_id;
  // The game process to read; otherwise the one MTGA.exe that runs.
  std::optional<std::int64_t> arena_process_id;
};

struct OwnerDerizizoreDryRun {
  Json summary;
  KnownArenaIds known_ids;
  std::string card_database_version;
  std::string arena_user_id;
};

// Checks the configuration and reads the card database and the profile's
// account; touches no process, writes nothing.  Throws
// OwnerDerizizoreCommandError.
OwnerDerizizoreDryRun prepare_owner_derizizore(const OwnerDerizizoreConfig& config);

// One capture (through `provider`, else the live chain with exact profile
// binding), checked and written to a new output file.  Returns the
// observation record.  Throws OwnerDerizizoreCommandError; nothing is
// written then.
Json execute_owner_derizizore(const OwnerDerizizoreConfig& config, DirectCollectionProvider* provider = nullptr);

// tovrin-owner-capture: 0 after a dry run or a saved capture, 1 for a
// refusal (its sentence on `err`), 2 for bad arguments.
int run_owner_capture_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace tovrin
