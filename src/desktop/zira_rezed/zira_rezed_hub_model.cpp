/*
 * Keeps the state behind the hub window and turns it into a heading, a detail text, button states
 * and message lines, with no widget code. One function binds the store calls into a backend of
 * callbacks, converting their results to the model's own row types. A refresh clears the state,
 * reads status and saved decks at once, and returns a generation number. The package listing
 * arrives later with that number, and is taken in only if it still fits the current profile.
 * Button states are worked out from whatever has been loaded by then.
 */
#include "desktop/zira_rezed/zira_rezed_hub_model.h"

#include <algorithm>

#include <ctime>

#include "common/unicode_text.h"
#include "deckworks/deck_building/deck_build_workflow.h"
#include "deckworks/deck_building/deck_response_import.h"
#include "deckworks/deck_building/deck_selection.h"

namespace tovrin {

// Inside the lambdas, names such as collection_status refer to the store's free functions, not to
// the backend members being assigned. Store results are local to each call, so their strings can
// be moved out rather than copied.
ZiraRezedBackend system_zira_rezed_backend() {
  ZiraRezedBackend backend;
  backend.collection_status = [](const ZiraRezedBackend::Root& root, const std::string& profile_id) {
    return collection_status(root, profile_id);
  };
  backend.list_saved_decks = [](const ZiraRezedBackend::Root& root, const std::string& profile_id) {
    CurrentDeckRevisions current = list_current_deck_revisions(root, profile_id);
    SavedDeckListing listing;
    for (RevisionBriefingPair& pair : current.pairs)
      listing.pairs.push_back({std::move(pair.revision), std::move(pair.briefing)});
    listing.warnings = std::move(current.warnings);
    return listing;
  };
  backend.list_saved_packages = [](const ZiraRezedBackend::Root& root, const std::string& profile_id) {
    WorkflowCandidates candidates = list_deck_build_workflow_candidates(root, profile_id);
    SavedPackageListing listing;
    for (WorkflowCandidateRow& row : candidates.rows)
      listing.rows.push_back({std::move(row.workflow_id), std::move(row.request_id), std::move(row.created_at_utc),
                              std::move(row.format_id), std::move(row.player_request_text)});
    listing.warnings = std::move(candidates.warnings);
    return listing;
  };
  // The loaded workflow: every key of the verified record, then the
  // verified snapshot and whether the record was migrated.
  backend.load_saved_package = [](const ZiraRezedBackend::Root& root, const std::string& profile_id,
                                  const std::string& workflow_id) {
    DeckBuildWorkflowRecord loaded = load_deck_build_workflow(root, profile_id, workflow_id);
    // A record that is not a JSON object is replaced by an empty one, so the two keys below can
    // still be added. They overwrite keys of the same name in the record.
    Json workflow = loaded.record.is_object() ? loaded.record : Json::object();
    workflow["snapshot"] = std::move(loaded.snapshot);
    workflow["legacy_migrated"] = loaded.legacy_migrated;
    return workflow;
  };
  backend.load_notices = [](const ZiraRezedBackend::Root& root, const std::string& profile_id) {
    std::vector<SavedPackageNotice> notices;
    for (WorkflowNotice& notice : load_deck_build_workflow_notices(root, profile_id))
      notices.push_back({std::move(notice.workflow_id), std::move(notice.warning_code), std::move(notice.message),
                         std::move(notice.workflow_record_sha256), notice.dismissed});
    return notices;
  };
  backend.dismiss_notice = [](const ZiraRezedBackend::Root& root, const std::string& profile_id,
                              const std::string& workflow_id) {
    dismiss_missing_package_notice(root, profile_id, workflow_id);
  };
  backend.restore_notice = [](const ZiraRezedBackend::Root& root, const std::string& profile_id,
                              const std::string& workflow_id) {
    restore_missing_package_notice(root, profile_id, workflow_id);
  };
  backend.response_request_id = [](const std::string& bytes) { return response_request_id(bytes); };
  return backend;
}

void ZiraRezedHubModel::set_profiles(std::vector<ProfileChoice> choices) { choices_ = std::move(choices); }

// With exactly one profile its label is preselected; with none or several the prompt is shown, so
// the player has to choose.
std::string ZiraRezedHubModel::initial_box_text() const {
  return choices_.size() == 1 ? choices_.front().label : std::string(CHOOSE_PROFILE_PROMPT);
}

// An unknown number is treated like no number. If just one profile exists, its label is returned
// even when its number differs.
std::string ZiraRezedHubModel::box_text_for(std::optional<std::int64_t> profile_number) const {
  if (profile_number)
    for (const ProfileChoice& choice : choices_)
      if (choice.database_profile_id == *profile_number) return choice.label;
  return initial_box_text();
}

// Matches on the whole label, so the prompt text normally gives no choice. If two profiles shared
// a label, the first would win.
std::optional<ProfileChoice> ZiraRezedHubModel::choice_for(const std::string& box_text) const {
  for (const ProfileChoice& choice : choices_)
    if (choice.label == box_text) return choice;
  return std::nullopt;
}

// The generation rises even when no profile is chosen, which makes a listing still under way for
// the previous choice stale. The caller passes the returned number back to accept_listing. With a
// profile chosen, backend.collection_status must be set, as it is called without a check;
// list_saved_decks may be empty.
std::uint64_t ZiraRezedHubModel::refresh(const std::optional<ProfileChoice>& choice, const ZiraRezedBackend& backend,
                                         const std::filesystem::path& data_root) {
  ++generation_;
  current_ = choice;
  status_.reset();
  active_snapshot_.reset();
  saved_decks_ = {};
  candidates_.clear();
  listing_warnings_.clear();
  listing_pending_ = false;
  listing_done_ = false;
  if (!choice) {
    heading_ = "Choose an Arena profile";
    detail_ = "No collection data has been read.";
    return generation_;
  }
  status_ = backend.collection_status(data_root, choice->profile_id);
  // The snapshot is kept only for a ready collection and gates requests and exports. Saved decks
  // are read either way, so old briefings stay reachable without a ready collection.
  if (status_->ready) active_snapshot_ = status_->snapshot;
  if (backend.list_saved_decks) saved_decks_ = backend.list_saved_decks(data_root, choice->profile_id);
  heading_ = status_->headline;
  detail_ = status_->detail;
  if (active_snapshot_) {
    detail_ += std::string("\n\n") + LISTING_NOTE;
    listing_pending_ = true;
  }
  return generation_;
}

// Returns whether the outcome was taken in, not whether the listing succeeded. If refresh returned
// 4 and then 5, a result carrying 4 is refused. The pending flag refuses a second delivery, and
// chosen_now refuses a result when the selection has already moved to another profile but no
// refresh has followed.
bool ZiraRezedHubModel::accept_listing(std::uint64_t generation, const std::string& profile_id,
                                       const std::optional<ProfileChoice>& chosen_now,
                                       const PackageListingOutcome& outcome) {
  if (generation != generation_ || !listing_pending_ || !current_ || current_->profile_id != profile_id ||
      !chosen_now || chosen_now->profile_id != profile_id) {
    return false;
  }
  listing_pending_ = false;
  const std::string& status_detail = status_->detail;
  // A failed read still counts as accepted, because the detail text changed. listing_done_ stays
  // false, so the resume, import and notice buttons remain off.
  if (!outcome.listing) {
    detail_ = status_detail +
              "\n\nThe saved Zira Rezed package list could not be read. Nothing was changed. Close and reopen Zira "
              "Rezed to try again.";
    return true;
  }
  listing_done_ = true;
  candidates_ = outcome.listing->rows;
  listing_warnings_ = outcome.listing->warnings;
  std::vector<std::string> notes;
  if (!candidates_.empty())
    notes.push_back(std::to_string(candidates_.size()) +
                    " saved Zira Rezed package record(s) found. Tovrin will verify only the package you select.");
  if (!listing_warnings_.empty())
    notes.push_back(std::to_string(listing_warnings_.size()) +
                    " malformed saved package record(s) were hidden. Nothing was deleted.");
  // Starting again from the status text removes the listing note that refresh appended. The extra
  // newline below leaves one blank line before the first note.
  detail_ = status_detail;
  if (!notes.empty()) {
    detail_ += "\n";
    for (const std::string& note : notes) detail_ += "\n" + note;
  }
  return true;
}

// Permissions build up in layers: a profile, then a snapshot, then a finished listing. With no
// rows but two warnings, notices is on while resume and import are off. Refresh leaves the two
// running flags alone, so work in progress keeps its buttons off across a profile change.
HubButtons ZiraRezedHubModel::buttons() const {
  HubButtons buttons;
  if (!current_) return buttons;
  buttons.open_briefing = buttons.review_game = !saved_decks_.pairs.empty();
  if (!active_snapshot_) return buttons;
  buttons.create_request = buttons.export_csv = true;
  buttons.export_workbook = !workbook_running_;
  if (listing_done_) {
    buttons.resume = buttons.import_json = !candidates_.empty() && !verification_running_;
    buttons.notices = !candidates_.empty() || !listing_warnings_.empty();
  }
  return buttons;
}

// The index has meaning only for the open kind; the other kinds carry 0 as a filler. An answer
// without a request id is routed as an older response.
ResponseRoute route_returned_response(const std::optional<std::string>& request_id,
                                      const std::vector<SavedPackageRow>& candidates) {
  if (!request_id) return {ResponseRoute::Kind::older_response, 0};
  std::optional<std::size_t> found;
  // The scan goes on after a match to detect duplicates, since an ambiguous id must not pick a
  // package by position. With ids A, B, A, a request for B opens index 1, while A gives not_found.
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (candidates[i].request_id != *request_id) continue;
    if (found) return {ResponseRoute::Kind::not_found, 0};
    found = i;
  }
  if (!found) return {ResponseRoute::Kind::not_found, 0};
  return {ResponseRoute::Kind::open, *found};
}

