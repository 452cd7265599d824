/*
 * Builds a coaching review for each game from its actions, combat report, commander record and
 * insight, then renders the reviews as Markdown, totals and files. The other records are looked up
 * by game id, and the finding passes compare log line numbers to decide what happened before what.
 * Each pass appends to shared arrays of opportunities and successes. Lessons are derived from
 * those arrays, and only then are the opportunities divided by confidence into mistakes and review
 * opportunities. The rendering and totals work solely from the finished reviews, so they depend on
 * the keys set here.
 */
#include "analysis/match_reviews.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "analysis/combat_analysis.h"
#include "analysis/game_record_index.h"
#include "common/files.h"
#include "common/text.h"

namespace tovrin {
namespace fs = std::filesystem;

namespace {

// A value that is null or no array counts as 0, so coaching_totals can add up incomplete reviews
// without a check of its own.
long long review_list_size(const Json& record, const char* key) {
  const Json& list = json_member(record, key);
  return list.is_array() ? static_cast<long long>(list.size()) : 0;
}

// "unknown" for a missing value or a 0 turn count.
std::string shown_or_unknown(const Json& value) {
  if (value.is_null()) return "unknown";
  // An empty string is treated like a missing value. The type test has to come first, because
  // get<std::string>() throws on a value of another type.
  if (value.is_string() && value.get<std::string>().empty()) return "unknown";
  // Reading the number as a double covers integers and fractions with one test, so both 0 and 0.0
  // become "unknown".
  if (value.is_number() && value.get<double>() == 0) return "unknown";
  return markdown_value_text(value);
}

// Gives "?" for a null turn, so a finding whose source record had no turn still prints as a
// complete line.
std::string turn_text(const Json& item) {
  const Json& turn = json_member(item, "turn_number");
  return turn.is_null() ? "?" : markdown_value_text(turn);
}

// One Markdown section. The key does double duty: it names the array inside a review and tells
// item_line which layout its entries need.
struct ReviewSection {
  const char* heading;
  const char* key;
  const char* when_empty;
};

std::string item_line(const char* key, const Json& item) {
  // The space after the last escape matters: a hex escape takes in every hex digit that follows
  // it, so a letter such as "a" placed there would become part of the escape.
  const std::string turn = "- Turn " + turn_text(item) + " \xE2\x80\x94 ";
  // Held as a std::string so that the tests below compare the characters; comparing two const
  // char* values would compare addresses.
  const std::string k = key;
  if (k == "turning_points") {
    return turn + markdown_value_text(json_member(item, "card")) + ": " +
           markdown_value_text(json_member(item, "classification"));
  }
  if (k == "mistakes") {
    return turn + markdown_value_text(json_member(item, "title")) + " (" +
           markdown_value_text(json_member(item, "confidence")) + " confidence)";
  }
  if (k == "review_opportunities") {
    return turn + markdown_value_text(json_member(item, "title")) + ": " +
           markdown_value_text(json_member(item, "uncertainty"));
  }
  if (k == "successful_decisions") return turn + markdown_value_text(json_member(item, "title"));
  // Whatever key was not matched above is laid out as a lesson, which has no turn. A new section
  // in SECTIONS therefore needs its own branch here unless its items carry "lesson" and
  // "confidence".
  return "- " + markdown_value_text(json_member(item, "lesson")) + " (" +
         markdown_value_text(json_member(item, "confidence")) + " confidence)";
}

// The log line is the clock by which all passes order events. A line that is missing or not an
// integer becomes 0, so such a record cannot pass a "later than line N" test for any N from 0 up.
long long review_line_of(const Json& record) {
  const Json& line = json_member(record, "line");
  return line.is_number_integer() ? line.get<long long>() : 0;
}

// Lets callers loop without testing for a missing list. The fallback is static because a reference
// is returned, and a local array would be gone by then; otherwise the result points into the
// record, which has to outlive it.
const Json& list_of(const Json& record, const char* key) {
  static const Json EMPTY = Json::array();
  const Json& list = json_member(record, key);
  return list.is_array() ? list : EMPTY;
}

// A game without a record gets an empty object, in which the passes find no lists and so report
// nothing. Like list_of, it returns a reference, hence the static fallback.
const Json& matching(const std::map<std::string, const Json*>& index, const std::string& game_id) {
  static const Json EMPTY = Json::object();
  const auto found = index.find(game_id);
  return found == index.end() ? EMPTY : *found->second;
}

// Sorting must come first, since std::unique drops only equal neighbours: {130, 118, 130} becomes
// {118, 130, 130} and then [118, 130]. The vector is taken by value, so the caller's own order
// stays as it was.
Json sorted_lines(std::vector<long long> lines) {
  std::sort(lines.begin(), lines.end());
  lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
  return lines;
}

// The fixed head of every finding: category, turn, title, observation.
Json finding(const char* category, const Json& turn_number, const std::string& title, const std::string& observation) {
  Json item = Json::object();
  item["category"] = category;
  // A null turn is kept as null in the JSON; turn_text turns it into "?" only when the Markdown is
  // written.
  item["turn_number"] = turn_number;
  item["title"] = title;
  item["direct_observation"] = observation;
  return item;
}

void sequencing_findings(const Json& player_actions, Json& opportunities) {
  // Actions without an integer turn are left out, because they cannot be paired with others of the
  // same turn. The map yields turns in ascending order, and its pointers lead into player_actions,
  // which must not change during this pass.
  std::map<long long, std::vector<const Json*>> turns;
  for (const Json& action : player_actions) {
    const Json& turn = json_member(action, "turn_number");
    if (turn.is_number_integer()) turns[turn.get<long long>()].push_back(&action);
  }
  for (const auto& [turn, actions] : turns) {
    std::vector<const Json*> attacks, casts;
    for (const Json* action : actions) {
      const std::string type = member_text_or_empty(*action, "action_type");
      if (type == "attacker_declared") attacks.push_back(action);
      if (type == "spell_cast" && member_text_or_empty(*action, "card_name") == "Shared Animosity")
        casts.push_back(action);
    }
    if (attacks.empty() || casts.empty()) continue;
    // The smallest line is searched for rather than taken from the front, so the result does not
    // depend on the order of the actions. The check above guarantees that front() exists.
    long long first_attack = review_line_of(*attacks.front());
    for (const Json* attack : attacks) first_attack = std::min(first_attack, review_line_of(*attack));
    std::vector<long long> lines = {first_attack};
    for (const Json* cast : casts) {
      if (review_line_of(*cast) > first_attack) lines.push_back(review_line_of(*cast));
    }
    // Only the attack's own line is present, which means that no cast came after it and the
    // sequence was fine.
    if (lines.size() == 1) continue;
    long long goblins = 0;
    for (const Json* attack : attacks) {
      // Goblins are recognised by the card name alone, so a Goblin creature without that word in
      // its name is not counted.
      if (member_text_or_empty(*attack, "card_name").find("Goblin") != std::string::npos) ++goblins;
    }
    Json item = finding("poor_sequencing", turn, "Attacked before casting Shared Animosity",
                        std::to_string(attacks.size()) +
                            " attacker(s) were declared before Shared Animosity was cast in the same turn.");
    item["alternative"] = "If mana and timing permitted, cast Shared Animosity before declaring attackers.";
    // Each attacking Goblin would get +1 power for every other one, so n Goblins gain n * (n - 1):
    // 4 attackers give 4 * 3 = 12. Without a Goblin among them no figure is offered.
    item["potential_result"] = goblins > 0 ? "The attack may have gained approximately " +
                                                 std::to_string(goblins * std::max(goblins - 1, 0LL)) +
                                                 " additional Goblin power before blocks."
                                           : std::string("The attack may have dealt more damage.");
    item["missed_lethal_status"] = "possible_not_proven";
    // "medium" is what makes review_of file this finding under mistakes; the other opportunity
    // passes in this code use "low".
    item["confidence"] = "medium";
    item["evidence_lines"] = sorted_lines(lines);
    item["uncertainty"] =
        "Precombat mana, opponent life, blockers, and continuous effects are not complete enough to prove lethal.";
    opportunities.push_back(std::move(item));
  }
}

void commander_findings(const Json& commander_game, const Json& player_actions, Json& opportunities, Json& successes) {
  for (const Json& tracker : list_of(commander_game, "commander_tracking")) {
    if (member_text_or_empty(tracker, "side") != "player") continue;
    const std::string name = member_text_or_empty(tracker, "commander_name").empty()
                                 ? "Commander"
                                 : member_text_or_empty(tracker, "commander_name");
    std::vector<const Json*> casts, removals, activations;
    for (const Json& event : list_of(tracker, "timeline")) {
      const std::string type = member_text_or_empty(event, "event_type");
      if (type == "cast") casts.push_back(&event);
      if (type == "removed" || type == "returned_to_command_zone") removals.push_back(&event);
    }
    for (const Json& action : player_actions) {
      if (member_text_or_empty(action, "action_type") != "ability_activated") continue;
      const std::string card = trimmed(member_text_or_empty(action, "card_name"));
      // Activations can be logged under the commander's name with a " (linked object)" suffix, so
      // both forms count as the same card.
      if (card == name || card == name + " (linked object)") activations.push_back(&action);
    }
    for (const Json* cast : casts) {
      const long long cast_line = review_line_of(*cast);
      const Json* first_activation = nullptr;
      // Finds the nearest activation after the cast by comparing lines, whatever the order of the
      // actions. The same activation can serve several casts when it follows them all.
      for (const Json* activation : activations) {
        if (review_line_of(*activation) > cast_line &&
            (first_activation == nullptr || review_line_of(*activation) < review_line_of(*first_activation))) {
          first_activation = activation;
        }
      }
      const Json* next_removal = nullptr;
      // Stops at the first match, unlike the search above, so it gives the nearest removal only as
      // long as the timeline is in ascending line order.
      for (const Json* removal : removals) {
        if (review_line_of(*removal) > cast_line) {
          next_removal = removal;
          break;
        }
      }
      const Json& turn = json_member(*cast, "turn_number");
      // An activation counts for this cast only if no removal came in between; without any later
      // removal, every later activation qualifies.
      if (first_activation != nullptr &&
          (next_removal == nullptr || review_line_of(*first_activation) < review_line_of(*next_removal))) {
        Json item =
            finding("commander_value", turn, name + " produced observed value",
                    "An activated ability was observed after the commander cast and before its next observed removal.");
        item["confidence"] = "high";
        // The activation was chosen to lie after the cast, so the pair is already in ascending
        // order and needs no sorting.
        item["evidence_lines"] = Json::array({cast_line, review_line_of(*first_activation)});
        successes.push_back(std::move(item));
      } else if (next_removal != nullptr && (!activations.empty() || name == "Krenko, Mob Boss")) {
        long long cast_number = 0;
        const Json& logged_number = json_member(*cast, "cast_number");
        if (logged_number.is_number_integer()) {
          cast_number = logged_number.get<long long>();
        } else {
          // Without a logged number, the cast's position is counted from the lines, itself
          // included: with casts at 40 and 90, the one at 90 gets 2.
          for (const Json* other : casts) {
            if (review_line_of(*other) <= cast_line) ++cast_number;
          }
        }
        Json item = finding("commander_pressure_play_review", turn, "Reasonable pressure play worth reviewing: " + name,
                            "The commander was removed before an activation was observed.");
        Json context = Json::object();
        context["cast_number"] = cast_number;
        context["commander_tax_paid"] = json_member(*cast, "commander_tax");
        context["mana_paid"] = nullptr;
        // The commander tax grows by 2 for each earlier cast from the command zone, so after cast
        // number 2 the next one costs 4 more.
        context["next_tax_if_recast"] = cast_number * 2;
        item["commander_context"] = std::move(context);
        item["assessment"] = "reasonable_pressure_play";
        item["alternative"] = "Compare deploying another threat with casting the commander into possible interaction.";
        item["potential_result"] =
            "Waiting might preserve the commander, but may also surrender pressure or let the opponent develop.";
        item["confidence"] = "low";
        item["evidence_lines"] = Json::array({cast_line, review_line_of(*next_removal)});
        item["uncertainty"] =
            "Removal alone does not prove the cast was premature. Hidden cards, available alternatives, protection, "
            "mana, and the value of drawing removal are not fully known.";
        opportunities.push_back(std::move(item));
      }
    }
  }
}

// Accepts the several shapes the damage value may have. Null, a number up to 0 and an empty array
// or object mean no damage; a container with entries counts as damage without a look at its
// values, and so does any other type.
bool dealt_no_player_damage(const Json& value) {
  if (value.is_null()) return true;
  if (value.is_number()) return value.get<double>() <= 0;
  if (value.is_array() || value.is_object()) return value.empty();
  return false;
}

// Flags attacks that dealt no player damage and lost attackers before damage, and credits at most
// one lethal attack per game.
void combat_findings(const Json& combat_report, Json& opportunities, Json& successes) {
  const Json& sequences = list_of(combat_report, "combat_events");
  const Json* last_lethal = nullptr;
  for (const Json& sequence : sequences) {
    // Noted ahead of the filters below, so that a lethal sequence is remembered even when they
    // skip it. Later ones replace earlier ones, so the last in the list wins. Comparing with true
    // accepts only a JSON true, not null.
    if (json_member(sequence, "actual_lethal_attack") == true) last_lethal = &sequence;
    const Json& attackers = list_of(sequence, "attackers");
    if (attackers.empty() || !dealt_no_player_damage(json_member(sequence, "observed_combat_damage_to_players")))
      continue;
    std::vector<long long> lines;
    for (const Json& removed : list_of(sequence, "creatures_removed_before_damage")) {
      if (json_member(removed, "was_declared_attacker") == true) lines.push_back(review_line_of(removed));
    }
    if (lines.empty()) continue;
    Json item =
        finding("unnecessary_attack_review", json_member(sequence, "turn_number"), "Review a zero-damage attack",
                "The attack dealt no observed player damage and " + std::to_string(lines.size()) +
                    " attacking creature(s) left before damage.");
    item["alternative"] = "Check whether holding one or more attackers preserved more value.";
    item["potential_result"] = "Keeping resources back may have improved the following turn.";
    item["confidence"] = "low";
    // Sorted but not stripped of duplicates, so the number of evidence lines still equals the
    // creature count given in the observation.
    std::sort(lines.begin(), lines.end());
    item["evidence_lines"] = lines;
    item["uncertainty"] =
        "Trading, sacrifice value, planeswalker damage, and attack-trigger value may make the attack correct.";
    opportunities.push_back(std::move(item));
  }
  if (last_lethal != nullptr) {
    Json item = finding("lethal_conversion", json_member(*last_lethal, "turn_number"),
                        "Converted the combat position into lethal damage", "Arena recorded a lethal combat attack.");
    item["confidence"] = "high";
    std::vector<long long> lines;
    for (const Json& attacker : list_of(*last_lethal, "attackers")) lines.push_back(review_line_of(attacker));
    std::sort(lines.begin(), lines.end());
    item["evidence_lines"] = lines;
    successes.push_back(std::move(item));
  }
}

// For each turning point that stays on the battlefield, looks for the player's earliest later
// removal of a card with that name. It shows only that an answer existed at some time, hence the
// low confidence.
void removal_timing_findings(const Json& turning_points, const Json& player_actions, Json& opportunities) {
  static const std::set<std::string> REMOVALS = {"damage", "card_exiled", "card_returned", "permanent_destroyed"};
  for (const Json& point : turning_points) {
    const std::string type_line = lower(member_text_or_empty(point, "card_type_line"));
    // An instant or sorcery leaves no permanent behind, so a later removal could not have answered
    // it.
    if (type_line.find("instant") != std::string::npos || type_line.find("sorcery") != std::string::npos) continue;
    const std::string card = member_text_or_empty(point, "card");
    const std::string threat = lower(trimmed(card));
    const long long point_line = review_line_of(point);
    const Json* first = nullptr;
    for (const Json& action : player_actions) {
      if (REMOVALS.count(member_text_or_empty(action, "action_type")) == 0 || review_line_of(action) <= point_line)
        continue;
      // Names are compared trimmed and in lower case on both sides, so differences in spacing or
      // capitals do not hide a match.
      if (lower(trimmed(member_text_or_empty(action, "target_name"))) != threat) continue;
      const std::string source = lower(trimmed(member_text_or_empty(action, "card_name")));
      // An event needs a known source other than the threat itself, or the threat's own effect
      // could pass for the player's answer.
      if (source.empty() || source == threat) continue;
      if (first == nullptr || review_line_of(action) < review_line_of(*first)) first = &action;
    }
    if (first == nullptr) continue;
    Json item =
        finding("missed_removal_timing_review", json_member(point, "turn_number"),
                "Review the response window for " + (card.empty() ? std::string("the turning-point threat") : card),
                "A major threat resolved, and a local-player removal event was observed later in the game.");
    item["alternative"] =
        "Review whether the later interaction could legally and profitably have answered the threat earlier.";
    item["potential_result"] = "Earlier interaction might have reduced the threat's board impact.";
    item["confidence"] = "low";
    item["evidence_lines"] = Json::array({point_line, review_line_of(*first)});
    item["uncertainty"] =
        "The later removal may not have been in hand, legal, affordable, or capable of targeting this threat at "
        "resolution.";
    opportunities.push_back(std::move(item));
  }
}

// The basis is kept for the JSON output; item_line prints just the text and the confidence.
Json lesson(const char* text, const char* basis, const char* confidence) {
  Json item = Json::object();
  item["lesson"] = text;
  item["basis"] = basis;
  item["confidence"] = confidence;
  return item;
}

bool has_category(const Json& findings, const char* category) {
  return std::any_of(findings.begin(), findings.end(),
                     [category](const Json& item) { return member_text_or_empty(item, "category") == category; });
}

// Runs the finding passes in a fixed order, which is also the order of the entries in the output.
// Missing inputs arrive as empty objects and simply lead to fewer findings.
Json review_of(const Json& game, const Json& combat_report, const Json& commander_game, const Json& insight) {
  const std::string player = member_text_or_empty(game, "player_name");
  // Holds copies of the player's own actions. Without a player name it stays empty, since an empty
  // name would otherwise match actions that have no actor; the passes that need actions then find
  // nothing.
  Json player_actions = Json::array();
  for (const Json& action : list_of(game, "actions")) {
    if (!player.empty() && member_text_or_empty(action, "actor_name") == player) player_actions.push_back(action);
  }
  const Json& turning_points = list_of(insight, "turning_points");

  Json opportunities = Json::array();
  Json successes = Json::array();
  Json combat_opportunities = Json::array();
  Json combat_successes = Json::array();
  sequencing_findings(player_actions, opportunities);
  commander_findings(commander_game, player_actions, opportunities, successes);
  combat_findings(combat_report, combat_opportunities, combat_successes);
  for (Json& item : combat_opportunities) opportunities.push_back(std::move(item));
  for (Json& item : combat_successes) successes.push_back(std::move(item));
  removal_timing_findings(turning_points, player_actions, opportunities);

  Json lessons = Json::array();
  // The lessons have to be drawn before the split below, which moves the entries out of
  // opportunities and leaves nulls that has_category could not match.
  if (has_category(opportunities, "commander_pressure_play_review")) {
    lessons.push_back(
        lesson("Review commander timing in context: tax, mana, alternative threats, protection, and the "
               "value of forcing removal all matter.",
               "contextual_review", "low"));
  }
  if (has_category(opportunities, "poor_sequencing")) {
    lessons.push_back(
        lesson("Resolve precombat damage multipliers before declaring attackers when mana and timing allow.",
               "observed_sequence", "medium"));
  }
  if (!turning_points.empty()) {
    lessons.push_back(lesson("Plan an answer for effects that invalidate the deck's primary combat route.",
                             "turning_point_analysis", "medium"));
  }
  // Praise is given only when nothing at all was flagged, so this lesson never appears beside the
  // two that rest on a finding.
  if (opportunities.empty() && !successes.empty()) {
    lessons.push_back(
        lesson("The game contains a clearly observed successful conversion; preserve that sequence as a "
               "positive reference.",
               "observed_success", "high"));
  }

  // Only medium or high confidence makes a finding a mistake.
  Json mistakes = Json::array();
  Json review_opportunities = Json::array();
  for (Json& item : opportunities) {
    // Copied out before the item is moved. A missing or unfamiliar confidence ends up among the
    // review opportunities, the milder of the two lists.
    const std::string confidence = member_text_or_empty(item, "confidence");
    (confidence == "high" || confidence == "medium" ? mistakes : review_opportunities).push_back(std::move(item));
  }

  Json summary = Json::object();
  summary["player"] = json_member(game, "player_name");
  summary["opponent"] = json_member(game, "opponent_name");
  summary["result"] = json_member(game, "outcome");
  const Json& turn_count = json_member(game, "turn_count");
  // Falls back to the number of reconstructed turns. If that list is missing too, the result is 0,
  // which the Markdown shows as "unknown".
  summary["turns"] = turn_count.is_number() ? turn_count : Json(list_of(game, "turns").size());
  summary["primary_win_condition"] = json_member(insight, "primary_win_condition");
  summary["win_condition_attribution"] = json_member(insight, "win_condition_attribution");

  Json methodology = Json::object();
  methodology["missed_lethal"] =
      "Only an Arena-observed lethal attack is definitive. Alternative lethal lines remain possible_not_proven unless "
      "complete life, mana, blockers, and effects are available.";
  methodology["language"] =
      "Mistakes require medium or high confidence; low-confidence findings are review opportunities, not accusations.";

  Json review = Json::object();
  review["game_id"] = json_member(game, "game_id");
  review["game_summary"] = std::move(summary);
  review["turning_points"] = turning_points;
  review["mistakes"] = std::move(mistakes);
  review["review_opportunities"] = std::move(review_opportunities);
  review["successful_decisions"] = std::move(successes);
  review["lessons"] = std::move(lessons);
  review["methodology"] = std::move(methodology);
  return review;
}

}  // namespace

Json build_match_reviews(const Json& action_games, const Json& combat_reports, const Json& commander_games,
                         const Json& gameplay_insights) {
  // The indexes lead to records inside the three inputs, so those must stay alive and unchanged
  // until the loop is done.
  const auto combat = records_by_game_id(combat_reports);
  const auto commanders = records_by_game_id(commander_games);
  const auto insights = records_by_game_id(gameplay_insights);
  Json reviews = Json::array();
  if (!action_games.is_array()) return reviews;
  for (const Json& game : action_games) {
    const std::string id = member_text_or_empty(game, "game_id");
    reviews.push_back(review_of(game, matching(combat, id), matching(commanders, id), matching(insights, id)));
  }
  return reviews;
}

Json coaching_totals(const Json& match_reviews) {
  Json totals = Json::object();
  totals["games"] = match_reviews.is_array() ? match_reviews.size() : 0;
  // The four keys are written even for no reviews, with a count of 0. Reviews with 1 and 2
  // mistakes give "mistakes": 3; turning points are not totalled.
  for (const char* key : {"mistakes", "review_opportunities", "successful_decisions", "lessons"}) {
    long long count = 0;
    if (match_reviews.is_array()) {
      for (const Json& review : match_reviews) count += review_list_size(review, key);
    }
    totals[key] = count;
  }
  return totals;
}

// Renders games in input order, numbered from 1. A value that is no array yields just the title
// and the introduction.
std::string match_reviews_markdown(const Json& match_reviews) {
  static const ReviewSection SECTIONS[] = {
      {"### Turning Points", "turning_points", "- None confidently identified."},
      {"### Mistakes", "mistakes", "- None identified with sufficient confidence."},
      {"### Review Opportunities", "review_opportunities", "- None identified."},
      {"### Successful Decisions", "successful_decisions", "- None directly observed by the current rules."},
      {"### Lessons", "lessons", "- More evidence is needed for a specific lesson."},
  };
  std::string text = "# Advanced Coaching Match Reviews\n\n";
  text += "Coaching statements distinguish observations, inferences, and unknown information.\n\n";
  if (!match_reviews.is_array()) return text;
  int number = 0;
  for (const Json& review : match_reviews) {
    ++number;
    const Json& summary = json_member(review, "game_summary");
    text += "## Game " + std::to_string(number) + ": `" + markdown_value_text(json_member(review, "game_id")) + "`\n\n";
    text += "- Result: " + shown_or_unknown(json_member(summary, "result")) + "\n";
    text += "- Opponent: " + shown_or_unknown(json_member(summary, "opponent")) + "\n";
    text += "- Turns: " + shown_or_unknown(json_member(summary, "turns")) + "\n\n";
    bool first_section = true;
    for (const ReviewSection& section : SECTIONS) {
      // A blank line goes between sections only; the first one already has the blank line that
      // ends the "Turns" entry.
      if (!first_section) text += "\n";
      first_section = false;
      text += std::string(section.heading) + "\n";
      const Json& items = json_member(review, section.key);
      // A missing list and an empty one read the same: the heading stays and the section's
      // fallback line takes the place of the items.
      if (!items.is_array() || items.empty()) {
        text += std::string(section.when_empty) + "\n";
        continue;
      }
      for (const Json& item : items) text += item_line(section.key, item) + "\n";
    }
    text += "\n";
  }
  return text;
}

Json write_match_reviews(const Json& match_reviews, const fs::path& folder) {
  // Anything but an array is replaced by an empty one, so the three files and the returned totals
  // always describe the same reviews.
  const Json reviews = match_reviews.is_array() ? match_reviews : Json::array();
  // Has to precede the writes. An existing folder is fine, while a failure to create one throws
  // before any file is touched.
  fs::create_directories(folder);
  const Json totals = coaching_totals(reviews);
  write_file(folder / "match_reviews.json", report_json(reviews));
  write_file(folder / "MATCH_REVIEWS.md", match_reviews_markdown(reviews));
  write_file(folder / "coaching_summary.json", report_json(totals));
  return totals;
}

}  // namespace tovrin
