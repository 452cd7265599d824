// The hub's Arena collection check as a player meets it on a machine
// without Arena: the real dialogs under a real window manager, the real
// capture over a home folder with no game in it.  The consent, once given,
// ends in the advice to try again, in the frame and in an error dialog,
// and nothing is saved.  Screenshots of both dialogs go to the artifacts.
#include <gtest/gtest.h>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>

#include "deckworks/collection/collection_snapshots.h"
#include "desktop/zira_rezed/arena_check.h"
#include "desktop/zira_rezed/zira_rezed_hub.h"
#include "state/temp_folder.h"
#include "support/fake_arena_game.h"
#include "support/qt_x11_app.h"

namespace tovrin {
namespace {
namespace fs = std::filesystem;
using testing::process_events_until;

TEST(ArenaCheckX11, WithoutArenaTheConfirmedCheckExplainsAndSavesNothing) {
  TOVRIN_REQUIRE_X11();
  testing::TempFolder temp;
  // A home with no Wine prefix, no Steam and no Arena in it.
  const fs::path home = temp / "home";
  fs::create_directories(home);
  setenv("HOME", home.c_str(), 1);
  for (const char* name : {"WINEPREFIX", "USERPROFILE", "LOCALAPPDATA", "XDG_DATA_HOME", "TOVRIN_ARENA_CARD_DATABASE"})
    unsetenv(name);
  testing::x11_application();

  const ZiraRezedPaths paths{temp / "root", temp / "games.sqlite3", temp / "lookup.json", temp / "settings.json"};
  fs::create_directories(paths.data_root);
  testing::make_game_database(paths.database, "ACCOUNT123");
  testing::write_card_lookup(paths.card_lookup, {70001, 70002});

  QWidget parent;
  QWidget* hub = zira_rezed_hub(&parent, paths);
  auto* frame = hub->findChild<QWidget*>("arena_frame");
  ASSERT_NE(frame, nullptr);
  hub->findChild<QScrollArea*>("hub_scroll")->ensureWidgetVisible(frame);
  ASSERT_TRUE(process_events_until([&] { return hub->isVisible(); }));
  testing::process_events_for(300);

  std::vector<std::string> seen;
  std::string error_text;
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible()) return;
    const std::string title = box->windowTitle().toStdString();
    if (!seen.empty() && seen.back() == title) return;
    seen.push_back(title);
    testing::process_events_for(200);
    if (title == ARENA_CHECK_QUESTION_TITLE) {
      testing::save_screen("arena_check_consent_x11.png");
      box->button(QMessageBox::Yes)->click();
    } else {
      error_text = box->text().toStdString();
      testing::save_screen("arena_check_failed_x11.png");
      box->button(QMessageBox::Ok)->click();
    }
  });
  answer.start(100);
  hub->findChild<QPushButton*>("check_arena_button")->click();
  ASSERT_TRUE(process_events_until([&] { return seen.size() == 2 && !QApplication::activeModalWidget(); }, 20000));
  answer.stop();

  const std::string advice =
      "Tovrin could not verify one complete, repeatable Arena collection. Keep Arena open on Collection and try again. "
      "Your saved collection was not changed.";
  EXPECT_EQ(seen, (std::vector<std::string>{ARENA_CHECK_QUESTION_TITLE, ARENA_CHECK_FAILED_TITLE}));
  EXPECT_EQ(error_text, advice);
  EXPECT_EQ(hub->findChild<QLabel*>("arena_status")->text().toStdString(), advice);
  EXPECT_TRUE(hub->findChild<QPushButton*>("check_arena_button")->isEnabled());
  EXPECT_FALSE(hub->findChild<QPushButton*>("use_collection_button")->isEnabled());
  EXPECT_FALSE(fs::exists(collection_profile_folder(paths.data_root, "arena-profile:1")));
  testing::save_screen("arena_check_frame_x11.png");
  hub->close();
}

}  // namespace
}  // namespace tovrin
