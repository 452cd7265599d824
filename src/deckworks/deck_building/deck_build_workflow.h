// Resume state of saved Zira Rezed packages: one immutable, hash-verified
// workflow record per saved package, so that an answer the outside AI gives
// days later is imported against exactly the request, snapshot, card facts
// and ZIP the player reviewed.
//
// Lives in <data root>/Tovrin/data/deck_build_workflows/<folder key of the
// profile id>/: records/<workflow id>.json (written once), current.json (the
// pointer to the newest record, replaced at every save),
// migrations/<workflow id>.json (the receipt of a migrated record of the
// earlier layout, written once) and warning-dismissals.json (the player's
// dismissed missing-package notices).  Every read treats these files, the
// saved ZIP and the snapshot as untrusted: ids become paths only as
// canonical UUIDs, files are read as bounded regular files, ZIP members are
// streamed into the hash and never past their declared size or 1 GiB in
// all.  Nothing is held between calls.  The package window saves a record
// right after the ZIP and resumes a loaded one; the Zira Rezed hub lists,
// loads, shows notices and dismisses or restores them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "deckworks/deck_building/deck_build_request.h"
#include "deckworks/deck_building/deck_facts.h"

namespace tovrin {

inline constexpr std::string_view WORKFLOW_VERIFICATION_FAILED = "verification_failed";
inline constexpr std::string_view WORKFLOW_PACKAGE_MISSING = "package_missing";
inline constexpr std::string_view WORKFLOW_PACKAGE_UNVERIFIABLE = "package_unverifiable";

// A refusal with one complete sentence for the player and the code the hub
// sorts notices by (one of the three above).
class DeckWorkflowStorageError : public std::invalid_argument {
 public:
  explicit DeckWorkflowStorageError(const std::string& message, std::string_view code = WORKFLOW_VERIFICATION_FAILED)
      : std::invalid_argument(message), code_(code) {}
  const std::string& code() const { return code_; }

 private:
  std::string code_;
};

inline constexpr std::string_view DECK_BUILD_WORKFLOW_SCHEMA = "tovrin-deck-build-workflow/2";
inline constexpr std::string_view LEGACY_DECK_BUILD_WORKFLOW_SCHEMA = "tovrin-deck-build-workflow/1";
inline constexpr std::string_view CURRENT_DECK_BUILD_WORKFLOW_SCHEMA = "tovrin-current-deck-build-workflow/1";
inline constexpr std::string_view DECK_BUILD_WORKFLOW_MIGRATION_SCHEMA = "tovrin-deck-build-workflow-migration/1";
inline constexpr std::string_view DECK_BUILD_WARNING_DISMISSALS_SCHEMA = "tovrin-deck-build-warning-dismissals/1";

// A record above this is never read, listed or loaded.
inline constexpr std::uintmax_t MAX_WORKFLOW_RECORD_BYTES = 268'435'456;

// One saved package as the hub lists it: read from the record alone, so
// untrusted; resuming always loads the record by id, which verifies it.
struct WorkflowCandidateRow {
  std::string workflow_id;
  std::string request_id;
  std::string created_at_utc;       // "Unknown time" when the request has none
  std::string format_id;            // "unknown" when the request has none
  std::string player_request_text;  // one line, at most 400 code points
};

struct WorkflowCandidates {
  std::vector<WorkflowCandidateRow> rows;  // newest record file first
  std::vector<std::string> warnings;       // "<file name without .json>: <message>"
};

// One record that verification withheld.
struct WorkflowNotice {
  std::string workflow_id;             // the record file's name without .json
  std::string warning_code;            // a DeckWorkflowStorageError code
  std::string message;                 // the refusal's sentence
  std::string workflow_record_sha256;  // of the record file's bytes; empty when unreadable
  bool dismissed = false;
};

// A workflow that verified in full: the record as stored, its parts, and
// the collection snapshot it names.
struct DeckBuildWorkflowRecord {
  Json record;  // every key of the stored record, in its order (ten, or nine for the earlier layout)
  std::string schema;
  std::string workflow_id;  // also the package id
  std::string profile_id;
  std::string snapshot_id;
  std::string snapshot_sha256;  // empty for a record of the earlier layout
  Json request;                 // tovrin.deck_build_request
  std::optional<Json> reference_deck;
  std::optional<Json> existing_revision;
  Json projection;  // the five FactProjection entries
  std::filesystem::path package_path;
  std::string package_sha256;
  Json snapshot;  // the verified tovrin.normalized_collection_snapshot
  bool legacy_migrated = false;

