// Cost of a broad Zira Rezed package for a collection of 30,000 holdings:
// the card facts of every holding, the package preview (every member built
// and hashed) and its save as a deflated ZIP, against writing the members'
// bytes to one plain file in the same run; and the hub's listing of 20
// workflow records that each hold such a card-fact projection, against
// reading those files' bytes (the goal: at most three times the read, as
// the listing opens no ZIP and no snapshot).
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench_timing.h"
#include "carddata/card_lookup.h"
#include "common/files.h"
#include "common/hashing.h"
#include "deckworks/deck_building/deck_build_package.h"
#include "deckworks/deck_building/deck_build_request.h"
#include "deckworks/deck_building/deck_build_workflow.h"
#include "deckworks/deck_building/deck_facts.h"
#include "state/app_paths.h"

namespace {

namespace fs = std::filesystem;
// Builds a synthetic collection and a matching card lookup, then takes them through the real
// chain: request preview, card facts, package preview, saved package and workflow record. Each
// step uses the results of the one before, so the order is fixed, and only the steps under
// comparison are timed. The saved record is then copied under new ids to give the listing
// something to work through. Plain writes and reads of the same bytes serve as the yardsticks, and
// the temporary folder goes before the report.
constexpr int HOLDINGS = 30'000;

// The oracle, printing, set and collector values follow the same pattern as in lookup(), so a
// holding and its card data agree for every id. Change both together.
tovrin::Json card_ref(int id) {
  return tovrin::Json{{"arena_id", id},
                      {"canonical_name", "Card " + std::to_string(id)},
                      {"logical_card_id", "oracle-" + std::to_string(id)},
                      {"printing_id", "printing-" + std::to_string(id)},
                      {"set_code", "dmu"},
                      {"collector_number", std::to_string(id % 300)},
                      {"identity_state", "exact"}};
}

// The quantities cycle from 1 to 4, both fields alike: id 7 holds 4 copies. record_id and
// snapshot_id carry the same value.
tovrin::Json snapshot() {
  tovrin::Json holdings = tovrin::Json::array();
  for (int id = 1; id <= HOLDINGS; ++id) {
    holdings.push_back(tovrin::Json{{"card_ref", card_ref(id)},
                                    {"exact_printing_quantity", 1 + id % 4},
                                    {"logical_usable_quantity", 1 + id % 4},
                                    {"collectibility", "collectible"},
                                    {"normalization_action", "include"},
                                    {"source_refs", {"csv:" + std::to_string(id + 1)}},
                                    {"evidence_label", "observed_locally"},
                                    {"warnings", tovrin::Json::array()}});
  }
  const std::string id = "11111111-1111-4111-8111-111111111111";
  return tovrin::Json{{"schema_id", "tovrin.normalized_collection_snapshot"},
                      {"schema_version", "1.0"},
                      {"record_id", id},
                      {"created_at_utc", "2026-03-22T12:32:00Z"},
                      {"tovrin_version", tovrin::VERSION},
                      {"profile_id", "arena-profile:1"},
                      {"source_record_ids", tovrin::Json::array()},
                      {"provenance", {{"producer", "bench"}}},
                      {"validation_state", "valid"},
                      {"validation_messages", tovrin::Json::array()},
                      {"snapshot_id", id},
                      {"captured_at_utc", "2026-03-22T12:32:00Z"},
                      {"acquisition_method", "file_import"},
                      {"source_artifact", {{"sha256", std::string(64, 'a')}}},
                      {"arena_data_version", nullptr},
                      {"card_database_version", nullptr},
                      {"holdings", std::move(holdings)},
                      {"normalization_summary", tovrin::Json::object()},
                      {"plausibility_checks", tovrin::Json::array()},
                      {"replaces_snapshot_id", nullptr}};
}

// Keys are the Arena ids as decimal text, from "1" to "30000", the same range the snapshot holds.
// Every card has the same rules text, so its size hardly varies from one to the next.
tovrin::CardLookup lookup() {
  tovrin::CardLookup::Cards cards;
  for (int id = 1; id <= HOLDINGS; ++id) {
    cards[std::to_string(id)] = tovrin::Json{{"name", "Card " + std::to_string(id)},
                                             {"oracle_id", "oracle-" + std::to_string(id)},
                                             {"scryfall_id", "printing-" + std::to_string(id)},
                                             {"set", "dmu"},
                                             {"collector_number", std::to_string(id % 300)},
                                             {"rarity", "rare"},
                                             {"mana_cost", "{2}{R}"},
                                             {"cmc", 3.0},
                                             {"type_line", "Creature \u2014 Bench"},
                                             {"oracle_text", "When this creature enters, draw a card."},
                                             {"colors", {"R"}},
                                             {"legalities", {{"historic", "legal"}}}};
  }
  return tovrin::CardLookup(std::move(cards), tovrin::Json{{"format", "mtga-card-lookup-v2"}});
}

}  // namespace

