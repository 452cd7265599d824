/*
 * Finds runs of plausible (id, quantity) pairs in a byte buffer and decides which run, if any, to
 * accept as the collection. extract_candidates_from_bytes filters positions at two alignments and
 * cuts them into runs; the retainers and evaluators then pass each run through
 * normalize_candidate, which sorts it, removes repeated ids, hashes it and counts the known ids.
 * That digest serves as a candidate's identity when duplicates are dropped and when two
 * observations are compared. The retainers hold the known-id set by reference, so it must outlive
 * them. A rejected candidate is skipped, while a failed limit or threshold throws
 * HeuristicCollectionError.
 */
#include "deckworks/capture/pair_map_extractor.h"

#include "common/hashing.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <tuple>

namespace tovrin {
namespace {

const char* const INVALID_LIMITS = "Heuristic extractor inputs or limits are invalid.";
const char* const CANCELLED = "Heuristic extraction was cancelled.";
const char* const TIMED_OUT = "Heuristic extraction exceeded its time limit.";
const char* const NOT_FOUND = "No heuristic collection candidates were found.";
const char* const TOO_SMALL = "The local Arena card database is too small for heuristic validation.";
const char* const EVALUATOR_LIMITS = "Heuristic evaluator limits are invalid.";
const char* const RETENTION_LIMITS = "Candidate retention limits are invalid.";

// Copies through memcpy because the address need not be aligned for a 32-bit load; a big-endian
// host swaps the bytes afterwards so that both give the same value.
inline std::uint32_t load_le32(const unsigned char* at) {
  std::uint32_t value;
  std::memcpy(&value, at, sizeof value);
  if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap32(value);
  return value;
}

double extractor_steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Compares the known count first and the ratio only on equal counts: 600 known of 1000 entries
// beats 500 of 500. The comparison is strict, so a later equal candidate does not displace the one
// already held.
bool ranks_above(const EvaluatedCandidate& a, const EvaluatedCandidate& b) {
  return std::tie(a.known_count, a.known_ratio) > std::tie(b.known_count, b.known_ratio);
}

// std::tie yields references into the candidate, so the result is only good while that candidate
// lives unchanged. With the digest as last key, two candidates with different entries do not tie,
// which makes the order independent of arrival.
auto full_rank(const EvaluatedCandidate& c) {
  return std::tie(c.known_count, c.known_ratio, c.entry_count, c.content_sha256);
}

[[noreturn]] void refuse_confidence(const EvaluatedCandidate& best, std::int64_t valid, std::int64_t invalid) {
  char ratio[32];
  std::snprintf(ratio, sizeof ratio, "%.4f", best.known_ratio);
  throw HeuristicCollectionError(
      "The strongest heuristic candidate did not meet the known-card confidence threshold (known IDs " +
      std::to_string(best.known_count) + "/" + std::to_string(best.entry_count) + "; ratio " + ratio +
      "; valid candidates " + std::to_string(valid) + "; invalid candidates " + std::to_string(invalid) + ").");
}

// Falling short on either measure is enough: with minimums of 500 and 0.9, 480 known ids at ratio
// 1.0 fail, and so do 600 known ids among 1000 entries.
bool below_threshold(const EvaluatedCandidate& best, std::int64_t minimum_known_ids, double minimum_known_ratio) {
  return best.known_count < minimum_known_ids || best.known_ratio < minimum_known_ratio;
}

void check_evaluator_limits(const KnownArenaIds& known_ids, std::int64_t minimum_known_ids, double minimum_known_ratio,
                            std::int64_t max_quantity) {
  // The ratio test is written as a negated range so that NaN, for which both comparisons are
  // false, is refused as well.
  if (minimum_known_ids <= 0 || !(minimum_known_ratio > 0 && minimum_known_ratio <= 1) || max_quantity <= 0)
    throw HeuristicCollectionError(EVALUATOR_LIMITS);
  // After normalisation each id counts once, so a candidate can never know more ids than the set
  // holds. A smaller set could not meet the minimum, and this reports that cause before any
  // candidate is judged.
  if (static_cast<std::int64_t>(known_ids.size()) < minimum_known_ids) throw HeuristicCollectionError(TOO_SMALL);
}

// Drops the digest and the scores and keeps the normalised rows. These are already sorted and
// unique, so normalising them again later yields the same entries and digest.
HeuristicCandidate as_candidate(const EvaluatedCandidate& evaluated) { return {evaluated.entries}; }

}  // namespace

// Index k in the result stands for the pair at byte alignment + 8 * k. A trailing part shorter
// than eight bytes is ignored: 20 bytes at alignment 4 hold (20 - 4) / 8 = 2 pairs, at bytes 4 and
// 12.
std::vector<std::uint32_t> plausible_pair_positions(std::span<const unsigned char> buffer, std::size_t alignment,
                                                    std::uint32_t minimum_id, std::uint32_t maximum_id,
                                                    std::uint32_t maximum_quantity, std::size_t ceiling) {
  std::vector<std::uint32_t> positions;
  // Must come before the subtraction below, which is unsigned and would wrap to a huge pair count
  // for a buffer shorter than the alignment.
  if (buffer.size() < alignment + 8) return positions;
  const std::size_t pairs = (buffer.size() - alignment) / 8;
  const unsigned char* base = buffer.data() + alignment;
  // One unsigned compare per range: key - minimum wraps above the span when
  // the key is below the minimum, and quantity - 1 wraps for zero.
  const std::uint32_t id_span = maximum_id - minimum_id;
  // Hits are gathered in a fixed block and appended in bulk. Within one block `found` cannot
  // exceed k - start, so the write at block[found] stays inside the array.
  constexpr std::size_t BLOCK = 4096;
  std::uint32_t block[BLOCK];
  for (std::size_t start = 0; start < pairs; start += BLOCK) {
    const std::size_t end = std::min(pairs, start + BLOCK);
    std::size_t found = 0;
    for (std::size_t k = start; k < end; ++k) {
      const std::uint32_t key = load_le32(base + 8 * k);
      const std::uint32_t quantity = load_le32(base + 8 * k + 4);
      // The index is written unconditionally and `found` advances only for a plausible pair, so
      // the next pair overwrites a rejected index. This and the non-short-circuit & below keep the
      // loop body free of data-dependent branches.
      block[found] = static_cast<std::uint32_t>(k);
      // With ids 1000 to 500000 the span is 499000: key 1000 gives 0 and passes, key 500000 gives
      // 499000 and fails, key 999 wraps to 4294967295 and fails. With a maximum quantity of 400,
      // quantity 400 gives 399 and passes.
      found += static_cast<std::size_t>((key - minimum_id < id_span) & (quantity - 1u < maximum_quantity));
    }
    positions.insert(positions.end(), block, block + found);
    // Tested once per block, so the result can overshoot the ceiling by up to 4096 positions. The
    // caller recognises the excess by the size, not by a flag.
    if (positions.size() > ceiling) break;
  }
  return positions;
}

// Produces one candidate per dense run, alignment 0 first and then alignment 4, each in buffer
// order. Exceeding a ceiling throws instead of returning the candidates found so far.
ExtractionResult extract_candidates_from_bytes(std::span<const unsigned char> buffer, const ExtractionLimits& limits) {
  // The bounds on ids and quantity are what make the later casts to 32 bits lossless, and a
  // non-negative noise limit keeps gap_limit from wrapping. The negated timeout test refuses NaN
  // too.
  if (limits.minimum_candidate_rows <= 0 || limits.minimum_arena_id <= 0 ||
      limits.maximum_arena_id <= limits.minimum_arena_id || limits.maximum_arena_id > 524288 ||
      limits.maximum_quantity < 1 || limits.maximum_quantity > 400 || limits.maximum_noise_pairs < 0 ||
      limits.maximum_bytes <= 0 || limits.maximum_pair_checks <= 0 || limits.maximum_candidates <= 0 ||
      !(limits.timeout_seconds > 0))
    throw HeuristicCollectionError(INVALID_LIMITS);
  if (buffer.size() > static_cast<std::uint64_t>(limits.maximum_bytes))
    throw HeuristicCollectionError("Heuristic extraction exceeded the configured byte ceiling.");
  const auto clock = limits.clock ? limits.clock : std::function<double()>(extractor_steady_seconds);
  const auto cancelled = [&] { return limits.cancelled && limits.cancelled(); };
  const double started = clock();
  if (cancelled()) throw HeuristicCollectionError(CANCELLED);
  // Cancellation is tested before the time, so it is the error reported when both apply. An
  // elapsed time exactly equal to the limit still passes.
  const auto check_progress = [&] {
    if (cancelled()) throw HeuristicCollectionError(CANCELLED);
    if (clock() - started > limits.timeout_seconds) throw HeuristicCollectionError(TIMED_OUT);
  };

  ExtractionResult result;
  result.diagnostics.bytes_examined = static_cast<std::int64_t>(buffer.size());
  // One more than the permitted noise, because neighbouring pairs already differ by 1. With 50
  // noise pairs the limit is 51: positions 10 and 61 have 50 pairs between them and stay in one
  // run, while 10 and 62 are split.
  const auto gap_limit = static_cast<std::uint64_t>(limits.maximum_noise_pairs) + 1;
  const auto minimum_rows = static_cast<std::uint64_t>(limits.minimum_candidate_rows);
  // Pairs are eight bytes long, so starting at 0 and at 4 covers each pair that begins on a
  // multiple of four bytes from the start of the buffer.
  for (std::size_t alignment : {std::size_t{0}, std::size_t{4}}) {
    if (buffer.size() < alignment + 8) continue;
    // Both alignments share one budget. The subtraction cannot go negative, since the check below
    // throws as soon as the total passes the maximum.
    const auto remaining = static_cast<std::size_t>(limits.maximum_pair_checks - result.diagnostics.pair_checks);
    const auto positions =
        plausible_pair_positions(buffer, alignment, static_cast<std::uint32_t>(limits.minimum_arena_id),
                                 static_cast<std::uint32_t>(limits.maximum_arena_id),
                                 static_cast<std::uint32_t>(limits.maximum_quantity), remaining);
    // Only plausible positions are charged to the budget, not each pair the scan looked at.
    result.diagnostics.pair_checks += static_cast<std::int64_t>(positions.size());
    if (result.diagnostics.pair_checks > limits.maximum_pair_checks)
      throw HeuristicCollectionError("Heuristic extraction exceeded the configured pair-check ceiling.");
    check_progress();
    const unsigned char* base = buffer.data() + alignment;
    std::size_t piece = 0;
    // Runs one step past the last position so that the final run is closed by the same code as the
    // others. With no positions the body is not entered.
    for (std::size_t i = 1; i <= positions.size(); ++i) {
      if (i < positions.size() && positions[i] - positions[i - 1] <= gap_limit) continue;
      // The length counts plausible pairs, not the distance they span, so noise inside a run does
      // not help it reach the minimum. With a minimum of 30, a run of 29 is dropped.
      if (i - piece >= minimum_rows) {
        if (static_cast<std::int64_t>(result.candidates.size()) >= limits.maximum_candidates)
          throw HeuristicCollectionError("Heuristic extraction exceeded the candidate ceiling.");
        HeuristicCandidate candidate;
        candidate.rows.reserve(i - piece);
        // Copies only the plausible pairs and leaves the noise between them out. Rows stay in
        // memory order, which normalize_candidate depends on to tell which row of a repeated id is
        // the later one.
        for (std::size_t j = piece; j < i; ++j) {
          const unsigned char* at = base + 8 * static_cast<std::size_t>(positions[j]);
          candidate.rows.push_back({load_le32(at), load_le32(at + 4)});
        }
        result.candidates.push_back(std::move(candidate));
      }
      // The next run starts here even when the one just closed was too short to keep.
      piece = i;
    }
    // Also runs after the last alignment, so a cancellation or timeout during run building throws
    // rather than returning a result.
    check_progress();
  }
  result.diagnostics.candidates_found = static_cast<std::int64_t>(result.candidates.size());
  return result;
}

// The digest depends on the order of the entries, so equal collections match only if both were
// sorted first, as normalize_candidate does. No entries hash as the text [].
std::string entries_sha256(std::span<const CollectionPair> entries) {
  std::string text;
  // Four punctuation characters per entry leave ten digits for its two numbers. This is only a
  // reservation; longer entries still fit because the string grows.
  text.reserve(entries.size() * 14 + 2);
  text += '[';
  // A signed 64-bit number needs at most 20 characters, so to_chars always has room.
  char number[24];
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i) text += ',';
    text += '[';
    text.append(number, std::to_chars(number, number + sizeof number, entries[i].arena_id).ptr);
    text += ',';
    text.append(number, std::to_chars(number, number + sizeof number, entries[i].quantity).ptr);
    text += ']';
  }
  text += ']';
  return sha256_hex(text);
}

