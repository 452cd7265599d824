/*
 * Checks lineage validation over a set of linked records by breaking one link at a time and
 * comparing the exact error text. Each table case starts from a fresh chain of eight records plus
 * a map that gives the sharing preview's profile, then edits either or both. lineage_outcome turns
 * the result into a string, empty for a pass. A case that targets a late rule must also keep the
 * earlier rules satisfied, so many cases change an id together with the source list and the
 * outside map.
 */
#include "state/profile_lineage.h"

#include <gtest/gtest.h>

#include <functional>

#include "state/contract_envelope.h"
#include "state/contract_fixtures.h"

namespace tovrin {
namespace {

using namespace contract_fixtures;

// The whole chain, in this order, with the sharing preview outside.
enum Place { SNAPSHOT, REQUEST, REFERENCE, PROPOSAL, VALIDATION, REVISION, BRIEFING, DEBRIEF };

// The order has to match Place: cases index records by it, and messages carry the position, so a
// fault in VALIDATION is reported at $[4].
std::vector<Json> chain() {
  return {collection_snapshot(),    deck_build_request(),     reference_deck(), ai_deck_proposal(),
          deck_validation_result(), selected_deck_revision(), deck_briefing(),  plan_aware_debrief()};
}

// Only the contract error becomes text; another exception type escapes and fails the running test.
std::string lineage_outcome(const std::vector<Json>& records, const ExternalProfiles& external) {
  try {
    validate_profile_lineage(records, external);
    return "";
  } catch (const ContractValidationError& error) {
    return error.what();
  }
}

// Moves a record out of the set and names it in the outside map instead.
void make_outside(std::vector<Json>& records, ExternalProfiles& external, Place place) {
  // The id must be read before the erase. Later records then move up one place: with SNAPSHOT
  // gone, the validation result is reported at $[3], not $[4].
  external[records[place]["record_id"].get<std::string>()] = PROFILE_ID;
  records.erase(records.begin() + place);
}

struct LineageCase {
  std::string name;
  std::function<void(std::vector<Json>&, ExternalProfiles&)> change;
  std::string message;
};

TEST(ProfileLineage, RulesAndMessages) {
  // Index 1 is the request, whose sources are the snapshot and the sharing preview, so a profile
  // mismatch in either one is reported there.
  const std::string cross = "$[1].source_record_ids: cross-profile reference ";
  const std::vector<LineageCase> cases = {
      {"whole chain", [](auto&, auto&) {}, ""},
      {"chain in reverse order", [](auto& r, auto&) { std::reverse(r.begin(), r.end()); }, ""},
      {"outside id no UUID", [](auto&, auto& e) { e["preview"] = PROFILE_ID; }, "$.external_profiles: expected UUID"},
      {"malformed record keeps its own path", [](auto& r, auto&) { r[REQUEST].erase("format_id"); },
       "$: missing fields ['format_id']"},
      {"same record twice", [](auto& r, auto&) { r.insert(r.begin() + 1, r[SNAPSHOT]); },
       "$[1].record_id: duplicate record_id"},
      {"record id used as a proposal id",
       [](auto& r, auto&) {
         // Both fields change because a reference deck's own id must equal its record_id. The swap
         // puts the proposal first, so the clash is found at the record id instead of the proposal
         // id.
         r[REFERENCE]["record_id"] = PROPOSAL_ID;
         r[REFERENCE]["reference_deck_id"] = PROPOSAL_ID;
         std::swap(r[REFERENCE], r[PROPOSAL]);
       },
       "$[3].record_id: duplicate lineage identity"},
      {"proposal id used as a record id",
       [](auto& r, auto&) { r[PROPOSAL]["proposals"][0]["proposal_id"] = REFERENCE_DECK_ID; },
       "$[3].proposals[0].proposal_id: duplicate lineage identity"},
      {"sharing preview named nowhere", [](auto&, auto& e) { e.clear(); },
       "$[1].source_record_ids: missing source record " + SHARING_PREVIEW_ID},
      {"sharing preview under another profile", [](auto&, auto& e) { e[SHARING_PREVIEW_ID] = "profile-other"; },
       cross + SHARING_PREVIEW_ID},
      {"sharing preview without a profile", [](auto&, auto& e) { e[SHARING_PREVIEW_ID] = std::nullopt; },
       cross + SHARING_PREVIEW_ID},
      {"snapshot under another profile", [](auto& r, auto&) { r[SNAPSHOT]["profile_id"] = "profile-other"; },
       cross + SNAPSHOT_ID},
      {"null profile matches only null",
       [](auto& r, auto& e) {
         // The old sources go too, since they belong to a real profile and would not match null.
         // An outside nullopt does match it.
         r[REFERENCE]["profile_id"] = nullptr;
         r[REFERENCE]["source_record_ids"] = {OTHER_ID};
         e[OTHER_ID] = std::nullopt;
       },
       ""},
      {"null profile against a profile",
       [](auto& r, auto& e) {
         r[REFERENCE]["profile_id"] = nullptr;
         r[REFERENCE]["source_record_ids"] = {OTHER_ID};
         e[OTHER_ID] = PROFILE_ID;
       },
       "$[2].source_record_ids: cross-profile reference " + OTHER_ID},
      {"subject named by its proposal set",
       [](auto& r, auto&) {
         // A subject may be named by the set's id as well as by a single proposal's. The sources
         // follow, as a validation result must list its subject and snapshot.
         r[VALIDATION]["subject_id"] = PROPOSAL_SET_ID;
         r[VALIDATION]["source_record_ids"] = {PROPOSAL_SET_ID, SNAPSHOT_ID};
       },
       ""},
      {"subject of another kind", [](auto& r, auto&) { r[VALIDATION]["subject_type"] = "reference_deck"; },
       "$[4].subject_id: does not resolve to declared subject_type"},
      {"snapshot only outside", [](auto& r, auto& e) { make_outside(r, e, SNAPSHOT); },
       "$[3].snapshot_id: does not resolve to a collection snapshot"},
      {"validation result only outside", [](auto& r, auto& e) { make_outside(r, e, VALIDATION); },
       "$[4].validation_id: does not resolve to a validation result"},
      {"ready to build on a failed validation", [](auto& r, auto&) { r[VALIDATION]["overall_result"] = "over_budget"; },
       "$[5].selection_state: ready_to_build requires passing validation"},
      {"draft on a failed validation",
       [](auto& r, auto&) {
         // The same failed result blocks ready_to_build in the case above, but a draft may rest on
         // it.
         r[VALIDATION]["overall_result"] = "over_budget";
         r[REVISION]["selection_state"] = "draft";
       },
       ""},
      {"briefing only outside",
       [](auto& r, auto& e) {
         r.pop_back();  // the debrief needs the briefing too
         // Six records remain, which leaves the revision last, at index 5.
         make_outside(r, e, BRIEFING);
       },
       "$[5].briefing_id: does not resolve to a deck briefing"},
      {"briefing of another revision",
       [](auto& r, auto& e) {
         // The new id is listed as a source and known outside, so the first broken rule is the
         // revision's link to this briefing.
         r[BRIEFING]["revision_id"] = OTHER_ID;
         r[BRIEFING]["source_record_ids"] = {OTHER_ID};
         e[OTHER_ID] = PROFILE_ID;
       },
       "$[5].briefing_id: briefing governs a different revision"},
      {"revision only outside", [](auto& r, auto& e) { make_outside(r, e, REVISION); },
       "$[5].revision_id: does not resolve to a selected revision"},
      {"revision names another briefing",
       [](auto& r, auto& e) {
         // OTHER_ID replaces the briefing in both the field and the sources, because a revision
         // must list its whole lineage.
         r[REVISION]["briefing_id"] = OTHER_ID;
         r[REVISION]["source_record_ids"] = {PROPOSAL_ID, SNAPSHOT_ID, VALIDATION_ID, OTHER_ID};
         e[OTHER_ID] = PROFILE_ID;
         std::swap(r[REVISION], r[BRIEFING]);  // the briefing's rule comes first
       },
       "$[5].briefing_id: revision names a different briefing"},
      {"debrief without its briefing",
       [](auto& r, auto& e) {
         // Being known outside satisfies the source check, but the briefing itself must be in the
         // set.
         r[DEBRIEF]["briefing_id"] = OTHER_ID;
         r[DEBRIEF]["source_record_ids"] = {REVISION_ID, OTHER_ID};
         e[OTHER_ID] = PROFILE_ID;
       },
       "$[7]: debrief revision or briefing is missing"},
      {"debrief naming no briefing",
       [](auto& r, auto&) {
         // This id does resolve inside the set, to a record of another kind, so the message
         // differs from the missing one.
         r[DEBRIEF]["briefing_id"] = VALIDATION_ID;
         r[DEBRIEF]["source_record_ids"] = {REVISION_ID, VALIDATION_ID};
       },
       "$[7].briefing_id: briefing does not govern debrief revision"},
      {"debrief of a plan item the briefing lacks",
       [](auto& r, auto&) { r[DEBRIEF]["plan_comparisons"][0]["plan_item_id"] = "plan-9"; },
       "$[7].plan_comparisons[0].plan_item_id: does not resolve to the exact briefing"},
  };
  for (const LineageCase& c : cases) {
    std::vector<Json> records = chain();
    // Built anew for each case, so no edit leaks into the next.
    ExternalProfiles external{{SHARING_PREVIEW_ID, PROFILE_ID}};
    c.change(records, external);
    EXPECT_EQ(lineage_outcome(records, external), c.message) << c.name;
  }
}

TEST(ProfileLineage, SnapshotAndRequestAlone) {
  // A partial chain is valid as long as each source resolves.
  const std::vector<Json> records = {collection_snapshot(), deck_build_request()};
  EXPECT_EQ(lineage_outcome(records, {{SHARING_PREVIEW_ID, PROFILE_ID}}), "");
  EXPECT_EQ(lineage_outcome(records, {{SHARING_PREVIEW_ID, "profile-other"}}),
            "$[1].source_record_ids: cross-profile reference " + SHARING_PREVIEW_ID);
  EXPECT_EQ(lineage_outcome({}, {}), "");
}

}  // namespace
}  // namespace tovrin
