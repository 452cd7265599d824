// Validating and staging a downloaded card-data file (gzip JSON Lines) as
// the updater does, against zlib inflating the same file alone and keeping
// nothing: staging should cost little beyond the inflate it cannot avoid.
// The text is 200 MB of Scryfall-shaped records (TOVRIN_BENCH_MB to change).
// Prints seconds, best of three, and the ratio.
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "carddata/card_data_updater.h"
#include "common/archive.h"
#include "common/files.h"
#include "common/json.h"
#include "scryfall_records.h"

namespace {

namespace fs = std::filesystem;
using tovrin::Json;
using tovrin::bench::best_seconds;

std::string card_lines(std::size_t bytes) {
  std::string text;
  text.reserve(bytes + 4096);
  for (int i = 0; text.size() < bytes; ++i) {
    const Json card = tovrin::bench::scryfall_card(i, 100000 + i);
    text += card.dump() + "\n";
  }
  return text;
}

std::size_t inflate_only(const fs::path& path) {
  gzFile in = gzopen(path.c_str(), "rb");
  if (!in) throw std::runtime_error("cannot open " + path.string());
  std::vector<char> buffer(1 << 16);
  std::size_t total = 0;
  int read = 0;
  while ((read = gzread(in, buffer.data(), static_cast<unsigned>(buffer.size()))) > 0) total += read;
  gzclose(in);
  return total;
}

}  // namespace

int main() {
  const char* mb = std::getenv("TOVRIN_BENCH_MB");
  const std::size_t bytes = static_cast<std::size_t>(mb ? std::atof(mb) : 200.0) * 1'000'000;
  const fs::path folder = fs::temp_directory_path() / ("tovrin-staging-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path download = folder / "default-cards.jsonl.gz";
  const fs::path staged = folder / "staged.jsonl";
  {
    const std::string text = card_lines(bytes);
    tovrin::write_file(download, tovrin::gzip_compress(text));
    std::printf("JSON Lines text %.1f MB, gzip %.1f MB\n", text.size() / 1e6, fs::file_size(download) / 1e6);
  }
  const tovrin::CardDataUpdaterConfig config;
  std::uint64_t records = 0;
  const double inflate = best_seconds([&] { inflate_only(download); });
  const double staging = best_seconds([&] { records = tovrin::stage_card_download(download, true, staged, config); });
  std::printf("%-44s %8.3f s\n", "zlib inflate alone", inflate);
  std::printf("%-44s %8.3f s  (%llu records)\n", "validate and stage", staging,
              static_cast<unsigned long long>(records));
  std::printf("ratio staging / inflate: %.2f\n", staging / inflate);
  fs::remove_all(folder);
  return 0;
}
