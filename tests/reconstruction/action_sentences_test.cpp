// Display identity and the one sentence per action: what players read.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "reconstruction/action_sentences.h"

namespace tovrin {
namespace {

// Malformed JSON in a case throws here, so a typing mistake fails the test instead of passing as
// an empty action.
Json action(const char* text) { return Json::parse(text); }

// One action as JSON text, with the three members its identity must have.
struct IdentityCase {
  const char* action;
  const char* display_name;
  const char* source;
  const char* status;
};

// The first source that gives a name wins: a card name, even for a token; then a token's subtypes
// together with the word token; then its card types in lower case; then "unresolved token".
// Without a card name, an object not marked as a token is "an unknown object", whatever types were
// observed on it.
TEST(DescriptiveIdentity, NamesCardsTokensAndUnresolvedObjects) {
  // Prefixes such as SubType_ are cut and repeats dropped, so SubType_Goblin, Goblin and
  // SubType_Warrior give "Goblin Warrior". The size needs both power and toughness: 3 and null
  // give none, while 0 and 0 count as observed and read 0/0. Subtypes that are not a list, blank
  // type names and an empty card name are treated as missing.
  const std::vector<IdentityCase> cases = {
      {R"({"card_name":"Goblin Chieftain","is_token":true,"observed_subtypes":["Goblin"]})", "Goblin Chieftain",
       "card_database_lookup", "verified"},
      {R"({"is_token":true,"observed_subtypes":["Goblin"],"observed_card_types":["Creature"],
           "observed_power":1,"observed_toughness":1})",
       "Goblin token observed as 1/1", "arena_observed_token_metadata", "unknown"},
      {R"({"is_token":true,"observed_subtypes":["SubType_Goblin","Goblin","SubType_Warrior"],
           "observed_card_types":["CardType_Creature"],"observed_power":2.0,"observed_toughness":2.5})",
       "Goblin Warrior token observed as 2/2.5", "arena_observed_token_metadata", "unknown"},
      {R"({"is_token":true,"observed_card_types":["Creature"]})", "creature token", "arena_observed_token_metadata",
       "unknown"},
      {R"({"is_token":true,"observed_card_types":["Creature"],"observed_power":3,"observed_toughness":null})",
       "creature token", "arena_observed_token_metadata", "unknown"},
      {R"({"is_token":true,"observed_card_types":["Artifact"]})", "artifact token", "arena_observed_token_metadata",
       "unknown"},
      {R"({"is_token":true,"observed_card_types":["Artifact","Creature"],"observed_power":0,"observed_toughness":0})",
       "artifact creature token observed as 0/0", "arena_observed_token_metadata", "unknown"},
      {R"({"is_token":true,"observed_subtypes":"Goblin","observed_card_types":[" ",""]})", "unresolved token",
       "arena_observed_token_metadata", "unknown"},
      {R"({"is_token":true})", "unresolved token", "arena_observed_token_metadata", "unknown"},
      {R"({"observed_subtypes":["Goblin"],"observed_card_types":["Creature"]})", "an unknown object", "unresolved",
       "unknown"},
      {R"({"card_name":"","is_token":false})", "an unknown object", "unresolved", "unknown"},
      {R"({})", "an unknown object", "unresolved", "unknown"},
  };
  for (const auto& c : cases) {
    Json identity = descriptive_identity(action(c.action));
    // Comparing the dumped text checks the order of the members as well as their values.
    EXPECT_EQ(identity.dump(), Json({{"display_name", c.display_name},
                                     {"display_identity_source", c.source},
                                     {"official_identity_status", c.status}})
                                   .dump())
        << c.action;
  }
}

// One action, the local player's name if it is known, and the sentence expected from the two.
struct SentenceCase {
  const char* action;
  std::optional<std::string> player;
  const char* sentence;
};