// One bad row rejects the whole candidate, and the check of all rows comes before anything is
// built. The candidate itself is not changed.
EvaluatedCandidate normalize_candidate(const HeuristicCandidate& candidate, const KnownArenaIds& known_ids,
                                       std::int64_t max_quantity) {
  if (candidate.rows.empty()) throw HeuristicCollectionError("A heuristic candidate contained no rows.");
  for (const auto& row : candidate.rows) {
    if (row.arena_id <= 0) throw HeuristicCollectionError("A heuristic candidate contained an invalid Arena ID.");
    if (row.quantity < 1 || row.quantity > max_quantity)
      throw HeuristicCollectionError("A heuristic candidate contained an implausible quantity.");
  }
  EvaluatedCandidate out;
  out.entries = candidate.rows;
  std::stable_sort(out.entries.begin(), out.entries.end(),
                   [](const CollectionPair& a, const CollectionPair& b) { return a.arena_id < b.arena_id; });
  // The stable order keeps rows of one id in memory order, so the last of
  // each run is the later row, whose quantity wins.
  std::size_t kept = 0;
  // Compacts in place; `kept` never passes i, so no unread row is overwritten. Rows (1001,1),
  // (1000,2), (1001,3) sort to (1000,2), (1001,1), (1001,3); the middle row is skipped because its
  // successor has the same id, leaving (1000,2), (1001,3).
  for (std::size_t i = 0; i < out.entries.size(); ++i) {
    if (i + 1 < out.entries.size() && out.entries[i + 1].arena_id == out.entries[i].arena_id) continue;
    out.entries[kept++] = out.entries[i];
  }
  out.entries.resize(kept);
  // Hashed after sorting and removing repeats, so runs whose raw rows differ but whose final
  // entries agree get the same digest.
  out.content_sha256 = entries_sha256(out.entries);
  out.entry_count = static_cast<std::int64_t>(out.entries.size());
  for (const auto& entry : out.entries) {
    out.total_copies += entry.quantity;
    out.known_count += known_ids.contains(entry.arena_id) ? 1 : 0;
  }
  // The refusal of empty candidates above guarantees at least one entry, so the divisor is not
  // zero.
  out.known_ratio = static_cast<double>(out.known_count) / static_cast<double>(out.entry_count);
  return out;
}

