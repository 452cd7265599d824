/*
 * Runs the main deck-building window: the user picks an Arena profile, sees its collection,
 * exports or replaces that collection, and goes on to requests, saved packages, briefings and
 * debriefs. Clicks go through run_guarded to a method that works with the backend, dialogs and
 * openers in services_. The state lives in model_; refresh() reloads it for the chosen profile and
 * apply() copies it to the labels and buttons. Slow work runs in the background on copied values
 * and returns through a QPointer, so a result that arrives after the window is gone is dropped. A
 * CSV import needs a review first, and a refresh discards that review.
 */
#include "desktop/zira_rezed/zira_rezed_hub.h"

#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

#include "carddata/card_lookup.h"
#include "deckworks/collection/collection_csv_export.h"
#include "deckworks/collection/collection_csv_import.h"
#include "deckworks/collection/collection_snapshots.h"
#include "deckworks/collection/collection_workbook.h"
#include "deckworks/deck_building/deck_response_import.h"
#include "desktop/outer_canvas_wheel.h"
#include "desktop/qt_text.h"
#include "desktop/settings/settings_windows.h"
#include "desktop/window_services.h"
#include "desktop/zira_rezed/arena_check_frame.h"
#include "desktop/zira_rezed/saved_deck_briefing_window.h"
#include "state/game_database.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;

constexpr const char* HELP_TEXT =
    "Choose the Arena profile you want to use. Tovrin keeps each profile's cards separate. If two Arena accounts "
    "have the same name, give them different local labels with Rename Profiles.";
constexpr const char* NO_CSV_REVIEW = "No collection import preview is active.";
constexpr const char* RESPONSE_ROUTE_STOPPED = "The selected response could not be routed. Nothing was saved.";

// Plain text format shows names and error sentences literally, even if they contain markup. A null
// colour leaves the label in its default colour.
QLabel* wrapped_label(const QString& text, QWidget* parent, int width = 700, const char* colour = "#334155") {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  label->setMaximumWidth(width);
  label->setTextFormat(Qt::PlainText);
  if (colour != nullptr) label->setStyleSheet(QString("color: %1;").arg(colour));
  return label;
}

class ZiraRezedHub : public QWidget {
 public:
  // The caller's context is used if there is one, otherwise the system one. It is read from
  // services_, not from the parameter, which has been moved from by then; so services_ has to stay
  // declared before context_.
  ZiraRezedHub(QWidget* parent, ZiraRezedPaths paths, ZiraRezedServices services)
      : QWidget(parent, Qt::Window),
        paths_(std::move(paths)),
        services_(std::move(services)),
        context_(services_.context != nullptr ? *services_.context : system_desktop_context()) {
    setObjectName("zira_rezed_hub");
    setWindowTitle(ZIRA_REZED_HUB_TITLE);
    setFont(desktop_font());
    screen_safe_geometry(this, {780, 660}, {620, 520});
    // build() comes first because the later steps use its widgets. The profile list is filled
    // without a refresh, so that the one explicit refresh() below runs after the wheel handling is
    // bound to the scroll area.
    build();
    rebuild_profiles(std::nullopt, false);
    bind_outer_canvas_wheel(this, scroll_);
    refresh();
    profile_box_->setFocus();
  }

  // The hub's Refresh, for the windows it opens.
  void refresh() {
    // Reloads everything for the profile now in the box. It is used at the start, on a profile
    // change, after an import or export, and by the windows that report a save.
    const std::optional<ProfileChoice> choice = current_choice();
    // A reviewed CSV belongs to one profile and names the snapshot it would replace. Either may
    // have changed by now, so the review is dropped and the import button locked until a new
    // review succeeds.
    csv_review_.reset();
    import_button_->setEnabled(false);
    arena_->reset();
    try {
      model_.refresh(choice, services_.backend, paths_.data_root);
    } catch (const std::exception& error) {
      // The saved-deck listing failed: the collection still shows.
      ZiraRezedBackend without_decks = services_.backend;
      // Only the local copy loses its deck listing; services_ keeps it, so the next refresh tries
      // again.
      without_decks.list_saved_decks = nullptr;
      model_.refresh(choice, without_decks, paths_.data_root);
      // Added after the second model refresh, so the error stands below the detail text that
      // refresh produced.
      model_.set_detail(model_.detail() + "\n\n" + error.what());
    }
    // Started before apply(), so the buttons are drawn from a model that has already been asked
    // for its listing. Without a listing function the result is in the model by the time this
    // returns.
    if (model_.listing_needed()) start_listing();
    apply();
  }

 private:
  // Creates the widgets once and then connects them. The connections stand at the end because they
  // use pointers that the frames above set.
  void build() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName("hub_scroll");
    scroll_->setWidgetResizable(true);
    // Lines wrap and buttons go two a line to fit the minimum size; should
    // one still be wider than the view, it scrolls into view rather than
    // being cut off.
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    outer->addWidget(scroll_);
    auto* content = new QWidget(scroll_);
    scroll_->setWidget(content);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(20, 16, 20, 16);

    auto* title = new QLabel(ZIRA_REZED_HUB_TITLE, content);
    title->setFont(desktop_font(18, true));
    layout->addWidget(title);
    auto* subtitle = new QLabel("Build and improve decks using your Arena collection", content);
    subtitle->setFont(desktop_font(10, true));
    subtitle->setStyleSheet("color: #5d6570;");
    layout->addWidget(subtitle);
    layout->addWidget(wrapped_label(HELP_TEXT, content, 720));

