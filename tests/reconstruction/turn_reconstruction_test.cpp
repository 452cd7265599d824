/*
 * Checks how an Arena log is turned into turns, numbered actions, life totals and integrity
 * diagnostics, and how those results are written as reports. The FixtureTurns tests read one
 * replay of a log on disk, built once as cards, log, details and games, where each step feeds the
 * next. The other tests mostly write a few messages into a MiniLog, pass it through replay() and
 * pick out actions with of_type(). Numbers expected from the fixture log follow its exact content,
 * so a change to that log or to its cards shifts counts, state ids and names in several tests at
 * once.
 */
#include "reconstruction/turn_reconstruction.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/files.h"
#include "reconstruction/turn_reports.h"
#include "support/json_keys.h"
#include "support/recon_fixture.h"

namespace tovrin {
namespace {

using tovrin::testing::keys_of;
using tovrin::testing::mini_game;
using tovrin::testing::MiniLog;
using tovrin::testing::recon_fixture_cards;

using tovrin::testing::RECON;

// --- the shared fixture ------------------------------------------------------

class FixtureTurns : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite. The order matters: the game details need the
  // log and the cards, and the turns need all three.
  static void SetUpTestSuite() {
    cards_ = new CardIndex(recon_fixture_cards());
    log_ = new LogSnapshot(LogSnapshot::open(RECON / "Player.log"));
    details_ = new std::vector<DetailedGame>(identify_game_details(*log_, *cards_));
    games_ = new std::vector<ActionGame>(reconstruct_turns(*log_, *cards_, *details_));
  }
  // Frees in the reverse order of creation, so no result outlives the inputs it was built from.
  static void TearDownTestSuite() {
    delete games_;
    delete details_;
    delete log_;
    delete cards_;
  }

  // Returns a reference into the shared games, valid until the suite is torn down. at() throws if
  // the replay gave no games, instead of reading past the end.
  static const ActionGame& brawl() { return games_->at(0); }

  // The pointers lead into game.actions, so the game must outlive the result and its actions must
  // not change meanwhile. That holds for brawl(); for a temporary game use of_type(), which
  // copies.
  static std::vector<const Json*> actions_of(const ActionGame& game, std::string_view type) {
    std::vector<const Json*> out;
    for (const Json& action : game.actions) {
      if (action["action_type"] == type) out.push_back(&action);
    }
    return out;
  }

