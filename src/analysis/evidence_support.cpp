/*
 * Judges a game's Player Notes by two fixed replay tests, turns them into coaching items and
 * scores how well evidence backs each item. Within a game the order matters: note items are
 * rebuilt first, evidence is attached next, and the questionable decisions are copied last, so
 * that the copies carry both. Every score comes from evidence_record, whose band is derived from
 * the number alone. Themes and perspective comparison stand apart from that path: they read
 * finished coaching and build new lists, leaving the games unchanged.
 */
#include "analysis/evidence_support.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <string_view>
#include <vector>

#include "common/text.h"

namespace tovrin {
namespace {

// A note of one of these types becomes a review item only; a note of another type becomes context,
// and a review item as well when a test decides its claim.
constexpr std::array<std::string_view, 3> REVIEW_NOTE_TYPES = {"mistake", "possible_mistake", "missed_opportunity"};

// These two categories mark the items generated here from notes. A repeated annotation finds its
// earlier items by them, so a new value would leave items stored under the old one in place as
// duplicates.
constexpr const char* PLAYER_FLAGGED_REVIEW = "player_flagged_review";
constexpr const char* PLAYER_NOTE_CONTEXT = "player_note_context";

struct ThemeLabel {
  std::string_view category;
  std::string_view label;
};
// The table is also the filter for themes: theme_categories skips a category that has no label
// here, so a new theme needs an entry.
constexpr std::array<ThemeLabel, 4> THEME_LABELS = {{
    {"board_wipe", "Board wipes appeared in the game"},
    {"commander_value", "The commander produced observed value"},
    {"lethal_conversion", "A lethal combat position was converted"},
    {"premature_commander_cast", "The commander was removed before observed value"},
}};

bool text_contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool is_review_note_type(const std::string& type) {
  return std::find(REVIEW_NOTE_TYPES.begin(), REVIEW_NOTE_TYPES.end(), type) != REVIEW_NOTE_TYPES.end();
}

// Gives no value for text, null or booleans, so callers can tell a missing amount from a real
// zero.
std::optional<double> numeric(const Json& value) {
  if (value.is_number() && !value.is_boolean()) return value.get<double>();
  return std::nullopt;
}

// The defaults describe a note that no test could decide. A test that returns early leaves them
// untouched, and add_note_items reads "unresolved" as exactly that.
struct NoteVerdict {
  std::string relationship = "unresolved";
  std::string confidence = "low";
  Json potential_result = nullptr;
  std::string observation =
      "The Player Note records a recollection or intention that requires comparison with the replay evidence.";
  std::string uncertainty =
      "Player-authored context is not proof by itself; hidden choices and interface timing may be unavailable.";
};

// Expects text already in lower case, as add_note_items passes it. The note must name the amount
// and also hold a word of paying or intending; otherwise the verdict stays as it was.
void life_payment_test(const std::string& text, const Json& game, NoteVerdict& verdict) {
  if (!text_contains(text, "3 life") && !text_contains(text, "three life")) return;
  if (!text_contains(text, "pay") && !text_contains(text, "eat") && !text_contains(text, "meant") &&
      !text_contains(text, "intended"))
    return;
  const Json& actions = json_member(game, "actions");
  if (!actions.is_array()) return;
  const std::string player = member_text_or_empty(game, "player_name");
  // Gathers the turns on which a matching card returned. The payment is looked for on those turns
  // only, so a loss of 3 life elsewhere in the game does not count as the payment.
  std::set<long long> decision_turns;
  int returns = 0;
  for (const Json& action : actions) {
    if (member_text_or_empty(action, "action_type") != "card_returned") continue;
    std::string name = member_text_or_empty(action, "card_name");
    if (name.empty()) name = member_text_or_empty(action, "target_name");
    if (!text_contains(lower(name), "sythis")) continue;
    ++returns;
    if (auto turn = json_whole_number(json_member(action, "turn_number"))) decision_turns.insert(*turn);
  }
  // Without a return there was no decision to compare the note with, so the note stays unresolved
  // rather than contradicted.
  if (returns == 0) return;
  // One payment seen is enough to leave the note unresolved. With a return on turn 6, a
  // life_change of -3 on turn 6 that names the player as target or actor ends the test here; the
  // same change on turn 7, or one of -2 on turn 6, does not.
  for (const Json& action : actions) {
    if (member_text_or_empty(action, "action_type") != "life_change") continue;
    const auto amount = numeric(json_member(action, "amount"));
    const auto turn = json_whole_number(json_member(action, "turn_number"));
    if (!amount || *amount != -3 || !turn || !decision_turns.count(*turn)) continue;
    if (member_text_or_empty(action, "target_name") == player || member_text_or_empty(action, "actor_name") == player)
      return;
  }
  verdict.relationship = "contradicted";
  verdict.confidence = "high";
  verdict.observation =
      "The note says the player intended to pay 3 life, but Sythis returned and no local three-life payment was "
      "observed in the decision sequence.";
  verdict.uncertainty =
      "The evidence does not establish whether a prompt was missed, a click failed, timing expired, or another "
      "unobserved factor intervened.";
}

// Asks whether a creature named in the note, left out of the last attack, had enough power to
// finish the opponent. It runs after life_payment_test on the same verdict and sets all five
// fields, so its result replaces the earlier one when both tests decide.
void lethal_test(const std::string& text, const Json& game, NoteVerdict& verdict) {
  if (!text_contains(text, "lethal")) return;
  const Json& actions = json_member(game, "actions");
  if (!actions.is_array()) return;
  const std::string player = member_text_or_empty(game, "player_name");
  const std::string opponent = member_text_or_empty(game, "opponent_name");
  // Settles on the latest turn with an attacker declared by the player. Everything below is
  // limited to that turn, so a note about an earlier attack is still measured against the last
  // one.
  std::optional<long long> turn;
  for (const Json& action : actions) {
    if (member_text_or_empty(action, "action_type") != "attacker_declared" ||
        member_text_or_empty(action, "actor_name") != player)
      continue;
    if (auto number = json_whole_number(json_member(action, "turn_number")); number && (!turn || *number > *turn))
      turn = number;
  }
  if (!turn) return;
  // Attackers are kept by card name, not by object, so a second copy of an attacking card is also
  // ruled out as the creature that stayed back. Damage counts towards the sum from any source the
  // player acted with, and an amount that is not a whole number adds nothing.
  std::set<std::string> attackers;
  long long damage = 0;
  for (const Json& action : actions) {
    if (json_whole_number(json_member(action, "turn_number")) != turn ||
        member_text_or_empty(action, "actor_name") != player)
      continue;
    const std::string type = member_text_or_empty(action, "action_type");
    if (type == "attacker_declared") attackers.insert(member_text_or_empty(action, "card_name"));
    if (type == "damage" && (opponent.empty() || member_text_or_empty(action, "target_name") == opponent))
      damage += json_whole_number(json_member(action, "amount")).value_or(0);
  }
  const Json* best = nullptr;
  double best_power = 0;
  // Holds the highest life any snapshot of the turn shows for the opponent. It stays empty when no
  // snapshot gives a number, and the test then ends without a verdict instead of assuming a life
  // total.
  std::optional<double> opponent_life;
  const Json& snapshots = json_member(json_member(game, "replay"), "snapshots");
  if (snapshots.is_array()) {
    for (const Json& snapshot : snapshots) {
      if (json_whole_number(json_member(snapshot, "turn_number")) != turn) continue;
      if (auto life = numeric(json_member(json_member(snapshot, "life"), "opponent")))
        opponent_life = std::max(opponent_life.value_or(*life), *life);
      const Json& battlefield = json_member(json_member(snapshot, "zones"), "battlefield");
      if (!battlefield.is_array()) continue;
      for (const Json& object : battlefield) {
        const std::string name = member_text_or_empty(object, "card_name");
        const auto power = numeric(json_member(object, "effective_power"));
        if (member_text_or_empty(object, "controller") != player || attackers.count(name) || !power) continue;
        // Players tend to write only the first part of a legendary name, so the part before the
        // first comma is matched too: "Alpha, the First" is found by "alpha". A name without a
        // comma is used whole. The checks for empty names are needed because an empty string is
        // found in every text.
        const std::string short_name = lower(trimmed(name.substr(0, name.find(','))));
        const bool named = (!name.empty() && text_contains(text, lower(name))) ||
                           (!short_name.empty() && text_contains(text, short_name));
        // The strict comparison keeps the first of several candidates with equal power. The
        // pointer leads into the game's own snapshots, so the game must not change before the name
        // is read from it.
        if (named && (!best || *power > best_power)) {
          best = &object;
          best_power = *power;
        }
      }
    }
  }
  if (!best || !opponent_life) return;
  // The damage dealt is added to the life as well as to the attack, so the test passes exactly
  // when the creature's power reaches the highest life seen. With 7 damage, 4 life and 5 power, 12
  // calculated damage is set against 11 life; with 3 power it is 10 against 11 and the note stays
  // unresolved.
  const double life = *opponent_life + static_cast<double>(damage);
  if (static_cast<double>(damage) + best_power < life) return;
  const std::string name = member_text_or_empty(*best, "card_name");
  verdict.relationship = "supported_calculation";
  verdict.confidence = "medium";
  verdict.observation = "Observed combat dealt " + std::to_string(damage) + " damage. Adding the observed " +
                        number_text(best_power) + " power of " + name + " produces " +
                        number_text(static_cast<double>(damage) + best_power) +
                        " calculated damage against an estimated " + number_text(life) + " pre-combat life.";
  verdict.potential_result = "The counterfactual attack presents calculated lethal if " + name +
                             " was legally able to attack and no unobserved prevention or blocker changed combat.";
  verdict.uncertainty =
      "The additional attack is Calculated/Counterfactual, not Observed; attack legality, blockers, prevention, and "
      "hidden interaction still require verification.";
}

// The game's Player Notes with a non-empty text, each with that text
// trimmed.
std::vector<std::pair<const Json*, std::string>> written_notes(const Json& game) {
  // The pointers lead into the game's player_notes list and hold only while that list is left
  // unchanged.
  std::vector<std::pair<const Json*, std::string>> notes;
  const Json& list = json_member(game, "player_notes");
  if (!list.is_array()) return notes;
  for (const Json& note : list) {
    std::string text = trimmed(member_text_or_empty(note, "text"));
    if (!text.empty()) notes.emplace_back(&note, std::move(text));
  }
  return notes;
}

// Collects into the caller's separate lists and does not touch the game, which keeps the note
// pointers valid. A note of type "mistake" gives a review item only, an ordinary note that no test
// decides gives context only, and an ordinary note with a decided claim gives both.
void add_note_items(const Json& game, Json& review_items, Json& context_items) {
  for (const auto& [note, text] : written_notes(game)) {
    const std::string folded = lower(text);
    NoteVerdict verdict;
    life_payment_test(folded, game, verdict);
    lethal_test(folded, game, verdict);
    const bool review_type = is_review_note_type(member_text_or_empty(*note, "note_type"));
    if (review_type || verdict.relationship != "unresolved") {
      Json item = Json::object();
      item["category"] = PLAYER_FLAGGED_REVIEW;
      item["note_id"] = json_member(*note, "note_id");
      item["turn_number"] = json_member(*note, "turn_number");
      item["title"] = "Review the Player Note against the replay evidence";
      item["direct_observation"] = verdict.observation;
      item["alternative"] = "Review the flagged decision against the exact event order and public battlefield state.";
      item["potential_result"] = verdict.potential_result;
      item["confidence"] = verdict.confidence;
      item["evidence_relationship"] = verdict.relationship;
      item["evidence_class"] = "player_authored";
      item["player_note_text"] = text;
      item["uncertainty"] = verdict.uncertainty;
      review_items.push_back(std::move(item));
    }
    if (!review_type) {
      Json item = Json::object();
      item["category"] = PLAYER_NOTE_CONTEXT;
      item["note_id"] = json_member(*note, "note_id");
      item["turn_number"] = json_member(*note, "turn_number");
      item["title"] = "Player context to address in the coaching review";
      item["direct_observation"] =
          "The player supplied this reasoning or recollection for comparison with the game evidence.";
      // This value reaches evidence_record as the identity confidence but has no effect there,
      // since a player-authored item gets no score.
      item["confidence"] = "player_authored";
      item["evidence_relationship"] = "unresolved";
      item["evidence_class"] = "player_authored";
      item["player_note_text"] = text;
      item["uncertainty"] =
          "Player-authored context is not proof by itself; compare it with public replay evidence and state what "
          "remains unknown.";
      context_items.push_back(std::move(item));
    }
  }
}

// Leaves an item that already has evidence as it is, which makes repeated annotation stable.
// Changing an item's evidence_lines afterwards therefore does not change its score unless its
// evidence is removed first.
void add_item_evidence(Json& item, const std::string& section_class, bool board_state) {
  if (!item.is_object() || item.contains("evidence")) return;
  const std::string own_class = member_text_or_empty(item, "evidence_class");
  EvidenceOptions options;
  for (const Json& line : json_member(item, "evidence_lines"))
    if (json_truthy(line)) options.supporting_evidence.push_back(line);
  // The count comes from the lines kept above, so blank entries earn nothing. An item without any
  // usable line has nothing to rest on and ends up with a null score.
  options.direct_events = static_cast<int>(options.supporting_evidence.size());
  const std::string confidence = member_text_or_empty(item, "confidence");
  options.identity_confidence = confidence.empty() ? "medium" : confidence;
  options.board_state = board_state;
  const Json& uncertainty = json_member(item, "uncertainty");
  // A stated uncertainty costs 23 points in all: 15 for hidden information and 8 for one
  // assumption. An inferred item with two lines and medium confidence thus gets 52 + 8 + 5 - 23 =
  // 42, which is low_confidence.
  if (json_truthy(uncertainty)) {
    options.hidden_information = true;
    options.assumptions = 1;
    options.limitations.push_back(uncertainty);
  }
  // Only player_authored overrides the section's class. This keeps note items in
  // review_opportunities, an inferred section, from being scored as if the replay had shown them.
  item["evidence"] = evidence_record(own_class == "player_authored" ? own_class : section_class, options);
}

struct Section {
  const char* key;
  const char* evidence_class;
};
// Gives the class used for scoring each list. questionable_decisions is absent because its entries
// are copies that bring their evidence along.
constexpr std::array<Section, 5> EVIDENCE_SECTIONS = {{
    {"turning_points", "inferred"},
    {"mistakes", "inferred"},
    {"review_opportunities", "inferred"},
    {"successful_decisions", "observed"},
    {"player_context", "player_authored"},
}};

void annotate_game(Json& game) {
  Json& coaching = game["coaching"];
  if (!coaching.is_object()) coaching = Json::object();
  Json note_reviews = Json::array();
  Json note_context = Json::array();
  add_note_items(game, note_reviews, note_context);
  Json& reviews = list_member(coaching, "review_opportunities");
  // Earlier note items go before the new ones are added, so edited or deleted notes leave nothing
  // behind and a second run does not double them. Review items of other categories stay, ahead of
  // the new ones.
  drop_category(reviews, PLAYER_FLAGGED_REVIEW);
  for (Json& item : note_reviews) reviews.push_back(std::move(item));
  Json& context = list_member(coaching, "player_context");
  drop_category(context, PLAYER_NOTE_CONTEXT);
  for (Json& item : note_context) context.push_back(std::move(item));

  for (const Section& section : EVIDENCE_SECTIONS) {
    if (!coaching.contains(section.key) || !coaching[section.key].is_array()) continue;
    const bool board_state = std::string_view(section.key) == "turning_points";
    for (Json& item : coaching[section.key]) add_item_evidence(item, section.evidence_class, board_state);
  }

  // Built from full copies after the evidence step, so each decision carries the evidence of its
  // review item. The whole list is replaced on each run, so player_feedback is set back to null
  // even if it was filled in.
  Json questionable = Json::array();
  for (const Json& item : coaching["review_opportunities"]) {
    if (!item.is_object()) continue;
    Json decision = item;
    decision["decision_category"] = "questionable_decision";
    decision["review_language"] = "Alternative line worth reviewing.";
    decision["player_feedback"] = nullptr;
    questionable.push_back(std::move(decision));
  }
  coaching["questionable_decisions"] = std::move(questionable);
}

std::string_view theme_label(const std::string& category) {
  for (const ThemeLabel& entry : THEME_LABELS)
    if (entry.category == category) return entry.label;
  return {};
}

}  // namespace

// The bound of 1e15 keeps the cast within the range of long long and rejects infinity; NaN fails
// the first comparison because it never equals itself.
std::string number_text(double value) {
  if (value == std::floor(value) && std::fabs(value) < 1e15) return std::to_string(static_cast<long long>(value));
  return Json(value).dump();
}

// Anything under the key that is not a list is overwritten, not kept.
Json& list_member(Json& object, const char* key) {
  Json& list = object[key];
  if (!list.is_array()) list = Json::array();
  return list;
}

// Keeps the remaining items in their order. The category is read before the item is moved, since a
// moved item no longer holds it.
void drop_category(Json& list, std::string_view category) {
  Json kept = Json::array();
  for (Json& item : list)
    if (member_text_or_empty(item, "category") != category) kept.push_back(std::move(item));
  list = std::move(kept);
}

Json evidence_record(const std::string& evidence_class, const EvidenceOptions& options) {
  static const std::map<std::string, int, std::less<>> BASES = {
      {"observed", 82}, {"inferred", 52}, {"speculative", 18}, {"player_authored", 0}};
  const std::string kind = BASES.count(evidence_class) ? evidence_class : "inferred";
  std::optional<int> score;
  // Both must be missing for the score to be withheld: a positive event count without lines is
  // still scored, and so are lines without a count.
  const bool nothing_to_rest_on = options.direct_events <= 0 && options.supporting_evidence.empty();
  if (kind != "player_authored" && !nothing_to_rest_on) {
    int value = BASES.at(kind);
    // Each count is capped so that no single factor can run away: events add at most 16,
    // assumptions take at most 24 and conflicts at most 21. The best observed case adds up to 114
    // and the worst cases fall below zero, which is why the sum is clamped to 1 to 100 at the end.
    value += 4 * std::clamp(options.direct_events, 0, 4);
    const std::string& identity = options.identity_confidence;
    if (identity == "high") value += 6;
    else if (identity == "low") value -= 12;
    else if (identity == "unresolved") value -= 25;
    value += options.complete_turn ? 5 : -10;
    if (options.board_state) value += 5;
    if (options.hidden_information) value -= 15;
    value -= 8 * std::clamp(options.assumptions, 0, 3);
    const int conflicting =
        options.conflicting_evidence.is_array() ? static_cast<int>(options.conflicting_evidence.size()) : 0;
    value -= 7 * std::min(conflicting, 3);
    score = std::clamp(value, 1, 100);
  }
  Json record = Json::object();
  record["evidence_class"] = kind;
  record["support_score"] = optional_json(score);
  record["support_band"] = support_band(score);
  record["supporting_evidence"] = options.supporting_evidence.is_array() ? options.supporting_evidence : Json::array();
  record["conflicting_evidence"] =
      options.conflicting_evidence.is_array() ? options.conflicting_evidence : Json::array();
  record["limitations"] = options.limitations.is_array() ? options.limitations : Json::array();
  record["scoring_method"] = SCORING_METHOD;
  record["score_meaning"] = SCORE_MEANING;
  return record;
}

// The limits are tested from the top down, so each one needs only its lower bound: 75 is
// strongly_supported and 74 moderately_supported.
std::string support_band(std::optional<int> score) {
  if (!score) return "insufficient_evidence";
  if (*score >= 90) return "confirmed";
  if (*score >= 75) return "strongly_supported";
  if (*score >= 50) return "moderately_supported";
  if (*score >= 25) return "low_confidence";
  return "speculative";
}

Json& annotate_coaching_games(Json& games) {
  if (!games.is_array()) return games;
  for (Json& game : games)
    if (game.is_object()) annotate_game(game);
  return games;
}

// Counts a category once per game however many items carry it, since session_themes takes each
// entry as one more game. Without that, two board wipes in a single game would pass for a
// recurring pattern.
std::vector<std::string> theme_categories(const Json& game) {
  std::vector<std::string> categories;
  std::set<std::string> seen;
  const Json& coaching = json_member(game, "coaching");
  for (const char* key : {"turning_points", "mistakes", "review_opportunities", "successful_decisions"}) {
    const Json& items = json_member(coaching, key);
    if (!items.is_array()) continue;
    for (const Json& item : items) {
      std::string category = member_text_or_empty(item, "category");
      if (theme_label(category).empty() || !seen.insert(category).second) continue;
      categories.push_back(std::move(category));
    }
  }
  return categories;
}

Json session_themes(const std::vector<ThemeGame>& games) {
  Json themes = Json::array();
  // The minimum applies to all games given, whatever their outcome, so two wins and one loss are
  // enough to report a theme of the two wins.
  if (games.size() < 3) return themes;
  const auto selected = static_cast<long long>(games.size());
  for (const std::string outcome : {"win", "loss"}) {
    // Remembers the order in which categories first appear, because the map alone would list the
    // themes alphabetically.
    std::vector<std::string> order;
    std::map<std::string, int> counts;
    for (const ThemeGame& game : games) {
      if (game.outcome != outcome) continue;
      for (const std::string& category : game.categories)
        if (counts[category]++ == 0) order.push_back(category);
    }
    for (const std::string& category : order) {
      const int count = counts[category];
      if (count < 2) continue;
      EvidenceOptions options;
      // Each supporting game counts as one direct event. Two games give 52 + 8 + 5 = 65, and from
      // four games on the cap holds the score at 73, so a theme never rises above
      // moderately_supported.
      options.direct_events = count;
      for (int i = 0; i < count; ++i) options.supporting_evidence.push_back(category);
      Json theme = Json::object();
      theme["theme"] = std::string(theme_label(category));
      theme["outcome_group"] = outcome;
      theme["games_supporting"] = count;
      theme["selected_games"] = selected;
      theme["preliminary"] = selected < 10;
      theme["language"] = "This recurring pattern appeared in at least " + std::to_string(count) + " " + outcome +
                          " games and is worth monitoring; it does not establish causation.";
      theme["evidence"] = evidence_record("inferred", options);
      themes.push_back(std::move(theme));
    }
  }
  return themes;
}

// Every game gives an entry, even one without themes, so that it still counts towards the minimum
// of three and in selected_games.
Json session_themes(const Json& games) {
  std::vector<ThemeGame> themed;
  if (games.is_array())
    for (const Json& game : games) themed.push_back({member_text_or_empty(game, "outcome"), theme_categories(game)});
  return session_themes(themed);
}

Json compare_perspectives(const Json& games, const Json& notes) {
  Json comparisons = Json::array();
  if (!notes.is_array() || notes.empty()) {
    comparisons.push_back(
        Json{{"status", "no_player_notes"}, {"message", "No Player Notes were included for comparison."}});
    return comparisons;
  }
  // Notes are grouped by the text of their game id. A numeric id is written out as text, so a note
  // with 42 meets a game with "42"; an id that is missing, empty or of another kind leaves the
  // note unattached. The pointers require notes to stay unchanged throughout.
  std::map<std::string, std::vector<const Json*>> by_game;
  std::vector<const Json*> unattached;
  for (const Json& note : notes) {
    const Json& id = json_member(note, "game_id");
    std::string key = id.is_string() ? id.get<std::string>() : (id.is_number() ? id.dump() : std::string());
    if (key.empty()) unattached.push_back(&note);
    else by_game[key].push_back(&note);
  }
  if (!games.is_array()) return comparisons;
  for (const Json& game : games) {
    const Json& id = json_member(game, "game_id");
    const std::string key = id.is_string() ? id.get<std::string>() : (id.is_number() ? id.dump() : std::string());
    std::vector<const Json*> selected;
    // The game's own notes come before the unattached ones. A game without a usable id gets only
    // the latter, and is skipped when there are none.
    if (auto found = by_game.find(key); !key.empty() && found != by_game.end()) selected = found->second;
    selected.insert(selected.end(), unattached.begin(), unattached.end());
    if (selected.empty()) continue;
    Json detected = Json::array();
    // Each turning point contributes one text, the first of title, card and classification that is
    // not empty; a point with none of them is left out.
    const Json& points = json_member(json_member(game, "coaching"), "turning_points");
    if (points.is_array())
      for (const Json& point : points)
        for (const char* field : {"title", "card", "classification"})
          if (const std::string text = member_text_or_empty(point, field); !text.empty()) {
            detected.push_back(text);
            break;
          }
    Json authored = Json::array();
    for (const Json* note : selected) authored.push_back(json_member(*note, "text"));
    Json comparison = Json::object();
    comparison["game_id"] = id;
    comparison["parser_detected"] = std::move(detected);
    comparison["player_authored"] = std::move(authored);
    comparison["relationship"] = "additional_player_context";
    comparison["explanation"] =
        "The parser describes what Arena recorded. Player Notes describe what the player noticed, intended, "
        "remembered, or found strategically important.";
    comparisons.push_back(std::move(comparison));
  }
  return comparisons;
}

}  // namespace tovrin
