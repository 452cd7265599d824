/*
 * Checks the path from raw memory bytes to one accepted card collection. Small helpers either pack
 * 8-byte key and quantity pairs into buffers for the scanner, or build candidates directly so that
 * ranking and acceptance rules can be tested without a scan. Expected results sit right at the
 * limits: one step inside must pass and one step outside must fail. Refusals are compared by their
 * full message text, so rewording an error in the extractor breaks these tests.
 */
#include "deckworks/capture/pair_map_extractor.h"

#include "common/hashing.h"
#include "support/error_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace tovrin {
namespace {

using Bytes = std::vector<unsigned char>;

// Appends one 8-byte record, key first, in the host's byte order. The memcpy calls matter because
// a test may have put the end of the buffer at an offset unsuitable for a direct 32-bit write.
void put_pair(Bytes& bytes, std::uint32_t key, std::uint32_t quantity) {
  const std::size_t at = bytes.size();
  bytes.resize(at + 8);
  std::memcpy(bytes.data() + at, &key, 4);
  std::memcpy(bytes.data() + at + 4, &quantity, 4);
}

// Ids rise by one per row. The defaults give pairs that pass the default limits, so a test only
// has to spell out the value it is probing.
Bytes run_of(std::size_t rows, std::uint32_t first_id = 1000, std::uint32_t quantity = 1) {
  Bytes bytes;
  for (std::size_t i = 0; i < rows; ++i) put_pair(bytes, first_id + static_cast<std::uint32_t>(i), quantity);
  return bytes;
}

// Key 7 is under the lowest plausible id and quantity 0 is under the lowest quantity, so these
// pairs never count. Each still takes 8 bytes, which leaves the alignment of whatever follows
// unchanged.
void put_noise(Bytes& bytes, std::size_t pairs) {
  for (std::size_t i = 0; i < pairs; ++i) put_pair(bytes, 7, 0);
}

std::string extraction_refusal(const std::function<void()>& call) {
  return testing::error_text<HeuristicCollectionError>(call);
}

KnownArenaIds known_range(std::int64_t first, std::int64_t count) {
  KnownArenaIds ids;
  for (std::int64_t i = 0; i < count; ++i) ids.insert(first + i);
  return ids;
}

HeuristicCandidate candidate_of(std::int64_t first_id, std::int64_t count, std::int64_t quantity = 1) {
  HeuristicCandidate candidate;
  for (std::int64_t i = 0; i < count; ++i) candidate.rows.push_back({first_id + i, quantity});
  return candidate;
}

TEST(PairMapExtractor, SelfTestBufferYieldsTheThirtyFivePairsAtAlignmentZeroOnly) {
  // 35 pairs of 8 bytes give 280 bytes. Read from offset 4, each pair becomes a quantity followed
  // by the next id, such as key 1 with quantity 1001, which fails both bounds. Both alignments are
  // examined, yet only the first yields a candidate.
  const Bytes bytes = run_of(35);
  ASSERT_EQ(bytes.size(), 280u);
  ExtractionLimits limits;
  limits.minimum_candidate_rows = 30;
  const auto result = extract_candidates_from_bytes(bytes, limits);
  ASSERT_EQ(result.candidates.size(), 1u);
  ASSERT_EQ(result.candidates[0].rows.size(), 35u);
  for (std::int64_t i = 0; i < 35; ++i) EXPECT_EQ(result.candidates[0].rows[i], (CollectionPair{1000 + i, 1}));
  EXPECT_EQ(result.diagnostics.bytes_examined, 280);
  // Offset 4 holds another 34 whole pairs, but the expected count stays at 35 rather than 69.
  EXPECT_EQ(result.diagnostics.pair_checks, 35);
  EXPECT_EQ(result.diagnostics.candidates_found, 1);
  EXPECT_EQ(result.diagnostics.alignments_examined, 2);
}

TEST(PairMapExtractor, PlausibilityBoundsAndRunShapes) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::vector<std::size_t> candidate_rows;
  };
  // 29 good rows are one short of the default minimum of 30, so the added pair alone decides
  // whether a candidate appears. The id 1000 case repeats the run's first id and still reaches 30,
  // because extraction counts rows without removing duplicates.
  const auto with_edge_pair = [](std::uint32_t key, std::uint32_t quantity) {
    Bytes bytes = run_of(29);
    put_pair(bytes, key, quantity);
    return bytes;
  };
  // Neither half of 20 rows reaches the minimum alone. A candidate therefore appears only if the
  // scanner bridges the noise, and it then has 40 rows.
  const auto two_runs = [](std::size_t noise) {
    Bytes bytes = run_of(20);
    put_noise(bytes, noise);
    const Bytes second = run_of(20, 5000);
    bytes.insert(bytes.end(), second.begin(), second.end());
    return bytes;
  };
  const std::vector<Case> cases = {
      {"29 rows", run_of(29), {}},
      {"30 rows", run_of(30), {30}},
      {"id 1000 counts", with_edge_pair(1000, 1), {30}},
      {"id 499999 counts", with_edge_pair(499999, 1), {30}},
      {"id 999 does not", with_edge_pair(999, 1), {}},
      {"id 500000 does not", with_edge_pair(500000, 1), {}},
      {"quantity 400 counts", with_edge_pair(3000, 400), {30}},
      {"quantity 0 does not", with_edge_pair(3000, 0), {}},
      {"quantity 401 does not", with_edge_pair(3000, 401), {}},
      {"50 noise pairs join", two_runs(50), {40}},
      {"51 noise pairs split", two_runs(51), {}},
      {"under 8 bytes", Bytes{1, 2, 3, 4, 5, 6, 7}, {}},
  };
  for (const auto& c : cases) {
    const auto result = extract_candidates_from_bytes(c.bytes);
    std::vector<std::size_t> rows;
    // Collecting every candidate's size makes an unexpected extra candidate fail the case as well
    // as a missing one.
    for (const auto& candidate : result.candidates) rows.push_back(candidate.rows.size());
    EXPECT_EQ(rows, c.candidate_rows) << c.name;
  }
  // The joined run holds only the plausible pairs, in memory order.
  const auto joined = extract_candidates_from_bytes(two_runs(50)).candidates.at(0).rows;
  EXPECT_EQ(joined[19], (CollectionPair{1019, 1}));
  EXPECT_EQ(joined[20], (CollectionPair{5000, 1}));
}

