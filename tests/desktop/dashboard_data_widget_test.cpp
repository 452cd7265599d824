// The windows that list the stored dashboard data, over a root of 250
// stored games: the sample log's games copied under new ids, each with the
// evidence of a real history's game (some 300 KB), so the stored file is
// larger than a whole-text reader would take.  The package builder lists
// the decks and each deck's games, the deck display name window the decks,
// the debrief listing the games it asks for and the notes window, without
// a game database, every game; each holds only the games' rows, and what
// packages a game reads it whole.
#include <gtest/gtest.h>
#include <QComboBox>
#include <QListWidget>
#include <QWidget>

#include <map>
#include <memory>
#include <set>
#include <string>

#include "common/files.h"
#include "desktop/ai_package/builder_window.h"
#include "desktop/dashboard_data.h"
#include "desktop/debrief/deck_debrief_listing.h"
#include "desktop/debrief/deck_debrief_texts.h"
#include "desktop/desktop_context.h"
#include "desktop/notes/notes_games.h"
#include "desktop/notes/notes_window.h"
#include "desktop/settings/settings_windows.h"
#include "desktop/window_services.h"
#include "packages/parse_pipeline.h"
#include "state/temp_folder.h"
#include "support/folder_parse.h"
#include "support/qt_test_app.h"

namespace tovrin {
namespace {
namespace fs = std::filesystem;

// Writes one oversized dashboard file for the whole suite, then opens windows and loaders over it
// and compares what they show with counts and ids noted while the file was built. The shared root,
// decks, ids and per-deck counts are static and are read by the tests after setup. The widget
// parent, the notes folder and the scripted context are fresh per test. A recurring check is
// whether a loaded game still carries its actions or replay, which tells a light row from a whole
// game.
constexpr int STORED_GAMES = 250;
// A lower bound for the dumped actions of one game, so 250 games come to at least 76,800,000 bytes
// when the sample games have actions.
constexpr std::size_t GAME_BYTES = 300 * 1024;

// Static members hold what the suite setup computed from the generated file; they are the expected
// values of the tests. The other members are built anew for each test, so windows and notes do not
// leak from one test to the next.
class LongHistoryWindowsTest : public ::testing::Test {
 protected:
  // Runs the real parse pipeline over the sample log, multiplies the resulting games and writes
  // them back in the same document shape, so the readers under test meet genuine field names and
  // values.
  static void SetUpTestSuite() {
    root_ = new testing::TempFolder;
    testing::TempFolder sample;
    testing::parse_in_folder(sample.path(), fs::path(TOVRIN_SOURCE_RESOURCE_ROOT) / "examples" / "Player.log",
                             parse_pipeline_stages());
    Json data = read_json_file((sample / "Deck Logs" / "Dashboard" / "dashboard_data.json").string());
    const Json originals = data["coaching_games"];
    // The loop below takes the index modulo this size, which would divide by zero for an empty
    // list.
    ASSERT_FALSE(originals.empty());
    Json coaching = Json::array(), rows = Json::array();
    for (int i = 0; i < STORED_GAMES; ++i) {
      // Walks round the originals: with three of them, game 7 copies original 1 and its id gains
      // the suffix "-h7". The running number keeps ids apart when the same original comes round
      // again.
      Json game = originals[static_cast<std::size_t>(i) % originals.size()];
      game["game_id"] = game["game_id"].get<std::string>() + "-h" + std::to_string(i);
      // A long game's actions: the sample's repeated up to a real game's size.
      const Json actions = game["actions"];
      // The copy in actions is what gets appended, since growing an array while iterating over it
      // would invalidate the iterators. The size is tested once per round, so a game may overshoot
      // by up to one round, and the empty check stops a game without actions from looping forever.
      while (!actions.empty() && game["actions"].dump().size() < GAME_BYTES)
        for (const Json& action : actions) game["actions"].push_back(action);
      // Tracked games also get a light row and count towards their deck. The other games exist in
      // coaching_games alone, so the two lists can differ in length.
      if (game["analysis_mode"] == "tracked") {
        Json row = Json::object();
        for (const char* key : {"game_id", "started_at", "opponent_name", "outcome", "format", "deck_identifier",
                                "analysis_mode", "completion_status"})
          row[key] = game[key];
        rows.push_back(std::move(row));
        ++deck_games_[game["deck_identifier"].get<std::string>()];
      }
      // The id has to be taken before the game is moved into the array on the next line.
      ids_.push_back(game["game_id"].get<std::string>());
      coaching.push_back(std::move(game));
    }
    data["games"] = std::move(rows);
    data["coaching_games"] = std::move(coaching);
    decks_ = data["decks"];
    const std::string text = data.dump();
    // Proves that the file is beyond the default read limit. Without this the tests could pass
    // with a reader that loads the whole text at once.
    ASSERT_GT(text.size(), JsonReadLimits{}.max_bytes);
    write_file(*root_ / "Dashboard" / "dashboard_data.json", text);
  }
  static void TearDownTestSuite() {
    delete root_;
    root_ = nullptr;
  }
  void SetUp() override {
    testing::test_application();
    parent_ = std::make_unique<QWidget>();
  }
  void TearDown() override { parent_.reset(); }

