/*
 * Sorts each game into one class by a fixed chain of tests over its turn count, ending, outcome
 * and tallies of its actions, and stores the result in the game under `game_quality`. Two flags
 * for early concessions are worked out first; they head the chain and also lower the weights, so
 * the class and the weights cannot disagree about them. The coaching lists and Player Notes are
 * read as well, so they must be in place beforehand to have an effect.
 */
#include "analysis/game_quality.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>
#include <set>
#include <string>

#include "common/text.h"

namespace tovrin {

namespace {

// A missing or unusable turn count becomes 0. That still passes as early in classify_game, but
// adds no line about turns to the evidence.
long long turn_count_of(const Json& game) {
  const Json& turns = json_member(game, "max_turn");
  return log_whole_number(turns, LogFractions::integral).value_or(0);
}

// Any text value of the map, at any depth, that mentions a combo.
bool mentions_combo(const Json& value) {
  // Lower case makes the match independent of spelling in capitals. The walk below visits the
  // values of an object and not its keys, so a field merely named after a combo does not count.
  if (value.is_string()) return lower(value.get<std::string>()).find("combo") != std::string::npos;
  if (value.is_array() || value.is_object()) {
    for (const Json& item : value) {
      if (mentions_combo(item)) return true;
    }
  }
  return false;
}

bool non_empty_list(const Json& record, const char* key) {
  const Json& list = json_member(record, key);
  return list.is_array() && !list.empty();
}

bool replay_recommended(const Json& game) {
  const Json& coaching = json_member(game, "coaching");
  if (non_empty_list(coaching, "mistakes") || non_empty_list(coaching, "review_opportunities")) return true;
  static const std::set<std::string> REVIEW_NOTES = {"mistake", "question", "rules_question", "possible_mistake",
                                                     "missed_opportunity"};
  const Json& notes = json_member(game, "player_notes");
  if (!notes.is_array()) return false;
  return std::any_of(notes.begin(), notes.end(), [](const Json& note) {
    return REVIEW_NOTES.count(member_text_or_empty(note, "note_type")) > 0 ||
           member_text_or_empty(note, "text").find('?') != std::string::npos;
  });
}

}  // namespace

Json classify_game(const Json& game) {
  const long long turns = turn_count_of(game);
  const std::string ending = lower(member_text_or_empty(game, "ending_type"));
  const std::string outcome = member_text_or_empty(game, "outcome");
  const Json& opponent = json_member(game, "opponent_name");

  const Json& actions = json_member(game, "actions");
  long long attacks = 0, life_changes = 0, damage_to_opponent = 0, action_count = 0;
  // Holds the lowest single change, not a sum, and from either player. Changes of -3, -15 and +4
  // leave -15, so the swing below is 15; two separate losses of 8 give only 8.
  std::optional<double> lowest_life_change;
  if (actions.is_array()) {
    for (const Json& action : actions) {
      ++action_count;
      const std::string type = member_text_or_empty(action, "action_type");
      const Json& amount = json_member(action, "amount");
      if (type == "life_change" && amount.is_number()) {
        ++life_changes;
        lowest_life_change = std::min(lowest_life_change.value_or(amount.get<double>()), amount.get<double>());
      }
      if (type == "attacker_declared") ++attacks;
      // Counts damage events, not points of damage. Without an opponent name as text no event can
      // be matched, and the count stays 0.
      if (type == "damage" && amount.is_number() && amount.get<double>() > 0 && opponent.is_string() &&
          json_member(action, "target_name") == opponent) {
        ++damage_to_opponent;
      }
    }
  }
  const double swing = lowest_life_change ? std::fabs(*lowest_life_change) : 0.0;

  const bool concession = ending.find("concession") != std::string::npos;
  const bool early = turns <= 8;
  // The two flags exclude each other. A concession on turn 5 without attacks or life changes is
  // low information; with one life change and no damage to the opponent it is abbreviated; with
  // two attacks it is neither and passes to the ordinary tests at full weight.
  const bool low_information = concession && attacks == 0 && life_changes == 0 && early;
  const bool abbreviated = concession && !low_information && early && attacks <= 1 && damage_to_opponent == 0;

  bool lethal_combat = false;
  const Json& combat = json_member(game, "combat_events");
  if (combat.is_array()) {
    lethal_combat = std::any_of(combat.begin(), combat.end(), [](const Json& sequence) {
      // Only a JSON true matches here; a 1 or the text "true" does not.
      return json_member(sequence, "actual_lethal_attack") == true;
    });
  }

  std::string classification, confidence;
  Json evidence = Json::array();
  if (turns > 0) evidence.push_back(std::to_string(turns) + " reconstructed turns");
  // The first matching test wins, so the order decides overlapping cases. A win on turn 20 with a
  // swing of 16 is an Explosive Finish, while a loss with the same numbers misses the limit of 12
  // turns and becomes a Long Attrition Game.
  if (low_information) {
    classification = "Early Concession / Low Information";
    confidence = "high";
    evidence.push_back("concession observed before meaningful combat or life-total change");
    evidence.push_back("no attacker declarations or life-total changes observed");
  } else if (abbreviated) {
    classification = "Abbreviated Game / Early Concession";
    confidence = "high";
    evidence.push_back("early concession after no observed local-player damage to the opponent");
    evidence.push_back("no more than one attacker declaration observed");
  } else if (outcome == "win" && (swing >= 14 || lethal_combat)) {
    classification = "Explosive Finish";
    confidence = "medium";
    evidence.push_back("large observed life-total or combat swing");
  } else if (swing >= 14 && turns <= 12) {
    classification = "Explosive Start";
    confidence = "medium";
    evidence.push_back("large observed life-total swing");
  } else if (turns >= 18) {
    classification = "Long Attrition Game";
    confidence = "medium";
  } else if (mentions_combo(json_member(game, "coaching"))) {
    classification = "Combo Finish";
    confidence = "medium";
  } else if (turns >= 1 && turns <= 4 && (outcome == "win" || outcome == "loss")) {
    classification = "Blowout";
    // This test stands before the one for thin evidence, so a win on turn 3 with only two recorded
    // actions is still a Blowout, though with low confidence.
    confidence = "low";
  } else if (turns == 0 || action_count < 3) {
    classification = "Insufficient Evidence";
    confidence = "high";
  } else {
    classification = "Normal Game";
    confidence = "medium";
  }

  // Games the player left before anything happened should barely count.
  const double weight = low_information ? 0.0 : abbreviated ? 0.2 : 1.0;
  Json quality = Json::object();
  quality["classification"] = classification;
  quality["confidence"] = confidence;
  quality["evidence"] = evidence;
  quality["replay_recommended"] = replay_recommended(game);
  // Follows the same two flags as the weights: low_information goes with 0, abbreviated with 0.2
  // and normal with 1.
  quality["coaching_eligibility"] = low_information ? "low_information" : abbreviated ? "abbreviated" : "normal";
  quality["strategic_weight"] = weight;
  quality["matchup_weight"] = weight;
  quality["card_performance_weight"] = weight;
  quality["uncertainty"] =
      "Heuristic classification based on reconstructed turns, life swings, ending, coaching evidence, and player "
      "review flags.";
  return quality;
}

// Works in place and replaces an earlier `game_quality`, so it can be run again after coaching or
// notes change. Entries that are not objects are passed over.
Json& annotate_game_quality(Json& games) {
  if (!games.is_array()) return games;
  for (Json& game : games) {
    if (game.is_object()) game["game_quality"] = classify_game(game);
  }
  return games;
}

}  // namespace tovrin