PrototypeCandidateRetainer::PrototypeCandidateRetainer(const KnownArenaIds& known_ids, std::int64_t max_quantity)
    : known_ids_(known_ids), max_quantity_(max_quantity) {
  if (max_quantity <= 0) throw HeuristicCollectionError(RETENTION_LIMITS);
}

// The retained candidate survives between calls, so candidates may be added in several batches.
// normalize_candidate throws before retained_ is touched, so an invalid candidate leaves it as it
// was; other exceptions pass through to the caller.
void PrototypeCandidateRetainer::add(const std::vector<HeuristicCandidate>& candidates) {
  for (const auto& candidate : candidates) {
    try {
      auto evaluated = normalize_candidate(candidate, known_ids_, max_quantity_);
      if (!retained_ || ranks_above(evaluated, *retained_)) retained_ = std::move(evaluated);
    } catch (const HeuristicCollectionError&) {
    }
  }
}

// Returns no candidate or one, as a copy with normalised rows rather than the rows that were
// added.
std::vector<HeuristicCandidate> PrototypeCandidateRetainer::candidates() const {
  if (!retained_) return {};
  return {as_candidate(*retained_)};
}

// Judges a single observation: the best valid candidate must pass both thresholds, and no distance
// to a second-best is required. Invalid candidates are only counted, for the refusal message.
HeuristicCollectionResult evaluate_prototype_candidates(const std::vector<HeuristicCandidate>& candidates,
                                                        const KnownArenaIds& known_ids, std::int64_t minimum_known_ids,
                                                        double minimum_known_ratio, std::int64_t max_quantity) {
  check_evaluator_limits(known_ids, minimum_known_ids, minimum_known_ratio, max_quantity);
  std::optional<EvaluatedCandidate> best;
  std::int64_t valid = 0;
  std::int64_t invalid = 0;
  for (const auto& candidate : candidates) {
    try {
      auto evaluated = normalize_candidate(candidate, known_ids, max_quantity);
      ++valid;
      if (!best || ranks_above(evaluated, *best)) best = std::move(evaluated);
    } catch (const HeuristicCollectionError&) {
      ++invalid;
    }
  }
  if (!best) throw HeuristicCollectionError(NOT_FOUND);
  // Judged on the whole candidate, before its unknown ids are removed below; afterwards the share
  // of known ids would be 1.
  if (below_threshold(*best, minimum_known_ids, minimum_known_ratio)) refuse_confidence(*best, valid, invalid);
  HeuristicCollectionResult result;
  result.algorithm_version = ALGORITHM_VERSION;
  // Unknown ids are dropped from the accepted result, so the copies and the digest are computed
  // again over what remains and differ from the winner's when something was dropped.
  for (const auto& entry : best->entries)
    if (known_ids.contains(entry.arena_id)) {
      result.entries.push_back(entry);
      result.total_copies += entry.quantity;
    }
  result.content_sha256 = entries_sha256(result.entries);
  result.known_count = static_cast<std::int64_t>(result.entries.size());
  // Keeps the ratio of the unfiltered winner: 950 known ids among 1000 entries give a result of
  // 950 entries with ratio 0.95.
  result.known_ratio = best->known_ratio;
  // One count and one empty margin stand for the single observation; no runner-up is tracked here.
  result.observation_candidate_counts = {valid};
  result.runner_up_known_margins = {std::nullopt};
  result.repeated_observations_match = false;
  return result;
}

