// Area `debrief_packages`: the debrief package of one game or of several
// (preview, confirmed save), its text companion, a saved package read back
// and verified, and the evidence one game gives a package, for building
// and checking what a debrief package carries by hand.  A preview is
// printed in the form `save_confirmed_debrief_package` takes back.
#include "debrief_forms.h"
#include "deckworks/deck_debrief_package.h"
#include "deckworks_arguments.h"
#include "dev_command.h"

namespace tovrin::dev {

namespace {

Json preview_json(const DebriefPackagePreview& preview) {
  Json out = Json::object();
  out["schema"] = preview.schema;
  out["package_id"] = preview.package_id;
  out["package_sha256"] = preview.package_sha256;
  out["game_ids"] = preview.game_ids;
  out["revision_id"] = preview.revision_id;
  out["briefing_id"] = preview.briefing_id;
  out["files"] = preview.files;
  out["file_names"] = preview.file_names;
  out["file_sizes"] = preview.file_sizes;
  out["privacy"] = preview.privacy;
  out["automatic_upload"] = preview.automatic_upload;
  return out;
}

// The save checks the hash against the members itself, so a preview
// edited by hand is refused there, not here.
DebriefPackagePreview preview_arg(const Json& args) {
  const Json& given = required_arg(args, "preview");
  try {
    DebriefPackagePreview preview;
    preview.schema = given.at("schema").get<std::string>();
    preview.package_id = given.at("package_id").get<std::string>();
    preview.package_sha256 = given.at("package_sha256").get<std::string>();
    preview.game_ids = given.at("game_ids").get<std::vector<std::string>>();
    preview.revision_id = given.at("revision_id").get<std::string>();
    preview.briefing_id = given.at("briefing_id").get<std::string>();
    preview.files = given.at("files").get<std::map<std::string, std::string>>();
    preview.file_names = given.at("file_names").get<std::vector<std::string>>();
    preview.file_sizes = given.at("file_sizes").get<std::map<std::string, std::size_t>>();
    preview.privacy = given.at("privacy");
    preview.automatic_upload = given.at("automatic_upload").get<bool>();
    return preview;
  } catch (const Json::exception&) {
    throw DevArgumentError("preview must be a package preview as preview_debrief_package prints it.");
  }
}

Json preview_operation(const Json& args) {
  DebriefPackageInput input;
  input.revision = required_arg(args, "revision");
  input.briefing = required_arg(args, "briefing");
  input.association = association_arg(args, "association");
  input.game = required_arg(args, "game");
  input.player_context = json_arg_or(args, "player_context", Json::array());
  input.generated_at_utc = utc_time_arg(args, "generated_at_utc");
  input.id_factory = ids_arg(args);
  return preview_json(preview_debrief_package(input));
}

Json multi_preview_operation(const Json& args) {
  MultiDebriefPackageInput input;
  input.revision = required_arg(args, "revision");
  input.briefing = required_arg(args, "briefing");
  input.associations = associations_arg(args, "associations");
  const Json& games = required_arg(args, "games");
  if (!games.is_array()) throw DevArgumentError("games must be a list of dashboard games.");
  input.games = games.get<std::vector<Json>>();
  input.player_context = json_arg_or(args, "player_context", Json::array());
  input.generated_at_utc = utc_time_arg(args, "generated_at_utc");
  input.id_factory = ids_arg(args);
  return preview_json(preview_multi_debrief_package(input));
}

Json read_saved_operation(const Json& args) {
  const SavedDebriefPackage saved =
      read_saved_debrief_package(path_arg(args, "zip_path"), text_arg(args, "confirmed_package_sha256"));
  Json out = Json::object();
  out["multi_game"] = saved.multi_game;
  out["package_id"] = saved.package_id;
  out["game_ids"] = saved.game_ids;
  out["revision_id"] = saved.revision_id;
  out["briefing_id"] = saved.briefing_id;
  out["player_context"] = saved.player_context;
  out["files"] = saved.files;
  return out;
}

}  // namespace

TOVRIN_DEV_AREA("debrief_packages",
                {
                    {"preview_debrief_package", preview_operation},
                    {"preview_multi_debrief_package", multi_preview_operation},
                    {"save_confirmed_debrief_package",
                     [](const Json& args) {
                       return Json(save_confirmed_debrief_package(preview_arg(args), path_arg(args, "output_directory"),
                                                                  text_arg(args, "confirmed_package_sha256"))
                                       .string());
                     }},
                    {"save_debrief_text_companion",
                     [](const Json& args) {
                       return Json(save_debrief_text_companion(path_arg(args, "zip_path"),
                                                               text_arg(args, "confirmed_package_sha256"))
                                       .string());
                     }},
                    {"read_saved_debrief_package", read_saved_operation},
                    {"debrief_game_evidence",
                     [](const Json& args) { return debrief_game_evidence(required_arg(args, "game")); }},
                });

}  // namespace tovrin::dev
