// Area `debrief_answers`: the AI's answer to a debrief package, for one
// game (an unsaved debrief preview, confirmed with debriefs
// confirm_debrief) or several (one preview per game and the combined
// findings, confirmed as a batch record), for trying an answer file by
// hand.  The answer is read from "response_path" as the window reads a
// picked file; with "package_zip_path" and "confirmed_package_sha256" the
// saved package it answers is read back and must match.
#include <optional>

#include "debrief_forms.h"
#include "deckworks/debrief/deck_debrief_package.h"
#include "deckworks/debrief/deck_debrief_response.h"
#include "deckworks_arguments.h"
#include "dev_command.h"

namespace tovrin::dev {

namespace {

// The hash is looked at only when a zip path is given. Without a path the answer is imported with
// no saved package to compare it to, and a hash given alone has no effect.
std::optional<SavedDebriefPackage> package_arg(const Json& args) {
  const std::optional<std::string> zip = optional_text_arg(args, "package_zip_path");
  if (!zip) return std::nullopt;
  return read_saved_debrief_package(*zip, text_arg(args, "confirmed_package_sha256"));
}

// Each key written here is read back under the same name by multi_import_from_json, so a key
// renamed or dropped on one side must change on the other. Otherwise a printed result can no
// longer be confirmed.
Json multi_import_json(const MultiDebriefResponseImport& result) {
  Json previews = Json::array();
  for (const DebriefPreview& preview : result.previews) previews.push_back(debrief_preview_json(preview));
  Json out = Json::object();
  out["schema"] = result.schema;
  out["batch_id"] = result.batch_id;
  out["received_sha256"] = result.received_sha256;
  out["game_ids"] = result.game_ids;
  out["game_summaries"] = result.game_summaries;
  out["previews"] = std::move(previews);
  out["combined_summary"] = result.combined_summary;
  out["sideboard_summary"] = sideboard_summary_json(result.sideboard_summary);
  out["overall_recommendations"] = result.overall_recommendations;
  out["response_warnings"] = result.response_warnings;
  out["deck_change_suggestions"] = result.deck_change_suggestions;
  out["briefing_change_suggestions"] = result.briefing_change_suggestions;
  out["sample_size_statement"] = result.sample_size_statement;
  out["persisted"] = result.persisted;
  return out;
}

// The confirmation checks schema, persisted flag, batch id and every
// preview's record itself, so a result edited by hand reaches those checks.
// Throws Json::exception for a result of another form.
MultiDebriefResponseImport multi_import_from_json(const Json& given) {
  MultiDebriefResponseImport result;
  result.schema = given.at("schema").get<std::string>();
  result.batch_id = given.at("batch_id").get<std::string>();
  result.received_sha256 = given.at("received_sha256").get<std::string>();
  result.game_ids = given.at("game_ids").get<std::vector<std::string>>();
  result.game_summaries = given.at("game_summaries").get<std::vector<std::string>>();
  // Order is kept, so the previews stay in the order in which they were printed.
  // debrief_preview_from_json throws DevArgumentError itself when persisted is not a truth value,
  // so Json::exception is not the only way out of this function.
  for (const Json& preview : given.at("previews")) result.previews.push_back(debrief_preview_from_json(preview));
  result.combined_summary = given.at("combined_summary").get<std::string>();
  const Json& sideboard = given.at("sideboard_summary");
  result.sideboard_summary.summary = sideboard.at("summary").get<std::string>();
  result.sideboard_summary.limitations = sideboard.at("limitations").get<std::vector<std::string>>();
  for (const Json& entry : sideboard.at("recommendations")) {
    // The braces fill the recommendation by position, so the order here must follow the
    // declaration of its type. The first two values are both lists of texts: exchanged, they would
    // still compile and would turn the cards to bring in into the cards to take out.
    result.sideboard_summary.recommendations.push_back(
        {entry.at("cards_in").get<std::vector<std::string>>(), entry.at("cards_out").get<std::vector<std::string>>(),
         entry.at("reason").get<std::string>(), entry.at("evidence_refs").get<std::vector<std::string>>(),
         entry.at("confidence").get<std::string>()});
  }
  result.overall_recommendations = given.at("overall_recommendations").get<std::vector<std::string>>();
  result.response_warnings = given.at("response_warnings").get<std::vector<std::string>>();
  result.deck_change_suggestions = given.at("deck_change_suggestions");
  result.briefing_change_suggestions = given.at("briefing_change_suggestions");
  result.sample_size_statement = given.at("sample_size_statement").get<std::string>();
  result.persisted = given.at("persisted").get<bool>();
  return result;
}

// Both operations that take "result" read it through here, so they accept the same form and give
// the same message.
MultiDebriefResponseImport multi_import_arg(const Json& args) {
  return read_printed_arg(required_arg(args, "result"),
                          "result must be a multi-game import as import_multi_debrief_response prints it.",
                          multi_import_from_json);
}

Json import_operation(const Json& args) {
  // The saved package is read before the answer file is opened, and it must stay in this scope
  // because the input will point to it.
  const std::optional<SavedDebriefPackage> package = package_arg(args);
  DebriefResponseInput input;
  fill_debrief_input(input, args);
  input.association = association_arg(args, "association");
  input.created_at_utc = utc_time_arg(args, "created_at_utc");
  // This stores a pointer into the local optional, not a copy, so package has to outlive the
  // import call below. With no package the member keeps its default.
  if (package) input.package = &*package;
  // The answer is read only after the input is filled, so an argument refused above stops the
  // operation before the answer file is touched. The enum value tells the reader which kind of
  // answer to expect.
  const DebriefResponseImport result = import_debrief_response(
      read_debrief_response_file(path_arg(args, "response_path"), DebriefAnswer::single_game), input);
  Json out = Json::object();
  out["schema"] = result.schema;
  out["received_sha256"] = result.received_sha256;
  out["response_warnings"] = result.response_warnings;
  // This member alone is what confirm_debrief in the debriefs area takes as "preview"; the hash
  // and warnings beside it are not part of that form.
  out["preview"] = debrief_preview_json(result.preview);
  out["persisted"] = result.persisted;
  return out;
}

// Follows the same steps as the single import, with a list of associations and the multi_game kind
// of answer. Its whole output, not one member of it, is the "result" that the confirmation takes
// back.
Json multi_import_operation(const Json& args) {
  const std::optional<SavedDebriefPackage> package = package_arg(args);
  MultiDebriefResponseInput input;
  fill_debrief_input(input, args);
  input.associations = associations_arg(args, "associations");
  input.created_at_utc = utc_time_arg(args, "created_at_utc");
  // The same lifetime rule holds as in import_operation: the pointer is good only while the local
  // package exists.
  if (package) input.package = &*package;
  return multi_import_json(import_multi_debrief_response(
      read_debrief_response_file(path_arg(args, "response_path"), DebriefAnswer::multi_game), input));
}

}  // namespace

TOVRIN_DEV_AREA("debrief_answers",
                {
                    {"import_debrief_response", import_operation},
                    {"import_multi_debrief_response", multi_import_operation},
                    {"confirm_multi_debrief",
                     [](const Json& args) {
                       // The lambda has no declared return type, so the path text is wrapped in
                       // Json here to make the operation return Json. The batch id is asked for
                       // apart from the one inside result, so the caller names the batch being
                       // confirmed.
                       return Json(confirm_multi_debrief(multi_import_arg(args), path_arg(args, "data_root"),
                                                         text_arg(args, "confirmed_batch_id"))
                                       .string());
                     }},
                    {"debrief_batch_record",
                     [](const Json& args) { return debrief_batch_record(multi_import_arg(args)); }},
                });

}  // namespace tovrin::dev
