/*
 * Turns one turn's actions into a short English paragraph with references to the evidence behind
 * it. summarize_turn_actions sorts the actions, reads each into an Item, drops those that cannot
 * make a useful statement and hands the rest to TurnNarrator. The narrator makes two passes over
 * that list: the first tells draws, plays, sacrifices, moves and combat as grouped sentences, the
 * second tells what remains. Both share the consumed_ flags, which stop an event from being told
 * twice, and last_actor_, which decides when a name becomes "They". Because of this shared state
 * the order of the steps affects the wording.
 */
#include "reconstruction/turn_summary.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <map>
#include <set>
#include <vector>

#include "common/text.h"
#include "reconstruction/action_sentences.h"

namespace tovrin {

namespace {

// The size test comes first because the subtraction would wrap around for a text shorter than the
// tail.
bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Tests how the number is stored, not its value: a floating-point 3.0 is not whole here.
bool is_whole(const Json& value) { return value.is_number_integer() || value.is_number_unsigned(); }

// What the passes read of one action, worked out once.
struct Item {
  // Points into the caller's JSON, which must outlive the item.
  const Json* action = nullptr;
  std::string type;
  std::string card;        // trimmed card_name
  std::string target;      // trimmed target_name
  std::string raw_target;  // target_name as stored: life changes of one player match on it
  std::string name;        // display name
  std::string actor;       // the actor rule with the player name
  std::string target_text;
  std::string step;
  std::string detail;  // trimmed, case-folded
  // When false, amount stays at 0.0 and must not be read as a real zero; amount_value still holds
  // what was stored.
  bool numeric = false;
  double amount = 0.0;
  Json amount_value;
  Json instance_id;
};

const std::set<std::string> NAMED_MOVES = {"card_exiled", "card_conjured", "card_returned", "card_discarded"};
const std::set<std::string> BASIC_LANDS = {"Swamp", "Forest", "Island", "Plains", "Wastes", "Mountain"};

// The last return serves card_discarded. A type added to NAMED_MOVES needs its own branch here, or
// it will be told as discarded.
std::string move_verb(const std::string& type) {
  if (type == "card_exiled") return "exiled";
  if (type == "card_conjured") return "conjured";
  if (type == "card_returned") return "returned";
  return "discarded";
}

// Decides which actions reach the narrator and the evidence list. Each type has to carry the parts
// its statement needs, such as a source and a target for damage, or a target and a number for a
// life change. A type not listed here is dropped.
bool summary_worthy(const Item& item) {
  const std::string& type = item.type;
  // A display name other than the placeholder is enough, so an object without a card name can
  // still be told by its description.
  const bool identity = !item.card.empty() || item.name != "an unknown object";
  if (type == "card_drawn") return true;
  if (type == "spell_cast" || type == "land_played" || type == "attacker_declared") return identity;
  if (type == "damage" || type == "spell_countered" || type == "blocker_declared") {
    return identity && !item.target.empty();
  }
  if (type == "life_change") return !item.target.empty() && item.numeric;
  if (type == "ability_activated" || NAMED_MOVES.count(type) || type == "permanent_destroyed" ||
      type == "permanent_sacrificed") {
    return !item.card.empty();
  }
  if (type == "counter_added" || type == "counter_removed") {
    // These details are placeholders that say nothing about the kind of counter. The detail was
    // trimmed and lower-cased in item_of, so the comparisons need lower-case text.
    return (!item.target.empty() || !item.card.empty()) && !item.detail.empty() && item.detail != "named" &&
           item.detail != "counter" && item.detail != "unknown";
  }
  if (type == "characteristics_modified") {
    return !item.card.empty() && !item.target.empty() && !item.detail.empty() && item.detail != "unknown" &&
           item.detail != "new observed characteristics";
  }
  return false;
}

std::string amount_text(const Item& item) {
  // The fallback ends in "of" so that it fits before a noun, as in "dealt an unknown amount of
  // damage".
  auto text = general_number_text(item.amount_value);
  return text ? *text : "an unknown amount of";
}

std::string number_text(double value) { return *general_number_text(Json(value)); }

// Joins names as English text after dropping empty ones: A and B give "A and B", and A, B and C
// give "A, B, and C".
std::string names_list(const std::vector<std::string>& all) {
  std::vector<std::string> names;
  for (const auto& name : all) {
    if (!name.empty()) names.push_back(name);
  }
  if (names.empty()) return "unknown objects";
  if (names.size() == 1) return names[0];
  if (names.size() == 2) return names[0] + " and " + names[1];
  std::string text;
  for (std::size_t i = 0; i + 1 < names.size(); ++i) text += names[i] + ", ";
  return text + "and " + names.back();
}

// Counts equal names but keeps the order of first appearance, which the map alone would lose.
// Bear, Wolf token, Wolf token becomes "Bear and 2 Wolf tokens".
std::string grouped_names(const std::vector<std::string>& names) {
  std::vector<std::string> order;
  std::map<std::string, int> counts;
  for (const auto& name : names) {
    if (counts[name]++ == 0) order.push_back(name);
  }
  std::vector<std::string> described;
  for (const auto& name : order) {
    const int n = counts[name];
    if (n == 1) {
      // The described form is tested before the token ending, so a name that has both is counted
      // as creatures and gets no plural "s".
      described.push_back(name);
    } else if (name.find(" observed as ") != std::string::npos) {
      described.push_back(std::to_string(n) + " creatures described as " + name);
    } else if (ends_with(name, " token")) {
      described.push_back(std::to_string(n) + " " + name + "s");
    } else {
      described.push_back(std::to_string(n) + " copies of " + name);
    }
  }
  return names_list(described);
}

// Needs at least one clause, since back() on an empty list is undefined. Three clauses a, b, c
// give "a, b, then c"; the comma before the last one comes from the return line.
std::string joined_clauses(const std::vector<std::string>& clauses) {
  if (clauses.size() == 1) return clauses[0];
  std::string text;
  for (std::size_t i = 0; i + 1 < clauses.size(); ++i) text += clauses[i] + (i + 2 < clauses.size() ? ", " : "");
  return text + ", then " + clauses.back();
}

// Gives the verb phrase without a subject, so that development can chain several under one. An
// empty result means the type does not belong in such a chain and ends it.
std::optional<std::string> simple_clause(const Item& item) {
  if (item.type == "card_drawn") {
    // The stored card_name is tested because the display name can hold a placeholder even when the
    // card is not known.
    if (!action_text(*item.action, "card_name").empty()) return "drew " + item.name;
    return item.actor == "You" ? "drew an unknown card" : "drew a card";
  }
  if (item.type == "land_played") {
    return BASIC_LANDS.count(item.name) ? "played a " + item.name : "played " + item.name;
  }
  if (item.type == "spell_cast") return "cast " + item.name;
  return std::nullopt;
}

// The paragraph of one turn, built over its summary-worthy actions.
class TurnNarrator {
 public:
  // consumed_ takes its size from items_, not from the moved-from parameter. This relies on items_
  // being declared before consumed_, since members are initialized in declaration order.
  TurnNarrator(std::vector<Item> items, std::optional<std::string> player_name)
      : items_(std::move(items)), player_name_(std::move(player_name)), consumed_(items_.size(), false) {}

