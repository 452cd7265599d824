// Loading the card lookup, which every parse does: the reconstruction's
// card index and CardLookup::load against gunzip plus a plain nlohmann
// parse of the same file, for the program's own lookup and for a built one
// of 100,000 records (skipped when TOVRIN_BENCH_QUICK is set).  Also times
// that build.  Prints seconds, best of three, and the peak memory (RSS) of
// each reader on its own, read in a child process so that no other
// reading's memory counts.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_timing.h"
#include "carddata/card_lookup.h"
#include "common/archive.h"
#include "common/build_config.h"
#include "common/build_paths.h"
#include "common/files.h"
#include "common/json_document.h"
#include "reconstruction/card_index.h"
#include "scryfall_records.h"

namespace {

namespace fs = std::filesystem;
using tovrin::Json;
using tovrin::bench::best_seconds;

void report(const std::string& what, double seconds) { std::printf("%-58s %8.3f s\n", what.c_str(), seconds); }

// Records for `ids` Arena ids, with a second printing of every tenth id.
void write_bulk(const fs::path& path, int ids) {
  std::string text;
  for (int i = 0; i < ids + ids / 10; ++i) {
    const int arena_id = 100000 + (i < ids ? i : (i - ids) * 10);
    const Json card = tovrin::bench::scryfall_card(i, arena_id);
    text += card.dump() + "\n";
  }
  tovrin::write_file(path, text);
}

// The peak resident memory, in MiB, of a child process that runs `read`
// and nothing else; negative when the child fails.
template <typename Read>
double peak_mib_of(Read read) {
  const pid_t pid = fork();
  if (pid == 0) {
    try {
      read();
    } catch (...) {
      _exit(1);
    }
    _exit(0);
  }
  int status = 0;
  struct rusage usage {};
  if (pid < 0 || wait4(pid, &status, 0, &usage) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void report_peak(const std::string& what, double mib) { std::printf("%-58s %8.1f MiB peak\n", what.c_str(), mib); }

void measure(const std::string& label, const fs::path& lookup) {
  std::printf("%s (%s, %.1f MB gzip)\n", label.c_str(), lookup.filename().c_str(),
              static_cast<double>(fs::file_size(lookup)) / 1e6);
  // Measured first, while this process is still small: a child starts
  // holding what its parent held.  The bare row is that starting point.
  report_peak("  memory of the bare process", peak_mib_of([] {}));
  report_peak("  memory of gunzip alone", peak_mib_of([&] { tovrin::read_gzip_file(lookup); }));
  report_peak("  memory of the card index", peak_mib_of([&] { tovrin::load_card_index(lookup); }));
  report_peak("  memory of CardLookup::load", peak_mib_of([&] { tovrin::CardLookup::load(lookup); }));
  std::size_t cards = 0;
  report("  gunzip + nlohmann parse",
         best_seconds([&] { cards = Json::parse(tovrin::read_gzip_file(lookup))["cards"].size(); }));
  report("  gunzip alone", best_seconds([&] { cards = tovrin::read_gzip_file(lookup).size(); }));
  report("  gunzip + SIMD parse into Json",
         best_seconds([&] { cards = tovrin::parse_json_document(tovrin::read_gzip_file(lookup))["cards"].size(); }));
  report("  card index (reconstruction)", best_seconds([&] { cards = tovrin::load_card_index(lookup).size(); }));
  report("  CardLookup::load", best_seconds([&] { cards = tovrin::CardLookup::load(lookup).cards().size(); }));
  std::printf("  %zu cards\n", cards);
}

}  // namespace

int main() {
  const fs::path bundled =
      fs::path(tovrin::source_resource_root()) / "data" / "reference" / "arena_card_lookup.json.gz";
  measure("The program's own lookup", bundled);

  if (std::getenv("TOVRIN_BENCH_QUICK")) return 0;
  const fs::path folder = fs::temp_directory_path() / ("tovrin-card-lookup-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  write_bulk(folder / "bulk.jsonl", 100000);
  const fs::path built = folder / "lookup-100000.json.gz";
  report("build_card_lookup of 100,000 records",
         best_seconds([&] { tovrin::build_card_lookup(folder / "bulk.jsonl", built); }));
  measure("A built lookup of 100,000 records", built);
  fs::remove_all(folder);
  return 0;
}
