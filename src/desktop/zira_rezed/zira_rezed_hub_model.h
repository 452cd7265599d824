// What the Zira Rezed hub shows, decided without a display: the profile
// box's choices and text, Refresh with its generation (a listing result
// is used only while its generation is the newest and its profile still
// chosen), the enabled buttons, the collection heading and detail, the
// routing of a returned answer to one saved package, the lines of the
// package chooser and of the missing-package notices, and the export
// messages.  The back end it reads through comes in a ZiraRezedBackend,
// so tests run the hub over stand-ins.  Plain C++; the hub window
// (zira_rezed_hub.h) binds to it on the UI thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "deckworks/collection/collection_export.h"
#include "deckworks/collection/deckworks_presentation.h"

namespace tovrin {

inline constexpr const char* CHOOSE_PROFILE_PROMPT = "Choose Arena Profile";

// One saved package as the listing shows it: untrusted display text, never
// used before the package is verified.
struct SavedPackageRow {
  std::string workflow_id;
  std::string request_id;
  std::string created_at_utc;
  std::string format_id;
  std::string player_request_text;
};

struct SavedPackageListing {
  std::vector<SavedPackageRow> rows;
  std::vector<std::string> warnings;  // malformed records that were hidden
};

// A saved deck's verified current revision with its briefing.
struct SavedDeckPair {
  Json revision;
  Json briefing;
};

struct SavedDeckListing {
  std::vector<SavedDeckPair> pairs;  // newest first
  std::vector<std::string> warnings;
};

// A saved package that verification withheld.
struct SavedPackageNotice {
  std::string workflow_id;
  std::string warning_code;
  std::string message;
  std::string workflow_record_sha256;
  bool dismissed = false;
};

// The operations of the collection and deck-building stores the hub calls.
// An empty entry means the operation is not available in this build: the
// hub then lists nothing for it and keeps its buttons disabled.
struct ZiraRezedBackend {
  using Root = std::filesystem::path;
  std::function<CollectionStatus(const Root&, const std::string& profile_id)> collection_status;
  std::function<SavedDeckListing(const Root&, const std::string& profile_id)> list_saved_decks;
  std::function<SavedPackageListing(const Root&, const std::string& profile_id)> list_saved_packages;
  // The workflow verified in full; throws with a sentence for the player.
  std::function<Json(const Root&, const std::string& profile_id, const std::string& workflow_id)> load_saved_package;
  std::function<std::vector<SavedPackageNotice>(const Root&, const std::string& profile_id)> load_notices;
  std::function<void(const Root&, const std::string& profile_id, const std::string& workflow_id)> dismiss_notice;
  std::function<void(const Root&, const std::string& profile_id, const std::string& workflow_id)> restore_notice;
  // The request id of a returned answer's bytes, none without one; throws
  // with a sentence for the player.
  std::function<std::optional<std::string>(const std::string& bytes)> response_request_id;
};

// The stores of this build: the collection status, saved deck revisions,
// deck-build workflows and the returned answer's request id.
ZiraRezedBackend system_zira_rezed_backend();

struct HubButtons {
  bool export_csv = false;
  bool export_workbook = false;
  bool create_request = false;
  bool resume = false;
  bool import_json = false;
  bool notices = false;
  bool open_briefing = false;
  bool review_game = false;
};

// What a finished listing brought: its rows, or the error it failed with.
struct PackageListingOutcome {
  std::optional<SavedPackageListing> listing;
  std::string error;
};

class ZiraRezedHubModel {
 public:
  // The profile box: its choices and what it shows first (the single
  // choice's label, else the prompt).
  void set_profiles(std::vector<ProfileChoice> choices);
  const std::vector<ProfileChoice>& choices() const { return choices_; }
  std::string initial_box_text() const;
  // After the profile list was rebuilt: the label of that profile number,
  // else as initial_box_text.
  std::string box_text_for(std::optional<std::int64_t> profile_number) const;
  // The choice whose label is `box_text`; none for the prompt.
  std::optional<ProfileChoice> choice_for(const std::string& box_text) const;

