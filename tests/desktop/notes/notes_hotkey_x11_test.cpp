// The Player Notes shortcut under a real window manager: the global
// hotkey's press opens the notes window above other windows with the saved
// notes listed, the next press hides it.
#include <gtest/gtest.h>
#include <QListWidget>

#include "desktop/global_hotkey.h"
#include "desktop/notes/notes_window.h"
#include "desktop/window_services.h"
#include "platform/environment.h"
#include "state/temp_folder.h"
#include "support/qt_x11_app.h"

namespace tovrin {
namespace {

using testing::process_events_until;

// Asks the X server for the window's state and not Qt for its flags, so the result shows what the
// window manager really applied. A failed xprop call counts as not above.
bool above(const QWidget& window) {
  auto state = platform::capture_command({"xprop", "-id", std::to_string(window.winId()), "_NET_WM_STATE"}, {}, 5);
  return state && state->find("_NET_WM_STATE_ABOVE") != std::string::npos;
}

// Sends the keys through the X server, so the press reaches the global grab and not a Qt widget.
// The combination must stay equal to the default shortcut in the window's arguments.
bool press_shortcut() {
  return platform::capture_command({"xdotool", "key", "--clearmodifiers", "ctrl+alt+m"}, {}, 10).has_value();
}

TEST(NotesHotkeyX11, ThePressShowsTheNotesWindowOnTopAndTheNextHidesIt) {
  TOVRIN_REQUIRE_X11();
  testing::x11_application();
  testing::TempFolder folder;
  NotesWindowArguments arguments;
  arguments.dashboard = folder / "Dashboard/index.html";
  arguments.notes = folder / NOTES_FILE_NAME;
  arguments.database = folder / "mtga_games.sqlite3";
  PlayerNoteInput note;
  note.text = "The race turned when Linden came down";
  note.note_type = "turning_point";
  // The note is saved before the first press so that the window's first load already lists it.
  NoteStore(arguments.notes).add(note);

  QWidget main_window;
  main_window.setWindowTitle("Tovrin");
  ScriptedDesktopContext context;
  std::string failure;
  // The callback holds references to the main window, arguments, failure and context. They are
  // declared before the hotkey, so they outlive it.
  GlobalHotkey hotkey(arguments.shortcut, [&] {
    open_notes(
        &main_window, arguments, [&](const std::exception& error) { failure = error.what(); }, context);
  });
  const HotkeyStatus status = hotkey.start();
  ASSERT_TRUE(status.registered) << status.message;
  EXPECT_EQ(status.message, "Ctrl+Alt+M is active system-wide.");

  ASSERT_TRUE(press_shortcut());
  QWidget* shown = nullptr;
  // The press arrives through the event loop, so the window is looked up again on each poll until
  // it is registered and visible.
  ASSERT_TRUE(process_events_until([&] {
    shown = registered_window(&main_window, NOTES_WINDOW_KEY);
    return shown != nullptr && shown->isVisible();
  }));
  EXPECT_EQ(shown->windowTitle(), "Player Notes Companion");
  // The window manager sets this state some time after the window is shown, which is why it is
  // awaited and not checked once.
  EXPECT_TRUE(process_events_until([&] { return above(*shown); }, 3000));
  auto* list = shown->findChild<QListWidget*>("notes_list");
  ASSERT_EQ(list->count(), 1);
  EXPECT_TRUE(list->item(0)->text().contains("| Turning Point | The race turned"))
      << list->item(0)->text().toStdString();
  testing::process_events_for(300);
  testing::save_screen("notes_hotkey_x11.png");

  // The same callback runs again, and this time it hides the window. The window is not destroyed,
  // so the pointer from the first press still serves the check below.
  ASSERT_TRUE(press_shortcut());
  EXPECT_TRUE(process_events_until([&] { return !shown->isVisible(); }));
  EXPECT_TRUE(failure.empty()) << failure;
  hotkey.stop();
}

}  // namespace
}  // namespace tovrin
