/*
 * Shows the window that turns a reviewed deck request into a locally saved package, copies its
 * text for an AI and hands a returned JSON file to the caller's importer. review() gathers card
 * facts and builds the package preview, save() writes it and replaces the preview with a saved
 * record, and copy() and import_answer() work from that record. A resumed window starts with the
 * record filled and so needs neither review nor save. Draft and Sealed requests are built from the
 * imported pool and have no import step.
 */
#include "desktop/zira_rezed/deck_package_window.h"

#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <fstream>
#include <sstream>
#include <utility>

#include "carddata/arena_card_database.h"
#include "carddata/card_lookup.h"
#include "common/clock.h"
#include "common/json.h"
#include "common/unicode_text.h"
#include "deckworks/collection/collection_export.h"
#include "deckworks/deck_building/deck_build_package.h"
#include "deckworks/deck_building/deck_build_text_companion.h"
#include "deckworks/deck_building/limited_pool_import.h"
#include "desktop/qt_text.h"
#include "desktop/window_services.h"
#include "state/preferences.h"

namespace tovrin {

namespace fs = std::filesystem;

namespace {

// Collects the Arena ids whose card facts the package needs: holdings marked "pool" or "include",
// then the rows in all zones of the existing revision, so its cards are covered even when the
// holdings lack them. Entries without an integer arena_id are skipped, and an id found twice is
// listed twice.
std::vector<long long> package_arena_ids(const Json& snapshot, const std::optional<Json>& existing_revision) {
  std::vector<long long> ids;
  if (auto holdings = snapshot.find("holdings"); holdings != snapshot.end() && holdings->is_array())
    for (const Json& holding : *holdings) {
      const std::string action = holding.value("normalization_action", "");
      if (action != "pool" && action != "include") continue;
      const Json& ref = holding.contains("card_ref") ? holding["card_ref"] : Json();
      if (ref.is_object() && ref.contains("arena_id") && ref["arena_id"].is_number_integer())
        ids.push_back(ref["arena_id"].get<long long>());
    }
  if (existing_revision && existing_revision->contains("zones") && (*existing_revision)["zones"].is_object())
    for (const auto& [zone, rows] : (*existing_revision)["zones"].items())
      if (rows.is_array())
        for (const Json& row : rows)
          if (row.is_object() && row.contains("card_ref") && row["card_ref"].is_object() &&
              row["card_ref"].contains("arena_id") && row["card_ref"]["arena_id"].is_number_integer())
            ids.push_back(row["card_ref"]["arena_id"].get<long long>());
  return ids;
}

// A file that cannot be read or parsed gives none rather than an error, so the review can go on
// without the update state.
std::optional<Json> read_update_state(const fs::path& data_root) {
  try {
    Json state = read_json_file((data_root / "Tovrin" / "data" / "reference" / "scryfall-update.json").string());
    // Valid JSON of another shape says nothing about the card data's age.
    if (state.is_object()) return state;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// Binary mode keeps the line endings as stored, so the text matches the file byte for byte.
std::string read_text_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("Could not read " + path.string() + ".");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The state lies in three optionals. review() fills package_ and projection_ together and clears
// both on failure; saved_ is filled by a resumed workflow or by save(), which then clears the
// other two. Once filled, saved_ is never emptied, so one window saves at most one package.
class DeckPackageWindow : public QWidget {
 public:
  DeckPackageWindow(QWidget* parent, DeckPackageWindowArguments arguments, DesktopContext& context)
      : QWidget(parent, Qt::Window), arguments_(std::move(arguments)), context_(context) {
    setObjectName("deck_package_window");
    setWindowTitle(DECK_PACKAGE_WINDOW_TITLE);
    setFont(desktop_font());
    // Has to be set before build(), which chooses the texts and hides the import button by it.
    limited_ = is_limited_format(arguments_.preview.request.value("format_id", ""));
    build();
    screen_safe_geometry(this, {760, 440}, {620, 390});
    close_on_escape(this);
    if (arguments_.resumed) {
      // Filling saved_ here makes save() return at once and opens copying and import without a new
      // review.
      saved_.emplace(*arguments_.resumed);
      summary_->setText(q("Verified saved workflow resumed.\nPackage: " + saved_->package_path.filename().string()));
    }
    // Comes after the resumed record is in place, because the buttons' state depends on saved_.
    apply_buttons();
    // The zero timer puts the import off until the event loop runs, after the constructor has
    // returned and the caller has shown the window, so dialogs get a visible parent. With `this`
    // as its context, the call is dropped if the window is destroyed first.
    if (arguments_.resumed && arguments_.returned_answer && !limited_)
      QTimer::singleShot(0, this, [this] { run_guarded([this] { import_answer(*arguments_.returned_answer); }); });
  }

  // Puts the focus on the next useful step: saving while nothing is saved, then copying for Draft
  // and Sealed or importing for other formats. The save button is disabled once a package is saved
  // and could not take it.
  void focus_start() {
    if (!saved_) save_->setFocus();
    else if (limited_) copy_->setFocus();
    else import_->setFocus();
  }

 private:
  void build() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 16);
    auto* heading = new QLabel(limited_ ? "Draft/Sealed Advice" : "AI Package");
    heading->setFont(desktop_font(18, true));
    column->addWidget(heading);
    auto add_text = [&](const char* text, const char* style, bool bold = false) {
      auto* label = new QLabel(QString::fromUtf8(text));
      label->setWordWrap(true);
      label->setStyleSheet(style);
      if (bold) label->setFont(desktop_font(9, true));
      column->addWidget(label);
    };
    add_text(limited_ ? "Copy a readable request for advice on swaps to make in your existing Arena deck. No response "
                        "file comes back to Tovrin."
                      : "This package is saved locally for you to attach or provide to an AI service. Tovrin does not "
                        "upload it.",
             "color: #334155;");
    add_text(limited_ ? "Tovrin will include only the cards in the imported Limited pool plus ordinary basic lands."
                      : "Tovrin will include every owned card from the selected Arena profile so it can search the "
                        "complete collection.",
             "", true);
    add_text(
        "The package excludes local profile labels, Arena account identity, credentials, raw process memory, "
        "opponent data, and unowned catalog rows.",
        "color: #5d6570;");
    summary_ =
        new QLabel("Tovrin will validate the package when you save or copy it. Nothing is uploaded automatically.");
    summary_->setObjectName("package_summary");
    summary_->setWordWrap(true);
    summary_->setStyleSheet("color: #334155;");
    // Reserves four text lines, the number deck_package_review_summary writes when none of them
    // wraps, so the rows below move less when the text changes.
    summary_->setMinimumHeight(summary_->fontMetrics().lineSpacing() * 4 + 4);
    column->addWidget(summary_);
    auto* folder_row = new QHBoxLayout;
    folder_row->addWidget(new QLabel("Local save folder"));
    auto* folder = new QLineEdit(q(ai_export_location(arguments_.settings_path).string()));
    folder->setObjectName("package_folder");
    // The folder is shown for information only; save() asks ai_export_location for it again.
    folder->setReadOnly(true);
    folder_row->addWidget(folder, 1);
    column->addLayout(folder_row);

    auto* first = new QHBoxLayout;
    save_ = new QPushButton("Save AI Package");
    save_->setObjectName("save_ai_package");
    copy_ = new QPushButton(limited_ ? "Copy Draft/Sealed Advice Request" : "Copy Text for AI");
    copy_->setObjectName("copy_ai_text");
    first->addWidget(save_);
    first->addWidget(copy_);
    first->addStretch();
    column->addLayout(first);
    auto* second = new QHBoxLayout;
    import_ = new QPushButton("Import Returned JSON");
    import_->setObjectName("import_returned_json");
    import_->setVisible(!limited_);
    auto* close = new QPushButton("Close");
    close->setObjectName("close_package");
    second->addWidget(import_);
    second->addStretch();
    second->addWidget(close);
    column->addLayout(second);
    column->addStretch();

    // The accent style drops the platform's button margins; keep the
    // labels whole.
    for (QPushButton* button : {save_, copy_, import_})
      button->setMinimumWidth(button->fontMetrics().horizontalAdvance(button->text()) + 28);
    // The result of save() is dropped here because save() reports its own outcome in dialogs; only
    // copy() needs it.
    QObject::connect(save_, &QPushButton::clicked, this, [this] { run_guarded([this] { save(); }); });
    QObject::connect(copy_, &QPushButton::clicked, this, [this] { run_guarded([this] { copy(); }); });
    QObject::connect(import_, &QPushButton::clicked, this, [this] { run_guarded([this] { choose_and_import(); }); });
    QObject::connect(close, &QPushButton::clicked, this, &QWidget::close);
  }

  // Must run after each change of saved_. The gold style marks the next step, first saving and
  // then importing; a saved Draft or Sealed package leaves both buttons plain. The copy button is
  // left alone because copy() saves first when needed.
  void apply_buttons() {
    save_->setEnabled(!saved_);
    save_->setStyleSheet(saved_ ? QString() : GOLD_BUTTON_STYLE);
    import_->setEnabled(saved_ && !limited_);
    import_->setStyleSheet(saved_ && !limited_ ? GOLD_BUTTON_STYLE : QString());
  }

  // Builds the facts and the package preview without saving the package. Success leaves package_
  // and projection_ both filled; any failure shows its message, empties both and returns false.
  bool review() {
    try {
      const DeckBuildRequestPreview& preview = arguments_.preview;
      std::vector<long long> ids = package_arena_ids(arguments_.snapshot, preview.existing_revision);
      CardLookup lookup = CardLookup::load(arguments_.card_lookup_path);
      AugmentedCards augmented = augment_cards_from_arena(lookup.cards(), ids);
      if (augmented.metadata.contains("resolved_ids") && !augmented.metadata["resolved_ids"].empty()) {
        Json metadata = lookup.metadata();
        metadata["arena_local_fallback"] = augmented.metadata;
        lookup = CardLookup(std::move(augmented.cards), std::move(metadata));
      }
      const std::string format_id = preview.request.value("format_id", "");
      FactProjectionOptions options;
      options.format_id = format_id;
      options.play_mode = preview.request.value("play_mode", "");
      options.update_state = read_update_state(arguments_.data_root);
      std::optional<LimitedPoolResolution> pool;
      if (limited_) {
        // The Limited pool is resolved from the pasted export, so without a reference deck there
        // is nothing to build from. The throw ends in this method's own catch and reaches the
        // player as "AI Package Stopped".
        if (!preview.reference_deck)
          throw ArenaLimitedPoolError("Draft and Sealed require a complete Arena deck-and-sideboard export.");
        pool.emplace(resolve_limited_pool_export(*preview.reference_deck, lookup));
        options.limited_pool_quantities = pool->pool;
        // Drops the ids gathered from the snapshot, so the projection below is given the pool's
        // quantities and no collection cards.
        ids.clear();
      }
      FactProjection projection = project_deck_validation_facts(pool ? pool->lookup : lookup, ids, options);

      DeckBuildPackageInput input;
      input.request = preview.request;
      input.snapshot = arguments_.snapshot;
      input.card_facts = projection.card_facts;
      input.existing_revision = preview.existing_revision;
      // The time comes from the context's clock rather than straight from the system.
      input.generated_at_utc = utc_iso_z(context_.now());
      if (limited_) {
        // Lists the keys of the projected facts as the cards to include, which ties the package to
        // the pool instead of the whole snapshot.
        std::set<std::string> keys;
        for (const auto& [key, fact] : projection.card_facts.items()) keys.insert(key);
        input.included_card_keys = std::move(keys);
        input.reference_deck = pool->reference_deck;
        // Creates the empty map the loop fills; dereferencing the optional before this would be
        // undefined.
        input.limited_pool_quantities.emplace();
        // The quantities are read from the projection's format rules, so the package and the
        // projection saved with it share the same numbers.
        for (const auto& [key, quantity] : projection.format_rules["available_card_quantities"].items())
          (*input.limited_pool_quantities)[key] = quantity.get<long long>();
      } else {
        // Other formats draw on the whole collection, so no key list is set and the broad context
        // is allowed explicitly.
        input.allow_broad_collection_context = true;
      }
      package_.emplace(preview_deck_build_package(input));
      // Moved only after the package is built and the quantities are read, since both steps use
      // the local projection.
      projection_.emplace(std::move(projection));
      summary_->setText(q(deck_package_review_summary(limited_, package_->included_holding_count,
                                                      package_->definition_count, projection_->warnings)));
      return true;
    } catch (const std::exception& error) {
      // Clearing both leaves no half-built state behind, and the next save starts with a new
      // review.
      package_.reset();
      projection_.reset();
      context_.error(this, "AI Package Stopped", QString::fromUtf8(error.what()));
      return false;
    }
  }

  // Returns true when a saved package exists, whether from this call or earlier, and copy() relies
  // on that. Failing to record restart recovery still counts as saved, since the zip has been
  // written by then.
  bool save() {
    if (saved_) return true;
    // A package left over from a failed write is used again, so a retry does not repeat the
    // review.
    if (!package_ && !review()) return false;
    fs::path zip;
    try {
      // The package's own hash is passed as the confirmed one, so what is written is the package
      // review() produced.
      zip = save_confirmed_deck_build_package(*package_, ai_export_location(arguments_.settings_path),
                                              package_->package_sha256);
    } catch (const std::exception& error) {
      context_.error(this, "Package Save Stopped", QString::fromUtf8(error.what()));
      return false;
    }
    // Takes the projection as Json, the path and the hash while package_ and projection_ still
    // exist; copying and importing need nothing else.
    saved_.emplace(ResumedDeckWorkflow{projection_->to_json(), zip, package_->package_sha256});
    // A copy, because projection_ is emptied before the workflow is recorded.
    const FactProjection projection = *projection_;
    package_.reset();
    projection_.reset();
    apply_buttons();
    const std::string name = zip.filename().string();
    try {
      // An unset callback is treated like a failed recording: the player gets the warning below
      // and the package stays usable in this window.
      if (!arguments_.record_workflow) throw std::runtime_error("Deck-build workflow records are unavailable.");
      arguments_.record_workflow(arguments_.data_root, arguments_.preview, arguments_.snapshot, projection, zip,
                                 saved_->package_sha256);
      summary_->setText(q("Saved locally: " + name + "\n" +
                          (limited_ ? "Copy the advice request, then make any recommended swaps in Arena."
                                    : "Returned JSON may be imported now or after restarting Tovrin.")));
      if (arguments_.after_workflow_saved) arguments_.after_workflow_saved();
    } catch (const std::exception& error) {
      summary_->setText(
          q("Saved locally: " + name + "\n" +
            (limited_ ? "Restart recovery could not be recorded; this window can still copy the advice text."
                      : "Restart recovery could not be recorded; import remains available while this "
                        "window stays open.")));
      context_.warning(
          this, "Package Saved — Resume State Unavailable",
          q("The AI package was saved, but Tovrin could not record restart recovery.\n\n" + std::string(error.what())));
    }
    // Say "selected" only when the file manager really showed it.
    if (context_.select_export_file(zip))
      context_.info(this, "AI Package Saved",
                    q("The validated package was saved locally and selected in your file manager.\n\n" + zip.string()));
    else context_.info(this, "AI Package Saved", q("The validated package was saved locally:\n\n" + zip.string()));
    return true;
  }

  // Saves first when nothing is saved yet and stops if that fails, since the text is made from the
  // saved zip and its hash.
  void copy() {
    if (!saved_ && !save()) return;
    fs::path text_path;
    std::string text;
    try {
      text_path = save_deck_build_text_companion(saved_->package_path, saved_->package_sha256);
      // Reading the text back from the companion file gives the clipboard the same content as the
      // file the player may attach.
      text = read_text_file(text_path);
    } catch (const std::exception& error) {
      context_.error(this, "AI Text Stopped", QString::fromUtf8(error.what()));
      return;
    }
    // Refusing the large paste skips only the clipboard; the TXT is already written and is still
    // shown in the file manager.
    if (auto question = large_ai_text_question(text)) {
      if (!context_.confirm(this, "Large AI Text", q(*question))) {
        context_.select_export_file(text_path);
        return;
      }
    }
    // A copy_text given in the arguments takes the place of the real clipboard and must report
    // success itself.
    const bool copied = arguments_.copy_text ? arguments_.copy_text(QString::fromStdString(text))
                                             : copy_text_to_clipboard_checked(QString::fromStdString(text));
    const bool selected = context_.select_export_file(text_path);
    // A failed copy is no dead end, because the saved TXT holds the same text; the warning names
    // its path.
    if (!copied) {
      context_.warning(
          this, "AI Text Saved",
          q("The TXT was saved, but clipboard copying failed. Attach this file instead:\n\n" + text_path.string()));
      return;
    }
    (void)selected;
    context_.info(this, "AI Text Copied",
                  q("The complete request and instructions are on your clipboard. Paste into your AI and press "
                    "Enter.\n\nA matching TXT file was also saved:\n" +
                    text_path.string() + "\n\n" +
                    (limited_ ? "Read the recommendation and make any Deck/Sideboard and basic-land changes in "
                                "Arena. There is nothing to import back into Tovrin."
                              : "Save the AI's JSON response as a .json file to import it into Tovrin.")));
  }

  void choose_and_import() {
    // An answer is imported against the saved projection, so there is nothing to match it with
    // before a save.
    if (!saved_) {
      context_.info(this, "Returned Response",
                    "Save the AI package first so the response remains tied to its exact request.");
      return;
    }
    std::optional<fs::path> chosen;
    if (arguments_.choose_answer) {
      chosen = arguments_.choose_answer(this);
    } else {
      const QString picked = QFileDialog::getOpenFileName(this, "Choose Returned Deck JSON", QString(),
                                                          "JSON response (*.json);;All files (*)");
      // The file dialog returns an empty name when cancelled; `chosen` then stays empty and
      // nothing is imported.
      if (!picked.isEmpty()) chosen = fs::path(picked.toStdString());
    }
    if (chosen) import_answer(*chosen);
  }

  // Reached from the file choice and from the constructor's timer. The importer gets the
  // projection saved with the package, not a fresh one, so the answer is read against the facts
  // its request was built from.
  void import_answer(const fs::path& answer) {
    if (!saved_) return;
    try {
      // Thrown inside the try so that a missing importer is reported in the same dialog as a
      // refused answer.
      if (!arguments_.import_answer) throw std::runtime_error("Returned answers cannot be imported in this build.");
      arguments_.import_answer(this, answer, saved_->projection);
    } catch (const std::exception& error) {
      context_.error(this, "Returned Response Stopped",
                     q("The selected response was not accepted. Nothing was saved.\n\n" + std::string(error.what())));
    }
  }

  DeckPackageWindowArguments arguments_;
  // Held by reference, so the context has to outlive the window.
  DesktopContext& context_;
  bool limited_ = false;
  std::optional<DeckBuildPackagePreview> package_;
  std::optional<FactProjection> projection_;
  std::optional<ResumedDeckWorkflow> saved_;
  // The widgets belong to the window once its layout takes them; these pointers only refer to them
  // and are set in build().
  QLabel* summary_ = nullptr;
  QPushButton* save_ = nullptr;
  QPushButton* copy_ = nullptr;
  QPushButton* import_ = nullptr;
};

}  // namespace

// Joins the warnings with "; ", so ["a", "b"] ends the text with "a; b". A warning that is no
// string appears as its JSON, and an empty list or a value that is no array gives "None".
std::string deck_package_review_summary(bool limited, std::size_t included_holdings, std::size_t definitions,
                                        const Json& warnings) {
  std::string joined;
  if (warnings.is_array())
    for (const Json& warning : warnings) {
      if (!joined.empty()) joined += "; ";
      joined += warning.is_string() ? warning.get<std::string>() : warning.dump();
    }
  return std::string(limited ? "Imported pool" : "Owned rows") +
         " validated: " + with_thousands_separators(static_cast<long long>(included_holdings)) +
         "\nLocal definitions included: " + with_thousands_separators(static_cast<long long>(definitions)) +
         "\nAutomatic upload: No\nFact-source warnings: " + (joined.empty() ? "None" : joined);
}

std::optional<std::string> large_ai_text_question(std::string_view text) {
  // The limit is compared with bytes, while the question states code points, so text with accented
  // letters shows a figure below its byte size. Text exactly at the limit raises no question.
  if (text.size() <= LARGE_AI_TEXT_BYTES) return std::nullopt;
  return "The complete text is " + with_thousands_separators(static_cast<long long>(utf8_code_points(text).size())) +
         " characters. Some AI services may reject a paste this large.\n\nCopy it anyway? The TXT file is also "
         "saved for attachment.";
}

bool copy_text_to_clipboard_checked(const QString& text) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard == nullptr) return false;
  clipboard->setText(text);
  // setText returns nothing, so success is judged by reading the clipboard back and comparing.
  return clipboard->text() == text;
}

// Keeps one such window per parent: when one is already open it is returned as it stands and the
// new arguments are not used.
QWidget* deck_package_review_window(QWidget* parent, DeckPackageWindowArguments arguments, DesktopContext& context) {
  if (QWidget* open = existing_window(parent, DECK_PACKAGE_REVIEW_WINDOW_KEY)) return open;
  auto* window = new DeckPackageWindow(parent, std::move(arguments), context);
  // Registered under the same key that the lookup above uses, so the next call can find this
  // window.
  register_window(parent, DECK_PACKAGE_REVIEW_WINDOW_KEY, window);
  window->show();
  window->focus_start();
  return window;
}

}  // namespace tovrin