  // The first pass must run first: the second would otherwise tell combat damage and its life
  // changes one by one. Call it once per narrator, as the flags and sentences are not reset.
  std::vector<std::string> narrate() {
    first_pass();
    second_pass();
    return sentences_;
  }

 private:
  // Picks the pronoun from the last recorded actor, so it must be called before say records the
  // new one. "You" is never shortened to "They", and "then" is left out when another player is
  // named for the first time in a row.
  std::string subject(const std::string& actor, bool then = false) const {
    if (actor == "You") return then ? "You then" : "You";
    if (last_actor_ && actor == *last_actor_) return then ? "They then" : "They";
    return actor;
  }

  // Without an actor, last_actor_ keeps its value, and a later "They" can still refer to the
  // player named before this sentence.
  void say(std::string sentence, std::optional<std::string> actor = std::nullopt) {
    sentences_.push_back(std::move(sentence));
    if (actor) last_actor_ = std::move(actor);
  }

  bool is(std::size_t i, const char* type) const { return items_[i].type == type; }

  // A damage and the life change that reports the same event: the first
  // unconsumed loss of the same player by exactly the damage.
  void consume_with_life_change(std::size_t damage) {
    consumed_[damage] = true;
    const Item& hit = items_[damage];
    // Damage of unknown size has no loss to match, so the life change stays to be told separately.
    // For a hit of 3 the search below is for exactly -3.
    if (!hit.numeric || hit.raw_target.empty()) return;
    consume_life_change(hit.raw_target, -hit.amount);
  }

