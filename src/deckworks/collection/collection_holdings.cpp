/*
 * Turns one owned card id with its quantity into a holding, and a finished list of holdings into a
 * validated snapshot record. A caller looks up the definition with resolved_definition, puts it
 * into a HoldingSource and passes that to collection_holding. The action, the usable quantity and
 * the need for review are all derived from that same source, so a caller that counts with the
 * public functions agrees with what the holding says. collection_snapshot_record then trusts the
 * caller's count of unresolved records and does not recount the holdings.
 */
#include "deckworks/collection/collection_holdings.h"

#include "common/unicode_text.h"
#include "state/app_paths.h"
#include "state/contract_envelope.h"
#include "state/record_contracts.h"

namespace tovrin {
namespace {

// Blank text counts as absent, so the record holds null rather than a string with nothing to see.
Json text_or_null(const std::optional<std::string>& value) {
  if (!value || !has_visible_text(*value)) return nullptr;
  return *value;
}

// An object of `size` members appended in order.  The keys are distinct by
// construction, so no member is looked up: a preview builds up to 100,000
// holdings of fifteen members each.
class ObjectBuilder {
 public:
  explicit ObjectBuilder(std::size_t size) : object_(Json::object()) { members().reserve(size); }
  ObjectBuilder& add(const char* key, Json value) {
    // Appends to the underlying container, past the duplicate check of the object's own insertion;
    // a repeated key would end up in the object twice.
    members().emplace_back(key, std::move(value));
    return *this;
  }
  // Empties the builder, so it comes last.
  Json take() { return std::move(object_); }

