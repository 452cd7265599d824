/*
 * Builds, as plain Json values, the dashboard data and the notes that package tests feed to the
 * builder. The dashboard function assembles decks from revisions and games from actions, and the
 * notes refer to those games by id, so the ids "g1" to "g3" and "r1" must agree across the
 * functions. Opponent names are placed in fields, in sentences and in coaching titles, so that
 * replacing them has to reach free text too. Apart from the writer at the end, the functions share
 * no state and return fresh values that a test may alter.
 */
#include "packages/package_fixture.h"

namespace tovrin::testing {

// The suffix names the place that holds the marker, so a marker found in an output tells which key
// let it through: canary("life") is "CANARY-life".
Json canary(const std::string& where) { return "CANARY-" + where; }

Json fixture_action(int turn, int sequence, const std::string& actor, const std::string& card, long long arena_id,
                    long long instance_id, const std::string& type, const std::string& detail) {
  return Json{{"sequence", sequence}, {"turn_number", turn},        {"active_player", "local"},
              {"action_type", type},  {"actor_name", actor},        {"card_name", card},
              {"arena_id", arena_id}, {"instance_id", instance_id}, {"confidence", "high"},
              {"detail", detail},     {"line", 10 * sequence},      {"hidden_source_line", canary("action")}};
}

// The opponent argument flows into actor, target, controller, owner, detail and coaching text, and
// the outcome into both the game and its summary. The data root is used only for companion_path.
Json fixture_game(const std::string& id, const std::string& deck, const std::string& started,
                  const std::string& opponent, const std::string& outcome, const std::filesystem::path& data_root) {
  // With the opponent "Al", the first detail reads "Al cast Alpha Strike", where the name is also
  // the start of the card's name. The second action is the unidentified one, with arena id 0.
  Json actions = Json::array({
      fixture_action(1, 1, opponent, "Alpha Strike", 101, 5, "cast", opponent + " cast Alpha Strike"),
      fixture_action(2, 2, "Me", "Unknown card", 0, 6, "cast", "Me cast an unknown card"),
      fixture_action(2, 3, "Me", "Shock", 102, 7, "cast", "Me cast Shock targeting " + opponent),
  });
  // Only the third action has a target, so the first two cover rows in which target_name is
  // absent.
  actions[2]["target_name"] = opponent;
  // Instance 5 with arena id 101 is the same object the first action casts, so replay and timeline
  // agree. The face-down object has arena id 0, no owner and no zone.
  Json battlefield = Json::array({
      {{"instance_id", 5},
       {"arena_id", 101},
       {"card_name", "Alpha Strike"},
       {"controller", opponent},
       {"owner", opponent},
       {"confidence", "observed"},
       {"zone", "battlefield"},
       {"private_tag", canary("replay_object")}},
      {{"instance_id", 9},
       {"arena_id", 0},
       {"card_name", "Face-down card"},
       {"controller", opponent},
       {"confidence", "hidden_or_unresolved"}},
  });
  // The event is a copy of the first action, its own marker included, which puts a forbidden key
  // several levels down in the replay. The actions must therefore be complete before this point.
  Json snapshot = {
      {"turn_number", 0},
      {"label", "Opening state"},
      {"life_confidence", "high"},
      {"life", {{"local", 20}, {"opponent", 20}, {"hidden", canary("life")}}},
      {"zones",
       {{"battlefield", battlefield}, {"revealed_hand", Json::array({{{"card_name", canary("revealed_hand")}}})}}},
      {"events", Json::array({actions[0]})},
      {"secret", canary("snapshot")}};
  // Allowed and forbidden keys sit side by side at each level, for instance support_score next to
  // scratch, so copying a whole object would carry a marker along. The last review item repeats
  // the text of note n_local, which makes coaching a second route by which a Local Only note could
  // get in.
  Json coaching = {
      {"game_id", canary("coaching_game_id")},
      {"mistakes", Json::array({{{"title", opponent + " punished the tapped-out turn"},
                                 {"turn_number", 2},
                                 {"confidence", "high"},
                                 {"internal_rank", canary("coaching_item")},
                                 {"evidence", {{"support_score", 60}, {"scratch", canary("evidence")}}}}})},
      {"successful_decisions", Json::array({{{"title", "Held Shock for the attacker"}, {"turn_number", 2}}})},
      {"review_opportunities", Json::array({{{"category", "player_flagged_review"},
                                             {"note_id", "n_local"},
                                             {"player_note_text", "NOTE-LOCAL stored review"}}})},
      {"game_summary",
       {{"player", "Me"}, {"opponent", opponent}, {"result", outcome}, {"turns", 3}, {"draft", canary("summary")}}},
      {"reviewer_scratch", canary("coaching")}};
  // Each game names revision "r1", including the one of Deck B. The limitations mix a string with
  // a number, and player_notes holds one more copy of n_local, worded "stored copy" so that it can
  // be told from the coaching copy.
  return Json{
      {"game_id", id},
      {"match_id", canary("match_id")},
      {"deck_identifier", deck},
      {"base_deck_identifier", deck},
      {"started_at", started},
      {"ended_at", canary("ended_at")},
      {"completion_status", canary("completion_status")},
      {"companion_path", (data_root / "Deck Logs" / "companion.html").string()},
      {"import_id", 1},
      {"player_name", "Me"},
      {"opponent_name", opponent},
      {"outcome", outcome},
      {"max_turn", 3},
      {"ending_type", "damage"},
      {"revision_id", "r1"},
      {"actions", actions},
      {"replay",
       {{"snapshots", Json::array({snapshot})},
        {"limitations", Json::array({"partial", 2})},
        {"cache", canary("replay")}}},
      {"turn_presentation_schema", canary("turn_presentation_schema")},
      {"turn_presentations", Json::array({{{"readable_turn_summary", canary("turn_presentations")}}})},
      {"integrity_diagnostics", Json::array({{{"classification", "rollback"}, {"debug", canary("diagnostic")}}})},
      {"coaching", coaching},
      {"player_notes", Json::array({{{"note_id", "n_local"}, {"text", "NOTE-LOCAL stored copy"}}})}};
}

// The fingerprint is derived from the id, "r1" giving "fp-r1", so different revisions never share
// one. The markers sit both beside the deck and inside it.
Json fixture_revision(const std::string& id, const std::string& date, const Json& main_deck) {
  return Json{
      {"revision_id", id},
      {"fingerprint", "fp-" + id},
      {"revision_date", date},
      {"source", "course"},
      {"raw_course", canary("revision")},
      {"deck", {{"main_deck", main_deck}, {"sideboard", Json::array()}, {"maybe_board", canary("deck_section")}}}};
}

Json fixture_dashboard(const std::filesystem::path& data_root) {
  // The newer revision comes first. Its main deck holds a complete card, a card with a null name
  // and a card without a quantity, so readers have to handle each gap.
  Json revisions = Json::array(
      {fixture_revision(
           "r1", "2025-03-01",
           Json::array(
               {{{"arena_id", 101}, {"name", "Alpha Strike"}, {"quantity", 4}, {"image_uris", canary("image_uris")}},
                {{"arena_id", 999}, {"name", nullptr}, {"quantity", 2}},
                {{"arena_id", 102}, {"name", "Shock"}}})),
       fixture_revision("r0", "2025-01-01",
                        Json::array({{{"arena_id", 50}, {"name", "Old Card"}, {"quantity", 60}}}))});
  // The overall figure of 40 games is far from the two Deck A games stored below, so a number
  // taken from the deck's statistics cannot be mistaken for one counted from the games.
  Json deck = {{"identifier", "Deck A"},
               {"base_deck_identifier", canary("deck_base")},
               {"arena_profile_id", canary("deck_profile")},
               {"display_name", "Deck A Display"},
               {"overall", {{"games", 40}}},
               {"matchups", Json::array({{{"opponent_name", "Zedrick"}, {"games", 3}}})},
               {"top_cards", Json::array({"Alpha Strike"})},
               {"deck_revisions", revisions},
               {"search_terms", canary("search_terms")},
               {"report_links", canary("report_links")},
               {"report_sources", {{"historical", (data_root / "Deck Logs" / "HISTORICAL_STATISTICS.html").string()}}}};
  // The games start one day apart. The latest Deck A game is therefore g2, while g3 is later still
  // but belongs to Deck B; tests of the most recent game rely on this.
  Json games = Json::array({fixture_game("g1", "Deck A", "2025-03-01T10:00:00", "Al", "win", data_root),
                            fixture_game("g2", "Deck A", "2025-03-02T10:00:00", "Zedrick", "loss", data_root),
                            fixture_game("g3", "Deck B", "2025-03-03T10:00:00", "Bob", "win", data_root)});
  return Json{{"title", "Tovrin Dashboard"}, {"decks", Json::array({deck})},    {"games", games},
              {"coaching_games", games},     {"limited_events", Json::array()}, {"package_events", Json::array()}};
}

// A null game_id makes the note "unassigned", and any other value makes it "associated". The
// context names "Al" whatever the game, so it fits g1 only.
Json fixture_note(const std::string& id, const Json& game_id, const std::string& text, const std::string& timestamp) {
  return Json{
      {"note_id", id},
      {"source", "desktop"},
      {"note_type", "possible_mistake"},
      {"text", text},
      {"deck_identifier", "Deck A"},
      {"game_id", game_id},
      {"turn_number", 2},
      {"session_game_number", 1},
      {"created_at", timestamp},
      {"timestamp", timestamp},
      {"include_in_export", true},
      {"association_status", game_id.is_null() ? "unassigned" : "associated"},
      {"association_history", Json::array({{{"reason", canary("association_history")}}})},
      {"game_context", {{"game_id", game_id}, {"opponent_name", "Al"}, {"companion_path", canary("note_context")}}}};
}

// The first text writes "zedrick" in lower case and names the opponent of g2 although the note
// belongs to g1, so replacing names has to look beyond the note's own game.
Json fixture_notes() {
  Json notes = Json::array(
      {fixture_note("n_chosen", "g1", "NOTE-CHOSEN did zedrick have lethal on turn 2?", "2025-03-01T10:05:00"),
       fixture_note("n_not_chosen", "g1", "NOTE-NOTCHOSEN", "2025-03-01T10:06:00"),
       fixture_note("n_excluded", "g1", "NOTE-EXCLUDED", "2025-03-01T10:07:00"),
       fixture_note("n_local", "g1", "NOTE-LOCAL", "2025-03-01T10:08:00"),
       fixture_note("n_unassigned", nullptr, "NOTE-UNASSIGNED Al was tough", "2025-03-01T10:09:00"),
       fixture_note("n_other", "g3", "NOTE-OTHERGAME", "2025-03-03T10:05:00")});
  // Index 3 is n_local, and this flag is what makes it Local Only. Inserting a note before it
  // would mark the wrong one.
  notes[3]["include_in_export"] = false;
  return notes;
}

// PackageFixture calls this in its constructor body, which runs after its members are initialised.
// Its NoteStore is therefore built while the notes file does not exist yet.
void write_fixture_notes(const std::filesystem::path& path, const Json& notes) {
  write_file(path, report_json(notes, false));
}

}  // namespace tovrin::testing
