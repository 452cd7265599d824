/*
 * Calls the routing code with hand-made games and checks what it leaves on disk and what it
 * returns. The fixture's members are the routing inputs: a test changes the ones it cares about,
 * then calls route(), which packs them with the games and hands them to route_packages. Tests then
 * follow an entry's session_directory, or build the expected path, to reach the written files.
 * Each test gets a new fixture and so its own root, but some route several times into that root
 * and must clear or expect earlier output.
 */
#include "analysis/deck_routing.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/files.h"
#include "common/written_texts.h"
#include "state/settings.h"

namespace tovrin {
namespace {
namespace fs = std::filesystem;

// Owns one directory on disk for the life of the object, so whatever a test routes into it goes
// away with the fixture, even after a failed assertion.
class TempRoot {
 public:
  TempRoot() {
    // The random number keeps test processes that run at the same time apart. Expected paths are
    // built from path(), so its value does not matter.
    path_ = fs::temp_directory_path() / ("tovrin-routing-test-" + std::to_string(std::random_device{}()));
    fs::create_directories(path_);
  }
  ~TempRoot() {
    // With an error code, remove_all reports file system errors instead of throwing them; an
    // exception leaving a destructor would end the process.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The identifier doubles as the deck name, so a test that needs another name changes it
// afterwards. The event is set on both the parsed game and the deck identity.
AssignedGame assigned(const std::string& game_id, const std::string& mode, const std::string& identifier,
                      std::optional<std::string> event_id, const std::string& outcome = "win") {
  AssignedGame game;
  game.game.game.game_id = game_id;
  // This copy must come before the move further down, which leaves the parameter without a
  // dependable value.
  game.game.game.event_id = event_id;
  game.game.game.outcome = outcome;
  game.deck_identity.deck_identifier = identifier;
  game.deck_identity.deck_name = identifier;
  game.deck_identity.analysis_mode = mode;
  game.deck_identity.event_id = std::move(event_id);
  return game;
}

Json routed_action_game(const std::string& game_id, const std::vector<int>& action_lines) {
  Json actions = Json::array();
  for (int line : action_lines) actions.push_back(Json{{"line", line}, {"action_type", "spell_cast"}});
  return Json{{"game_id", game_id}, {"turns", Json::array()}, {"actions", actions}};
}

class DeckRoutingTest : public ::testing::Test {
 protected:
  // A fixed stamp makes the paths predictable: tests expect it as the session folder's name and
  // expect 2026 as the year folder under Archive.
  DeckRoutingTest() { started_.folder_stamp = "2026-12-14_2241"; }

  // Reads the fixture's members at the time of the call, so a test must set them first. Without
  // reviews, a null Json is passed.
  Json route(const std::vector<AssignedGame>& games, const Json& reviews = Json()) {
    // The values are matched by position, so their order must follow the declaration of
    // RoutingInputs. Player.log is only a path here; the fixture does not create it.
    const RoutingInputs inputs{root_.path(), settings_,   started_,    games,         action_games_,
                               commanders_,  zone_games_, combat_,     interactions_, root_.path() / "Player.log",
                               insights_,    reviews,     zone_texts_, action_texts_};
    return route_packages(inputs);
  }

  TempRoot root_;
  Json settings_ = default_config();
  ParseClockTime started_;
  Json action_games_ = Json::array();
  Json commanders_ = Json::array();
  std::vector<ZoneGame> zone_games_;
  Json combat_ = Json::array();
  Json interactions_ = Json::array();
  Json insights_;
  // Null makes routing build the report from the records above. Otherwise these point to texts the
  // test owns, which must outlive the call to route().
  const WrittenTexts* zone_texts_ = nullptr;
  const WrittenTexts* action_texts_ = nullptr;
};

// Each record's report_json_list_item, marked as its written text, written
// as one list into `file`.
WrittenTexts written_marked_texts(const Json& records, const fs::path& file) {
  std::vector<std::string> items;
  // Each record is taken by value, so the mark stays out of the caller's records. A report showing
  // the mark must therefore have come from the texts, not from memory.
  for (Json record : records) {
    record["written"] = true;
    items.push_back(report_json_list_item(record));
  }
  return write_report_json_list_texts(file, std::move(items));
}

TEST(ArchiveCategoryTest, NamesTheCategoryOfAnEventGroup) {
  // The cases fix the precedence: "MWM_Draft_Chaos" also contains Draft but counts as
  // MidWeekMagic, and one midweek event decides for a whole group. Letter case does not matter,
  // and an empty group is Other.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"Sealed_FIN_20250612"}, "Limited"},
      {{"SEALED_EVENT"}, "Limited"},
      {{"QuickDraft_TDM"}, "Limited"},
      {{"Cube_Arena"}, "Other"},
      {{"MWM_Draft_Chaos"}, "MidWeekMagic"},
      {{"Cube_Arena", "Midweek_Jump_In"}, "MidWeekMagic"},
      {{}, "Other"},
  };
  for (const auto& [events, category] : cases) EXPECT_EQ(archive_category(events), category) << events.size();
}

// The two decks have different events but share the category Limited, so they get separate session
// folders and one common link.
TEST_F(DeckRoutingTest, RoutesTwoArchiveGroupsOfOneCategoryAndPointsLatestAtTheLast) {
  const Json entries = route({assigned("m1:g1", "archive_only", "Pool_A", "Sealed_FIN"),
                              assigned("m2:g1", "archive_only", "Pool_B", "PremierDraft_FIN", "loss")});
  ASSERT_EQ(entries.size(), 2u);
  const fs::path category = root_.path() / "Archive" / "2026" / "Limited";
  EXPECT_EQ(entries[0]["session_directory"], (category / "Pool_A" / "2026-12-14_2241").string());
  EXPECT_EQ(entries[1]["session_directory"], (category / "Pool_B" / "2026-12-14_2241").string());
  EXPECT_TRUE(fs::is_regular_file(category / "Pool_A" / "2026-12-14_2241" / "summary.json"));
  ASSERT_TRUE(fs::is_symlink(category / "latest"));
  // The link stores the full session path, not one relative to the category, and the group routed
  // last wins.
  EXPECT_EQ(fs::read_symlink(category / "latest"), category / "Pool_B" / "2026-12-14_2241");
}

// One deck identifier with two modes must become two sessions, one in each tree.
TEST_F(DeckRoutingTest, SplitsADeckWithTrackedAndArchiveGamesAndArchivesNoCoaching) {
  action_games_ = Json::array({routed_action_game("m1:g1", {10, 11}), routed_action_game("m2:g1", {20})});
  // Both games get commander and review records, so files absent from the archive show that
  // routing left them out, not that there was nothing to write.
  commanders_ = Json::array({Json{{"game_id", "m1:g1"}}, Json{{"game_id", "m2:g1"}}});
  const Json reviews = Json::array({Json{{"game_id", "m1:g1"}}, Json{{"game_id", "m2:g1"}}});
  const Json entries = route({assigned("m1:g1", "tracked", "Red_Rush", "Traditional_Ladder"),
                              assigned("m2:g1", "archive_only", "Red_Rush", "Cube_Arena")},
                             reviews);
  ASSERT_EQ(entries.size(), 2u);
  // The outer folder has a space where the identifier has an underscore, while the inner folder
  // keeps Red_Rush unchanged.
  const fs::path tracked = root_.path() / "Red Rush Logs" / "Parser Output" / "Red_Rush" / "2026-12-14_2241";
  const fs::path archived = root_.path() / "Archive" / "2026" / "Other" / "Red_Rush" / "2026-12-14_2241";
  EXPECT_EQ(entries[0]["session_directory"], tracked.string());
  EXPECT_EQ(entries[1]["session_directory"], archived.string());
  for (const char* part : {"coaching/match_reviews.json", "commander-tracking/commander_tracking.json",
                           "performance-statistics/core_performance_statistics.json"}) {
    EXPECT_TRUE(fs::is_regular_file(tracked / part)) << part;
    EXPECT_FALSE(fs::exists(archived / part)) << part;
  }
  // insights_ is left null in this fixture, so not even a tracked session gets the folder.
  EXPECT_FALSE(fs::exists(tracked / "gameplay-insights"));
  EXPECT_TRUE(fs::is_symlink(tracked.parent_path() / "latest"));
  // In the archive the link sits one level higher than for tracked decks: in the category folder
  // Other, not in the deck's folder.
  EXPECT_TRUE(fs::is_symlink(archived.parent_path().parent_path() / "latest"));

  // Each session holds only its own games' records.
  EXPECT_EQ(Json::parse(read_file(tracked / "turn-actions" / "turns.json")), Json::array({action_games_[0]}));
  // turns.json holds whole game records, while actions.json is the flat list of their actions.
  EXPECT_EQ(Json::parse(read_file(tracked / "turn-actions" / "actions.json")), action_games_[0]["actions"]);
  EXPECT_EQ(Json::parse(read_file(archived / "turn-actions" / "actions.json")), action_games_[1]["actions"]);
  EXPECT_EQ(Json::parse(read_file(tracked / "coaching" / "match_reviews.json")), Json::array({reviews[0]}));
}

// A routed zone_tracking.json lists the group's zone games in their list
// order: joined from their texts when the parse made them, else from
// records made here.
TEST_F(DeckRoutingTest, RoutesEachGroupsZoneGames) {
  // The second game goes to another group, so the tracked group must pick places 0 and 2, not
  // simply the first two.
  for (const char* id : {"m1:g1", "m2:g1", "m1:g2"}) {
    ZoneGame game;
    game.game_id = id;
    game.match_id = std::string(id).substr(0, 2);
    ZoneEvent event;
    event.instance_id = 7;
    event.to_zone = "battlefield";
    game.events.push_back(event);
    game.instance_history[7] = {0};
    zone_games_.push_back(game);
  }
  // The texts are plain strings that no zone game could produce. Finding "first" and "third" in
  // the report proves that texts are chosen by place and copied as they are.
  const WrittenTexts texts = write_report_json_list_texts(root_.path() / "combined" / "zone_tracking.json",
                                                          {"\"first\"", "\"second\"", "\"third\""});
  const std::vector<std::pair<const WrittenTexts*, std::string>> cases = {
      {nullptr, report_json(Json::array({zone_games_[0].to_json(), zone_games_[2].to_json()}))},
      {&texts, "[\n  \"first\",\n  \"third\"\n]"},
  };
  for (const auto& [given, expected] : cases) {
    // Both cases write to the same path because the stamp is fixed; removing the tree ensures that
    // the file read below is from this round.
    fs::remove_all(root_.path() / "Red Rush Logs");
    zone_texts_ = given;
    const Json entries = route({assigned("m1:g1", "tracked", "Red_Rush", "Ladder"),
                                assigned("m2:g1", "archive_only", "Pool_A", "Sealed_FIN"),
                                assigned("m1:g2", "tracked", "Red_Rush", "Ladder")});
    ASSERT_EQ(entries.size(), 2u);
    const fs::path tracked = entries[0]["session_directory"].get<std::string>();
    EXPECT_EQ(read_file(tracked / "zone-tracking" / "zone_tracking.json"), expected) << (given != nullptr);
  }
}

TEST_F(DeckRoutingTest, WritesTheRoutedSummaryAndSessionInformation) {
  AssignedGame first = assigned("m1:g1", "tracked", "Mono_Red", std::nullopt, "win");
  // Only the first game loses its deck name. The later ones still say Mono_Red, yet the summary
  // expects an empty name, so the group's name comes from its first game.
  first.deck_identity.deck_name = "";
  const Json entries = route({first, assigned("m1:g2", "tracked", "Mono_Red", std::nullopt, "loss"),
                              assigned("m1:g3", "tracked", "Mono_Red", std::nullopt, "unknown")});
  ASSERT_EQ(entries.size(), 1u);
  const fs::path session = entries[0]["session_directory"].get<std::string>();
  // The file is compared as text, so the keys are added in the order in which the summary writes
  // them. The unknown outcome counts as a game but as neither win nor loss: 3 games, 1-1.
  Json expected = Json::object();
  expected["analysis_mode"] = "tracked";
  expected["deck_identifier"] = "Mono_Red";
  expected["deck_name"] = "";
  expected["deck_id"] = nullptr;
  expected["commander"] = nullptr;
  expected["events"] = Json::array();
  expected["games"] = 3;
  expected["wins"] = 1;
  expected["losses"] = 1;
  expected["source_log"] = "Player.log";
  EXPECT_EQ(read_file(session / "summary.json"), report_json(expected));
  // The text file prints None for an empty name or a null ID, where the JSON keeps "" and null.
  EXPECT_EQ(read_file(session / "session_info.txt"),
            "Analysis mode: tracked\nDeck: None\nDeck ID: None\nEvents: \nRecord: 1-1\nGames: 3\nSource: Player.log\n");
  // The directory is part of the returned entry only, so it is added after the file has been
  // compared.
  expected["session_directory"] = session.string();
  EXPECT_EQ(entries[0], expected);
}

TEST_F(DeckRoutingTest, NeverWritesADeckCalledLatestThroughTheCategoryPointer) {
  const Json first = route({assigned("m1:g1", "archive_only", "Pool_A", "Sealed_FIN")});
  const fs::path pool_session = first[0]["session_directory"].get<std::string>();
  const fs::path category = root_.path() / "Archive" / "2026" / "Limited";
  // The rest depends on this link: a deck folder called "latest" would resolve through it into
  // Pool_A's session.
  ASSERT_TRUE(fs::is_symlink(category / "latest"));

  // The upper-case form matters where the file system ignores case, since LATEST would then name
  // the same link. Both get the prefix Deck_.
  for (const char* identifier : {"latest", "LATEST"}) {
    const Json entries = route({assigned("m2:g1", "archive_only", identifier, "Sealed_FIN")});
    const fs::path session = entries[0]["session_directory"].get<std::string>();
    EXPECT_EQ(session.parent_path(), category / (std::string("Deck_") + identifier));
  }
  // The pointed-at session still holds only its own files.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(pool_session)) names.push_back(entry.path().filename().string());
  // Directory iteration has no set order. A session written through the link would show up here as
  // an extra folder named after the stamp.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"combat-analysis", "game-details", "interaction-analysis",
                                             "session_info.txt", "summary.json", "turn-actions", "zone-tracking"}));
}

