/*
 * Connects the check's model to its widgets and carries out the two button actions. check() asks
 * for consent, gathers the request and starts the capture on a worker thread; the outcome returns
 * to the UI thread in finished(), which hands it to the model. use_collection() then asks once
 * more and stores the review. The model is touched on the UI thread only, and each change to it
 * must be followed by apply(), or the widgets keep showing the old state.
 */
#include "desktop/zira_rezed/arena_check_frame.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "deckworks/capture/collection_capture.h"
#include "deckworks/collection/collection_snapshots.h"
#include "desktop/qt_text.h"
#include "desktop/window_services.h"
#include "desktop/zira_rezed/collection_import_review.h"
#include "platform/arena_paths.h"

namespace tovrin {
namespace {

// Every way the capture can end, as one outcome: the capture throws its
// own error with the refusal code, anything else arrives without one.
ArenaCheckOutcome run_capture(const ArenaCollectionCapture& capture, const CollectionCaptureRequest& request) {
  // A capture supplied through the services takes the place of the built-in one. The capture's own
  // error is caught first so that its code survives; something thrown that is no std::exception
  // passes through to run_in_background(), which reports it as an unknown error.
  try {
    return {capture ? capture(request) : capture_collection_preview(request), std::nullopt, ""};
  } catch (const PlayerCollectionCaptureError& error) {
    return {std::nullopt, error.code(), error.what()};
  } catch (const std::exception& error) {
    return {std::nullopt, std::nullopt, error.what()};
  }
}

}  // namespace

std::filesystem::path arena_player_log() {
  return platform::arena_log_folder(platform::system_environment()) / "Player.log";
}

ArenaCheckFrame::ArenaCheckFrame(QWidget* parent, ZiraRezedPaths paths, ZiraRezedServices services,
                                 ArenaCheckHooks hooks)
    : QGroupBox("Update from Arena", parent),
      paths_(std::move(paths)),
      services_(std::move(services)),
      hooks_(std::move(hooks)) {
  setObjectName("arena_frame");
  auto* layout = new QVBoxLayout(this);
  auto* note = new QLabel(ARENA_CHECK_NOTE, this);
  note->setWordWrap(true);
  note->setMaximumWidth(700);
  note->setTextFormat(Qt::PlainText);
  note->setStyleSheet("color: #334155;");
  layout->addWidget(note);
  status_ = new QLabel(this);
  status_->setObjectName("arena_status");
  status_->setWordWrap(true);
  status_->setMaximumWidth(700);
  // Plain text, so that a profile label containing markup is shown as typed.
  status_->setTextFormat(Qt::PlainText);
  layout->addWidget(status_);
  check_ = new QPushButton("Check Arena Collection", this);
  check_->setObjectName("check_arena_button");
  use_ = new QPushButton("Use This Collection", this);
  use_->setObjectName("use_collection_button");
  auto* row = new QHBoxLayout();
  row->addWidget(check_);
  row->addWidget(use_);
  row->addStretch(1);
  layout->addLayout(row);
  // The guard keeps an exception from a dialog, a service or the store from escaping into Qt's
  // signal delivery.
  QObject::connect(check_, &QPushButton::clicked, this, [this] { run_guarded([this] { check(); }); });
  QObject::connect(use_, &QPushButton::clicked, this, [this] { run_guarded([this] { use_collection(); }); });
  // Comes last because it uses the label and both buttons. It also calls the hub's profile box
  // hook, so that hook must already work while this frame is being constructed.
  apply();
}

void ArenaCheckFrame::reset() {
  model_.reset();
  apply();
}

// The profile box is locked through the same pass as the buttons. Its hook may be empty, whereas
// chosen_profile is called without a test and must be set.
void ArenaCheckFrame::apply() {
  status_->setText(q(model_.status()));
  check_->setEnabled(model_.check_enabled());
  check_->setStyleSheet(model_.check_highlighted() ? GOLD_BUTTON_STYLE : "");
  use_->setEnabled(model_.use_enabled());
  use_->setStyleSheet(model_.use_enabled() ? GOLD_BUTTON_STYLE : "");
  if (hooks_.set_profile_box_enabled) hooks_.set_profile_box_enabled(model_.profile_box_enabled());
}

void ArenaCheckFrame::check() {
  const std::optional<ProfileChoice> choice = hooks_.chosen_profile();
  if (!choice) {
    services_.dialogs.info(window(), "Zira Rezed", "Choose an Arena profile first.");
    return;
  }
  if (model_.running()) return;
  if (!services_.dialogs.ask_yes_no(window(), ARENA_CHECK_QUESTION_TITLE, q(arena_check_consent()))) return;

  CollectionCaptureRequest request;
  request.profile_id = choice->profile_id;
  request.database_path = paths_.database;
  request.lookup_path = paths_.card_lookup;
  request.player_log_path = arena_player_log();
  // Runs before start(), so an exception here is logged and leaves the model idle instead of
  // running forever. Without a backend, a snapshot or a text id the request simply names no
  // snapshot to replace.
  if (services_.backend.collection_status) {
    const CollectionStatus status = services_.backend.collection_status(paths_.data_root, choice->profile_id);
    if (status.snapshot) {
      const Json& id = json_member(*status.snapshot, "snapshot_id");
      if (id.is_string()) request.replaces_snapshot_id = id.get<std::string>();
    }
  }
  model_.start(*choice);
  apply();

  // The worker gets its own copies of the capture and the request because it may outlive the
  // frame. The pointer turns null when the frame is destroyed, and it is tested only on the UI
  // thread.
  QPointer<ArenaCheckFrame> self(this);
  const ArenaCollectionCapture capture = services_.arena_capture;
  run_in_background<ArenaCheckOutcome>(
      [capture, request] { return run_capture(capture, request); },
      [self](std::optional<ArenaCheckOutcome> outcome, const std::string& error) {
        if (!self) return;
        // No outcome means the work threw past run_capture(), so the error text becomes a failure
        // without a code.
        self->finished(outcome ? *outcome : ArenaCheckOutcome{std::nullopt, std::nullopt, error});
      });
}

void ArenaCheckFrame::finished(const ArenaCheckOutcome& outcome) {
  const std::optional<std::string> failure = model_.finish(outcome, hooks_.chosen_profile());
  // The buttons are updated before the dialog opens, so the frame behind it no longer looks busy.
  apply();
  if (failure) services_.dialogs.error(window(), ARENA_CHECK_FAILED_TITLE, q(*failure));
}

void ArenaCheckFrame::use_collection() {
  const std::optional<ProfileChoice> choice = hooks_.chosen_profile();
  // The order matters: review_profile() is dereferenced only once a review is known to exist. A
  // review made for profile A is refused while B is chosen.
  if (!model_.review() || !choice || choice->profile_id != model_.review_profile()->profile_id) {
    services_.dialogs.info(window(), "Zira Rezed", ARENA_CHECK_AGAIN);
    return;
  }
  // A copy, so the record the player is asked about is the one saved, whatever happens to the
  // model meanwhile.
  const Json review = *model_.review();
  if (!services_.dialogs.ask_yes_no(window(), ARENA_USE_QUESTION_TITLE, q(arena_use_question(choice->label, review))))
    return;
  try {
    confirm_collection_import(review, paths_.data_root, choice->profile_id, preview_source_sha256(review));
  } catch (const std::exception& error) {
    // The review stays: the player may confirm it again.
    services_.dialogs.error(window(), "Collection Not Saved", q(error.what()));
    return;
  }
  // Cleared before the hub refreshes and the notice appears, so the same review cannot be
  // confirmed a second time.
  model_.saved();
  apply();
  if (hooks_.refresh) hooks_.refresh();
  services_.dialogs.info(window(), ARENA_SAVED_TITLE, ARENA_SAVED_TEXT);
}

}  // namespace tovrin