int main() {
  tovrin::BuildRequestInput request;
  request.snapshot = snapshot();
  request.build_path = "describe_deck";
  request.format_id = "historic";
  request.play_mode = "best_of_three";
  request.player_request_text = "A deck from everything I own.";
  request.requested_outcomes = {"no_crafts", "within_budget", "ambitious_upgrade"};
  request.created_at_utc = "2026-03-22T12:32:00Z";
  // Made once and not timed; its request goes into the package, the workflow record and the
  // profile used for the listing.
  const tovrin::DeckBuildRequestPreview preview = tovrin::preview_deck_build_request(request);

  const tovrin::CardLookup cards = lookup();
  std::vector<long long> ids;
  for (int id = 1; id <= HOLDINGS; ++id) ids.push_back(id);
  tovrin::FactProjectionOptions facts_options;
  facts_options.format_id = "historic";
  facts_options.play_mode = "best_of_three";
  // Declared outside the timed lambda so that the last repetition's result remains for the package
  // and the workflow record. The package preview below is kept the same way.
  tovrin::FactProjection facts;
  const double facts_seconds =
      tovrin::bench::best_seconds([&] { facts = tovrin::project_deck_validation_facts(cards, ids, facts_options); });

  tovrin::DeckBuildPackageInput input;
  input.request = preview.request;
  // The same snapshot the request was made from, so that package and request describe one
  // collection.
  input.snapshot = request.snapshot;
  input.card_facts = facts.card_facts;
  input.allow_broad_collection_context = true;
  input.generated_at_utc = "2026-03-22T12:40:00Z";
  tovrin::DeckBuildPackagePreview package;
  const double preview_seconds =
      tovrin::bench::best_seconds([&] { package = tovrin::preview_deck_build_package(input); });
  std::size_t bytes = 0;
  std::string all;
  // Joined before any timing, so the plain write measures only the writing. The total is the
  // members' size before compression and the common base of the four package rates, which can
  // therefore be compared directly.
  for (const auto& [name, content] : package.files) all += content;
  bytes = all.size();

  const fs::path folder = fs::temp_directory_path() / ("tovrin-package-bench-" + std::to_string(::getpid()));
  // Shared by both timed writes so that no repetition meets an earlier one's output. With three
  // repetitions the saves go to folders 0, 1 and 2, and the plain files start at plain3.
  int run = 0;
  const double save_seconds = tovrin::bench::best_seconds([&] {
    tovrin::save_confirmed_deck_build_package(package, folder / std::to_string(run++), package.package_sha256);
  });
  const double write_seconds =
      tovrin::bench::best_seconds([&] { tovrin::write_file(folder / ("plain" + std::to_string(run++)), all); });

  const fs::path data_root = folder / "data";
  // Refers to the package in folder "0", the first save's, so this relies on run starting at 0 and
  // on the saves having been made.
  const fs::path first_record = tovrin::save_deck_build_workflow(
      data_root, preview, request.snapshot, facts,
      folder / "0" / tovrin::deck_build_package_file_name(package.package_id), package.package_sha256);
  // The limit is raised to 1 GiB (1u << 30 bytes) because the record carries the facts of all
  // 30,000 cards.
  tovrin::Json record = tovrin::parse_json_untrusted(tovrin::read_file(first_record), {.max_bytes = 1u << 30});
  std::vector<fs::path> records = {first_record};
  // Starts at 1 because the original record is the first of the 20. Each copy differs only in its
  // workflow id, which also names its file, so the two stay in step and no copy overwrites
  // another.
  for (int i = 1; i < 20; ++i) {
    record["workflow_id"] = tovrin::new_uuid4();
    records.push_back(first_record.parent_path() / (record["workflow_id"].get<std::string>() + ".json"));
    tovrin::write_file(records.back(), tovrin::canonical_json_bytes(record));
  }
  std::size_t record_bytes = 0;
  const double read_seconds = tovrin::bench::best_seconds([&] {
    // Reset for each repetition; otherwise the sum would grow with the number of runs and inflate
    // the rates below.
    record_bytes = 0;
    for (const fs::path& path : records) record_bytes += tovrin::read_file(path).size();
  });
  std::size_t rows = 0;
  const double list_seconds = tovrin::bench::best_seconds([&] {
    // Assigned, not added, so rows is the count of one listing. The copies keep the original's
    // profile, so they are looked for under the same profile id.
    rows = tovrin::list_deck_build_workflow_candidates(data_root, preview.request["profile_id"].get<std::string>())
               .rows.size();
  });
  // From here on only the numbers and the package in memory are used.
  fs::remove_all(folder);

  std::printf("broad package of %d holdings: %.1f MB in %zu members\n", HOLDINGS, static_cast<double>(bytes) / 1e6,
              package.files.size());
  tovrin::bench::report_throughput("project_deck_validation_facts", bytes, facts_seconds);
  tovrin::bench::report_throughput("preview_deck_build_package", bytes, preview_seconds);
  tovrin::bench::report_throughput("save_confirmed_deck_build_package", bytes, save_seconds);
  tovrin::bench::report_throughput("write the members' bytes", bytes, write_seconds);
  // A ratio of 2.00 means the listing took twice as long as reading the files. The row count shows
  // whether all 20 records were really listed.
  std::printf("%zu workflow records listed, %.1f MB in all; listing / read = %.2f\n", rows,
              static_cast<double>(record_bytes) / 1e6, list_seconds / read_seconds);
  // Both rates divide by the same record bytes, so they differ only through the times.
  tovrin::bench::report_throughput("list_deck_build_workflow_candidates", record_bytes, list_seconds);
  tovrin::bench::report_throughput("read the records' bytes", record_bytes, read_seconds);
  return 0;
}
