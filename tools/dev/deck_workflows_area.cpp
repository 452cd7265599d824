// Area `deck_workflows`: the resume state of saved Zira Rezed packages
// (the record saved beside a package, the hub's listing, loading one or
// the current workflow with full verification, the notices and their
// dismissal), for resuming, damaging and checking a data root by hand.
#include "deckworks/deck_building/deck_build_workflow.h"
#include "deckworks_arguments.h"
#include "dev_command.h"

namespace tovrin::dev {

namespace {

// "request_preview": the object deck_requests preview_deck_build_request
// prints (request, reference_deck, existing_revision).
DeckBuildRequestPreview request_preview_arg(const Json& args) {
  // The printed preview also carries "persisted" and "automatic_upload". They are not read here,
  // so those two members keep whatever DeckBuildRequestPreview starts with, and editing them in
  // the argument changes nothing.
  const Json& given = required_arg(args, "request_preview");
  DeckBuildRequestPreview preview;
  preview.request = required_arg(given, "request");
  preview.reference_deck = optional_json_arg(given, "reference_deck");
  preview.existing_revision = optional_json_arg(given, "existing_revision");
  return preview;
}

// The one printed form of a workflow, shared by loading by id, loading the current one and the
// state listing, so a member added here shows up in all three. The stored record is printed whole
// beside the single members, which lets the two be compared.
Json workflow_json(const DeckBuildWorkflowRecord& workflow) {
  Json out = Json::object();
  out["schema"] = workflow.schema;
  out["workflow_id"] = workflow.workflow_id;
  out["profile_id"] = workflow.profile_id;
  out["snapshot_id"] = workflow.snapshot_id;
  out["snapshot_sha256"] = workflow.snapshot_sha256;
  out["request"] = workflow.request;
  out["reference_deck"] = optional_json(workflow.reference_deck);
  out["existing_revision"] = optional_json(workflow.existing_revision);
  out["projection"] = workflow.projection;
  out["package_path"] = workflow.package_path.string();
  out["package_sha256"] = workflow.package_sha256;
  out["snapshot"] = workflow.snapshot;
  out["legacy_migrated"] = workflow.legacy_migrated;
  out["record"] = workflow.record;
  return out;
}

// Keeps the order of the vector; without workflows the result is an empty list, not null.
Json workflows_json(const std::vector<DeckBuildWorkflowRecord>& workflows) {
  Json out = Json::array();
  for (const auto& workflow : workflows) out.push_back(workflow_json(workflow));
  return out;
}

// Prints dismissed notices as well, with their flag, so the effect of a dismissal can be looked up
// through state_operation. The "workflow_id" of an entry names the workflow in the form the
// dismiss and restore operations ask for.
Json notices_json(const std::vector<WorkflowNotice>& notices) {
  Json out = Json::array();
  for (const WorkflowNotice& notice : notices) {
    Json entry = Json::object();
    entry["workflow_id"] = notice.workflow_id;
    entry["warning_code"] = notice.warning_code;
    entry["message"] = notice.message;
    entry["workflow_record_sha256"] = notice.workflow_record_sha256;
    entry["dismissed"] = notice.dismissed;
    out.push_back(std::move(entry));
  }
  return out;
}

// The package hash is taken from the arguments and not computed here; the operation
// saved_deck_package_sha256 returns one for a zip path. C++ leaves the evaluation order of
// function arguments open, so when several are missing, which one the error names is not fixed.
Json save_operation(const Json& args) {
  return save_deck_build_workflow(path_arg(args, "data_root"), request_preview_arg(args),
                                  required_arg(args, "snapshot"), required_arg(args, "projection"),
                                  path_arg(args, "package_path"), text_arg(args, "package_sha256"))
      .string();
}

// Prints a short row per candidate instead of the full workflow_json form. The warnings stand
// beside the rows, so a listing can carry both; a row's "workflow_id" can be used to load that
// workflow whole.
Json candidates_operation(const Json& args) {
  const WorkflowCandidates candidates =
      list_deck_build_workflow_candidates(path_arg(args, "data_root"), text_arg(args, "profile_id"));
  Json rows = Json::array();
  for (const WorkflowCandidateRow& row : candidates.rows) {
    rows.push_back(Json{{"workflow_id", row.workflow_id},
                        {"request_id", row.request_id},
                        {"created_at_utc", row.created_at_utc},
                        {"format_id", row.format_id},
                        {"player_request_text", row.player_request_text}});
  }
  return Json{{"rows", std::move(rows)}, {"warnings", candidates.warnings}};
}

Json load_current_operation(const Json& args) {
  const auto workflow = load_current_deck_build_workflow(path_arg(args, "data_root"), text_arg(args, "profile_id"));
  // No current workflow is a normal result and prints null. The explicit Json(nullptr) gives both
  // branches of the conditional the same type.
  return workflow ? workflow_json(*workflow) : Json(nullptr);
}

// Workflows, warnings and notices come from a single load, so the three lists describe the same
// reading of the data root.
Json state_operation(const Json& args) {
  const DeckBuildWorkflowState state =
      load_deck_build_workflow_state(path_arg(args, "data_root"), text_arg(args, "profile_id"));
  Json out = Json::object();
  out["workflows"] = workflows_json(state.workflows);
  out["warnings"] = state.warnings;
  out["notices"] = notices_json(state.notices);
  return out;
}

// There is nothing to print, so success shows as null and a refusal arrives as an exception. The
// notice is addressed by data root, profile and workflow id together.
Json dismiss_operation(const Json& args) {
  dismiss_missing_package_notice(path_arg(args, "data_root"), text_arg(args, "profile_id"),
                                 text_arg(args, "workflow_id"));
  return nullptr;
}

// Takes the same three arguments as dismiss_operation, so one ARGS.json serves for both.
Json restore_operation(const Json& args) {
  restore_missing_package_notice(path_arg(args, "data_root"), text_arg(args, "profile_id"),
                                 text_arg(args, "workflow_id"));
  return nullptr;
}

}  // namespace

TOVRIN_DEV_AREA("deck_workflows",
                {
                    {"save_deck_build_workflow", save_operation},
                    {"list_deck_build_workflow_candidates", candidates_operation},
                    {"load_deck_build_workflow",
                     [](const Json& args) {
                       // The loaded record goes straight into workflow_json, so unlike
                       // load_current_operation this one has no null result.
                       return workflow_json(load_deck_build_workflow(
                           path_arg(args, "data_root"), text_arg(args, "profile_id"), text_arg(args, "workflow_id")));
                     }},
                    {"load_current_deck_build_workflow", load_current_operation},
                    {"load_deck_build_workflow_state", state_operation},
                    {"dismiss_missing_package_notice", dismiss_operation},
                    {"restore_missing_package_notice", restore_operation},
                    {"saved_deck_package_sha256",
                     [](const Json& args) { return Json(saved_deck_package_sha256(path_arg(args, "zip_path"))); }},
                });

}  // namespace tovrin::dev
