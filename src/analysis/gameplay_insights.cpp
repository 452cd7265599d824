/*
 * Turns stored action games into insight records: the player's engines, the damage of each combat
 * phase, how a win came about, and the locks and turning points found in the log. The
 * analyze_gameplay overloads differ in the form of their input and meet in insights_of, which
 * looks up a game's combat report and battlefield arrivals by game id and runs insight_of on
 * worker threads. Inside insight_of the order matters: the player's casts are gathered first,
 * engines are read from them, combat phases use the engines, and a win without an observed lethal
 * attack gets a weaker attribution last. The stage function keeps the result in the parse context
 * and queues the JSON and Markdown reports for writing.
 */
#include "analysis/gameplay_insights.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "analysis/card_classification.h"
#include "analysis/combat_analysis.h"
#include "analysis/session_outputs.h"
#include "common/files.h"
#include "common/worker_pool.h"
#include "reconstruction/action_records.h"

namespace tovrin {

namespace {

// Holds pointers to string literals only, which live as long as the program, so an entry owns
// nothing. The text goes into the output as it stands, as an engine's description or a
// prevention's reason.
struct NamedText {
  const char* card;
  const char* text;
};

// Matched by exact card name against the player's casts and commanders. The order here is the
// order in the output, and a card found here skips the rules-text scan in engines_of.
const std::vector<NamedText> ENGINES = {
    {"Krenko, Mob Boss", "repeatable token production"},
    {"The One Ring", "repeatable card draw"},
    {"Kinnan, Bonder Prodigy", "mana amplification and activated-card advantage"},
    {"Paradox Engine", "repeatable untap engine"},
    {"Rofellos, Llanowar Emissary", "large repeatable mana production"},
    {"Jodah, the Unifier", "legendary cascade and team-wide power boost"},
    {"A-Vivi Ornitier", "mana growth and damage/value conversion"},
};

// Each of these adds about +1 power to every attacker.
const std::vector<const char*> STATIC_ANTHEMS = {"Goblin Chieftain", "Heraldic Banner"};
// Unlike the static ones, which count once the card has been cast or played, these need an
// activation by the player in the turn of the combat, no later than its last attacker.
const std::vector<const char*> ACTIVATED_ANTHEMS = {"Castle Embereth", "Battle Cry Goblin"};
// Multiplied by the number of attackers: one anthem and four attackers add 4 to the estimate.
constexpr long long ANTHEM_BONUS = 1;

// Both apostrophes: card names reach the log in either form.
const std::vector<NamedText> PREVENTION = {
    {"Fog", "combat damage prevented"},
    {"The One Ring", "protection from everything"},
    {"Teferi\u2019s Protection", "protection from everything"},
    {"Teferi's Protection", "protection from everything"},
};

// The actions at the end of a game whose cards count as late pressure.
constexpr std::size_t LATE_PRESSURE_ACTIONS = 30;

// An action whose name is missing or empty counts as unnamed. Callers test this first so that the
// empty string never becomes a card in their sets.
bool names_card(const Json& action) { return !text_or_empty(field_of(action, "card_name")).empty(); }

// A plain substring search that minds case, so the text must be lower-cased beforehand and the
// phrases written in lower case. "create two" thus also finds "create two 1/1 tokens".
bool contains_any(const std::string& text, std::initializer_list<const char*> phrases) {
  return std::any_of(phrases.begin(), phrases.end(),
                     [&](const char* phrase) { return text.find(phrase) != std::string::npos; });
}

std::string underscores_as_spaces(std::string text) {
  std::replace(text.begin(), text.end(), '_', ' ');
  return text;
}

// The set has already removed duplicates and put the names in byte order, so the list does not
// depend on the order of the actions.
Json sorted_names(const std::set<std::string>& names) {
  return Json(std::vector<std::string>(names.begin(), names.end()));
}

// Finds a game's record, filling `index` on the first call. The result refers into `records` or to
// a shared empty object, so `records` must outlive its use, and callers can read fields from it
// without a null check.
const Json& by_game_id(const Json* records, const Json& game_id, std::unordered_map<std::string, const Json*>& index) {
  static const Json EMPTY = Json::object();
  if (records == nullptr || !records->is_array()) return EMPTY;
  // An empty index means "not filled yet". A record without a text id is filed under the empty
  // string, so a list with records leaves the index non-empty and later calls only read it. Calls
  // from several threads rely on one such call having been made before.
  if (index.empty()) {
    for (const Json& record : *records) {
      const std::string& id = text_or_empty(field_of(record, "game_id"));
      index.emplace(id, &record);  // the first record of an id wins
    }
  }
  auto found = index.find(text_or_empty(game_id));
  return found == index.end() ? EMPTY : *found->second;
}

// Lower-cased rules texts by Arena id; every analysis step here reads
// them, often for the same few cards.
class RulesTexts {
 public:
  explicit RulesTexts(const CardIndex* cards) : cards_(cards) {}
  // Without a card index this gives a shared empty object, so the analysis still runs, and only
  // the findings that need a rules text drop out.
  const Json& record(const Json& arena_id) const {
    static const Json EMPTY = Json::object();
    return cards_ == nullptr ? EMPTY : card_record_of(*cards_, arena_id);
  }
  // The key is the id's text, so the number 123 and the string "123" share one entry. The returned
  // reference stays valid while further texts are added, because unordered_map does not move its
  // elements when it grows. The call may write to the cache, so one object must not serve two
  // threads.
  const std::string& lower(const Json& arena_id) {
    std::string key = arena_id.is_string() ? arena_id.get<std::string>() : arena_id.dump();
    auto found = cache_.find(key);
    if (found != cache_.end()) return found->second;
    return cache_.emplace(std::move(key), lower_text(rules_text_of(record(arena_id)))).first->second;
  }