TEST(PairMapExtractor, UnalignedRunIsFoundAtAlignmentFour) {
  // Four filler bytes push the run off the 8-byte grid. Alignment 0 then sees keys such as 3 with
  // quantity 2001, so the single candidate must come from alignment 4.
  Bytes bytes(4, 0xff);
  const Bytes run = run_of(40, 2000, 3);
  bytes.insert(bytes.end(), run.begin(), run.end());
  const auto result = extract_candidates_from_bytes(bytes);
  ASSERT_EQ(result.candidates.size(), 1u);
  EXPECT_EQ(result.candidates[0].rows.front(), (CollectionPair{2000, 3}));
}

TEST(PairMapExtractor, RefusesHostileBuffersAndBadLimits) {
  // Each of these limit sets changes one field from its default, which ties the refusal to that
  // field. The 8-byte buffer is small enough to stay clear of the size ceiling.
  ExtractionLimits bad;
  bad.maximum_arena_id = 524289;
  ExtractionLimits zero_rows;
  zero_rows.minimum_candidate_rows = 0;
  ExtractionLimits wide_quantity;
  wide_quantity.maximum_quantity = 401;
  EXPECT_EQ(extraction_refusal([&] { extract_candidates_from_bytes(Bytes(8), bad); }),
            "Heuristic extractor inputs or limits are invalid.");
  EXPECT_EQ(extraction_refusal([&] { extract_candidates_from_bytes(Bytes(8), zero_rows); }),
            "Heuristic extractor inputs or limits are invalid.");
  EXPECT_EQ(extraction_refusal([&] { extract_candidates_from_bytes(Bytes(8), wide_quantity); }),
            "Heuristic extractor inputs or limits are invalid.");
  EXPECT_EQ(extraction_refusal([&] { extract_candidates_from_bytes(Bytes(1048577)); }),
            "Heuristic extraction exceeded the configured byte ceiling.");

  // 1,048,577 plausible pairs in one chunk.
  ExtractionLimits roomy;
  // The pairs below take 8,388,616 bytes, over the default byte ceiling. Raising it lets the call
  // get as far as the pair-check ceiling.
  roomy.maximum_bytes = 16 * 1048576;
  Bytes plausible;
  for (int i = 0; i < 1048577; ++i) put_pair(plausible, 1000, 1);
  EXPECT_EQ(extraction_refusal([&] { extract_candidates_from_bytes(plausible, roomy); }),
            "Heuristic extraction exceeded the configured pair-check ceiling.");

  // 10,000 runs pass; the 10,001st ends the call.
  ExtractionLimits small_runs;
  // With a minimum of one row, a single plausible pair is a whole candidate. The 52 noise pairs
  // after it exceed the 50 that a run can bridge, so each repetition stays separate.
  small_runs.minimum_candidate_rows = 1;
  small_runs.maximum_bytes = 16 * 1048576;
  const auto runs = [](std::size_t count) {
    Bytes bytes;
    for (std::size_t i = 0; i < count; ++i) {
      put_pair(bytes, 4000, 2);
      put_noise(bytes, 52);
    }
    return bytes;
  };
  EXPECT_EQ(extract_candidates_from_bytes(runs(10000), small_runs).candidates.size(), 10000u);
  EXPECT_EQ(extraction_refusal([&] { extract_candidates_from_bytes(runs(10001), small_runs); }),
            "Heuristic extraction exceeded the candidate ceiling.");

  ExtractionLimits stop;
  stop.cancelled = [] { return true; };
  EXPECT_EQ(extraction_refusal([&] { extract_candidates_from_bytes(run_of(30), stop); }),
            "Heuristic extraction was cancelled.");
  // The clock is read at the start and after each scan and cut, not per pair.
  ExtractionLimits slow;
  int reads = 0;
  // Successive reads return 0, 1.5 and 3.0. The refusal comes on the third, so 1.5 elapsed is
  // still accepted and 3.0 is not. An added clock read in the extractor would change when this
  // fires.
  slow.clock = [&] { return static_cast<double>(reads++) * 1.5; };
  EXPECT_EQ(extraction_refusal([&] { extract_candidates_from_bytes(run_of(30), slow); }),
            "Heuristic extraction exceeded its time limit.");
  EXPECT_EQ(reads, 3);
}

