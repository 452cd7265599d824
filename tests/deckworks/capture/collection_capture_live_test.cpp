// The player's capture end to end over the real process calls: a child
// that looks like the game under Wine holds 600 owned cards, its log shows
// the collection, and the capture must yield a valid preview of exactly
// those cards while changing no file at all.
#include "deckworks/capture/collection_capture.h"

#include <gtest/gtest.h>

#include <map>

#include "common/files.h"
#include "common/hashing.h"
#include "state/record_contracts.h"
#include "state/temp_folder.h"
#include "support/fake_arena_game.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using tovrin::testing::TempFolder;

// Every file under `root` with its bytes' digest and modification time.
std::map<fs::path, std::pair<std::string, fs::file_time_type>> files_under(const fs::path& root) {
  std::map<fs::path, std::pair<std::string, fs::file_time_type>> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files[entry.path()] = {sha256_file_hex(entry.path()), entry.last_write_time()};
  }
  return files;
}

TEST(CollectionCaptureLive, PreviewsTheCollectionOfAGameLookalike) {
  TempFolder root;
  std::vector<std::int64_t> ids;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  for (std::uint32_t i = 0; i < 600; ++i) {
    ids.push_back(70001 + i);
    pairs.emplace_back(70001 + i, 1 + i % 4);
  }
  const fs::path game_folder = root.path() / "Wizards of the Coast" / "MTGA";
  const fs::path image = game_folder / "MTGA.exe";
  const fs::path arena = game_folder / "MTGA_Data" / "Downloads" / "Raw" / "Raw_CardDatabase_live.mtga";
  fs::create_directories(game_folder);
  testing::FakePe{}.write(image);
  testing::make_arena_card_database(arena, ids);
  const fs::path data = root.path() / "Tovrin";
  fs::create_directories(data);
  testing::make_game_database(data / "games.sqlite3", "LIVEACCOUNT42");
  testing::write_card_lookup(data / "lookup.json", std::vector<std::int64_t>(ids.begin(), ids.begin() + 400));
  const fs::path log = root.path() / "LocalLow" / "Player.log";
  fs::create_directories(log.parent_path());
  std::ofstream(log) << "noise before\n" << testing::collection_moment_log("LIVEACCOUNT42");
  const fs::path approved = root.path() / "approved_arena_build.json";
  write_file(approved, Json{{"arena_version", "6000.3.14.35903"},
                            {"arena_sha256", sha256_file_hex(image)},
                            {"algorithm_version", ALGORITHM_VERSION}}
                           .dump());

  CollectionCaptureRequest request;
  request.profile_id = "arena-profile:1";
  request.database_path = data / "games.sqlite3";
  request.lookup_path = data / "lookup.json";
  request.player_log_path = log;
  request.arena_card_database_path = arena;
  request.approved_build_path = approved;
  const auto before = files_under(root.path());

  Json record;
  for (int attempt = 0; attempt < 5 && record.is_null(); ++attempt) {
    testing::GameLookalike game(image, testing::pair_bytes(pairs));
    ASSERT_TRUE(game.ready());
    try {
      record = capture_collection_preview(request);
    } catch (const PlayerCollectionCaptureError& error) {
      if (error.code() == "access_denied") GTEST_SKIP() << "the kernel refuses to read a child here: " << error.what();
      if (!testing::another_game_was_running(error.what()))
        FAIL() << error.code().value_or("no code") << ": " << error.what();
    }
  }
  ASSERT_FALSE(record.is_null()) << "another game lookalike kept running";

  EXPECT_EQ(record["validation_state"], "valid");
  ASSERT_EQ(record["holdings"].size(), 600u);
  for (std::size_t i = 0; i < 600; ++i) {
    EXPECT_EQ(record["holdings"][i]["card_ref"]["arena_id"], pairs[i].first);
    EXPECT_EQ(record["holdings"][i]["exact_printing_quantity"], pairs[i].second);
  }
  EXPECT_EQ(record["holdings"][0]["card_ref"]["canonical_name"], "Lookup card 70001");
  EXPECT_EQ(record["holdings"][599]["card_ref"]["canonical_name"], "Card 70600");
  EXPECT_EQ(record["source_artifact"]["provider_version"], "4");
  EXPECT_EQ(record["source_artifact"]["arena_version"], "6000.3.14.35903");
  EXPECT_EQ(record["card_database_version"], "Data=2026.12.01;GRP=9.8.7;sha256=" + sha256_file_hex(arena));
  EXPECT_NO_THROW(validate_contract(record));
  EXPECT_EQ(files_under(root.path()), before) << "the capture changed a file";
}

}  // namespace
}  // namespace tovrin