 private:
  const CardIndex* cards_;
  std::unordered_map<std::string, std::string> cache_;
};

// A view of one game for the steps below. `record` and `actions` are references and `player_casts`
// points into `actions`, so the game's JSON must outlive it.
struct InsightGame {
  const Json& record;
  const Json& actions;
  std::string player;
  std::string opponent;
  // Filled by insight_of after construction, since by_player needs the names. The casts stay in
  // action order, which becomes the order of the engines found by rules text.
  std::vector<const Json*> player_casts;

  // Without the check for an empty player name, an action without an actor would equal a nameless
  // player. Steps that want the other side negate this, so they also take in actions whose actor
  // is unknown.
  bool by_player(const Json& action) const {
    return !player.empty() && text_or_empty(field_of(action, "actor_name")) == player;
  }
};

// Works in two passes: first the cards of the ENGINES table, then the player's other casts by the
// phrases in their rules texts. `listed` joins the passes and keeps a card from appearing twice.
Json engines_of(const InsightGame& game, RulesTexts& texts) {
  std::map<std::string, long long> casts_by_name;
  for (const Json* cast : game.player_casts) ++casts_by_name[text_or_empty(field_of(*cast, "card_name"))];
  std::set<std::string> commanders;
  const Json& entries = field_of(game.record, "player_commanders");
  if (entries.is_array()) {
    for (const Json& entry : entries) commanders.insert(text_or_empty(field_of(entry, "name")));
  }

  Json engines = Json::array();
  std::set<std::string> listed;
  for (const NamedText& engine : ENGINES) {
    // The count() check comes first because operator[] would add a zero entry for every table card
    // that was not cast.
    const long long n = casts_by_name.count(engine.card) > 0 ? casts_by_name[engine.card] : 0;
    // A commander from the table is listed even when it was never cast. Its n is 0, and the max
    // below turns that into an evidence count of 1; a card cast three times gets 3.
    if (n == 0 && commanders.count(engine.card) == 0) continue;
    Json entry = Json::object();
    entry["card"] = engine.card;
    entry["description"] = engine.text;
    entry["evidence_count"] = std::max(n, 1LL);
    entry["confidence"] = "medium";
    engines.push_back(std::move(entry));
    listed.insert(engine.card);
  }
  for (const Json* cast : game.player_casts) {
    const std::string& name = text_or_empty(field_of(*cast, "card_name"));
    // A card cast three times is described at its first cast, and the later two stop here. Its
    // evidence count is still 3, as it comes from the totals made above.
    if (name.empty() || listed.count(name) > 0) continue;
    const std::string& text = texts.lower(field_of(*cast, "arena_id"));
    std::vector<std::string> types;
    // The tests are independent, so one card can have several types. A text with both "create a
    // token" and "draw a card" gives token_engine and value_engine, always in the order of these
    // checks.
    if (contains_any(text, {"create a token", "create two", "create three", "create that many"})) {
      types.emplace_back("token_engine");
    }
    if (contains_any(text, {"draw a card", "draw cards"})) types.emplace_back("value_engine");
    if (contains_any(text, {"add {", "cost {1} less", "costs {1} less", "untap all"}))
      types.emplace_back("mana_engine");
    if (contains_any(text, {"creatures you control get", "other creatures you control",
                            "whenever a creature you control attacks"})) {
      types.emplace_back("combat_engine");
    }
    if (types.empty()) continue;
    // The description is the readable form of the types, such as "token engine; value engine",
    // while engine_types keeps the underscored names for programs to match.
    std::vector<std::string> described;
    for (const std::string& type : types) described.push_back(underscores_as_spaces(type));
    std::string description;
    for (std::size_t i = 0; i < described.size(); ++i) description += (i > 0 ? "; " : "") + described[i];
    Json entry = Json::object();
    entry["card"] = name;
    entry["engine_types"] = types;
    entry["description"] = description;
    // Read again from the card record, because the cached text used for matching has lost its
    // capitals.
    entry["observed_text"] = rules_text_of(texts.record(field_of(*cast, "arena_id")));
    entry["confidence"] = "high";
    entry["evidence_count"] = casts_by_name[name];
    engines.push_back(std::move(entry));
    listed.insert(name);
  }
  return engines;
}

long long line_or_zero(const Json& record) { return whole_number_or(field_of(record, "line"), 0); }

// What the combat step hands back to insight_of. A null `attribution` means that no lethal attack
// was observed, and for a won game that is the signal to call attribute_other_win.
struct CombatOutcome {
  Json phases = Json::array();
  Json attribution = nullptr;
  Json primary = nullptr;
};

// Makes one phase per combat sequence, setting an estimate (base power plus known bonuses) beside
// the damage actually seen. In a won game a lethal sequence also fills the attribution; if several
// are marked lethal, the last one stands. Without a list of sequences there are no phases.
CombatOutcome combat_phases_of(const InsightGame& game, const Json& combat_report, const Json& engines) {
  CombatOutcome outcome;
  const bool won = text_or_empty(field_of(game.record, "outcome")) == "win";
  const Json& sequences = field_of(combat_report, "combat_events");
  if (!sequences.is_array()) return outcome;
  for (const Json& sequence : sequences) {
    const Json& attackers = field_of(sequence, "attackers");
    const long long turn = whole_number_or(field_of(sequence, "turn_number"), 0);
    // The highest line among the attackers, used as the moment of the combat: cards and
    // activations logged after it do not add to the estimate.
    long long combat_line = 0;
    long long goblins = 0;
    long long base = 0;
    std::set<std::string> attacker_names;
    const long long attacker_count = attackers.is_array() ? static_cast<long long>(attackers.size()) : 0;
    if (attackers.is_array()) {
      for (const Json& attacker : attackers) {
        combat_line = std::max(combat_line, line_or_zero(attacker));
        const std::string& name = text_or_empty(field_of(attacker, "card_name"));
        // Goblins are told by the word in the card's name, with a capital G. The number is used
        // only for Shared Animosity.
        if (name.find("Goblin") != std::string::npos) ++goblins;
        if (!name.empty()) attacker_names.insert(name);
        base += whole_number_or(field_of(attacker, "base_power"), 0);
      }
    }
    // Names the player has cast or played as a land from the start of the game up to this combat.
    // The bonuses below look their sources up here.
    std::set<std::string> active;
    for (const Json& action : game.actions) {
      const std::string& type = text_or_empty(field_of(action, "action_type"));
      if ((type == "spell_cast" || type == "land_played") && game.by_player(action) &&
          line_or_zero(action) <= combat_line) {
        active.insert(text_or_empty(field_of(action, "card_name")));
      }
    }

    Json effects = Json::array();
    long long bonus = 0;
    // Adds the effect and its amount together, so `bonus` stays the sum of the amounts listed in
    // the phase.
    auto add_effect = [&](const std::string& source, long long amount, const std::string& explanation) {
      Json effect = Json::object();
      effect["source"] = source;
      effect["estimated_bonus_damage"] = amount;
      effect["explanation"] = explanation;
      effects.push_back(std::move(effect));
      bonus += amount;
    };
    // Every attacking Goblin gets +1 for each other one: with four Goblins that is +3 each, 4 * 3
    // = 12 in all. A lone Goblin lists the effect with an amount of 0.
    if (active.count("Shared Animosity") > 0 && goblins > 0) {
      add_effect("Shared Animosity", goblins * std::max(goblins - 1, 0LL),
                 "+" + std::to_string(goblins - 1) + "/+0 to each attacking Goblin");
    }
    for (const char* anthem : STATIC_ANTHEMS) {
      if (active.count(anthem) > 0)
        add_effect(anthem, ANTHEM_BONUS * attacker_count, "Approximately +1 power per attacker");
    }
    for (const char* anthem : ACTIVATED_ANTHEMS) {
      // The same turn is required because the bonus belongs to one combat. The test asks whether
      // an activation was seen, so an anthem adds its bonus once, however many activations match.
      const bool activated = std::any_of(game.actions.begin(), game.actions.end(), [&](const Json& action) {
        return text_or_empty(field_of(action, "action_type")) == "ability_activated" && game.by_player(action) &&
               text_or_empty(field_of(action, "card_name")) == anthem &&
               whole_number_or(field_of(action, "turn_number"), 0) == turn && line_or_zero(action) <= combat_line;
      });
      if (activated) {
        add_effect(anthem, ANTHEM_BONUS * attacker_count, "Observed activation; approximately +1 power per attacker");
      }
    }

    const long long actual = whole_number_or(field_of(sequence, "observed_combat_damage_to_players"), 0);
    // Actions of both players in this turn, used for prevention and damage sources. The name hides
    // the function turn_actions, which board_threat_of calls.
    std::vector<const Json*> turn_actions;
    for (const Json& action : game.actions) {
      if (whole_number_or(field_of(action, "turn_number"), 0) == turn) turn_actions.push_back(&action);
    }
    Json prevention = Json::array();
    // Prevention is looked for only when there were attackers and no damage to players was
    // observed. A match means that the card was named in an action of that turn, by either player.
    if (attacker_count > 0 && actual == 0) {
      for (const NamedText& card : PREVENTION) {
        const bool seen = std::any_of(turn_actions.begin(), turn_actions.end(), [&](const Json* action) {
          return text_or_empty(field_of(*action, "card_name")) == card.card;
        });
        if (!seen) continue;
        Json entry = Json::object();
        entry["source"] = card.card;
        entry["reason"] = card.text;
        prevention.push_back(std::move(entry));
      }
    }

    // Three things must agree: the game was won, damage to players was seen, and the sequence
    // carries the flag as a JSON true. A missing flag does not equal true, so it counts as not
    // lethal.
    const bool lethal = won && actual > 0 && field_of(sequence, "actual_lethal_attack") == true;
    if (lethal) {
      std::set<std::string> sources;
      for (const Json* action : turn_actions) {
        // is_number() has to come before get<double>() in the condition below, as get would throw
        // on a null or text amount.
        const Json& amount = field_of(*action, "amount");
        if (text_or_empty(field_of(*action, "action_type")) == "damage" && !game.opponent.empty() &&
            text_or_empty(field_of(*action, "target_name")) == game.opponent && amount.is_number() &&
            amount.get<double>() > 0 && names_card(*action)) {
          sources.insert(text_or_empty(field_of(*action, "card_name")));
        }
      }
      // When the log names no card that damaged the opponent this turn, the attackers stand in as
      // the sources. If they have no names either, the set stays empty and the primary below
      // becomes "Combat damage".
      if (sources.empty()) sources = attacker_names;
      Json contributors = Json::array();
      std::set<std::string> seen;
      // Leaves out a card that is already a damage source or already listed. Combat effects are
      // offered before engines, so a card that is both keeps its place among the effects.
      auto contribute = [&](const std::string& name) {
        if (sources.count(name) > 0 || !seen.insert(name).second) return;
        contributors.push_back(name);
      };
      for (const Json& effect : effects) contribute(effect["source"].get<std::string>());
      for (const Json& engine : engines) contribute(engine["card"].get<std::string>());
      // One source is named itself; two or more share the credit as "Combat damage".
      outcome.primary = sources.size() == 1 ? Json(*sources.begin()) : Json("Combat damage");
      Json attribution = Json::object();
      attribution["ending_relationship"] = "observed_lethal_combat";
      attribution["primary"] = outcome.primary;
      attribution["observed_damage_sources"] = sorted_names(sources);
      attribution["setup_contributors"] = std::move(contributors);
      attribution["confidence"] = "high";
      outcome.attribution = std::move(attribution);
    }

    Json phase = Json::object();
    // The turn as the sequence holds it, not the local `turn`, which puts 0 for a missing number
    // so that it can be compared.
    phase["turn_number"] = field_of(sequence, "turn_number");
    phase["attackers"] = attacker_count;
    phase["combat_effects"] = std::move(effects);
    // Three attacking Goblins of base power 2 with Shared Animosity give a base of 6 and a bonus
    // of 3 * 2 = 6, so 12. Blockers and prevention are not subtracted; compare with the actual
    // damage below.
    phase["estimated_combat_damage"] = base + bonus;
    phase["actual_combat_damage"] = actual;
    phase["lethal_attack"] = lethal;
    phase["damage_prevention"] = std::move(prevention);
    outcome.phases.push_back(std::move(phase));
  }
  return outcome;
}

// A win without an observed lethal combat: the cards that pressed late,
// and no claim about why the game ended.
void attribute_other_win(const InsightGame& game, const Json& engines, CombatOutcome& outcome) {
  std::set<std::string> pressure;
  const std::size_t count = game.actions.size();
  // With 100 actions the window starts at index 70, with 20 at index 0. The sizes are compared
  // before subtracting because an unsigned difference below zero would wrap to a huge index.
  for (std::size_t i = count > LATE_PRESSURE_ACTIONS ? count - LATE_PRESSURE_ACTIONS : 0; i < count; ++i) {
    const Json& action = game.actions[i];
    const std::string& type = text_or_empty(field_of(action, "action_type"));
    if ((type == "damage" || type == "attacker_declared") && game.by_player(action) && names_card(action)) {
      pressure.insert(text_or_empty(field_of(action, "card_name")));
    }
  }
  Json contributors = Json::array();
  for (const Json& engine : engines) contributors.push_back(engine["card"]);
  // result_reason is read only when ending_type is null; an ending_type that is present decides,
  // even if it is empty.
  const Json& ending = field_of(game.record, "ending_type");
  const std::string ending_text =
      lower_text(text_or_empty(ending.is_null() ? field_of(game.record, "result_reason") : ending));
  Json attribution = Json::object();
  if (ending_text.find("concession") != std::string::npos) {
    // The label for readers goes to outcome.primary, while the attribution's own "primary" stays
    // null, because no card is credited with the win.
    outcome.primary = "Opponent concession \u2014 cause unknown";
    attribution["ending_relationship"] = "opponent_concession";
    attribution["primary"] = nullptr;
    attribution["observed_late_pressure"] = sorted_names(pressure);
    attribution["setup_contributors"] = std::move(contributors);
    attribution["confidence"] = "unknown";
    attribution["causation_warning"] = "The observed cards and actions do not establish why the opponent conceded.";
  } else {
    outcome.primary = "Win cause unresolved from supplied evidence";
    attribution["ending_relationship"] = "unresolved";
    attribution["primary"] = nullptr;
    attribution["observed_late_pressure"] = sorted_names(pressure);
    attribution["setup_contributors"] = std::move(contributors);
    attribution["confidence"] = "unknown";
  }
  outcome.attribution = std::move(attribution);
}

// Scores each turn from 1 to 5 for both sides. Casts add up over the game, and every third one
// gives a point: 7 casts and one engine make 1 + 2 + 1 = 4 for the player, and 7 casts make 3 for
// the opponent. The engines found in the whole game count from the first turn on.
Json board_threat_of(const InsightGame& game, std::size_t engine_count) {
  Json scores = Json::array();
  const Json& turns = field_of(game.record, "turns");
  if (!turns.is_array()) return scores;
  long long player_casts = 0;
  long long opponent_casts = 0;
  auto held = [](long long score) { return std::clamp(score, 1LL, 5LL); };
  for (const Json& turn : turns) {
    for (const Json* action : turn_actions(game.record, turn)) {
      if (text_or_empty(field_of(*action, "action_type")) != "spell_cast") continue;
      const std::string& actor = text_or_empty(field_of(*action, "actor_name"));
      // The checks for empty names keep a cast without an actor from being counted for a side
      // whose name is unknown.
      if (!game.player.empty() && actor == game.player) ++player_casts;
      if (!game.opponent.empty() && actor == game.opponent) ++opponent_casts;
    }
    Json entry = Json::object();
    entry["turn_number"] = field_of(turn, "turn_number");
    entry["player_score"] = held(1 + player_casts / 3 + static_cast<long long>(engine_count));
    entry["opponent_score"] = held(1 + opponent_casts / 3);
    entry["reason"] =
        "Estimate based on cumulative board development and detected engines; hidden cards and exact battlefield "
        "state may be incomplete.";
    scores.push_back(std::move(entry));
  }
  return scores;
}

// Looks through the actions not made by the player for cards that shut off damage as a way to win.
// A card gives one entry, dated by its first matching action.
Json suppression_of(const InsightGame& game, RulesTexts& texts) {
  Json locks = Json::array();
  // Searched over the whole game and both players beforehand, so it does not matter whether Pariah
  // or Ketramose was logged first.
  const bool pariah_seen = std::any_of(game.actions.begin(), game.actions.end(), [](const Json& action) {
    return text_or_empty(field_of(action, "card_name")) == "Pariah";
  });
  std::set<std::string> produced;
  for (const Json& action : game.actions) {
    if (game.by_player(action) || !names_card(action)) continue;
    const std::string& name = text_or_empty(field_of(action, "card_name"));
    // Skips a card already reported before its rules text is looked up. Cards that did not match
    // are tested again, which costs little because the text is cached.
    if (produced.count(name) > 0) continue;
    const std::string& text = texts.lower(field_of(action, "arena_id"));
    const bool lock = (text.find("pariah") != std::string::npos && text.find("indestructible") != std::string::npos) ||
                      (name == "Ketramose, the New Dawn" && pariah_seen);
    if (!lock) continue;
    produced.insert(name);
    Json answers = Json::object();
    answers["effective"] = {"exile the enchanted permanent", "bounce the enchantment or recipient",
                            "remove the enchantment", "counter the setup before resolution", "win without damage"};
    answers["ineffective"] = {"ordinary destroy effects against an indestructible recipient",
                              "damage-based removal against an indestructible recipient"};
    Json entry = Json::object();
    entry["card"] = name;
    entry["turn_number"] = field_of(action, "turn_number");
    entry["line"] = field_of(action, "line");
    entry["observed"] = "A damage-redirection effect and an indestructible recipient were observed together.";
    entry["suppressed_win_condition"] = "damage to the opposing player";
    entry["answer_classes"] = std::move(answers);
    entry["confidence"] = "medium";
    entry["uncertainty"] = "Continuous-effect timing and hidden answers may be incomplete.";
    locks.push_back(std::move(entry));
  }
  return locks;
}

// One possible turning point, with its values copied so that actions and arrivals look alike from
// here on. `sort_line` puts 0 for a missing line, while `line` keeps the logged value for the
// output.
struct Candidate {
  long long sort_line;
  Json turn_number;
  Json phase;
  Json line;
  std::string card;
  Json arena_id;
};

// The action nearest to a line (the first in action order on a tie), or
// nullptr for a game without actions.
class NearestAction {
 public:
  // Keeps a reference to `actions`, which must outlive the object. Pairs sort by line and then by
  // index, so the first pair of a line is its earliest action.
  explicit NearestAction(const Json& actions) : actions_(actions) {
    for (std::size_t i = 0; i < actions.size(); ++i) by_line_.emplace_back(line_or_zero(actions[i]), i);
    std::sort(by_line_.begin(), by_line_.end());
  }
  const Json* at(long long line) const {
    if (by_line_.empty()) return nullptr;
    auto above = std::lower_bound(by_line_.begin(), by_line_.end(), std::make_pair(line, std::size_t{0}));
    std::optional<std::pair<long long, std::size_t>> best;  // distance, index
    auto consider = [&](long long candidate_line) {
      auto first = std::lower_bound(by_line_.begin(), by_line_.end(), std::make_pair(candidate_line, std::size_t{0}));
      std::pair<long long, std::size_t> option{std::llabs(candidate_line - line), first->second};
      if (!best || option < *best) best = option;
    };
    if (above != by_line_.end()) consider(above->first);
    if (above != by_line_.begin()) consider(std::prev(above)->first);
    // `best` is set here, because a non-empty list has an entry at or after `above` or one before
    // it.
    return &actions_[best->second];
  }

