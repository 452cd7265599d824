/*
 * Keeps the running counts of one deck and turns them into its card report. Each game first has to
 * pass admit, which either counts it for the deck's record or notes why it was left out;
 * count_cards then adds what each card did in it, and which cards appeared together. Cards are
 * known by a number, their index in cards_, and the pair counts are keyed by two such numbers, so
 * a card's number must not change once given. report reads these counts without changing them: it
 * works out roles, rows, replacement candidates and pairs, and all of them are measured against
 * the deck's win rate.
 */
#include "analysis/card_performance_tally.h"

#include <algorithm>
#include <map>
#include <unordered_set>
#include <utility>

#include "analysis/card_performance.h"
#include "analysis/statistics_records.h"

namespace tovrin {
namespace {

const char* const TALLY_UNCERTAINTIES[] = {
    "Opening-hand cards are not counted as drawn unless Arena emitted an explicit draw event.",
    "Observed survival ends at game completion and does not imply future survival.",
    "Removal combines observed destroy, exile, return, and sacrifice outcomes; sacrifice is also reported separately.",
    "Card and pair win rates are correlations and are especially unstable in small samples.",
};
// This text describes the tests in admit and low_information and goes into the report, so it has
// to change with them.
constexpr const char* INTEGRITY_RULE =
    "A game is excluded from card statistics when its explicitly played cards have no overlap with any known revision "
    "of the assigned deck or it is an early concession with no observed attack or life-total change.";
// The 10 points named here are the -0.1 that replacement_analysis compares with.
constexpr const char* REPLACEMENT_METHOD =
    "Candidates require at least the minimum observed-draw games and a win-rate delta of -10 percentage points or "
    "worse versus the deck baseline.";
constexpr const char* SURVIVAL_DEFINITION =
    "Resolved onto the battlefield and no later destroy, exile, return, or sacrifice event was observed before game "
    "end.";

bool is_play(const std::string& type) { return type == "spell_cast" || type == "land_played"; }
// Sacrifice is left out because count_cards keeps a separate flag for it; the two are joined again
// in the count of exits.
bool is_removal(const std::string& type) {
  return type == "card_exiled" || type == "card_returned" || type == "permanent_destroyed";
}

bool contains(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Tests the roles of both cards together and returns the first reason that fits, or null for none.
// The order of the tests therefore decides what a pair with several reasons shows.
const char* pair_reason(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::set<std::string> union_roles(a.begin(), a.end());
  union_roles.insert(b.begin(), b.end());
  if (union_roles.contains("krenko_commander") && union_roles.contains("haste_enabler")) {
    return "Krenko plus a haste enabler can create value before sorcery-speed interaction.";
  }
  if (union_roles.contains("token_engine") && union_roles.contains("wide_board_payoff")) {
    return "Token production plus a wide-board payoff can convert board width into damage.";
  }
  // Both cards have to be Slivers. A lord is one itself, so testing the joined roles alone would
  // give this reason to a lord beside any other card.
  if (union_roles.contains("sliver_lord") && contains(a, "sliver") && contains(b, "sliver")) {
    return "A Sliver lord can amplify another observed Sliver.";
  }
  return nullptr;
}

// The text roles come from the first of the card's Arena ids that the card
// index knows; all its ids are prints of the same card.
std::vector<std::string> roles_of(const CardIndex& cards, const std::string& name,
                                  const std::set<std::int64_t>& arena_ids) {
  for (const std::int64_t id : arena_ids) {
    if (const Json* record = cards.find(static_cast<long long>(id))) return card_roles(name, *record);
  }
  return card_roles(name, Json(nullptr));
}

// Splits the cards that do clearly worse when drawn into candidates and ones to watch. With a
// minimum of 10, a card at -0.15 is a candidate after 12 drawn games and merely monitored after 4.
// Both lists keep the order of the rows.
Json replacement_analysis(const Json& rows, int minimum) {
  Json candidates = Json::array(), monitored = Json::array();
  for (const Json& row : rows) {
    const Json& delta = row["drawn_win_rate_delta"];
    // The delta is not a number when there is no rate to compare. Exactly -0.1 still qualifies,
    // while -0.09 does not.
    if (!delta.is_number() || delta.get<double>() > -0.1) continue;
    const auto drawn = row["games_drawn"].get<std::int64_t>();
    if (drawn >= minimum) {
      Json candidate = Json::object();
      candidate["card_name"] = row["card_name"];
      candidate["games_drawn"] = drawn;
      candidate["win_rate_when_drawn"] = row["win_rate_when_drawn"];
      candidate["baseline_win_rate"] = row["deck_baseline_win_rate"];
      candidate["delta"] = delta;
      candidate["impact"] = "low_observed_correlation";
      candidate["recommendation"] = "Consider testing a replacement; do not cut solely from this correlation.";
      candidates.push_back(std::move(candidate));
    } else if (drawn >= 1) {
      Json entry = Json::object();
      entry["card_name"] = row["card_name"];
      entry["games_drawn"] = drawn;
      entry["delta"] = delta;
      entry["status"] = "insufficient_sample";
      entry["minimum_required"] = minimum;
      monitored.push_back(std::move(entry));
    }
  }
  Json analysis = Json::object();
  analysis["minimum_games"] = minimum;
  analysis["candidates"] = std::move(candidates);
  analysis["monitored_low_sample"] = std::move(monitored);
  analysis["method"] = REPLACEMENT_METHOD;
  return analysis;
}

}  // namespace

Json DeckCardTally::Mean::value() const {
  // No plays with a known turn give null, which also avoids dividing by zero. Otherwise a total of
  // 7 over 3 plays gives 2.33.
  if (count == 0) return nullptr;
  return round_half_even(total / static_cast<double>(count), 2);
}

// Decides whether a game counts for this deck at all. The low-information test comes first and
// returns, so a game is entered under one reason for exclusion even if both apply. An excluded
// game leaves the deck's record and its cards untouched.
bool DeckCardTally::admit(const CardGame& game, bool low_information, const std::vector<CardAction>& local) {
  if (low_information) {
    ++concessions_;
    return false;
  }
  bool played_any = false, played_known = false;
  for (const CardAction& action : local) {
    if (!is_play(action.type)) continue;
    played_any = true;
    played_known = played_known || known_.known.contains(action.name);
  }
  // One known card among the plays is enough to keep the game. Draws are not looked at, and a game
  // without plays, or a deck without known names, cannot be judged this way and is kept.
  if (!known_.known.empty() && played_any && !played_known) {
    ++incompatible_;
    return false;
  }
  // Remembers the profile of the first admitted game. The flag is separate because that profile
  // may itself be empty, and a later game must not then fill it in.
  if (!any_game_) first_profile_ = game.profile;
  any_game_ = true;
  ++games_;
  wins_ += game.won() ? 1 : 0;
  // A game whose outcome is neither a win nor a loss adds to the games alone, so wins and losses
  // may sum to less than the games.
  losses_ += game.outcome == "loss" ? 1 : 0;
  return true;
}

// Returns the card's number and gives the next free one to a new name. The size is taken before
// the card is appended, so it equals the index the card is about to get.
std::size_t DeckCardTally::card_of(const std::string& name) {
  const auto [found, added] = card_numbers_.emplace(name, cards_.size());
  if (added) {
    cards_.emplace_back();
    cards_.back().name = name;
  }
  return found->second;
}

// Makes two passes over the actions: the first finds which cards count, the second collects flags
// per card for this game. The flags are then added to the totals, so each game adds at most one to
// a card's game counts however many copies were involved.
void DeckCardTally::count_cards(const CardGame& game, const std::vector<CardAction>& local,
                                const std::set<std::int64_t>& arrivals) {
  // A card counts once it was drawn or played and is a known card of the deck; other actions of a
  // card that was neither are ignored. A pass of its own makes this independent of the order of
  // the actions. The views point into the names in local, which must not change meanwhile.
  std::unordered_set<std::string_view> supported;
  for (const CardAction& action : local) {
    if ((action.type == "card_drawn" || is_play(action.type)) &&
        (known_.known.empty() || known_.known.contains(action.name))) {
      supported.insert(action.name);
    }
  }
  // What each card did in this game, by card number.
  struct InGame {
    // Flags and not counts: two copies drawn in one game add one to the games drawn but two to the
    // draw events.
    bool observed = false, drawn = false, played = false, removed = false, sacrificed = false, resolved = false;
    // Set by a draw, play, removal or sacrifice. It is narrower than observed, which any action
    // sets, and decides which cards enter the pairs.
    bool seen = false;
    std::optional<long long> first_turn;
  };
  std::map<std::size_t, InGame> in_game;
  for (const CardAction& action : local) {
    if (!supported.contains(action.name)) continue;
    const std::size_t number = card_of(action.name);
    // Taken after card_of, which may have just added the card.
    Card& card = cards_[number];
    InGame& here = in_game[number];
    card.arena_ids.insert(action.grp_id);
    here.observed = true;
    if (action.type == "card_drawn") {
      here.drawn = here.seen = true;
      ++card.draw_events;
    } else if (is_play(action.type)) {
      here.played = here.seen = true;
      ++card.play_count;
      if (action.turn) {
        const long long turn = player_turn(*action.turn, game.went_first);
        // The same play enters two averages: on the draw, a play on game turn 4 adds 4 here and 2
        // to the player's own turns.
        card.raw_turns.add(*action.turn);
        card.player_turns.add(turn);
        // The minimum is needed because the query that reads the actions sets no order.
        here.first_turn = here.first_turn ? std::min(*here.first_turn, turn) : turn;
      }
    } else if (is_removal(action.type)) {
      here.removed = here.seen = true;
    } else if (action.type == "permanent_sacrificed") {
      here.sacrificed = here.seen = true;
    }
    // Tested for each action, so a card with several Arena ids counts as resolved if one of the
    // ids it acted under arrived.
    if (arrivals.contains(action.grp_id)) here.resolved = true;
  }

  const std::int64_t won = game.won() ? 1 : 0;
  std::vector<std::size_t> seen;
  for (const auto& [number, here] : in_game) {
    Card& card = cards_[number];
    card.observed += here.observed ? 1 : 0;
    card.drawn += here.drawn ? 1 : 0;
    card.drawn_wins += here.drawn ? won : 0;
    card.played += here.played ? 1 : 0;
    card.played_wins += here.played ? won : 0;
    card.removed += here.removed ? 1 : 0;
    card.sacrificed += here.sacrificed ? 1 : 0;
    // A card both removed and sacrificed in one game adds to each of those counts but leaves once
    // here, so the exits can be fewer than their sum.
    card.exited += here.removed || here.sacrificed ? 1 : 0;
    card.resolved += here.resolved ? 1 : 0;
    // Needs an arrival as well, so a card that stayed in hand does not count as surviving.
    card.survived += here.resolved && !here.removed && !here.sacrificed ? 1 : 0;
    if (here.first_turn) card.first_turns.add(*here.first_turn);
    if (here.seen) seen.push_back(number);
  }
  // Every pair of seen cards, lands among them: a card's roles (and so
  // whether it is a land) are known only once all its Arena ids are.
  std::sort(seen.begin(), seen.end(), [this](std::size_t a, std::size_t b) { return cards_[a].name < cards_[b].name; });
  for (std::size_t i = 0; i < seen.size(); ++i) {
    for (std::size_t j = i + 1; j < seen.size(); ++j) {
      // The two numbers are packed into one key, the card whose name sorts first in the upper
      // half. Since seen is sorted by name, a pair gets the same key in every game: cards 3 and 1,
      // with card 3 first by name, become 3 shifted up 32 bits plus 1. Numbers have to fit in 32
      // bits.
      Together& pair = together_[(static_cast<std::uint64_t>(seen[i]) << 32) | seen[j]];
      ++pair.games;
      pair.wins += won;
    }
  }
}

// Writes one card's counts and the rates derived from them. Draw and play rates are taken over the
// games with a draw or a play, the exit and survival rates over the games in which the card
// resolved.
Json DeckCardTally::card_row(const Card& card, const std::vector<std::string>& roles, const Json& baseline,
                             const CardSettings& settings) const {
  const bool commander = known_.commanders.contains(card.name);
  const Json drawn_rate = rate_json(card.drawn_wins, card.drawn);
  Json row = Json::object();
  row["card_name"] = card.name;
  row["is_commander"] = commander;
  row["arena_ids"] = card.arena_ids;
  row["roles"] = roles;
  row["deck_games"] = games_;
  // A commander is at hand in every game of the deck; for other cards the availability is not
  // known, so the field is null.
  row["games_available"] = commander ? Json(games_) : Json(nullptr);
  row["games_observed"] = card.observed;
  row["games_drawn"] = card.drawn;
  row["draw_events"] = card.draw_events;
  row["games_played"] = card.played;
  row["play_count"] = card.play_count;
  row["win_rate_when_drawn"] = drawn_rate;
  row["win_rate_when_played"] = rate_json(card.played_wins, card.played);
  row["deck_baseline_win_rate"] = baseline;
  row["drawn_win_rate_delta"] = rate_difference(drawn_rate, baseline);
  // This averages the first play of each game, the next two every play with a turn. A card played
  // on own turns 2 and 6 of a single game gives 2 here and 4 in the next line.
  row["average_first_turn_played"] = card.first_turns.value();
  row["average_turn_played"] = card.player_turns.value();
  row["average_game_turn_played"] = card.raw_turns.value();
  row["resolved_games"] = card.resolved;
  row["observed_removed_games"] = card.removed;
  row["observed_sacrificed_games"] = card.sacrificed;
  row["removal_frequency"] = rate_json(card.removed, card.resolved);
  row["observed_exit_frequency"] = rate_json(card.exited, card.resolved);
  row["observed_survival_rate"] = rate_json(card.survived, card.resolved);
  row["survival_definition"] = SURVIVAL_DEFINITION;
  // Uses the same limit as the replacement candidates, so a row with this warning cannot be one.
  row["sample_warning"] = card.drawn < settings.replacement_minimum;
  return row;
}

Json DeckCardTally::synergy_analysis(const std::vector<std::vector<std::string>>& roles, const Json& baseline,
                                     const CardSettings& settings) const {
  // Holds the sort keys beside the finished record, so that comparing pairs does not have to look
  // them up in JSON. The name pointers refer to cards_, which this const method leaves alone.
  struct Pair {
    const std::string* first;
    const std::string* second;
    Json record;
    bool reasoned;
    std::int64_t games;
    double delta;
  };
  std::vector<Pair> pairs;
  for (const auto& [key, counts] : together_) {
    // Undoes the packing of count_cards: the upper half is the card first by name, the lower half
    // the other.
    const auto a = static_cast<std::size_t>(key >> 32), b = static_cast<std::size_t>(key & 0xffffffffU);
    // Lands were counted with the rest and are dropped here, where the roles are known.
    if (contains(roles[a], "land") || contains(roles[b], "land")) continue;
    const char* reason = pair_reason(roles[a], roles[b]);
    // A pair with a reason stays even below the minimum, but with low confidence. With a minimum
    // of 2, one shared game is enough for a commander and its haste enabler and too little for two
    // unrelated cards.
    if (counts.games < settings.pair_minimum && reason == nullptr) continue;
    const Json rate = rate_json(counts.wins, counts.games);
    Json pair = Json::object();
    pair["cards"] = Json::array({cards_[a].name, cards_[b].name});
    pair["games_together"] = counts.games;
    pair["wins_together"] = counts.wins;
    pair["win_rate_together"] = rate;
    pair["baseline_win_rate"] = baseline;
    pair["observed_delta"] = rate_difference(rate, baseline);
    pair["designed_synergy_hypothesis"] = reason != nullptr ? Json(reason) : Json(nullptr);
    pair["confidence"] = reason != nullptr && counts.games >= settings.pair_minimum ? "medium" : "low";
    pair["causation_warning"] = "Co-occurrence and win rate do not prove that the pair caused the result.";
    // Read before the record is moved away in the next line. A pair without a delta sorts as if it
    // matched the baseline.
    const double delta = pair["observed_delta"].is_number() ? pair["observed_delta"].get<double>() : 0.0;
    pairs.push_back({&cards_[a].name, &cards_[b].name, std::move(pair), reason != nullptr, counts.games, delta});
  }
  // Reasoned pairs come first, then more games, then the better delta. The names settle what is
  // left, so the result does not depend on the order in which together_ is walked.
  std::sort(pairs.begin(), pairs.end(), [](const Pair& x, const Pair& y) {
    if (x.reasoned != y.reasoned) return x.reasoned;
    if (x.games != y.games) return x.games > y.games;
    if (x.delta != y.delta) return x.delta > y.delta;
    if (*x.first != *y.first) return *x.first < *y.first;
    return *x.second < *y.second;
  });
  Json list = Json::array();
  for (Pair& pair : pairs) list.push_back(std::move(pair.record));
  Json analysis = Json::object();
  analysis["minimum_games"] = settings.pair_minimum;
  analysis["pairs"] = std::move(list);
  return analysis;
}

Json DeckCardTally::report(const std::string& identifier, const std::string& base_deck,
                           const CardSettings& settings) const {
  const Json baseline = rate_json(wins_, games_);
  // One list of roles per card, at the same index as in cards_, so rows and pairs can both look
  // them up by card number.
  std::vector<std::vector<std::string>> roles;
  roles.reserve(cards_.size());
  for (const Card& card : cards_) roles.push_back(roles_of(settings.cards, card.name, card.arena_ids));
  // Sorts the numbers and not the cards themselves, because the pair keys point at positions in
  // cards_ and would name the wrong cards if those moved.
  std::vector<std::size_t> order(cards_.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) {
    const Card &x = cards_[a], &y = cards_[b];
    if (x.drawn != y.drawn) return x.drawn > y.drawn;
    if (x.played != y.played) return x.played > y.played;
    return x.name < y.name;
  });
  Json rows = Json::array(), commanders = Json::array();
  for (const std::size_t number : order) {
    rows.push_back(card_row(cards_[number], roles[number], baseline, settings));
    // Commanders are repeated in a list of their own and also stay among the rows.
    if (rows.back()["is_commander"].get<bool>()) commanders.push_back(rows.back());
  }

