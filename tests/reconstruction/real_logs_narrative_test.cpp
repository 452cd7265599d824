// The readable turns of reconstructed games: the shared fixture's turns
// read as they should, and every real log gives a turn-by-turn narrative
// per game with no broken, empty or repeated sentence.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/archive.h"
#include "common/files.h"
#include "reconstruction/action_sentences.h"
#include "reconstruction/turn_presentation.h"
#include "reconstruction/turn_reconstruction.h"
#include "support/real_logs.h"
#include "support/recon_fixture.h"

namespace tovrin {
namespace {

using tovrin::testing::RECON;

std::vector<long long> referenced_sequences(const Json& summary) {
  std::vector<long long> out;
  for (const Json& reference : summary[0]["evidence_references"]) out.push_back(reference["sequence"].get<long long>());
  return out;
}

const Json* presentation_of(const Json& game, long long turn) {
  for (const Json& presentation : game["turn_presentations"]) {
    if (presentation["turn_number"] == turn) return &presentation;
  }
  return nullptr;
}

TEST(FixtureNarrative, BrawlTurnsReadAsPlayed) {
  CardIndex cards = load_card_index(RECON / "cards.json");
  apply_overrides_to_card_index(cards, RECON / "card_overrides.json");
  LogSnapshot log = LogSnapshot::open(RECON / "Player.log");
  auto games = reconstruct_turns(log, cards);
  ASSERT_FALSE(games.empty());
  Json brawl = games[0].to_json();
  attach_turn_presentations(brawl);
  ASSERT_EQ(brawl["player_name"], "Tester");

  const Json* first = presentation_of(brawl, 1);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->at("readable_turn_summary")[0]["text"], "You played a Mountain, then cast Goblin Chieftain.");
  EXPECT_EQ(referenced_sequences(first->at("readable_turn_summary")), (std::vector<long long>{1, 2}));

  // The attack trigger's damage and life change, the block with damage both
  // ways and the blocker's death are told once each; nothing is left over.
  const Json* third = presentation_of(brawl, 3);
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(third->at("readable_turn_summary")[0]["text"],
            "You drew Fog, played a Mountain, then cast Krenko, Tin Street Kingpin. You then attacked with Goblin "
            "Chieftain. Goblin Chieftain's attack trigger dealt 1 damage to Rival. Rival blocked Goblin Chieftain "
            "with Llanowar Elves; Goblin Chieftain dealt 2 damage to it, and it dealt 1 damage back. Llanowar "
            "Elves died.");
  EXPECT_EQ(referenced_sequences(third->at("readable_turn_summary")),
            (std::vector<long long>{7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));

  // The same paragraphs in the narrative, with their sequences.
  const std::string narrative = turn_by_turn_markdown(brawl, 1);
  EXPECT_NE(narrative.find("- You played a Mountain, then cast Goblin Chieftain. _(sequence 1, sequence 2)_"),
            std::string::npos);
  EXPECT_NE(narrative.find("Llanowar Elves died. _(sequence 7, sequence 8, sequence 9, sequence 10, sequence 11, "
                           "sequence 12, sequence 13, sequence 14, sequence 15, sequence 16)_"),
            std::string::npos);
}

// A sentence as players read it: starts with a letter or digit, ends in
// one full stop, no doubled or dangling spaces, no missing value.
bool sound_sentence(const std::string& text) {
  if (text.empty() || text.back() != '.' || !std::isalnum(static_cast<unsigned char>(text.front()))) return false;
  for (const char* bad : {"  ", " .", "..", " ,", "None", " to .", " with .", " of .", " from .", " drew ."}) {
    if (text.find(bad) != std::string::npos) return false;
  }
  return true;
}

std::vector<std::string> sentences_of(const std::string& paragraph) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t at = paragraph.find(". "); at != std::string::npos; at = paragraph.find(". ", start)) {
    out.push_back(paragraph.substr(start, at + 1 - start));
    start = at + 2;
  }
  out.push_back(paragraph.substr(start));
  return out;
}

