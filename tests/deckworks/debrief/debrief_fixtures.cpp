/*
 * Builds the sample data that the debrief tests share: temporary folders, predictable ids, a
 * revision and briefing under one Arena profile, dashboard games, answers and an association. The
 * JSON builders return new values on each call, so a test may change its copy freely. Only the
 * folder list is kept for the whole run. The larger answers are put together from the smaller
 * builders, so a change to one comparison or review shows in each answer that uses it.
 */
#include "deckworks/debrief/debrief_fixtures.h"

namespace tovrin::debrief_fixtures {

std::filesystem::path fresh_folder(const std::string& name) {
  struct Made {
    std::vector<std::filesystem::path> folders;
    // Runs when the program ends. The error code overload is used so that a folder that cannot be
    // removed does not throw out of a destructor.
    ~Made() {
      std::error_code ignored;
      for (const auto& folder : folders) std::filesystem::remove_all(folder, ignored);
    }
  };
  // Created on the first call and shared by all later ones, so its destructor sees every folder
  // recorded here.
  static Made made;
  // The new UUID keeps apart calls with the same name, and also test programs that run at the same
  // time.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("tovrin_deck_debrief_" + name + "_" + new_uuid4());
  std::filesystem::create_directories(folder);
  made.folders.push_back(folder);
  return folder;
}

IdFactory counting_ids(int start) {
  // The counter sits behind a shared pointer so that copies of the lambda go on with one count
  // instead of repeating ids.
  auto next = std::make_shared<int>(start);
  return [next] {
    char id[40];
    // The text is 36 characters and a closing null, which fits in 40. The number is padded to
    // twelve digits and raised after use, so a start of 1 ends in 000000000001 and the next id in
    // 2.
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", (*next)++);
    return std::string(id);
  };
}

Json revision() {
  Json r = contract_fixtures::selected_deck_revision();
  // The revision and the briefing must name the same profile, and the number in it is also the one
  // that the dashboard game carries.
  r["profile_id"] = ARENA_PROFILE;
  return r;
}

Json briefing() {
  Json b = contract_fixtures::deck_briefing();
  b["profile_id"] = ARENA_PROFILE;
  return b;
}

Json dashboard_game(const std::string& game_id, const std::string& opponent, const std::string& player) {
  Json action = Json::object();
  action["action_type"] = "cast";
  action["actor_name"] = player;
  action["card_name"] = "Lightning Strike";
  action["target_name"] = opponent;
  // The names stand inside free text in several forms: alone, with a possessive ending and as the
  // start of a longer word, as in ZorblaxBot. A replacement that looks only at the name fields or
  // only at whole words would give a different result here.
  action["detail"] = player + " cast Lightning Strike at " + opponent + "'s face; " + opponent + "Bot watched.";
  action["turn_number"] = 3;
  // This action has no card or target name, so readers also meet records without those keys.
  Json reply = Json::object();
  reply["action_type"] = "attack";
  reply["actor_name"] = opponent;
  reply["detail"] = opponent + " attacked " + player + " with Goblin Guide.";
  reply["turn_number"] = 4;
  Json turning_point = Json::object();
  turning_point["title"] = player + " raced " + opponent;
  turning_point["observed"] = "On turn three " + player + " spent the burn on " + opponent + " instead of a blocker.";
  turning_point["turn_number"] = 3;
  Json coaching = Json::object();
  coaching["turning_points"] = Json::array({turning_point});
  coaching["game_summary"] = {{"player", player}, {"opponent", opponent}, {"result", "win"}, {"turns", 5}};

  Json game = Json::object();
  game["game_id"] = game_id;
  game["match_id"] = "match-1";
  game["started_at"] = "2026-03-22T13:00:00Z";
  game["format"] = "Standard";
  game["outcome"] = "win";
  game["player_name"] = player;
  game["opponent_name"] = opponent;
  game["arena_profile_id"] = 7;
  game["arena_profile_label"] = player + "'s account";
  game["import_id"] = 1;
  game["max_turn"] = 5;
  game["actions"] = Json::array({action, reply});
  game["coaching"] = coaching;
  game["player_notes"] = Json::array({{{"note_id", "note-1"}, {"text", player + " felt rushed."}}});
  return game;
}

Json plan_comparison() {
  return {{"plan_item_id", "plan-1"},
          {"classification", "plan_executed_well"},
          {"match_evidence_refs", {"turn:3"}},
          {"explanation", "You attacked on turns two to four."},
          {"alternative_line", nullptr},
          {"player_note_refs", Json::array()},
          {"confidence", "high"},
          {"limitations", Json::array()}};
}

Json single_answer() {
  return {{"plan_comparisons", Json::array({plan_comparison()})},
          {"causal_summary", {{"piloting", "You kept pressure on."}}},
          {"next_game_focus", Json::array({contract_fixtures::evidence_fact("focus-1")})},
          {"deck_change_suggestions", Json::array()},
          {"briefing_change_suggestions", Json::array()},
          {"sample_size_statement", "One game."},
          {"response_warnings", {" Short game. "}}};
}

// Leaves out fields that the single-game answer has, such as the suggestions and warnings, which a
// multi-game answer holds once for all its games.
Json review(const std::string& game_id) {
  return {{"game_id", game_id},
          {"summary", "  You curved out.  "},
          {"plan_comparisons", Json::array({plan_comparison()})},
          {"causal_summary", Json::object()},
          {"next_game_focus", Json::array()}};
}

Json recommendation() {
  return {{"cards_in", {" Negate "}},
          {"cards_out", {"Shock"}},
          {"reason", " Their deck is slow. "},
          {"evidence_refs", Json::array()},
          {"confidence", "medium"}};
}

Json multi_answer() {
  return {
      {"game_reviews", Json::array({review("g1"), review("g2")})},
      {"combined_summary", " Both games went long. "},
      {"sideboard_summary",
       {{"summary", " Bring counters. "}, {"recommendations", {recommendation()}}, {"limitations", {" Two games. "}}}},
      {"overall_recommendations", {" Mulligan slow hands. "}},
      {"deck_change_suggestions", Json::array({contract_fixtures::evidence_fact("deck-1")})},
      {"briefing_change_suggestions", Json::array({contract_fixtures::evidence_fact("brief-1")})},
      {"sample_size_statement", " Two games. "},
      {"response_warnings", Json::array()}};
}

GameRevisionAssociation exact_association(const std::string& game_id) {
  GameRevisionAssociation association;
  association.state = "exact";
  association.reason = std::string(REASON_PRINTING_MATCH);
  association.game_id = game_id;
  association.revision_id = contract_fixtures::REVISION_ID;
  association.briefing_id = contract_fixtures::BRIEFING_ID;
  // This version, the method and the confidence repeat what the fixture database stores by
  // default, so the three must change together.
  association.match_evidence_version = "tovrin-action-evidence/7";
  association.identity_comparison = "arena_printing_id";
  association.assignment_method = "deck_submission";
  association.assignment_confidence = "high";
  return association;
}

}  // namespace tovrin::debrief_fixtures
