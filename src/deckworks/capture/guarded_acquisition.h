// One read-only pass over the game's memory, made only when the game's own
// log vouches for the moment on both sides of it: exactly one game process,
// fresh evidence of the player out of a match, on the collection, under the
// selected profile; the executable identified before the first byte is
// read; after the pass the same process, no match and no other account.
// The collection capture streams chunks to its visitor through visit_once;
// maintainer research collects them through acquire_once.
#pragma once

#include "deckworks/capture/log_safety_evidence.h"
#include "deckworks/capture/memory_reader.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tovrin {

inline constexpr double MAXIMUM_EVIDENCE_AGE_SECONDS = 600;

struct StreamingResearchAcquisition {
  std::string process_image_path;
  std::string match_state;
  std::string collection_state;
  bool profile_binding_confirmed = false;
  bool handles_closed = true;
  std::int64_t bytes_read = 0;
  std::int64_t network_requests = 0;
};

// A whole pass kept in memory: what a streamed pass reports, and the
// chunks it read.
struct ResearchAcquisition : StreamingResearchAcquisition {
  std::vector<MemoryChunk> chunks;
};

class GuardedAcquisitionConfigError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

using ImageValidator = std::function<void(const std::string& image_path)>;

class GuardedNativeResearchAcquisition {
 public:
  GuardedNativeResearchAcquisition(WindowsReadOnlyMemory& memory, ArenaSafetyEvidenceProvider& safety,
                                   std::string selected_profile_id, std::function<std::string()> now_utc,
                                   double maximum_evidence_age_seconds = 10,
                                   bool allow_post_read_profile_binding = false,
                                   std::optional<std::int64_t> named_process_id = std::nullopt);

  StreamingResearchAcquisition visit_once(
      const ChunkVisitor& visitor, const ImageValidator& validator = [](const std::string&) {});
  ResearchAcquisition acquire_once();

 private:
  std::vector<ProcessDescriptor> game_processes();
  ProcessDescriptor single_game_process(const char* refusal);
  void check_before(const ArenaSafetyEvidence& evidence) const;
  void check_after(const ArenaSafetyEvidence& before, const ArenaSafetyEvidence& after) const;
  std::string image_path_of(const ProcessDescriptor& process);

  WindowsReadOnlyMemory& memory_;
  ArenaSafetyEvidenceProvider& safety_;
  std::string selected_profile_id_;
  std::function<std::string()> now_utc_;
  double maximum_evidence_age_seconds_;
  bool allow_post_read_profile_binding_;
  // When set, only the game process with this id counts: a maintainer who
  // runs a second copy of the game names the one to read.
  std::optional<std::int64_t> named_process_id_;
};

}  // namespace tovrin
