// The allow-list projections: what each list keeps, the two copying rules,
// nested records of the wrong kind, and that a projection shares nothing
// with its source.
#include "packages/projections.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// Mixes listed keys, unlisted ones such as "secret" and "raw", nulls, and list entries of the
// wrong kind at several depths. Each call parses a fresh value, so a test may change its own and
// still compare it with an untouched one.
Json sample_game() {
  return Json::parse(R"({
    "game_id": "g1", "match_id": "m1", "player_name": "Me", "opponent_name": "Rival", "import_id": 7,
    "arena_profile_id": 3, "arena_profile_label": "Main", "ended_at": "x", "completion_status": "complete",
    "companion_path": "/home/me/c.html", "turn_presentation_schema": "s", "turn_presentations": [],
    "max_turn": null,
    "actions": [{"sequence": 1, "line": 10, "card_name": "Bolt", "amount": null, "secret": 1}, 5, "text"],
    "replay": {"snapshots": [{"turn_number": 1, "label": "T1", "life_confidence": "high", "extra": 1,
                              "life": {"local": 20, "opponent": 18, "other": 0},
                              "zones": {"hand": [{"card_name": "A", "owner": null, "revealed": 1}, 3],
                                        "revealed_hand": [{"card_name": "B"}], "battlefield": {"x": 1},
                                        "exile": []}}],
               "limitations": ["partial", 3, null], "cache": 1},
    "player_notes": [{"note_id": "n1", "text": "t", "association_history": [1],
                      "game_context": {"opponent_name": "Rival", "companion_path": "p"}}, 1],
    "integrity_diagnostics": [{"line": 3, "classification": null, "raw": "x"}],
    "coaching": {"game_id": "g1", "mistakes": [{"title": "T", "evidence": {"support_band": "b", "raw": 1},
                                                "secret": 2}, "x"],
                 "lessons": null,
                 "game_summary": {"turns": 5, "player": "Me", "other": 1}, "methodology": "text"},
    "game_quality": {"classification": "c", "uncertainty": null, "raw": 1}
  })");
}

TEST(Projections, GameKeepsListedKeysAtEveryDepthAndDropsTheRest) {
  const Json projected = project_game(sample_game());
  // Each of these keys is present in sample_game(), so its absence here is the work of the
  // projection and not of the input.
  for (const char* gone : {"match_id", "ended_at", "completion_status", "companion_path", "turn_presentation_schema",
                           "turn_presentations"})
    EXPECT_FALSE(projected.contains(gone)) << gone;
  // The projection removes nothing by value.
  EXPECT_EQ(projected["player_name"], "Me");
  EXPECT_EQ(projected["opponent_name"], "Rival");
  EXPECT_EQ(projected["import_id"], 7);
  EXPECT_EQ(projected["arena_profile_label"], "Main");
  // Asking for the key first tells a null that was kept from a key that was dropped.
  EXPECT_TRUE(projected.contains("max_turn") && projected["max_turn"].is_null());

  // Of three entries one is left: 5 and "text" are not maps. Inside it "secret" goes, while the
  // listed "amount" stays although it is null.
  EXPECT_EQ(projected["actions"], Json::parse(R"([{"sequence": 1, "line": 10, "card_name": "Bolt", "amount": null}])"));
  // Zones need both a listed name and a list: "revealed_hand" fails the first, "battlefield" (a
  // map here) the second, and the empty "exile" passes. "events" is added as an empty list though
  // the source has none. Limitations are turned into text instead of being filtered, so 3 becomes
  // "3" and null becomes "null".
  EXPECT_EQ(projected["replay"], Json::parse(R"({"snapshots": [{"turn_number": 1, "label": "T1",
      "life_confidence": "high", "life": {"local": 20, "opponent": 18},
      "zones": {"hand": [{"card_name": "A", "owner": null}], "exile": []}, "events": []}],
      "limitations": ["partial", "3", "null"]})"));
  // The nested game_context has a list of its own: the opponent's name stays and companion_path
  // goes. The bare 1 beside the note is dropped.
  EXPECT_EQ(projected["player_notes"],
            Json::parse(R"([{"note_id": "n1", "text": "t", "game_context": {"opponent_name": "Rival"}}])"));
  EXPECT_EQ(projected["integrity_diagnostics"], Json::parse(R"([{"line": 3, "classification": null}])"));
  EXPECT_EQ(projected["game_quality"], Json::parse(R"({"classification": "c", "uncertainty": null})"));

  const Json& coaching = projected["coaching"];
  // Collected into a vector so that the order is checked too. The source has only mistakes,
  // lessons and game_summary of these, yet each of the seven lists comes out; game_id and
  // methodology do not.
  std::vector<std::string> keys;
  for (const auto& [key, value] : coaching.items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"turning_points", "mistakes", "review_opportunities", "successful_decisions",
                                      "questionable_decisions", "player_context", "lessons", "game_summary"}));
  // Evidence is filtered like its parent, losing "raw", and the entry "x" is dropped because it is
  // not a map.
  EXPECT_EQ(coaching["mistakes"], Json::parse(R"([{"title": "T", "evidence": {"support_band": "b"}}])"));
  // A null list becomes an empty one, unlike a null plain value such as max_turn, which stays
  // null.
  EXPECT_EQ(coaching["lessons"], Json::array());
  EXPECT_EQ(coaching["game_summary"], Json::parse(R"({"player": "Me", "turns": 5})"));
}

