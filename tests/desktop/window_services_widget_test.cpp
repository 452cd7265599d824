// The window services on real widgets (Qt's offscreen platform): the date
// picker, the registry, restoring with its short pin, foreground dialogs,
// work posted to the UI thread and a file put on the clipboard.
#include <gtest/gtest.h>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTimer>

#include <thread>

#include "desktop/date_picker.h"
#include "desktop/desktop_context.h"
#include "desktop/desktop_helpers.h"
#include "desktop/notifications.h"
#include "desktop/parse_runner.h"
#include "desktop/window_services.h"
#include "state/temp_folder.h"
#include "support/qt_test_app.h"

namespace tovrin {
namespace {

using testing::process_events_for;
using testing::process_events_until;
using testing::test_application;

// The picker must already hold a label with this object name, because the result of findChild is
// dereferenced directly.
QString heading(QDialog* picker) { return picker->findChild<QLabel*>("date_picker_heading")->text(); }

// Each matching button adds 0 or 1, so the result is the number of days the month on show offers:
// 31 for January 2026, 29 for February 2028. isHidden asks whether the button itself was hidden,
// so the count does not depend on the dialog being on screen.
int day_buttons(QDialog* picker) {
  int count = 0;
  for (QPushButton* button : picker->findChildren<QPushButton*>()) {
    count += button->objectName().startsWith("date_picker_day_") && !button->isHidden();
  }
  return count;
}

// Clicks by object name as a user would, then runs the event loop for 10 ms so that queued work
// settles before the next check. The assertion leaves this helper alone; the calling test goes on
// after a missing button.
void press(QDialog* picker, const char* name) {
  auto* button = picker->findChild<QPushButton*>(name);
  ASSERT_NE(button, nullptr) << name;
  button->click();
  process_events_for(10);
}

TEST(DatePicker, NavigatesMonthsAndWritesTheChosenDay) {
  test_application().setFont(desktop_font());
  QWidget parent;
  parent.setGeometry(40, 30, 700, 500);
  parent.show();
  QLineEdit field;
  field.setText("2026-01-15");
  // The field's own date decides the first month: 2026-01-15 opens January 2026 although June 2030
  // is passed in. The QPointer turns null when the dialog is deleted, which the end of the test
  // relies on.
  QPointer<QDialog> picker = choose_date(&parent, &field, "Start date", {2030, 6, 1});
  ASSERT_FALSE(picker.isNull());
  EXPECT_TRUE(picker->isVisible());
  EXPECT_EQ(picker->windowModality(), Qt::ApplicationModal);
  EXPECT_EQ(picker->windowTitle(), "Start date");
  EXPECT_EQ(heading(picker), "January 2026");
  EXPECT_EQ(day_buttons(picker), 31);
  EXPECT_EQ(picker->y(), parent.frameGeometry().y() + 80);
  EXPECT_GE(picker->x(), parent.x());
  press(picker, "date_picker_previous");
  EXPECT_EQ(heading(picker), "December 2025");
  // Starting from December 2025, 24 steps reach December 2027 and two more reach February 2028.
  // That crosses three year ends and lands on a leap year, so the picker must show 29 days.
  for (int i = 0; i < 26; ++i) press(picker, "date_picker_next");
  EXPECT_EQ(heading(picker), "February 2028");
  EXPECT_EQ(day_buttons(picker), 29);
  process_events_for(50);
  picker->grab().save(QString::fromStdString((testing::test_artifacts() / "date_picker.png").string()));
  press(picker, "date_picker_day_29");
  EXPECT_EQ(field.text(), "2028-02-29");
  // Choosing a day must also destroy the dialog. Deletion can wait for the event loop, so the test
  // pumps events until the QPointer is null.
  EXPECT_TRUE(process_events_until([&] { return picker.isNull(); }));
}

TEST(DatePicker, OpensTodaysMonthForOtherText) {
  QWidget parent;
  QLineEdit field;
  // A day-first text does not count as a date for the picker, so it falls back to the date in the
  // last argument, which plays the part of today: June 2030.
  field.setText("15/01/2026");
  QPointer<QDialog> picker = choose_date(&parent, &field, "Choose Date", {2030, 6, 1});
  EXPECT_EQ(heading(picker), "June 2030");
  picker->close();  // closing without a day keeps the field
  EXPECT_EQ(field.text(), "15/01/2026");
  process_events_until([&] { return picker.isNull(); });
}

TEST(WindowRegistry, KeepsOneWindowOfAKindUntilItsCloseButton) {
  test_application();
  QWidget parent;
  EXPECT_EQ(existing_window(&parent, SETTINGS_WINDOW_KEY), nullptr);
  // register_window hands back the window it was given. The QPointer watches it without owning it,
  // so its destruction can be seen below.
  QPointer<QWidget> first = register_window(&parent, SETTINGS_WINDOW_KEY, new QWidget(&parent, Qt::Window));
  // Hidden first so that the lookup has something to do: finding the window must also bring it
  // back into view.
  first->hide();
  EXPECT_EQ(existing_window(&parent, SETTINGS_WINDOW_KEY), first.data());
  EXPECT_TRUE(first->isVisible());  // raised again
  EXPECT_EQ(existing_window(&parent, STORAGE_WINDOW_KEY), nullptr);
  // Closing has to delete the window as well as hide it. Until it is gone the key would still lead
  // to the old window; afterwards the lookup gives null and a new one can be opened.
  first->close();
  EXPECT_TRUE(process_events_until([&] { return first.isNull(); }));
  EXPECT_EQ(existing_window(&parent, SETTINGS_WINDOW_KEY), nullptr);
}

TEST(WindowServices, PlacesAndRestoresWithAShortPin) {
  test_application();
  QWidget window;
  // The numbers centre the window on the 800 x 800 screen: (800 - 720) / 2 = 40 from the left and
  // (800 - 656) / 2 = 72 from the top. The call also applies the size and the minimum size, as the
  // next two checks show.
  EXPECT_EQ(screen_safe_geometry(&window), "720x656+40+72");  // the offscreen screen is 800 x 800
  EXPECT_EQ(window.size(), QSize(720, 656));
  EXPECT_EQ(window.minimumSize(), QSize(680, 560));
  // A pointer whose window is already gone gives false, so a late restore request does no harm.
  EXPECT_FALSE(restore_window(QPointer<QWidget>()));
  EXPECT_TRUE(restore_window(&window));
  EXPECT_TRUE(window.isVisible());
  EXPECT_TRUE(is_always_on_top(&window));
  // Long enough for the 150 ms pin to run out.
  process_events_for(250);
  EXPECT_FALSE(is_always_on_top(&window));
  // A window kept on top by its own choice stays so.
  set_always_on_top(&window, true);
  // Restoring must notice that the window was on top beforehand. If the pin's release cleared the
  // flag regardless, the player's own setting would be lost after the first restore.
  restore_window(&window);
  process_events_for(250);
  EXPECT_TRUE(is_always_on_top(&window));
}

// Answers the foreground dialog once it is up, after `inspect` saw it.
void answer_dialog_later(QMessageBox::StandardButton answer, const std::function<void(QMessageBox*)>& inspect) {
  // Must be scheduled before the dialog is opened: the dialog call blocks, and the timer fires
  // inside its nested event loop. The lambda copies its two arguments because this helper has
  // returned by then; what `inspect` itself captures by reference must live until the dialog
  // closes.
  QTimer::singleShot(100, [answer, inspect] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->objectName(), "foreground_dialog");
    inspect(box);
    // `answer` has to be one of the buttons this dialog shows. The click ends the blocking call,
    // so without it the test would hang.
    box->button(answer)->click();
  });
}