  void consume_life_change(const std::string& raw_target, double amount) {
    // The search starts at the beginning of the list because the life change may stand before the
    // damage. It takes one match per call, so two equal hits use up two separate losses.
    for (std::size_t j = 0; j < items_.size(); ++j) {
      if (consumed_[j] || !is(j, "life_change")) continue;
      if (items_[j].raw_target == raw_target && items_[j].numeric && items_[j].amount == amount) {
        consumed_[j] = true;
        return;
      }
    }
  }

  // Walks the list once, skipping what an earlier sentence already covered. Damage, life changes,
  // abilities and other types without a branch are left unconsumed for combat or the second pass.
  void first_pass() {
    std::size_t i = 0;
    while (i < items_.size()) {
      if (consumed_[i]) {
        ++i;
        continue;
      }
      const std::string& type = items_[i].type;
      // A single draw makes draw_run return false with nothing consumed, and it then falls to
      // development, where it can open a longer sentence.
      if (type == "card_drawn" && draw_run(i)) {
        ++i;
      } else if (type == "card_drawn" || type == "spell_cast" || type == "land_played") {
        // The item at i is unconsumed and has a clause, so development consumes at least that one
        // and the index moves forward.
        i = development(i);
      } else if (type == "permanent_sacrificed" && !items_[i].card.empty()) {
        sacrifice(i);
        ++i;
      } else if (NAMED_MOVES.count(type) && !items_[i].card.empty()) {
        i = named_moves_run(i);
      } else if (type == "attacker_declared") {
        combat(i);
        ++i;
      } else {
        ++i;
      }
    }
  }

  // Several draws of one player in a row (life changes between them do not
  // break the run) make one sentence; false when the run holds one draw.
  bool draw_run(std::size_t start) {
    const std::string actor = items_[start].actor;
    std::vector<std::size_t> run;
    for (std::size_t j = start; j < items_.size(); ++j) {
      if (consumed_[j] || is(j, "life_change")) continue;
      if (!is(j, "card_drawn") || items_[j].actor != actor) break;
      run.push_back(j);
    }
    if (run.size() < 2) return false;
    bool all_named = true;
    std::vector<std::string> names;
    for (std::size_t j : run) {
      if (action_text(*items_[j].action, "card_name").empty()) all_named = false;
      names.push_back(items_[j].name);
    }
    // One unnamed card turns the whole run into a count: a known card and an unknown one are told
    // as "2 cards".
    const std::string description = all_named ? names_list(names) : std::to_string(run.size()) + " cards";
    say(subject(actor) + " drew " + description + ".", actor);
    for (std::size_t j : run) consumed_[j] = true;
    return true;
  }

  // Chains one player's draws, lands and spells into a sentence and returns the index of the first
  // item it did not take. Another actor, a consumed item or a type without a clause ends the
  // chain.
  std::size_t development(std::size_t start) {
    const std::string actor = items_[start].actor;
    std::vector<std::string> clauses;
    bool cast_seen = false;
    std::size_t j = start;
    for (; j < items_.size(); ++j) {
      if (consumed_[j] || items_[j].actor != actor) break;
      auto clause = simple_clause(items_[j]);
      // A draw after a spell starts a new sentence. Draw, land, spell, draw gives one sentence
      // with three clauses, and the last draw is left for the next.
      if (!clause || (is(j, "card_drawn") && cast_seen)) break;
      if (is(j, "spell_cast")) cast_seen = true;
      clauses.push_back(*clause);
      consumed_[j] = true;
    }
    say(subject(actor) + " " + joined_clauses(clauses) + ".", actor);
    return j;
  }