  // Static because GoogleTest makes a new fixture object for each test, while the replay is to be
  // shared. Tests must leave these objects as they found them, or the outcome would depend on the
  // order of the tests.
  static CardIndex* cards_;
  static LogSnapshot* log_;
  static std::vector<DetailedGame>* details_;
  static std::vector<ActionGame>* games_;
};

CardIndex* FixtureTurns::cards_ = nullptr;
LogSnapshot* FixtureTurns::log_ = nullptr;
std::vector<DetailedGame>* FixtureTurns::details_ = nullptr;
std::vector<ActionGame>* FixtureTurns::games_ = nullptr;

// The size is asserted first so that the at() calls below have something to read. The second match
// holds two games, and each gets its own record with its own turn count.
TEST_F(FixtureTurns, OneActionGamePerDetailedGameInOrder) {
  ASSERT_EQ(games_->size(), 3u);
  EXPECT_EQ(games_->at(0).game_id(), "m1-brawl:g1");
  EXPECT_EQ(games_->at(1).game_id(), "m2-draft:g1");
  EXPECT_EQ(games_->at(2).game_id(), "m2-draft:g2");
  EXPECT_EQ(games_->at(1).turn_count(), 2u);
  EXPECT_EQ(games_->at(2).turn_count(), 1u);
}

// The keys of action_counts come in alphabetical order, so a sorted copy of ACTION_TYPES is
// compared with them. A type added to that list fails here until action_counts has a key for it as
// well.
TEST_F(FixtureTurns, BrawlGameHasSevenTurnsAndEveryActionType) {
  std::vector<long long> turns;
  for (const TurnRecord& turn : brawl().turns) turns.push_back(turn.turn_number);
  EXPECT_EQ(turns, (std::vector<long long>{1, 2, 3, 4, 5, 6, 7}));
  const Json counts = brawl().action_counts();
  std::vector<std::string> sorted_types = ACTION_TYPES;
  std::sort(sorted_types.begin(), sorted_types.end());
  EXPECT_EQ(keys_of(counts), sorted_types);
  EXPECT_EQ(brawl().action_count(), 56u);
}

// The keys are seat numbers written as strings. A loss known just from its annotation still counts
// in the final total; the "pending never shown" case further down shows the rule in small, where
// 20 and an annotated -2 give 18.
TEST_F(FixtureTurns, FinalLifeTotalsKeepThePendingAnnotatedLoss) {
  EXPECT_EQ(brawl().final_life_totals(), Json::parse(R"({"1":20,"2":0})"));
}

// Two kinds of rollback and one gap. Going back to state 41 succeeds and state 43 takes over;
// going back to 9999 finds no such state and gets a classification of its own; state 46 names 45
// as its predecessor, which was not seen. The rising line numbers prove the order in which they
// were met.
TEST_F(FixtureTurns, IntegrityDiagnosticsInTheOrderMet) {
  const Json& diagnostics = brawl().integrity_diagnostics;
  ASSERT_EQ(diagnostics.size(), 3u);
  EXPECT_EQ(diagnostics[0]["classification"], "rolled_back_state_branch");
  EXPECT_EQ(diagnostics[0]["rollback_target_state_id"], 41);
  EXPECT_EQ(diagnostics[0]["replacement_state_id"], 43);
  EXPECT_EQ(diagnostics[1]["classification"], "rollback_target_unavailable");
  EXPECT_EQ(diagnostics[1]["rollback_target_state_id"], 9999);
  EXPECT_EQ(diagnostics[1]["replacement_state_id"], 44);
  // Compares the key order too, not just the set of keys, so reordering the fields of this record
  // breaks the test.
  EXPECT_EQ(keys_of(diagnostics[2]),
            (std::vector<std::string>{"classification", "line", "game_state_id", "missing_predecessor_state_id",
                                      "evidence_class", "limitation"}));
  EXPECT_EQ(diagnostics[2]["game_state_id"], 46);
  EXPECT_EQ(diagnostics[2]["missing_predecessor_state_id"], 45);
  EXPECT_LT(diagnostics[0]["line"].get<long long>(), diagnostics[1]["line"].get<long long>());
  EXPECT_LT(diagnostics[1]["line"].get<long long>(), diagnostics[2]["line"].get<long long>());
}

TEST_F(FixtureTurns, QueuedRepeatOfALandPlayMakesOneForestPlay) {
  int forests = 0;
  // Each comparison adds 0 or 1, so this counts the Forest plays. Two would mean that a repeated
  // message was taken for a second play.
  for (const Json* action : actions_of(brawl(), "land_played")) forests += (*action)["card_name"] == "Forest";
  EXPECT_EQ(forests, 1);
}

// Numbers freed by a rollback are given out again, so the sequence still runs 1, 2, 3 and so on.
// The actions listed under the turns must add up to the total, which would fail if a turn kept
// entries for dropped actions.
TEST_F(FixtureTurns, RolledBackShockCastLeavesNoActionAndSequencesRunWithoutGaps) {
  for (const Json* action : actions_of(brawl(), "spell_cast")) EXPECT_NE((*action)["card_name"], "Shock");
  long long expected = 1;
  // The increment inside the macro is sound because EXPECT_EQ evaluates each argument once.
  for (const Json& action : brawl().actions) EXPECT_EQ(action["sequence"], expected++);
  std::size_t in_turns = 0;
  for (const TurnRecord& turn : brawl().turns) in_turns += turn.actions.size();
  EXPECT_EQ(in_turns, brawl().action_count());
}

// The observed total falls by 5, from 25 to 20, yet the amount is -2: the part covered by life
// annotations, here -3, is taken off first. The detail text keeps the whole observed change. With
// no annotation for the rest there is no known source, so the actor stays null.
TEST_F(FixtureTurns, ResidualLifeChangeNamesTheObservedTotals) {
  std::vector<const Json*> residual;
  for (const Json* action : actions_of(brawl(), "life_change")) {
    if ((*action)["identity_basis"] == "player_state_delta") residual.push_back(action);
  }
  ASSERT_EQ(residual.size(), 1u);
  const Json& action = *residual[0];
  EXPECT_EQ(action["detail"], "Observed player life total 25 -> 20; source not identified by Arena life annotation");
  EXPECT_EQ(action["amount"], -2);
  EXPECT_EQ(action["target_instance_id"], 1);
  EXPECT_EQ(action["target_name"], "Tester");
  EXPECT_EQ(action["actor_seat_id"], nullptr);
  EXPECT_EQ(action["evidence"], "players[].lifeTotal delta without matching AnnotationType_ModifiedLife");
}

// The object stays an ability in object_type and its own group id goes into detail, while the card
// name is taken from the source. identity_basis records that the name was reached that way.
TEST_F(FixtureTurns, ActivatedAbilitiesAreNamedByTheirSourceCard) {
  auto abilities = actions_of(brawl(), "ability_activated");
  ASSERT_EQ(abilities.size(), 2u);
  EXPECT_EQ((*abilities[0])["card_name"], "Marwyn, the Nurturer");
  EXPECT_EQ((*abilities[0])["arena_id"], 2001);
  EXPECT_EQ((*abilities[0])["detail"], "abilityGrpId=777");
  EXPECT_EQ((*abilities[0])["actor_name"], "Rival");
  EXPECT_EQ((*abilities[0])["identity_basis"], "ability_source");
  EXPECT_EQ((*abilities[0])["object_type"], "GameObjectType_Ability");
  EXPECT_EQ((*abilities[0])["confidence"], "medium");
  EXPECT_EQ((*abilities[1])["card_name"], "Krenko, Tin Street Kingpin");
  EXPECT_EQ((*abilities[1])["detail"], "abilityGrpId=778");
  EXPECT_EQ((*abilities[1])["actor_name"], "Tester");
  EXPECT_EQ((*abilities[1])["source_name"], "Krenko, Tin Street Kingpin");
}

TEST_F(FixtureTurns, FaceDownObjectIsNeverObserved) {
  for (const Json& observation : brawl().battlefield_observations) EXPECT_NE(observation["instance_id"], 270);
  // Keeps the loop above from passing just because there was nothing to look at.
  EXPECT_FALSE(brawl().battlefield_observations.empty());
}

// The drawn card is unknown, so nothing about the card can name the player; the owner of the
// receiving hand does. card_name stays null, and display_name holds the fallback text that readers
// see.
TEST_F(FixtureTurns, HiddenDrawIsActedByTheOwnerOfTheHand) {
  const Json& draw = *actions_of(brawl(), "card_drawn").at(0);
  EXPECT_EQ(draw["turn_number"], 2);
  EXPECT_EQ(draw["actor_name"], "Rival");
  EXPECT_EQ(draw["card_name"], nullptr);
  EXPECT_EQ(draw["display_name"], "an unknown object");
  EXPECT_EQ(draw["display_identity_source"], "unresolved");
}

// Two attackers and one blocker show the fields that combat adds. A token has no card name to
// show, so its label is built from the observed subtype and size, while the block names the
// attacker as its target.
TEST_F(FixtureTurns, CombatActionsCarryTheCombatNumber) {
  auto attacks = actions_of(brawl(), "attacker_declared");
  ASSERT_EQ(attacks.size(), 4u);
  EXPECT_EQ((*attacks[0])["card_name"], "Goblin Chieftain");
  EXPECT_EQ((*attacks[0])["combat_number"], 1);
  EXPECT_EQ((*attacks[1])["display_name"], "Goblin token observed as 1/1");
  EXPECT_EQ((*attacks[1])["is_token"], true);
  auto blocks = actions_of(brawl(), "blocker_declared");
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ((*blocks[0])["target_name"], "Goblin Chieftain");
  EXPECT_EQ((*blocks[0])["evidence"], "gameObject.blockState=BlockState_Blocking");
}

// One move makes two actions: first the destruction, then the arrival in the command zone. Both
// carry the same log line, as they come from the same event.
TEST_F(FixtureTurns, DestroyIntoTheCommandZoneMakesBothActionsInOrder) {
  const Json& actions = brawl().actions;
  auto command = std::find_if(actions.begin(), actions.end(),
                              [](const Json& a) { return a["action_type"] == "card_moved_to_command_zone"; });
  ASSERT_NE(command, actions.end());
  // Steps back to the neighbouring action, which relies on the destruction being recorded directly
  // before the command zone action.
  const Json& before = *(command - 1);
  EXPECT_EQ(before["action_type"], "permanent_destroyed");
  EXPECT_EQ(before["detail"], "Destroy");
  EXPECT_EQ(before["confidence"], "medium");
  EXPECT_EQ(before["source_name"], "Marwyn, the Nurturer");
  EXPECT_EQ((*command)["card_name"], "Krenko, Tin Street Kingpin");
  EXPECT_EQ((*command)["detail"], "Command zone");
  EXPECT_EQ((*command)["line"], before["line"]);
}

// The amount is a number while detail is text, hence 1 and "1" for the same counter. For a changed
// creature the record names the card that caused the change, Giant Growth, and detail gives the
// resulting size.
TEST_F(FixtureTurns, CounterAndCharacteristicActions) {
  auto added = actions_of(brawl(), "counter_added");
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ((*added[0])["amount"], 1);
  EXPECT_EQ((*added[0])["detail"], "1");
  EXPECT_EQ((*added[0])["instance_id"], 250);
  EXPECT_EQ((*added[0])["target_name"], "Marwyn, the Nurturer");
  auto removed = actions_of(brawl(), "counter_removed");
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ((*removed[0])["detail"], "");
  EXPECT_EQ((*removed[0])["instance_id"], 230);
  auto modified = actions_of(brawl(), "characteristics_modified");
  ASSERT_FALSE(modified.empty());
  EXPECT_EQ((*modified[0])["detail"], "effective 4/6");
  EXPECT_EQ((*modified[0])["card_name"], "Giant Growth");
  EXPECT_EQ((*modified[0])["actor_name"], "Rival");
}

// Turn information is merged from message to message, but a new phase that comes without a step
// must clear the old one. Otherwise the main phase would still be shown with the step Upkeep, and
// so would the land played in it.
TEST_F(FixtureTurns, PhaseWithoutStepKeyClearsTheStep) {
  const TurnRecord& first = brawl().turns.at(0);
  ASSERT_GE(first.phases.size(), 2u);
  EXPECT_EQ(first.phases[0]["phase_label"], "Beginning");
  EXPECT_EQ(first.phases[0]["step_label"], "Upkeep");
  EXPECT_EQ(first.phases[1]["phase"], "Phase_Main1");
  EXPECT_EQ(first.phases[1]["step"], nullptr);
  EXPECT_EQ(first.phases[1]["step_label"], nullptr);
  const Json& land = brawl().actions[0];
  EXPECT_EQ(land["phase_label"], "Precombat main");
  EXPECT_EQ(land["step_label"], nullptr);
}

// Key order is part of the output format. A game record starts with the keys of its game details,
// in their order, and then adds ten keys of its own.
TEST_F(FixtureTurns, RecordsHaveTheirKeysInOrder) {
  ASSERT_EQ(ACTION_RECORD_KEYS.size(), 37u);
  for (const Json& action : brawl().actions) EXPECT_EQ(keys_of(action), ACTION_RECORD_KEYS);
  const Json record = brawl().to_json();
  auto keys = keys_of(record);
  const auto detail_keys = keys_of(details_->at(0).to_json());
  // Must be an ASSERT: the comparison and the offset below walk through keys by the length of
  // detail_keys and would run past the end if it were shorter.
  ASSERT_EQ(keys.size(), detail_keys.size() + 10);
  EXPECT_TRUE(std::equal(detail_keys.begin(), detail_keys.end(), keys.begin()));
  EXPECT_EQ(std::vector<std::string>(keys.begin() + static_cast<long>(detail_keys.size()), keys.end()),
            (std::vector<std::string>{"action_evidence_schema", "turn_count", "turns", "actions",
                                      "battlefield_observations", "integrity_diagnostics", "action_count",
                                      "action_counts", "turn_presentation_schema", "turn_presentations"}));
  EXPECT_EQ(record["action_evidence_schema"], "tovrin-action-evidence/8");
  EXPECT_EQ(keys_of(record["turns"][0]),
            (std::vector<std::string>{"turn_number", "active_seat_id", "active_player", "phases", "actions"}));
  // A TurnRecord holds positions in the actions list, but its JSON form holds the full actions, so
  // the same record appears in both places.
  EXPECT_EQ(record["turns"][0]["actions"][0], record["actions"][0]);
}

// Reconciliation uses the replayed actions to refine how the game ended: seat 2 finishes on 0
// life, so game_rule_loss becomes life_total_loss. The action game holds the details from before
// that step.
TEST_F(FixtureTurns, ActionGameKeepsTheDetailsAsTheyWereBeforeReconciliation) {
  EXPECT_EQ(brawl().details["ending_type"], "game_rule_loss");
  // Works on a copy, since reconciliation changes its argument in place and the details are shared
  // by the suite. The last line of the test confirms that the shared ones are untouched.
  auto details = *details_;
  reconcile_game_details_with_action_evidence(details, action_games_json(*games_));
  EXPECT_EQ(details[0].ending_type, "life_total_loss");
  EXPECT_EQ(details[0].final_life_totals, Json::parse(R"({"1":20,"2":0})"));
  EXPECT_EQ(details_->at(0).ending_type, "game_rule_loss");
}

TEST_F(FixtureTurns, ReportsListEveryActionAndGame) {
  // The process id in the folder name keeps test processes that run at the same time from writing
  // into each other's reports.
  const auto folder = std::filesystem::temp_directory_path() / ("tovrin-turn-reports-" + std::to_string(::getpid()));
  write_turn_reports(*games_, folder / "turn-actions");
  const std::string csv = read_file(folder / "turn-actions" / "actions.csv");
  EXPECT_EQ(csv.substr(0, csv.find("\r\n")),
            "game_id,sequence,line,timestamp_local,turn_number,active_player,phase_label,step_label,action_type,"
            "actor_name,instance_id,arena_id,card_name,target_name,amount,confidence,evidence");
  // One header line plus the actions of the three games, 56, 3 and 1, make 61 lines. Lines end in
  // a carriage return and a line feed, so counting line feeds is enough.
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 1 + 56 + 3 + 1);
  const Json list = Json::parse(read_file(folder / "turn-actions" / "turn_actions.json"));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["action_count"], 56);
  EXPECT_TRUE(std::filesystem::exists(folder / "turn-actions" / "GAME_1_TURN_BY_TURN.md"));
  EXPECT_TRUE(std::filesystem::exists(folder / "turn-actions" / "GAME_2_TURN_BY_TURN.md"));
  // The CSV and the JSON list cover all three games, while a turn-by-turn document is expected
  // just for the first two.
  EXPECT_FALSE(std::filesystem::exists(folder / "turn-actions" / "GAME_3_TURN_BY_TURN.md"));
  const std::string report = read_file(folder / "turn-actions" / "MILESTONE6_REPORT.md");
  // The row repeats the turn count and the action count checked above, 7 and 56, so the report and
  // the replay must agree.
  EXPECT_NE(report.find("| `m1-brawl:g1` | Rival | 7 | 56 | win |"), std::string::npos);
  EXPECT_NE(report.find("| `m2-draft:g1` | Drafter | 2 | 3 | loss |"), std::string::npos);
  EXPECT_NE(report.find("## Interpretation limits"), std::string::npos);
  std::filesystem::remove_all(folder);
}

