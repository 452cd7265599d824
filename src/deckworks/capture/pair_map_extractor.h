// Finding the game's owned-card table in raw memory without knowing its
// layout.  A buffer is read as little-endian (u32 key, u32 quantity) pairs at
// both 4-byte alignments; dense runs of pairs that look like (Arena id,
// quantity) become candidates.  The evaluators normalise candidates, score
// them by how many ids Arena's own card database knows and accept one only
// when it is strong enough.  Nothing here keeps addresses or raw bytes, and
// nothing touches a process or a file.
//
// The capture provider feeds it one memory chunk at a time; the owner
// research tools and the launcher's self-test call it directly.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tovrin {

// Names this extraction and acceptance algorithm; observations carry it as
// their layout version and the approved game build is tied to it.
inline constexpr const char* ALGORITHM_VERSION = "pair_map_heuristic_v1";

struct CollectionPair {
  std::int64_t arena_id = 0;
  std::int64_t quantity = 0;
  bool operator==(const CollectionPair&) const = default;
};

using KnownArenaIds = std::unordered_set<std::int64_t>;

struct HeuristicCandidate {
  std::vector<CollectionPair> rows;
};

struct ExtractionDiagnostics {
  std::int64_t bytes_examined = 0;
  std::int64_t pair_checks = 0;
  std::int64_t candidates_found = 0;
  std::int64_t alignments_examined = 2;
};

struct EvaluatedCandidate {
  std::vector<CollectionPair> entries;  // one per id, ascending
  std::string content_sha256;
  std::int64_t entry_count = 0;
  std::int64_t total_copies = 0;
  std::int64_t known_count = 0;
  double known_ratio = 0;
};

struct HeuristicCollectionResult {
  std::string algorithm_version;
  std::vector<CollectionPair> entries;
  std::string content_sha256;
  std::int64_t known_count = 0;
  double known_ratio = 0;
  std::int64_t total_copies = 0;
  std::vector<std::int64_t> observation_candidate_counts;
  std::vector<std::optional<std::int64_t>> runner_up_known_margins;
  bool repeated_observations_match = false;
};

class HeuristicCollectionError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

struct ExtractionLimits {
  std::int64_t minimum_candidate_rows = 30;
  std::int64_t minimum_arena_id = 1000;
  std::int64_t maximum_arena_id = 500000;  // exclusive
  std::int64_t maximum_quantity = 400;
  std::int64_t maximum_noise_pairs = 50;
  std::int64_t maximum_bytes = 1048576;
  std::int64_t maximum_pair_checks = 1048576;
  std::int64_t maximum_candidates = 10000;
  double timeout_seconds = 2.0;
  std::function<bool()> cancelled;  // default never
  std::function<double()> clock;    // monotonic seconds; default the steady clock
};

struct ExtractionResult {
  std::vector<HeuristicCandidate> candidates;
  ExtractionDiagnostics diagnostics;
};

ExtractionResult extract_candidates_from_bytes(std::span<const unsigned char> buffer,
                                               const ExtractionLimits& limits = {});

// The positions (pair indexes) of the plausible pairs at one alignment, in
// ascending order, stopping once more than `ceiling` were found.  The kernel
// the extractor runs; exposed for the differential test and the benchmark.
std::vector<std::uint32_t> plausible_pair_positions(std::span<const unsigned char> buffer, std::size_t alignment,
                                                    std::uint32_t minimum_id, std::uint32_t maximum_id,
                                                    std::uint32_t maximum_quantity, std::size_t ceiling);

// SHA-256 hex of the entries as compact JSON: [[1000,2],[1001,1]].
std::string entries_sha256(std::span<const CollectionPair> entries);

// Throws HeuristicCollectionError for an empty candidate, an id <= 0 or a
// quantity outside 1..max_quantity; a later row for an id replaces the
// earlier quantity.
EvaluatedCandidate normalize_candidate(const HeuristicCandidate& candidate, const KnownArenaIds& known_ids,
                                       std::int64_t max_quantity = 400);

// Keeps the one candidate with the strictly greatest (known count, known
// ratio); on a tie the earlier stays.
class PrototypeCandidateRetainer {
 public:
  explicit PrototypeCandidateRetainer(const KnownArenaIds& known_ids, std::int64_t max_quantity = 400);
  void add(const std::vector<HeuristicCandidate>& candidates);
  std::vector<HeuristicCandidate> candidates() const;

 private:
  const KnownArenaIds& known_ids_;
  std::int64_t max_quantity_;
  std::optional<EvaluatedCandidate> retained_;
};

HeuristicCollectionResult evaluate_prototype_candidates(const std::vector<HeuristicCandidate>& candidates,
                                                        const KnownArenaIds& known_ids,
                                                        std::int64_t minimum_known_ids = 500,
                                                        double minimum_known_ratio = 0.9,
                                                        std::int64_t max_quantity = 400);

// Keeps the strongest distinct candidates up to `maximum_retained`, ranked by
// (known count, known ratio, entry count, entry digest).
class BoundedCandidateRetainer {
 public:
  BoundedCandidateRetainer(const KnownArenaIds& known_ids, std::int64_t maximum_retained = 512,
                           std::int64_t max_quantity = 400);
  void add(const std::vector<HeuristicCandidate>& candidates);
  // Highest rank first.
  std::vector<HeuristicCandidate> candidates() const;

 private:
  const KnownArenaIds& known_ids_;
  std::int64_t maximum_retained_;
  std::int64_t max_quantity_;
  std::vector<EvaluatedCandidate> retained_;
};

std::vector<HeuristicCandidate> retain_strongest_candidates(const std::vector<HeuristicCandidate>& candidates,
                                                            const KnownArenaIds& known_ids,
                                                            std::int64_t maximum_retained = 512,
                                                            std::int64_t max_quantity = 400);

HeuristicCollectionResult evaluate_repeated_candidates(
    const std::vector<HeuristicCandidate>& first, const std::vector<HeuristicCandidate>& second,
    const KnownArenaIds& known_ids, std::int64_t minimum_known_ids = 500, double minimum_known_ratio = 0.9,
    std::int64_t minimum_runner_up_known_margin = 100, std::int64_t max_quantity = 400);

}  // namespace tovrin
