// Observed opponent cards: which sightings count, the minimum distinct
// copies over snapshots, grouping by folded name, classifications, partner
// commanders, and the text rendering.
#include "packages/opponent_cards.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// A zero instance leaves instance_id out of the row altogether, so two rows made without one carry
// nothing that shows they were different objects. The turn is fixed at 2, because these tests vary
// only who acted, how, and with which card.
Json action(const char* type, const char* actor, const char* card, long long instance = 0) {
  Json row = {{"action_type", type}, {"actor_name", actor}, {"card_name", card}, {"turn_number", 2}};
  if (instance) row["instance_id"] = instance;
  return row;
}

// The battlefield is the only zone filled here. A test that needs a hand or a library writes its
// snapshot out by hand.
Json snapshot(long long turn, Json battlefield) {
  return {{"turn_number", turn}, {"zones", {{"battlefield", std::move(battlefield)}}}};
}

// The default controller matches the "Rival" that the games give as opponent_name. Each object
// starts with arena_id 70 and no owner, confidence or token mark, so a test sets only the field it
// is about.
Json object(const char* name, long long instance, const char* controller = "Rival") {
  return {{"card_name", name}, {"instance_id", instance}, {"controller", controller}, {"arena_id", 70}};
}

// The one card of the one game, or null.
Json only_card(const Json& game) {
  // A card count other than one yields a null Json, so a wrong grouping shows up as a missing card
  // instead of as values read from the first of several rows.
  const Json observed = observed_opponent_cards(Json::array({game}));
  return observed[0]["cards"].size() == 1 ? observed[0]["cards"][0] : Json();
}

// The copy count is the highest number of different instances in a single snapshot, while each
// appearance adds a sighting. Instance 5 in three snapshots gives 1 copy and 3 sightings;
// instances 5 and 6 together give 2 and 2. Two casts without instance ids prove only 1 copy, since
// one card could have been cast twice.
TEST(OpponentCards, CopiesAreTheMostInstancesOneSnapshotShows) {
  struct Case {
    const char* name;
    Json game;
    long long copies;
    std::size_t sightings;
  };
  const Case cases[] = {
      {"one instance over three snapshots",
       {{"opponent_name", "Rival"},
        {"replay",
         {{"snapshots", Json::array({snapshot(3, {object("Bear", 5)}), snapshot(4, {object("Bear", 5)}),
                                     snapshot(5, {object("Bear", 5)})})}}}},
       1,
       3},
      {"two instances in one snapshot",
       {{"opponent_name", "Rival"},
        {"replay", {{"snapshots", Json::array({snapshot(3, {object("Bear", 5), object("Bear", 6)})})}}}},
       2,
       2},
      {"cast twice, never on the battlefield",
       {{"opponent_name", "Rival"},
        {"actions", Json::array({action("spell_cast", "Rival", "Shock"), action("spell_cast", "Rival", "Shock")})}},
       1,
       2},
      {"letter case and a trailing blank are one card",
       {{"opponent_name", "Rival"},
        {"actions", Json::array({action("spell_cast", "Rival", "Shock"), action("damage", "Rival", "shock ")})}},
       1,
       2},
  };
  for (const Case& c : cases) {
    const Json card = only_card(c.game);
    // The assertion ends the test at the first case without exactly one card, because the lookups
    // by key below need an object.
    ASSERT_TRUE(card.is_object()) << c.name;
    EXPECT_EQ(card["minimum_distinct_copies_observed"], c.copies) << c.name;
    EXPECT_EQ(card["sighting_count"], c.sightings) << c.name;
  }
  // Index 3 is the letter-case game, so this line depends on the order of the table. The group
  // shows "Shock", the spelling of its first sighting, and not the later "shock ".
  EXPECT_EQ(only_card(cases[3].game)["card_name"], "Shock");
}

// Each row breaks a single rule, so a lost check lets a recognisable name through: the player's
// own cast, a draw, an empty name, the hand, the library, an unresolved identity, and an object
// that "Me" controls. The game still gets its entry, with a count of 0 and an empty card array.
TEST(OpponentCards, OnlyPublicSightingsOfTheOpponentCount) {
  Json hidden = object("Secret", 8);
  hidden["confidence"] = "hidden_or_unresolved";
  const Json game = {
      {"game_id", "g1"},
      {"opponent_name", "Rival"},
      {"actions", Json::array({action("spell_cast", "Me", "Bolt"), action("card_drawn", "Rival", "Draw"),
                               action("spell_cast", "Rival", "")})},
      {"replay",
       {{"snapshots", Json::array({{{"turn_number", 1},
                                    {"zones",
                                     {{"hand", {object("InHand", 1)}},
                                      {"library", {object("OnTop", 2)}},
                                      {"battlefield", {hidden, object("Mine", 3, "Me"), object("", 4)}}}}}})}}}};
  const Json observed = observed_opponent_cards(Json::array({game}));
  EXPECT_EQ(observed[0]["observed_card_count"], 0);
  EXPECT_EQ(observed[0]["cards"], Json::array());
  EXPECT_EQ(observed[0]["partial_list"], true);
  EXPECT_EQ(observed_opponent_cards_text(observed),
            "Observed Opponent Cards\n\nThese are partial public observations, not complete opponent decklists.\n\n"
            "Game: g1\nOpponent: Rival\n- No identified public opponent cards were observed.\n\n"
            "Count legend: the number in parentheses is the minimum distinct copies publicly observed, not "
            "sightings, registered deck quantity, or inferred copies.");
}