// --- focused logs --------------------------------------------------------------

ActionGame replay(const MiniLog& mini, const CardIndex& cards = CardIndex{}) {
  // The snapshot is gone when this function returns, so the ActionGame has to own its data. With
  // the default empty card index, nothing can be named from a card list, and names come from the
  // log alone.
  LogSnapshot log = LogSnapshot::from_bytes(mini.text);
  return reconstruct_game_turns(log, cards, mini_game());
}

// Leaves out the step, so a message with this block also clears a step set earlier. Tests that
// need a step write the block by hand.
Json turn(int number, int active, const char* phase = "Phase_Main1") {
  return {{"turnNumber", number}, {"activePlayer", active}, {"phase", phase}};
}

// One entry of a message's players list. A seat that is missing from a later message keeps the
// total it had.
Json life(int seat, int total) { return {{"systemSeatNumber", seat}, {"lifeTotal", total}}; }

// The amount is signed, so a loss is negative. Values sit in the log's own shape, a list of key
// and value entries where even a single number is wrapped in an array.
Json modified_life(int id, int affector, int seat, int amount) {
  return {{"id", id},
          {"type", {"AnnotationType_ModifiedLife"}},
          {"affectorId", affector},
          {"affectedIds", {seat}},
          {"details", {{{"key", "life"}, {"valueInt32", {amount}}}}}};
}

