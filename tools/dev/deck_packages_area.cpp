// Area `deck_packages`: the Zira Rezed package (preview, confirmed save)
// and its text companion, for building the package of a reviewed request
// by hand and checking what each member carries.  A preview is printed in
// the form `save_confirmed_deck_build_package` takes back as "preview".
#include <set>

#include "deckworks/deck_building/deck_build_package.h"
#include "deckworks/deck_building/deck_build_text_companion.h"
#include "deckworks_arguments.h"
#include "dev_command.h"
#include "package_forms.h"

namespace tovrin::dev {

namespace {

// Adds the two counts and the broad context flag to the members that package previews share.
// preview_from_json reads these same keys, so a change to one needs the same change to the other.
Json preview_json(const DeckBuildPackagePreview& preview) {
  Json out = Json::object();
  out["schema"] = preview.schema;
  add_package_members_json(preview, out);
  out["included_holding_count"] = preview.included_holding_count;
  out["definition_count"] = preview.definition_count;
  out["broad_collection_context"] = preview.broad_collection_context;
  return out;
}

// Throws Json::exception for a preview of another form.
DeckBuildPackagePreview preview_from_json(const Json& given) {
  DeckBuildPackagePreview preview;
  read_package_members_json(given, preview);
  // The counts are taken as printed and are not worked out again from the package members.
  preview.included_holding_count = given.at("included_holding_count").get<std::size_t>();
  preview.definition_count = given.at("definition_count").get<std::size_t>();
  preview.broad_collection_context = given.at("broad_collection_context").get<bool>();
  return preview;
}

// Anything preview_from_json cannot read is reported under the message given here, which names the
// operation that prints the right form.
DeckBuildPackagePreview preview_arg(const Json& args) {
  return read_printed_arg(required_arg(args, "preview"),
                          "preview must be a package preview as preview_deck_build_package prints it.",
                          preview_from_json);
}

// "included_card_keys": a list of logical card keys, or null for the whole
// collection; "limited_pool_quantities": {"logical:<id>": n}.
Json preview_operation(const Json& args) {
  DeckBuildPackageInput input;
  input.request = required_arg(args, "request");
  input.snapshot = required_arg(args, "snapshot");
  input.card_facts = required_arg(args, "card_facts");
  // Only the three arguments that are converted to C++ types stand in this block. A failed
  // conversion says nothing of the argument it came from, so it is replaced by a message that
  // names all three.
  try {
    // Null or absent leaves the member at its default, while an empty list sets a set without
    // keys, so the two are not the same. Repeated keys merge: ["a", "a"] gives one key.
    if (const auto keys = optional_json_arg(args, "included_card_keys")) {
      input.included_card_keys = keys->get<std::set<std::string>>();
    }
    // False unless asked for. get<bool> takes only a real boolean, so 1 or "true" is refused and
    // cannot switch the broad context on.
    input.allow_broad_collection_context = json_arg_or(args, "allow_broad_collection_context", false).get<bool>();
    // Each member becomes one map entry, so {"logical:7": 2} gives a quantity of 2 under that key.
    // Without the argument the member keeps its default.
    if (const auto pool = optional_json_arg(args, "limited_pool_quantities")) {
      input.limited_pool_quantities = pool->get<std::map<std::string, long long>>();
    }
  } catch (const Json::exception&) {
    throw DevArgumentError(
        "included_card_keys must be a list of texts, allow_broad_collection_context a truth value and "
        "limited_pool_quantities a map of card keys to whole numbers.");
  }
  // These two stay JSON and need no conversion to a C++ type, so they are read outside the block
  // above.
  input.reference_deck = optional_json_arg(args, "reference_deck");
  input.existing_revision = optional_json_arg(args, "existing_revision");
  input.generated_at_utc = utc_time_arg(args, "generated_at_utc");
  return preview_json(preview_deck_build_package(input));
}

}  // namespace

// The preview is printed first and saved in a later call that takes it back whole. The text
// companion needs only the path of a zip and its hash.
TOVRIN_DEV_AREA("deck_packages",
                {
                    {"preview_deck_build_package", preview_operation},
                    {"save_confirmed_deck_build_package",
                     [](const Json& args) {
                       // The preview, the folder and the confirmed hash are separate arguments, so
                       // the caller names the hash and it is not simply taken from the preview.
                       // The path comes back as text.
                       return Json(save_confirmed_deck_build_package(preview_arg(args),
                                                                     path_arg(args, "output_directory"),
                                                                     text_arg(args, "confirmed_package_sha256"))
                                       .string());
                     }},
                    {"save_deck_build_text_companion",
                     [](const Json& args) {
                       // Json is built by hand here because the lambda would otherwise return a
                       // plain string, not the Json that the operations return.
                       return Json(save_deck_build_text_companion(path_arg(args, "zip_path"),
                                                                  text_arg(args, "confirmed_package_sha256"))
                                       .string());
                     }},
                });

}  // namespace tovrin::dev
