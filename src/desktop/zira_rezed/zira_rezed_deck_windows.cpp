/*
 * Supplies the callbacks that lead from the hub to a build request, from there to the AI package
 * and on to the review of a returned answer. Each window gets its data in an arguments struct, and
 * the functions here fill in the callbacks that open the next one. A new request and a resumed
 * workflow meet in package_arguments, which ends in connect_deck_package_window. The callbacks
 * keep copies of the request, snapshot and paths but hold the DesktopContext by reference, so the
 * context must outlive the windows.
 */
#include "desktop/zira_rezed/zira_rezed_deck_windows.h"

#include <set>
#include <utility>

#include "common/clock.h"
#include "common/files.h"
#include "deckworks/deck_building/deck_build_workflow.h"
#include "deckworks/deck_building/deck_response_import.h"
#include "desktop/window_services.h"
#include "desktop/zira_rezed/deck_labels.h"
#include "desktop/zira_rezed/response_review_window.h"

namespace tovrin {

namespace fs = std::filesystem;

namespace {

// Turns a JSON null into an empty optional. Without this the optional would hold a null value and
// still count as present, so a request without a reference deck would look as if it had one.
std::optional<Json> present(const Json& value) {
  if (value.is_null()) return std::nullopt;
  return value;
}

// The common part of the new and the resumed path. The preview, snapshot and data root have to be
// set before the connecting call, which copies them out of the arguments into the import callback.
DeckPackageWindowArguments package_arguments(DeckBuildRequestPreview preview, Json snapshot,
                                             const ZiraRezedPaths& paths, std::function<void()> saved,
                                             DesktopContext& context) {
  DeckPackageWindowArguments arguments;
  arguments.preview = std::move(preview);
  arguments.snapshot = std::move(snapshot);
  arguments.data_root = paths.data_root;
  arguments.card_lookup_path = paths.card_lookup;
  arguments.settings_path = paths.settings;
  arguments.after_workflow_saved = std::move(saved);
  connect_deck_package_window(arguments, context);
  return arguments;
}

}  // namespace

void import_returned_answer(QWidget* package_window, const fs::path& answer, const Json& projection,
                            const DeckBuildRequestPreview& preview, const Json& snapshot, const fs::path& data_root,
                            DesktopContext& context) {
  // Read before anything is built, so an unreadable or refused file throws before a review window
  // exists.
  const std::string bytes = read_deck_response_file(answer);
  const Json& card_facts = json_member(projection, "card_facts");
  const Json& format_rules = json_member(projection, "format_rules");
  DeckResponseImportInput input;
  input.request = preview.request;
  input.snapshot = snapshot;
  input.allowed_card_refs = allowed_card_references(json_member(projection, "card_refs_by_arena_id"));
  // Facts and rules that are not objects are left out, and the input keeps its default for them.
  if (card_facts.is_object()) input.card_facts = card_facts;
  if (format_rules.is_object()) input.format_rules = format_rules;
  input.created_at_utc = utc_iso_z(context.now());

  ResponseReviewArguments review;
  // Validation comes before the window: if it throws, no review opens, and the exception passes to
  // the caller.
  review.result = import_and_validate_deck_response(bytes, input);
  review.answer_path = answer;
  review.request = preview.request;
  review.data_root = data_root;
  review.existing_revision = preview.existing_revision;
  // Collected from the same card facts the validation was given, so the review window accepts the
  // references the import worked with. Only the keys are kept.
  for (const auto& [key, fact] : input.card_facts.items()) review.allowed_definition_refs.insert(key);
  response_review_window(package_window, std::move(review), context);
}

void connect_deck_package_window(DeckPackageWindowArguments& arguments, DesktopContext& context) {
  // Copies, because the callback below outlives this call and the arguments struct, which the
  // callers move on into a window.
  const DeckBuildRequestPreview preview = arguments.preview;
  const Json snapshot = arguments.snapshot;
  const fs::path data_root = arguments.data_root;
  // A callback the caller has already set is kept, here and for the import below; only empty ones
  // are filled.
  if (!arguments.record_workflow)
    arguments.record_workflow = [](const fs::path& root, const DeckBuildRequestPreview& request_preview,
                                   const Json& request_snapshot, const FactProjection& projection,
                                   const fs::path& package_path, const std::string& package_sha256) {
      save_deck_build_workflow(root, request_preview, request_snapshot, projection, package_path, package_sha256);
    };
  if (!arguments.import_answer)
    arguments.import_answer = [preview, snapshot, data_root, &context](QWidget* package_window, const fs::path& answer,
                                                                       const Json& projection) {
      import_returned_answer(package_window, answer, projection, preview, snapshot, data_root, context);
    };
  // The answer file dialog is the package window's own QFileDialog.
}

// The caller's own package opener wins. Otherwise one is built that needs nothing from the request
// window except the preview it passes when the user continues.
QWidget* open_deck_request_window(QWidget* opener, DeckRequestWindowArguments arguments, DesktopContext& context) {
  if (!arguments.open_package_window) {
    // The second path stays empty, as package_arguments reads only the data root, card lookup and
    // settings.
    const ZiraRezedPaths paths{arguments.data_root, {}, arguments.card_lookup_path, arguments.settings_path};
    // The snapshot and the saved callback are copied into the opener here, before the arguments
    // are moved into the window below.
    arguments.open_package_window = [snapshot = arguments.snapshot, paths, saved = arguments.after_workflow_saved,
                                     &context](QWidget* request_window, const DeckBuildRequestPreview& preview) {
      deck_package_review_window(request_window, package_arguments(preview, snapshot, paths, saved, context), context);
    };
  }
  return deck_request_window(opener, std::move(arguments), context);
}

ZiraRezedOpeners zira_rezed_deck_openers(DesktopContext& context) {
  ZiraRezedOpeners openers;
  openers.build_request = [&context](QWidget* hub, const BuildRequestOpening& opening) {
    DeckRequestWindowArguments arguments;
    arguments.snapshot = opening.snapshot;
    arguments.data_root = opening.paths.data_root;
    arguments.card_lookup_path = opening.paths.card_lookup;
    arguments.settings_path = opening.paths.settings;
    arguments.after_workflow_saved = opening.saved;
    // The label and index come in pairs: the label is shown, and the index finds the revision in
    // the opening's own deck list.
    for (const auto& [label, index] : saved_revision_choices(opening.saved_decks))
      arguments.saved_revisions.push_back({label, opening.saved_decks[index].revision});
    // One warning stands for one withheld deck, so three warnings are passed on as a count of 3.
    arguments.withheld_revision_count = opening.saved_deck_warnings.size();
    open_deck_request_window(hub, std::move(arguments), context);
  };
  // Rebuilds the preview from the verified workflow instead of a request window, then opens the
  // package window with the saved projection and package.
  openers.resume_package = [&context](QWidget* hub, const PackageResumeOpening& opening) {
    DeckBuildRequestPreview preview;
    preview.request = opening.request;
    preview.reference_deck = present(opening.reference_deck);
    preview.existing_revision = present(opening.existing_revision);
    DeckPackageWindowArguments arguments =
        package_arguments(std::move(preview), opening.snapshot, opening.paths, opening.saved, context);
    const Json& package = json_member(opening.workflow, "package");
    const Json& path = json_member(package, "path");
    const Json& sha256 = json_member(package, "content_sha256");
    // A path or hash that is not a string becomes an empty value rather than an exception, and the
    // window is still opened.
    arguments.resumed = ResumedDeckWorkflow{json_member(opening.workflow, "projection"),
                                            path.is_string() ? fs::path(path.get<std::string>()) : fs::path(),
                                            sha256.is_string() ? sha256.get<std::string>() : std::string()};
    // Empty for a plain resume; holds the picked file when the hub has routed a returned answer to
    // this package.
    arguments.returned_answer = opening.returned_answer;
    // The hub has just verified this workflow: a package window it opened
    // earlier gives way, so a routed answer is never dropped on a raised
    // window of another package.
    if (QWidget* open = registered_window(hub, DECK_PACKAGE_REVIEW_WINDOW_KEY)) delete open;
    deck_package_review_window(hub, std::move(arguments), context);
  };
  return openers;
}

}  // namespace tovrin