// Returns copies, unlike actions_of(), so it can be called on the temporary result of replay().
std::vector<Json> of_type(const ActionGame& game, std::string_view type) {
  std::vector<Json> out;
  for (const Json& action : game.actions) {
    if (action["action_type"] == type) out.push_back(action);
  }
  return out;
}

// One row of the life table: the messages to play and what must come out. residuals lists the
// expected amounts that no annotation explains, in order, and annotated_count counts the other
// life changes.
struct LifeCase {
  const char* name;
  std::vector<Json> messages;  // after a first message showing 20 and 20 in turn 1
  std::vector<long long> residuals;
  long long annotated_count;
  Json final_totals;
};

// A change of total is compared with the annotated changes, and just the difference becomes an
// extra action. From 20 to 17 with -3 annotated leaves nothing, even when the annotation comes a
// message earlier. From 20 to 15 with -3 annotated leaves -2. From 20 to 24 with no annotation
// leaves the full 4. An annotated -2 that no total ever confirms still lowers the final total to
// 18.
TEST(TurnReplayLife, ReconcilesTotalsWithLifeAnnotations) {
  const std::vector<LifeCase> cases = {
      {"same message",
       {{{"players", {life(2, 17)}}, {"annotations", {modified_life(5, 0, 2, -3)}}}},
       {},
       1,
       Json::parse(R"({"1":20,"2":17})")},
      {"later message",
       {{{"annotations", {modified_life(5, 0, 2, -3)}}}, {{"players", {life(2, 17)}}}},
       {},
       1,
       Json::parse(R"({"1":20,"2":17})")},
      {"residual",
       {{{"players", {life(2, 15)}}, {"annotations", {modified_life(5, 0, 2, -3)}}}},
       {-2},
       1,
       Json::parse(R"({"1":20,"2":15})")},
      {"pending never shown",
       {{{"annotations", {modified_life(5, 0, 2, -2)}}}},
       {},
       1,
       Json::parse(R"({"1":20,"2":18})")},
      {"no annotation at all", {{{"players", {life(1, 24)}}}}, {4}, 0, Json::parse(R"({"1":24,"2":20})")},
  };
  for (const LifeCase& c : cases) {
    SCOPED_TRACE(c.name);
    MiniLog mini;
    // Gives both seats a starting total. The first total seen for a seat is no change, so this
    // message must not make a life_change action.
    mini.message({{"turnInfo", turn(1, 1)}, {"players", {life(1, 20), life(2, 20)}}});
    for (const Json& message : c.messages) mini.message(message);
    const ActionGame game = replay(mini);
    std::vector<long long> residuals;
    long long annotated = 0;
    for (const Json& action : of_type(game, "life_change")) {
      // Both kinds share the action type life_change, and identity_basis is what tells an inferred
      // change from an annotated one.
      if (action["identity_basis"] == "player_state_delta") {
        residuals.push_back(action["amount"].get<long long>());
      } else {
        ++annotated;
      }
    }
    EXPECT_EQ(residuals, c.residuals);
    EXPECT_EQ(annotated, c.annotated_count);
    EXPECT_EQ(game.final_life_totals(), c.final_totals);
  }
  // Replays the residual case once more for its wording: the text names the whole observed change,
  // 20 to 15, although the amount is just -2.
  MiniLog mini;
  mini.message({{"turnInfo", turn(1, 1)}, {"players", {life(1, 20), life(2, 20)}}});
  mini.message({{"players", {life(2, 15)}}, {"annotations", {modified_life(5, 0, 2, -3)}}});
  EXPECT_EQ(of_type(replay(mini), "life_change")[0]["detail"],
            "Observed player life total 20 -> 15; source not identified by Arena life annotation");
}

