// Area `contracts`: the deck-building record contracts, for checking a
// record or a chain of records by hand.
#include "deckworks_arguments.h"
#include "dev_command.h"
#include "state/profile_lineage.h"
#include "state/record_contracts.h"

namespace tovrin::dev {

namespace {

// Absent and null expected_schema_id both choose the one-argument call.
Json validate_contract_operation(const Json& args) {
  // One arm is a member of args and the other a temporary, so the result is a copy that the
  // reference keeps alive to the end of the function. The get_ref below points into that copy.
  const Json& expected =
      args.is_object() && args.contains("expected_schema_id") ? args.at("expected_schema_id") : Json(nullptr);
  if (!expected.is_null() && !expected.is_string()) {
    throw DevArgumentError("expected_schema_id must be a schema id text or null.");
  }
  const Json& record = required_arg(args, "record");
  if (expected.is_null()) return validate_contract(record);
  return validate_contract(record, expected.get_ref<const std::string&>());
}

Json validate_profile_lineage_operation(const Json& args) {
  const Json& records = list_arg(args, "records", "records");
  ExternalProfiles external;
  const Json& outside =
      args.is_object() && args.contains("external_profiles") ? args.at("external_profiles") : Json(nullptr);
  if (!outside.is_null() && !outside.is_object()) {
    throw DevArgumentError("external_profiles must map record ids to profile ids.");
  }
  // The null test in the loop condition lets an absent or null map leave external empty.
  for (auto it = outside.begin(); !outside.is_null() && it != outside.end(); ++it) {
    // A null value still makes an entry: {"r1": null} lists r1 without a profile, while {} does
    // not list it.
    if (it.value().is_null()) {
      external.emplace(it.key(), std::nullopt);
    } else if (it.value().is_string()) {
      external.emplace(it.key(), it.value().get<std::string>());
    } else {
      throw DevArgumentError("external_profiles must map record ids to profile ids or null.");
    }
  }
  validate_profile_lineage(records.get_ref<const Json::array_t&>(), external);
  // The check gives no value of its own, so a printed null means that it returned without
  // throwing.
  return nullptr;
}

}  // namespace

TOVRIN_DEV_AREA("contracts", {
                                 {"validate_contract", validate_contract_operation},
                                 {"validate_profile_lineage", validate_profile_lineage_operation},
                             });

}  // namespace tovrin::dev
