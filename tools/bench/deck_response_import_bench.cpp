// Cost of importing and validating the largest answer the import accepts:
// two proposals padded by long assumptions to 50 MiB, against parsing the
// same bytes with parse_json_untrusted in the same run.  The import parses
// them too, so the ratio is what the shape checks, the rebuilt record, its
// contract check and the local validation add.  Goal: at most 3 times the
// parse.  Prints the peak resident memory.
#include <sys/resource.h>

#include <cstdio>
#include <string>

#include "bench_timing.h"
#include "common/json.h"
#include "deckworks/deck_building/deck_response_import.h"
#include "state/record_contracts.h"
// The deck-building tests' records: one consistent request, snapshot and card.
#include "../../tests/state/contract_fixtures.h"

namespace {

using tovrin::Json;

constexpr const char* KEY = "logical:lightning-strike";

double peak_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

std::string padded_answer() {
  Json proposals = Json::array();
  for (const char* outcome : {"no_crafts", "within_budget"}) {
    proposals.push_back(
        {{"outcome_type", outcome},
         {"title", "Strike"},
         {"format_claim", "standard"},
         {"zones",
          {{"commanders", Json::array()},
           {"companions", Json::array()},
           {"mainboard", Json::array({{{"card_ref", {{"logical_card_id", "lightning-strike"}}}, {"quantity", 4}}})},
           {"sideboard", Json::array()}}},
         {"strategy_summary", "Burn."},
         {"preference_fit_explanation", {"Red."}},
         {"craft_claims", Json::array()},
         {"substitution_claims", Json::array()},
         {"assumptions", Json::array()},
         {"uncertainties", Json::array()},
         {"briefing_draft", Json::object()}});
  }
  Json answer{{"schema", "tovrin-deck-proposal-response/1"},
              {"request_id", tovrin::contract_fixtures::REQUEST_ID},
              {"response_warnings", Json::array()},
              {"proposals", proposals}};
  const std::size_t base = answer.dump().size();
  const std::size_t assumption_bytes = 4096;
  const std::size_t count = (tovrin::MAX_DECK_RESPONSE_BYTES - base - 64) / (assumption_bytes + 3) / 2;
  for (Json& proposal : answer["proposals"]) {
    for (std::size_t i = 0; i < count; ++i) proposal["assumptions"].push_back(std::string(assumption_bytes, 'a'));
  }
  return answer.dump();
}

}  // namespace

int main() {
  const std::string raw = padded_answer();
  tovrin::DeckResponseImportInput input;
  input.request = tovrin::contract_fixtures::deck_build_request();
  input.snapshot = tovrin::contract_fixtures::collection_snapshot();
  input.allowed_card_refs = Json{{KEY, tovrin::contract_fixtures::card_ref(68500, "m19-152")}};
  input.card_facts = Json{{KEY, {{"rarity", "uncommon"}, {"color_identity", {"R"}}}}};
  input.format_rules = Json{{"format_id", "standard"}, {"source_state", "current"}, {"legal_card_keys", {KEY}}};
  input.created_at_utc = "2026-03-22T13:10:00Z";

  std::size_t seen = 0;
  const double parse = tovrin::bench::best_seconds([&] { seen += tovrin::parse_json_untrusted(raw).size(); });
  const double import = tovrin::bench::best_seconds(
      [&] { seen += tovrin::import_and_validate_deck_response(raw, input).validations.size(); });

  std::printf("answer: %.1f MB (%zu)\n", static_cast<double>(raw.size()) / 1e6, seen);
  tovrin::bench::report_throughput("parse_json_untrusted", raw.size(), parse);
  tovrin::bench::report_throughput("import_and_validate_deck_response", raw.size(), import);
  std::printf("import / parse: %.2f (goal: at most 3)\n", import / parse);
  std::printf("peak resident memory: %.0f MB\n", peak_mb());
  return 0;
}
