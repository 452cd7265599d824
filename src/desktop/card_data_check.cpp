/*
 * Runs the card-data updater on a detached thread and brings its outcome back to the UI thread.
 * The start function marks the parent window as busy and changes the label and button. The worker
 * only runs the update and composes texts, then posts a closure that restores the widgets and
 * shows the dialog. Widgets are held through guarded pointers, since the window may close during
 * the run.
 */
#include "desktop/card_data_check.h"

#include <QCoreApplication>
#include <QPointer>
#include <QVariant>
#include <thread>

#include "carddata/card_data_updater.h"
#include "carddata/https_client.h"
#include "desktop/parse_runner.h"
#include "desktop/window_services.h"

namespace tovrin {
namespace fs = std::filesystem;

namespace {

// A dynamic property on the parent widget, so the mark is kept per window and disappears with it.
// A window that never ran a check has no such property, which reads as false.
constexpr const char* RUNNING_PROPERTY = "_card_data_check_running";

// A missing, non-string or empty value gives the fallback, so a result with status "current" and
// an empty updated_at reads "Card data status: current. Updated: unknown".
std::string text_or(const Json& value, const std::string& fallback) {
  return value.is_string() && !value.get<std::string>().empty() ? value.get<std::string>() : fallback;
}

}  // namespace

CardDataUpdate system_card_data_update() {
  return [](const fs::path& bulk, const fs::path& state, const fs::path& lookup) {
    // Client and updater are made anew for each run, on the thread that calls the function. The
    // client is declared first so that it is destroyed after the updater that was given it.
    CurlHttpsClient client;
    CardDataUpdater updater(CardDataUpdaterConfig{}, client);
    return updater.update_bulk_data(bulk, state, lookup);
  };
}

std::string card_data_status_text(const Json& result) {
  return "Card data status: " + text_or(json_member(result, "status"), "unknown") +
         ". Updated: " + text_or(json_member(result, "updated_at"), "unknown");
}

std::string card_data_success_message(const Json& result) {
  // Any status other than "updated" counts as already current; failures arrive as exceptions and
  // never reach this text.
  return json_member(result, "status") == Json("updated") ? "New card data was validated and installed."
                                                          : "The installed card data is already current.";
}

std::string card_data_failure_message(const std::string& error) {
  std::string message =
      "Tovrin could not contact or validate Scryfall card data. Check your internet connection and try again.\n\n"
      "The previous working card data remains in place.";
  if (!error.empty()) message += "\n\nDetails: " + error;
  return message;
}

bool start_card_data_update(QWidget* parent, const fs::path& settings_path, QLabel* status, QPushButton* button,
                            DesktopContext& context, CardDataUpdate update) {
  // Without a parent there is nowhere to keep the mark, so such calls are not limited to one run
  // at a time.
  if (parent != nullptr && parent->property(RUNNING_PROPERTY).toBool()) {
    if (status != nullptr) status->setText(CARD_DATA_ALREADY_RUNNING_STATUS);
    return false;
  }
  if (parent != nullptr) parent->setProperty(RUNNING_PROPERTY, true);
  if (button != nullptr) {
    button->setEnabled(false);
    button->setText(CHECKING_CARD_DATA_LABEL);
  }
  if (status != nullptr) status->setText(CARD_DATA_CHECKING_STATUS);

  const fs::path reference = settings_path.parent_path() / "data" / "reference";
  QPointer<QWidget> owner(parent);
  QPointer<QLabel> status_line(status);
  QPointer<QPushButton> check_button(button);
  // Runs on the UI thread once the check has ended, whichever way.
  auto finish = [owner, status_line, check_button, &context](std::string status_text, bool ok, std::string message) {
    if (status_line) status_line->setText(QString::fromStdString(status_text));
    // The mark and the button are reset before the dialog is opened, so they do not depend on when
    // it is closed.
    if (owner) owner->setProperty(RUNNING_PROPERTY, false);
    if (check_button) {
      check_button->setText(CHECK_CARD_DATA_LABEL);
      check_button->setEnabled(true);
    }
    if (ok) {
      context.info(owner, CARD_DATA_TITLE, QString::fromStdString(message));
    } else {
      context.error(owner, CARD_DATA_TITLE, QString::fromStdString(message));
    }
  };
  // Everything is captured by value because this function returns while the update runs; only the
  // context inside finish is a reference, and it must outlive the run.
  std::thread([reference, update = std::move(update), finish] {
    std::string status_text;
    std::string message;
    bool ok = false;
    try {
      const Json result = update(reference / CARD_DATA_BULK_FILE_NAME, reference / CARD_DATA_STATE_FILE_NAME,
                                 reference / CARD_DATA_LOOKUP_FILE_NAME);
      status_text = card_data_status_text(result);
      message = card_data_success_message(result);
      ok = true;
    } catch (const std::exception& error) {
      status_text = CARD_DATA_FAILED_STATUS;
      message = card_data_failure_message(error.what());
    } catch (...) {
      status_text = CARD_DATA_FAILED_STATUS;
      message = card_data_failure_message("");
    }
    if (!ok) app_log(LogLevel::error, "Card data check failed: " + message);
    // The application outlives every window: the parent may be gone by now,
    // which `finish` checks on the UI thread.
    post_to_ui(QCoreApplication::instance(), [finish, status_text, ok, message] { finish(status_text, ok, message); });
  }).detach();
  return true;
}

}  // namespace tovrin