// Covers both ways out of the root: climbing with ".." and giving an absolute path. The session is
// still written, and the entry carries a warning.
TEST_F(DeckRoutingTest, DeckFolderThatLeadsOutOfTheDeckLogsRootFallsBackToTheDefaultFolder) {
  const fs::path fallback = root_.path() / "Red Rush Logs" / "Parser Output" / "Red_Rush";
  for (const std::string& folder :
       std::vector<std::string>{"../../escaped", (root_.path().parent_path() / "escaped").string()}) {
    fs::remove_all(root_.path() / "Red Rush Logs");
    settings_["deck_folder_map"] = Json{{"Red_Rush", folder}};
    const Json entries = route({assigned("m1:g1", "tracked", "Red_Rush", "Ladder")});
    ASSERT_EQ(entries.size(), 1u) << folder;
    EXPECT_EQ(entries[0]["session_directory"], (fallback / "2026-12-14_2241").string()) << folder;
    EXPECT_EQ(entries[0]["warning"],
              "The deck folder set for Red_Rush leads out of the deck logs folder; its session "
              "was written to " +
                  (root_.path() / "Red Rush Logs").string() + " instead.");
    EXPECT_TRUE(fs::is_regular_file(fallback / "2026-12-14_2241" / "summary.json")) << folder;
    // The written summary stays the routed summary alone.
    EXPECT_FALSE(Json::parse(read_file(fallback / "2026-12-14_2241" / "summary.json")).contains("warning"));
  }
  // "../../escaped" ends beside the test root if resolved from Red Rush Logs, and one level higher
  // if resolved from the root itself, so both places are checked.
  EXPECT_FALSE(fs::exists(root_.path().parent_path() / "escaped"));
  EXPECT_FALSE(fs::exists(root_.path().parent_path().parent_path() / "escaped"));
}

