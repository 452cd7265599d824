// The pair-map extractor over one 32 MiB chunk holding a planted 600-row
// run, beside a plain pass that sums the same buffer's 32-bit words in the
// same run; the goal is at most 4 times the plain pass.
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "bench_timing.h"
#include "deckworks/capture/pair_map_extractor.h"

int main() {
  using namespace tovrin;
  using bench::best_seconds;
  constexpr std::size_t SIZE = 32u * 1024u * 1024u;
  std::vector<unsigned char> buffer(SIZE);
  std::mt19937 random(7);
  for (std::size_t i = 0; i < SIZE; i += 4) {
    const std::uint32_t word = random();
    std::memcpy(buffer.data() + i, &word, 4);
  }
  for (std::uint32_t i = 0; i < 600; ++i) {
    const std::uint32_t pair[2] = {70000 + i, 1 + i % 4};
    std::memcpy(buffer.data() + SIZE / 2 + 8 * i, pair, 8);
  }

  std::uint64_t sum = 0;
  const double plain = best_seconds([&] {
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < SIZE; i += 4) {
      std::uint32_t word;
      std::memcpy(&word, buffer.data() + i, 4);
      total += word;
    }
    sum += total;
  });
  ExtractionLimits limits;
  limits.maximum_bytes = static_cast<std::int64_t>(SIZE);
  limits.timeout_seconds = 15;
  std::size_t rows = 0;
  const double extract = best_seconds([&] {
    const auto result = extract_candidates_from_bytes(buffer, limits);
    rows = result.candidates.empty() ? 0 : result.candidates[0].rows.size();
  });
  std::printf(
      "pair_map_extractor_bench: word sum of 32 MiB %.4f s; extraction %.4f s (%zu rows found); "
      "ratio %.2f (goal <= 4) [%llu]\n",
      plain, extract, rows, extract / plain, static_cast<unsigned long long>(sum & 1));
  return 0;
}
