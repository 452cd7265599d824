// The pieces every normalized collection snapshot is made of, whichever way
// the collection arrived: the card definitions of the Arena ids, one holding
// per owned Arena id with its card reference, quantities, normalization and
// warnings, and the validation message shape.  The CSV import and the direct capture preview build their
// records from these, so both kinds of snapshot read the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/json.h"

namespace tovrin {

// What the card data says of one Arena id; each value is absent when the
// card record lacks it.
struct CollectionDefinition {
  std::optional<std::string> name;
  std::optional<std::string> logical_card_id;
  std::optional<std::string> printing_id;
  std::optional<std::string> set;
  std::optional<std::string> set_code;  // read when `set` is absent
  std::optional<std::string> collector_number;
};

// Arena id -> definition.
using CollectionDefinitions = std::unordered_map<std::int64_t, CollectionDefinition>;

// What Arena's own card database says of a captured id.
struct HoldingClassification {
  std::string normalization_action;  // "pool", "exclude", "include" or "manual_review"
  std::string collectibility;
  std::optional<std::string> name;
};

struct HoldingSource {
  std::int64_t arena_id = 0;
  std::int64_t quantity = 0;
  std::string source_ref;  // "csv:<row>", "direct:<n>"
  // A definition that names the card, or null: the holding is then
  // unresolved.
  const CollectionDefinition* definition = nullptr;
  const HoldingClassification* classification = nullptr;
  // The warning an unresolved or review-bound holding carries.
  std::string_view review_message;
};

// {code, message, severity "warning", field}.
Json collection_warning(std::string_view code, std::string message, std::string_view field);

// The definition of `arena_id` when it names the card, else null.
const CollectionDefinition* resolved_definition(const CollectionDefinitions& definitions, std::int64_t arena_id);

// One holding.  Without a classification a resolved holding is included and
// collectible, an unresolved one left for manual review.
Json collection_holding(const HoldingSource& source);

// Whether the holding counts as unresolved in the summary.
bool holding_needs_review(const HoldingSource& source);

// The usable quantity the holding gets.
std::int64_t holding_usable_quantity(const HoldingSource& source);

// What distinguishes one snapshot record from another; the envelope, the
// validation state and its message follow from these.
struct SnapshotRecordParts {
  std::string snapshot_id;
  std::string created_at_utc;
  std::string profile_id;
  const char* producer = "";
  std::string source_adapter;
  Json card_definition_source = Json::object();
  std::size_t unresolved_records = 0;
  std::string captured_at_utc;
  const char* acquisition_method = "";
  Json source_artifact;
  Json arena_data_version;
  Json card_database_version;
  Json holdings;
  Json normalization_summary;
  std::vector<const char*> plausibility_checks;  // each passed
  std::optional<std::string> replaces_snapshot_id;
};

// The preview record, checked against its contract (ContractValidationError
// passes through).
Json collection_snapshot_record(SnapshotRecordParts parts);

}  // namespace tovrin