TEST(PairMapExtractor, KernelMatchesPairByPairReferenceOnSeededBuffers) {
  // The fixed seed lets a failing round be repeated with the same build.
  std::mt19937 random(38);
  for (int round = 0; round < 40; ++round) {
    // Sizes run from 3 to 20,002 bytes, so buffers too short for a pair and lengths that leave a
    // partial pair at the end can both occur.
    Bytes bytes(static_cast<std::size_t>(random() % 20000) + 3);
    for (auto& byte : bytes) byte = static_cast<unsigned char>(random());
    // Plant plausible pairs so both branches of the test are exercised.
    for (std::size_t at = random() % 8; at + 8 <= bytes.size(); at += 4 + random() % 64) {
      // Keys fall in 990 to 1009 or 499990 to 500009, and quantities in 0 to 402, so planted
      // values straddle every bound. Purely random 32-bit values would almost never be plausible.
      const std::uint32_t key = 990 + random() % 20 + (random() % 4 == 0 ? 499000 : 0);
      const std::uint32_t quantity = random() % 403;
      std::memcpy(bytes.data() + at, &key, 4);
      std::memcpy(bytes.data() + at + 4, &quantity, 4);
    }
    for (std::size_t alignment : {0u, 4u}) {
      std::vector<std::uint32_t> reference;
      // The bound is written as a sum because subtracting from an unsigned size would wrap on a
      // 3-byte buffer. The positions recorded are pair indexes, not byte offsets: at alignment 4,
      // k = 2 starts at byte 20.
      for (std::size_t k = 0; alignment + 8 * k + 8 <= bytes.size(); ++k) {
        std::uint32_t key;
        std::uint32_t quantity;
        std::memcpy(&key, bytes.data() + alignment + 8 * k, 4);
        std::memcpy(&quantity, bytes.data() + alignment + 8 * k + 4, 4);
        // The upper id bound is exclusive while the upper quantity bound is inclusive, and the
        // kernel must treat its arguments the same way.
        if (key >= 1000 && key < 500000 && quantity >= 1 && quantity <= 400)
          reference.push_back(static_cast<std::uint32_t>(k));
      }
      EXPECT_EQ(plausible_pair_positions(bytes, alignment, 1000, 500000, 400, 1u << 30), reference)
          << "round " << round << " alignment " << alignment;
    }
  }
}

