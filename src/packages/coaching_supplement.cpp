/*
 * Adds findings to the coaching lists of games, in place, drawn from their recorded actions,
 * replay snapshots and the rules text of the given definitions. supplement_package_coaching
 * indexes the definitions once and then builds and runs one GameSupplement for each game. Its
 * constructor makes the coaching keys and sorts pointers to the actions and snapshots; run()
 * clears two categories and passes the lists to detectors that scan those pointers in order. The
 * pointers lead into the game itself, so until run() ends nothing may add a key to the game's map
 * or alter its actions or replay.
 */
#include "packages/coaching_supplement.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "analysis/evidence_support.h"
#include "common/text.h"
#include "common/unicode_text.h"

namespace tovrin {
namespace {

// Both marks are cut from names before a definition is looked up, so a linked object or face finds
// the rules text of its plain card.
constexpr std::string_view LINKED_OBJECT_MARK = " (linked object)";
constexpr std::string_view LINKED_FACE = " (linked face)";
// The two step names are compared exactly with an action's "step"; they separate damage dealt
// while attackers are declared from ordinary combat damage.
constexpr const char* DECLARE_ATTACK_STEP = "Step_DeclareAttack";
constexpr const char* COMBAT_DAMAGE_STEP = "Step_CombatDamage";

// Searching on from the same position after an erase also catches a second mark that has moved up
// into the gap. Blanks at the ends are left for the caller to trim.
std::string without(std::string text, std::string_view part) {
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at)) text.erase(at, part.size());
  return text;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Numbers held as text are not converted, and infinite or NaN values are refused, so neither can
// reach a comparison or a finding's sentence.
std::optional<double> numeric(const Json& value) {
  if (!value.is_number()) return std::nullopt;
  const double number = value.get<double>();
  return std::isfinite(number) ? std::optional(number) : std::nullopt;
}

// A missing number sorts as 0. Leaving out NaN matters here, since it would break the consistent
// ordering std::stable_sort requires.
double sort_number(const Json& value) { return numeric(value).value_or(0.0); }

std::optional<long long> whole_number(const Json& value) { return json_whole_number(value); }

// A turn that is no whole number is written to the finding as null.
Json whole_or_null(const Json& value) {
  const auto number = whole_number(value);
  return number ? Json(*number) : Json(nullptr);
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// Definitions by trimmed, folded name.
class Definitions {
 public:
  // Stores pointers, not copies, so the definitions value must outlive this index and stay
  // unchanged. When two definitions share a key, the later one wins.
  explicit Definitions(const Json& definitions) {
    if (!definitions.is_array()) return;
    for (const Json& definition : definitions)
      if (definition.is_object()) by_name_[key(member_text_or_empty(definition, "name"))] = &definition;
  }

  // The lower-cased rules text of a card (its faces' when it has none).
  std::string rules_text(const std::string& name) const {
    const Json& definition = get(name);
    std::string text = member_text_or_empty(definition, "oracle_text");
    // The faces are read only when the card has no text of its own. The line feed between them
    // keeps a searched phrase from matching across the end of one face and the start of the next.
    if (text.empty()) {
      for (const Json& face : json_member(definition, "faces"))
        if (const std::string face_text = member_text_or_empty(face, "oracle_text"); !face_text.empty())
          text += (text.empty() ? "" : "\n") + face_text;
    }
    // Callers write their search phrases in lower case because of this. A card without a
    // definition gives empty text, so phrase tests on it fail.
    return lower(text);
  }

  // Whether a card's type line, keywords or rules text make it a Wraith.
  bool wraith_or_changeling(const std::string& name) const {
    const Json& definition = get(name);
    if (contains(lower(member_text_or_empty(definition, "type_line")), "wraith")) return true;
    // A keyword must equal "changeling" as a whole, whereas the type line and the rules text are
    // searched for the word anywhere within them.
    for (const Json& keyword : json_member(definition, "keywords"))
      if (keyword.is_string() && lower(keyword.get<std::string>()) == "changeling") return true;
    return contains(rules_text(name), "changeling");
  }

 private:
  // Used both to store and to look up, so the two cannot drift apart. "Bolt (linked object)" and "
  // bolt" both become "bolt"; the marks go before the trimming, which then removes any blanks they
  // leave at the ends.
  static std::string key(const std::string& name) {
    return case_folded(strip_white_space(without(without(name, LINKED_OBJECT_MARK), LINKED_FACE)));
  }
  const Json& get(const std::string& name) const {
    // Static because a reference to it is returned; an unknown card then reads like a definition
    // with no members.
    static const Json EMPTY = Json::object();
    const auto found = by_name_.find(key(name));
    return found == by_name_.end() ? EMPTY : *found->second;
  }

  std::unordered_map<std::string, const Json*> by_name_;
};

Json evidence_lines(std::initializer_list<const Json*> actions) {
  std::set<long long> lines;
  for (const Json* action : actions)
    if (action != nullptr)
      if (const auto line = whole_number(json_member(*action, "line"))) lines.insert(*line);
  return Json(std::vector<long long>(lines.begin(), lines.end()));
}

// A null `impact` leaves the key out altogether instead of writing an empty value.
Json finding(const char* category, Json turn_number, const std::string& title, const std::string& observation,
             const char* impact, Json lines) {
  Json item = Json::object();
  item["category"] = category;
  item["turn_number"] = std::move(turn_number);
  item["title"] = title;
  item["direct_observation"] = observation;
  if (impact != nullptr) item["inferred_strategic_impact"] = impact;
  item["confidence"] = "high";
  item["evidence_lines"] = std::move(lines);
  return item;
}

// A section that already holds an item of the same category, turn and
// evidence keeps its own.
void add_finding(Json& section, Json item) {
  // Title and observation are not compared. Items the section held before this run count as well,
  // so an earlier one is kept over a new one with the same three values.
  for (const Json& held : section) {
    if (json_member(held, "category") == item["category"] && json_member(held, "turn_number") == item["turn_number"] &&
        json_member(held, "evidence_lines") == item["evidence_lines"])
      return;
  }
  section.push_back(std::move(item));
}

// Built for one game and one call of run(). It keeps references to the game and the definitions
// index, so both must outlive it.
class GameSupplement {
 public:
  GameSupplement(Json& game, const Definitions& definitions)
      : game_(game),
        definitions_(definitions),
        player_(member_text_or_empty(game, "player_name")),
        opponent_(member_text_or_empty(game, "opponent_name")) {
    // Every key the run needs is made first: a new key in an ordered map
    // copies its members, which would leave the pointers below, and any
    // reference into the map, dangling.
    Json& coaching = game_["coaching"];
    // A coaching value that is not a map is replaced, since the lists below have to be placed
    // under keys.
    if (!coaching.is_object()) coaching = Json::object();
    list_member(coaching, "successful_decisions");
    list_member(coaching, "turning_points");
    // These three lists get no findings here; they are made when absent, and a present value of
    // any kind is left as it is.
    for (const char* key : {"mistakes", "review_opportunities", "lessons"})
      if (!coaching.contains(key)) coaching[key] = Json::array();
    const Json& actions = json_member(game, "actions");
    if (actions.is_array())
      for (const Json& action : actions)
        if (action.is_object()) actions_.push_back(&action);
    std::stable_sort(actions_.begin(), actions_.end(), [](const Json* a, const Json* b) {
      const double sa = sort_number(json_member(*a, "sequence")), sb = sort_number(json_member(*b, "sequence"));
      if (sa != sb) return sa < sb;
      return sort_number(json_member(*a, "line")) < sort_number(json_member(*b, "line"));
    });
    const Json& snapshots = json_member(json_member(game, "replay"), "snapshots");
    if (snapshots.is_array())
      for (const Json& snapshot : snapshots)
        if (snapshot.is_object()) snapshots_.push_back(&snapshot);
    // Snapshots of the same turn keep their recorded order, so the last one in a turn is also the
    // last one doublers() meets.
    std::stable_sort(snapshots_.begin(), snapshots_.end(), [](const Json* a, const Json* b) {
      return sort_number(json_member(*a, "turn_number")) < sort_number(json_member(*b, "turn_number"));
    });
  }

  void run() {
    Json& coaching = game_["coaching"];
    Json& successes = coaching["successful_decisions"];
    Json& turning_points = coaching["turning_points"];
    // These two categories are cleared before the detectors run, because add_finding would
    // otherwise keep an old item over a new one with the same category, turn and evidence.
    drop_category(successes, "spell_result_sequence");
    drop_category(turning_points, "spell_resolution_sequence");
    ring_engine(turning_points);
    attack_trigger_damage(successes);
    spell_results(successes);
    combat_pressure(successes);
    effect_value(successes);
  }

 private:
  // An empty name matches nobody. Without this check, a game with no player name would claim the
  // actions that name no actor.
  bool by(const Json& action, const std::string& actor) const {
    return !actor.empty() && member_text_or_empty(action, "actor_name") == actor;
  }
  bool player_action(const Json& action, std::string_view type) const {
    return by(action, player_) && member_text_or_empty(action, "action_type") == type;
  }

  // The names of the player's damage doublers on the battlefield before
  // turn `turn`.
  std::vector<std::string> doublers(const Json& turn) const {
    std::set<std::string> names;
    // Uses the last snapshot of an earlier turn, leaving out the turn itself. With snapshots of
    // turns 3, 5, 5 and 7, damage in turn 7 is judged by the second one of turn 5. Without a whole
    // turn number or an earlier snapshot the result is empty.
    const auto t = whole_number(turn);
    const Json* prior = nullptr;
    if (t)
      for (const Json* snapshot : snapshots_)
        if (const auto at = whole_number(json_member(*snapshot, "turn_number")); at && *at < *t) prior = snapshot;
    if (prior != nullptr) {
      for (const Json& object : json_member(json_member(*prior, "zones"), "battlefield")) {
        if (member_text_or_empty(object, "controller") != player_ || player_.empty()) continue;
        const std::string name = member_text_or_empty(object, "card_name");
        const std::string rules = definitions_.rules_text(name);
        // The text must speak of noncombat damage and also use one of the two doubling phrases;
        // either alone is not enough.
        if (contains(rules, "noncombat damage") &&
            (contains(rules, "deals double that damage") || contains(rules, "twice that much damage")))
          names.insert(without(name, LINKED_FACE));
      }
    }
    // The set gives sorted names without repeats, so two copies of one card are listed once. The
    // result tells which doublers were there, not how many.
    return {names.begin(), names.end()};
  }

  // Groups the opponent's counter actions by the card that caused them and reports a card that
  // spread counters over several Wraiths.
  void ring_engine(Json& turning_points) const {
    struct Counted {
      std::vector<const Json*> actions;
      std::set<std::string> targets;
    };
    // The map has no fixed order, so this list remembers when each source first appeared and
    // findings come out in the order of play.
    std::vector<std::string> order;
    std::unordered_map<std::string, Counted> sources;
    for (const Json* action : actions_) {
      if (!by(*action, opponent_) || member_text_or_empty(*action, "action_type") != "counter_added") continue;
      const std::string target = member_text_or_empty(*action, "target_name");
      if (target.empty()) continue;
      // The source's name is preferred, with the acting card's name as the fallback. The cleaned
      // name serves as the group's key and appears in the finding's text.
      std::string source = member_text_or_empty(*action, "source_name");
      if (source.empty()) source = member_text_or_empty(*action, "card_name");
      source = strip_white_space(without(source, LINKED_OBJECT_MARK));
      const std::string rules = definitions_.rules_text(source);
      // Both phrases must stand in the source's rules text; counters from other cards are ignored
      // here.
      if (!contains(rules, "whenever the ring tempts you") || !contains(rules, "wraith you control")) continue;
      if (!definitions_.wraith_or_changeling(target)) continue;
      auto [entry, fresh] = sources.try_emplace(source);
      if (fresh) order.push_back(source);
      entry->second.actions.push_back(action);
      entry->second.targets.insert(target);
    }
    for (const std::string& source : order) {
      const Counted& counted = sources[source];
      // Needs at least two counter actions and two different target names. Three counters on one
      // creature are not reported, one counter on each of two is. Targets are told apart by name,
      // so two creatures with the same name count as one.
      if (counted.actions.size() < 2 || counted.targets.size() < 2) continue;
      std::optional<long long> turn;
      std::set<long long> lines;
      for (const Json* action : counted.actions) {
        // The finding is dated to the earliest turn among the actions, while its evidence lists
        // the lines of all of them.
        if (const auto t = whole_number(json_member(*action, "turn_number"))) turn = turn ? std::min(*turn, *t) : *t;
        if (const auto line = whole_number(json_member(*action, "line"))) lines.insert(*line);
      }
      Json item = finding("observed_synergy_engine", turn ? Json(*turn) : Json(nullptr),
                          source + " amplified the opponent's Ring engine",
                          "Arena recorded " + source + " adding counters across " +
                              joined({counted.targets.begin(), counted.targets.end()}) + ".",
                          "The supplied rules definitions connect the Ring trigger to each Wraith; changeling "
                          "qualifies an observed changeling creature as a Wraith. The repeated counter growth "
                          "materially increased the opponent's board pressure.",
                          Json(std::vector<long long>(lines.begin(), lines.end())));
      item["uncertainty"] =
          "The counter changes and rules relationship are supported; any unrecorded precursor action or hidden "
          "choice remains unknown.";
      add_finding(turning_points, std::move(item));
    }
  }

  // Pairs damage the player dealt in the declare-attackers step with the attack declared by the
  // same card.
  void attack_trigger_damage(Json& successes) const {
    for (const Json* damage : actions_) {
      if (!player_action(*damage, "damage") || member_text_or_empty(*damage, "step") != DECLARE_ATTACK_STEP) continue;
      const auto amount = numeric(json_member(*damage, "amount"));
      const std::string card = member_text_or_empty(*damage, "card_name");
      const std::string target = member_text_or_empty(*damage, "target_name");
      if (!amount || card.empty() || target.empty()) continue;
      const auto instance = whole_number(json_member(*damage, "instance_id"));
      const double sequence = sort_number(json_member(*damage, "sequence"));
      // Each match replaces the one before, so the last fitting attack up to the damage is kept.
      // An attack with the same sequence as the damage still fits; a later one or one of another
      // turn does not.
      const Json* attack = nullptr;
      for (const Json* candidate : actions_) {
        if (!player_action(*candidate, "attacker_declared")) continue;
        if (json_member(*candidate, "turn_number") != json_member(*damage, "turn_number")) continue;
        if (sort_number(json_member(*candidate, "sequence")) > sequence) continue;
        // A match on instance or on card name is enough, so damage recorded without an instance
        // can still be tied to its attack.
        const bool same = (instance && whole_number(json_member(*candidate, "instance_id")) == instance) ||
                          member_text_or_empty(*candidate, "card_name") == card;
        if (same) attack = candidate;
      }
      if (attack == nullptr) continue;
      const std::vector<std::string> active = doublers(json_member(*damage, "turn_number"));
      // Added whenever a doubler stood on the battlefield before this turn; without one the text
      // is empty and the sentence ends at the step.
      const std::string doubler_text =
          active.empty() ? ""
                         : " " + joined(active) +
                               " was already under your control; its supplied rules text doubles this noncombat "
                               "damage, so the Arena amount is the post-modification result.";
      add_finding(successes, finding("attack_trigger_damage", whole_or_null(json_member(*damage, "turn_number")),
                                     card + "'s attack trigger produced observed damage",
                                     "Arena recorded " + card + " attacking and dealing " + number_text(*amount) +
                                         " damage to " + target + " during the declare-attackers step." + doubler_text,
                                     "The trigger created value before ordinary combat damage and materially "
                                     "advanced the turn.",
                                     evidence_lines({attack, damage})));
    }
  }

  // Reads the first fixed amount from lower-cased rules text: "deals 3 damage to any target" gives
  // 3. "deals x damage" has no digits and "deals 4 combat damage" has another word in between, so
  // both are passed over and the search goes on.
  static std::optional<long long> printed_damage(const std::string& rules) {
    for (std::size_t at = rules.find("deals"); at != std::string::npos; at = rules.find("deals", at + 1)) {
      std::size_t i = at + 5;
      const std::size_t blanks = i;
      while (i < rules.size() && rules[i] == ' ') ++i;
      if (i == blanks) continue;
      const std::size_t digits = i;
      while (i < rules.size() && rules[i] >= '0' && rules[i] <= '9') ++i;
      // At most nine digits are accepted, which keeps std::stoll from throwing on a number that is
      // too large.
      if (i == digits || i - digits > 9) continue;
      const std::size_t after = i;
      while (i < rules.size() && rules[i] == ' ') ++i;
      // `i` may have reached the end of the text here; compare() accepts that position and reports
      // a difference.
      if (i == after || rules.compare(i, 6, "damage") != 0) continue;
      return std::stoll(rules.substr(digits, after - digits));
    }
    return std::nullopt;
  }

  // Looks for what followed each of the player's spells within the same turn. One spell can give a
  // damage finding and, besides it, one removal finding.
  void spell_results(Json& successes) const {
    for (const Json* cast : actions_) {
      if (!player_action(*cast, "spell_cast")) continue;
      const std::string spell = member_text_or_empty(*cast, "card_name");
      if (spell.empty()) continue;
      const Json& turn = json_member(*cast, "turn_number");
      const double sequence = sort_number(json_member(*cast, "sequence"));
      const auto instance = whole_number(json_member(*cast, "instance_id"));
      // Holds actions of the same turn with a strictly higher sequence, in sorted order. The loops
      // below can therefore stop at their first match and have the earliest result.
      std::vector<const Json*> later;
      for (const Json* action : actions_)
        if (json_member(*action, "turn_number") == turn && sort_number(json_member(*action, "sequence")) > sequence)
          later.push_back(action);
      // Links a result to the spell by instance, either the result's own or that of its source. A
      // cast without an instance links to nothing, so it yields no finding.
      auto same_source = [&instance](const Json& result) {
        return instance && (whole_number(json_member(result, "instance_id")) == instance ||
                            whole_number(json_member(result, "source_instance_id")) == instance);
      };
      const std::string rules = definitions_.rules_text(spell);
      const std::string title = spell + " produced an observed result";

      const Json* damage = nullptr;
      for (const Json* action : later) {
        if (member_text_or_empty(*action, "action_type") == "damage" && same_source(*action) &&
            !member_text_or_empty(*action, "target_name").empty() && numeric(json_member(*action, "amount"))) {
          damage = action;
          break;
        }
      }
      if (damage != nullptr) {
        // The dereference relies on the loop above, which accepts only damage with a numeric
        // amount.
        const double amount = *numeric(json_member(*damage, "amount"));
        const std::string target = member_text_or_empty(*damage, "target_name");
        const auto target_instance = whole_number(json_member(*damage, "target_instance_id"));
        const double damage_sequence = sort_number(json_member(*damage, "sequence"));
        // Looks for the damaged target being destroyed at or after the damage. It is matched by
        // instance, not by name, so another creature with the same name is not mistaken for it.
        const Json* destroyed = nullptr;
        for (const Json* action : later) {
          if (target_instance && member_text_or_empty(*action, "action_type") == "permanent_destroyed" &&
              whole_number(json_member(*action, "instance_id")) == target_instance &&
              sort_number(json_member(*action, "sequence")) >= damage_sequence) {
            destroyed = action;
            break;
          }
        }
        std::string printed_text;
        const auto printed = printed_damage(rules);
        const std::vector<std::string> active = doublers(turn);
        // The doubler is mentioned only if the recorded amount is exactly twice the printed one:
        // printed 3 and recorded 6 adds the sentence, recorded 3 or 12 does not.
        if (printed && !active.empty() && amount == 2.0 * static_cast<double>(*printed)) {
          printed_text = " With " + joined(active) + " observed under your control, the printed " +
                         std::to_string(*printed) + " damage became the recorded " + number_text(amount) + ".";
        }
        add_finding(successes, finding("spell_result_sequence", whole_or_null(turn), title,
                                       "You cast " + spell + "; Arena then recorded it dealing " + number_text(amount) +
                                           " damage to " + target +
                                           (destroyed != nullptr ? " and " + target + " was then destroyed" : "") +
                                           "." + printed_text,
                                       "The spell converted into immediate, evidenced board or life-total impact.",
                                       evidence_lines({cast, damage, destroyed})));
      }

      // Each row holds the action type, the verb for the sentence and the phrase the spell's rules
      // text must contain. The rows are tried in this order.
      constexpr std::array<std::array<const char*, 3>, 3> REMOVALS = {{
          {"card_exiled", "exiled", "exile target"},
          {"permanent_destroyed", "destroyed", "destroy target"},
          {"card_returned", "returned", "return target"},
      }};
      for (const auto& [type, verb, marker] : REMOVALS) {
        // Requiring the phrase in the spell's own text keeps a spell from being credited with a
        // kind of removal it does not describe.
        if (!contains(rules, marker)) continue;
        const Json* result = nullptr;
        for (const Json* action : later) {
          if (member_text_or_empty(*action, "action_type") == type &&
              !member_text_or_empty(*action, "card_name").empty() && same_source(*action)) {
            result = action;
            break;
          }
        }
        // Without a recorded result the next row is tried, so a spell whose text offers both exile
        // and destruction is reported by what took place.
        if (result == nullptr) continue;
        add_finding(
            successes,
            finding("spell_result_sequence", whole_or_null(turn), title,
                    "You cast " + spell + "; Arena then recorded " + member_text_or_empty(*result, "card_name") +
                        " being " + verb + " in the same turn.",
                    "The spell converted into immediate, evidenced interaction.", evidence_lines({cast, result})));
        // The first row with a result ends the search, so a spell gets at most one removal
        // finding.
        break;
      }
    }
  }

  // Reports combat damage to the opponent's name alone; damage to creatures is left out. Two
  // attackers recorded on the same line of the same turn give one finding, because add_finding
  // sees the same category, turn and evidence.
  void combat_pressure(Json& successes) const {
    for (const Json* damage : actions_) {
      if (!player_action(*damage, "damage") || member_text_or_empty(*damage, "step") != COMBAT_DAMAGE_STEP) continue;
      const std::string card = member_text_or_empty(*damage, "card_name");
      const auto amount = numeric(json_member(*damage, "amount"));
      if (opponent_.empty() || member_text_or_empty(*damage, "target_name") != opponent_ || !amount || card.empty())
        continue;
      add_finding(successes, finding("observed_combat_pressure", whole_or_null(json_member(*damage, "turn_number")),
                                     card + " converted an attack into player damage",
                                     "Arena recorded " + card + " dealing " + number_text(*amount) +
                                         " combat damage to " + opponent_ + ".",
                                     nullptr, evidence_lines({damage})));
    }
  }

  // Reports life the opponent lost through the player's cards. Gains and unchanged totals are
  // dropped by the test for an amount below zero.
  void effect_value(Json& successes) const {
    for (const Json* change : actions_) {
      if (!player_action(*change, "life_change")) continue;
      const std::string card = member_text_or_empty(*change, "card_name");
      const auto amount = numeric(json_member(*change, "amount"));
      if (card.empty() || opponent_.empty() || member_text_or_empty(*change, "target_name") != opponent_ || !amount ||
          *amount >= 0)
        continue;
      // When the same card also has a damage action on the same line, the loss is that damage seen
      // from the other side, so it is not reported as a separate effect.
      const bool damage_too = std::any_of(actions_.begin(), actions_.end(), [&](const Json* other) {
        return player_action(*other, "damage") && member_text_or_empty(*other, "card_name") == card &&
               json_member(*other, "line") == json_member(*change, "line");
      });
      if (damage_too) continue;
      // The amount is negative at this point, so its absolute value goes into the sentence: -3 is
      // told as a loss of 3.
      add_finding(successes, finding("observed_effect_value", whole_or_null(json_member(*change, "turn_number")),
                                     card + " produced observed life-total value",
                                     "Arena recorded " + card + " causing " + opponent_ + " to lose " +
                                         number_text(std::fabs(*amount)) + " life.",
                                     nullptr, evidence_lines({change})));
    }
  }

  Json& game_;
  const Definitions& definitions_;
  std::string player_;
  std::string opponent_;
  // Sorting rearranges these pointers only; the game's own action and snapshot lists keep their
  // recorded order.
  std::vector<const Json*> actions_;
  std::vector<const Json*> snapshots_;
};

}  // namespace

// Changes the games it is given and returns the same reference. A value that is not a list comes
// back untouched, and entries that are not maps are skipped.
Json& supplement_package_coaching(Json& games, const Json& definitions) {
  if (!games.is_array()) return games;
  const Definitions index(definitions);
  for (Json& game : games)
    if (game.is_object()) GameSupplement(game, index).run();
  return games;
}

}  // namespace tovrin
