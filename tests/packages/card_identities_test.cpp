// Package card identities: protected tokens, identity resolution on
// copies, the candidate ids and names, and the public card definitions.
#include "packages/card_identities.h"

#include <gtest/gtest.h>

#include "common/files.h"
#include "state/temp_folder.h"

namespace tovrin {
namespace {

// Runs the identity functions over one small lookup, one game and one deck, all written as JSON,
// and compares their results. The builders return a fresh value on each call, so a test may change
// its copy, or build a second one to show that its input was left alone. Token protection is
// tested first because the candidates, the resolved names and the definitions are all expected to
// respect it. The records and the game rows are tied by arena id, so changing an id in one builder
// changes what the others mean.
CardLookup sample_lookup() {
  CardLookup::Cards cards;
  // Records are keyed by the id as decimal text, so id 100 is stored under "100".
  auto add = [&cards](long long id, const char* record) { cards[std::to_string(id)] = Json::parse(record); };
  add(100, R"({"name": "Lightning Bolt", "type_line": "Instant", "oracle_text": "Deals 3 damage.", "set": "m10",
               "collector_number": "1", "image_uris": {"large": "x"}})");
  // Shares its name with id 100 but has no oracle text and another set, which lets the definitions
  // test tell which id is listed from which record supplied the details.
  add(101, R"({"name": "Lightning Bolt", "type_line": "Instant", "set": "sta"})");
  add(200, R"({"name": "Soldier", "type_line": "Token Creature"})");
  add(300, R"({"name": "Atraxa", "type_line": "Legendary Creature", "oracle_text": "Flying"})");
  add(400, R"({"name": "Island", "type_line": "Basic Land"})");
  add(500, R"({"name": "Lurrus", "type_line": "Creature", "set": "iko", "power": "3", "toughness": "2"})");
  add(600, R"({"name": "Forest", "type_line": "Basic Land"})");
  return CardLookup(std::move(cards), Json{{"source_sha256", "abc"}, {"updated_at", "2026-01-02"}});
}

// A game whose token (id 200, instance 9) Arena left unknown.
Json sample_games() {
  // The tests address these rows by position, so new ones belong at the end. The damage row has
  // instance 7 but no arena id of its own; only the battlefield snapshot links that instance to
  // 101. The custom raw string delimiter is needed because "(linked object)" is followed by a
  // quote, which would end a plain raw string.
  return Json::parse(R"js([{
    "game_id": "g1", "opponent_commander": "Unresolved  300", "local_commander": "Unresolved 999",
    "actions": [
      {"action_type": "token_created", "instance_id": 9, "arena_id": 200, "card_name": "Soldier token",
       "is_token": true, "official_identity_status": "unknown"},
      {"action_type": "attacker_declared", "instance_id": 9, "arena_id": 200, "card_name": "Soldier token",
       "is_token": true, "official_identity_status": "unknown"},
      {"action_type": "spell_cast", "instance_id": 5, "arena_id": 100, "card_name": null,
       "target_instance_id": 9, "target_arena_id": 200, "target_name": null},
      {"action_type": "damage", "instance_id": 7, "card_name": null, "target_arena_id": 101},
      {"action_type": "ability_activated", "card_name": "Atraxa (linked object)"}
    ],
    "replay": {"snapshots": [{"turn_number": 1, "zones": {
      "battlefield": [{"instance_id": 7, "arena_id": 101, "card_name": "Lightning Bolt"},
                      {"instance_id": 9, "arena_id": 200, "card_name": null, "is_token": true}],
      "library": [{"instance_id": 11, "arena_id": 400, "card_name": "Island"}],
      "hand": [{"instance_id": 12, "arena_id": 600, "card_name": "Forest", "confidence": "hidden_or_unresolved"}]
    }}]}
  }])js");
}

// Id 500 occurs here and nowhere in the game, so it shows whether the deck was read at all. The
// two labels carry ids 300 and 100, which the game also holds.
Json sample_deck() {
  return Json::parse(R"({"commander": "Unresolved 300", "matchups": [{"opponent_commander": "Unresolved 100"}],
    "deck_revisions": [{"deck": {"companions": [{"arena_id": 500, "quantity": 1}]}}]})");
}

