/*
 * Checks a set of records as one connected story in three passes over the same span. The first
 * validates each record alone and indexes its identities, the second resolves each source id and
 * compares profiles, the third follows the links particular to some kinds. The passes share two
 * indexes from id to position, and each pass finishes for the whole set before the next begins,
 * since a record may name one that stands later. The first fault ends the check with an exception.
 */
#include "state/profile_lineage.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "state/record_contracts.h"

namespace tovrin {

namespace {

// Every field read here has passed validate_contract, so its type is known
// (validated_text).
std::optional<std::string_view> profile_of(const Json& record) {
  // None is a value in its own right here: check_sources compares two of these results, and two
  // records without a profile match.
  const Json& profile = json_member(record, "profile_id");
  if (profile.is_null()) return std::nullopt;
  return profile.get_ref<const std::string&>();
}

bool is_kind(const Json& record, std::string_view schema_id) {
  return validated_text(record, "schema_id") == schema_id;
}

class Lineage {
 public:
  Lineage(std::span<const Json> records, const ExternalProfiles& external) : records_(records), external_(external) {}

  void check() {
    for (const auto& [id, profile] : external_) check_uuid(Json(id), "$.external_profiles");
    for (std::size_t i = 0; i < records_.size(); ++i) register_record(i);
    for (std::size_t i = 0; i < records_.size(); ++i) check_sources(i);
    for (std::size_t i = 0; i < records_.size(); ++i) check_links(i);
  }

 private:
  // The supplied record whose record_id is `id` and whose kind is
  // `schema_id`; null when there is none.
  const Json* record_of_kind(std::string_view id, std::string_view schema_id) const {
    // A record of another kind gives null just like an unknown id. Outside records are not
    // consulted, so an id in external_ can satisfy check_sources but not a link resolved here.
    const auto found = by_record_id_.find(id);
    if (found == by_record_id_.end() || !is_kind(records_[found->second], schema_id)) return nullptr;
    return &records_[found->second];
  }

  // The record a lineage identity (a record id, or a proposal id standing
  // for its proposal set) belongs to; null when none.
  const Json* record_of_identity(std::string_view id) const {
    const auto found = identities_.find(id);
    return found == identities_.end() ? nullptr : &records_[found->second];
  }

  void register_record(std::size_t index) {
    const Json& record = records_[index];
    validate_contract(record);
    const std::string place = element_path("$", index);
    const std::string& record_id = validated_text(record, "record_id");
    if (by_record_id_.contains(record_id)) fail_contract(place + ".record_id", "duplicate record_id");
    // Reached when an earlier proposal set used this id for one of its proposals. With proposal P1
    // in records_[0] and record_id P1 in records_[1], by_record_id_ has no P1 but identities_
    // does.
    if (identities_.contains(record_id)) fail_contract(place + ".record_id", "duplicate lineage identity");
    by_record_id_.emplace(record_id, index);
    identities_.emplace(record_id, index);
    if (!is_kind(record, SCHEMA_ID_AI_DECK_PROPOSAL)) return;
    const Json& proposals = json_member(record, "proposals");
    for (std::size_t j = 0; j < proposals.size(); ++j) {
      const std::string& proposal_id = validated_text(proposals[j], "proposal_id");
      // emplace leaves an existing entry alone and reports false, so this catches a proposal id
      // equal to an earlier record id, the set's own record id or another proposal. A new one maps
      // to the set's index, as a proposal has no record of its own.
      if (!identities_.emplace(proposal_id, index).second) {
        fail_contract(element_path(place + ".proposals", j) + ".proposal_id", "duplicate lineage identity");
      }
    }
  }

  void check_sources(std::size_t index) const {
    const Json& record = records_[index];
    const std::string path = element_path("$", index) + ".source_record_ids";
    const std::optional<std::string_view> profile = profile_of(record);
    // The outside map is consulted only for ids that no record or proposal in the set carries.
    for (const Json& source : json_member(record, "source_record_ids")) {
      const std::string& id = source.get_ref<const std::string&>();
      std::optional<std::string_view> source_profile;
      if (const Json* known = record_of_identity(id)) {
        source_profile = profile_of(*known);
      } else if (const auto outside = external_.find(id); outside != external_.end()) {
        // An outside record without a profile leaves source_profile empty, which matches only a
        // record whose profile_id is null.
        if (outside->second) source_profile = *outside->second;
      } else {
        fail_contract(path, "missing source record " + id);
      }
      if (source_profile != profile) fail_contract(path, "cross-profile reference " + id);
    }
  }

  void check_links(std::size_t index) const {
    const Json& record = records_[index];
    const std::string place = element_path("$", index);
    const std::string_view kind = validated_text(record, "schema_id");
    if (kind == SCHEMA_ID_DECK_VALIDATION_RESULT) {
      check_validation_result(record, place);
    } else if (kind == SCHEMA_ID_SELECTED_DECK_REVISION) {
      check_selected_revision(record, place);
    } else if (kind == SCHEMA_ID_DECK_BRIEFING) {
      const Json* revision = record_of_kind(validated_text(record, "revision_id"), SCHEMA_ID_SELECTED_DECK_REVISION);
      if (revision == nullptr) fail_contract(place + ".revision_id", "does not resolve to a selected revision");
      // Two briefings B1 and B2 may both name revision R1, but R1 names just one of them. If that
      // is B1, B2 fails here.
      if (validated_text(*revision, "briefing_id") != validated_text(record, "briefing_id")) {
        fail_contract(place + ".briefing_id", "revision names a different briefing");
      }
    } else if (kind == SCHEMA_ID_PLAN_AWARE_DEBRIEF) {
      check_debrief(record, place);
    }
  }