 private:
  const Json& actions_;
  std::vector<std::pair<long long, std::size_t>> by_line_;
};

// A named card's move onto the battlefield, from a game's zone events.
struct Arrival {
  // The logged line, unchanged; turning_points_of reads it as 0 for sorting when it is no whole
  // number.
  Json line;
  std::string card;
  Json arena_id;
};

// The arrivals of a zone game in its record form.
std::vector<Arrival> arrivals_of(const Json& zone_game) {
  std::vector<Arrival> arrivals;
  const Json& events = field_of(zone_game, "events");
  if (!events.is_array()) return arrivals;
  for (const Json& event : events) {
    if (text_or_empty(field_of(event, "to_zone")) != "battlefield" || !names_card(event)) continue;
    arrivals.push_back(
        {field_of(event, "line"), text_or_empty(field_of(event, "card_name")), field_of(event, "arena_id")});
  }
  return arrivals;
}

// The same read from the events themselves, with each value as the event's
// record holds it.
std::vector<Arrival> arrivals_of(const ZoneGame* zone_game) {
  std::vector<Arrival> arrivals;
  // A game without zone events arrives as a null pointer and simply has no arrivals.
  if (zone_game == nullptr) return arrivals;
  for (const ZoneEvent& event : zone_game->events) {
    if (event.to_zone != "battlefield" || text_or_empty(event.card_name).empty()) continue;
    arrivals.push_back({Json(event.line), event.card_name.get<std::string>(), optional_json(event.arena_id)});
  }
  return arrivals;
}

// Merges two sources, named actions not made by the player and battlefield arrivals, in line order
// and keeps the first candidate of each card whose rules text or name fits a class. Arrivals catch
// cards that reached the battlefield without a named action.
Json turning_points_of(const InsightGame& game, const std::vector<Arrival>& arrivals, RulesTexts& texts) {
  std::vector<Candidate> candidates;
  for (const Json& action : game.actions) {
    if (game.by_player(action) || !names_card(action)) continue;
    candidates.push_back({line_or_zero(action), field_of(action, "turn_number"), field_of(action, "phase"),
                          field_of(action, "line"), text_or_empty(field_of(action, "card_name")),
                          field_of(action, "arena_id")});
  }
  // Building the look-up sorts all the actions, so it is left out when there is nothing to place.
  if (!arrivals.empty()) {
    NearestAction nearest(game.actions);
    for (const Arrival& arrival : arrivals) {
      const long long line = whole_number_or(arrival.line, 0);
      // An arrival carries no turn or phase, so it borrows those of the nearest action. In a game
      // without actions both are null.
      const Json* action = nearest.at(line);
      candidates.push_back({line, action != nullptr ? field_of(*action, "turn_number") : Json(nullptr),
                            action != nullptr ? field_of(*action, "phase") : Json(nullptr), arrival.line, arrival.card,
                            arrival.arena_id});
    }
  }
  // Stable, so on the same line an action stays ahead of an arrival, having been added first. A
  // card seen both ways then keeps the turn and phase of its own action.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.sort_line < b.sort_line; });

  Json points = Json::array();
  std::set<std::string> made;
  for (const Candidate& candidate : candidates) {
    // A name is entered only once a class has been found, so a card that fits none can still match
    // later under another arena id with a different text.
    if (made.count(candidate.card) > 0) continue;
    const std::string& text = texts.lower(candidate.arena_id);
    std::vector<std::string> observed, impact;
    std::string classification;
    // This test has to come first: the same wording also satisfies grants_group_keyword for
    // "indestructible" and would otherwise be classed as a major_advantage.
    if (text.find("other artifact creatures you control have flying, trample, indestructible, and haste") !=
            std::string::npos ||
        candidate.card == "Krang, Utrom Warlord") {
      classification = "game_deciding_threat";
      observed = {"Opposing artifact creatures gained flying, trample, indestructible, and haste."};
      impact = {"Ordinary blocking became substantially less effective.",
                "Destroy effects and damage-based removal could not remove the indestructible creatures.",
                "A creature-combat plan was severely weakened unless Krang could be answered immediately."};
    } else if (contains_any(text, {"destroy all creatures", "exile all creatures", "all creatures get -"})) {
      // The phrase "all creatures get -" ends at the minus sign, so it covers reductions of any
      // size, such as -2/-2, but not a +1/+1 bonus.
      classification = "major_advantage";
      observed = {candidate.card + " presented a mass-removal effect."};
      impact = {"The existing creature board was at risk of being invalidated."};
    } else if (grants_group_keyword(text, "indestructible")) {
      // Hexproof only adds to an indestructible grant; a card that grants hexproof alone falls
      // through to the last branch and gives no turning point.
      const bool hexproof = grants_group_keyword(text, "hexproof");
      classification = "major_advantage";
      observed = {candidate.card + (hexproof ? " granted broad hexproof and indestructible protection."
                                             : " granted broad indestructible protection.")};
      impact = {"Destruction and damage-based answers became less effective."};
      if (hexproof) {
        impact.emplace_back(
            "Newly illegal targets could cause targeted opposing spells or abilities to fail to affect those "
            "permanents.");
      }
    } else {
      continue;
    }
    made.insert(candidate.card);
    Json point = Json::object();
    point["turn_number"] = candidate.turn_number;
    point["phase"] = candidate.phase;
    point["line"] = candidate.line;
    point["card"] = candidate.card;
    point["card_type_line"] = field_of(texts.record(candidate.arena_id), "type_line");
    point["observed"] = observed;
    point["inferred_strategic_impact"] = impact;
    point["classification"] = classification;
    point["answer_assessment"] = "Unknown because hand and continuous-effect information may be incomplete.";
    // The JSON library reads a list of pairs that each begin with a text as an object, so this
    // makes two keyed values and not nested arrays.
    point["confidence"] = {{"observed", "high"}, {"strategic_impact", "medium"}};
    points.push_back(std::move(point));
  }
  return points;
}

// Builds the whole record of one game. It reads the shared inputs and writes only to its own
// locals and to `texts`, so games can run side by side when each has its own RulesTexts.
Json insight_of(const Json& record, const Json& combat_report, const std::vector<Arrival>& arrivals,
                RulesTexts& texts) {
  // Static, so that `actions` can refer to it. Both branches of the choice below are references,
  // so the game's list is not copied.
  static const Json NO_ACTIONS = Json::array();
  const Json& actions = field_of(record, "actions").is_array() ? field_of(record, "actions") : NO_ACTIONS;
  InsightGame game{record,
                   actions,
                   text_or_empty(field_of(record, "player_name")),
                   text_or_empty(field_of(record, "opponent_name")),
                   {}};
  for (const Json& action : actions) {
    if (text_or_empty(field_of(action, "action_type")) == "spell_cast" && game.by_player(action)) {
      game.player_casts.push_back(&action);
    }
  }

  Json engines = engines_of(game, texts);
  CombatOutcome combat = combat_phases_of(game, combat_report, engines);
  const bool won = text_or_empty(field_of(record, "outcome")) == "win";
  // Runs after the combat step because it must not replace an observed lethal attack. Games that
  // were not won skip it and get null for both win fields below.
  if (won && combat.attribution.is_null()) attribute_other_win(game, engines, combat);

  Json insight = Json::object();
  insight["game_id"] = field_of(record, "game_id");
  // Copied rather than moved, since the number of engines is still needed for the board threat
  // scores.
  insight["primary_engines"] = engines;
  insight["combat_phases"] = std::move(combat.phases);
  insight["primary_win_condition"] = won ? combat.primary : Json(nullptr);
  insight["win_condition_attribution"] = won ? combat.attribution : Json(nullptr);
  insight["potential_missed_lethal"] = Json::array();
  insight["win_condition_suppression"] = suppression_of(game, texts);
  insight["board_threat_assessment"] = board_threat_of(game, engines.size());
  insight["turning_points"] = turning_points_of(game, arrivals, texts);
  insight["confidence_notes"] = {
      "Observed card text and logged actions are separated from strategic inference.",
      "Damage modifiers and board scores are estimates when Arena does not expose complete continuous-effect layers."};
  return insight;
}

}  // namespace

// Tells whether a text gives the keyword to a group of the controller's permanents, and not just
// to the card itself. "Creatures you control have indestructible." is true; a line
// "Indestructible" below "Creatures you control get +1/+1." is false, as each line is judged
// alone. Keywords other than the two in `shapes` give false.
bool grants_group_keyword(const std::string& rules_text, const std::string& keyword) {
  // One pattern per keyword, compiled once.
  static const std::map<std::string, std::pair<std::unique_ptr<RulesTextPattern>, std::unique_ptr<RulesTextPattern>>>
      shapes = [] {
        // Built inside a function because the patterns are held by unique_ptr, which cannot be
        // copied out of a braced initializer list.
        std::map<std::string, std::pair<std::unique_ptr<RulesTextPattern>, std::unique_ptr<RulesTextPattern>>> made;
        for (const char* word : {"indestructible", "hexproof"}) {
          // "[^.]*" keeps the verb and the keyword within one sentence, and the word boundaries
          // prevent a match inside a longer word.
          const std::string verb_and_word = " you control (?:have|has|gain|gains)[^.]*\\b" + std::string(word) + "\\b";
          made[word] = {std::make_unique<RulesTextPattern>("(?:other\\s+)?[\\p{L}\\s\\-]*creatures?" + verb_and_word),
                        std::make_unique<RulesTextPattern>("(?:artifacts?|permanents?)" + verb_and_word)};
        }
        return made;
      }();
  auto shape = shapes.find(keyword);
  if (shape == shapes.end()) return false;
  const std::string lower = lower_text(rules_text);
  std::size_t start = 0;
  // The last piece ends at the end of the text and sets `start` one past it, which ends the loop.
  // A "\r\n" pair yields an empty piece that matches nothing.
  while (start <= lower.size()) {
    std::size_t end = lower.find_first_of("\r\n", start);
    if (end == std::string::npos) end = lower.size();
    const std::string ability = lower.substr(start, end - start);
    // The plain search goes first, so the costlier patterns run only on lines that contain the
    // keyword.
    if (ability.find(keyword) != std::string::npos &&
        (shape->second.first->found_in(ability) || shape->second.second->found_in(ability))) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

namespace {

// The insights of the action games, with each game's arrivals from
// `arrivals_for` (given the game's id).
template <typename ArrivalsFor>
Json insights_of(const Json& action_games, const Json& combat_reports, const CardIndex* cards,
                 const ArrivalsFor& arrivals_for) {
  Json insights = Json::array();
  if (!action_games.is_array()) return insights;
  std::unordered_map<std::string, const Json*> combat_index;
  // The index is made before the games are shared among the workers, which
  // then only read it.
  by_game_id(&combat_reports, Json(), combat_index);
  const Json::array_t& games = action_games.get_ref<const Json::array_t&>();
  // The workers call `arrivals_for` at the same time, so whatever it looks up must be complete by
  // now and only be read.
  insights.get_ref<Json::array_t&>() = parallel_map<Json>(games.size(), [&](std::size_t index) {
    // A rules text is the same whichever game looks it up, so each game
    // keeps a cache of its own.
    RulesTexts texts(cards);
    const Json& game_id = field_of(games[index], "game_id");
    return insight_of(games[index], by_game_id(&combat_reports, game_id, combat_index), arrivals_for(game_id), texts);
  });
  return insights;
}

}  // namespace

Json analyze_gameplay(const Json& action_games, const Json& combat_reports, const CardIndex* cards,
                      const Json* zone_games) {
  std::unordered_map<std::string, const Json*> zone_index;
  // The null id is looked up only to fill the index before the workers use it; the result is
  // dropped. With no zone games the index stays empty and every look-up gives the empty object, so
  // no arrivals.
  by_game_id(zone_games, Json(), zone_index);
  return insights_of(action_games, combat_reports, cards,
                     [&](const Json& game_id) { return arrivals_of(by_game_id(zone_games, game_id, zone_index)); });
}

Json analyze_gameplay(const Json& action_games, const Json& combat_reports, const CardIndex* cards,
                      const std::vector<ZoneGame>& zone_games) {
  const auto zone_index = zone_games_by_id(zone_games);
  return insights_of(action_games, combat_reports, cards, [&](const Json& game_id) {
    // find() does not add missing ids as operator[] would, so the workers can share the map.
    const auto found = zone_index.find(text_or_empty(game_id));
    return arrivals_of(found == zone_index.end() ? nullptr : found->second);
  });
}

Json analyze_gameplay(const std::vector<ActionGame>& action_games, const Json& combat_reports, const CardIndex* cards,
                      const std::vector<ZoneGame>* zone_games) {
  // Static, so a null `zone_games` can be passed on as a reference to an empty list, and a real
  // list is not copied. The JSON made from the action games lives until the call ends, which is
  // enough because the insights hold copies of its values.
  static const std::vector<ZoneGame> NO_ZONE_GAMES;
  return analyze_gameplay(action_games_json(action_games), combat_reports, cards,
                          zone_games != nullptr ? *zone_games : NO_ZONE_GAMES);
}

// Collects the lines and joins them with line breaks. The last line is an empty one, so the text
// ends with a line break, even when there are no insights.
std::string gameplay_insights_markdown(const Json& insights) {
  std::vector<std::string> lines = {"# Gameplay Insights", ""};
  std::size_t number = 0;
  for (const Json& insight : insights) {
    const Json& condition = field_of(insight, "primary_win_condition");
    std::string engines;
    for (const Json& engine : field_of(insight, "primary_engines")) {
      engines += (engines.empty() ? "" : ", ") + detail_text(field_of(engine, "card"));
    }
    const Json& points = field_of(insight, "turning_points");
    const Json& phases = field_of(insight, "combat_phases");
    lines.push_back("## Game " + std::to_string(++number) + ": `" + detail_text(field_of(insight, "game_id")) + "`");
    // The condition is null for a game that was not won, so such a game also reads "Not resolved".
    lines.push_back("- Primary win condition: " +
                    (condition.is_string() ? condition.get<std::string>() : "Not resolved"));
    lines.push_back("- Engines detected: " + (engines.empty() ? std::string("None") : engines));
    lines.push_back("- Turning points: " + std::to_string(points.is_array() ? points.size() : 0));
    lines.push_back("- Combat phases analyzed: " + std::to_string(phases.is_array() ? phases.size() : 0));
    lines.push_back("");
    if (!points.is_array()) continue;
    for (const Json& point : points) {
      const Json& turn = field_of(point, "turn_number");
      const Json& card = field_of(point, "card");
      // The turn is null for an arrival in a game without actions, and is then shown as "?".
      lines.push_back("### Turning Point \u2014 Turn " + (turn.is_null() ? std::string("?") : detail_text(turn)));
      lines.push_back("**" + (card.is_string() ? card.get<std::string>() : std::string("Unknown card")) + "**");
      lines.push_back("");
      lines.push_back("Directly observed:");
      for (const Json& text : field_of(point, "observed")) lines.push_back("- " + detail_text(text));
      lines.push_back("");
      lines.push_back("Inferred strategic impact:");
      for (const Json& text : field_of(point, "inferred_strategic_impact")) lines.push_back("- " + detail_text(text));
      lines.push_back("");
      lines.push_back("Classification: `" + detail_text(field_of(point, "classification")) + "`");
      lines.push_back("");
    }
  }
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) text += (i > 0 ? "\n" : "") + lines[i];
  return text;
}

void gameplay_insights_stage(ParseContext& context) {
  Json games_storage, combat_storage;
  Json insights =
      analyze_gameplay(kept_records(context, ACTION_GAMES, games_storage),
                       kept_records(context, COMBAT_REPORTS, combat_storage), &context.cards, kept_zone_games(context));
  // The number has to be taken here, before the next statement moves the insights away.
  context.summary["gameplay_insights_games"] = insights.size();
  // The queued writer refers to the kept insights and not to the local variable, which ends with
  // this function. The folder path is copied into the closure for the same reason.
  const Json& kept = context.kept.keep(GAMEPLAY_INSIGHTS, std::move(insights));
  // Written beside the stages: no later stage changes the insights.
  context.beside([&kept, folder = context.staging / "gameplay-insights"] { write_gameplay_insights(kept, folder); });
}

void write_gameplay_insights(const Json& insights, const std::filesystem::path& folder) {
  // The folder has to exist before the files are written; one that is already there is no error,
  // so the reports can be written again.
  std::filesystem::create_directories(folder);
  write_file(folder / "gameplay_insights.json", report_json(insights));
  write_file(folder / "GAMEPLAY_INSIGHTS.md", gameplay_insights_markdown(insights));
}

}  // namespace tovrin
