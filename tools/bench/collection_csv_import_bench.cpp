// Cost of previewing the largest collection CSV the import accepts: 100,000
// rows padded by their notes to 50 MiB, against reading and hashing the same
// file in the same run.  The preview reads and hashes it too, so the ratio
// is what decoding, parsing, building and checking the record add.  Goal: at
// most 5 times the plain read and hash.
#include <cstdio>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "bench_timing.h"
#include "common/files.h"
#include "common/hashing.h"
#include "common/json.h"
#include "deckworks/collection/collection_csv_import.h"
#include "state/record_contracts.h"

namespace {

namespace fs = std::filesystem;

std::string padded_csv() {
  const std::size_t rows = tovrin::MAX_COLLECTION_ROWS;
  const std::size_t row_bytes = (tovrin::MAX_COLLECTION_CSV_BYTES - 64) / rows;
  std::string text = "arena_id,quantity,source_note\n";
  text.reserve(tovrin::MAX_COLLECTION_CSV_BYTES);
  for (std::size_t id = 1; id <= rows; ++id) {
    std::string row = std::to_string(60000 + id) + "," + std::to_string(1 + id % 4) + ",\"note, ";
    row.append(row_bytes - row.size() - 2, 'n');
    row += "\"\n";
    text += row;
  }
  return text;
}

}  // namespace

int main() {
  const fs::path folder = fs::temp_directory_path() / ("tovrin-csv-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path csv = folder / "collection.csv";
  tovrin::write_file(csv, padded_csv());
  const std::size_t bytes = static_cast<std::size_t>(fs::file_size(csv));

  // Every other id resolves, as in a collection the card data half knows.
  tovrin::CollectionDefinitions definitions;
  for (std::size_t id = 1; id <= tovrin::MAX_COLLECTION_ROWS; id += 2) {
    definitions[static_cast<std::int64_t>(60000 + id)] = {"Card " + std::to_string(id),
                                                          "oracle-" + std::to_string(id),
                                                          "printing-" + std::to_string(id),
                                                          "DMU",
                                                          std::nullopt,
                                                          std::to_string(id % 300)};
  }

  std::size_t holdings = 0;
  const double read_and_hash = tovrin::bench::best_seconds(
      [&] { holdings += tovrin::sha256_hex(tovrin::read_regular_file(csv, tovrin::MAX_COLLECTION_CSV_BYTES)).size(); });
  const double preview = tovrin::bench::best_seconds(
      [&] { holdings = tovrin::preview_collection_csv(csv, "arena-profile:1", definitions)["holdings"].size(); });
  // The share of the contract check, which the preview ends with.
  const tovrin::Json record = tovrin::preview_collection_csv(csv, "arena-profile:1", definitions);
  const double validate = tovrin::bench::best_seconds([&] { tovrin::validate_contract(record); });
  fs::remove_all(folder);

  std::printf("collection CSV: %.1f MB, %zu holdings\n", static_cast<double>(bytes) / 1e6, holdings);
  tovrin::bench::report_throughput("read + sha256", bytes, read_and_hash);
  tovrin::bench::report_throughput("preview_collection_csv", bytes, preview);
  tovrin::bench::report_throughput("  of which validate_contract", bytes, validate);
  std::printf("preview / (read + sha256): %.2f (goal: at most 5)\n", preview / read_and_hash);
  std::printf("its snapshot file: %.1f MB\n", static_cast<double>(tovrin::canonical_json_bytes(record).size()) / 1e6);
  return 0;
}
