/*
 * Puts the start-up data questions on screen as modal Qt boxes and builds the folder chooser as a
 * dialog that lives for one call. The dialog decides nothing itself: the radio buttons, the path
 * field and the browse button push each change into the DataRootChooser, and the status line and
 * the Use button are then read back from it. A folder comes out only when the chooser confirms one
 * and the dialog is accepted.
 */
#include "desktop/data_root_window.h"

#include <QButtonGroup>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

#include "desktop/qt_text.h"
#include "desktop/window_services.h"

namespace tovrin {
namespace fs = std::filesystem;

namespace {

// Word wrap lets a long path or sentence break over lines instead of forcing the dialog wider.
QLabel* wrapped_label(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  return label;
}

}  // namespace

WidgetDataRootDialogs::WidgetDataRootDialogs(QWidget* parent, DesktopContext& context,
                                             std::function<void(QDialog&)> on_chooser_shown)
    : parent_(parent), context_(context), on_chooser_shown_(std::move(on_chooser_shown)) {}

void WidgetDataRootDialogs::show_error(const std::string& title, const std::string& message) {
  context_.error(parent_, q(title), q(message));
}

void WidgetDataRootDialogs::show_information(const std::string& title, const std::string& message) {
  context_.info(parent_, q(title), q(message));
}

// Only the Retry button gives true; Cancel, Escape and closing the box all count as no.
bool WidgetDataRootDialogs::ask_retry(const std::string& title, const std::string& message) {
  QMessageBox box(QMessageBox::Warning, q(title), q(message), QMessageBox::Retry | QMessageBox::Cancel, parent_);
  box.setObjectName("data_root_retry");
  return box.exec() == QMessageBox::Retry;
}

bool WidgetDataRootDialogs::ask_yes_no(const std::string& title, const std::string& message) {
  return context_.confirm(parent_, q(title), q(message));
}

// The dialog is on the stack and owns its widgets, so the lambdas below may hold references to it
// and to `chooser`: they run only while exec() does.
std::optional<fs::path> WidgetDataRootDialogs::run_chooser(DataRootChooser& chooser) {
  QDialog dialog(parent_);
  dialog.setObjectName("data_root_chooser");
  dialog.setWindowTitle(CHOOSER_TITLE);
  dialog.setFont(desktop_font());
  dialog.setMinimumSize(680, 540);
  dialog.resize(760, 610);
  auto* layout = new QVBoxLayout(&dialog);
  auto* heading = wrapped_label(CHOOSER_TITLE, &dialog);
  heading->setFont(desktop_font(18, true));
  layout->addWidget(heading);
  layout->addWidget(wrapped_label(CHOOSER_INTRODUCTION, &dialog));

  // Each radio button sits in its own frame, and Qt makes radio buttons exclusive by themselves
  // only among siblings, so the group is what keeps a single choice checked. Its ids are the
  // indexes into `choices`.
  auto* group = new QButtonGroup(&dialog);
  // Stays null when no choice is of the other_folder kind; the text connection further down
  // depends on that check.
  QLineEdit* entry = nullptr;
  const std::vector<DataRootChoice>& choices = chooser.choices();
  for (std::size_t i = 0; i < choices.size(); ++i) {
    const DataRootChoice& choice = choices[i];
    auto* frame = new QFrame(&dialog);
    frame->setFrameShape(QFrame::StyledPanel);
    auto* box = new QVBoxLayout(frame);
    auto* radio = new QRadioButton(q(choice.title), frame);
    radio->setObjectName(QString("data_root_choice_%1").arg(i));
    group->addButton(radio, static_cast<int>(i));
    box->addWidget(radio);
    if (choice.folder) box->addWidget(wrapped_label(q(choice.folder->string()), frame));
    if (!choice.detail.empty()) box->addWidget(wrapped_label(q(choice.detail), frame));
    if (choice.kind == DataRootChoiceKind::other_folder) {
      auto* row = new QHBoxLayout;
      entry = new QLineEdit(frame);
      entry->setObjectName("data_root_other_entry");
      auto* browse = new QPushButton(CHOOSER_BROWSE_BUTTON, frame);
      browse->setObjectName("data_root_browse");
      row->addWidget(entry, 1);
      row->addWidget(browse);
      box->addLayout(row);
      QObject::connect(browse, &QPushButton::clicked, &dialog, [&dialog, &chooser, entry, radio] {
        const QString folder = QFileDialog::getExistingDirectory(&dialog, CHOOSER_BROWSE_TITLE, entry->text());
        // An empty string means the folder dialog was cancelled, and the earlier entry and choice
        // stay as they were.
        if (folder.isEmpty()) return;
        chooser.browse_chose(folder.toStdString());
        entry->setText(folder);
        radio->setChecked(true);
      });
    }
    // Set before idToggled is connected, so showing the chooser's own selection does not send it
    // back through select().
    if (chooser.selected() == i) radio->setChecked(true);
    layout->addWidget(frame);
  }
  auto* note = wrapped_label(CHOOSER_MIGRATION_NOTE, &dialog);
  note->setStyleSheet("color: #555;");
  layout->addWidget(note);
  auto* status = wrapped_label(q(chooser.status_line()), &dialog);
  status->setObjectName("data_root_status");
  status->setFont(desktop_font(10, true));
  status->setStyleSheet("color: #5a3b00;");
  layout->addWidget(status);
  layout->addStretch(1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* use = new QPushButton(CHOOSER_USE_BUTTON, &dialog);
  use->setObjectName("data_root_use");
  use->setStyleSheet(GOLD_BUTTON_STYLE);
  auto* cancel = new QPushButton(CHOOSER_CANCEL_BUTTON, &dialog);
  cancel->setObjectName("data_root_cancel");
  buttons->addWidget(use);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);

  // Both the text and the button state come from the chooser, so this must run after each change
  // made to it.
  auto refresh = [&chooser, status, use] {
    status->setText(q(chooser.status_line()));
    use->setEnabled(chooser.can_confirm());
  };
  refresh();
  QObject::connect(group, &QButtonGroup::idToggled, &dialog, [&chooser, refresh](int id, bool checked) {
    // Moving from choice 0 to choice 2 emits (0, false) and (2, true); only the checked one is a
    // selection.
    if (!checked) return;
    chooser.select(static_cast<std::size_t>(id));
    refresh();
  });
  if (entry != nullptr) {
    QObject::connect(entry, &QLineEdit::textChanged, &dialog, [&chooser, refresh](const QString& text) {
      chooser.set_custom_entry(text.toStdString());
      refresh();
    });
  }
  std::optional<fs::path> chosen;
  QObject::connect(use, &QPushButton::clicked, &dialog, [&] {
    run_guarded([&] {
      chosen = chooser.confirm();
      // When confirm() gives no folder the dialog stays open, and the user can choose again or
      // cancel.
      if (chosen) dialog.accept();
    });
  });
  QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
  if (on_chooser_shown_) {
    // A zero timer fires only once an event loop runs, here the one in exec() below, so the
    // callback gets a dialog that is already shown.
    QTimer::singleShot(0, &dialog, [this, &dialog] { on_chooser_shown_(dialog); });
  }
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return chosen;
}

}  // namespace tovrin