  // The card facts as the proposal import takes them.
  FactProjection fact_projection() const;
};

struct DeckBuildWorkflows {
  std::vector<DeckBuildWorkflowRecord> workflows;  // newest record file first
  std::vector<std::string> warnings;               // "<workflow id>: <message>"
};

struct DeckBuildWorkflowState {
  std::vector<DeckBuildWorkflowRecord> workflows;
  std::vector<std::string> warnings;
  std::vector<WorkflowNotice> notices;
};

// <data root>/Tovrin/data/deck_build_workflows/<folder key of profile_id>.
std::filesystem::path deck_build_workflow_folder(const std::filesystem::path& data_root, std::string_view profile_id);

// The package hash recomputed from a saved ZIP: SHA-256 over its members in
// name order, each as name, one zero byte, content.  Members are streamed,
// never past their declared size nor past 1 GiB in all, and a ZIP of more
// members than a package may hold is refused before any is read.  Throws
// DeckWorkflowStorageError: "package_missing" when no regular file lies at
// the path, "package_unverifiable" when it cannot be read as a ZIP (a bad
// checksum, an encrypted member, a member past its declared size),
// "verification_failed" for an unsafe or duplicate member list.
std::string saved_deck_package_sha256(const std::filesystem::path& zip_path);

// Records a saved package and points the profile's pointer at it; returns
// the record's path.  Called right after the ZIP was saved, with the
// request preview it was built from, the confirmed snapshot the request
// names, the reviewed card facts, the path the save returned and the
// package hash the player confirmed.  Saving the same inputs again accepts
// the identical record and rewrites the pointer.  Throws
// DeckWorkflowStorageError; a failed write passes as FileWriteError.
std::filesystem::path save_deck_build_workflow(const std::filesystem::path& data_root,
                                               const DeckBuildRequestPreview& request_preview, const Json& snapshot,
                                               const FactProjection& projection,
                                               const std::filesystem::path& package_path,
                                               std::string_view package_sha256);
// The same with the projection as its stored record (FactProjection::to_json).
std::filesystem::path save_deck_build_workflow(const std::filesystem::path& data_root,
                                               const DeckBuildRequestPreview& request_preview, const Json& snapshot,
                                               const Json& projection, const std::filesystem::path& package_path,
                                               std::string_view package_sha256);

// Display rows of every record of the profile; opens no ZIP and no
// snapshot.  A record that cannot be shown is skipped with a warning.
WorkflowCandidates list_deck_build_workflow_candidates(const std::filesystem::path& data_root,
                                                       std::string_view profile_id);

// One record by id, verified in full (record, request, snapshot hash,
// package hash); a record of the earlier layout is migrated under its
// receipt.  Throws DeckWorkflowStorageError.
DeckBuildWorkflowRecord load_deck_build_workflow(const std::filesystem::path& data_root, std::string_view profile_id,
                                                 std::string_view workflow_id);

// The record the pointer names, bound to the pointer's hash; none when the
// profile has no pointer.  Throws DeckWorkflowStorageError.
std::optional<DeckBuildWorkflowRecord> load_current_deck_build_workflow(const std::filesystem::path& data_root,
                                                                        std::string_view profile_id);

// Verifies every record once, newest file first: the ones that pass, the
// warnings of those withheld (none for a dismissed missing package) and a
// notice for each withheld one.  Migrates every earlier-layout record that
// passes.  A failed receipt write ends the pass with its FileWriteError.
DeckBuildWorkflowState load_deck_build_workflow_state(const std::filesystem::path& data_root,
                                                      std::string_view profile_id);
DeckBuildWorkflows load_deck_build_workflows(const std::filesystem::path& data_root, std::string_view profile_id);
std::vector<WorkflowNotice> load_deck_build_workflow_notices(const std::filesystem::path& data_root,
                                                             std::string_view profile_id);

// Binds a dismissal to the current missing-package notice of the workflow
// and its record file's hash; any other notice is refused with
// DeckWorkflowStorageError.  Restoring removes the binding and verifies
// nothing.  Both rewrite the whole dismissal file.
void dismiss_missing_package_notice(const std::filesystem::path& data_root, std::string_view profile_id,
                                    std::string_view workflow_id);
void restore_missing_package_notice(const std::filesystem::path& data_root, std::string_view profile_id,
                                    std::string_view workflow_id);

}  // namespace tovrin
