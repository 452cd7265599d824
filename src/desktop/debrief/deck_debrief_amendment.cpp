/*
 * Lets the player change the classification and explanation of one comparison in a saved debrief,
 * in two steps. The preview builds the amended debrief in memory from the fields and remembers
 * what they held; saving confirms exactly that preview, and only while the fields still match it
 * and the review box is ticked. Choosing another comparison drops the preview and the tick. After
 * a successful save the owner's callback runs and the dialog closes, which also deletes it.
 */
#include "desktop/debrief/deck_debrief_amendment.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <optional>
#include <utility>

#include "common/unicode_text.h"
#include "deckworks/debrief/deck_debrief.h"
#include "desktop/debrief/deck_debrief_texts.h"
#include "desktop/debrief/deck_debrief_widgets.h"
#include "desktop/qt_text.h"
#include "desktop/window_services.h"

namespace tovrin {

namespace {

std::string s(const QString& text) { return text.toStdString(); }

// "Amend Saved Debrief with Later Player Context": replaces one comparison
// of the game's current debrief in a new record; the prior stays.
class AmendmentDialog : public QDialog {
 public:
  // `context` is kept as a reference and must outlive the dialog; the prior debrief, the id and
  // the path are the dialog's own copies.
  AmendmentDialog(QWidget* owner, Json prior, std::string game_id, std::filesystem::path data_root,
                  DesktopContext& context, std::function<void()> saved)
      : QDialog(owner, Qt::Window),
        prior_(std::move(prior)),
        game_id_(std::move(game_id)),
        data_root_(std::move(data_root)),
        context_(context),
        saved_(std::move(saved)) {
    setObjectName("debrief_amendment_dialog");
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle("Amend Saved Debrief with Later Player Context");
    setFont(desktop_font());
    // A debrief without a list of comparisons gives an empty one: the dialog still opens, but the
    // preview then only asks for a comparison.
    comparisons_ = prior_.contains("plan_comparisons") && prior_["plan_comparisons"].is_array()
                       ? prior_["plan_comparisons"]
                       : Json::array();
    auto* column = new QVBoxLayout(this);
    column->addWidget(new QLabel("Comparison to amend"));
    comparison_ = new QComboBox;
    comparison_->setObjectName("amend_comparison");
    // A label runs to a hundred characters: the box keeps to the dialog's
    // width and shows the whole label as its item's tip.
    comparison_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    comparison_->setMinimumContentsLength(24);
    // The position in this box is used as the index into comparisons_, so the labels must come one
    // for each comparison and in the same order.
    for (const std::string& label : amendment_comparison_labels(comparisons_)) {
      comparison_->addItem(q(label));
      comparison_->setItemData(comparison_->count() - 1, q(label), Qt::ToolTipRole);
    }
    column->addWidget(comparison_);
    column->addWidget(new QLabel("Classification"));
    classification_ = new QComboBox;
    classification_->setObjectName("amend_classification");
    // The box shows the formal label and carries the raw value as its data; the raw value is what
    // is looked up and written to the debrief.
    for (std::string_view value : CLASSIFICATIONS) classification_->addItem(q(formal_label(value)), q(value));
    column->addWidget(classification_);
    column->addWidget(new QLabel("Later Player explanation (remains Player input)"));
    explanation_ = debrief_four_line_editor("amend_explanation");
    column->addWidget(explanation_);
    auto* hint = new QLabel(
        "Tovrin will record why this is a new version automatically. Change the classification only if your later "
        "explanation changes the coaching conclusion.");
    hint->setWordWrap(true);
    hint->setStyleSheet("color: #6b7280;");
    column->addWidget(hint);
    status_ = new QLabel("The prior debrief will remain unchanged.");
    status_->setObjectName("amend_status");
    status_->setWordWrap(true);
    column->addWidget(status_);
    tick_ = new QCheckBox("I reviewed this amendment and want to save it as the current immutable debrief.");
    tick_->setObjectName("amend_confirm");
    column->addWidget(tick_);
    auto* row = new QHBoxLayout;
    auto* preview = debrief_button("Preview Amendment", "preview_amendment");
    auto* save = debrief_button("Save Reviewed Amendment", "save_reviewed_amendment", true);
    auto* cancel = debrief_button("Cancel", "cancel_amendment");
    row->addWidget(preview);
    row->addWidget(save);
    row->addWidget(cancel);
    row->addStretch();
    column->addLayout(row);
    column->addStretch();
    // Fills in the classification of the first comparison before the signal is connected, so the
    // opening status text is not replaced by the one about a change.
    show_classification_of(0);
    QObject::connect(comparison_, &QComboBox::currentIndexChanged, this, [this](int index) {
      run_guarded([this, index] {
        show_classification_of(index);
        // The preview belongs to the comparison chosen before, and so does the tick; both must be
        // given again. Dropping the preview here also covers two comparisons that share a label,
        // which the text check on saving could not tell apart.
        previewed_.reset();
        tick_->setChecked(false);
        status_->setText(
            "The comparison changed. Preview the amendment again; the prior debrief will remain "
            "unchanged.");
      });
    });
    QObject::connect(preview, &QPushButton::clicked, this, [this] { run_guarded([this] { make_preview(); }); });
    QObject::connect(save, &QPushButton::clicked, this, [this] { run_guarded([this] { save_amendment(); }); });
    QObject::connect(cancel, &QPushButton::clicked, this, &QDialog::close);
    screen_safe_geometry(this, {760, 640}, {620, 500});
  }

