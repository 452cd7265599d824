// What the returned proposal review and deck confirmation window tests
// start from: the fixture answer imported with distinct ids per series,
// a passing validation of one of its proposals, one that fails with a
// blocking finding, and the selection preview of a passing proposal.
#pragma once

#include <memory>
#include <string>

#include "deckworks/deck_building/deck_response_fixtures.h"
#include "deckworks/deck_building/deck_response_import.h"
#include "deckworks/deck_building/deck_selection.h"
#include "state/contract_fixtures.h"

namespace tovrin::proposal_review_fixtures {

using namespace deck_response_fixtures;
// The helpers build on one another, from the raw answer to a preview ready for the confirmation
// window. imported turns the answer into a proposal set, the validation helpers are tied to one
// proposal of that set by its id, and selection_preview passes both through the real
// preview_deck_selection. Fixed times and counted ids make each run give the same records.
inline const std::string SELECTED_AT = "2026-03-22T13:20:00Z";

// The counter sits behind a shared_ptr, so copies of the returned function continue one sequence.
// A fresh call starts again at 1: the third id of series 'a' is
// aaaaaaaa-0000-4000-8000-000000000003, the number being padded to 12 digits.
inline IdFactory series_ids(char series) {
  auto next = std::make_shared<int>(0);
  return [series, next]() {
    const std::string n = std::to_string(++*next);
    return std::string(8, series) + "-0000-4000-8000-" + std::string(12 - n.size(), '0') + n;
  };
}

inline Json request() { return contract_fixtures::deck_build_request(); }

inline Json imported(const Json& answer_value = answer(), char series = 'a') {
  return import_deck_response(bytes(answer_value), request(), allowed_refs(), IMPORTED_AT, series_ids(series));
}

// The stock validation is about another subject, so its subject and source ids are rewritten to
// this proposal. index must name a proposal that exists in set.
inline Json passing_validation(const Json& set, std::size_t index) {
  Json validation = contract_fixtures::deck_validation_result();
  const std::string proposal_id = set["proposals"][index]["proposal_id"];
  validation["subject_id"] = proposal_id;
  validation["source_record_ids"] = {proposal_id, contract_fixtures::SNAPSHOT_ID};
  validation["ownership_result"] = {{"total_missing", 0}};
  return validation;
}

inline Json failing_validation(const Json& set, std::size_t index, int missing) {
  Json validation = passing_validation(set, index);
  validation["overall_result"] = "over_budget";
  validation["ownership_result"] = {{"total_missing", missing}};
  validation["blocking_findings"] = Json::array({contract_fixtures::evidence_fact("over-1")});
  // The statement is fixed text: it says 3 whatever value missing has.
  validation["blocking_findings"][0]["statement"] = "Needs 3 rare wildcards.";
  return validation;
}

inline DeckResponseImportResult import_result(const Json& set, std::vector<Json> validations) {
  return DeckResponseImportResult{set, std::move(validations), false};
}

inline DeckSelectionPreview selection_preview(char series) {
  const Json set = imported(answer(), series);
  DeckSelectionInput input;
  input.proposal_set = set;
  input.validation = passing_validation(set, 0);
  input.request = request();
  input.selected_proposal_id = set["proposals"][0]["proposal_id"];
  input.allowed_definition_refs = {STRIKE_KEY};
  input.selected_at_utc = SELECTED_AT;
  // The revision's ids come from the next letter, so they cannot collide with those of the set:
  // series 'a' imports with 'a' ids and selects with 'b' ids.
  input.new_id = series_ids(static_cast<char>(series + 1));
  return preview_deck_selection(input);
}

}  // namespace tovrin::proposal_review_fixtures