// The category decides which action comes out, for example PlayLand a land_played and CastSpell a
// spell_cast. The affector is a Json so that a caller can pass nullptr.
Json zone_transfer(int id, const char* category, Json affector, int affected, int destination) {
  Json annotation = {
      {"id", id},
      {"type", {"AnnotationType_ZoneTransfer"}},
      {"affectedIds", {affected}},
      {"details",
       {{{"key", "category"}, {"valueString", {category}}}, {{"key", "zone_dest"}, {"valueInt32", {destination}}}}}};
  // With a null affector the key is left out altogether, which forces the replay to find the actor
  // some other way.
  if (!affector.is_null()) annotation["affectorId"] = affector;
  return annotation;
}

// The second message repeats both annotations with the same ids. The zone transfer counts once,
// while the damage counts both times. Damage names the seat 2 as its target, shown as "You", and
// its actor follows from object 50, which seat 1 controls.
TEST(TurnReplayActions, QueuedZoneTransferRepeatIsOneActionButDamageRepeats) {
  Json damage = {{"id", 9},
                 {"type", {"AnnotationType_DamageDealt"}},
                 {"affectorId", 50},
                 {"affectedIds", {2}},
                 {"details", {{{"key", "damage"}, {"valueInt32", {3}}}}}};
  Json cast = zone_transfer(8, "CastSpell", 1, 50, 7);
  MiniLog mini;
  mini.message({{"turnInfo", turn(1, 1)},
                {"gameObjects", {{{"instanceId", 50}, {"controllerSeatId", 1}, {"ownerSeatId", 1}, {"zoneId", 7}}}},
                {"annotations", {cast, damage}}});
  mini.message({{"gameStateId", 1}, {"annotations", {cast, damage}}}, "GREMessageType_QueuedGameStateMessage");
  const ActionGame game = replay(mini);
  EXPECT_EQ(of_type(game, "spell_cast").size(), 1u);
  ASSERT_EQ(of_type(game, "damage").size(), 2u);
  EXPECT_EQ(of_type(game, "damage")[0]["amount"], 3);
  EXPECT_EQ(of_type(game, "damage")[0]["target_name"], "You");
  EXPECT_EQ(of_type(game, "damage")[0]["actor_name"], "Me");
}

// Object 99 is never described and the transfer has no affector, so the actor must come from
// elsewhere. The owner of the hand wins, even when the other seat is active. Without an owner the
// active seat is used, but just in the draw step; in a main phase the actor stays null.
TEST(TurnReplayActions, DrawActorFallsBackToTheHandOwnerThenTheActiveSeat) {
  struct Case {
    const char* name;
    Json zones;
    Json turn_info;
    Json actor;
  };
  const std::vector<Case> cases = {
      {"owner of the hand",
       {{{"zoneId", 35}, {"type", "ZoneType_Hand"}, {"ownerSeatId", 2}}},
       {{"turnNumber", 2}, {"activePlayer", 1}, {"phase", "Phase_Main1"}},
       "You"},
      {"active seat in the draw step",
       {{{"zoneId", 35}, {"type", "ZoneType_Hand"}}},
       {{"turnNumber", 2}, {"activePlayer", 2}, {"phase", "Phase_Beginning"}, {"step", "Step_Draw"}},
       "You"},
      {"nobody outside the draw step",
       {{{"zoneId", 35}, {"type", "ZoneType_Hand"}}},
       {{"turnNumber", 2}, {"activePlayer", 2}, {"phase", "Phase_Main1"}},
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MiniLog mini;
    mini.message(
        {{"turnInfo", c.turn_info}, {"zones", c.zones}, {"annotations", {zone_transfer(3, "Draw", nullptr, 99, 35)}}});
    const auto draws = of_type(replay(mini), "card_drawn");
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0]["actor_name"], c.actor);
  }
}