    auto* profile_row = new QHBoxLayout();
    profile_box_ = new QComboBox(content);
    profile_box_->setObjectName("profile_box");
    profile_box_->setPlaceholderText(CHOOSE_PROFILE_PROMPT);
    // 58 characters wide, narrower only at the hub's minimum size.
    profile_box_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    profile_box_->setMinimumContentsLength(58);
    profile_box_->setMinimumWidth(character_width(profile_box_, 48));
    profile_row->addWidget(profile_box_);
    auto* rename = button("Rename Profiles", "rename_profiles_button", content);
    profile_row->addWidget(rename);
    profile_row->addStretch(1);
    layout->addLayout(profile_row);

    auto* collection = frame("Your Collection", "collection_frame", content, layout);
    heading_ = new QLabel(collection);
    heading_->setObjectName("collection_heading");
    heading_->setFont(desktop_font(11, true));
    collection->layout()->addWidget(heading_);
    detail_ = wrapped_label("", collection);
    detail_->setObjectName("collection_detail");
    collection->layout()->addWidget(detail_);
    collection->layout()->addWidget(wrapped_label(
        "Save a simple CSV or a detailed Excel workbook with color tabs, card text, and visual mana symbols.",
        collection, 700, "#5d6570"));
    export_csv_ = button("Export Collection CSV", "export_csv_button", collection);
    export_workbook_ = button("Export Excel Workbook", "export_workbook_button", collection);
    button_row(collection, {export_csv_, export_workbook_});

    auto* request = frame("Build Request", "build_request_frame", content, layout);
    request->layout()->addWidget(wrapped_label(
        "Create a new deck, start from a deck list you like, or improve one of your saved decks. Returning with AI "
        "results? Choose Import Returned JSON. Older response files without a request ID can still be opened "
        "through Resume Saved Package.",
        request));
    create_request_ = button("Create Build Request", "create_request_button", request);
    resume_ = button("Resume Saved Package", "resume_button", request);
    import_json_ = button("Import Returned JSON", "import_json_button", request);
    notices_ = button("Missing Package Notices", "notices_button", request);
    button_row(request, {create_request_, resume_, import_json_, notices_});

    auto* play = frame("Play, Debrief, Improve", "play_frame", content, layout);
    play->layout()->addWidget(wrapped_label(
        "Reopen a saved deck's complete play guide, or choose completed games to see how well that deck's plan "
        "worked. Tovrin shows only games it can confidently match to the exact deck you played.",
        play));
    open_briefing_ = button("Open Deck Briefing", "open_briefing_button", play);
    review_game_ = button("Review Completed Game", "review_game_button", play);
    button_row(play, {open_briefing_, review_game_});

    // The check frame works on the hub through three callbacks: it reads the chosen profile, can
    // lock the profile box, and can ask for a refresh.
    arena_ = new ArenaCheckFrame(content, paths_, services_,
                                 {[this] { return current_choice(); },
                                  [this](bool enabled) { profile_box_->setEnabled(enabled); }, [this] { refresh(); }});
    layout->addWidget(arena_);

    build_csv_frame(content, layout);

    auto* close_row = new QHBoxLayout();
    close_row->addStretch(1);
    auto* close_button = button("Close", "close_button", content);
    close_row->addWidget(close_button);
    layout->addLayout(close_row);
    layout->addStretch(1);

