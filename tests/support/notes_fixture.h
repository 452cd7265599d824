// The Player Notes window's tests over real files: the sample log parsed
// once per test program into a game database, copied into each test's own
// folder with an empty notes file beside it, and the arguments the main
// window would open the notes window with.
#pragma once

#include <gtest/gtest.h>
#include <QWidget>

#include <filesystem>
#include <memory>
#include <string>

#include "common/files.h"
#include "common/json.h"
#include "desktop/desktop_context.h"
#include "desktop/notes/notes_games.h"
#include "state/game_database.h"
#include "state/note_store.h"
#include "state/temp_folder.h"
#include "support/folder_parse.h"
#include "support/qt_test_app.h"

namespace tovrin::testing {

// The sample's Historic Brawl game, won against RivalTwo (Linden, the
// Steadfast Queen) from 7:09:40 to 7:11:36 PM on 3/14/2026.
inline constexpr const char* SAMPLE_BRAWL_GAME = "c4d92e77-18ab-4f03-8e5d-5a3e00000002:g1";

class NotesFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sample_ = new TempFolder;
    parse_in_folder(sample_->path(), std::filesystem::path(TOVRIN_SOURCE_RESOURCE_ROOT) / "examples" / "Player.log");
  }
  static void TearDownTestSuite() {
    delete sample_;
    sample_ = nullptr;
  }
  static std::filesystem::path sample_database() { return sample_->path() / "data" / "mtga_games.sqlite3"; }

  void SetUp() override {
    test_application();
    arguments_.dashboard = folder_.path() / "Dashboard" / "index.html";
    arguments_.notes = folder_.path() / NOTES_FILE_NAME;
    arguments_.database = folder_.path() / "mtga_games.sqlite3";
    arguments_.shortcut = "Ctrl+Alt+M";
    parent_ = std::make_unique<QWidget>();
  }
  void TearDown() override { parent_.reset(); }

  // Brings the sample's games into this test's database.
  void import_sample() { std::filesystem::copy_file(sample_database(), *arguments_.database); }

  Json games() const {
    Json rows = Json::array();
    for (const NoteWindowGame& game : note_window_games(*arguments_.database))
      rows.push_back(note_window_game_json(game));
    return rows;
  }

  NoteStore store() const { return NoteStore(arguments_.notes); }

  inline static TempFolder* sample_ = nullptr;
  TempFolder folder_;
  NotesWindowArguments arguments_;
  ScriptedDesktopContext context_;
  std::unique_ptr<QWidget> parent_;
};

}  // namespace tovrin::testing
