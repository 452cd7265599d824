/*
 * Checks that the card files exist and that the extractor recovers a table it is given, prints the
 * findings as JSON and turns "ok" into the exit code. run_self_test initialises the runtime first,
 * because the paths it checks depend on it. The same rows fill the buffer and serve as the
 * expected answer, so the check needs no real collection.
 */
#include "desktop/launcher/self_test.h"

#include <cstdint>
#include <ostream>

#include "desktop/parse_runner.h"
#include "state/app_paths.h"
#include "state/data_root.h"

namespace tovrin {
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t ROW_COUNT = 35;
constexpr std::int64_t FIRST_ARENA_ID = 1000;
// Must not exceed ROW_COUNT, or the known table would be too short to count as a candidate.
constexpr std::int64_t MINIMUM_CANDIDATE_ROWS = 30;

void append_u32_le(std::vector<unsigned char>& bytes, std::uint32_t value) {
  // Lowest byte first: 1000, which is 0x3E8, becomes E8 03 00 00.
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<unsigned char>((value >> shift) & 0xFFu));
}

bool path_exists(const fs::path& path) {
  // With an error_code, a path that cannot be examined counts as missing instead of throwing and
  // ending the whole report.
  std::error_code error;
  return !path.empty() && fs::exists(path, error);
}

}  // namespace

std::vector<CollectionPair> self_test_rows() {
  std::vector<CollectionPair> rows;
  for (std::int64_t i = 0; i < ROW_COUNT; ++i) rows.push_back({FIRST_ARENA_ID + i, 1});
  return rows;
}

std::vector<unsigned char> self_test_buffer(const std::vector<CollectionPair>& rows) {
  std::vector<unsigned char> bytes;
  // Two four-byte numbers a row, so 35 rows take 280 bytes.
  bytes.reserve(rows.size() * 8);
  for (const CollectionPair& row : rows) {
    append_u32_le(bytes, static_cast<std::uint32_t>(row.arena_id));
    append_u32_le(bytes, static_cast<std::uint32_t>(row.quantity));
  }
  return bytes;
}

bool extractor_finds_rows(const std::vector<unsigned char>& buffer, const std::vector<CollectionPair>& rows) {
  ExtractionLimits limits;
  limits.minimum_candidate_rows = MINIMUM_CANDIDATE_ROWS;
  const ExtractionResult result = extract_candidates_from_bytes(buffer, limits);
  for (const HeuristicCandidate& candidate : result.candidates) {
    if (candidate.rows == rows) return true;
  }
  return false;
}

Json self_test_report(const Json& installation, const SelfTestPaths& paths, bool extractor_ok) {
  const bool lookup_exists = path_exists(paths.card_lookup);
  const bool overrides_exists = path_exists(paths.overrides);
  Json report = Json::object();
  report["ok"] = lookup_exists && overrides_exists && extractor_ok;
  report["installation"] = installation;
  report["settings_exists"] = path_exists(paths.settings);
  report["card_lookup_exists"] = lookup_exists;
  report["overrides_exists"] = overrides_exists;
  Json extractor = Json::object();
  extractor["ok"] = extractor_ok;
  extractor["algorithm"] = ALGORITHM_VERSION;
  report["extractor"] = std::move(extractor);
  return report;
}

int run_self_test(std::ostream& out, const platform::Environment& env) {
  const RuntimePaths runtime = initialize_runtime(noninteractive_root(env));
  const fs::path root = runtime.data_root;
  const std::vector<CollectionPair> rows = self_test_rows();
  const SelfTestPaths paths{runtime.settings, card_lookup_path(root, env), overrides_path()};
  const Json report =
      self_test_report(installation_info(root, env), paths, extractor_finds_rows(self_test_buffer(rows), rows));
  out << report_json(report, true) << "\n";
  return report["ok"].get<bool>() ? 0 : 1;
}

}  // namespace tovrin
