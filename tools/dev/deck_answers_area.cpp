// Area `deck_answers`: the returned proposal import (the routing request
// id, the import alone and with local validation) and the local validation
// of one proposal, for trying an AI's answer file against the request,
// snapshot and card facts of a saved workflow by hand.  The answer is read
// from the file "response_path"; the import limits its size itself.
#include "deckworks/deck_building/deck_response_import.h"
#include "deckworks/deck_building/deck_validation.h"
#include "deckworks_arguments.h"
#include "dev_command.h"

namespace tovrin::dev {

namespace {

Json request_id_operation(const Json& args) {
  const std::optional<std::string> id = response_request_id(file_bytes_arg(args, "response_path"));
  return optional_json(id);
}

Json import_operation(const Json& args) {
  return import_deck_response(file_bytes_arg(args, "response_path"), required_arg(args, "request"),
                              required_arg(args, "allowed_card_refs"), utc_time_arg(args, "created_at_utc"),
                              ids_arg(args));
}

// The inputs a saved workflow keeps: "request", "snapshot",
// "allowed_card_refs" (allowed_card_references of its projection),
// "card_facts" and "format_rules".
Json import_and_validate_operation(const Json& args) {
  DeckResponseImportInput input;
  input.request = required_arg(args, "request");
  input.snapshot = required_arg(args, "snapshot");
  input.allowed_card_refs = required_arg(args, "allowed_card_refs");
  input.card_facts = required_arg(args, "card_facts");
  input.format_rules = required_arg(args, "format_rules");
  input.created_at_utc = utc_time_arg(args, "created_at_utc");
  input.new_id = ids_arg(args);
  const DeckResponseImportResult result =
      import_and_validate_deck_response(file_bytes_arg(args, "response_path"), input);
  Json out = Json::object();
  out["proposal_set"] = result.proposal_set;
  out["validations"] = result.validations;
  out["persisted"] = result.persisted;
  return out;
}

Json validate_operation(const Json& args) {
  return validate_deck_proposal_locally(
      required_arg(args, "proposal"), text_arg(args, "proposal_set_id"), required_arg(args, "snapshot"),
      required_arg(args, "request"), required_arg(args, "card_facts"), required_arg(args, "format_rules"),
      optional_text_arg(args, "validation_id"), optional_text_arg(args, "created_at_utc"));
}

Json overlap_operation(const Json& args) {
  return calculate_proposal_craft_overlap(list_arg(args, "validations", "validation results").get<std::vector<Json>>());
}

}  // namespace

TOVRIN_DEV_AREA("deck_answers", {
                                    {"response_request_id", request_id_operation},
                                    {"allowed_card_references",
                                     [](const Json& args) {
                                       return allowed_card_references(required_arg(args, "card_refs_by_arena_id"));
                                     }},
                                    {"import_deck_response", import_operation},
                                    {"import_and_validate_deck_response", import_and_validate_operation},
                                    {"validate_deck_proposal_locally", validate_operation},
                                    {"calculate_proposal_craft_overlap", overlap_operation},
                                });

}  // namespace tovrin::dev