// action_type picks the wording, and a missing part gets a fixed phrase instead of failing:
// "Unknown player" for the actor, "Unknown target" for the target and "an unknown object" for the
// card. In a draw the last becomes "an unknown card", even for a token whose types were observed,
// which elsewhere would be described by them.
TEST(ActionSentence, TellsEveryKindOfActionInOneSentence) {
  const std::optional<std::string> none;
  // This name turns the actor into "You". A target keeps its name even when it is the same player,
  // so damage to Tester reads "to Tester" with this name given.
  const std::optional<std::string> me = std::string("Tester");
  // A missing amount is treated by kind. Counters fall back to 1, also for an amount of 0, and an
  // empty or missing detail reads "named". Damage and life changes say "Unknown" instead, since a
  // guessed number would be wrong, and a life change keeps its sign, as in -3. A draw prefers the
  // actor to the active player when both are present.
  const std::vector<SentenceCase> cases = {
      // Draws: a hidden card stays hidden, a drawer without actor is the active player.
      {R"({"action_type":"card_drawn","actor_name":"Rival","card_name":"Fog"})", none, "Rival drew Fog."},
      {R"({"action_type":"card_drawn","actor_name":"Rival"})", none, "Rival drew an unknown card."},
      {R"({"action_type":"card_drawn","active_player":"Rival","actor_name":null})", none,
       "Rival drew an unknown card."},
      {R"({"action_type":"card_drawn","active_player":"Rival","actor_name":"Tester","card_name":"Fog"})", me,
       "You drew Fog."},
      {R"({"action_type":"card_drawn","is_token":true,"observed_card_types":["Artifact"]})", none,
       "Unknown player drew an unknown card."},
      {R"({"action_type":"spell_cast","active_player":"Rival"})", none, "Unknown player cast an unknown object."},
      // The local player reads "You" only when the name is given.
      {R"({"action_type":"spell_cast","actor_name":"Tester","card_name":"Goblin Chieftain"})", me,
       "You cast Goblin Chieftain."},
      {R"({"action_type":"spell_cast","actor_name":"Tester","card_name":"Goblin Chieftain"})", none,
       "Tester cast Goblin Chieftain."},
      {R"({"action_type":"land_played","actor_name":"Tester","card_name":"Mountain"})", me, "You played Mountain."},
      {R"({"action_type":"spell_countered","actor_name":"Tester","card_name":"Cancel","target_name":"Shock"})", me,
       "Cancel countered Shock."},
      {R"({"action_type":"spell_countered","card_name":"Cancel"})", none, "Cancel countered Unknown target."},
      {R"({"action_type":"counter_added","target_name":"Tester","card_name":"Ajani","amount":2,"detail":"+1/+1"})", me,
       "Tester gained 2 +1/+1 counter(s)."},
      {R"({"action_type":"counter_added","amount":2})", none, "Unknown target gained 2 named counter(s)."},
      {R"({"action_type":"counter_added","target_name":"Bear","amount":0,"detail":""})", none,
       "Bear gained 1 named counter(s)."},
      {R"({"action_type":"counter_removed","target_name":"Bear","detail":"loyalty"})", none,
       "Bear lost 1 loyalty counter(s)."},
      {R"({"action_type":"characteristics_modified","card_name":"Anthem","target_name":"Bear","detail":"effective 3/3"})",
       none, "Anthem modified Bear to effective 3/3."},
      {R"({"action_type":"characteristics_modified","target_name":"Bear"})", none,
       "an unknown object modified Bear to new observed characteristics."},
      {R"({"action_type":"ability_activated","actor_name":"Rival","card_name":"Prodigal Pyromancer"})", me,
       "Rival activated an ability of Prodigal Pyromancer."},
      {R"({"action_type":"attacker_declared","actor_name":"Tester","card_name":"Goblin Chieftain"})", me,
       "You attacked with Goblin Chieftain."},
      {R"({"action_type":"blocker_declared","actor_name":"Rival","card_name":"Wall","target_name":"Goblin Chieftain"})",
       me, "Rival blocked with Wall against Goblin Chieftain."},
      {R"({"action_type":"damage","card_name":"Shock","target_name":"Tester","amount":2})", me,
       "Shock dealt 2 damage to Tester."},
      {R"({"action_type":"damage","card_name":"Shock","target_name":"Rival"})", none,
       "Shock dealt Unknown damage to Rival."},
      {R"({"action_type":"life_change","card_name":"Shock","target_name":"Rival","amount":-3})", none,
       "Rival life changed by -3 from Shock."},
      {R"({"action_type":"life_change","target_name":"Rival","amount":null})", none,
       "Rival life changed by Unknown from an unknown object."},
      {R"({"action_type":"card_moved_to_command_zone","card_name":"Krenko"})", none,
       "Krenko moved to the command zone."},
      {R"({"action_type":"permanent_sacrificed","card_name":"Food"})", none, "Food was sacrificed."},
      {R"({"action_type":"permanent_destroyed","card_name":"Bear"})", none, "Bear was destroyed."},
      {R"({"action_type":"card_exiled","card_name":"Bear"})", none, "Bear was exiled."},
      {R"({"action_type":"card_discarded","card_name":"Bear"})", none, "Bear was discarded."},
      {R"({"action_type":"card_returned","card_name":"Bear"})", none, "Bear was returned."},
      {R"({"action_type":"card_conjured","card_name":"Bear"})", none, "Bear was conjured."},
      {R"({"action_type":"mystery_move","actor_name":"Rival","card_name":"Bear"})", none,
       "Rival performed mystery move involving Bear."},
      {R"({"card_name":"Bear"})", none, "Unknown player performed Unknown action involving Bear."},
  };
  // The last two cases cover types without wording of their own: mystery_move is printed with its
  // underscore as a blank, and an action with no type at all reads "Unknown action". New types
  // therefore still give a sentence.
  for (const auto& c : cases) {
    EXPECT_EQ(action_sentence(action(c.action), c.player), c.sentence) << c.action;
  }
}