TEST(Projections, MissingAndNullSectionsOfAGame) {
  struct Case {
    const char* name;
    const char* game;
    const char* expected;
  };
  // In each case "actions" comes out as a list, even when the game is not a map. Notes and
  // diagnostics appear only if the source has the key, with null becoming []. A replay, coaching
  // or game_quality of the wrong kind disappears whole, and so does evidence given as text.
  const Case cases[] = {
      {"no actions key", R"({"game_id": "g"})", R"({"game_id": "g", "actions": []})"},
      {"null lists", R"({"actions": null, "player_notes": null, "integrity_diagnostics": null})",
       R"({"actions": [], "player_notes": [], "integrity_diagnostics": []})"},
      {"replay not a map", R"({"replay": [1], "coaching": "x", "game_quality": 3})", R"({"actions": []})"},
      {"replay without snapshots", R"({"replay": {"limitations": [1.5]}})",
       R"({"actions": [], "replay": {"snapshots": [], "limitations": ["1.5"]}})"},
      {"coaching of mistakes only", R"({"coaching": {"game_id": "g", "mistakes": []}})",
       R"({"actions": [], "coaching": {"turning_points": [], "mistakes": [], "review_opportunities": [],
           "successful_decisions": [], "questionable_decisions": [], "player_context": [], "lessons": []}})"},
      {"evidence as text", R"({"coaching": {"lessons": [{"title": "L", "evidence": "seen"}]}})",
       R"({"actions": [], "coaching": {"turning_points": [], "mistakes": [], "review_opportunities": [],
           "successful_decisions": [], "questionable_decisions": [], "player_context": [],
           "lessons": [{"title": "L"}]}})"},
      {"not a map at all", R"([1, 2])", R"({"actions": []})"},
  };
  for (const Case& c : cases) {
    // Both projections must meet the same expectation. The text is parsed anew for each, because
    // project_owned_game() may take its argument apart.
    EXPECT_EQ(project_game(Json::parse(c.game)), Json::parse(c.expected)) << c.name;
    EXPECT_EQ(project_owned_game(Json::parse(c.game)), Json::parse(c.expected)) << c.name;
  }
}

// A game given up is taken apart into the very projection its copy gives.
TEST(Projections, AGameGivenUpProjectsAsItsCopy) {
  Json game = sample_game();
  // The keys stand in another order than in the first action, so the two projections must also
  // agree on the order they write.
  game["actions"].push_back(Json::parse(R"({"sequence": 2, "amount": null, "card_name": "Shock"})"));
  game["replay"]["snapshots"][0]["zones"]["hand"].push_back(Json::parse(R"({"card_name": "C", "zone": "hand"})"));
  // Gives the snapshot events that also contain an unlisted key and two entries that are not maps,
  // a path the plain sample leaves untested.
  game["replay"]["snapshots"][0]["events"] = game["actions"];
  // Has to be taken before the game is moved from below. Four actions go in and two remain, as 5
  // and "text" are dropped.
  const Json copied = project_game(game);
  EXPECT_EQ(copied["actions"].size(), 2u);
  // Compared as written text, so a difference in key order fails as well as one in content.
  EXPECT_EQ(write_json(project_owned_game(std::move(game)), {}), write_json(copied, {}));
}