BoundedCandidateRetainer::BoundedCandidateRetainer(const KnownArenaIds& known_ids, std::int64_t maximum_retained,
                                                   std::int64_t max_quantity)
    : known_ids_(known_ids), maximum_retained_(maximum_retained), max_quantity_(max_quantity) {
  if (maximum_retained <= 0 || max_quantity <= 0) throw HeuristicCollectionError(RETENTION_LIMITS);
}

// Once full, each new distinct candidate competes with the weakest one held, so the set ends as
// the top maximum_retained of all valid candidates added, whatever their order.
void BoundedCandidateRetainer::add(const std::vector<HeuristicCandidate>& candidates) {
  for (const auto& candidate : candidates) {
    EvaluatedCandidate evaluated;
    try {
      evaluated = normalize_candidate(candidate, known_ids_, max_quantity_);
    } catch (const HeuristicCollectionError&) {
      continue;
    }
    // A candidate that was displaced earlier is no longer found here, but it ranks below
    // everything now held and is refused again by the comparison at the end.
    const bool seen = std::any_of(retained_.begin(), retained_.end(), [&](const EvaluatedCandidate& kept) {
      return kept.content_sha256 == evaluated.content_sha256;
    });
    if (seen) continue;
    if (static_cast<std::int64_t>(retained_.size()) < maximum_retained_) {
      retained_.push_back(std::move(evaluated));
      continue;
    }
    auto lowest = std::min_element(retained_.begin(), retained_.end(),
                                   [](const auto& a, const auto& b) { return full_rank(a) < full_rank(b); });
    if (full_rank(evaluated) > full_rank(*lowest)) *lowest = std::move(evaluated);
  }
}