    // Ties a button to a member function through run_guarded, so an exception from the action does
    // not escape into Qt's event loop. The hub is the receiver, which ends the connection with it.
    const auto on = [this](QPushButton* widget, auto action) {
      QObject::connect(widget, &QPushButton::clicked, this,
                       [this, action] { run_guarded([this, action] { (this->*action)(); }); });
    };
    on(rename, &ZiraRezedHub::rename_profiles);
    on(export_csv_, &ZiraRezedHub::export_csv);
    on(export_workbook_, &ZiraRezedHub::export_workbook);
    on(create_request_, &ZiraRezedHub::create_request);
    on(resume_, &ZiraRezedHub::resume);
    on(import_json_, &ZiraRezedHub::import_returned_json);
    on(notices_, &ZiraRezedHub::show_notices);
    on(open_briefing_, &ZiraRezedHub::open_briefing);
    on(review_game_, &ZiraRezedHub::review_game);
    on(browse_, &ZiraRezedHub::browse_csv);
    on(review_button_, &ZiraRezedHub::review_csv);
    on(import_button_, &ZiraRezedHub::import_reviewed);
    QObject::connect(close_button, &QPushButton::clicked, this, &QWidget::close);
    close_on_escape(this);
    // The activated signal comes from a user's choice, not from a change made in code. Picking the
    // same profile again also reloads it.
    QObject::connect(profile_box_, &QComboBox::activated, this, [this](int) { run_guarded([this] { refresh(); }); });
  }

  // Browse, review and import are separate steps here; the import button starts disabled and is
  // enabled by a successful review_csv.
  void build_csv_frame(QWidget* content, QVBoxLayout* layout) {
    auto* csv = frame("Deliberate Collection CSV Import", "csv_frame", content, layout);
    csv->layout()->addWidget(wrapped_label(
        "Import a collection CSV, for example one exported from another collection-tracking service or made in a "
        "spreadsheet program. Tovrin shows its card summary for review before anything is saved.",
        csv));
    auto* path_row = new QHBoxLayout();
    csv_path_ = new QLineEdit(csv);
    csv_path_->setObjectName("csv_path");
    browse_ = button("Browse…", "browse_button", csv);
    path_row->addWidget(csv_path_, 1);
    path_row->addWidget(browse_);
    // The cast holds because frame() gives each box a QVBoxLayout; button_row depends on the same
    // rule.
    static_cast<QVBoxLayout*>(csv->layout())->addLayout(path_row);
    auto* browse_key = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_O), csv_path_);
    // With this context, Ctrl+O opens the file dialog only while the path field has the focus.
    browse_key->setContext(Qt::WidgetShortcut);
    QObject::connect(browse_key, &QShortcut::activated, this, [this] { run_guarded([this] { browse_csv(); }); });
    csv_review_text_ = wrapped_label(NO_CSV_REVIEW, csv);
    csv_review_text_->setObjectName("csv_review_text");
    csv->layout()->addWidget(csv_review_text_);
    review_button_ = button("Review Collection CSV", "review_csv_button", csv);
    import_button_ = button("Import Reviewed Snapshot", "import_snapshot_button", csv);
    import_button_->setStyleSheet(GOLD_BUTTON_STYLE);
    import_button_->setEnabled(false);
    button_row(csv, {review_button_, import_button_});
  }

  static QPushButton* button(const char* text, const char* name, QWidget* parent) {
    auto* widget = new QPushButton(QString::fromUtf8(text), parent);
    widget->setObjectName(name);
    return widget;
  }

  static QGroupBox* frame(const char* title, const char* name, QWidget* parent, QVBoxLayout* into) {
    auto* box = new QGroupBox(title, parent);
    box->setObjectName(name);
    // Built with the box as parent, the layout installs itself there, so the callers can use
    // box->layout() at once.
    new QVBoxLayout(box);
    into->addWidget(box);
    return box;
  }

  // At most two buttons a line: four in one line are wider than the hub
  // at its minimum size.
  static void button_row(QGroupBox* box, std::initializer_list<QPushButton*> buttons) {
    auto* rows = new QGridLayout();
    int at = 0;
    for (QPushButton* widget : buttons) {
      // Row and column follow from the running number: buttons 0 to 3 go to (0,0), (0,1), (1,0)
      // and (1,1). A third button alone would start a second line.
      rows->addWidget(widget, at / 2, at % 2);
      ++at;
    }
    // The empty third column takes the spare width, which keeps the buttons together on the left.
    rows->setColumnStretch(2, 1);
    static_cast<QVBoxLayout*>(box->layout())->addLayout(rows);
  }

  // --- profiles -------------------------------------------------------

  std::optional<ProfileChoice> current_choice() const {
    // Looked up by the displayed text, not by position. The box items must therefore stay the
    // exact labels from model_.choices(), as rebuild_profiles puts them in.
    return model_.choice_for(profile_box_->currentText().toStdString());
  }

  // Reads the profiles again and selects the given one, or the one the model names when no number
  // is given. The constructor passes false because it refreshes by itself.
  void rebuild_profiles(std::optional<std::int64_t> profile_number, bool run_refresh) {
    std::vector<ArenaProfileRow> rows;
    try {
      // A missing database leaves the list empty without a message. A database that cannot be read
      // shows the error, and the method then also goes on with no profiles.
      if (!paths_.database.empty() && fs::is_regular_file(paths_.database)) rows = list_arena_profiles(paths_.database);
    } catch (const std::exception& error) {
      services_.dialogs.error(this, "Arena Profiles", q(error.what()));
    }
    model_.set_profiles(profile_choices(rows));
    // Keeps the box silent while it is emptied and refilled, so no listener sees the passing
    // selections. The refresh is called directly at the end instead.
    const QSignalBlocker blocker(profile_box_);
    profile_box_->clear();
    for (const ProfileChoice& choice : model_.choices()) profile_box_->addItem(q(choice.label));
    // If the text is not found, findText gives -1, which clears the selection and shows the
    // placeholder asking for a profile.
    profile_box_->setCurrentIndex(profile_box_->findText(q(model_.box_text_for(profile_number))));
    if (run_refresh) refresh();
  }

  void rename_profiles() {
    const std::optional<ProfileChoice> choice = current_choice();
    QPointer<ZiraRezedHub> self(this);
    profile_window(this, paths_.database, context_, choice ? std::optional(choice->database_profile_id) : std::nullopt,
                   [self](std::int64_t number) {
                     if (self) self->rebuild_profiles(number, true);
                   });
  }

  // --- Refresh and the background listing -----------------------------

  void start_listing() {
    // The generation and the profile mark which refresh this listing belongs to. When it arrives,
    // accept_listing gets both along with the profile now in the box, and the window is redrawn
    // only if the model accepts it. If the user switches from one profile to another during a slow
    // listing, the first result still carries the first profile's id.
    const std::uint64_t generation = model_.generation();
    // There must be a current profile here; refresh() calls this method only when the model says a
    // listing is needed.
    const std::string profile_id = model_.current()->profile_id;
    QPointer<ZiraRezedHub> self(this);
    const auto done = [self, generation, profile_id](std::optional<SavedPackageListing> listing,
                                                     const std::string& error) {
      if (!self) return;
      PackageListingOutcome outcome{std::move(listing), error};
      if (self->model_.accept_listing(generation, profile_id, self->current_choice(), outcome)) self->apply();
    };
    if (!services_.backend.list_saved_packages) {
      // Without a listing function an empty listing is delivered at once, on the same path as a
      // real one, so the model is not left waiting.
      done(SavedPackageListing{}, "");
      return;
    }
    // The worker gets copies of the root, the function and the profile id, so it touches no member
    // of the hub while the UI thread changes them.
    const ZiraRezedBackend::Root root = paths_.data_root;
    auto list = services_.backend.list_saved_packages;
    run_in_background<SavedPackageListing>([list, root, profile_id] { return list(root, profile_id); }, done);
  }

  // Redraws the labels and buttons from the model and loads nothing. The CSV buttons are left
  // alone, since the review steps control them.
  void apply() {
    const HubButtons buttons = model_.buttons();
    heading_->setText(q(model_.heading()));
    detail_->setText(q(model_.detail()));
    const ZiraRezedOpeners& openers = services_.openers;
    export_csv_->setEnabled(buttons.export_csv);
    export_workbook_->setEnabled(buttons.export_workbook);
    // The model decides whether an action makes sense now, and the opener or backend function
    // decides whether it can be done at all. A button needs both, so one with no function behind
    // it stays disabled.
    create_request_->setEnabled(buttons.create_request && openers.build_request);
    resume_->setEnabled(buttons.resume && openers.resume_package);
    import_json_->setEnabled(buttons.import_json && openers.resume_package);
    notices_->setEnabled(buttons.notices && services_.backend.load_notices);
    open_briefing_->setEnabled(buttons.open_briefing);
    review_game_->setEnabled(buttons.review_game && openers.debrief);
  }

  // --- exports ---------------------------------------------------------

  void export_csv() {
    // The snapshot is dereferenced below, so the method checks it again instead of relying on the
    // button having been disabled.
    if (!model_.active_snapshot()) {
      services_.dialogs.info(this, "Export Collection CSV",
                             "Save or import a reviewed collection before exporting it.");
      return;
    }
    const QString chosen =
        services_.dialogs.save_file(this, "Save Collection CSV", q(collection_export_file_name("csv")),
                                    "Collection CSV (*.csv);;All files (*)", "csv");
    // An empty name means the user cancelled the dialog; nothing is written and no message
    // appears.
    if (chosen.isEmpty()) return;
    CollectionExportResult result;
    try {
      result = export_collection_csv(*model_.active_snapshot(), chosen.toStdString());
    } catch (const std::exception& error) {
      services_.dialogs.error(this, "Collection CSV Not Saved", q(error.what()));
      return;
    }
    // The file is already written at this point. The answer only decides whether it is opened, so
    // No leaves the export in place.
    if (services_.dialogs.ask_yes_no(this, "Collection CSV Saved", q(csv_saved_question(result))))
      open_saved_export(this, result.path, false, context_, services_.dialogs);
  }

  // Writes the workbook in the background, unlike the CSV export, which runs on the UI thread. The
  // active snapshot is copied at the start, so a later import or profile change does not alter the
  // workbook being written.
  void export_workbook() {
    if (!model_.active_snapshot()) {
      services_.dialogs.info(this, "Export Excel Workbook",
                             "Save or import a reviewed collection before exporting it.");
      return;
    }
    // One workbook at a time: a second request during a running export is ignored.
    if (model_.workbook_running()) return;
    const QString chosen =
        services_.dialogs.save_file(this, "Save Collection Excel Workbook", q(collection_export_file_name("xlsx")),
                                    "Excel Workbook (*.xlsx);;All files (*)", "xlsx");
    if (chosen.isEmpty()) return;
    model_.set_workbook_running(true);
    export_csv_->setEnabled(false);
    export_workbook_->setEnabled(false);
    // Written to the label and not to the model, so the refresh at the end brings the normal
    // detail text back.
    detail_->setText("Creating the Excel workbook from the saved collection.");
    const Json snapshot = *model_.active_snapshot();
    const fs::path lookup_path = paths_.card_lookup;
    const fs::path destination = chosen.toStdString();
    QPointer<ZiraRezedHub> self(this);
    run_in_background<CollectionExportResult>(
        [snapshot, lookup_path, destination] {
          // The card lookup is loaded inside the worker too, which keeps that file reading off the
          // UI thread.
          return export_collection_xlsx(snapshot, CardLookup::load(lookup_path), destination);
        },
        [self](std::optional<CollectionExportResult> result, const std::string& error) {
          if (!self) return;
          // Cleared before the refresh, because apply() there sets the export buttons from the
          // model and has to see the export as finished. This happens after a failure as well.
          self->model_.set_workbook_running(false);
          self->refresh();
          // No result means the export failed, and the error text says why. The hub is already
          // usable again when the message appears.
          if (!result) {
            self->services_.dialogs.error(self, "Collection Excel Workbook Not Saved", q(error));
            return;
          }
          if (self->services_.dialogs.ask_yes_no(self, "Collection Excel Workbook Saved",
                                                 q(workbook_saved_question(*result))))
            open_saved_export(self, result->path, true, self->context_, self->services_.dialogs);
        });
  }

  // --- saved packages --------------------------------------------------

  void create_request() {
    if (!model_.active_snapshot() || !services_.openers.build_request) return;
    QPointer<ZiraRezedHub> self(this);
    // The opener gets the snapshot, paths, decks and warnings as they are now, and a callback that
    // refreshes the hub after a save if the hub still exists.
    services_.openers.build_request(
        this, {*model_.active_snapshot(), paths_, model_.saved_decks(), model_.saved_deck_warnings(), [self] {
                 if (self) self->refresh();
               }});
  }

  // Loads one saved package in the background, checks it and passes it to the resume opener. A
  // plain resume gives neither an answer nor a request id; a routed answer gives both.
  void verify_and_open(const SavedPackageRow& row, const std::optional<fs::path>& answer,
                       const std::optional<std::string>& required_request_id) {
    // A second verification is not started while one is running, so two quick clicks open one
    // package.
    if (model_.verification_running() || !model_.current() || !services_.backend.load_saved_package) return;
    model_.set_verification_running(true);
    const std::string profile_id = model_.current()->profile_id;
    // Kept so the note about the running check can be taken away again when the result arrives.
    const std::string remembered = model_.detail();
    model_.set_detail(remembered + "\n\n" + VERIFYING_NOTE);
    apply();
    QPointer<ZiraRezedHub> self(this);
    auto load = services_.backend.load_saved_package;
    const fs::path root = paths_.data_root;
    const std::string workflow_id = row.workflow_id;
    run_in_background<Json>(
        [load, root, profile_id, workflow_id] { return load(root, profile_id, workflow_id); },
        [self, profile_id, remembered, answer, required_request_id](std::optional<Json> workflow,
                                                                    const std::string& error) {
          if (!self) return;
          self->model_.set_verification_running(false);
          const std::optional<ProfileChoice> chosen = self->current_choice();
          // The user may have switched profiles during the check. The package and the remembered
          // detail text belong to the earlier profile, so neither is used.
          if (!chosen || chosen->profile_id != profile_id) return;
          self->model_.set_detail(remembered);
          self->apply();
          if (!workflow) {
            self->services_.dialogs.error(
                self, "Saved Package Could Not Be Verified",
                q("Tovrin could not verify the selected saved package. Nothing was changed.\n\n" + error));
            return;
          }
          const Json& request = json_member(*workflow, "request");
          // A second check after the routing: the list row matched the answer's request id, but
          // the package as loaded and verified must carry it too. With no required id, as in a
          // plain resume, the check is skipped.
          if (required_request_id && json_member(request, "request_id") != *required_request_id) {
            self->services_.dialogs.error(
                self, "Matching Package Not Verified",
                "The verified package does not match the returned response request ID. Nothing was saved.");
            return;
          }
          if (!self->services_.openers.resume_package) return;
          PackageResumeOpening opening;
          opening.request = request;
          opening.reference_deck = json_member(*workflow, "reference_deck");
          opening.existing_revision = json_member(*workflow, "existing_revision");
          opening.snapshot = json_member(*workflow, "snapshot");
          // The whole workflow goes along as well, because the opener reads the projection and the
          // package's path and hash from it.
          opening.workflow = *workflow;
          opening.paths = self->paths_;
          opening.returned_answer = answer;
          opening.saved = [self] {
            if (self) self->refresh();
          };
          self->services_.openers.resume_package(self, opening);
        });
  }

  void resume() {
    const std::vector<SavedPackageRow>& rows = model_.candidates();
    if (rows.empty()) return;
    // With a single package there is nothing to choose, so it goes straight to verification.
    if (rows.size() == 1) {
      verify_and_open(rows.front(), std::nullopt, std::nullopt);
      return;
    }
    auto* chooser = new QDialog(this);
    chooser->setObjectName("package_chooser");
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    chooser->setWindowTitle("Choose a Saved Zira Rezed Package");
    screen_safe_geometry(chooser, {700, 430}, {560, 340});
    auto* layout = new QVBoxLayout(chooser);
    auto* heading = new QLabel("Resume a saved package", chooser);
    heading->setFont(desktop_font(16, true));
    layout->addWidget(heading);
    layout->addWidget(wrapped_label(
        "Choose one package. Tovrin will then verify that package's exact collection snapshot, request, and ZIP "
        "before opening it; the other saved ZIPs remain untouched.",
        chooser, 650));
    auto* list = new QListWidget(chooser);
    list->setObjectName("package_list");
    for (const SavedPackageRow& row : rows) list->addItem(q(package_chooser_line(row)));
    list->setCurrentRow(0);
    // The list is made tall enough for its rows up to ten lines: 3 packages ask for 3 lines, 25
    // ask for 10 and scroll.
    const int lines = static_cast<int>(std::min<std::size_t>(rows.size(), 10));
    // Row 0 can be measured because at least two packages are listed by now. The frame is counted
    // twice, for the top and bottom edges.
    list->setMinimumHeight(list->sizeHintForRow(0) * lines + 2 * list->frameWidth());
    layout->addWidget(list, 1);
    auto* buttons = new QHBoxLayout();
    auto* open = button("Resume Selected Package", "resume_selected_button", chooser);
    open->setStyleSheet(GOLD_BUTTON_STYLE);
    auto* cancel = button("Cancel", "cancel_button", chooser);
    buttons->addWidget(open);
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    // A copy, because the dialog does not block the hub and a refresh can replace the model's
    // candidates while it is open. The list rows keep matching this copy.
    const std::vector<SavedPackageRow> listed = rows;
    const auto choose = [this, chooser, list, listed] {
      const int row = list->currentRow();
      if (row < 0 || static_cast<std::size_t>(row) >= listed.size()) return;
      // Closing only schedules the dialog's deletion, so the captured rows can still be read on
      // the next line.
      chooser->close();
      verify_and_open(listed[static_cast<std::size_t>(row)], std::nullopt, std::nullopt);
    };
    QObject::connect(open, &QPushButton::clicked, chooser, [choose] { run_guarded(choose); });
    QObject::connect(list, &QListWidget::itemDoubleClicked, chooser,
                     [choose](QListWidgetItem*) { run_guarded(choose); });
    QObject::connect(cancel, &QPushButton::clicked, chooser, &QDialog::reject);
    chooser->show();
  }

  // Reads the request id from the picked answer and uses it to find the package the answer belongs
  // to. The answer itself is not imported here; its path travels with the verified package to the
  // package window.
  void import_returned_json() {
    const QString chosen =
        services_.dialogs.open_file(this, "Choose Returned Deck JSON", "JSON response (*.json);;All files (*)");
    if (chosen.isEmpty()) return;
    const fs::path path = chosen.toStdString();
    std::optional<std::string> request_id;
    try {
      request_id = returned_request_id(path);
    } catch (const std::exception& error) {
      // Covers a file that cannot be read, one that is refused, and a hub without a function for
      // reading the request id. In each case the import ends before any package is touched.
      services_.dialogs.error(this, "Returned Response Stopped",
                              q(std::string(RESPONSE_ROUTE_STOPPED) + "\n\n" + error.what()));
      return;
    }
    // Three outcomes: no request id, so the user must choose the package; no single matching
    // record; or one match, given as an index into the candidates.
    const ResponseRoute route = route_returned_response(request_id, model_.candidates());
    switch (route.kind) {
      case ResponseRoute::Kind::older_response:
        services_.dialogs.info(this, "Older Returned Response",
                               "This response does not contain a request ID. Choose Resume Saved Package, select the "
                               "matching request, and then choose Import Returned JSON on the Package Review page.");
        return;
      case ResponseRoute::Kind::not_found:
        services_.dialogs.error(
            this, "Matching Package Not Found",
            "Tovrin could not find exactly one saved package record for this response. Nothing was saved.");
        return;
      // The index is used on the same candidates it was found in. The request id goes along so
      // that verify_and_open can compare it with the verified package.
      case ResponseRoute::Kind::open: verify_and_open(model_.candidates()[route.candidate], path, request_id); return;
    }
  }

  // The size is checked before the file is read: an answer past the
  // import's limit is refused without loading it into memory.
  std::optional<std::string> returned_request_id(const fs::path& path) const {
    // Thrown rather than returned as empty, because an empty id means an older answer and would
    // show the user the wrong advice.
    if (!services_.backend.response_request_id) throw std::runtime_error("Returned answers cannot be read yet.");
    const std::string bytes = read_deck_response_file(path);
    return services_.backend.response_request_id(bytes);
  }

  void show_notices();

  // --- briefings and debriefs -----------------------------------------

  void open_briefing() { saved_deck_briefing_window(this, model_.saved_decks(), services_.dialogs.info); }

  void review_game() {
    if (!services_.openers.debrief) return;
    // The snapshot is passed as it stands and may be absent, since a debrief does not require an
    // active collection here.
    services_.openers.debrief(this, {model_.saved_decks(), paths_, model_.active_snapshot()});
  }

  // --- the CSV import frame ------------------------------------------

  void browse_csv() {
    const QString chosen =
        services_.dialogs.open_file(this, "Choose Collection CSV", "Collection CSV (*.csv);;All files (*)");
    if (chosen.isEmpty()) return;
    csv_path_->setText(chosen);
    // A new file makes the earlier review void. Without this, the import button would still save
    // the previously reviewed file while the new name stands in the field.
    csv_review_.reset();
    import_button_->setEnabled(false);
    csv_review_text_->setText("Selected file has not been reviewed.");
  }

  // Builds the preview that import_reviewed later saves, without storing a collection itself. It
  // needs a chosen profile and an existing file.
  void review_csv() {
    const std::optional<ProfileChoice> choice = current_choice();
    if (!choice) {
      services_.dialogs.info(this, "Zira Rezed", "Choose an Arena profile first.");
      return;
    }
    const fs::path path = csv_path_->text().trimmed().toStdString();
    std::error_code ignored;
    // With the error code form, a path that cannot be examined counts as not existing and leads to
    // the same message instead of an exception.
    if (path.empty() || !fs::is_regular_file(path, ignored)) {
      services_.dialogs.info(this, "Zira Rezed", "Choose an existing collection CSV first.");
      return;
    }
    const CollectionStatus status = services_.backend.collection_status(paths_.data_root, choice->profile_id);
    // The id of the snapshot the new one would replace. It stays empty for a first import or if
    // the stored id is not a string.
    std::optional<std::string> replaced;
    if (status.snapshot) {
      const Json& id = json_member(*status.snapshot, "snapshot_id");
      if (id.is_string()) replaced = id.get<std::string>();
    }
    try {
      Json preview = review_collection_csv(path, choice->profile_id, paths_.card_lookup, replaced, services_.augment);
      // The text is made before the preview is moved into csv_review_ on the next line; the other
      // order would describe an emptied value.
      csv_review_text_->setText(q(collection_review_text(choice->label, preview)));
      csv_review_ = CsvReview{std::move(preview), *choice};
      import_button_->setEnabled(true);
    } catch (const std::exception& error) {
      // A failed review also removes an earlier successful one, so the import button cannot save a
      // preview the user is no longer looking at.
      csv_review_.reset();
      import_button_->setEnabled(false);
      services_.dialogs.error(this, "Collection Preview Stopped", q(error.what()));
    }
  }

  // Saves the reviewed preview after a confirmation. The data comes from the preview held in
  // memory, not from the path field, so what is stored is what the summary described.
  void import_reviewed() {
    const std::optional<ProfileChoice> choice = current_choice();
    // The review must belong to the profile now in the box; otherwise one account's cards could be
    // saved under another.
    if (!csv_review_ || !choice || choice->profile_id != csv_review_->profile.profile_id) {
      services_.dialogs.info(this, "Zira Rezed", "Create a fresh collection preview first.");
      return;
    }
    if (!services_.dialogs.ask_yes_no(this, "Confirm Collection Import",
                                      q(collection_confirm_question(choice->label, csv_review_->preview))))
      return;
    try {
      confirm_collection_import(csv_review_->preview, paths_.data_root, choice->profile_id,
                                preview_source_sha256(csv_review_->preview));
    } catch (const CollectionStorageError& error) {
      // The preview and the button stay as they are after a storage error, so the user can try
      // again without a new review.
      services_.dialogs.error(this, "Collection Import Stopped", q(error.what()));
      return;
    }
    csv_review_.reset();
    import_button_->setEnabled(false);
    // Set before refresh(), which drops the review but does not touch this text, so the message
    // stays visible.
    csv_review_text_->setText(
        "Collection snapshot imported. The reviewed source hash and prior snapshot are preserved.");
    refresh();
    services_.dialogs.info(this, "Collection Imported",
                           "The confirmed collection snapshot was saved for the selected Arena profile.");
  }

  // Holds the preview together with the profile it was made for, so that import_reviewed can
  // compare that profile with the current choice.
  struct CsvReview {
    Json preview;
    ProfileChoice profile;
  };

  ZiraRezedPaths paths_;
  ZiraRezedServices services_;
  // Refers to a context owned elsewhere, which has to live at least as long as the hub and its
  // background callbacks.
  DesktopContext& context_;
  // Changed on the UI thread only; background workers get copies of what they need from it.
  ZiraRezedHubModel model_;
  // Present only between a successful review and the next refresh, browse, failed review or
  // import.
  std::optional<CsvReview> csv_review_;
  // The widget pointers from here on are owned by their Qt parents and set in build(); they are
  // null before it runs.
  QScrollArea* scroll_ = nullptr;
  ArenaCheckFrame* arena_ = nullptr;
  QComboBox* profile_box_ = nullptr;
  QLabel* heading_ = nullptr;
  QLabel* detail_ = nullptr;
  QPushButton* export_csv_ = nullptr;
  QPushButton* export_workbook_ = nullptr;
  QPushButton* create_request_ = nullptr;
  QPushButton* resume_ = nullptr;
  QPushButton* import_json_ = nullptr;
  QPushButton* notices_ = nullptr;
  QPushButton* open_briefing_ = nullptr;
  QPushButton* review_game_ = nullptr;
  QLineEdit* csv_path_ = nullptr;
  QPushButton* browse_ = nullptr;
  QLabel* csv_review_text_ = nullptr;
  QPushButton* review_button_ = nullptr;
  QPushButton* import_button_ = nullptr;
};