TEST(ActionActor, EmptyPlayerNameNeverReadsYou) {
  Json draw = action(R"({"action_type":"card_drawn","actor_name":""})");
  // Both names are empty and so equal, yet the result must not be "You": an empty name identifies
  // nobody. With no active player to fall back on either, the draw has an unknown player.
  EXPECT_EQ(action_actor(draw, std::string()), "Unknown player");
  EXPECT_EQ(action_actor(action(R"({"actor_name":"Rival"})"), std::string("Tester")), "Rival");
  // Only draws fall back to the active player.
  EXPECT_EQ(action_actor(action(R"({"action_type":"spell_cast","active_player":"Rival"})")), "Unknown player");
}

TEST(EvidenceReference, IsSequenceThenLine) {
  // The input has line first and an extra member; the result puts sequence first and drops the
  // rest.
  EXPECT_EQ(evidence_reference(action(R"({"line":40,"sequence":7,"card_name":"Bear"})")).dump(),
            R"({"sequence":7,"line":40})");
  // Missing members become null rather than being left out, so readers find both keys in either
  // case.
  EXPECT_EQ(evidence_reference(action(R"({})")).dump(), R"({"sequence":null,"line":null})");
}

TEST(GeneralNumberText, ShortestFormWithSixSignificantDigits) {
  // A whole number stored as a fraction loses its ".0"; this is why a power of 2.0 reads as 2 in a
  // token's size.
  EXPECT_EQ(general_number_text(Json(2.0)), "2");
  EXPECT_EQ(general_number_text(Json(-3)), "-3");
  EXPECT_EQ(general_number_text(Json(2.5)), "2.5");
  // One third has no end in decimal, so it stops after six digits.
  EXPECT_EQ(general_number_text(Json(1.0 / 3.0)), "0.333333");
  // Text is not converted, even when it looks like a number, and a boolean does not count as 1.
  // The nullopt lets a caller choose its own wording.
  EXPECT_EQ(general_number_text(Json("2")), std::nullopt);
  EXPECT_EQ(general_number_text(Json(true)), std::nullopt);
}

}  // namespace
}  // namespace tovrin