// The real card names by Arena id (the first record of each id), so that
// named and unresolved cards both appear; an empty index when absent.
CardIndex real_cards() {
  CardIndex cards;
  const auto packed = std::filesystem::path(TOVRIN_SHARED_DIR) / "carddata" / "arena-card-ids.jsonl.gz";
  if (!std::filesystem::exists(packed)) return cards;
  const std::string text = read_gzip_file(packed);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    Json record = Json::parse(text.substr(start, end - start), nullptr, false);
    start = end + 1;
    if (!record.is_object() || !record["arena_id"].is_number_integer() || !record["name"].is_string()) continue;
    cards.cards().try_emplace(std::to_string(record["arena_id"].get<long long>()),
                              Json{{"arena_id", record["arena_id"]}, {"name", record["name"]}});
  }
  return cards;
}

class RealLogNarratives : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() / ("tovrin-real-narrative-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::filesystem::path folder_;
};

TEST_F(RealLogNarratives, EveryGameGetsSoundTurnByTurnNarrative) {
  const std::vector<std::filesystem::path> packed = tovrin::testing::real_log_archives();
  if (packed.empty()) TOVRIN_SKIP_WITHOUT_SHARED_DATA() << "The real logs are not available.";
  const CardIndex cards = real_cards();
  std::size_t games_seen = 0;
  for (const auto& path : packed) {
    const std::string name = path.stem().stem().string();
    if (!tovrin::testing::real_log_in_this_tree("reconstruction/real_logs_narrative", name)) continue;
    const auto plain = folder_ / (name + ".log");
    write_file(plain, read_gzip_file(path));
    Json games = Json::array();
    for (const ActionGame& game : reconstruct_turns(plain, cards)) {
      Json record = game.to_json();
      attach_turn_presentations(record);
      games.push_back(std::move(record));
    }
    std::filesystem::remove(plain);
    const auto out = folder_ / name;
    write_turn_by_turn_reports(games, out, static_cast<int>(games.size()));
    for (std::size_t n = 1; n <= games.size(); ++n) {
      EXPECT_TRUE(std::filesystem::is_regular_file(out / ("GAME_" + std::to_string(n) + "_TURN_BY_TURN.md")))
          << name << " game " << n;
    }
    games_seen += games.size();
    for (const Json& game : games) {
      for (const Json& presentation : game["turn_presentations"]) {
        const std::string where =
            name + " " + game["game_id"].get<std::string>() + " turn " + presentation["turn_number"].dump();
        const std::string text = presentation["readable_turn_summary"][0]["text"];
        for (const std::string& sentence : sentences_of(text)) {
          EXPECT_TRUE(sound_sentence(sentence)) << where << ": " << sentence;
        }
        // The paragraph rests on each action at most once, and only on
        // actions of its own turn.
        std::set<std::pair<std::string, std::string>> turn_lines, referenced;
        for (const Json& action : presentation["exact_turn_evidence"]) {
          turn_lines.emplace(action["sequence"].dump(), action["line"].dump());
        }
        for (const Json& reference : presentation["readable_turn_summary"][0]["evidence_references"]) {
          std::pair<std::string, std::string> key(reference["sequence"].dump(), reference["line"].dump());
          EXPECT_TRUE(turn_lines.count(key)) << where;
          EXPECT_TRUE(referenced.insert(key).second) << where << ": sequence " << key.first << " twice";
        }
        for (const Json& action : presentation["exact_turn_evidence"]) {
          const std::string sentence = action_sentence(action);
          // A stored detail is told as it stands, null values included.
          const bool stored_none = action_text(action, "detail").find("None") != std::string::npos;
          EXPECT_TRUE(stored_none || sound_sentence(sentence)) << where << ": " << sentence;
          if (action_text(action, "card_name").empty()) {
            // An unresolved card is never given a name it does not have.
            EXPECT_EQ(action["display_name"], descriptive_identity(action)["display_name"]) << where;
          }
        }
      }
    }
  }
  EXPECT_GT(games_seen, 0u);
}

}  // namespace
}  // namespace tovrin
