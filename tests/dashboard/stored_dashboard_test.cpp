// The stored dashboard data made game by game: the file a parse writes is
// byte for byte the one the whole data would give, whether its games were
// made anew or copied from the previous file; a game whose review or notes
// changed is made anew; and a damaged file or index is never served: the
// games it cannot vouch for are made anew from the game database, with a
// warning, and the result is again the whole data's bytes.
#include "dashboard/stored_dashboard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/build_config.h"
#include "common/files.h"
#include "dashboard/dashboard_pages.h"
#include "state/note_store.h"
#include "state/temp_folder.h"
#include "support/dashboard_fixture.h"
#include "support/resource_paths.h"
#include "support/statistics_database.h"

namespace tovrin {
namespace {
namespace fs = std::filesystem;
using testing::StoredGame;

using tovrin::testing::RESOURCES;

struct StoredFixture : testing::DashboardFixture {
  fs::path data_file = root / "Dashboard" / DASHBOARD_DATA_FILE;
  fs::path index_file = root / "Dashboard" / DASHBOARD_INDEX_FILE;

  StoredFixture() {
    // Games of two decks, a Direct Challenge match of two games (stored a
    // second time in the package events) and a Limited game.
    for (int i = 0; i < 5; ++i) {
      StoredGame game;
      game.deck = i % 2 ? "Mono_Red" : "Azorius";
      game.started_at = "2026-03-0" + std::to_string(i + 1) + "T10:00:00Z";
      game.outcome = i % 3 ? "win" : "loss";
      if (i >= 3) game.event_id = "DirectGame";
      const auto pk = db.add_game(game);
      for (int turn = 1; turn <= 3; ++turn) db.add_action(pk, "cast", "Shock", 100 + turn, turn);
      db.add_battlefield_arrival(pk, 101);
    }
    StoredGame limited;
    limited.analysis_mode = "archive_only";
    limited.event_id = "QuickDraft_FDN";
    db.add_game(limited);
  }

  // The file the whole data gives, then put back as it was (its time too).
  std::string whole_data_bytes() {
    const std::optional<std::string> before =
        fs::exists(data_file) ? std::optional(read_file(data_file)) : std::nullopt;
    const auto modified = before ? fs::last_write_time(data_file) : fs::file_time_type();
    reports_and([&](const Json& historical, const Json& cards) {
      Json data = build_dashboard_data(db.path(), historical, cards, root, settings);
      return write_dashboard(data, root, RESOURCES);
    });
    std::string bytes = read_file(data_file);
    if (before) {
      write_file(data_file, *before);
      fs::last_write_time(data_file, modified);
    }
    return bytes;
  }

  // A parse's store, with its warnings.
  std::string store(StoredDashboard* kept = nullptr) {
    std::ostringstream warnings;
    StoredDashboard stored;
    reports_and([&](const Json& historical, const Json& cards) {
      return write_dashboard(dashboard_outline(db.path(), historical, cards, root, settings), db.path(), root,
                             RESOURCES, &warnings, stored);
    });
    if (kept) *kept = std::move(stored);
    return warnings.str();
  }
};

TEST(StoredDashboard, MadeAnewOrCopiedTheFileIsTheWholeData) {
  StoredFixture f;
  const std::string whole = f.whole_data_bytes();
  fs::remove(f.data_file);
  EXPECT_EQ(f.store(), "");
  EXPECT_EQ(read_file(f.data_file), whole);
  ASSERT_TRUE(fs::is_regular_file(f.index_file));

  // Copied from the previous file: the same bytes, every game readable back
  // in full, and no companion page written again.
  const fs::path page = f.root / "Dashboard" / "coaching" / "game1.html";
  const fs::path unchanged_page = f.root / "Dashboard" / "coaching" / "game2.html";
  write_file(page, "kept");
  StoredDashboard stored;
  EXPECT_EQ(f.store(&stored), "");
  EXPECT_EQ(read_file(f.data_file), whole);
  EXPECT_EQ(read_file(page), "kept");
  const Json full = parse_json_untrusted(whole);
  ASSERT_EQ(stored.parts.size(), full["coaching_games"].size());
  for (std::size_t i = 0; i < stored.parts.size(); ++i) EXPECT_EQ(stored.game_in_full(i), full["coaching_games"][i]);

  // A review and a note make their games anew, and their pages with them.
  fs::create_directories(f.root / "Azorius Logs");
  write_file(f.root / "Azorius Logs" / "match_reviews.json",
             R"([{"game_id":"game1","mistakes":[{"category":"mana","summary":"Missed a land drop"}]}])");
  NoteStore notes(f.folder / NOTES_FILE_NAME);
  PlayerNoteInput note;
  note.text = "Held the removal too long";
  note.note_type = "mistake";
  note.game_id = "game3";
  notes.add(note);
  const std::string changed = f.whole_data_bytes();
  ASSERT_NE(changed, whole);
  write_file(page, "kept");
  write_file(unchanged_page, "kept");
  EXPECT_EQ(f.store(), "");
  EXPECT_EQ(read_file(f.data_file), changed);
  EXPECT_NE(read_file(page), "kept");
  EXPECT_EQ(read_file(unchanged_page), "kept");
}

TEST(StoredDashboard, ADamagedFileOrIndexIsMadeAnewWithAWarning) {
  StoredFixture f;
  const std::string whole = f.whole_data_bytes();
  // An index of another history, to stand in for this one's.
  std::string other_index;
  {
    StoredFixture other;
    other.db.add_game(StoredGame{});
    other.store();
    other_index = read_file(other.index_file);
  }

  struct Case {
    const char* name;
    std::function<void()> damage;
    const char* warning;  // a part of the warning given
  };
  const std::vector<Case> cases = {
      {"file cut short", [&] { fs::resize_file(f.data_file, whole.size() / 2); }, "changed since it was written"},
      {"bytes of a game edited",
       [&] {
         std::string bytes = read_file(f.data_file);
         const std::size_t game = bytes.find("\"game_id\":\"game2\"", bytes.find("\"coaching_games\""));
         bytes.replace(bytes.find("Shock", game), 5, "Shork");
         // Written a moment later than the parse, as an editor would.
         const auto modified = fs::last_write_time(f.data_file);
         write_file(f.data_file, bytes);
         fs::last_write_time(f.data_file, modified + std::chrono::seconds(1));
       },
       "game2"},
      {"index missing", [&] { fs::remove(f.index_file); }, "has no index"},
      {"index not JSON", [&] { write_file(f.index_file, "{\"form\":"); }, "cannot be used"},
      {"index of another file", [&] { write_file(f.index_file, other_index); }, "changed since it was written"},
      {"index pointing a game at another's text",
       [&] {
         // The file unchanged, its index edited and given the file's time,
         // as if written for it.
         Json index = read_json_file(f.index_file.string());
         std::swap(index["games"][0]["offset"], index["games"][1]["offset"]);
         write_file(f.index_file, index.dump());
         fs::last_write_time(f.index_file, fs::last_write_time(f.data_file));
       },
       "does not match the game"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    f.store();
    ASSERT_EQ(read_file(f.data_file), whole);
    c.damage();
    const std::string warnings = f.store();
    EXPECT_NE(warnings.find(c.warning), std::string::npos) << warnings;
    EXPECT_EQ(read_file(f.data_file), whole);
    // And whole again: the next parse copies without a word.
    EXPECT_EQ(f.store(), "");
    EXPECT_EQ(read_file(f.data_file), whole);
  }
}

}  // namespace
}  // namespace tovrin