 private:
  Json::object_t::Container& members() { return object_.get_ref<Json::object_t&>(); }
  Json object_;
};

// A classification wins even when no definition was found, so "include" or "pool" can come with an
// unresolved card; the functions below test the definition separately for that reason. The view
// may point into the classification, which must outlive it.
std::string_view action_of(const HoldingSource& source) {
  if (source.classification) return source.classification->normalization_action;
  return source.definition ? "include" : "manual_review";
}

}  // namespace

Json collection_warning(std::string_view code, std::string message, std::string_view field) {
  return Json{{"code", code}, {"message", std::move(message)}, {"severity", "warning"}, {"field", field}};
}

// The pointer leads into `definitions` and is valid while that entry exists. A definition with a
// missing or blank name is treated like no definition, which lets collection_holding dereference
// the name unchecked.
const CollectionDefinition* resolved_definition(const CollectionDefinitions& definitions, std::int64_t arena_id) {
  const auto found = definitions.find(arena_id);
  if (found == definitions.end() || !found->second.name || !has_visible_text(*found->second.name)) return nullptr;
  return &found->second;
}

bool holding_needs_review(const HoldingSource& source) {
  const std::string_view action = action_of(source);
  // An excluded card never needs review, even without a definition. A defined card still does when
  // its action is "manual_review".
  return action != "exclude" && (!source.definition || action == "manual_review");
}

std::int64_t holding_usable_quantity(const HoldingSource& source) {
  const std::string_view action = action_of(source);
  // Four copies classified "pool" count as 4 with a definition and as 0 without one; "exclude" and
  // "manual_review" give 0 either way.
  return source.definition && (action == "pool" || action == "include") ? source.quantity : 0;
}

Json collection_holding(const HoldingSource& source) {
  const CollectionDefinition* definition = source.definition;
  ObjectBuilder card_ref(7);
  card_ref.add("arena_id", source.arena_id);
  if (definition) {
    Json set_code = text_or_null(definition->set);
    // The fallback also applies when `set` is present but blank, since text_or_null has made both
    // cases null.
    if (set_code.is_null()) set_code = text_or_null(definition->set_code);
    card_ref.add("canonical_name", *definition->name)
        .add("logical_card_id", text_or_null(definition->logical_card_id))
        .add("printing_id", text_or_null(definition->printing_id))
        .add("set_code", std::move(set_code))
        .add("collector_number", text_or_null(definition->collector_number))
        .add("identity_state", "exact");
  } else {
    // Without a definition the name is for display only: the classified one if visible, else one
    // built from the id, such as "Unknown Arena card 123". The state stays "unresolved" in both
    // cases.
    const std::optional<std::string> classified_name =
        source.classification ? source.classification->name : std::nullopt;
    card_ref
        .add("canonical_name", classified_name && has_visible_text(*classified_name)
                                   ? *classified_name
                                   : "Unknown Arena card " + std::to_string(source.arena_id))
        .add("logical_card_id", nullptr)
        .add("printing_id", nullptr)
        .add("set_code", nullptr)
        .add("collector_number", nullptr)
        .add("identity_state", "unresolved");
  }
  Json warnings = Json::array();
  // Tests the need for review, not the identity: a card with an "exact" reference still gets this
  // warning when its action is "manual_review".
  if (holding_needs_review(source)) {
    warnings.push_back(collection_warning("unresolved_card_id", std::string(source.review_message), "card_ref"));
  }
  const char* collectibility = definition ? "collectible" : "unknown";
  // Both quantities are kept: the exact one always shows what the source reported, while the
  // usable one drops to 0 for cards that are excluded or unresolved.
  return ObjectBuilder(8)
      .add("card_ref", card_ref.take())
      .add("exact_printing_quantity", source.quantity)
      .add("logical_usable_quantity", holding_usable_quantity(source))
      .add("collectibility", source.classification ? Json(source.classification->collectibility) : Json(collectibility))
      .add("normalization_action", action_of(source))
      .add("source_refs", Json::array({source.source_ref}))
      .add("evidence_label", "observed_locally")
      .add("warnings", std::move(warnings))
      .take();
}

// Takes its parts by value so that large members such as the holdings can be moved into the record
// instead of copied.
Json collection_snapshot_record(SnapshotRecordParts parts) {
  Json provenance = Json::object();
  provenance["producer"] = parts.producer;
  provenance["source_adapter"] = std::move(parts.source_adapter);
  provenance["card_definition_source"] = std::move(parts.card_definition_source);
  provenance["preview_only"] = true;

  Json messages = Json::array();
  // The same count decides this message and the validation state below, so "valid_with_warnings"
  // always comes with its explanation.
  if (parts.unresolved_records > 0) {
    messages.push_back(collection_warning(
        "unresolved_card_ids",
        std::to_string(parts.unresolved_records) + " Arena card ID(s) require manual review before deck calculations.",
        "holdings"));
  }
  Json checks = Json::array();
  // Each name is written as passed without any test here; the caller must list only checks that
  // have already succeeded.
  for (const char* check : parts.plausibility_checks) {
    checks.push_back(Json{{"check", check}, {"result", "pass"}, {"severity", "error"}});
  }

  Json record = Json::object();
  record["schema_id"] = SCHEMA_ID_COLLECTION_SNAPSHOT;
  record["schema_version"] = SCHEMA_VERSION;
  // Copied, because the same id is moved into snapshot_id further down; moving it here would leave
  // that member without its value.
  record["record_id"] = parts.snapshot_id;
  record["created_at_utc"] = std::move(parts.created_at_utc);
  record["tovrin_version"] = VERSION;
  record["profile_id"] = std::move(parts.profile_id);
  record["source_record_ids"] = Json::array();
  record["provenance"] = std::move(provenance);
  record["validation_state"] = parts.unresolved_records > 0 ? "valid_with_warnings" : "valid";
  record["validation_messages"] = std::move(messages);
  record["snapshot_id"] = std::move(parts.snapshot_id);
  record["captured_at_utc"] = std::move(parts.captured_at_utc);
  record["acquisition_method"] = parts.acquisition_method;
  record["source_artifact"] = std::move(parts.source_artifact);
  record["arena_data_version"] = std::move(parts.arena_data_version);
  record["card_database_version"] = std::move(parts.card_database_version);
  record["holdings"] = std::move(parts.holdings);
  record["normalization_summary"] = std::move(parts.normalization_summary);
  record["plausibility_checks"] = std::move(checks);
  record["replaces_snapshot_id"] = optional_json(parts.replaces_snapshot_id);
  // Runs last, on the complete record, so nothing that breaks the contract is returned.
  validate_contract(record);
  return record;
}

}  // namespace tovrin
