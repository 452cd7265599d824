// Player Notes against a real session: the debug log's ten games parsed
// into a game database, the notes window's game list read back, and notes
// written during play attached to the games they were written after.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "common/json.h"
#include "state/game_database.h"
#include "state/note_association.h"
#include "state/note_store.h"
#include "state/note_times.h"
#include "support/folder_parse.h"
#include "support/real_logs.h"

namespace tovrin {
namespace {
namespace fs = std::filesystem;

// A wall-clock time as the store writes note times: "2026-03-22T09:35:48-05:00".
std::string iso_with_offset(long long wall_seconds) {
  const long long second_of_day = wall_seconds % 86400;
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "T%02lld:%02lld:%02lld-05:00", second_of_day / 3600, second_of_day / 60 % 60,
                second_of_day % 60);
  return wall_date_text(wall_seconds) + buffer;
}

class RealLogsNotes : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = tovrin::testing::real_log("session_2026-03-22_1232_debug");
    if (log_.empty()) TOVRIN_SKIP_WITHOUT_SHARED_DATA() << "The real debug log is absent; skipped.";
    dir_ = fs::temp_directory_path() / ("tovrin-real-notes-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
    tovrin::testing::parse_in_folder(dir_, log_);
    games_ = Json::array();
    for (const NoteWindowGame& game : note_window_games(dir_ / "data" / "mtga_games.sqlite3")) {
      games_.push_back(note_window_game_json(game));
    }
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  fs::path log_;
  fs::path dir_;
  Json games_;
};

TEST_F(RealLogsNotes, LiveNotesFindTheGameTheyWereWrittenAfter) {
  ASSERT_EQ(games_.size(), 10u);
  // Arena's own stamps ("3/22/2026 9:28:18 AM") are what the notes window
  // gets; every one must be readable, or no note could ever be placed.
  for (const Json& game : games_) {
    ASSERT_TRUE(parse_note_time(game["started_at"].get<std::string>())) << game["started_at"];
    ASSERT_TRUE(parse_note_time(game["ended_at"].get<std::string>())) << game["ended_at"];
  }

  // A note ten seconds after each game ended, written in the note's own
  // ISO form with an offset: the shortest gap between two games of this
  // session is sixteen seconds.
  const NoteStore store(dir_ / "data" / NOTES_FILE_NAME);
  std::vector<std::string> expected;
  for (const Json& game : games_) {
    const long long end = *parse_note_time(game["ended_at"].get<std::string>());
    PlayerNoteInput input;
    input.text = "Written right after the game";
    input.deck_identifier = game["deck_identifier"].get<std::string>();
    input.association_hint = "live_game";
    input.timestamp = iso_with_offset(end + 10);
    store.add(input);
    expected.push_back(game["game_id"].get<std::string>());
  }
  const Json numbered = games_with_note_session_numbers(games_, Json(store.list()));
  EXPECT_EQ(store.associate_pending(numbered), 10);
  std::vector<std::string> associated;
  for (const PlayerNote& note : store.list()) associated.push_back(note["game_id"].get<std::string>());
  std::sort(associated.begin(), associated.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(associated, expected);

  // One import: each run of one deck is numbered from 1 in start order.
  for (const PlayerNote& note : store.list()) {
    for (const Json& game : numbered) {
      if (game["game_id"] == note["game_id"]) {
        EXPECT_EQ(note["session_game_number"], game["session_game_number"]);
      }
    }
  }
  // The session as played: two deck changes, each run numbered from 1.
  const std::vector<std::tuple<std::string, std::string, int>> session = {
      {"3/22/2026 9:28:18 AM", "Boros_Tokens", 1},         {"3/22/2026 10:38:27 AM", "Boros_Tokens", 2},
      {"3/22/2026 10:52:09 AM", "Alex_Repro_Deck", 1},     {"3/22/2026 11:56:19 AM", "Alex_Repro_Deck", 2},
      {"3/22/2026 12:04:19 PM", "Alex_Repro_Deck", 3},     {"3/22/2026 12:07:48 PM", "Alex_Repro_Deck", 4},
      {"3/22/2026 12:09:58 PM", "Alex_Repro_Deck", 5},     {"3/22/2026 12:13:29 PM", "Alex_Repro_Deck", 6},
      {"3/22/2026 12:15:08 PM", "Unknown_Constructed", 1}, {"3/22/2026 12:15:53 PM", "Unknown_Constructed", 2},
  };
  std::vector<std::tuple<std::string, std::string, int>> found;
  for (const Json& game : numbered) {
    found.emplace_back(game["started_at"].get<std::string>(), game["deck_identifier"].get<std::string>(),
                       game["session_game_number"].get<int>());
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return *parse_note_time(std::get<0>(a)) < *parse_note_time(std::get<0>(b));
  });
  EXPECT_EQ(found, session);
}

}  // namespace
}  // namespace tovrin