// Protection has two levels. A verified token on instance 30 lifts it from arena id 200, but
// instance 9 itself is still unknown and stays protected.
TEST(CardIdentities, UnknownTokensAreProtectedUnlessAnotherTokenOfTheIdIsVerified) {
  const Json games = sample_games();
  const Json& actions = games[0]["actions"];
  TokenProtection protection = token_protection(actions);
  EXPECT_EQ(protection.instances, (std::set<long long>{9}));
  EXPECT_EQ(protection.arena_ids, (std::set<long long>{200}));
  Json verified = actions;
  verified.push_back(Json::parse(R"({"is_token": true, "official_identity_status": "verified", "arena_id": 200,
                                     "instance_id": 30})"));
  protection = token_protection(verified);
  EXPECT_EQ(protection.instances, (std::set<long long>{9}));
  EXPECT_TRUE(protection.arena_ids.empty());
}

TEST(CardIdentities, CandidatesLeaveOutProtectedTokensAndLibraryIds) {
  // 100 and 101 come from the actions, 300 and 999 from the commander labels and 600 from the
  // hand. 999 counts although the lookup has no such record, since no lookup takes part in
  // gathering.
  EXPECT_EQ(candidate_public_card_ids(sample_games()), (std::set<long long>{100, 101, 300, 600, 999}));
  EXPECT_EQ(candidate_public_card_ids(sample_games(), sample_deck()),
            (std::set<long long>{100, 101, 300, 500, 600, 999}));
  // The library's Island is named but its id is not a candidate; the
  // hidden Forest gives its id but not its name; "Unresolved ..." labels no
  // name.
  EXPECT_EQ(candidate_public_card_names(sample_games()), (std::set<std::string>{"Atraxa", "Island", "Lightning Bolt"}));
}

TEST(CardIdentities, ResolutionNamesCopiesAndKeepsTokensDescriptive) {
  const CardLookup lookup = sample_lookup();
  const Json games = sample_games();
  const Json deck = sample_deck();
  const ResolvedIdentities resolved = resolve_package_identities(deck, games, &lookup);
  // Comparing with newly built values shows that the names were written to copies and not to the
  // arguments.
  EXPECT_EQ(games, sample_games());
  EXPECT_EQ(deck, sample_deck());

  const Json& game = resolved.games[0];
  EXPECT_EQ(game["opponent_commander"], "Atraxa");
  // No record has id 999, so the label is kept as it was.
  EXPECT_EQ(game["local_commander"], "Unresolved 999");
  const Json& actions = game["actions"];
  // Record 200 is named "Soldier", but a protected token keeps the description it was logged with.
  EXPECT_EQ(actions[0]["card_name"], "Soldier token");
  EXPECT_EQ(actions[2]["card_name"], "Lightning Bolt");
  EXPECT_TRUE(actions[2]["target_name"].is_null()) << "the protected token target stays unnamed";
  // Instance 7 is found on the battlefield as arena id 101. The row gains that id and its name,
  // and identity_basis tells how they were obtained. The target needs no such step, as its own id
  // is in the row.
  EXPECT_EQ(actions[3]["card_name"], "Lightning Bolt");
  EXPECT_EQ(actions[3]["identity_basis"], "replay_instance_cross_reference");
  EXPECT_EQ(actions[3]["arena_id"], 101);
  EXPECT_EQ(actions[3]["target_name"], "Lightning Bolt");
  EXPECT_TRUE(game["replay"]["snapshots"][0]["zones"]["battlefield"][1]["card_name"].is_null());

  EXPECT_EQ(resolved.deck_context["commander"], "Atraxa");
  EXPECT_EQ(resolved.deck_context["matchups"][0]["opponent_commander"], "Lightning Bolt");
  // The whole entry is compared: quantity survives and set, name, power and toughness are added,
  // but the record's type_line is not.
  EXPECT_EQ(resolved.deck_context["deck_revisions"][0]["deck"]["companions"][0],
            Json::parse(R"({"arena_id": 500, "quantity": 1, "set": "iko", "name": "Lurrus", "power": "3",
                            "toughness": "2"})"));

  // A null lookup is accepted and leaves the games unchanged.
  const ResolvedIdentities untouched = resolve_package_identities(deck, games, nullptr);
  EXPECT_EQ(untouched.games, games);
}