TEST(TurnReplayActions, RepeatedAttackStateIsOneAttackPerCombat) {
  Json attacker = {{"instanceId", 40}, {"controllerSeatId", 1}, {"attackState", "AttackState_Attacking"}};
  MiniLog mini;
  mini.message({{"turnInfo", turn(3, 1, "Phase_Combat")}, {"gameObjects", {attacker}}});
  // Changes the step alone, so the phase is still combat and the combat is the same one. The
  // attack state seen again must not make a second attack.
  mini.message({{"turnInfo", {{"step", "Step_DeclareBlock"}}}, {"gameObjects", {attacker}}});
  // The creature still carries its attack state after combat, which must not count as an attack.
  // Leaving the combat phase is also what makes the next one a new combat.
  mini.message({{"turnInfo", {{"phase", "Phase_Main2"}}}, {"gameObjects", {attacker}}});
  mini.message({{"turnInfo", {{"phase", "Phase_Combat"}}}, {"gameObjects", {attacker}}});
  mini.message({{"turnInfo", turn(4, 2, "Phase_Combat")}, {"gameObjects", {attacker}}});
  const auto attacks = of_type(replay(mini), "attacker_declared");
  ASSERT_EQ(attacks.size(), 3u);
  EXPECT_EQ(attacks[0]["combat_number"], 1);
  // The second combat of turn 3 reports the creature again, and the first
  // combat of turn 4 counts from 1.
  EXPECT_EQ(attacks[1]["combat_number"], 2);
  EXPECT_EQ(attacks[2]["combat_number"], 1);
  EXPECT_EQ(attacks[2]["turn_number"], 4);
}

// The annotated loss comes before a turn is known, so it makes no action, yet it lowers the total
// from 20 to 19. Turns are created from the numbers seen: 1 and 3 exist without actions, and no
// turn 2 is filled in.
TEST(TurnReplayActions, NothingIsRecordedBeforeTheFirstTurnAndEmptyTurnsExist) {
  MiniLog mini;
  mini.message({{"players", {life(1, 20)}}, {"annotations", {modified_life(1, 0, 1, -1)}}});
  mini.message({{"turnInfo", turn(1, 1)}});
  mini.message({{"turnInfo", turn(3, 1)}});
  const ActionGame game = replay(mini);
  EXPECT_EQ(game.action_count(), 0u);
  ASSERT_EQ(game.turn_count(), 2u);
  EXPECT_EQ(game.turns[1].turn_number, 3);
  EXPECT_EQ(game.turns[1].active_player, "Me");
  EXPECT_EQ(game.final_life_totals(), Json::parse(R"({"1":19})"));
}

// State 9 is not reported, because the log may start in the middle of a game and the first state
// has nothing before it. State 11 follows 10 as it should. State 13 names the unseen 12, and its
// repeat adds nothing, as that pair is already reported.
TEST(TurnReplayIntegrity, MissingPredecessorsAreReportedOncePerPairAfterTheFirstState) {
  MiniLog mini;
  mini.message({{"gameStateId", 10}, {"prevGameStateId", 9}, {"turnInfo", turn(1, 1)}});
  mini.message({{"gameStateId", 11}, {"prevGameStateId", 10}});
  mini.message({{"gameStateId", 13}, {"prevGameStateId", 12}});
  mini.message({{"gameStateId", 13}, {"prevGameStateId", 12}});
  const ActionGame game = replay(mini);
  ASSERT_EQ(game.integrity_diagnostics.size(), 1u);
  EXPECT_EQ(game.integrity_diagnostics[0]["classification"], "missing_predecessor_state");
  // Each MiniLog message takes one line, so the line number tells which message was meant, here
  // the third.
  EXPECT_EQ(game.integrity_diagnostics[0]["line"], 3);
  EXPECT_EQ(game.integrity_diagnostics[0]["missing_predecessor_state_id"], 12);
}

// prevGameStateId names the state that the undo returns to. Going back to state 1 drops both
// casts, from states 2 and 3, and also turn 2, which began in state 3. The discard in the undo
// message itself then belongs to turn 1 and takes sequence 2, the number the first cast had.
TEST(TurnReplayIntegrity, UndoDropsLaterActionsAndTurnsAndReusesSequenceNumbers) {
  Json hand_card = {{"instanceId", 60}, {"controllerSeatId", 1}, {"ownerSeatId", 1}};
  MiniLog mini;
  mini.message({{"gameStateId", 1},
                {"turnInfo", turn(1, 1)},
                {"gameObjects", {hand_card}},
                {"annotations", {zone_transfer(1, "PlayLand", 1, 60, 28)}}});
  mini.message(
      {{"gameStateId", 2}, {"prevGameStateId", 1}, {"annotations", {zone_transfer(2, "CastSpell", 1, 60, 27)}}});
  mini.message({{"gameStateId", 3},
                {"prevGameStateId", 2},
                {"turnInfo", turn(2, 2)},
                {"annotations", {zone_transfer(3, "CastSpell", 1, 60, 27)}}});
  mini.message({{"gameStateId", 4},
                {"prevGameStateId", 1},
                {"update", "GameStateUpdate_Undo"},
                {"annotations", {zone_transfer(4, "Discard", 1, 60, 33)}}});
  const ActionGame game = replay(mini);
  ASSERT_EQ(game.action_count(), 2u);
  EXPECT_EQ(game.actions[0]["action_type"], "land_played");
  EXPECT_EQ(game.actions[1]["action_type"], "card_discarded");
  EXPECT_EQ(game.actions[1]["sequence"], 2);
  EXPECT_EQ(game.actions[1]["turn_number"], 1);
  ASSERT_EQ(game.turn_count(), 1u);
  // These are positions in game.actions counted from 0, not sequence numbers, which start at 1. A
  // rollback has to cut both lists together.
  EXPECT_EQ(game.turns[0].actions, (std::vector<std::size_t>{0, 1}));
  ASSERT_EQ(game.integrity_diagnostics.size(), 1u);
  EXPECT_EQ(game.integrity_diagnostics[0]["classification"], "rolled_back_state_branch");
  EXPECT_EQ(game.integrity_diagnostics[0]["rollback_target_state_id"], 1);
  EXPECT_EQ(game.integrity_diagnostics[0]["replacement_state_id"], 4);
}