  Json record = Json::object();
  record["games"] = games_;
  record["wins"] = wins_;
  record["losses"] = losses_;
  record["win_rate"] = baseline;
  Json integrity = Json::object();
  integrity["excluded_incompatible_games"] = incompatible_;
  integrity["excluded_low_information_concessions"] = concessions_;
  integrity["rule"] = INTEGRITY_RULE;
  Json uncertainties = Json::array();
  for (const char* text : TALLY_UNCERTAINTIES) uncertainties.push_back(text);

  Json report = Json::object();
  report["deck_identifier"] = identifier;
  report["base_deck_identifier"] = base_deck;
  // Null both for a deck with no admitted game and for one whose first admitted game has no
  // profile.
  report["arena_profile_id"] = any_game_ ? optional_json(first_profile_) : Json(nullptr);
  report["deck_record"] = std::move(record);
  report["integrity"] = std::move(integrity);
  // Has to run before the rows are moved into the report on the next line, which leaves the local
  // list empty.
  Json replacement = replacement_analysis(rows, settings.replacement_minimum);
  report["individual_cards"] = std::move(rows);
  report["replacement_analysis"] = std::move(replacement);
  report["synergy_analysis"] = synergy_analysis(roles, baseline, settings);
  report["uncertainties"] = std::move(uncertainties);
  report["commanders"] = std::move(commanders);
  return report;
}

}  // namespace tovrin