  void sacrifice(std::size_t at) {
    std::string actor = items_[at].actor;
    // A sacrifice with no known player is credited to the player of the last sentence that
    // recorded one.
    if (actor == "Unknown player" && last_actor_) actor = *last_actor_;
    consumed_[at] = true;
    std::optional<std::size_t> gain;
    // Looks only through the life changes that directly follow, and stops at another unconsumed
    // type. The gain must name the same card, so life from another source is not credited to the
    // sacrifice.
    for (std::size_t j = at + 1; j < items_.size(); ++j) {
      if (consumed_[j]) continue;
      if (!is(j, "life_change")) break;
      if (items_[j].card == items_[at].card && items_[j].amount > 0) {
        gain = j;
        break;
      }
    }
    std::string sentence = subject(actor) + " sacrificed " + items_[at].name;
    if (gain) {
      sentence += " and gained " + amount_text(items_[*gain]) + " life";
      consumed_[*gain] = true;
    }
    say(sentence + ".", actor);
  }

  // Named cards moved the same way in a row: one sentence for the run.
  std::size_t named_moves_run(std::size_t start) {
    const std::string type = items_[start].type;
    std::vector<std::size_t> run;
    std::size_t j = start;
    for (; j < items_.size(); ++j) {
      if (consumed_[j]) continue;
      if (items_[j].type != type || items_[j].card.empty()) break;
      run.push_back(j);
    }
    say_named_moves(run);
    return j;
  }

  // Needs a non-empty set of one type, since the verb comes from its first item. The sentences are
  // passive or built elsewhere, so no actor is recorded.
  void say_named_moves(const std::vector<std::size_t>& set) {
    if (set.size() > 1) {
      std::vector<std::string> names;
      for (std::size_t j : set) names.push_back(items_[j].name);
      say("These " + std::to_string(set.size()) + " named cards were " + move_verb(items_[set[0]].type) + ": " +
          names_list(names) + ".");
    } else {
      say(action_sentence(*items_[set[0]].action, player_name_));
    }
    for (std::size_t j : set) consumed_[j] = true;
  }