TEST(OpponentCards, ClassificationsIdsAndCommanders) {
  Json token = object("Soldier", 11);
  token["is_token"] = true;
  Json unmarked = object("Goblin", 12);  // the actions know it is a token
  // This Angel is controlled by Rival but owned by Me, and its arena_id differs from that of the
  // second Angel, so the merged group must cope with both differences.
  Json stolen = object("Angel", 13);
  stolen["owner"] = "Me";
  stolen["arena_id"] = 71;
  Json angel = object("Angel", 14);
  // Instance 12 links this row to the unmarked Goblin on the battlefield, which is how the Goblin
  // ends up classified as a token.
  Json created = action("token_created", "Rival", "Goblin", 12);
  created["is_token"] = true;
  // The commander text names two cards but comes with one arena id. Nothing says which of the two
  // 900 belongs to, so the Tymna observation below expects null.
  const Json game = {{"opponent_name", "Rival"},
                     {"opponent_commander", "Tymna / Kraum"},
                     {"opponent_commander_arena_id", 900},
                     {"actions", Json::array({created})},
                     {"replay", {{"snapshots", Json::array({snapshot(2, {token, unmarked, stolen, angel})})}}}};
  const Json cards = observed_opponent_cards(Json::array({game}))[0]["cards"];
  std::vector<std::string> names;
  for (const Json& card : cards) names.push_back(card["card_name"]);
  // Cards from snapshots, actions and the commander field come out in one list sorted by name. The
  // indexes used below rest on this order.
  EXPECT_EQ(names, (std::vector<std::string>{"Angel", "Goblin", "Kraum", "Soldier", "Tymna"}));
  EXPECT_EQ(cards[0]["classifications"], Json::parse(R"(["controlled_not_proven_owned", "observed card"])"));
  // With two different ids in the group, the single arena_id stays null and arena_ids lists both.
  // Instances 13 and 14 share a snapshot, which gives 2 copies.
  EXPECT_TRUE(cards[0]["arena_id"].is_null());
  EXPECT_EQ(cards[0]["arena_ids"], Json::parse("[70, 71]"));
  EXPECT_EQ(cards[0]["minimum_distinct_copies_observed"], 2);
  EXPECT_EQ(cards[1]["classifications"], Json::parse(R"(["token"])"));
  EXPECT_EQ(cards[3]["classifications"], Json::parse(R"(["token"])"));
  EXPECT_EQ(cards[4]["observations"][0], Json::parse(R"({"card_name": "Tymna", "arena_id": null, "instance_id": null,
                            "basis": "identified commander", "turn_number": null, "zone": "command",
                            "classification": "commander", "confidence": "observed_public_identity"})"));
  EXPECT_EQ(cards[3]["observations"][0]["snapshot_index"], 0);
  EXPECT_EQ(cards[3]["observations"][0]["turn_number"], 2);

  // A lone commander does take the id 900. With no opponent_name the placeholder "Unknown
  // opponent" stands in, and an action whose actor bears that same text still counts as the
  // opponent's.
  const Json single = {{"opponent_commander", "Atraxa"},
                       {"opponent_commander_arena_id", 900},
                       {"actions", Json::array({action("spell_cast", "Unknown opponent", "Bolt")})}};
  const Json observed = observed_opponent_cards(Json::array({single}));
  EXPECT_EQ(observed[0]["opponent_name"], "Unknown opponent");
  EXPECT_TRUE(observed[0]["game_id"].is_null());
  EXPECT_EQ(observed[0]["cards"][0]["arena_id"], 900);
  EXPECT_EQ(observed[0]["cards"][1]["card_name"], "Bolt");
  EXPECT_NE(
      observed_opponent_cards_text(observed).find("Game: Unknown\nOpponent: Unknown opponent\n"
                                                  "- Atraxa (1) \u2014 commander\n- Bolt (1) \u2014 observed card\n"),
      std::string::npos);
}

}  // namespace
}  // namespace tovrin