 private:
  // The amended debrief together with the fields it was made from. Edits to the classification or
  // explanation do not clear it; save_amendment() finds them by comparing.
  struct Previewed {
    DebriefPreview preview;
    QString comparison;
    QString classification;
    std::string explanation;
  };

  // An index outside the list, as with an empty one, or a classification the box does not offer
  // selects "unknown".
  void show_classification_of(int index) {
    std::string classification = "unknown";
    if (index >= 0 && static_cast<std::size_t>(index) < comparisons_.size())
      classification = member_text_or_empty(comparisons_[static_cast<std::size_t>(index)], "classification");
    const int found = classification_->findData(q(classification));
    classification_->setCurrentIndex(found >= 0 ? found : classification_->findData("unknown"));
  }

  // Builds the amendment without writing it: the data root is used only on saving. The explanation
  // is stripped first, so one of nothing but white space counts as missing.
  void make_preview() {
    const int index = comparison_->currentIndex();
    const std::string explanation = strip_white_space(s(explanation_->toPlainText()));
    if (index < 0 || static_cast<std::size_t>(index) >= comparisons_.size() || explanation.empty()) {
      context_.info(this, "Debrief Amendment", "Choose a comparison and provide the later Player explanation.");
      return;
    }
    const Json& comparison = comparisons_[static_cast<std::size_t>(index)];
    const std::string prior = member_text_or_empty(comparison, "classification");
    const std::string chosen = s(classification_->currentData().toString());
    const std::string reason = amendment_reason(prior, chosen);
    // Starts from a copy, so the members not changed here carry over. The copy loses its
    // comparison_id, and the old id travels separately in the input to say which comparison is
    // replaced.
    Json replacement = comparison;
    replacement.erase("comparison_id");
    replacement["classification"] = chosen;
    replacement["explanation"] = explanation;
    const std::string comparison_id = member_text_or_empty(comparison, "comparison_id");
    // Ties the explanation to the game and the comparison: game id "g1" gives "game:g1" beside the
    // comparison's id.
    Json refs = Json::array({"game:" + game_id_, comparison_id});
    DebriefAmendmentInput input;
    input.prior = prior_;
    input.comparison_id = comparison_id;
    input.replacement = std::move(replacement);
    input.player_explanation = Json{{"text", explanation}, {"related_refs", std::move(refs)}};
    input.amendment_reason = reason;
    input.created_at_utc = debrief_now_utc(context_);
    try {
      // The amendment is made before emplace() replaces the stored preview, so when it throws an
      // earlier preview stays, still subject to the match on saving.
      previewed_.emplace(Previewed{amend_debrief_comparison(input), comparison_->currentText(),
                                   classification_->currentText(), explanation});
    } catch (const std::exception& error) {
      context_.error(this, "Debrief Amendment Stopped", q(error.what()));
      return;
    }
    status_->setText(q(amendment_preview_status(prior, chosen, reason)));
  }

  // Writes the stored preview and does not build the amendment again, so what is saved is what was
  // previewed.
  void save_amendment() {
    // The explanation is stripped just as for the preview: a line break added at the end still
    // matches, a changed word does not. A classification changed and then set back matches again
    // too.
    const bool current = previewed_ && previewed_->comparison == comparison_->currentText() &&
                         previewed_->classification == classification_->currentText() &&
                         previewed_->explanation == strip_white_space(s(explanation_->toPlainText()));
    if (!current || !tick_->isChecked()) {
      context_.info(this, "Confirm Amendment", "Preview the current amendment and select the review checkbox first.");
      return;
    }
    try {
      // The id handed over as confirmation is read from the previewed debrief itself. If this
      // throws, the dialog stays open with its fields and preview, and saving can be tried again.
      confirm_debrief(previewed_->preview, data_root_, member_text_or_empty(previewed_->preview.debrief, "debrief_id"));
    } catch (const std::exception& error) {
      context_.error(this, "Debrief Amendment Stopped", q(error.what()));
      return;
    }
    context_.info(this, "Debrief Amended", "A new immutable debrief is current. The prior debrief remains preserved.");
    // Reached only after the confirmation has returned without an error; the callback may be
    // empty. It runs before close(), while the dialog still exists.
    if (saved_) saved_();
    close();
  }

  Json prior_;
  Json comparisons_;
  std::string game_id_;
  std::filesystem::path data_root_;
  DesktopContext& context_;
  std::function<void()> saved_;
  // Empty until the first successful preview and again after the comparison changes; saving is
  // refused while it is empty.
  std::optional<Previewed> previewed_;
  QComboBox* comparison_ = nullptr;
  QComboBox* classification_ = nullptr;
  QPlainTextEdit* explanation_ = nullptr;
  QLabel* status_ = nullptr;
  QCheckBox* tick_ = nullptr;
};

}  // namespace

// The dialog is returned without a call to show(), which is left to the caller. It deletes itself
// on closing, so the pointer must not be kept beyond that.
QDialog* debrief_amendment_dialog(QWidget* owner, Json prior, std::string game_id, std::filesystem::path data_root,
                                  DesktopContext& context, std::function<void()> saved) {
  return new AmendmentDialog(owner, std::move(prior), std::move(game_id), std::move(data_root), context,
                             std::move(saved));
}

}  // namespace tovrin
