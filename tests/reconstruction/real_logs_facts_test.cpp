// Facts a reader can check in Arena's own logs: for each shared log a few
// casts and hits, each first found in the raw line (the annotation with its
// id and values) and then in the reconstruction, once, with its card,
// players and amount.  Undo restatements and queued states are where the
// replay went wrong before, so they have facts of their own.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "reconstruction/game_details.h"
#include "reconstruction/game_state_messages.h"
#include "reconstruction/turn_reconstruction.h"
#include "support/real_logs.h"

namespace tovrin {
namespace {

struct Fact {
  const char* log;
  std::size_t line;
  long long annotation_id;  // the annotation that makes the action
  const char* action_type;  // spell_cast (a CastSpell zone transfer) or damage
  const char* actor_name;
  const char* card_name;
  const char* target_name;      // nullptr: none
  long long amount;             // the damage; 0 for a cast
  std::size_t restated_at = 0;  // the line of an undo that restates the annotation, if any
};

const std::vector<Fact> FACTS = {
    {"session_2026-02-23_0000_standard-bo1", 540, 88, "spell_cast", "LocalPlayer", "Optimistic Scavenger", nullptr, 0},
    {"session_2026-02-23_0000_standard-bo1", 8180, 1061, "damage", "Opponent2", "Restless Vinestalk", "LocalPlayer", 5},
    {"session_2026-03-11_2124_trad-standard-bo3", 527, 72, "spell_cast", "LocalPlayer", "Lightstall Inquisitor",
     nullptr, 0},
    {"session_2026-03-11_2124_trad-standard-bo3", 2076, 313, "damage", "LocalPlayer", "Optimistic Scavenger",
     "Opponent2", 3},
    {"session_2026-03-22_1232_debug", 1130, 63, "damage", "LocalPlayer", "Fanatical Firebrand", "Opponent1", 1},
    {"session_2026-03-22_1232_debug", 15943, 1166, "damage", "Opponent2", "Enduring Curiosity", "LocalPlayer", 4},
    {"session_2026-04-11_1835_firewall", 489, 38, "spell_cast", "LocalPlayer", "Spyglass Siren", nullptr, 0},
    {"session_2026-04-11_1835_firewall", 1264, 167, "damage", "LocalPlayer", "Spyglass Siren", "Opponent2", 2},
    {"session_2026-05-01_1751_sealed-matches", 3529, 480, "damage", "LocalPlayer", "Wilt in the Heat",
     "Colorstorm Stallion", 5, 3815},
    {"session_2026-05-01_1751_sealed-matches", 12016, 125, "spell_cast", "Opponent1", "Pursue the Past", nullptr, 0},
    {"session_2026-06-17_1708_brawl", 1756, 57, "spell_cast", "LocalPlayer", "Kami of Bamboo Groves", nullptr, 0},
    {"session_2026-06-17_1708_brawl", 2591, 146, "damage", "LocalPlayer", "Kami of Bamboo Groves", "Opponent2", 1},
    // The opponent's commander, cast only in a queued state.
    {"session_2026-06-17_1708_brawl", 2647, 168, "spell_cast", "Opponent2", "Golbez, Crystal Collector", nullptr, 0},
};

// The annotation of that id in any game-state message of the raw line.
Json raw_annotation(const LogSnapshot& log, std::size_t line, long long id) {
  const LineText text = log.json_text(line);
  const Json parsed = Json::parse(text.view());
  for (const Json& message : json_list(json_member(parsed, "greToClientEvent"), "greToClientMessages")) {
    for (const Json& annotation : json_list(json_member(message, "gameStateMessage"), "annotations")) {
      if (log_whole_number(json_member(annotation, "id")) == id) return annotation;
    }
  }
  return nullptr;
}

Json text_or_null(const char* text) { return text == nullptr ? Json(nullptr) : Json(text); }

std::vector<ActionGame> actions_of(const LogSnapshot& log) {
  return reconstruct_turns(log, tovrin::testing::real_card_table(),
                           identify_game_details(log, tovrin::testing::real_card_table()));
}

// A real log and its reconstruction, made once per process: the tests only
// read them.
struct Reconstructed {
  LogSnapshot log;
  std::vector<ActionGame> games;
};

const Reconstructed& reconstructed(const std::string& name, const std::filesystem::path& path) {
  static std::map<std::string, Reconstructed> made;
  const auto known = made.find(name);
  if (known != made.end()) return known->second;
  LogSnapshot log = LogSnapshot::open(path);
  std::vector<ActionGame> games = actions_of(log);
  return made.emplace(name, Reconstructed{std::move(log), std::move(games)}).first->second;
}

class RealLogFacts : public ::testing::Test {
 protected:
  void SetUp() override {
    if (tovrin::testing::real_card_table().size() == 0)
      TOVRIN_SKIP_WITHOUT_SHARED_DATA() << "Real card ids are not available.";
  }
};

TEST_F(RealLogFacts, CastsAndHitsOfTheRawLinesAreReconstructedOnce) {
  for (const Fact& fact : FACTS) {
    SCOPED_TRACE(std::string(fact.log) + " line " + std::to_string(fact.line));
    const auto path = tovrin::testing::real_log(fact.log);
    if (path.empty()) continue;
    const Reconstructed& replayed = reconstructed(fact.log, path);
    const LogSnapshot& log = replayed.log;
    const std::vector<ActionGame>& games = replayed.games;
    // What the log says.
    const Json annotation = raw_annotation(log, fact.line, fact.annotation_id);
    ASSERT_TRUE(annotation.is_object());
    const Json details = annotation_details(annotation);
    if (std::string_view(fact.action_type) == "damage") {
      ASSERT_TRUE(has_annotation_type(annotation, "AnnotationType_DamageDealt"));
      ASSERT_EQ(details["damage"], fact.amount);
    } else {
      ASSERT_TRUE(has_annotation_type(annotation, "AnnotationType_ZoneTransfer"));
      ASSERT_EQ(details["category"], "CastSpell");
    }
    if (fact.restated_at != 0) {
      ASSERT_TRUE(raw_annotation(log, fact.restated_at, fact.annotation_id).is_object());
    }
    // What the reconstruction made of it: one action on its line, and none
    // on the line that restates it.
    std::vector<Json> made;
    for (const ActionGame& game : games) {
      for (const Json& action : game.actions) {
        const std::size_t line = action["line"].get<std::size_t>();
        if ((line == fact.line || (fact.restated_at != 0 && line == fact.restated_at)) &&
            action["action_type"] == fact.action_type && action["card_name"] == fact.card_name &&
            action["target_name"] == text_or_null(fact.target_name) &&
            (fact.amount == 0 || action["amount"] == fact.amount) &&
            action["instance_id"] == (std::string_view(fact.action_type) == "damage"
                                          ? json_member(annotation, "affectorId")
                                          : json_list(annotation, "affectedIds")[0])) {
          made.push_back(action);
        }
      }
    }
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0]["line"], fact.line);
    EXPECT_EQ(made[0]["actor_name"], fact.actor_name);
  }
}