std::string package_chooser_line(const SavedPackageRow& row) {
  std::u32string text = utf8_code_points(row.player_request_text);
  // Length is counted in code points, so a cut never splits a UTF-8 sequence. A text of 80 stays
  // whole; one of 81 is cut to 77 plus three dots, again 80. Trailing white space is dropped
  // before the dots, which can make the result shorter.
  if (text.size() > 80) {
    text.resize(77);
    while (!text.empty() && is_white_space(text.back())) text.pop_back();
    text += U"...";
  }
  return row.created_at_utc + " · " + row.format_id + " · " + utf8_text(text);
}

// Falls back to the bare workflow id when the package is not among the listed rows.
std::string notice_line(const SavedPackageNotice& notice, const std::vector<SavedPackageRow>& packages) {
  const auto listed = std::find_if(packages.begin(), packages.end(),
                                   [&](const SavedPackageRow& row) { return row.workflow_id == notice.workflow_id; });
  return (notice.dismissed ? "Dismissed - " : "Visible - ") +
         (listed != packages.end() ? package_chooser_line(*listed) : notice.workflow_id);
}

// Dismissed notices are kept too, in their original order, so they can be shown and restored.
std::vector<SavedPackageNotice> missing_package_notices(const std::vector<SavedPackageNotice>& notices) {
  std::vector<SavedPackageNotice> missing;
  for (const SavedPackageNotice& notice : notices)
    if (notice.warning_code == "package_missing") missing.push_back(notice);
  return missing;
}

