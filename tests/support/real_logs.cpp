#include "support/real_logs.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <stdexcept>

#include "carddata/card_lookup.h"
#include "common/archive.h"
#include "common/files.h"
#include "support/sanitized_tree.h"

namespace tovrin::testing {

std::vector<std::filesystem::path> real_log_archives() {
  std::vector<std::filesystem::path> found;
  std::error_code error;
  if (!std::filesystem::is_directory(real_logs_folder(), error)) return found;
  for (const auto& entry : std::filesystem::directory_iterator(real_logs_folder())) {
    const std::string name = entry.path().filename().string();
    if (name.size() > 7 && name.substr(name.size() - 7) == ".log.gz") found.push_back(entry.path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

namespace {

// One temporary folder per test process, removed when the process ends, so
// that parallel test programs never share a decompressed log.
class RealLogFolder {
 public:
  RealLogFolder()
      : folder_(std::filesystem::temp_directory_path() / ("tovrin-real-logs-" + std::to_string(::getpid()))) {}
  ~RealLogFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  RealLogFolder(const RealLogFolder&) = delete;
  RealLogFolder& operator=(const RealLogFolder&) = delete;

  // A path for a scratch file of this process.
  std::filesystem::path scratch(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::filesystem::create_directories(folder_);
    return folder_ / name;
  }

  std::filesystem::path log(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto known = plain_.find(name);
    if (known != plain_.end()) return known->second;
    const auto packed = real_logs_folder() / (name + ".log.gz");
    if (!std::filesystem::exists(packed)) return {};
    std::filesystem::create_directories(folder_);
    const auto plain = folder_ / (name + ".log");
    write_file(plain, read_gzip_file(packed));
    plain_.emplace(name, plain);
    return plain;
  }

 private:
  std::filesystem::path folder_;
  std::mutex mutex_;
  std::map<std::string, std::filesystem::path> plain_;
};

RealLogFolder& real_log_folder() {
  static RealLogFolder folder;
  return folder;
}

}  // namespace

std::filesystem::path real_log(const std::string& name) { return real_log_folder().log(name); }

namespace {

// The sanitized tree's shares of the real logs (sanitized_tree.h): in each
// family, the tests that go through every log, and the logs each of them
// runs there.  Every log a family names is run by at least two of its
// tests; a log no family names (a new one in the shared folder) runs in
// every test.
struct RealLogShare {
  std::string_view test;
  std::vector<std::string_view> logs;
};
using RealLogFamily = std::vector<RealLogShare>;

constexpr std::string_view STANDARD_BO1 = "session_2026-02-23_0000_standard-bo1";
constexpr std::string_view DRAFT_ONLY = "session_2026-03-06_0000_pick2-draft-only";
constexpr std::string_view TRADITIONAL_BO3 = "session_2026-03-11_2124_trad-standard-bo3";
constexpr std::string_view DETAILED_LOGS_DISABLED = "session_2026-03-15_1157_detailed_logs_disabled";
constexpr std::string_view DEBUG = "session_2026-03-22_1232_debug";
constexpr std::string_view FIREWALL = "session_2026-04-11_1835_firewall";
constexpr std::string_view SEALED = "session_2026-05-01_1751_sealed-matches";
constexpr std::string_view BRAWL = "session_2026-06-17_1708_brawl";

const std::vector<RealLogFamily>& sanitized_real_log_families() {
  static const std::vector<RealLogFamily> families = [] {
    std::vector<RealLogFamily> made = {
        // The reconstruction's replays.  The zone and turn files replay the
        // debug, firewall, Brawl, Bo1 and Sealed logs for cases of their own
        // anyway (once per process), so those logs fall to them.
        {{"reconstruction/real_logs_zones", {DEBUG, FIREWALL, BRAWL, DRAFT_ONLY, DETAILED_LOGS_DISABLED}},
         {"reconstruction/real_logs_turns", {DEBUG, STANDARD_BO1, SEALED, TRADITIONAL_BO3, DETAILED_LOGS_DISABLED}},
         {"reconstruction/real_logs_decks", {STANDARD_BO1, TRADITIONAL_BO3, FIREWALL, DRAFT_ONLY}},
         {"reconstruction/real_logs_narrative", {TRADITIONAL_BO3, SEALED, BRAWL, DRAFT_ONLY, DETAILED_LOGS_DISABLED}},
         // The one walk against the separate replays keeps the Sealed
         // log's undo, the Brawl log's queued states and the firewall's
         // unfinished games; its other test walks the debug log.
         {"reconstruction/game_replays", {STANDARD_BO1, TRADITIONAL_BO3, FIREWALL, SEALED, BRAWL}}},
        // The whole parse (analysis/real_logs_notes parses the debug log as
        // well, in both trees).
        {{"analysis/real_logs_import", {STANDARD_BO1, DRAFT_ONLY, DEBUG, DETAILED_LOGS_DISABLED}},
         {"analysis/real_logs_parse", {DEBUG, TRADITIONAL_BO3, FIREWALL, BRAWL}},
         {"analysis/real_logs_analysis", {STANDARD_BO1, TRADITIONAL_BO3, SEALED, DRAFT_ONLY}},
         {"analysis/real_logs_session", {SEALED, FIREWALL, BRAWL, DETAILED_LOGS_DISABLED}}},
    };
    for (const RealLogFamily& family : made) {
      std::map<std::string_view, int> runs;
      for (const RealLogShare& share : family) {
        for (std::string_view log : share.logs) ++runs[log];
      }
      for (const auto& [log, count] : runs) {
        if (count < 2) {
          throw std::logic_error("The sanitized tree runs the real log " + std::string(log) + " in " +
                                 std::to_string(count) + " test of its family (" + std::string(family[0].test) +
                                 "'s); every log needs two.");
        }
      }
    }
    return made;
  }();
  return families;
}

}  // namespace

bool real_log_in_this_tree(std::string_view test, std::string_view log) {
  for (const RealLogFamily& family : sanitized_real_log_families()) {
    for (const RealLogShare& share : family) {
      if (share.test != test) continue;
      if (!in_sanitized_tree()) return true;
      if (std::find(share.logs.begin(), share.logs.end(), log) != share.logs.end()) return true;
      // A log the family does not name runs in every test.
      for (const RealLogShare& other : family) {
        if (std::find(other.logs.begin(), other.logs.end(), log) != other.logs.end()) return false;
      }
      return true;
    }
  }
  throw std::invalid_argument("No share of the real logs is set for the test " + std::string(test) + ".");
}

std::vector<std::string> real_log_cases_in_this_tree(std::string_view test, const std::vector<std::string>& logs) {
  std::vector<std::string> kept;
  for (const std::string& log : logs) {
    if (real_log_in_this_tree(test, log)) kept.push_back(log);
  }
  return kept;
}

const CardIndex& real_card_table() {
  static const CardIndex cards = [] {
    const auto table = std::filesystem::path(TOVRIN_SHARED_DIR) / "carddata" / "arena-card-ids.jsonl.gz";
    if (!std::filesystem::exists(table)) return CardIndex();
    // ctest builds it once per run for the tests that read it (see
    // tests/CMakeLists.txt); a test run on its own builds its own.
    const char* built = std::getenv("TOVRIN_REAL_CARD_LOOKUP");
    if (built != nullptr && std::filesystem::is_regular_file(built)) return load_card_index(built);
    const auto lookup = real_log_folder().scratch("arena_card_lookup.json.gz");
    build_card_lookup(table, lookup);
    return load_card_index(lookup);
  }();
  return cards;
}

}  // namespace tovrin::testing