TEST_F(RealLogFacts, UndoRestatingAnAttackDeclaresItOnce) {
  const auto path = tovrin::testing::real_log("session_2026-03-22_1232_debug");
  if (path.empty()) TOVRIN_SKIP_WITHOUT_SHARED_DATA() << "Real log session_2026-03-22_1232_debug is not available.";
  // Line 42280 declares Tinybones and a token; the undos of lines 42647 and
  // 45918 restate attack states of that game.
  for (const ActionGame& game : reconstructed("session_2026-03-22_1232_debug", path).games) {
    if (game.details["game_id"] != "f49a8aaa-1a6b-46f7-ba1a-7c57380681cb:g1") continue;
    std::vector<std::size_t> tinybones;
    std::set<std::string> declared;  // turn, combat and instance
    for (const Json& action : game.actions) {
      if (action["action_type"] != "attacker_declared") continue;
      const std::string key =
          action["turn_number"].dump() + " " + action["combat_number"].dump() + " " + action["instance_id"].dump();
      EXPECT_TRUE(declared.insert(key).second) << "line " << action["line"];
      if (action["card_name"] == "Tinybones, the Pickpocket" && action["turn_number"] == 11) {
        tinybones.push_back(action["line"]);
      }
    }
    EXPECT_EQ(tinybones, (std::vector<std::size_t>{42280}));
    return;
  }
  FAIL() << "The game of the undos was not found.";
}

TEST_F(RealLogFacts, LogsWithoutGamesHaveNoActions) {
  for (const char* name :
       {"session_2026-03-06_0000_pick2-draft-only", "session_2026-03-15_1157_detailed_logs_disabled"}) {
    const auto path = tovrin::testing::real_log(name);
    if (path.empty()) continue;
    EXPECT_TRUE(actions_of(LogSnapshot::open(path)).empty()) << name;
  }
}

}  // namespace
}  // namespace tovrin