std::string notice_status(std::size_t count) { return std::to_string(count) + " missing saved ZIP notice(s) found."; }

// The extension is given without its dot. The name holds just the local date, so two exports on
// one day get the same name, and the caller has to deal with an existing file.
std::string collection_export_file_name(const std::string& extension) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r fills the caller's own struct, whereas localtime may use storage shared between
  // threads.
  localtime_r(&now, &local);
  char date_text[16];
  std::strftime(date_text, sizeof date_text, "%Y-%m-%d", &local);
  return std::string("Tovrin Collection ") + date_text + "." + extension;
}

// The wording states that the file is already saved, so call this only after a successful export.
std::string csv_saved_question(const CollectionExportResult& result) {
  return with_thousands_separators(static_cast<long long>(result.row_count)) + " owned card rows and " +
         with_thousands_separators(result.copy_count) + " copies were saved locally.\n\n" + result.path.string() +
         "\n\nOpen the CSV now?";
}

std::string workbook_saved_question(const CollectionExportResult& result) {
  return with_thousands_separators(static_cast<long long>(result.row_count)) + " owned card rows and " +
         with_thousands_separators(result.copy_count) + " copies were saved locally in a detailed Excel workbook.\n\n" +
         result.path.string() + "\n\nOpen the workbook now?";
}

}  // namespace tovrin