TEST_F(DeckRoutingTest, GroupTurnReportsAreJoinedFromTheTextsReadBack) {
  // Pool_A's games stand at places 0 and 2 with Pool_B's between them, so joining neighbouring
  // texts would give the wrong report.
  action_games_ = Json::array(
      {routed_action_game("m1:g1", {10}), routed_action_game("m2:g1", {20}), routed_action_game("m3:g1", {30})});
  const WrittenTexts actions = written_marked_texts(action_games_, root_.path() / "combined" / "turn_actions.json");
  action_texts_ = &actions;
  const Json entries = route({assigned("m1:g1", "archive_only", "Pool_A", "Sealed_FIN"),
                              assigned("m2:g1", "archive_only", "Pool_B", "Sealed_FIN"),
                              assigned("m3:g1", "archive_only", "Pool_A", "Sealed_FIN")});
  ASSERT_EQ(entries.size(), 2u);
  // Builds the expected report from the records in memory plus the mark that only the written
  // texts carry.
  auto marked = [this](std::initializer_list<std::size_t> places) {
    Json out = Json::array();
    for (const std::size_t place : places) {
      Json record = action_games_[place];
      record["written"] = true;
      out.push_back(record);
    }
    return report_json(out);
  };
  EXPECT_EQ(read_file(fs::path(entries[0]["session_directory"].get<std::string>()) / "turn-actions" / "turns.json"),
            marked({0, 2}));
  EXPECT_EQ(read_file(fs::path(entries[1]["session_directory"].get<std::string>()) / "turn-actions" / "turns.json"),
            marked({1}));
}