TEST(PairMapExtractor, NormalisingKeepsTheLastQuantityAndHashesCompactJson) {
  // Id 1001 appears twice, so its later quantity 4 replaces 1, and the output is ordered by id
  // rather than by input. That gives 2 + 4 = 6 copies, with one of two ids known.
  HeuristicCandidate candidate{{{1001, 1}, {1000, 2}, {1001, 4}}};
  const auto evaluated = normalize_candidate(candidate, {1000});
  EXPECT_EQ(evaluated.entries, (std::vector<CollectionPair>{{1000, 2}, {1001, 4}}));
  EXPECT_EQ(evaluated.entry_count, 2);
  EXPECT_EQ(evaluated.total_copies, 6);
  EXPECT_EQ(evaluated.known_count, 1);
  EXPECT_DOUBLE_EQ(evaluated.known_ratio, 0.5);
  const std::vector<CollectionPair> pair = {{1000, 2}, {1001, 1}};
  // SHA-256 of the text [[1000,2],[1001,1]].
  EXPECT_EQ(entries_sha256(pair), sha256_hex("[[1000,2],[1001,1]]"));

  EXPECT_EQ(extraction_refusal([] { normalize_candidate({}, {}); }), "A heuristic candidate contained no rows.");
  EXPECT_EQ(extraction_refusal([] {
              normalize_candidate({{{0, 1}}}, {});
            }),
            "A heuristic candidate contained an invalid Arena ID.");
  EXPECT_EQ(extraction_refusal([] {
              normalize_candidate({{{1000, 401}}}, {});
            }),
            "A heuristic candidate contained an implausible quantity.");
}

TEST(PairMapExtractor, PrototypeRuleKeepsFirstOfTiesAndDropsUnknownIds) {
  const auto known = known_range(1000, 600);
  PrototypeCandidateRetainer retainer(known);
  // Both 40-row candidates tie on known ids, so the quantity of 1 shows that the earlier one
  // stayed. The empty candidate is passed over without an error. A later call with 41 known ids
  // still replaces the kept one, so the comparison carries across calls.
  retainer.add({candidate_of(1000, 40, 1), HeuristicCandidate{}, candidate_of(1000, 40, 2)});
  ASSERT_EQ(retainer.candidates().size(), 1u);
  EXPECT_EQ(retainer.candidates()[0].rows.front().quantity, 1);
  retainer.add({candidate_of(1000, 41)});
  EXPECT_EQ(retainer.candidates()[0].rows.size(), 41u);
  EXPECT_EQ(extraction_refusal([&] { PrototypeCandidateRetainer(known, 0); }),
            "Candidate retention limits are invalid.");

  // 500 known ids at a ratio of exactly 0.9: accepted, the unknown ones dropped.
  HeuristicCandidate edge = candidate_of(1000, 500, 2);
  // 55 unknown ids give 500 / 555, about 0.9009, and one more gives 500 / 556, about 0.8993, which
  // is refused further down. The ratio is taken before unknown ids are dropped, while the copy
  // total of 1000 counts only the 500 kept.
  for (std::int64_t i = 0; i < 55; ++i) edge.rows.push_back({900000 + i, 1});
  const auto accepted = evaluate_prototype_candidates({candidate_of(1000, 30), edge}, known);
  EXPECT_EQ(accepted.algorithm_version, ALGORITHM_VERSION);
  EXPECT_EQ(accepted.known_count, 500);
  EXPECT_EQ(accepted.entries.size(), 500u);
  EXPECT_EQ(accepted.total_copies, 1000);
  EXPECT_NEAR(accepted.known_ratio, 500.0 / 555.0, 1e-12);
  EXPECT_EQ(accepted.content_sha256, entries_sha256(accepted.entries));
  EXPECT_EQ(accepted.observation_candidate_counts, (std::vector<std::int64_t>{2}));
  ASSERT_EQ(accepted.runner_up_known_margins.size(), 1u);
  // The margin is empty even though a second candidate was supplied: this rule takes one
  // observation and reports no separation from a runner-up.
  EXPECT_FALSE(accepted.runner_up_known_margins[0]);
  EXPECT_FALSE(accepted.repeated_observations_match);

  HeuristicCandidate short_of_ratio = candidate_of(1000, 500);
  for (std::int64_t i = 0; i < 56; ++i) short_of_ratio.rows.push_back({900000 + i, 1});
  EXPECT_EQ(extraction_refusal([&] {
              evaluate_prototype_candidates({short_of_ratio, HeuristicCandidate{}}, known);
            }),
            "The strongest heuristic candidate did not meet the known-card confidence threshold (known IDs "
            "500/556; ratio 0.8993; valid candidates 1; invalid candidates 1).");
  // An empty candidate is tallied as invalid, so a list with nothing else in it ends as no
  // candidates found.
  EXPECT_EQ(extraction_refusal([&] { evaluate_prototype_candidates({HeuristicCandidate{}}, known); }),
            "No heuristic collection candidates were found.");
  EXPECT_EQ(extraction_refusal([&] { evaluate_prototype_candidates({edge}, known_range(1000, 499)); }),
            "The local Arena card database is too small for heuristic validation.");
  EXPECT_EQ(extraction_refusal([&] { evaluate_prototype_candidates({edge}, known, 500, 1.5); }),
            "Heuristic evaluator limits are invalid.");
}