// Sorts pointers so that entries are copied once, into the result. Digests are unique among the
// retained candidates, so no two rank equal and an unstable sort still gives one fixed order.
std::vector<HeuristicCandidate> BoundedCandidateRetainer::candidates() const {
  std::vector<const EvaluatedCandidate*> order;
  for (const auto& kept : retained_) order.push_back(&kept);
  std::sort(order.begin(), order.end(), [](const auto* a, const auto* b) { return full_rank(*a) > full_rank(*b); });
  std::vector<HeuristicCandidate> out;
  for (const auto* kept : order) out.push_back(as_candidate(*kept));
  return out;
}

std::vector<HeuristicCandidate> retain_strongest_candidates(const std::vector<HeuristicCandidate>& candidates,
                                                            const KnownArenaIds& known_ids,
                                                            std::int64_t maximum_retained, std::int64_t max_quantity) {
  BoundedCandidateRetainer retainer(known_ids, maximum_retained, max_quantity);
  retainer.add(candidates);
  return retainer.candidates();
}

namespace {

// `margin` is the winner's lead in known ids over the second distinct candidate; it stays empty
// when there was no second one.
struct ObservationWinner {
  EvaluatedCandidate winner;
  std::int64_t distinct_valid = 0;
  std::optional<std::int64_t> margin;
};

// Applies the full acceptance test to one observation: drop invalid and duplicate candidates, rank
// the rest, then require both the thresholds and a sufficient lead over the runner-up.
ObservationWinner observation_winner(const std::vector<HeuristicCandidate>& candidates, const KnownArenaIds& known_ids,
                                     std::int64_t minimum_known_ids, double minimum_known_ratio,
                                     std::int64_t minimum_margin, std::int64_t max_quantity) {
  std::vector<EvaluatedCandidate> distinct;
  std::optional<std::string> first_failure;
  std::int64_t invalid = 0;
  for (const auto& candidate : candidates) {
    try {
      auto evaluated = normalize_candidate(candidate, known_ids, max_quantity);
      // Duplicates must go before the lead is measured. Two copies of the same table would
      // otherwise be winner and runner-up with a margin of 0, and any positive minimum would
      // refuse them.
      const bool seen = std::any_of(distinct.begin(), distinct.end(), [&](const EvaluatedCandidate& kept) {
        return kept.content_sha256 == evaluated.content_sha256;
      });
      if (!seen) distinct.push_back(std::move(evaluated));
    } catch (const HeuristicCollectionError& error) {
      ++invalid;
      if (!first_failure) first_failure = error.what();
    }
  }
  // The first rejection reason surfaces only when no candidate was valid; with no candidates at
  // all the general message is used.
  if (distinct.empty()) throw HeuristicCollectionError(first_failure ? *first_failure : NOT_FOUND);
  std::stable_sort(distinct.begin(), distinct.end(),
                   [](const auto& a, const auto& b) { return full_rank(a) > full_rank(b); });
  ObservationWinner out;
  out.distinct_valid = static_cast<std::int64_t>(distinct.size());
  if (below_threshold(distinct[0], minimum_known_ids, minimum_known_ratio))
    refuse_confidence(distinct[0], out.distinct_valid, invalid);
  if (distinct.size() >= 2) {
    // Cannot be negative, because the known count is the first sort key. With a minimum of 100,
    // 2400 known ids against 2350 leave a margin of 50 and are refused, while a lone candidate
    // skips the test.
    out.margin = distinct[0].known_count - distinct[1].known_count;
    if (*out.margin < minimum_margin)
      throw HeuristicCollectionError(
          "The strongest heuristic candidate was not sufficiently separated from the runner-up.");
  }
  out.winner = std::move(distinct[0]);
  return out;
}

}  // namespace