// The file the texts were written to was cut short: the routing fails
// rather than writing a report from what is left.
TEST_F(DeckRoutingTest, ATextThatCannotBeReadBackFailsTheRoutingWithoutWritingItsReport) {
  // There is one zone game and one action game, so a list with a single text fits either report.
  ZoneGame zone_game;
  zone_game.game_id = "m1:g1";
  zone_games_ = {zone_game};
  action_games_ = Json::array({routed_action_game("m1:g1", {10})});
  const fs::path session = root_.path() / "Archive" / "2026" / "Limited" / "Pool_A" / "2026-12-14_2241";
  for (const char* report : {"zone-tracking/zone_tracking.json", "turn-actions/turns.json"}) {
    fs::remove_all(root_.path() / "Archive");
    const fs::path combined = root_.path() / "combined" / "texts.json";
    const WrittenTexts texts = written_marked_texts(Json::array({Json{{"game_id", "m1:g1"}}}), combined);
    const bool zones = std::string(report).starts_with("zone");
    // Only the report under test gets texts; the other is built from records, so the exception can
    // be tied to one report.
    zone_texts_ = zones ? &texts : nullptr;
    action_texts_ = zones ? nullptr : &texts;
    // Cutting the file after the list was made leaves texts that no longer match what is on disk.
    fs::resize_file(combined, fs::file_size(combined) / 2);
    EXPECT_THROW(route({assigned("m1:g1", "archive_only", "Pool_A", "Sealed_FIN")}), WrittenTextsError) << report;
    EXPECT_FALSE(fs::exists(session / report)) << report;
  }
}

TEST_F(DeckRoutingTest, RoutesNothingWithoutGames) {
  EXPECT_EQ(route({}), Json::array());
  // Not even an empty Archive folder or a link may be created when there is nothing to route.
  EXPECT_TRUE(fs::is_empty(root_.path()));
}

}  // namespace
}  // namespace tovrin