  // Tells a whole combat in order: the attack, attack triggers, blocks with their damage and
  // deaths, then damage to the attacked targets. Each step consumes what it told, so the later
  // ones see only the rest.
  void combat(std::size_t start) {
    const std::string actor = items_[start].actor;
    std::vector<std::size_t> attacks;
    for (std::size_t j = start; j < items_.size(); ++j) {
      if (consumed_[j]) continue;
      if (is(j, "attacker_declared") && items_[j].actor == actor) {
        // Damage, life changes, blocks and deaths between declarations do not end the attack.
        // Another type of action does, as does an attacker of another player.
        attacks.push_back(j);
      } else if (!(is(j, "damage") || is(j, "life_change") || is(j, "blocker_declared") ||
                   is(j, "permanent_destroyed"))) {
        break;
      }
    }
    std::vector<std::string> attacker_names;
    for (std::size_t j : attacks) attacker_names.push_back(items_[j].name);
    say(subject(actor, !sentences_.empty()) + " attacked with " + grouped_names(attacker_names) + ".", actor);
    for (std::size_t j : attacks) consumed_[j] = true;

    std::vector<std::size_t> blocks, combat_damage, trigger_damage;
    // Keyed by card name, so of two deaths with the same name the later one is kept here; the
    // other stays unconsumed for the second pass.
    std::map<std::string, std::size_t> deaths;
    for (std::size_t j = 0; j < items_.size(); ++j) {
      if (consumed_[j]) continue;
      if (is(j, "blocker_declared")) blocks.push_back(j);
      // Damage without a recorded step is treated as combat damage.
      if (is(j, "damage") && (items_[j].step.empty() || items_[j].step == "Step_CombatDamage")) {
        combat_damage.push_back(j);
      }
      if (is(j, "damage") && items_[j].step == "Step_DeclareAttack") trigger_damage.push_back(j);
      if (is(j, "permanent_destroyed")) deaths[items_[j].card] = j;
    }

    for (std::size_t attack : attacks) {
      for (std::size_t j : trigger_damage) {
        // The consumed check keeps two attackers of the same name from telling one trigger twice.
        if (consumed_[j] || items_[j].card != items_[attack].name) continue;
        say(items_[attack].name + "'s attack trigger dealt " + amount_text(items_[j]) + " damage to " +
            items_[j].target_text + ".");
        consume_with_life_change(j);
      }
    }

    // Matches by names and reads the flags at the time of the call, so a second block between the
    // same names finds the next damage instead of the one already told.
    auto first_damage = [&](const std::string& from, const std::string& to) -> std::optional<std::size_t> {
      for (std::size_t j : combat_damage) {
        if (!consumed_[j] && items_[j].card == from && items_[j].target == to) return j;
      }
      return std::nullopt;
    };
    std::set<std::string> blocker_names;
    for (std::size_t block : blocks) {
      if (consumed_[block]) continue;
      const std::string blocker = items_[block].name;
      blocker_names.insert(blocker);
      const std::string attacker = items_[block].target.empty() ? "an unknown attacker" : items_[block].target;
      const std::string& block_actor = items_[block].actor;
      std::string sentence = (block_actor == "You" ? std::string("You") : subject(block_actor)) + " blocked " +
                             attacker + " with " + blocker;
      auto incoming = first_damage(attacker, blocker);
      auto outgoing = first_damage(blocker, attacker);
      if (incoming) {
        sentence += "; " + attacker + " dealt " + amount_text(items_[*incoming]) + " damage to it";
        if (outgoing) sentence += ", and it dealt " + amount_text(items_[*outgoing]) + " damage back";
      } else if (outgoing) {
        sentence += " and " + blocker + " dealt " + amount_text(items_[*outgoing]) + " damage to it";
      }
      sentence += ".";
      // The death joins the block's sentence and is consumed, which keeps the second pass from
      // reporting it again.
      for (const std::string& fallen : {blocker, attacker}) {
        auto death = deaths.find(fallen);
        if (death != deaths.end() && !consumed_[death->second]) {
          sentence += " " + fallen + " died.";
          consumed_[death->second] = true;
        }
      }
      if (incoming) consume_with_life_change(*incoming);
      if (outgoing) consume_with_life_change(*outgoing);
      consumed_[block] = true;
      // An unknown blocking player is not recorded, so a later "They" does not come to mean that
      // player.
      say(sentence, block_actor == "Unknown player" ? std::nullopt : std::optional<std::string>(block_actor));
    }

    // Damage to players: what the attackers dealt past the blockers.
    std::set<std::string> block_cards;
    for (std::size_t block : blocks) block_cards.insert(items_[block].card);
    std::vector<std::string> hit_order;
    std::map<std::string, std::vector<std::size_t>> hits;
    for (std::size_t j : combat_damage) {
      // Leaves out damage aimed at a blocker, and damage without an instance id, which cannot be
      // tied to an attacker.
      if (consumed_[j] || block_cards.count(items_[j].target) || items_[j].instance_id.is_null()) continue;
      // Compares instance ids, not names, so a creature that shares an attacker's name but did not
      // attack is not counted.
      bool from_attack = std::any_of(attacks.begin(), attacks.end(),
                                     [&](std::size_t a) { return items_[a].instance_id == items_[j].instance_id; });
      if (!from_attack) continue;
      // The index operator creates an empty list at first sight of a target, which marks the
      // moment to record its place in hit_order.
      if (hits[items_[j].target].empty()) hit_order.push_back(items_[j].target);
      hits[items_[j].target].push_back(j);
    }
    for (const std::string& target : hit_order) {
      double total = 0.0;
      std::vector<std::string> dealers;
      for (std::size_t j : hits[target]) {
        // A hit of unknown size still names its dealer but adds nothing to the total.
        if (items_[j].numeric) total += items_[j].amount;
        dealers.push_back(items_[j].name);
      }
      const Item& first = items_[hits[target][0]];
      const std::string text = first.target_text == "you" ? "You" : first.target_text;
      say(text + " took " + number_text(total) + " total damage from " + grouped_names(dealers) + ".");
      for (std::size_t j : hits[target]) consume_with_life_change(j);
      // The log may hold one loss for each hit or one for the sum. For hits of 3 and 2 the loop
      // looks for -3 and -2, and this line for -5.
      consume_life_change(first.raw_target, -total);
    }

    // The life totals those hits moved are told by the damage already.
    std::set<std::string> attacker_set(attacker_names.begin(), attacker_names.end());
    std::vector<std::string> absorb_order;
    std::map<std::string, double> absorbed;
    // Reads consumed hits as well, because the sum has to cover the full damage. It goes by
    // attacker name, so it also counts hits that had no instance id; those are still told as
    // damage in the second pass.
    for (std::size_t j : combat_damage) {
      const Item& hit = items_[j];
      if (!attacker_set.count(hit.card) || hit.target.empty() || attacker_set.count(hit.target) ||
          blocker_names.count(hit.target) || !hit.numeric) {
        continue;
      }
      if (!absorbed.count(hit.raw_target)) absorb_order.push_back(hit.raw_target);
      absorbed[hit.raw_target] += hit.amount;
    }
    for (const std::string& target : absorb_order) consume_life_change(target, -absorbed[target]);
  }

