// What leaves the machine: a dashboard data and notes fixture in which
// every key outside the allow-lists, at every depth, holds a marker, and a
// Local Only note whose review items the evidence annotation builds.  No
// member of the export contains a marker, and a walker checks that every
// object of every member has only the keys allowed at its path.
#include <gtest/gtest.h>

#include <set>

#include "common/clock.h"
#include "common/files.h"
#include "packages/automatic_exports.h"
#include "packages/projections.h"
#include "state/temp_folder.h"
#include "support/privacy_canary.h"
#include "support/zip_members.h"

namespace tovrin {
namespace {
namespace fs = std::filesystem;

Json fixture_data() {
  Json games = Json::array({testing::annotated_canary_game()});
  Json data = Json::object();
  data["decks"] = Json::parse(R"([{
    "identifier": "Deck_A", "display_name": "Deck A", "base_deck_identifier": "CANARY-base_deck_identifier",
    "arena_profile_id": "CANARY-arena_profile_id", "arena_profile_label": "CANARY-arena_profile_label",
    "search_terms": ["CANARY-search_terms"], "report_links": {"page": "CANARY-report_links"},
    "report_sources": {"folder": "CANARY-report_sources"},
    "deck_revisions": [{"revision_id": "r1", "path": "CANARY-revision_path",
                        "deck": {"main_deck": [{"name": "Lightning Bolt", "arena_id": 100, "quantity": 4,
                                                "image_uris": {"large": "CANARY-image_uris"},
                                                "faces": [{"name": "Lightning Bolt", "art": "CANARY-face"}]}],
                                 "maybeboard": [{"name": "CANARY-maybeboard"}]}}]
  }])");
  data["games"] = games;
  return data;
}

// The allowed keys of the export's package.json and manifest.json.
testing::AllowedKeys allowed_keys() {
  using testing::key_set;
  auto with = [](std::set<std::string> keys, std::initializer_list<const char*> more) {
    keys.insert(more.begin(), more.end());
    return keys;
  };
  testing::AllowedKeys allowed;
  allowed["package"] = {
      "schema",         "generated_at",        "build_provenance", "deck", "games", "public_card_definitions",
      "coaching_voice", "instructions_for_ai", "privacy_notice"};
  allowed["manifest"] = {
      "schema", "generated_at", "build_provenance", "deck_identifier", "games", "public_card_definition_count",
      "files"};
  allowed[".deck"] = key_set(DECK_FIELDS);
  allowed[".deck.deck_revisions[]"] = key_set(REVISION_FIELDS);
  allowed[".deck.deck_revisions[].deck"] = key_set(DECK_SECTION_FIELDS);
  for (const auto section : DECK_SECTION_FIELDS) {
    const std::string cards = ".deck.deck_revisions[].deck." + std::string(section) + "[]";
    allowed[cards] = key_set(CARD_FIELDS);
    allowed[cards + ".faces[]"] = key_set(CARD_FACE_FIELDS);
  }
  testing::add_game_keys(allowed, ".games[]",
                         with(key_set(GAME_FIELDS), {"turn_presentation_schema", "turn_presentations"}));
  allowed[".public_card_definitions[]"] =
      with(key_set(CARD_DEFINITION_FIELDS), {"arena_id", "faces", "definition_provenance"});
  allowed[".public_card_definitions[].faces[]"] = key_set(CARD_FACE_FIELDS);
  allowed[".public_card_definitions[].definition_provenance"] = {"source", "lookup_source_sha256", "lookup_updated_at"};
  return allowed;
}

TEST(PrivacyCanary, NothingOutsideTheAllowListsLeavesInAnExport) {
  testing::TempFolder folder;
  write_file(folder / "lookup.json",
             R"({"100": {"name": "Lightning Bolt", "type_line": "Instant", "image_uris": {"x": "CANARY-card"},
                         "legalities": {"x": "CANARY-legalities"}, "faces": [{"name": "Bolt", "art": "CANARY-f"}]}})");
  const Json data = fixture_data();
  // The fixture does hold what must not leave: the Local Only note, its
  // review item and that item's questionable copy.
  ASSERT_EQ(testing::occurrences(data.dump(), testing::LOCAL_ONLY_NOTE_TEXT), 3u);

  const Json exports = write_ai_exports(data, folder / "Deck Logs", parse_clock(std::chrono::system_clock::now()),
                                        {"g1"}, folder / "lookup.json");
  ASSERT_EQ(exports.size(), 1u);
  const auto allowed = allowed_keys();
  for (const auto& [name, text] : testing::zip_members(exports[0]["path"].get<std::string>())) {
    const std::size_t marker = text.find("CANARY");
    EXPECT_EQ(marker, std::string::npos) << name << ": " << text.substr(marker == std::string::npos ? 0 : marker, 60);
    if (!name.ends_with(".json")) continue;
    std::vector<std::string> strays;
    std::size_t checked = 0;
    testing::stray_keys(parse_json_untrusted(text), "", name == "manifest.json" ? "manifest" : "package", allowed,
                        strays, checked);
    EXPECT_TRUE(strays.empty()) << name << ": " << ::testing::PrintToString(strays);
    EXPECT_GT(checked, name == "manifest.json" ? 0u : 20u) << name;
  }
  // The shared note and its context item stay.
  const auto members = testing::zip_members(exports[0]["path"].get<std::string>());
  const Json package = parse_json_untrusted(members[2].second);
  EXPECT_EQ(package["games"][0]["player_notes"].size(), 1u);
  EXPECT_EQ(package["games"][0]["coaching"]["player_context"].size(), 1u);
  EXPECT_EQ(package["public_card_definitions"].size(), 1u);
}

}  // namespace
}  // namespace tovrin