TEST(Notifications, PinTheOwnerWhileOpenAndReleaseItAfterwards) {
  test_application();
  QWidget owner;
  owner.setWindowTitle("Tovrin");
  owner.resize(640, 400);
  owner.hide();  // in the tray
  bool pinned_while_open = false;
  answer_dialog_later(QMessageBox::Ok, [&](QMessageBox* box) {
    // Sampled twice, now and after the 200 ms below. The second sample shows that the dialog holds
    // its own pin and does not lean on the short one from restoring the hidden owner.
    pinned_while_open = owner.isVisible() && is_always_on_top(&owner);
    EXPECT_EQ(box->text(), "The parse finished: 3 games imported.");
    process_events_for(200);  // past restore_window's own 150 ms pin
    pinned_while_open = pinned_while_open && is_always_on_top(&owner);
    box->grab().save(QString::fromStdString((testing::test_artifacts() / "foreground_dialog.png").string()));
  });
  notifications().info(&owner, "Manual parse", "The parse finished: 3 games imported.");
  EXPECT_TRUE(pinned_while_open);
  // The pin outlives the dialog by a moment and is released by a timer, so it is still set right
  // after the call returns and gone 200 ms later.
  EXPECT_TRUE(is_always_on_top(&owner));
  process_events_for(200);
  EXPECT_FALSE(is_always_on_top(&owner));

  answer_dialog_later(QMessageBox::Yes, [](QMessageBox*) {});
  EXPECT_TRUE(notifications().confirm(&owner, "Copy", "Copy 300,000 bytes to the clipboard?"));
  answer_dialog_later(QMessageBox::No, [](QMessageBox*) {});
  EXPECT_FALSE(notifications().confirm(&owner, "Copy", "Copy 300,000 bytes to the clipboard?"));

  // A window the player keeps on top is still on top after its dialog.
  set_always_on_top(&owner, true);
  answer_dialog_later(QMessageBox::Ok, [](QMessageBox*) {});
  notifications().warning(&owner, "Player Notes", "Saved.");
  process_events_for(200);
  EXPECT_TRUE(is_always_on_top(&owner));
}