  // Tells the leftovers in list order, one branch per type. Items without a branch, such as
  // counter changes, make no sentence but have already given their evidence reference.
  void second_pass() {
    for (std::size_t i = 0; i < items_.size(); ++i) {
      if (consumed_[i]) continue;
      const Item& item = items_[i];
      if (item.type == "life_change" && item.numeric) {
        life_changes(i);
      } else if (item.type == "damage") {
        say(item.name + " dealt " + amount_text(item) + " damage to " + item.target_text + ".");
        consume_with_life_change(i);
      } else if (item.type == "ability_activated") {
        say(subject(item.actor) + " activated " + item.name + ".", item.actor);
        consumed_[i] = true;
      } else if (NAMED_MOVES.count(item.type) && !item.card.empty()) {
        std::vector<std::size_t> set;
        for (std::size_t j = 0; j < items_.size(); ++j) {
          if (!consumed_[j] && items_[j].type == item.type && !items_[j].card.empty()) set.push_back(j);
        }
        say_named_moves(set);
      } else if (item.type == "spell_countered" || item.type == "permanent_destroyed") {
        say(action_sentence(*item.action, player_name_));
        consumed_[i] = true;
      }
    }
  }

  // Every life change of one player in one direction is told once, as a
  // sum; right after that player's own spell or land it ends that sentence.
  void life_changes(std::size_t at) {
    const Item& item = items_[at];
    const bool gain = item.amount > 0;
    double value = 0.0;
    for (std::size_t j = 0; j < items_.size(); ++j) {
      if (consumed_[j] || !is(j, "life_change") || !items_[j].numeric) continue;
      // Losses of 2 and 1 for one player become "lost 3 life", while that player's gains are kept
      // for a separate sentence. A zero amount is grouped with the losses.
      if (items_[j].raw_target != item.raw_target || (items_[j].amount > 0) != gain) continue;
      value += items_[j].amount;
      consumed_[j] = true;
    }
    const std::string verb = value > 0 ? "gained " + number_text(value) : "lost " + number_text(std::fabs(value));
    // Spelled as actors are, since it is compared with last_actor_ here and stored there by say.
    const std::string who = item.target_text == "you" ? "You" : item.target_text;
    // Looks at the neighbour in the kept list whether or not it is consumed, as plays were already
    // told in the first pass. The test for at > 0 guards the first item.
    const bool after_own_play = at > 0 && (is(at - 1, "spell_cast") || is(at - 1, "land_played"));
    if (after_own_play && last_actor_ && who == *last_actor_ && !sentences_.empty()) {
      // The full stop is removed before the addition, so "You cast X." can become "You cast X and
      // gained 3 life."
      std::string& last = sentences_.back();
      while (!last.empty() && last.back() == '.') last.pop_back();
      last += " and " + verb + " life.";
      return;
    }
    std::string subject_text;
    if (item.target_text == "you") {
      subject_text = "You";
    } else if (item.target_text == "an unknown target") {
      subject_text = "The affected player";
    } else {
      subject_text = subject(item.target_text);
    }
    say(subject_text + " " + verb + " life.", who);
  }