// The exports keep a game's own turn presentations when its projected
// actions are its own: exactly when every action is a map of listed keys.
TEST(Projections, ActionsAreKeptAsTheyAreOnlyWhenEveryOneIsAMapOfListedKeys) {
  struct Case {
    const char* name;
    const char* game;
    // The expected answer for two things: what projection_keeps_actions() predicts, and whether
    // the projected actions really equal the source's.
    bool kept;
  };
  const Case cases[] = {
      {"listed keys, null included", R"({"actions": [{"sequence": 1, "amount": null}, {"card_name": "Bolt"}]})", true},
      {"no actions", R"({"actions": []})", true},
      {"an unlisted key", R"({"actions": [{"sequence": 1}, {"sequence": 2, "secret": 1}]})", false},
      {"an action not a map", R"({"actions": [{"sequence": 1}, 5]})", false},
      {"no actions key", R"({"game_id": "g"})", false},
      {"actions not a list", R"({"actions": {"sequence": 1}})", false},
  };
  for (const Case& c : cases) {
    const Json game = Json::parse(c.game);
    EXPECT_EQ(projection_keeps_actions(game), c.kept) << c.name;
    // Holds the prediction against the projection itself, so the two can't drift apart when the
    // list of action keys changes. Without an "actions" key the projection still makes [], which
    // must not pass for the game's own list.
    EXPECT_EQ(project_game(game)["actions"] == json_member(game, "actions"), c.kept) << c.name;
  }
}

TEST(Projections, ChangingAProjectionLeavesTheSourceAlone) {
  const Json source = sample_game();
  Json projected = project_game(source);
  projected["opponent_name"] = "Opponent 1";
  projected["actions"].clear();
  // Changes a value five levels down; a projection that copied only its outer levels and shared
  // the rest would alter the source here.
  projected["replay"]["snapshots"][0]["zones"]["hand"][0]["card_name"] = "Z";
  projected["player_notes"][0]["game_context"]["opponent_name"] = "Opponent 1";
  // Compared with a newly parsed sample, since `source` itself is what might have been changed.
  EXPECT_EQ(source, sample_game());
}

TEST(Projections, DeckRevisionsKeepNonEmptySectionsAndNonNullCardFacts) {
  const Json deck = Json::parse(R"({
    "identifier": "Deck_A", "display_name": "Deck A", "base_deck_identifier": "x", "arena_profile_id": 1,
    "arena_profile_label": "p", "search_terms": ["a"], "report_links": {}, "report_sources": {"a": "/home"},
    "deck_revisions": [
      {"revision_id": "r1", "fingerprint": "f", "path": "/x",
       "deck": {"main_deck": [{"name": "Bolt", "quantity": 4, "power": null, "image_uris": {"a": 1},
                               "faces": [{"name": "F", "power": null, "image": 1}, 2]}, 7],
                "sideboard": [], "command_zone": null, "companions": [{"name": "C", "faces": []}],
                "maybeboard": [{"name": "M"}]}},
      {"revision_id": "r2"}, "bad"]
  })");
  // Unlike an action, a card loses its null facts, so "power" goes. Empty or null sections and
  // empty faces are left out, as is the unlisted maybeboard. The entries 7, 2 and "bad" are not
  // maps and vanish, but revision r2, which has no deck, gets an empty one.
  EXPECT_EQ(project_deck(deck), Json::parse(R"({"identifier": "Deck_A", "display_name": "Deck A",
      "deck_revisions": [
        {"revision_id": "r1", "fingerprint": "f",
         "deck": {"main_deck": [{"name": "Bolt", "quantity": 4, "faces": [{"name": "F"}]}],
                  "companions": [{"name": "C"}]}},
        {"revision_id": "r2", "deck": {}}]})"));
  // The sections come in course-deck order whatever the source order.
  const Json revision =
      project_revision(Json::parse(R"({"deck": {"companions": [{"name": "C"}], "command_zone": [{"name": "K"}]}})"));
  // The source names companions first, so finding command_zone in front shows that the order comes
  // from the list of sections.
  EXPECT_EQ(revision["deck"].begin().key(), "command_zone");
  // A deck without revisions still gets the key, with an empty list.
  EXPECT_EQ(project_deck(Json::parse(R"({"identifier": "D"})")),
            Json::parse(R"({"identifier": "D", "deck_revisions": []})"));
}