TEST(PairMapExtractor, BoundedRetainerKeepsTheStrongestDistinctCandidates) {
  const auto known = known_range(1000, 600);
  // The repeated 50-row candidate must use only one of the two places; otherwise the 40-row one
  // would be pushed out. Results come strongest first, whatever the input order.
  const auto kept = retain_strongest_candidates(
      {candidate_of(1000, 30), candidate_of(1000, 50), candidate_of(1000, 50), candidate_of(1000, 40)}, known, 2);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].rows.size(), 50u);
  EXPECT_EQ(kept[1].rows.size(), 40u);
  EXPECT_EQ(extraction_refusal([&] { BoundedCandidateRetainer(known, 0); }), "Candidate retention limits are invalid.");
}

TEST(PairMapExtractor, RepeatedRuleNeedsTheSameSeparatedWinner) {
  const auto known = known_range(1000, 800);
  const auto winner = candidate_of(1000, 600, 2);
  const auto runner_up = candidate_of(1000, 450);
  // The winner listed twice in the first observation counts once, giving 2 candidates and a margin
  // of 600 - 450 = 150. The second observation has no runner-up, so its margin is empty.
  const auto result = evaluate_repeated_candidates({winner, runner_up, winner}, {winner}, known);
  EXPECT_TRUE(result.repeated_observations_match);
  EXPECT_EQ(result.entries.size(), 600u);
  EXPECT_EQ(result.observation_candidate_counts, (std::vector<std::int64_t>{2, 1}));
  EXPECT_EQ(result.runner_up_known_margins[0], std::optional<std::int64_t>(150));
  EXPECT_FALSE(result.runner_up_known_margins[1]);

  // The ids are identical and one quantity differs, so matching winners must agree on quantities
  // too.
  auto one_quantity_off = winner;
  one_quantity_off.rows[10].quantity = 3;
  EXPECT_EQ(extraction_refusal([&] { evaluate_repeated_candidates({winner}, {one_quantity_off}, known); }),
            "The two heuristic collection observations did not produce the same winner.");
  // A lead of 600 - 550 = 50 known ids is too small under the default margin, although the winner
  // alone would qualify.
  EXPECT_EQ(extraction_refusal([&] {
              evaluate_repeated_candidates({winner, candidate_of(1000, 550)}, {winner}, known);
            }),
            "The strongest heuristic candidate was not sufficiently separated from the runner-up.");
  // Here a candidate with a bad quantity ends the evaluation with its own error instead of being
  // tallied and skipped.
  EXPECT_EQ(extraction_refusal([&] {
              evaluate_repeated_candidates({HeuristicCandidate{{{1000, 0}}}}, {winner}, known);
            }),
            "A heuristic candidate contained an implausible quantity.");
  EXPECT_EQ(extraction_refusal([&] { evaluate_repeated_candidates({winner}, {winner}, known, 500, 0.9, -1); }),
            "Heuristic evaluator limits are invalid.");
}

}  // namespace
}  // namespace tovrin