  // The list is not resized after construction, so the indexes and references the passes hold stay
  // valid.
  std::vector<Item> items_;
  std::optional<std::string> player_name_;
  std::vector<bool> consumed_;
  std::vector<std::string> sentences_;
  // Empty until a sentence names an actor, so the first mention of a player uses the full name or
  // "You".
  std::optional<std::string> last_actor_;
};

Item item_of(const Json& action, const std::optional<std::string>& player_name) {
  Item item;
  item.action = &action;
  item.type = action_text(action, "action_type");
  item.card = trimmed(action_text(action, "card_name"));
  item.raw_target = action_text(action, "target_name");
  item.target = trimmed(item.raw_target);
  // The string is copied out within this statement, because the identity object it is read from is
  // a temporary.
  item.name = action_field(descriptive_identity(action), "display_name").get<std::string>();
  item.actor = action_actor(action, player_name);
  if (item.raw_target.empty()) {
    item.target_text = "an unknown target";
  } else if (player_name && !player_name->empty() && item.raw_target == *player_name) {
    item.target_text = "you";
  } else {
    item.target_text = item.raw_target;
  }
  item.step = action_text(action, "step");
  item.detail = lower(trimmed(action_text(action, "detail")));
  item.amount_value = action_field(action, "amount");
  item.numeric = item.amount_value.is_number();
  if (item.numeric) item.amount = item.amount_value.get<double>();
  item.instance_id = action_field(action, "instance_id");
  return item;
}

Json one_item(const std::string& text, Json references) {
  Json summary = Json::object();
  summary["text"] = text;
  summary["evidence_references"] = std::move(references);
  return Json::array({std::move(summary)});
}

}  // namespace

// Returns pointers into actions, which must outlive the result; a value that is not an array gives
// an empty list.
std::vector<const Json*> actions_by_sequence(const Json& actions) {
  std::vector<const Json*> order;
  if (actions.is_array()) {
    for (const Json& action : actions) order.push_back(&action);
  }
  auto key = [](const Json* action, const char* field) {
    const Json& value = action_field(*action, field);
    // The first part of the key puts entries without a whole number last: sequences 2, missing, 1
    // come out as 1, 2, missing. Ties go by line, and after that the stable sort keeps the input
    // order.
    return is_whole(value) ? std::make_pair(0, value.get<long long>()) : std::make_pair(1, 0LL);
  };
  std::stable_sort(order.begin(), order.end(), [&](const Json* a, const Json* b) {
    auto sa = key(a, "sequence"), sb = key(b, "sequence");
    if (sa != sb) return sa < sb;
    return key(a, "line") < key(b, "line");
  });
  return order;
}

Json summarize_turn_actions(const Json& actions, const std::optional<std::string>& player_name) {
  std::vector<Item> kept;
  Json references = Json::array();
  for (const Json* ordered : actions_by_sequence(actions)) {
    const Json& action = *ordered;
    Item item = item_of(action, player_name);
    if (!summary_worthy(item)) continue;
    // Taken for each kept action before narration, so the list follows the sorted order and does
    // not depend on which sentences are made.
    references.push_back(evidence_reference(action));
    kept.push_back(std::move(item));
  }
  if (kept.empty()) return one_item(NO_TURN_SUMMARY_TEXT, Json::array());
  std::vector<std::string> sentences = TurnNarrator(std::move(kept), player_name).narrate();
  // Kept actions can still yield no sentence, for example when they are all counter changes. The
  // fixed text is then returned with their references, unlike the case above, where the list is
  // empty.
  if (sentences.empty()) return one_item(NO_TURN_SUMMARY_TEXT, std::move(references));
  std::string text;
  for (std::size_t i = 0; i < sentences.size(); ++i) text += (i ? " " : "") + sentences[i];
  return one_item(text, std::move(references));
}

}  // namespace tovrin