TEST(Projections, CardDefinitionWithItsProvenance) {
  const Json card = Json::parse(R"({"arena_id": 99, "quantity": 4, "provenance": "x", "collector_number": "12",
      "set": "abc", "name": "Bolt", "type_line": "Instant", "power": null, "image_uris": {"n": 1},
      "faces": [{"name": "Front", "oracle_text": "Deal 3.", "loyalty": null}]})");
  // The id passed in wins over the card's own: 5 is written, not 99. Quantity, provenance and
  // image_uris are not definition fields, and null facts are dropped from the card and its faces
  // alike.
  const Json definition =
      project_card_definition(5, card, Json::parse(R"({"source_sha256": "abc123", "updated_at": "2026-01-01"})"));
  // Comparing the written text pins the key order: "set" precedes "collector_number" although the
  // source has them the other way round.
  EXPECT_EQ(write_json(definition, {}),
            write_json(Json::parse(R"({"arena_id": 5, "name": "Bolt", "type_line": "Instant", "set": "abc",
                "collector_number": "12", "faces": [{"name": "Front", "oracle_text": "Deal 3."}],
                "definition_provenance": {"source": "validated_local_lookup", "lookup_source_sha256": "abc123",
                "lookup_updated_at": "2026-01-01"}})"),
                       {}));
  // The lookup's hash is missing and its date is null; both cases end up as "Unknown", so the
  // provenance keeps its three keys.
  const Json bare =
      project_card_definition(1, Json::parse(R"({"name": "X", "source": ""})"), Json::parse(R"({"updated_at": null})"));
  EXPECT_EQ(bare["definition_provenance"], Json::parse(R"({"source": "validated_local_lookup",
      "lookup_source_sha256": "Unknown", "lookup_updated_at": "Unknown"})"));
  EXPECT_EQ(bare["source"], "");
  // A card that has no source gets none; the "source" inside definition_provenance is a separate
  // field.
  EXPECT_FALSE(project_card_definition(1, Json::parse(R"({"name": "X"})"), Json::object()).contains("source"));
}

TEST(Projections, LocalOnlyNotesAndTheirItemsAreStripped) {
  Json game = Json::parse(R"({
    "player_notes": [{"note_id": "keep", "text": "shared", "include_in_export": true},
                     {"note_id": "local", "text": "private", "include_in_export": false},
                     {"note_id": "old", "text": "no answer"},
                     {"note_id": "odd", "text": "not a boolean", "include_in_export": "yes"}],
    "coaching": {"review_opportunities": [{"category": "player_flagged_review", "note_id": "local"},
                                          {"category": "player_flagged_review", "note_id": "keep"},
                                          {"category": "missed_attack"}],
                 "questionable_decisions": [{"category": "player_flagged_review", "note_id": "local"}],
                 "player_context": [{"category": "player_note_context", "note_id": "odd"},
                                    {"category": "player_note_context", "note_id": "old"}]}
  })");
  // A note with no include_in_export counts as allowed, so "old" is in. One that has the key needs
  // a real true: false keeps "local" out, and the text "yes" keeps "odd" out.
  const std::set<std::string> allowed = exportable_note_ids(game);
  EXPECT_EQ(allowed, (std::set<std::string>{"keep", "old"}));
  // Works in place on the notes and on the coaching lists. The ids must be gathered beforehand,
  // while the notes are still there to be read.
  strip_note_items(game, allowed);
  // The missed_attack item has no note_id and so stays. A list that loses its last item is left as
  // [], not removed.
  EXPECT_EQ(game, Json::parse(R"({
    "player_notes": [{"note_id": "keep", "text": "shared", "include_in_export": true},
                     {"note_id": "old", "text": "no answer"}],
    "coaching": {"review_opportunities": [{"category": "player_flagged_review", "note_id": "keep"},
                                          {"category": "missed_attack"}],
                 "questionable_decisions": [],
                 "player_context": [{"category": "player_note_context", "note_id": "old"}]}
  })"));
}

}  // namespace
}  // namespace tovrin