// Lists saved packages whose ZIP is missing and lets the user hide or show a notice again. The
// list is loaded in the background, and after a change it is loaded anew instead of being edited
// in place.
void ZiraRezedHub::show_notices() {
  const std::optional<ProfileChoice> choice = current_choice();
  if (!choice || !services_.backend.load_notices) return;
  auto* dialog = new QDialog(this);
  dialog->setObjectName("notices_dialog");
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle("Missing Package Notices");
  screen_safe_geometry(dialog, {720, 470}, {560, 360});
  auto* layout = new QVBoxLayout(dialog);
  auto* heading = new QLabel("Missing saved ZIP notices", dialog);
  heading->setFont(desktop_font(16, true));
  layout->addWidget(heading);
  layout->addWidget(
      wrapped_label("Dismissing a notice hides only that unchanged missing-file warning. It does not "
                    "delete the workflow, weaken verification, or hide changed package content.",
                    dialog, 670));
  auto* status = wrapped_label("", dialog, 670, "#475569");
  status->setObjectName("notices_status");
  layout->addWidget(status);
  auto* list = new QListWidget(dialog);
  list->setObjectName("notices_list");
  list->setMinimumHeight(list->fontMetrics().height() * 12);
  layout->addWidget(list, 1);
  auto* row = new QHBoxLayout();
  auto* dismiss = button("Dismiss Selected Notice", "dismiss_button", dialog);
  auto* restore = button("Restore Selected Notice", "restore_button", dialog);
  auto* close = button("Close", "close_button", dialog);
  row->addWidget(dismiss);
  row->addWidget(restore);
  row->addStretch(1);
  row->addWidget(close);
  layout->addLayout(row);
  QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::reject);

  const std::string profile_id = choice->profile_id;
  // Shared by the loader, its result callback and the change action. Entry n here always belongs
  // to line n of the list widget, since both are cleared and filled together.
  auto listed = std::make_shared<std::vector<SavedPackageNotice>>();
  // The labels and buttons used in the result callback are children of the dialog, so this one
  // check covers them all if the dialog was closed during the load.
  QPointer<QDialog> guard(dialog);
  QPointer<ZiraRezedHub> self(this);
  // Held by a shared pointer so that the change action can call the same loader that first fills
  // the dialog.
  auto reload = std::make_shared<std::function<void()>>();
  *reload = [this, guard, status, list, dismiss, restore, listed, profile_id] {
    // The package rows as known at the start of this load; they are used to word the notice lines.
    const std::vector<SavedPackageRow> packages = model_.candidates();
    status->setText(
        "Checking saved packages. This explicit check verifies every preserved ZIP and may take a while "
        "when many packages exist.");
    // Locked during the check, because the list on screen is about to be replaced and a click
    // could act on an outdated notice.
    dismiss->setEnabled(false);
    restore->setEnabled(false);
    auto load = services_.backend.load_notices;
    const fs::path root = paths_.data_root;
    run_in_background<std::vector<SavedPackageNotice>>(
        [load, root, profile_id] { return load(root, profile_id); },
        [guard, status, list, dismiss, restore, listed, packages](
            std::optional<std::vector<SavedPackageNotice>> notices, const std::string& error) {
          if (!guard) return;
          list->clear();
          listed->clear();
          // After a failure the list stays empty and both buttons stay disabled, as there is
          // nothing reliable to act on.
          if (!notices) {
            status->setText(q("Package notices could not be checked. Nothing was changed.\n\n" + error));
            return;
          }
          *listed = missing_package_notices(*notices);
          for (const SavedPackageNotice& notice : *listed) list->addItem(q(notice_line(notice, packages)));
          if (!listed->empty()) list->setCurrentRow(0);
          status->setText(q(notice_status(listed->size())));
          // Both buttons need at least one notice; the first line is already selected then, so a
          // click has a target.
          dismiss->setEnabled(!listed->empty());
          restore->setEnabled(!listed->empty());
        });
  };
  const auto change = [this, self, dialog, list, listed, reload, profile_id](bool dismissing) {
    // The current row is -1 if nothing is selected, and the bounds check also covers a list that
    // has just been emptied.
    const int row_index = list->currentRow();
    if (row_index < 0 || static_cast<std::size_t>(row_index) >= listed->size()) return;
    const auto& operation = dismissing ? services_.backend.dismiss_notice : services_.backend.restore_notice;
    if (!operation) return;
    try {
      // The notice is named by its workflow id, not by its line, so the backend does not depend on
      // the order shown.
      operation(paths_.data_root, profile_id, (*listed)[static_cast<std::size_t>(row_index)].workflow_id);
    } catch (const std::exception& error) {
      // Returns without a reload, so the list and the selection stay as they were.
      services_.dialogs.error(dialog, "Notice Not Changed", q(error.what()));
      return;
    }
    (*reload)();
    // The hub shows the new notice state too. As with any refresh, a pending CSV review is
    // discarded.
    if (self) self->refresh();
  };
  QObject::connect(dismiss, &QPushButton::clicked, dialog, [change] { run_guarded([change] { change(true); }); });
  QObject::connect(restore, &QPushButton::clicked, dialog, [change] { run_guarded([change] { change(false); }); });
  // The reload function lives as long as the dialog.
  QObject::connect(dialog, &QObject::destroyed, dialog, [reload] { *reload = nullptr; });
  // Shown before the first load starts, so the user sees the status text while the packages are
  // being checked.
  dialog->show();
  (*reload)();
}

