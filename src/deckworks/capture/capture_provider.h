// The live collection provider: one guarded, streaming, read-only pass over
// the game's memory.  The executable is approved before anything is read;
// every chunk goes to the pair-map extractor and is dropped; only the single
// strongest candidate is kept between chunks and it is accepted by the
// single-observation rule.  Every failure becomes one refusal code with a
// fixed sentence; no memory bytes, addresses or account identities leave.
//
// The capture composition builds it; the owner research tools reuse it.
#pragma once

#include "deckworks/capture/account_namespaces.h"
#include "deckworks/capture/arena_binary_identity.h"
#include "deckworks/capture/capture_boundary.h"
#include "deckworks/capture/guarded_acquisition.h"
#include "deckworks/capture/pair_map_extractor.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovrin {

inline constexpr const char* DERIZIZORE_PROVIDER_ID = "windows_derizizore_collection_v1";

class DerizizoreProviderConfigError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

struct DerizizoreProviderConfig {
  KnownArenaIds known_ids;
  // (file version, SHA-256 hex) of an approved executable -> the algorithm
  // version it is approved for.
  std::map<std::pair<std::string, std::string>, std::string> supported_binaries;
  std::string card_database_version;
  std::string provider_version = "1";
  std::int64_t minimum_known_ids = 500;
  double minimum_known_ratio = 0.9;
  std::int64_t extraction_maximum_bytes = 1048576;
  double extraction_timeout_seconds = 2.0;
  std::optional<std::string> selected_account_identity;
  std::vector<std::string> known_account_identities;
  bool allow_selected_profile_scope = false;
  std::function<std::string()> captured_at_utc;  // default: UTC now to the second with "Z"
};

// The refusal for a failure of the extractor or evaluator, and for one of
// the memory reader (with its reason category).
DirectCollectionRefusal heuristic_refusal(const std::string& message);
DirectCollectionRefusal reader_refusal(const std::string& message, const std::optional<std::string>& reason);
// "safety_recheck_failed" with the guard's text when it is one of the known
// guard texts, else a fixed stand-in.
DirectCollectionRefusal guard_refusal(const std::string& guard_message);

class DerizizoreCollectionProvider : public DirectCollectionProvider {
 public:
  DerizizoreCollectionProvider(GuardedNativeResearchAcquisition& acquisition, FileVersionProvider& versions,
                               DerizizoreProviderConfig config);
  DirectCollectionObservation capture() override;

 private:
  DirectCollectionObservation capture_unguarded();
  GuardedNativeResearchAcquisition& acquisition_;
  FileVersionProvider& versions_;
  DerizizoreProviderConfig config_;
};

}  // namespace tovrin
