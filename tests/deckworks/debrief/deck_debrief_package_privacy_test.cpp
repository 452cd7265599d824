// What a plan-aware debrief package lets leave the machine: games in which
// every key outside the allow-lists, at every depth, holds a marker, the
// profile and import fields hold markers too, and a Local Only note's
// text stands in the review, context and questionable items the evidence
// annotation built from it.  Neither the saved ZIP nor its text companion
// carries a marker, and every object of the evidence has only the keys
// allowed at its path.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "common/files.h"
#include "debrief_fixtures.h"
#include "deckworks/debrief/deck_debrief_package.h"
#include "support/privacy_canary.h"
#include "support/zip_members.h"

namespace tovrin {
namespace {

using namespace debrief_fixtures;

Json canary_debrief_game(const std::string& game_id) {
  Json game = testing::annotated_canary_game();
  game["game_id"] = game_id;
  // The provenance names the games' matches.
  game["match_id"] = "match-1";
  game["arena_profile_id"] = "CANARY-arena_profile_id";
  game["arena_profile_label"] = "CANARY-arena_profile_label";
  game["import_id"] = "CANARY-import_id";
  return game;
}

testing::AllowedKeys allowed_evidence_keys(bool multi) {
  std::set<std::string> game_keys = testing::key_set(GAME_FIELDS);
  for (const char* removed : {"player_name", "arena_profile_id", "arena_profile_label", "import_id", "player_notes"})
    game_keys.erase(removed);
  const std::set<std::string> association = {"state",
                                             "reason",
                                             "game_id",
                                             "revision_id",
                                             "briefing_id",
                                             "match_evidence_version",
                                             "assignment_method",
                                             "assignment_confidence",
                                             "identity_comparison",
                                             "printing_variants_normalized",
                                             "card_lookup_sha256"};
  testing::AllowedKeys allowed;
  if (multi) {
    allowed["evidence"] = {"schema", "games"};
    allowed[".games[]"] = {"association", "game"};
    allowed[".games[].association"] = association;
    testing::add_game_keys(allowed, ".games[].game", game_keys);
  } else {
    allowed["evidence"] = {"schema", "association", "game"};
    allowed[".association"] = association;
    testing::add_game_keys(allowed, ".game", game_keys);
  }
  return allowed;
}

// The saved ZIP and its text companion hold no marker; the evidence member
// holds only allowed keys, and the shared note's context item stays.
void expect_no_canary(const DebriefPackagePreview& preview) {
  const auto folder = fresh_folder("privacy");
  const auto zip = save_confirmed_debrief_package(preview, folder, preview.package_sha256);
  const std::string evidence_name = preview.multi_game() ? "GAMES_EVIDENCE.json" : "GAME_EVIDENCE.json";
  for (const auto& [name, text] : testing::zip_members(zip)) {
    const std::size_t marker = text.find(testing::CANARY);
    EXPECT_EQ(marker, std::string::npos) << name << ": " << text.substr(marker == std::string::npos ? 0 : marker, 60);
    if (name != evidence_name) continue;
    const Json evidence = parse_json_untrusted(text);
    std::vector<std::string> strays;
    std::size_t checked = 0;
    testing::stray_keys(evidence, "", "evidence", allowed_evidence_keys(preview.multi_game()), strays, checked);
    EXPECT_TRUE(strays.empty()) << ::testing::PrintToString(strays);
    EXPECT_GT(checked, 15u);
    const Json& game = preview.multi_game() ? evidence["games"][0]["game"] : evidence["game"];
    ASSERT_EQ(game["coaching"]["player_context"].size(), 1u);
    EXPECT_EQ(game["coaching"]["player_context"][0]["note_id"], "shared");
  }
  const std::string companion = read_file(save_debrief_text_companion(zip, preview.package_sha256));
  EXPECT_EQ(companion.find(testing::CANARY), std::string::npos)
      << companion.substr(std::min(companion.size(), companion.find(testing::CANARY)), 60);
}

TEST(DeckDebriefPackagePrivacy, NothingOutsideTheAllowListsLeavesInASingleGamePackage) {
  // The fixture does hold what must not leave: the Local Only note, its
  // review item and that item's questionable copy.
  ASSERT_EQ(testing::occurrences(canary_debrief_game("g1").dump(), testing::LOCAL_ONLY_NOTE_TEXT), 3u);
  DebriefPackageInput input;
  input.revision = revision();
  input.briefing = briefing();
  input.association = exact_association("g1");
  input.game = canary_debrief_game("g1");
  input.generated_at_utc = "2026-03-22T15:00:00Z";
  input.id_factory = counting_ids(300);
  expect_no_canary(preview_debrief_package(input));
}

TEST(DeckDebriefPackagePrivacy, NothingOutsideTheAllowListsLeavesInAMultiGamePackage) {
  MultiDebriefPackageInput input;
  input.revision = revision();
  input.briefing = briefing();
  for (const char* id : {"g1", "g2"}) {
    input.associations.push_back(exact_association(id));
    input.games.push_back(canary_debrief_game(id));
  }
  input.generated_at_utc = "2026-03-22T15:00:00Z";
  input.id_factory = counting_ids(400);
  expect_no_canary(preview_multi_debrief_package(input));
}

}  // namespace
}  // namespace tovrin
