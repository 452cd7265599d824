// Area `deck_requests`: the build request preview, the card and format
// facts, the response contract and the Limited pool import, for trying a
// player's wish, a card lookup or a pasted Arena export by hand.  Arguments
// are the functions' own names; texts where the window passes texts.
#include <chrono>

#include "carddata/card_lookup.h"
#include "common/clock.h"
#include "deckworks/deck_building/deck_build_request.h"
#include "deckworks/deck_building/deck_facts.h"
#include "deckworks/deck_building/deck_response_contract.h"
#include "deckworks/deck_building/limited_pool_import.h"
#include "dev_command.h"

namespace tovrin::dev {

namespace {

// Null and a missing key both come back as none, so the value_or defaults of the operations below
// apply to either. A value of the wrong type is not treated as missing: get throws and the
// operation ends.
template <typename T>
std::optional<T> optional_arg(const Json& args, const char* key) {
  const Json& value = json_member(args, key);
  if (value.is_null()) return std::nullopt;
  return value.get<T>();
}

using TextMap = std::map<std::string, std::string, std::less<>>;

// Gathers the arguments into one input and prints the preview member by member. The keys request,
// reference_deck and existing_revision are read back under the same names by the deck_workflows
// area as its "request_preview", so renaming one here breaks that hand-over.
Json preview_request(const Json& args) {
  BuildRequestInput input;
  input.snapshot = required_arg(args, "snapshot");
  input.build_path = required_arg(args, "build_path").get<std::string>();
  input.format_id = required_arg(args, "format_id").get<std::string>();
  input.play_mode = required_arg(args, "play_mode").get<std::string>();
  input.player_request_text = required_arg(args, "player_request_text").get<std::string>();
  // Both maps take texts as values: {"rare": "4"} is read, while {"rare": 4} throws because a JSON
  // number does not convert to a string. Without the argument the map is empty.
  input.preferences = optional_arg<TextMap>(args, "preferences").value_or(TextMap{});
  input.wildcard_budget = optional_arg<TextMap>(args, "wildcard_budget").value_or(TextMap{});
  input.requested_outcomes = required_arg(args, "requested_outcomes").get<std::vector<std::string>>();
  // A given time is passed on as it stands and takes the place of the clock, so that repeated runs
  // with the same arguments can be compared.
  input.created_at_utc =
      optional_arg<std::string>(args, "created_at_utc").value_or(utc_iso_z(std::chrono::system_clock::now()));
  input.reference_text = optional_arg<std::string>(args, "reference_text");
  input.reference_source = optional_arg<std::string>(args, "reference_source");
  input.existing_revision_id = optional_arg<std::string>(args, "existing_revision_id");
  input.existing_revision = optional_arg<Json>(args, "existing_revision");
  const DeckBuildRequestPreview preview = preview_deck_build_request(input);
  Json out = Json::object();
  out["request"] = preview.request;
  out["reference_deck"] = optional_json(preview.reference_deck);
  out["existing_revision"] = optional_json(preview.existing_revision);
  out["persisted"] = preview.persisted;
  out["automatic_upload"] = preview.automatic_upload;
  return out;
}

// "lookup_path": a card lookup file; "limited_pool_quantities": {"<id>": n}.
Json project_facts(const Json& args) {
  const CardLookup lookup = CardLookup::load(required_arg(args, "lookup_path").get<std::string>());
  FactProjectionOptions options;
  options.format_id = required_arg(args, "format_id").get<std::string>();
  options.play_mode = required_arg(args, "play_mode").get<std::string>();
  options.update_state = optional_arg<Json>(args, "update_state");
  options.maximum_age_days = optional_arg<long long>(args, "maximum_age_days").value_or(DEFAULT_FRESHNESS_DAYS);
  if (const auto pool = optional_arg<Json>(args, "limited_pool_quantities")) {
    // The map has to exist before the loop dereferences it. It is also created for an empty
    // object, so {} reaches the projection as a pool without cards, whereas null or a missing
    // argument leaves it without a pool.
    options.limited_pool_quantities.emplace();
    // JSON object keys are texts, so each card id is parsed back to a number: {"90001": 4} becomes
    // the entry 90001 with quantity 4. A key that does not start with a number makes stoll throw.
    for (const auto& [id, quantity] : pool->items()) {
      (*options.limited_pool_quantities)[std::stoll(id)] = quantity.get<long long>();
    }
  }
  // Without "arena_ids" the projection still runs, with an empty list.
  const auto ids = optional_arg<std::vector<long long>>(args, "arena_ids").value_or(std::vector<long long>{});
  return project_deck_validation_facts(lookup, ids, options).to_json();
}

Json resolve_pool(const Json& args) {
  const CardLookup lookup = CardLookup::load(required_arg(args, "lookup_path").get<std::string>());
  LimitedPoolOptions options;
  // The option is set only when a database is named; otherwise it keeps the default of
  // LimitedPoolOptions.
  if (const auto database = optional_arg<std::string>(args, "arena_card_database")) {
    options.arena_card_database = *database;
  }
  const LimitedPoolResolution result =
      resolve_limited_pool_export(required_arg(args, "reference_deck"), lookup, options);
  Json pool = Json::object();
  // Ids become text keys again, the form project_facts takes as "limited_pool_quantities", so a
  // printed pool can be pasted there. Starting from Json::object() makes an empty pool print as {}
  // and not as null.
  for (const auto& [id, quantity] : result.pool) pool[std::to_string(id)] = quantity;
  Json out = Json::object();
  out["reference_deck"] = result.reference_deck;
  out["pool"] = std::move(pool);
  out["lookup_metadata"] = result.lookup.metadata();
  return out;
}

// The parameter is unnamed because the audit takes no input; it is there so that the function fits
// DevOperation.
Json format_coverage(const Json&) {
  const FormatCoverage coverage = audit_format_coverage();
  Json out = Json::object();
  out["supported_ui_formats"] = coverage.supported_ui_formats;
  out["configured_profiles"] = coverage.configured_profiles;
  out["missing_profiles"] = coverage.missing_profiles;
  out["unexpected_profiles"] = coverage.unexpected_profiles;
  out["complete"] = coverage.complete;
  return out;
}

}  // namespace

// The braces do not keep the preprocessor from splitting the table at its commas; the macro takes
// the pieces as __VA_ARGS__ and joins them again. The quoted names are what is typed as the
// operation, so they can differ from the handler names, as resolve_pool shows.
TOVRIN_DEV_AREA("deck_requests",
                {
                    {"preview_deck_build_request", preview_request},
                    {"project_deck_validation_facts", project_facts},
                    {"deck_proposal_response_contract",
                     [](const Json& args) { return deck_proposal_response_contract(required_arg(args, "request")); }},
                    {"resolve_limited_pool_export", resolve_pool},
                    {"audit_format_coverage", format_coverage},
                });

}  // namespace tovrin::dev