TEST(TurnReplayIntegrity, UndoThatRestatesItsTargetMakesOnlyItsNewActions) {
  // Arena's undo is a full state that restates the state it returns to,
  // with that state's annotations and attack states.
  Json attacker = {
      {"instanceId", 40}, {"controllerSeatId", 1}, {"ownerSeatId", 1}, {"attackState", "AttackState_Attacking"}};
  auto damage = [](int id, int amount) {
    return Json{{"id", id},
                {"type", {"AnnotationType_DamageDealt"}},
                {"affectorId", 40},
                {"affectedIds", {2}},
                {"details", {{{"key", "damage"}, {"valueInt32", {amount}}}}}};
  };
  // The state that is played once and then restated. It has an attack, 3 damage and the matching
  // life loss from 20 to 17, so a repeat could show up in three kinds of action.
  const Json hit = {{"turnInfo", turn(3, 1, "Phase_Combat")},
                    {"players", {life(2, 17)}},
                    {"gameObjects", {attacker}},
                    {"annotations", {damage(9, 3), modified_life(10, 40, 2, -3)}}};
  MiniLog mini;
  mini.message({{"gameStateId", 1}, {"turnInfo", turn(3, 1, "Phase_Main1")}, {"players", {life(2, 20)}}});
  Json first = hit;
  first["gameStateId"] = 2;
  first["prevGameStateId"] = 1;
  mini.message(first);
  // An empty state after the hit, so that the undo has something to go back over before it returns
  // to state 2.
  mini.message({{"gameStateId", 3}, {"prevGameStateId", 2}});
  Json undo = hit;
  undo["gameStateId"] = 4;
  undo["prevGameStateId"] = 2;
  undo["update"] = "GameStateUpdate_Undo";
  undo["type"] = "GameStateType_Full";
  // The one thing in the undo that state 2 did not have. It must come out as an action, while the
  // restated annotations next to it must not.
  undo["annotations"].push_back(damage(11, 1));
  mini.message(undo);
  mini.message({{"gameStateId", 5},
                {"prevGameStateId", 4},
                {"players", {life(2, 16)}},
                {"annotations", {modified_life(12, 40, 2, -1)}}});
  const ActionGame game = replay(mini);

  EXPECT_EQ(of_type(game, "attacker_declared").size(), 1u);
  const auto hits = of_type(game, "damage");
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0]["amount"], 3);
  EXPECT_EQ(hits[0]["line"], 2);
  EXPECT_EQ(hits[1]["amount"], 1);
  EXPECT_EQ(hits[1]["line"], 4);
  // The restated life loss is neither an action again nor pending against
  // the next change of the total.
  const auto losses = of_type(game, "life_change");
  ASSERT_EQ(losses.size(), 2u);
  EXPECT_EQ(losses[0]["line"], 2);
  EXPECT_EQ(losses[1]["line"], 5);
  EXPECT_EQ(losses[1]["evidence"], "AnnotationType_ModifiedLife");
  // The new total of 16 is 17 with the annotated -1, so no residual is left. Seat 1 is absent
  // because no message ever gave it a total.
  EXPECT_EQ(game.final_life_totals(), Json::parse(R"({"2":16})"));
  for (std::size_t i = 0; i < game.action_count(); ++i) EXPECT_EQ(game.actions[i]["sequence"], i + 1);
}

// State 2 stays available as a target after the first undo has left it, so the restore is an
// ordinary rollback and not one with an unavailable target. What comes back is the turn with its
// number and active player, but not the actions that were dropped.
TEST(TurnReplayIntegrity, RestoreOfATurnThatAnEarlierUndoRemovedBringsItBackEmpty) {
  MiniLog mini;
  mini.message({{"gameStateId", 1}, {"turnInfo", turn(1, 1)}});
  mini.message({{"gameStateId", 2},
                {"prevGameStateId", 1},
                {"turnInfo", turn(2, 2)},
                {"annotations", {zone_transfer(1, "Draw", 2, 61, 35)}}});
  mini.message({{"gameStateId", 3}, {"prevGameStateId", 1}, {"update", "GameStateUpdate_Undo"}});
  mini.message({{"gameStateId", 4}, {"prevGameStateId", 2}, {"update", "GameStateUpdate_Restore"}});
  mini.message({{"gameStateId", 5}, {"prevGameStateId", 4}, {"annotations", {zone_transfer(2, "Draw", 2, 62, 35)}}});
  const ActionGame game = replay(mini);
  ASSERT_EQ(game.integrity_diagnostics.size(), 2u);
  EXPECT_EQ(game.integrity_diagnostics[1]["classification"], "rolled_back_state_branch");
  // The first draw went with the undo; the restored turn comes back
  // without it, and the next action takes the first free number.
  ASSERT_EQ(game.action_count(), 1u);
  EXPECT_EQ(game.actions[0]["instance_id"], 62);
  EXPECT_EQ(game.actions[0]["sequence"], 1);
  ASSERT_EQ(game.turn_count(), 2u);
  EXPECT_EQ(game.turns[1].turn_number, 2);
  EXPECT_EQ(game.turns[1].active_player, "You");
  // Position 0 is the new draw. A list brought back with its old content would hold the position
  // of the removed draw as well.
  EXPECT_EQ(game.turns[1].actions, (std::vector<std::size_t>{0}));
}