  void check_validation_result(const Json& record, const std::string& place) const {
    const std::string& subject_type = validated_text(record, "subject_type");
    // SUBJECT_TYPES has three words, so the last arm stands for existing_revision. For ai_proposal
    // the id may be a single proposal's or the set's own record id; both lead to the same record.
    const std::string_view subject_kind = subject_type == "ai_proposal"      ? SCHEMA_ID_AI_DECK_PROPOSAL
                                          : subject_type == "reference_deck" ? SCHEMA_ID_REFERENCE_DECK
                                                                             : SCHEMA_ID_SELECTED_DECK_REVISION;
    // A proposal id stands for its proposal set; the other subjects are
    // named by their record id, which is the only identity of their kinds.
    const Json* subject = record_of_identity(validated_text(record, "subject_id"));
    if (subject == nullptr || !is_kind(*subject, subject_kind)) {
      fail_contract(place + ".subject_id", "does not resolve to declared subject_type");
    }
    if (record_of_kind(validated_text(record, "snapshot_id"), SCHEMA_ID_COLLECTION_SNAPSHOT) == nullptr) {
      fail_contract(place + ".snapshot_id", "does not resolve to a collection snapshot");
    }
  }

  void check_selected_revision(const Json& record, const std::string& place) const {
    const Json* validation = record_of_kind(validated_text(record, "validation_id"), SCHEMA_ID_DECK_VALIDATION_RESULT);
    if (validation == nullptr) fail_contract(place + ".validation_id", "does not resolve to a validation result");
    // Only this state demands a passing result; a draft or active revision may point at a
    // validation with any outcome.
    if (validated_text(record, "selection_state") == "ready_to_build") {
      const std::string& overall = validated_text(*validation, "overall_result");
      if (std::find(PASSING_OVERALL_RESULTS.begin(), PASSING_OVERALL_RESULTS.end(), overall) ==
          PASSING_OVERALL_RESULTS.end()) {
        fail_contract(place + ".selection_state", "ready_to_build requires passing validation");
      }
    }
    const Json* briefing = record_of_kind(validated_text(record, "briefing_id"), SCHEMA_ID_DECK_BRIEFING);
    if (briefing == nullptr) fail_contract(place + ".briefing_id", "does not resolve to a deck briefing");
    if (validated_text(*briefing, "revision_id") != validated_text(record, "revision_id")) {
      fail_contract(place + ".briefing_id", "briefing governs a different revision");
    }
  }

  void check_debrief(const Json& record, const std::string& place) const {
    const std::string& revision_id = validated_text(record, "revision_id");
    const auto briefing_found = by_record_id_.find(validated_text(record, "briefing_id"));
    // The revision's kind is not tested here. The briefing must name the same revision, and the
    // briefing's own turn in check_links requires that id to be a selected revision.
    if (!by_record_id_.contains(revision_id) || briefing_found == by_record_id_.end()) {
      fail_contract(place, "debrief revision or briefing is missing");
    }
    const Json& briefing = records_[briefing_found->second];
    // The kind is tested first because records of other kinds need not have a revision_id.
    if (!is_kind(briefing, SCHEMA_ID_DECK_BRIEFING) || validated_text(briefing, "revision_id") != revision_id) {
      fail_contract(place + ".briefing_id", "briefing does not govern debrief revision");
    }
    std::unordered_set<std::string_view> plan_item_ids;
    for (const Json& item : json_member(briefing, "plan_items"))
      plan_item_ids.insert(validated_text(item, "plan_item_id"));
    const Json& comparisons = json_member(record, "plan_comparisons");
    for (std::size_t j = 0; j < comparisons.size(); ++j) {
      // Plan item ids count only within the briefing this debrief names; an id found only in
      // another briefing fails.
      if (!plan_item_ids.contains(validated_text(comparisons[j], "plan_item_id"))) {
        fail_contract(element_path(place + ".plan_comparisons", j) + ".plan_item_id",
                      "does not resolve to the exact briefing");
      }
    }
  }

  std::span<const Json> records_;
  const ExternalProfiles& external_;
  // Keys are views into the strings of records_, so the records must stay unchanged while this
  // object lives. Every registered record id is in both maps, proposal ids only in identities_.
  std::unordered_map<std::string_view, std::size_t> by_record_id_;
  std::unordered_map<std::string_view, std::size_t> identities_;
};

}  // namespace

void validate_profile_lineage(std::span<const Json> records, const ExternalProfiles& external_profiles) {
  Lineage(records, external_profiles).check();
}

}  // namespace tovrin
