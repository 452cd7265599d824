// The two statistics stages of a parse (historical statistics and card
// performance, each built from the game database and written with its
// files and pages) over real data roots that hold 0, 100 and 1,000 stored
// games (the roots of history_bench: the debug real log's games copied,
// then the Standard and the Brawl real logs parsed in).  Each stage runs
// in a child of its own, the best of three; the peak is the memory the
// stage adds to the process over the card index it is given.  The goal:
// each stage costs at 1,000 games no more than the plain read of what it
// selects, and its memory does not grow with the games stored.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "analysis/card_performance.h"
#include "analysis/historical_statistics.h"
#include "dashboard/card_performance_page.h"
#include "dashboard/historical_page.h"
#include "dashboard/report_shell.h"
#include "history_roots.h"

namespace fs = std::filesystem;

namespace {

using tovrin::Json;
using tovrin::bench::run_child;

double peak_mib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// One stage over `root` in this process (a child of the bench); writes
// "<seconds> <added peak MiB>" to `result`.
int run_stage(const std::string& stage, const fs::path& root, const fs::path& result) {
  const fs::path source(TOVRIN_SOURCE_DIR);
  tovrin::CardIndex cards;
  if (stage == "cards") {
    cards = tovrin::load_card_index(source / "data" / "reference" / "arena_card_lookup.json.gz");
    tovrin::apply_overrides_to_card_index(cards, source / "card_overrides.json");
  }
  const fs::path database = tovrin::bench::database_of(root), logs = root / "Deck Logs";
  const fs::path resources = tovrin::report_resource_root();
  const Json settings = Json::object();
  std::ofstream("/proc/self/clear_refs") << "5";
  const double before = peak_mib();
  const auto start = std::chrono::steady_clock::now();
  if (stage == "historical") {
    tovrin::write_historical_statistics(tovrin::build_historical_statistics(database), logs, settings,
                                        [&resources](const Json& deck, const fs::path& folder) {
                                          return tovrin::historical_html(deck, folder, resources);
                                        });
  } else {
    tovrin::write_card_performance(
        tovrin::build_card_performance(database, cards), logs, settings,
        [&resources](const Json& deck, const fs::path& folder) { return tovrin::card_html(deck, folder, resources); });
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::ofstream(result) << seconds << " " << std::max(0.0, peak_mib() - before);
  return 0;
}

struct Stage {
  double seconds = 1e30, peak_mib = 0;
};

Stage best_of_three(const std::string& stage, const fs::path& root, const fs::path& work) {
  Stage best;
  const fs::path result = work / "stage.txt";
  for (int i = 0; i < 3; ++i) {
    if (run_child({"/proc/self/exe", "--stage", stage, root.string(), result.string()}).exit_code != 0) return {};
    std::ifstream read(result);
    double seconds = 0, peak = 0;
    read >> seconds >> peak;
    best.seconds = std::min(best.seconds, seconds);
    best.peak_mib = std::max(best.peak_mib, peak);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--stage") == 0) return run_stage(argv[2], argv[3], argv[4]);
  using namespace tovrin::bench;
  HistoryWork prepared;
  if (const std::optional<int> failed = prepare_history("statistics_history_bench", prepared)) return *failed;
  const fs::path &work = prepared.folder, &brawl = prepared.brawl, &standard = prepared.standard;
  const fs::path& base = prepared.base;
  std::printf("statistics stages over roots of stored games, best of 3 (seconds, MiB added)\n");
  std::printf("  %7s %12s %10s %12s %10s\n", "games", "historical", "peak", "cards", "peak");
  for (const long long size : {0LL, 100LL, 1000LL}) {
    const fs::path root = work / ("root-" + std::to_string(size));
    if (size == 0) {
      fs::create_directories(root);
      write_settings(root);
    } else if (!make_history_root(base, root, size, standard)) {
      std::printf("statistics_history_bench: the Standard log did not parse into %lld games.\n", size);
      return 1;
    }
    if (parse_into(root, brawl).exit_code != 0) {
      std::printf("statistics_history_bench: the Brawl log did not parse into %lld games.\n", size);
      return 1;
    }
    const Stage historical = best_of_three("historical", root, work);
    const Stage cards = best_of_three("cards", root, work);
    std::printf("  %7lld %12.3f %10.1f %12.3f %10.1f\n", size, historical.seconds, historical.peak_mib, cards.seconds,
                cards.peak_mib);
    std::fflush(stdout);
    fs::remove_all(root);
  }
  fs::remove_all(work);
  return 0;
}