// A full state replaces the known totals instead of being compared with them, so the drop from 20
// to 14 makes no action. Comparison starts again from there, and 14 to 13 is the single change.
TEST(TurnReplayLife, FullStateStartsTheTotalsAfresh) {
  MiniLog mini;
  mini.message({{"turnInfo", turn(1, 1)}, {"players", {life(1, 20)}}});
  mini.message({{"type", "GameStateType_Full"}, {"players", {life(1, 14)}}});
  mini.message({{"players", {life(1, 13)}}});
  const ActionGame game = replay(mini);
  ASSERT_EQ(game.action_count(), 1u);
  EXPECT_EQ(game.actions[0]["detail"],
            "Observed player life total 14 -> 13; source not identified by Arena life annotation");
  EXPECT_EQ(game.final_life_totals(), Json::parse(R"({"1":13})"));
}

TEST(TurnReports, NoGamesGiveAnEmptyListAndTableHeads) {
  const Json none = Json::array();
  EXPECT_EQ(turn_actions_json(none), "[]");
  EXPECT_EQ(actions_csv(none),
            "game_id,sequence,line,timestamp_local,turn_number,active_player,phase_label,step_label,action_type,"
            "actor_name,instance_id,arena_id,card_name,target_name,amount,confidence,evidence\r\n");
  const std::string report = turn_game_list_markdown(none);
  // Searching backwards from position 0 can match just at the start, so this checks that the
  // report begins with the heading.
  EXPECT_EQ(report.rfind("# Milestone 6 Turn and Action Report", 0), 0u);
  EXPECT_NE(report.find("|---|---|---:|---:|---|"), std::string::npos);
  // The heading row and the separator row have five columns and so six bars each. More bars would
  // mean a game row in a report without games.
  EXPECT_EQ(std::count(report.begin(), report.end(), '|'), 6 + 6);
}

// Object 71 is never described; it is known just as the new id of object 70. The cast must
// therefore take the card group 1234 and the controlling seat from the old object, and with no
// affector given, the actor "Me" comes from that seat.
TEST(TurnReplayActions, ObjectIdChangeCarriesTheOldObjectsIdentity) {
  CardIndex cards;
  // The index is keyed by the group id as a string, and finding 1234 there is what makes the
  // identity "verified".
  cards.cards()["1234"] = {{"name", "Test Bear"}, {"power", "2"}, {"toughness", "2"}};
  Json oic = {{"id", 1},
              {"type", {"AnnotationType_ObjectIdChanged"}},
              {"details", {{{"key", "orig_id"}, {"valueInt32", {70}}}, {{"key", "new_id"}, {"valueInt32", {71}}}}}};
  MiniLog mini;
  mini.message(
      {{"turnInfo", turn(1, 1)}, {"gameObjects", {{{"instanceId", 70}, {"grpId", 1234}, {"controllerSeatId", 1}}}}});
  mini.message({{"annotations", {oic, zone_transfer(2, "CastSpell", nullptr, 71, 27)}}});
  const auto casts = of_type(replay(mini, cards), "spell_cast");
  ASSERT_EQ(casts.size(), 1u);
  EXPECT_EQ(casts[0]["card_name"], "Test Bear");
  EXPECT_EQ(casts[0]["arena_id"], 1234);
  EXPECT_EQ(casts[0]["actor_name"], "Me");
  EXPECT_EQ(casts[0]["official_identity_status"], "verified");
}

// Labels are cleaned before use: the prefix goes, a repeated or blank type is dropped, and an
// underscore becomes a space, so SubType_Elf_Warrior reads "Elf Warrior". The size is added when
// it is known, and power and toughness may be plain numbers or objects with a value. An object
// that is not a token stays "an unknown object", even with known types.
TEST(TurnReplayActions, TokensAreShownByTheirObservedLabels) {
  struct Case {
    Json object;
    Json card_types;
    const char* display_name;
    const char* source;
  };
  const std::vector<Case> cases = {
      {{{"type", "GameObjectType_Token"}, {"cardTypes", {"CardType_Artifact", "CardType_Artifact", " "}}},
       {"Artifact"},
       "artifact token",
       "arena_observed_token_metadata"},
      {{{"type", "GameObjectType_Token"},
        {"cardTypes", {"CardType_Creature"}},
        {"subtypes", {"SubType_Elf_Warrior"}},
        {"power", {{"value", 2}}},
        {"toughness", 2}},
       {"Creature"},
       "Elf Warrior token observed as 2/2",
       "arena_observed_token_metadata"},
      {{{"type", "GameObjectType_Card"}, {"cardTypes", {"CardType_Creature"}}},
       {"Creature"},
       "an unknown object",
       "unresolved"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.display_name);
    Json object = c.object;
    object["instanceId"] = 80;
    object["controllerSeatId"] = 2;
    // A declared attacker counts as an attack, just like one in the attacking state used by the
    // other tests. The attack serves here to get the object into an action record.
    object["attackState"] = "AttackState_Declared";
    MiniLog mini;
    mini.message({{"turnInfo", turn(2, 2, "Phase_Combat")}, {"gameObjects", {object}}});
    const auto attacks = of_type(replay(mini), "attacker_declared");
    ASSERT_EQ(attacks.size(), 1u);
    EXPECT_EQ(attacks[0]["observed_card_types"], c.card_types);
    EXPECT_EQ(attacks[0]["display_name"], c.display_name);
    EXPECT_EQ(attacks[0]["display_identity_source"], c.source);
    EXPECT_EQ(attacks[0]["official_identity_status"], "unknown");
    EXPECT_EQ(attacks[0]["actor_name"], "You");
  }
}

}  // namespace
}  // namespace tovrin
