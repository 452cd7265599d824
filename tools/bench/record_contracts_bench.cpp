// Cost of checking an outside AI's answer at the largest size deck building
// accepts (52 MB): a plain parse of the bytes, then the parse followed by
// validate_contract, in the same run.  Prints MB/s of the text handled.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "bench_timing.h"
#include "common/hashing.h"
#include "common/json.h"
#include "state/record_contracts.h"

namespace {

using tovrin::Json;

// Assembles one large proposal set as JSON text and times three things on it: parsing, parsing
// followed by validation, and validation of a record parsed beforehand. The text grows by whole
// proposals, each made of numbered cards and facts, until the next one would pass TARGET_BYTES.
// Numbers are never reused between proposals, so their ids and card names differ throughout. All
// three rates divide by the same text size, which makes validation alone comparable with the
// parse.
constexpr std::size_t TARGET_BYTES = 52u * 1000u * 1000u;

// The low 48 bits of n fill the last group, so numbers below 2^48 give different ids; the first
// group takes the bits from 20 upwards. The fixed 4 and 8 give the text the shape of a version 4
// UUID. For n = 1000 the result is 00000000-0000-4000-8000-0000000003e8.
std::string uuid_of(std::size_t n) {
  char text[48];
  std::snprintf(text, sizeof text, "%08zx-0000-4000-8000-%012zx", (n >> 20) & 0xffffffffu, n & 0xffffffffffffu);
  return text;
}

// The name and logical id carry n whole, while the other numbers wrap to stay in a small range.
// Card 20160 gets arena_id 60160, collector number 60 and quantity 1.
Json card_entry(std::size_t n) {
  return Json{{"card_ref",
               {{"arena_id", 60000 + static_cast<int>(n % 20000)},
                {"canonical_name", "Card number " + std::to_string(n)},
                {"logical_card_id", "logical-" + std::to_string(n)},
                {"printing_id", nullptr},
                {"set_code", "DMU"},
                {"collector_number", std::to_string(n % 300)},
                {"identity_state", "exact"}}},
              {"quantity", 1 + static_cast<int>(n % 4)},
              {"entry_provenance", {{"source", "ai_answer"}, {"line", n}}}};
}

Json evidence(std::size_t n) {
  return Json{{"fact_id", "fact-" + std::to_string(n)},
              {"label", "ai_interpretation"},
              {"statement", "The curve tops out at four mana, so the deck can keep two-land hands."},
              {"source_refs", Json::array({"answer:" + std::to_string(n)})},
              {"confidence", "medium"},
              {"unknown_reason", nullptr}};
}

// Each proposal owns a block of 100 card numbers and uses 75 of them: proposal 2 has 200 to 259 in
// the mainboard and 260 to 274 in the sideboard. Facts work the same way in blocks of ten, here 20
// to 24. More than 100 cards or ten facts would run into the next proposal's block.
Json proposal(std::size_t n) {
  Json mainboard = Json::array();
  for (std::size_t i = 0; i < 60; ++i) mainboard.push_back(card_entry(n * 100 + i));
  Json sideboard = Json::array();
  for (std::size_t i = 0; i < 15; ++i) sideboard.push_back(card_entry(n * 100 + 60 + i));
  Json facts = Json::array();
  for (std::size_t i = 0; i < 5; ++i) facts.push_back(evidence(n * 10 + i));
  // Adding 1000 keeps proposal ids apart from uuid_of(1) and uuid_of(2), which name the set and
  // the request. The facts are copied because two fields use them, while the card lists are moved.
  return Json{{"proposal_id", uuid_of(n + 1000)},
              {"outcome_type", "within_budget"},
              {"title", "Proposal " + std::to_string(n)},
              {"format_claim", "standard"},
              {"strategy_summary", "Curve out with efficient creatures and finish with burn."},
              {"zones",
               {{"commanders", Json::array()},
                {"companions", Json::array()},
                {"mainboard", std::move(mainboard)},
                {"sideboard", std::move(sideboard)}}},
              {"preference_fit_explanation", facts},
              {"craft_claims", facts},
              {"substitution_claims", Json::array()},
              {"assumptions", Json::array({"The player has the basic lands."})},
              {"uncertainties", Json::array()},
              {"briefing_draft", {{"summary", "Attack early."}}}};
}

std::string proposal_set_text() {
  // The set's id goes in as both record_id and proposal_set_id, and the request's id is also the
  // one entry in source_record_ids, so each pair must change together.
  const std::string set_id = uuid_of(1);
  const std::string request_id = uuid_of(2);
  Json record{{"schema_id", "tovrin.ai_deck_proposal"},
              {"schema_version", "1.0"},
              {"record_id", set_id},
              {"created_at_utc", "2026-03-22T12:32:00Z"},
              {"tovrin_version", "2.0.2"},
              {"profile_id", "profile-main"},
              {"source_record_ids", Json::array({request_id})},
              {"provenance", {{"importer", "bench"}}},
              {"validation_state", "valid"},
              {"validation_messages", Json::array()},
              {"proposal_set_id", set_id},
              {"request_id", request_id},
              {"ai_provider_label", "bench"},
              {"raw_response_hash", {{"algorithm", "sha256"}, {"value", tovrin::sha256_hex("answer")}}},
              {"proposals", Json::array()},
              {"response_warnings", Json::array()}};
  // Whole proposals, as many as fit under the size.
  std::size_t bytes = tovrin::write_json(record, {}).size();
  // The loop ends only through the break. Adding up the size of each proposal avoids writing out
  // the whole growing record again to measure it.
  for (std::size_t n = 0;; ++n) {
    Json next = proposal(n);
    bytes += tovrin::write_json(next, {}).size() + 2;  // and its ", "
    // The proposal that would pass the limit is dropped, so the text stays at or under 52,000,000
    // bytes.
    if (bytes > TARGET_BYTES) break;
    record["proposals"].push_back(std::move(next));
  }
  return tovrin::write_json(record, {});
}

}  // namespace

int main() {
  const std::string text = proposal_set_text();
  std::printf("proposal set: %.1f MB\n", static_cast<double>(text.size()) / 1e6);
  std::size_t proposals = 0;
  const double parse_only =
      tovrin::bench::best_seconds([&] { proposals = tovrin::parse_json_untrusted(text).at("proposals").size(); });
  // The record is parsed afresh in each timed run, and its destruction at the end of the lambda
  // counts too.
  const double parse_and_validate = tovrin::bench::best_seconds([&] {
    const Json record = tovrin::parse_json_untrusted(text);
    tovrin::validate_contract(record, tovrin::SCHEMA_ID_AI_DECK_PROPOSAL);
  });
  // Parsed once outside the timing, so the last measurement holds validation alone.
  const Json record = tovrin::parse_json_untrusted(text);
  const double validate_only =
      tovrin::bench::best_seconds([&] { tovrin::validate_contract(record, tovrin::SCHEMA_ID_AI_DECK_PROPOSAL); });
  std::printf("%zu proposals\n", proposals);
  tovrin::bench::report_throughput("parse_json_untrusted", text.size(), parse_only);
  tovrin::bench::report_throughput("parse_json_untrusted + validate_contract", text.size(), parse_and_validate);
  tovrin::bench::report_throughput("validate_contract alone", text.size(), validate_only);
  return 0;
}