  // Refresh: discards what belonged to the earlier choice and reads the
  // status and saved decks of `choice`.  Returns the new generation; when
  // listing_needed(), the caller lists the packages and hands the outcome
  // to accept_listing.
  std::uint64_t refresh(const std::optional<ProfileChoice>& choice, const ZiraRezedBackend& backend,
                        const std::filesystem::path& data_root);
  bool listing_needed() const { return listing_pending_; }
  // false (and nothing changed) for a listing of an older generation or of
  // a profile that is no longer chosen.
  bool accept_listing(std::uint64_t generation, const std::string& profile_id,
                      const std::optional<ProfileChoice>& chosen_now, const PackageListingOutcome& outcome);

  // The workbook export and the package verification each run alone.
  void set_workbook_running(bool running) { workbook_running_ = running; }
  bool workbook_running() const { return workbook_running_; }
  void set_verification_running(bool running) { verification_running_ = running; }
  bool verification_running() const { return verification_running_; }

  HubButtons buttons() const;
  const std::string& heading() const { return heading_; }
  const std::string& detail() const { return detail_; }
  void set_detail(std::string detail) { detail_ = std::move(detail); }
  std::uint64_t generation() const { return generation_; }
  const std::optional<ProfileChoice>& current() const { return current_; }
  const std::optional<Json>& active_snapshot() const { return active_snapshot_; }
  const std::optional<CollectionStatus>& status() const { return status_; }
  const std::vector<SavedDeckPair>& saved_decks() const { return saved_decks_.pairs; }
  const std::vector<std::string>& saved_deck_warnings() const { return saved_decks_.warnings; }
  const std::vector<SavedPackageRow>& candidates() const { return candidates_; }

 private:
  std::vector<ProfileChoice> choices_;
  std::uint64_t generation_ = 0;
  std::optional<ProfileChoice> current_;
  std::optional<CollectionStatus> status_;
  std::optional<Json> active_snapshot_;
  SavedDeckListing saved_decks_;
  std::vector<SavedPackageRow> candidates_;
  std::vector<std::string> listing_warnings_;
  bool listing_pending_ = false;
  bool listing_done_ = false;
  bool workbook_running_ = false;
  bool verification_running_ = false;
  std::string heading_;
  std::string detail_;
};

inline constexpr const char* LISTING_NOTE =
    "Loading the saved Zira Rezed package list. ZIP contents will be verified only when you select a package.";
inline constexpr const char* VERIFYING_NOTE =
    "Verifying the selected saved package and its preserved evidence. Other saved ZIPs are not being opened.";

// Where a returned answer goes.
struct ResponseRoute {
  enum class Kind { older_response, not_found, open } kind = Kind::not_found;
  std::size_t candidate = 0;  // for open
};
ResponseRoute route_returned_response(const std::optional<std::string>& request_id,
                                      const std::vector<SavedPackageRow>& candidates);

// "<created_at_utc> · <format_id> · <request text>", the text cut past 80
// characters to its first 77 without trailing blanks and "...".
std::string package_chooser_line(const SavedPackageRow& row);

// "Dismissed - <package>" or "Visible - <package>": the package as the
// chooser lists it among `packages` (its date, format and request), so the
// player knows which one went missing; its workflow id when it is not
// listed there.
std::string notice_line(const SavedPackageNotice& notice, const std::vector<SavedPackageRow>& packages);
// The missing-package notices among `notices`, in order.
std::vector<SavedPackageNotice> missing_package_notices(const std::vector<SavedPackageNotice>& notices);
std::string notice_status(std::size_t count);

// "Tovrin Collection <YYYY-MM-DD>.<extension>" with today's local date.
std::string collection_export_file_name(const std::string& extension);
// The questions after a saved export, counts with thousands separators.
std::string csv_saved_question(const CollectionExportResult& result);
std::string workbook_saved_question(const CollectionExportResult& result);

}  // namespace tovrin