// Uses a dialog object instead of Qt's static function so that a default suffix can be set: with
// the suffix csv, the typed name "cards" comes back as "cards.csv". Cancelling gives an empty
// string, which the exports take as a cancel.
QString plain_save_file(QWidget* owner, const QString& title, const QString& proposed, const QString& filter,
                        const QString& suffix) {
  QFileDialog dialog(owner, title, proposed, filter);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix(suffix);
  dialog.selectFile(proposed);
  return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty() ? dialog.selectedFiles().front()
                                                                                 : QString();
}

}  // namespace

// The dialogs for normal use, each one blocking until the user answers. Since the hub reaches them
// only through this struct, a caller can supply others. Open and save return an empty string when
// cancelled.
ZiraRezedDialogs plain_zira_rezed_dialogs() {
  ZiraRezedDialogs dialogs;
  dialogs.info = [](QWidget* owner, const QString& title, const QString& text) {
    QMessageBox::information(owner, title, text);
  };
  dialogs.error = [](QWidget* owner, const QString& title, const QString& text) {
    QMessageBox::critical(owner, title, text);
  };
  dialogs.ask_yes_no = [](QWidget* owner, const QString& title, const QString& text) {
    // Only an explicit Yes counts; closing the box is treated as No.
    return QMessageBox::question(owner, title, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
  };
  dialogs.open_file = [](QWidget* owner, const QString& title, const QString& filter) {
    return QFileDialog::getOpenFileName(owner, title, QString(), filter);
  };
  dialogs.save_file = plain_save_file;
  return dialogs;
}

// Tries to open the file and, if that fails, selects it in its folder and tells the user. The
// workbook flag affects only the wording.
void open_saved_export(QWidget* owner, const fs::path& file, bool workbook, DesktopContext& context,
                       const ZiraRezedDialogs& dialogs) {
  if (context.open(file.string())) return;
  context.select_export_file(file);
  dialogs.info(owner, workbook ? "Collection Excel Workbook Saved" : "Collection CSV Saved",
               workbook ? "Tovrin could not open the spreadsheet app, so it selected the saved workbook in its folder "
                          "instead."
                        : "Tovrin could not open the spreadsheet app, so it selected the saved CSV in its folder "
                          "instead.");
}

QWidget* zira_rezed_hub(QWidget* parent, ZiraRezedPaths paths, ZiraRezedServices services) {
  // An open hub is returned unchanged, and the paths and services of this call are then not used.
  if (QWidget* open = existing_window(parent, WHAT_CAN_I_BUILD_WINDOW_KEY)) return open;
  auto* window = new ZiraRezedHub(parent, std::move(paths), std::move(services));
  // Registered under the key that the check above looks for, which keeps it to one hub for a
  // parent.
  register_window(parent, WHAT_CAN_I_BUILD_WINDOW_KEY, window);
  window->show();
  return window;
}

}  // namespace tovrin