// Each observation must yield an acceptable winner on its own before the two are compared; a
// failure in either one throws.
HeuristicCollectionResult evaluate_repeated_candidates(const std::vector<HeuristicCandidate>& first,
                                                       const std::vector<HeuristicCandidate>& second,
                                                       const KnownArenaIds& known_ids, std::int64_t minimum_known_ids,
                                                       double minimum_known_ratio,
                                                       std::int64_t minimum_runner_up_known_margin,
                                                       std::int64_t max_quantity) {
  if (minimum_runner_up_known_margin < 0) throw HeuristicCollectionError(EVALUATOR_LIMITS);
  check_evaluator_limits(known_ids, minimum_known_ids, minimum_known_ratio, max_quantity);
  const auto a = observation_winner(first, known_ids, minimum_known_ids, minimum_known_ratio,
                                    minimum_runner_up_known_margin, max_quantity);
  const auto b = observation_winner(second, known_ids, minimum_known_ids, minimum_known_ratio,
                                    minimum_runner_up_known_margin, max_quantity);
  // Equal digests mean the same ids with the same quantities, so one changed quantity between the
  // observations is enough to refuse.
  if (a.winner.content_sha256 != b.winner.content_sha256)
    throw HeuristicCollectionError("The two heuristic collection observations did not produce the same winner.");
  HeuristicCollectionResult result;
  result.algorithm_version = ALGORITHM_VERSION;
  // Unlike evaluate_prototype_candidates, this keeps the winner's unknown ids, so known_count can
  // be smaller than the number of entries.
  result.entries = a.winner.entries;
  result.content_sha256 = a.winner.content_sha256;
  result.known_count = a.winner.known_count;
  result.known_ratio = a.winner.known_ratio;
  result.total_copies = a.winner.total_copies;
  result.observation_candidate_counts = {a.distinct_valid, b.distinct_valid};
  result.runner_up_known_margins = {a.margin, b.margin};
  result.repeated_observations_match = true;
  return result;
}

}  // namespace tovrin
