// Area `debrief_packages`: the debrief package of one game or of several
// (preview, confirmed save), its text companion, a saved package read back
// and verified, and the evidence one game gives a package, for building
// and checking what a debrief package carries by hand.  A preview is
// printed in the form `save_confirmed_debrief_package` takes back.
#include "debrief_forms.h"
#include "deckworks/debrief/deck_debrief_package.h"
#include "deckworks_arguments.h"
#include "dev_command.h"
#include "package_forms.h"

namespace tovrin::dev {

namespace {

// Previews of one game and of several share this struct, so both preview operations print through
// here and one save operation can take either.
Json preview_json(const DebriefPackagePreview& preview) {
  Json out = Json::object();
  out["schema"] = preview.schema;
  add_package_members_json(preview, out);
  out["game_ids"] = preview.game_ids;
  out["revision_id"] = preview.revision_id;
  out["briefing_id"] = preview.briefing_id;
  return out;
}

// Throws Json::exception for a preview of another form.
DebriefPackagePreview preview_from_json(const Json& given) {
  DebriefPackagePreview preview;
  // The counterpart of add_package_members_json in preview_json; the two must go on covering the
  // same members. The ids that only a debrief package has are read after it.
  read_package_members_json(given, preview);
  // at() throws when the key is missing and get() when the type differs, so game_ids of ["g1", 2]
  // is refused because 2 is not a text.
  preview.game_ids = given.at("game_ids").get<std::vector<std::string>>();
  preview.revision_id = given.at("revision_id").get<std::string>();
  preview.briefing_id = given.at("briefing_id").get<std::string>();
  return preview;
}

// Gives read_printed_arg the parser together with the message that names the operation whose
// output is expected.
DebriefPackagePreview preview_arg(const Json& args) {
  return read_printed_arg(required_arg(args, "preview"),
                          "preview must be a package preview as preview_debrief_package prints it.", preview_from_json);
}

// The revision, briefing, player context and id source come from fill_debrief_input; what is set
// here is what belongs to one game. The game is passed on as JSON, with no look at its members at
// this point.
Json preview_operation(const Json& args) {
  DebriefPackageInput input;
  fill_debrief_input(input, args);
  input.association = association_arg(args, "association");
  input.game = required_arg(args, "game");
  input.generated_at_utc = utc_time_arg(args, "generated_at_utc");
  return preview_json(preview_debrief_package(input));
}

Json multi_preview_operation(const Json& args) {
  MultiDebriefPackageInput input;
  fill_debrief_input(input, args);
  input.associations = associations_arg(args, "associations");
  // Splits the array into one JSON value for each game, in the given order. The conversion does
  // not look inside the elements, so their form is left to the package code.
  input.games = list_arg(args, "games", "dashboard games").get<std::vector<Json>>();
  input.generated_at_utc = utc_time_arg(args, "generated_at_utc");
  return preview_json(preview_multi_debrief_package(input));
}

// The output is for reading: no operation in this area takes it back. The import in
// debrief_answers does not use it either, but reads the zip again from its path and hash.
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

// The usual order is to preview, then save with the printed preview and its confirmed hash. The
// text companion and the read-back start from a zip path and a hash instead, so they can run later
// without the preview.
TOVRIN_DEV_AREA("debrief_packages",
                {
                    {"preview_debrief_package", preview_operation},
                    {"preview_multi_debrief_package", multi_preview_operation},
                    {"save_confirmed_debrief_package",
                     [](const Json& args) {
                       // The hash is an argument of its own beside the preview, so the caller
                       // states which package is confirmed. The resulting path is wrapped in Json
                       // because the lambda's return type is deduced.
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
