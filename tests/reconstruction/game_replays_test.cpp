// One walk for the zone and the turn replays must give what the two
// separate replays give, over every real log (rollbacks, queued states and
// unfinished games included), and refuse details that are not the games'.
#include "reconstruction/game_replays.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

#include "common/json.h"
#include "reconstruction/action_records.h"
#include "reconstruction/turn_presentation.h"
#include "reconstruction/turn_reports.h"
#include "support/real_logs.h"
#include "support/sanitized_tree.h"

namespace tovrin {
namespace {
namespace fs = std::filesystem;

// A kept action record with each turn's actions in the turn again, in the
// place its action_positions held.
Json in_full(const Json& record) {
  // The copy brings over the members outside the turns. The loop below reads turns from the
  // untouched record and writes only to this copy.
  Json full = record;
  Json& turns = full["turns"];
  for (std::size_t t = 0; t < turns.size(); ++t) {
    const Json& kept = record["turns"][t];
    Json turn = Json::object();
    // Members are copied one by one so that the actions go in at the moment action_positions is
    // met. Adding them after the loop would put them last wherever objects keep insertion order.
    for (auto it = kept.begin(); it != kept.end(); ++it) {
      if (it.key() != "action_positions") {
        turn[it.key()] = it.value();
        continue;
      }
      Json actions = Json::array();
      // turn_actions finds the turn's actions through the whole record and gives pointers. Each
      // action is copied, so the result does not depend on the record afterwards.
      for (const Json* action : turn_actions(record, kept)) actions.push_back(*action);
      turn["actions"] = std::move(actions);
    }
    turns[t] = std::move(turn);
  }
  return full;
}

// Where the replays set down their record texts.
class GameReplays : public ::testing::Test {
 protected:
  // The random number gives each fixture object a directory of its own, so tests running at the
  // same time do not write over each other's texts.
  GameReplays() : dir_(fs::temp_directory_path() / ("tovrin-game-replays-" + std::to_string(std::random_device{}()))) {
    fs::create_directories(dir_);
  }
  ~GameReplays() override {
    // The error_code overload reports a failed removal instead of throwing, and an exception
    // leaving a destructor would end the whole test program.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  // Only the parent directory is made by the fixture; this path is just handed to the replay.
  fs::path near() const { return dir_ / "texts"; }

  fs::path dir_;
};

// The two separate replays act as the reference: each record of the joint walk must be written out
// exactly as theirs, and each stored text must equal the list item made from the reference record.
TEST_F(GameReplays, OneWalkMatchesTheSeparateReplaysOnEveryRealLog) {
  const auto archives = tovrin::testing::real_log_archives();
  if (archives.empty()) TOVRIN_SKIP_WITHOUT_SHARED_DATA() << "The real logs are absent; skipped.";
  const CardIndex& cards = tovrin::testing::real_card_table();
  std::size_t games_seen = 0;
  for (const auto& archive : archives) {
    // real_log and the tree check take the log's name without the seven characters that end the
    // archive's file name.
    const std::string name = archive.filename().string().substr(0, archive.filename().string().size() - 7);
    // A log that is not part of this tree is passed over without failing. The count after the loop
    // catches the case where that happened to every archive.
    if (!tovrin::testing::real_log_in_this_tree("reconstruction/game_replays", name)) continue;
    const LogSnapshot log = LogSnapshot::open(tovrin::testing::real_log(name));
    const std::vector<GameRecord> games = detect_games(log);
    const std::vector<DetailedGame> details = identify_game_details(log, cards, games);

    const ReplayedGames together = replay_zones_and_turns(log, cards, games, details, near());
    const std::vector<ZoneGame> zones = track_game_zones(log, cards, games);
    const TurnStageOutcome turns = reconstruct_turns_outcome(log, cards, details);

    // The sizes are asserted, not just expected, because the loops below index both results by the
    // game's place.
    ASSERT_EQ(together.zone_games.size(), games.size()) << name;
    ASSERT_EQ(together.zone_record_texts->size(), games.size()) << name;
    for (std::size_t i = 0; i < zones.size(); ++i) {
      const Json record = zones[i].to_json();
      EXPECT_EQ(write_json(together.zone_games[i].to_json(), JsonWriteOptions{}),
                write_json(record, JsonWriteOptions{}))
          << name << " game " << i;
      EXPECT_EQ(together.zone_record_texts->text(i), report_json_list_item(record)) << name << " game " << i;
    }
    // The kept records are the separate replay's without their turn
    // presentations, their turns naming their actions by place; the texts
    // hold the records whole.
    ASSERT_EQ(together.action_record_texts->size(), games.size()) << name;
    Json bare = turns.action_games;
    for (std::size_t i = 0; i < bare.size(); ++i) {
      // The text must be compared before the next line strips the presentations, since the stored
      // text still contains them while the kept record does not.
      EXPECT_EQ(together.action_record_texts->text(i), report_json_list_item(bare[i])) << name << " game " << i;
      detach_turn_presentations(bare[i]);
    }
    ASSERT_EQ(together.turns.action_games.size(), bare.size()) << name;
    for (std::size_t i = 0; i < bare.size(); ++i) {
      const Json& kept = together.turns.action_games[i];
      // This has to be checked on the kept record itself: in_full puts the actions back, so the
      // comparison after it could not show that a turn still held its own.
      for (const Json& turn : kept["turns"]) EXPECT_FALSE(turn.contains("actions")) << name << " game " << i;
      EXPECT_EQ(write_json(in_full(kept), JsonWriteOptions{}), write_json(bare[i], JsonWriteOptions{}))
          << name << " game " << i;
    }
    EXPECT_EQ(together.turns.turns_reconstructed, turns.turns_reconstructed) << name;
    EXPECT_EQ(together.turns.actions_reconstructed, turns.actions_reconstructed) << name;
    games_seen += games.size();
  }
  EXPECT_GT(games_seen, 0u);
}

// Each game's records are made by whichever worker is free once its replay
// is done: every record and text must still stand in its game's place.
TEST_F(GameReplays, RecordsAndTextsKeepTheirGamesPlacesWithAnyNumberOfWorkers) {
  const auto archives = tovrin::testing::real_log_archives();
  if (archives.empty()) TOVRIN_SKIP_WITHOUT_SHARED_DATA() << "The real logs are absent; skipped.";
  const CardIndex& cards = tovrin::testing::real_card_table();
  // One fixed log is enough here, because what varies is the number of workers and not the input.
  const LogSnapshot log = LogSnapshot::open(tovrin::testing::real_log("session_2026-03-22_1232_debug"));
  const std::vector<GameRecord> games = detect_games(log);
  const std::vector<DetailedGame> details = identify_game_details(log, cards, games);
  // With only a few games the places could come out right by chance.
  ASSERT_GT(games.size(), 8u);
  const char* saved = std::getenv("TOVRIN_WORKERS");
  // The value is copied because setenv may invalidate the pointer getenv returned. Afterwards the
  // pointer is used only to tell whether the variable was set.
  const std::string kept = saved != nullptr ? saved : "";
  std::vector<std::string> first_texts;
  for (const std::size_t count : tovrin::testing::worker_counts_in_this_tree()) {
    const std::string workers = std::to_string(count);
    setenv("TOVRIN_WORKERS", workers.c_str(), 1);
    const ReplayedGames replayed = replay_zones_and_turns(log, cards, games, details, near());
    ASSERT_EQ(replayed.zone_record_texts->size(), games.size()) << workers;
    ASSERT_EQ(replayed.action_record_texts->size(), games.size()) << workers;
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < games.size(); ++i) {
      // The ids tie each place to its game. Comparing a text with the record at the same index
      // would not notice a record and its text moving together.
      EXPECT_EQ(replayed.zone_games[i].game_id, games[i].game_id) << workers;
      EXPECT_EQ(json_member(replayed.turns.action_games[i], "game_id"), games[i].game_id) << workers;
      EXPECT_EQ(replayed.zone_record_texts->text(i), report_json_list_item(replayed.zone_games[i].to_json()))
          << workers;
      // Both things the kept record leaves out are put back, first the actions and then the
      // presentations, to get the whole record the text was made from.
      Json whole = in_full(replayed.turns.action_games[i]);
      EXPECT_EQ(replayed.action_record_texts->text(i), report_json_list_item(attach_turn_presentations(whole)))
          << workers;
      texts.push_back(replayed.zone_record_texts->text(i) + replayed.action_record_texts->text(i));
    }
    // The first worker count supplies the reference, so its own comparison passes trivially and
    // the later counts are the real test.
    if (first_texts.empty()) first_texts = texts;
    EXPECT_EQ(texts, first_texts) << workers;
  }
  // A variable that was not set before is removed again, because an empty value is not the same as
  // none.
  if (saved != nullptr) setenv("TOVRIN_WORKERS", kept.c_str(), 1);
  else unsetenv("TOVRIN_WORKERS");
}

TEST_F(GameReplays, RefusesDetailsOutOfStepWithTheGames) {
  const LogSnapshot log = LogSnapshot::from_bytes("");
  const CardIndex cards;
  GameRecord first;
  first.game_id = "m:g1";
  first.match_id = "m";
  first.game_number = 1;
  first.start_line = 1;
  // The second game shares the match and start line of the first, so only its id and number can
  // reveal that the details are swapped.
  GameRecord second = first;
  second.game_id = "m:g2";
  second.game_number = 2;
  DetailedGame first_detail;
  first_detail.game = first;
  DetailedGame second_detail;
  second_detail.game = second;

  // First there are too few details, then the right number in the wrong order; a check of the
  // count alone would let the second call through.
  EXPECT_THROW(replay_zones_and_turns(log, cards, {first, second}, {first_detail}, near()), std::invalid_argument);
  EXPECT_THROW(replay_zones_and_turns(log, cards, {first, second}, {second_detail, first_detail}, near()),
               std::invalid_argument);
  // The same empty log and card index are accepted once the details line up, so the refusals above
  // come from the mismatch. A game without messages still gets its record in both lists.
  const ReplayedGames replayed =
      replay_zones_and_turns(log, cards, {first, second}, {first_detail, second_detail}, near());
  EXPECT_EQ(replayed.zone_games.size(), 2u);
  EXPECT_EQ(replayed.turns.action_games.size(), 2u);
}

}  // namespace
}  // namespace tovrin
