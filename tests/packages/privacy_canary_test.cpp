// What leaves the machine: a dashboard data and notes fixture in which
// every key outside the allow-lists, at every depth, holds a marker, and a
// Local Only note whose review items the evidence annotation builds.  No
// member of the export contains a marker, and a walker checks that every
// object of every member has only the keys allowed at its path.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "analysis/evidence_support.h"
#include "common/clock.h"
#include "common/files.h"
#include "packages/automatic_exports.h"
#include "packages/projections.h"
#include "state/temp_folder.h"
#include "support/zip_members.h"

namespace tovrin {
namespace {
namespace fs = std::filesystem;

Json fixture_game() {
  Json game = Json::parse(R"({
    "game_id": "g1", "match_id": "CANARY-match_id", "ended_at": "CANARY-ended_at",
    "completion_status": "CANARY-completion_status", "companion_path": "CANARY-companion_path",
    "turn_presentation_schema": "CANARY-turn_presentation_schema",
    "turn_presentations": [{"readable_turn_summary": "CANARY-turn_presentations"}],
    "deck_identifier": "Deck_A", "player_name": "Me", "opponent_name": "Rival", "analysis_mode": "tracked",
    "local_mulligans": 0, "unknown_game_key": {"nested": "CANARY-unknown_game_key"},
    "actions": [{"sequence": 1, "line": 4, "turn_number": 1, "action_type": "spell_cast", "actor_name": "Me",
                 "card_name": "Lightning Bolt", "arena_id": 100, "extra_action_key": "CANARY-extra_action_key"}],
    "replay": {"snapshots": [{"turn_number": 1, "label": "Turn 1", "life_confidence": "high",
                              "hidden_snapshot_key": "CANARY-snapshot",
                              "life": {"local": 20, "opponent": 17, "history": "CANARY-life"},
                              "zones": {"battlefield": [{"card_name": "Mountain", "controller": "Me",
                                                         "image": "CANARY-replay_object"}],
                                        "revealed_hand": [{"card_name": "CANARY-revealed_hand"}],
                                        "hand": "CANARY-zone_not_a_list"},
                              "events": [{"sequence": 1, "raw_message": "CANARY-event"}]}],
               "limitations": ["partial"], "replay_cache": "CANARY-replay_cache"},
    "integrity_diagnostics": [{"line": 2, "classification": "rollback", "raw_state": "CANARY-diagnostic"}],
    "coaching": {"game_id": "CANARY-coaching_game_id",
                 "mistakes": [{"category": "missed_attack", "turn_number": 1, "title": "Attack", "evidence_lines": [4],
                               "confidence": "medium", "debug": "CANARY-coaching_item"}],
                 "game_summary": {"player": "Me", "turns": 1, "raw": "CANARY-game_summary"},
                 "methodology": {"language": "plain", "internal": "CANARY-methodology"},
                 "internal_notes": "CANARY-coaching_key"},
    "game_quality": {"classification": "standard", "debug": "CANARY-game_quality"},
    "player_notes": [
      {"note_id": "shared", "note_type": "observation", "text": "Shared note", "include_in_export": true,
       "association_history": [{"reason": "CANARY-association_history"}],
       "association_history_recovery": "CANARY-association_history_recovery",
       "game_context": {"opponent_name": "Rival", "companion_path": "CANARY-game_context"}},
      {"note_id": "local", "note_type": "possible_mistake", "text": "CANARY-local_only_note_text",
       "include_in_export": false}]
  })");
  return game;
}

Json fixture_data() {
  Json games = Json::array({fixture_game()});
  // The evidence annotation builds the review, context and questionable
  // items from both notes, as the dashboard data does.
  annotate_coaching_games(games);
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

// Allowed keys by the path of an object: ".games[].replay" and so on, list
// elements as "[]", the replay's zone names as "*".  Objects at paths not
// listed are values the lists copy whole.
std::map<std::string, std::set<std::string>> allowed_keys() {
  auto set_of = [](auto keys) { return std::set<std::string>(keys.begin(), keys.end()); };
  auto with = [](std::set<std::string> keys, std::initializer_list<const char*> more) {
    keys.insert(more.begin(), more.end());
    return keys;
  };
  std::map<std::string, std::set<std::string>> allowed;
  allowed["package"] = {"schema", "generated_at", "build_provenance", "deck", "games", "public_card_definitions",
                        "coaching_voice", "instructions_for_ai", "privacy_notice"};
  allowed["manifest"] = {"schema", "generated_at", "build_provenance", "deck_identifier", "games",
                         "public_card_definition_count", "files"};
  allowed[".deck"] = set_of(DECK_FIELDS);
  allowed[".deck.deck_revisions[]"] = set_of(REVISION_FIELDS);
  allowed[".deck.deck_revisions[].deck"] = set_of(DECK_SECTION_FIELDS);
  for (const auto section : DECK_SECTION_FIELDS) {
    const std::string cards = ".deck.deck_revisions[].deck." + std::string(section) + "[]";
    allowed[cards] = set_of(CARD_FIELDS);
    allowed[cards + ".faces[]"] = set_of(CARD_FACE_FIELDS);
  }
  allowed[".games[]"] = with(set_of(GAME_FIELDS), {"turn_presentation_schema", "turn_presentations"});
  allowed[".games[].actions[]"] = set_of(ACTION_FIELDS);
  allowed[".games[].replay"] = {"snapshots", "limitations"};
  allowed[".games[].replay.snapshots[]"] = {"turn_number", "label", "life_confidence", "life", "zones", "events"};
  allowed[".games[].replay.snapshots[].life"] = {"local", "opponent"};
  allowed[".games[].replay.snapshots[].zones"] = set_of(REPLAY_ZONES);
  allowed[".games[].replay.snapshots[].zones.*[]"] = set_of(REPLAY_OBJECT_FIELDS);
  allowed[".games[].replay.snapshots[].events[]"] = set_of(ACTION_FIELDS);
  allowed[".games[].integrity_diagnostics[]"] = set_of(INTEGRITY_DIAGNOSTIC_FIELDS);
  allowed[".games[].player_notes[]"] = set_of(NOTE_FIELDS);
  allowed[".games[].player_notes[].game_context"] = set_of(NOTE_CONTEXT_FIELDS);
  allowed[".games[].coaching"] = with(set_of(COACHING_SECTIONS), {"game_summary", "methodology"});
  for (const auto section : COACHING_SECTIONS) {
    const std::string items = ".games[].coaching." + std::string(section) + "[]";
    allowed[items] = set_of(COACHING_ITEM_FIELDS);
    allowed[items + ".evidence"] = set_of(EVIDENCE_FIELDS);
  }
  allowed[".games[].coaching.game_summary"] = set_of(GAME_SUMMARY_FIELDS);
  allowed[".games[].coaching.methodology"] = set_of(METHODOLOGY_FIELDS);
  allowed[".games[].game_quality"] = set_of(GAME_QUALITY_FIELDS);
  allowed[".games[].turn_presentations[]"] = {"turn_number", "readable_turn_summary", "exact_turn_evidence",
                                              "exact_turn_evidence_groups"};
  allowed[".games[].turn_presentations[].exact_turn_evidence[]"] = set_of(ACTION_FIELDS);
  allowed[".public_card_definitions[]"] =
      with(set_of(CARD_DEFINITION_FIELDS), {"arena_id", "faces", "definition_provenance"});
  allowed[".public_card_definitions[].faces[]"] = set_of(CARD_FACE_FIELDS);
  allowed[".public_card_definitions[].definition_provenance"] = {"source", "lookup_source_sha256",
                                                                 "lookup_updated_at"};
  return allowed;
}

void walk(const Json& value, const std::string& path, const std::string& root,
          const std::map<std::string, std::set<std::string>>& allowed, std::vector<std::string>& strays,
          std::size_t& checked) {
  if (value.is_array()) {
    for (const Json& element : value) walk(element, path + "[]", root, allowed, strays, checked);
    return;
  }
  if (!value.is_object()) return;
  const auto rule = allowed.find(path.empty() ? root : path);
  if (rule == allowed.end()) return;
  ++checked;
  for (const auto& [key, child] : value.items()) {
    if (!rule->second.contains(key)) strays.push_back(path + "." + key);
    const bool zone = path.ends_with(".zones");
    walk(child, path + "." + (zone ? std::string("*") : key), root, allowed, strays, checked);
  }
}

TEST(PrivacyCanary, NothingOutsideTheAllowListsLeavesInAnExport) {
  testing::TempFolder folder;
  write_file(folder / "lookup.json",
             R"({"100": {"name": "Lightning Bolt", "type_line": "Instant", "image_uris": {"x": "CANARY-card"},
                         "legalities": {"x": "CANARY-legalities"}, "faces": [{"name": "Bolt", "art": "CANARY-f"}]}})");
  const Json data = fixture_data();
  // The fixture does hold what must not leave: the Local Only note, its
  // review item and that item's questionable copy.
  const std::string whole = data.dump();
  std::size_t copies = 0;
  for (std::size_t at = whole.find("CANARY-local_only"); at != std::string::npos; at = whole.find("CANARY-local_only", at + 1))
    ++copies;
  ASSERT_EQ(copies, 3u);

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
    walk(parse_json_untrusted(text), "", name == "manifest.json" ? "manifest" : "package", allowed, strays, checked);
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