  static fs::path index() { return *root_ / "Dashboard" / "index.html"; }
  // Either key is enough to mark a game as whole, because the stored evidence may be in actions or
  // in replay.
  static bool has_evidence(const Json& game) { return game.contains("actions") || game.contains("replay"); }
  static void screenshot(QWidget* window, const char* name) {
    window->grab().save(QString::fromStdString((testing::test_artifacts() / name).string()));
  }

  inline static testing::TempFolder* root_ = nullptr;
  inline static Json decks_;
  inline static std::map<std::string, int> deck_games_;
  inline static std::vector<std::string> ids_;
  testing::TempFolder folder_;
  ScriptedDesktopContext context_;
  std::unique_ptr<QWidget> parent_;
};

TEST_F(LongHistoryWindowsTest, TheBuilderListsEveryDeckAndItsGames) {
  BuilderWindowArguments arguments;
  arguments.dashboard_index = index();
  arguments.notes = folder_ / "player_notes.json";
  arguments.output_root = folder_ / "out";
  BuilderWindow* window = builder_window(parent_.get(), arguments, context_);
  auto* deck_choice = window->findChild<QComboBox*>("deck_choice");
  ASSERT_NE(deck_choice, nullptr);
  ASSERT_FALSE(decks_.empty());
  int checked = 0;
  for (const Json& deck : decks_) {
    // The map yields 0 for a deck that no tracked copy was counted for, and such a deck is
    // skipped.
    const int games = deck_games_[deck["identifier"].get<std::string>()];
    if (games == 0) continue;
    const int at = deck_choice->findText(QString::fromStdString(deck["display_name"].get<std::string>()));
    ASSERT_GE(at, 0) << deck["display_name"];
    deck_choice->setCurrentIndex(at);
    // The count is read straight after the index change, so the games list has to be refilled
    // within that call.
    EXPECT_EQ(window->findChild<QListWidget*>("games_list")->count(), games) << deck["display_name"];
    ++checked;
  }
  // Guards against a loop that skipped nearly everything; two checked decks also show that
  // switching the choice changes the list.
  EXPECT_GE(checked, 2);
  screenshot(window, "builder_long_history.png");
}

TEST_F(LongHistoryWindowsTest, TheBuilderHoldsTheRowsAndPackagesTheChosenGamesWhole) {
  BuilderWindowArguments arguments;
  arguments.dashboard_index = index();
  arguments.notes = folder_ / "player_notes.json";
  arguments.output_root = folder_ / "out";
  // The reference points into the window's model and is usable just as long as that window lives.
  const Json& data = builder_window(parent_.get(), arguments, context_)->model().data();
  const Json& games = data["coaching_games"];
  ASSERT_EQ(games.size(), static_cast<std::size_t>(STORED_GAMES));
  for (const Json& game : games) ASSERT_FALSE(has_evidence(game)) << game["game_id"];
  EXPECT_EQ(games[7]["game_id"], ids_[7]);

  // Picks one game from the middle of the list and the last one, number 249, so that a merge by
  // position or an early stop would show.
  Json chosen = Json::array({games[7], games[STORED_GAMES - 1]});
  chosen[0]["session_game_number"] = 4;  // the numbers given at opening stay
  // The opened data gets the same session number as the chosen copy, which lets the merge prove
  // that it keeps this number while adding the evidence.
  Json numbered = data;
  numbered["coaching_games"][7]["session_game_number"] = 4;
  const Json whole = data_with_whole_games(numbered, chosen, index());
  const Json& packaged = whole["coaching_games"];
  EXPECT_TRUE(has_evidence(packaged[7]));
  EXPECT_EQ(packaged[7]["session_game_number"], 4);
  EXPECT_TRUE(has_evidence(packaged[STORED_GAMES - 1]));
  // The neighbour of a chosen game stays a light row, so the merge does not load more than was
  // asked for.
  EXPECT_FALSE(has_evidence(packaged[8]));
  Json gone = chosen;
  gone[0]["game_id"] = "not-stored";
  // The id is changed both in the held data and in the choice, so the two agree and the stored
  // file is the place where the game is missing.
  Json with_gone = data;
  with_gone["coaching_games"][0]["game_id"] = "not-stored";
  EXPECT_THROW(data_with_whole_games(with_gone, gone, index()), ChosenGamesGone);
}

TEST_F(LongHistoryWindowsTest, TheDeckNameWindowListsEveryDeck) {
  QWidget* window = rename_window(parent_.get(), index(), folder_ / "settings.json", context_);
  auto* choice = window->findChild<QComboBox*>("deck_choice");
  ASSERT_NE(choice, nullptr);
  std::set<std::string> names;
  for (const Json& deck : decks_) names.insert(deck["display_name"].get<std::string>());
  // Names are gathered in a set, so decks sharing a display name count once. The one extra entry
  // is not a deck name and sits at index 0, which is why the names are expected from index 1.
  ASSERT_EQ(choice->count(), static_cast<int>(names.size()) + 1);
  for (const std::string& name : names) EXPECT_GE(choice->findText(QString::fromStdString(name)), 1) << name;
  screenshot(window, "deck_names_long_history.png");
}

TEST_F(LongHistoryWindowsTest, TheDebriefListingListsTheRowsOfItsGames) {
  std::vector<CompletedGameAssociationRow> rows;
  // Five ids go in, out of stored order: one of them gets an inexact association and one is not in
  // the file. The remaining three must come out in the order asked.
  for (const std::string& id :
       {ids_.back(), ids_[1], ids_[STORED_GAMES / 2], std::string("not-stored"), ids_.front()}) {
    CompletedGameAssociationRow row;
    row.game_id = id;
    row.association.state = id == ids_[1] ? "unknown" : "exact";
    rows.push_back(std::move(row));
  }
  DebriefListing listing = debrief_listing(std::move(rows), index());
  ASSERT_EQ(listing.rows.size(), 3u);
  EXPECT_EQ(listing.status, debrief_listing_status(3, true));
  const std::vector<std::string> listed = {ids_.back(), ids_[STORED_GAMES / 2], ids_.front()};
  for (std::size_t i = 0; i < listed.size(); ++i) {
    EXPECT_EQ(listing.rows[i].game_id, listed[i]);
    EXPECT_EQ(listing.games[i]["game_id"], listed[i]);
    EXPECT_FALSE(has_evidence(listing.games[i])) << listed[i];
  }
  // The numbers are positions in listing.rows and their order is kept: 2 gives the first stored
  // game and 0 the last.
  const std::vector<Json> whole = debrief_whole_games(listing, {2, 0});
  ASSERT_EQ(whole.size(), 2u);
  EXPECT_EQ(whole[0]["game_id"], ids_.front());
  EXPECT_EQ(whole[1]["game_id"], ids_.back());
  EXPECT_TRUE(has_evidence(whole[0]) && has_evidence(whole[1]));
  // The row's id alone is changed while listing.games[1] keeps the real one, so the exception
  // shows that the whole game is looked up by the row's id.
  listing.rows[1].game_id = "not-stored";
  EXPECT_THROW(debrief_whole_games(listing, {1}), std::runtime_error);
}

TEST_F(LongHistoryWindowsTest, TheNotesWindowWithoutADatabaseListsTheRowsOfEveryGame) {
  NotesWindowArguments arguments;
  arguments.dashboard = index();
  arguments.notes = folder_ / "player_notes.json";
  const NoteGameLoad load = load_note_games(arguments);
  // The arguments name no database, so the loader falls back to the dashboard file.
  EXPECT_FALSE(load.from_database);
  const Json& games = coaching_games_of(load.game_data);
  ASSERT_EQ(games.size(), static_cast<std::size_t>(STORED_GAMES));
  for (const Json& game : games) ASSERT_FALSE(has_evidence(game)) << game["game_id"];
  EXPECT_EQ(load.game_data["decks"], decks_);
  NotesWindow* window = notes_window(parent_.get(), arguments, context_);
  ASSERT_NE(window, nullptr);
  screenshot(window, "notes_long_history.png");
}

TEST_F(LongHistoryWindowsTest, TheDebriefListingFindsTheGamesItAsksFor) {
  const std::set<std::string> asked = {ids_.front(), ids_[STORED_GAMES / 2], ids_.back(), "not-stored"};
  // A tracked game is stored under both keys. Naming coaching_games first makes the lookup return
  // the full game instead of the light row, and the unknown id simply yields no entry.
  const std::map<std::string, Json> games = dashboard_games_by_id(_data(index(), {{"coaching_games", "games"}, asked}));
  ASSERT_EQ(games.size(), 3u);
  for (const auto& [id, game] : games) {
    EXPECT_TRUE(asked.contains(id));
    EXPECT_TRUE(game.contains("actions")) << "the full game, from coaching_games";
  }
  // Without a filter the ids of the whole file come back once each, 250 in number, although
  // tracked games appear in two lists.
  EXPECT_EQ(dashboard_games_by_id(_data(index())).size(), static_cast<std::size_t>(STORED_GAMES));
}

}  // namespace
}  // namespace tovrin