TEST(PostToUi, RunsOnTheUiThreadAndDropsWorkOfAClosedWindow) {
  test_application();
  // On the heap so that it can be deleted in the middle of the test, with work still queued for
  // it.
  auto* window = new QWidget;
  std::thread::id ran_on;
  int runs = 0;
  std::thread worker([&] {
    // The captured locals are shared without a lock. That holds as long as the work runs on the UI
    // thread, which is what the thread id check proves.
    post_to_ui(window, [&] {
      ran_on = std::this_thread::get_id();
      ++runs;
    });
    // An exception must not travel out of the event loop, so post_to_ui has to stop it.
    post_to_ui(window, [] { throw std::runtime_error("a slot must not leak this"); });
  });
  worker.join();
  process_events_until([&] { return runs == 1; });
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  // The window is deleted before the event loop runs again, so this work is still waiting and must
  // be dropped with it: `runs` stays 1.
  post_to_ui(window, [&] { ++runs; });
  delete window;
  process_events_for(50);
  EXPECT_EQ(runs, 1);
}

TEST(FileOnClipboard, HoldsThePercentEncodedUri) {
  test_application();
  tovrin::testing::TempFolder folder;
  // Each odd character matters in a URI: a bare # would start a fragment, a bare % would start an
  // escape, and the accented letters must be encoded as their UTF-8 bytes, C3 A9 each.
  std::filesystem::path file = folder / "AI pack #1 100% \xc3\xa9t\xc3\xa9.zip";
  tovrin::testing::write_text_file(file, "zip");
  ASSERT_TRUE(_copy_file_to_windows_clipboard(file));
  // The clipboard owns this object, so it is read before the next copy attempt could replace it.
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  QString uri = QString::fromStdString(file_uri(file));
  EXPECT_TRUE(uri.endsWith("/AI%20pack%20%231%20100%25%20%C3%A9t%C3%A9.zip")) << uri.toStdString();
  EXPECT_EQ(data->urls().value(0).toLocalFile().toStdString(), file.string());
  EXPECT_EQ(QString::fromLatin1(data->data("x-special/gnome-copied-files")), "copy\n" + uri);
  EXPECT_FALSE(_copy_file_to_windows_clipboard(folder / "missing.zip"));
  EXPECT_FALSE(_select_export_file(folder / "missing.zip"));
}

TEST(OpenFolder, CreatesTheFolderAndOpensItsUri) {
  tovrin::testing::TempFolder root;
  // Neither level exists yet, so the parent has to be created too. The leading dash looks like a
  // command option, and the full file URI keeps it from standing at the start of an argument.
  std::filesystem::path folder = root / "Exports" / "-r #1 caf\xc3\xa9";
  std::vector<std::string> opened;
  _open_folder(folder, [&](const std::string& uri) {
    opened.push_back(uri);
    return true;
  });
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  ASSERT_EQ(opened.size(), 1u);
  // The temporary root is compared unencoded, which assumes its path holds no character that needs
  // escaping.
  EXPECT_EQ(opened[0], "file://" + (root.path() / "Exports").string() + "/-r%20%231%20caf%C3%A9");
  _open_folder(folder, [&](const std::string& uri) {  // an existing folder is fine
    opened.push_back(uri);
    return true;
  });
  EXPECT_EQ(opened.size(), 2u);
}

TEST(FileManager, NeedsASessionBus) {
  // The variable is not put back, so later tests in the same process run without a session bus
  // too.
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  test_application();
  tovrin::testing::TempFolder folder;
  // The file exists, so the false below comes from the absent bus and not from a missing file.
  tovrin::testing::write_text_file(folder / "export.zip", "zip");
  EXPECT_FALSE(_select_export_file(folder / "export.zip"));
}

TEST(ScriptedDesktopContext, RecordsCallsAndAnswersFromItsScript) {
  ScriptedDesktopContext context;
  // Answers are used up in order. With one answer in the script the first question gets yes, and
  // the second, with none left, gets no.
  context.confirm_answers = {true};
  EXPECT_TRUE(context.confirm(nullptr, "Copy", "Copy it?"));
  EXPECT_FALSE(context.confirm(nullptr, "Copy", "Again?"));
  // A failing call is still recorded, as the last entry of the list below shows.
  context.succeed = false;
  EXPECT_FALSE(context.select_export_file("/tmp/x.zip"));
  EXPECT_EQ(context.calls, (std::vector<std::string>{"confirm Copy: Copy it?", "confirm Copy: Again?",
                                                     "select_export_file /tmp/x.zip"}));
}

}  // namespace
}  // namespace tovrin