TEST(CardIdentities, DefinitionsOnePerNameSortedAndNeverForProtectedTokens) {
  const CardLookup lookup = sample_lookup();
  // Island is listed although library id 400 is no candidate, because its name is one. 999 has no
  // record and so gets no definition.
  const Json definitions = public_card_definitions(sample_games(), lookup);
  std::vector<std::pair<std::string, long long>> listed;
  for (const Json& definition : definitions)
    listed.emplace_back(definition["name"].get<std::string>(), definition["arena_id"].get<long long>());
  // Two ids named Lightning Bolt give the later one's definition, enriched
  // from the richest record of the name.
  EXPECT_EQ(listed, (std::vector<std::pair<std::string, long long>>{
                        {"Atraxa", 300}, {"Forest", 600}, {"Island", 400}, {"Lightning Bolt", 101}}));
  const Json& bolt = definitions[3];
  // Record 101 has no oracle text, so this text and the set "m10" come from record 100, while the
  // listed id remains 101. That record's image_uris are not carried over.
  EXPECT_EQ(bolt["oracle_text"], "Deals 3 damage.");
  EXPECT_EQ(bolt["set"], "m10");
  EXPECT_FALSE(bolt.contains("image_uris"));
  EXPECT_EQ(bolt["definition_provenance"], Json::parse(R"({"source": "validated_local_lookup",
      "lookup_source_sha256": "abc", "lookup_updated_at": "2026-01-02"})"));

  Json verified = sample_games();
  // The verified token lifts the protection from id 200, so Soldier now gets a definition.
  verified[0]["actions"].push_back(Json::parse(R"({"is_token": true, "official_identity_status": "verified",
                                                   "arena_id": 200, "instance_id": 30})"));
  bool soldier = false;
  for (const Json& definition : public_card_definitions(verified, lookup)) soldier |= definition["arena_id"] == 200;
  EXPECT_TRUE(soldier);
}

// Gathered a game at a time, the candidates are those of the whole list,
// and give the same definitions.
TEST(CardIdentities, CandidatesGatheredGameByGameGiveTheSameDefinitions) {
  // Instance 9 is a Forest here but the protected token in the first game, and only this game
  // offers Forest as a candidate name. Protection carried between games in just one of the two
  // ways of gathering would make the names differ.
  Json games = sample_games();
  games.push_back(Json::parse(R"js({"game_id": "g2", "local_commander": "Lurrus",
      "actions": [{"card_name": "Forest", "arena_id": 600, "instance_id": 9},
                  {"card_name": "Soldier", "arena_id": 200, "instance_id": 31, "is_token": true,
                   "official_identity_status": "unknown"}]})js"));
  PublicCardCandidates candidates;
  for (const Json& game : games) add_public_card_candidates(game, candidates);
  EXPECT_EQ(candidates.arena_ids, candidate_public_card_ids(games));
  EXPECT_EQ(candidates.names, candidate_public_card_names(games));
  const CardLookup lookup = sample_lookup();
  EXPECT_EQ(public_card_definitions(candidates, lookup), public_card_definitions(games, lookup));
}

TEST(CardIdentities, AnUnreadableLookupGivesNone) {
  testing::TempFolder folder;
  EXPECT_FALSE(load_definition_lookup(folder / "missing.json"));
  // The array is never closed, so this file can be read but not parsed, unlike the missing one
  // above.
  write_file(folder / "bad.json", "[1, 2");
  EXPECT_FALSE(load_definition_lookup(folder / "bad.json"));
}

}  // namespace
}  // namespace tovrin
