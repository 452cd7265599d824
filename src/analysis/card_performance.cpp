#include "analysis/card_performance.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>

#include "analysis/card_classification.h"
#include "analysis/statistics_records.h"
#include "carddata/basic_lands.h"
#include "common/files.h"
#include "state/deck_folders.h"
#include "state/game_database.h"
#include "state/sqlite.h"

namespace tovrin {
namespace fs = std::filesystem;
namespace {

const std::string ELIGIBLE = "g.analysis_mode = 'tracked' AND " + completed_game_condition();

const char* const UNCERTAINTIES[] = {
    "Opening-hand cards are not counted as drawn unless Arena emitted an explicit draw event.",
    "Observed survival ends at game completion and does not imply future survival.",
    "Removal combines observed destroy, exile, return, and sacrifice outcomes; sacrifice is also reported separately.",
    "Card and pair win rates are correlations and are especially unstable in small samples.",
};
constexpr const char* INTEGRITY_RULE =
    "A game is excluded from card statistics when its explicitly played cards have no overlap with any known revision "
    "of the assigned deck or it is an early concession with no observed attack or life-total change.";
constexpr const char* REPLACEMENT_METHOD =
    "Candidates require at least the minimum observed-draw games and a win-rate delta of -10 percentage points or "
    "worse versus the deck baseline.";
constexpr const char* SURVIVAL_DEFINITION =
    "Resolved onto the battlefield and no later destroy, exile, return, or sacrifice event was observed before game "
    "end.";

struct Game {
  std::int64_t game_pk = 0;
  std::optional<std::string> outcome;
  std::optional<long long> went_first;
  std::optional<std::int64_t> profile;
  std::optional<std::string> ending_type;
  std::int64_t max_turn = 0;
  std::string base_deck;
  std::string deck;
  std::optional<std::string> local_name;
  bool attacked_or_life_changed = false;

  bool won() const { return outcome == "win"; }
};

struct Action {
  std::int64_t game_pk = 0;
  std::string type;
  std::optional<std::string> actor;
  std::int64_t grp_id = 0;
  std::string name;  // the base name
  std::optional<long long> turn;
};

struct DeckCards {
  std::set<std::string> known;
  std::set<std::string> commanders;
};

struct Selection {
  bool separated = false;
  std::vector<Game> games;  // database order
  std::vector<Action> actions;
  std::set<std::pair<std::int64_t, std::int64_t>> arrivals;
  std::map<std::string, DeckCards> decks;  // by base identifier
};

std::string base_name(std::string name) {
  constexpr std::string_view LINKED = " (linked object)";
  if (name.size() >= LINKED.size() && name.compare(name.size() - LINKED.size(), LINKED.size(), LINKED) == 0) {
    name.resize(name.size() - LINKED.size());
  }
  return name;
}

bool is_play(const std::string& type) { return type == "spell_cast" || type == "land_played"; }
bool is_removal(const std::string& type) {
  return type == "card_exiled" || type == "card_returned" || type == "permanent_destroyed";
}

// Names from the lists of one stored revision; a revision that is not JSON
// gives none.
void add_revision_names(const std::string& deck_json, DeckCards& cards) {
  Json deck;
  try {
    deck = parse_json_untrusted(deck_json);
  } catch (const JsonError&) {
    return;
  }
  for (const char* section : {"main_deck", "command_zone", "sideboard"}) {
    const Json& list = json_member(deck, section);
    if (!list.is_array()) continue;
    for (const Json& entry : list) {
      const Json& name = json_member(entry, "name");
      if (!name.is_string() || name.get<std::string>().empty()) continue;
      cards.known.insert(name.get<std::string>());
      if (std::string_view(section) == "command_zone") cards.commanders.insert(name.get<std::string>());
    }
  }
}

Selection read_selection(const fs::path& database_path) {
  Selection s;
  Database db = Database::open_read_only(database_path);
  s.separated = profiles_separated(db);

  std::unordered_map<std::int64_t, std::size_t> by_pk;
  Statement games = db.prepare(std::string(
      "SELECT g.game_pk, g.outcome, g.local_went_first, g.arena_profile_id, g.ending_type, g.max_turn, d.identifier, "
      "(SELECT p.player_name FROM game_players gp JOIN players p ON p.player_id = gp.player_id "
      " WHERE gp.game_pk = g.game_pk AND gp.role = 'local' ORDER BY gp.rowid LIMIT 1) "
      "FROM games g JOIN decks d ON d.deck_id = g.deck_id WHERE ") + ELIGIBLE + " ORDER BY g.game_pk");
  while (games.step()) {
    Game game;
    game.game_pk = games.column_int64(0);
    game.outcome = games.column_optional_text(1);
    game.went_first = games.column_optional_int64(2);
    game.profile = games.column_optional_int64(3);
    game.ending_type = games.column_optional_text(4);
    game.max_turn = games.column_type(5) == SqliteType::null ? 0 : games.column_int64(5);
    game.base_deck = games.column_text(6);
    game.local_name = games.column_optional_text(7);
    by_pk[game.game_pk] = s.games.size();
    s.games.push_back(std::move(game));
  }

  Statement actions = db.prepare(std::string(
      "SELECT c.game_pk, c.action_type, c.actor_name, c.grp_id, c.card_name, c.turn_number FROM card_actions c "
      "JOIN games g ON g.game_pk = c.game_pk JOIN decks d ON d.deck_id = g.deck_id "
      "WHERE c.card_name IS NOT NULL AND c.grp_id > 0 AND ") + ELIGIBLE +
      " AND EXISTS (SELECT 1 FROM game_players gp WHERE gp.game_pk = g.game_pk AND gp.role = 'local') "
      "ORDER BY c.game_pk, c.sequence, c.action_pk");
  while (actions.step()) {
    Action action;
    action.game_pk = actions.column_int64(0);
    action.type = actions.column_optional_text(1).value_or("");
    action.actor = actions.column_optional_text(2);
    action.grp_id = actions.column_int64(3);
    action.name = base_name(actions.column_text(4));
    if (actions.column_type(5) == SqliteType::integer) action.turn = actions.column_int64(5);
    s.actions.push_back(std::move(action));
  }

  Statement arrivals = db.prepare(std::string(
      "SELECT DISTINCT z.game_pk, z.grp_id FROM zone_changes z JOIN games g ON g.game_pk = z.game_pk "
      "WHERE z.to_zone = 'battlefield' AND z.grp_id > 0 AND ") + ELIGIBLE);
  while (arrivals.step()) s.arrivals.emplace(arrivals.column_int64(0), arrivals.column_int64(1));

  Statement names = db.prepare(
      "SELECT d.identifier, c.card_name, 0 FROM deck_cards c JOIN decks d ON d.deck_id = c.deck_id "
      "WHERE c.card_name IS NOT NULL "
      "UNION ALL SELECT d.identifier, c.card_name, 1 FROM commanders c JOIN decks d ON d.deck_id = c.deck_id "
      "WHERE c.card_name IS NOT NULL "
      "UNION ALL SELECT d.identifier, r.deck_json, 2 FROM deck_revisions r JOIN decks d ON d.deck_id = r.deck_id");
  while (names.step()) {
    DeckCards& cards = s.decks[names.column_text(0)];
    const std::string text = names.column_text(1);
    switch (names.column_int64(2)) {
      case 0: cards.known.insert(text); break;
      case 1: cards.commanders.insert(text); break;
      default: add_revision_names(text, cards); break;
    }
  }
  db.close();

  for (Game& game : s.games) game.deck = scoped_deck_identifier(game.profile, game.base_deck, s.separated);
  for (const Action& action : s.actions) {
    if (action.type == "attacker_declared" || action.type == "life_change") {
      if (auto found = by_pk.find(action.game_pk); found != by_pk.end()) {
        s.games[found->second].attacked_or_life_changed = true;
      }
    }
  }
  return s;
}

bool low_information(const Game& game) {
  std::string ending = game.ending_type.value_or("");
  std::transform(ending.begin(), ending.end(), ending.begin(), [](unsigned char c) { return std::tolower(c); });
  return ending.find("concession") != std::string::npos && game.max_turn <= 8 && !game.attacked_or_life_changed;
}

bool contains(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

struct CardTally {
  std::set<std::int64_t> arena_ids;
  std::set<std::int64_t> observed, drawn, played, removed, sacrificed, resolved;
  std::int64_t draw_events = 0, play_count = 0;
  std::vector<long long> raw_turns, player_turns;
  std::map<std::int64_t, long long> first_turn;  // game -> earliest player turn
};

Json rate_among(const std::set<std::int64_t>& games, const std::set<std::int64_t>& won) {
  std::int64_t wins = 0;
  for (const std::int64_t game : games) wins += won.contains(game) ? 1 : 0;
  return rate_json(wins, static_cast<std::int64_t>(games.size()));
}

Json mean(const std::vector<long long>& values) {
  if (values.empty()) return nullptr;
  double total = 0;
  for (const long long v : values) total += static_cast<double>(v);
  return round_half_even(total / static_cast<double>(values.size()), 2);
}

const char* pair_reason(const std::set<std::string>& union_roles, const std::vector<std::string>& a,
                        const std::vector<std::string>& b) {
  if (union_roles.contains("krenko_commander") && union_roles.contains("haste_enabler")) {
    return "Krenko plus a haste enabler can create value before sorcery-speed interaction.";
  }
  if (union_roles.contains("token_engine") && union_roles.contains("wide_board_payoff")) {
    return "Token production plus a wide-board payoff can convert board width into damage.";
  }
  if (union_roles.contains("sliver_lord") && contains(a, "sliver") && contains(b, "sliver")) {
    return "A Sliver lord can amplify another observed Sliver.";
  }
  return nullptr;
}

class DeckBuilder {
 public:
  DeckBuilder(const CardIndex& cards, int replacement_minimum, int pair_minimum)
      : cards_(cards), replacement_minimum_(replacement_minimum), pair_minimum_(pair_minimum) {}

  Json build(const std::string& identifier, const std::vector<const Game*>& deck_games,
             const std::map<std::int64_t, std::vector<const Action*>>& actions_by_game, const Selection& s) {
    const Game& first = *deck_games.front();
    static const DeckCards NO_CARDS;
    const auto deck_cards = s.decks.find(first.base_deck);
    const DeckCards& known = deck_cards != s.decks.end() ? deck_cards->second : NO_CARDS;

    std::int64_t concessions = 0, incompatible = 0;
    std::vector<const Game*> games;
    std::map<std::int64_t, std::vector<const Action*>> local;
    for (const Game* game : deck_games) {
      if (low_information(*game)) {
        ++concessions;
        continue;
      }
      std::vector<const Action*>& rows = local[game->game_pk];
      if (const auto found = actions_by_game.find(game->game_pk); found != actions_by_game.end()) {
        for (const Action* action : found->second) {
          if (action->actor == game->local_name) rows.push_back(action);
        }
      }
      bool played_any = false, played_known = false;
      for (const Action* action : rows) {
        if (!is_play(action->type)) continue;
        played_any = true;
        played_known = played_known || known.known.contains(action->name);
      }
      if (!known.known.empty() && played_any && !played_known) {
        ++incompatible;
        local.erase(game->game_pk);
        continue;
      }
      games.push_back(game);
    }

    std::set<std::int64_t> won;
    for (const Game* game : games) {
      if (game->won()) won.insert(game->game_pk);
    }
    const auto deck_game_count = static_cast<std::int64_t>(games.size());
    const Json baseline = rate_json(static_cast<std::int64_t>(won.size()), deck_game_count);

    std::map<std::string, CardTally> tallies;
    std::map<std::int64_t, std::set<std::string>> seen;
    for (const Game* game : games) {
      const std::vector<const Action*>& rows = local[game->game_pk];
      std::set<std::string> supported;
      for (const Action* action : rows) {
        if ((action->type == "card_drawn" || is_play(action->type)) &&
            (known.known.empty() || known.known.contains(action->name))) {
          supported.insert(action->name);
        }
      }
      for (const Action* action : rows) {
        if (!supported.contains(action->name)) continue;
        CardTally& tally = tallies[action->name];
        const std::int64_t pk = game->game_pk;
        tally.arena_ids.insert(action->grp_id);
        tally.observed.insert(pk);
        bool counted = false;
        if (action->type == "card_drawn") {
          tally.drawn.insert(pk);
          ++tally.draw_events;
          counted = true;
        } else if (is_play(action->type)) {
          tally.played.insert(pk);
          ++tally.play_count;
          counted = true;
          if (action->turn) {
            const long long turn = player_turn(*action->turn, game->went_first);
            tally.raw_turns.push_back(*action->turn);
            tally.player_turns.push_back(turn);
            auto [entry, inserted] = tally.first_turn.emplace(pk, turn);
            if (!inserted) entry->second = std::min(entry->second, turn);
          }
        } else if (is_removal(action->type)) {
          tally.removed.insert(pk);
          counted = true;
        } else if (action->type == "permanent_sacrificed") {
          tally.sacrificed.insert(pk);
          counted = true;
        }
        if (s.arrivals.contains({pk, action->grp_id})) tally.resolved.insert(pk);
        if (counted) seen[pk].insert(action->name);
      }
    }

    std::map<std::string, std::vector<std::string>> roles;
    Json rows = Json::array();
    for (const auto& [name, tally] : tallies) {
      roles[name] = roles_of(name, tally.arena_ids);
      rows.push_back(card_row(name, tally, roles[name], known, deck_game_count, baseline, won));
    }
    std::stable_sort(rows.begin(), rows.end(), [](const Json& a, const Json& b) {
      if (a["games_drawn"] != b["games_drawn"]) return a["games_drawn"] > b["games_drawn"];
      if (a["games_played"] != b["games_played"]) return a["games_played"] > b["games_played"];
      return a["card_name"].get<std::string>() < b["card_name"].get<std::string>();
    });

    Json record = Json::object();
    record["games"] = deck_game_count;
    record["wins"] = won.size();
    record["losses"] = std::count_if(games.begin(), games.end(), [](const Game* g) { return g->outcome == "loss"; });
    record["win_rate"] = baseline;
    Json integrity = Json::object();
    integrity["excluded_incompatible_games"] = incompatible;
    integrity["excluded_low_information_concessions"] = concessions;
    integrity["rule"] = INTEGRITY_RULE;
    Json uncertainties = Json::array();
    for (const char* text : UNCERTAINTIES) uncertainties.push_back(text);
    Json commanders = Json::array();
    for (const Json& row : rows) {
      if (row["is_commander"].get<bool>()) commanders.push_back(row);
    }

    Json report = Json::object();
    report["deck_identifier"] = identifier;
    report["base_deck_identifier"] = first.base_deck;
    report["arena_profile_id"] = games.empty() ? Json(nullptr) : optional_json(games.front()->profile);
    report["deck_record"] = std::move(record);
    report["integrity"] = std::move(integrity);
    Json replacement = replacement_analysis(rows);
    report["individual_cards"] = std::move(rows);
    report["replacement_analysis"] = std::move(replacement);
    report["synergy_analysis"] = synergy_analysis(seen, roles, won, baseline);
    report["uncertainties"] = std::move(uncertainties);
    report["commanders"] = std::move(commanders);
    return report;
  }

 private:
  // The text roles come from the first of the card's Arena ids that the
  // card index knows; all its ids are prints of the same card.
  std::vector<std::string> roles_of(const std::string& name, const std::set<std::int64_t>& arena_ids) const {
    for (const std::int64_t id : arena_ids) {
      if (const Json* record = cards_.find(static_cast<long long>(id))) return card_roles(name, *record);
    }
    return card_roles(name, Json(nullptr));
  }

  Json card_row(const std::string& name, const CardTally& tally, const std::vector<std::string>& roles,
                const DeckCards& known, std::int64_t deck_games, const Json& baseline,
                const std::set<std::int64_t>& won) const {
    const bool commander = known.commanders.contains(name);
    const Json drawn_rate = rate_among(tally.drawn, won);
    std::vector<long long> first_turns;
    for (const auto& [game, turn] : tally.first_turn) first_turns.push_back(turn);
    std::set<std::int64_t> exits = tally.removed;
    exits.insert(tally.sacrificed.begin(), tally.sacrificed.end());
    std::int64_t survived = 0;
    for (const std::int64_t game : tally.resolved) survived += exits.contains(game) ? 0 : 1;
    const auto resolved = static_cast<std::int64_t>(tally.resolved.size());

    Json row = Json::object();
    row["card_name"] = name;
    row["is_commander"] = commander;
    row["arena_ids"] = tally.arena_ids;
    row["roles"] = roles;
    row["deck_games"] = deck_games;
    row["games_available"] = commander ? Json(deck_games) : Json(nullptr);
    row["games_observed"] = tally.observed.size();
    row["games_drawn"] = tally.drawn.size();
    row["draw_events"] = tally.draw_events;
    row["games_played"] = tally.played.size();
    row["play_count"] = tally.play_count;
    row["win_rate_when_drawn"] = drawn_rate;
    row["win_rate_when_played"] = rate_among(tally.played, won);
    row["deck_baseline_win_rate"] = baseline;
    row["drawn_win_rate_delta"] = rate_difference(drawn_rate, baseline);
    row["average_first_turn_played"] = mean(first_turns);
    row["average_turn_played"] = mean(tally.player_turns);
    row["average_game_turn_played"] = mean(tally.raw_turns);
    row["resolved_games"] = resolved;
    row["observed_removed_games"] = tally.removed.size();
    row["observed_sacrificed_games"] = tally.sacrificed.size();
    row["removal_frequency"] = rate_json(static_cast<std::int64_t>(tally.removed.size()), resolved);
    row["observed_exit_frequency"] = rate_json(static_cast<std::int64_t>(exits.size()), resolved);
    row["observed_survival_rate"] = rate_json(survived, resolved);
    row["survival_definition"] = SURVIVAL_DEFINITION;
    row["sample_warning"] = static_cast<int>(tally.drawn.size()) < replacement_minimum_;
    return row;
  }

  Json replacement_analysis(const Json& rows) const {
    Json candidates = Json::array(), monitored = Json::array();
    for (const Json& row : rows) {
      const Json& delta = row["drawn_win_rate_delta"];
      if (!delta.is_number() || delta.get<double>() > -0.1) continue;
      const auto drawn = row["games_drawn"].get<std::int64_t>();
      if (drawn >= replacement_minimum_) {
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
        entry["minimum_required"] = replacement_minimum_;
        monitored.push_back(std::move(entry));
      }
    }
    Json analysis = Json::object();
    analysis["minimum_games"] = replacement_minimum_;
    analysis["candidates"] = std::move(candidates);
    analysis["monitored_low_sample"] = std::move(monitored);
    analysis["method"] = REPLACEMENT_METHOD;
    return analysis;
  }

  Json synergy_analysis(const std::map<std::int64_t, std::set<std::string>>& seen,
                        const std::map<std::string, std::vector<std::string>>& roles,
                        const std::set<std::int64_t>& won, const Json& baseline) const {
    std::map<std::pair<std::string, std::string>, std::set<std::int64_t>> together;
    for (const auto& [game, names] : seen) {
      std::vector<const std::string*> cards;  // sorted: the set is
      for (const std::string& name : names) {
        if (!contains(roles.at(name), "land")) cards.push_back(&name);
      }
      for (std::size_t i = 0; i < cards.size(); ++i) {
        for (std::size_t j = i + 1; j < cards.size(); ++j) together[{*cards[i], *cards[j]}].insert(game);
      }
    }
    struct Pair {
      Json record;
      bool reasoned;
      std::int64_t games;
      double delta;
    };
    std::vector<Pair> pairs;
    for (const auto& [names, games] : together) {
      const std::vector<std::string>& a = roles.at(names.first);
      const std::vector<std::string>& b = roles.at(names.second);
      std::set<std::string> union_roles(a.begin(), a.end());
      union_roles.insert(b.begin(), b.end());
      const char* reason = pair_reason(union_roles, a, b);
      const auto count = static_cast<std::int64_t>(games.size());
      if (count < pair_minimum_ && reason == nullptr) continue;
      const Json rate = rate_among(games, won);
      Json pair = Json::object();
      pair["cards"] = Json::array({names.first, names.second});
      pair["games_together"] = count;
      pair["wins_together"] =
          std::count_if(games.begin(), games.end(), [&won](std::int64_t game) { return won.contains(game); });
      pair["win_rate_together"] = rate;
      pair["baseline_win_rate"] = baseline;
      pair["observed_delta"] = rate_difference(rate, baseline);
      pair["designed_synergy_hypothesis"] = reason != nullptr ? Json(reason) : Json(nullptr);
      pair["confidence"] = reason != nullptr && count >= pair_minimum_ ? "medium" : "low";
      pair["causation_warning"] = "Co-occurrence and win rate do not prove that the pair caused the result.";
      const double delta = pair["observed_delta"].is_number() ? pair["observed_delta"].get<double>() : 0.0;
      pairs.push_back({std::move(pair), reason != nullptr, count, delta});
    }
    // The map visits pairs by their names, so the stable sort keeps that
    // order as the last tie-break.
    std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& x, const Pair& y) {
      if (x.reasoned != y.reasoned) return x.reasoned;
      if (x.games != y.games) return x.games > y.games;
      return x.delta > y.delta;
    });
    Json list = Json::array();
    for (Pair& pair : pairs) list.push_back(std::move(pair.record));
    Json analysis = Json::object();
    analysis["minimum_games"] = pair_minimum_;
    analysis["pairs"] = std::move(list);
    return analysis;
  }

  const CardIndex& cards_;
  int replacement_minimum_;
  int pair_minimum_;
};

std::string value_text(const Json& value) {
  if (value.is_null()) return "None";
  if (value.is_string()) return value.get<std::string>();
  return plain_json(value);
}

}  // namespace

std::vector<std::string> card_roles(const std::string& name, const Json& record) {
  const std::string text = record.is_object() ? lower_text(rules_text_of(record)) : std::string();
  const std::string type = lower_text(known_type_line(record, name));
  const std::string lowered_name = lower_text(name);
  auto has = [](const std::string& haystack, std::string_view needle) {
    return haystack.find(needle) != std::string::npos;
  };
  std::vector<std::string> roles;
  if (has(type, "land")) roles.push_back("land");
  static const char* const HASTE_GROUPS[] = {"creatures you control",        "other creatures you control",
                                             "goblin creatures you control", "goblins you control",
                                             "legendary creatures you control", "slivers you control"};
  if (has(text, "haste") &&
      std::any_of(std::begin(HASTE_GROUPS), std::end(HASTE_GROUPS), [&](const char* group) { return has(text, group); })) {
    roles.push_back("haste_enabler");
  }
  if (has(text, "create") && has(text, "token")) roles.push_back("token_engine");
  if (name == "Shared Animosity" || (has(text, "whenever a creature you control attacks") && has(text, "+1/+0"))) {
    roles.push_back("wide_board_payoff");
  }
  const bool sliver = has(lowered_name, "sliver");
  if (sliver && (has(text, "slivers you control") || has(text, "sliver creatures you control"))) {
    roles.push_back("sliver_lord");
  }
  if (has(lowered_name, "goblin")) roles.push_back("goblin");
  if (sliver) roles.push_back("sliver");
  if (name == "Krenko, Mob Boss") roles.push_back("krenko_commander");
  std::sort(roles.begin(), roles.end());
  return roles;
}

long long player_turn(long long turn, const std::optional<long long>& went_first) {
  if (went_first == 1) return (turn + 1) / 2;
  if (went_first == 0) return turn / 2;
  return turn;
}

Json build_card_performance(const fs::path& database_path, const CardIndex& cards, int replacement_minimum,
                            int pair_minimum) {
  const Selection s = read_selection(database_path);
  std::map<std::int64_t, std::vector<const Action*>> actions_by_game;
  for (const Action& action : s.actions) actions_by_game[action.game_pk].push_back(&action);
  std::map<std::string, std::vector<const Game*>> decks;
  for (const Game& game : s.games) decks[game.deck].push_back(&game);

  DeckBuilder builder(cards, replacement_minimum, pair_minimum);
  Json reports = Json::object();
  for (const auto& [identifier, games] : decks) reports[identifier] = builder.build(identifier, games, actions_by_game, s);
  Json report = Json::object();
  report["scope"] = "tracked_local_player_actions";
  report["decks"] = std::move(reports);
  report["deck_count"] = decks.size();
  return report;
}

std::string card_markdown(const Json& deck) {
  std::string text = "# Card Performance\n\nDeck: " + deck["deck_identifier"].get<std::string>() +
                     "\nGames: " + value_text(deck["deck_record"]["games"]) + "\n\n## Most observed cards\n";
  std::size_t shown = 0;
  for (const Json& row : deck["individual_cards"]) {
    if (shown++ == 25) break;
    text += "- " + row["card_name"].get<std::string>() + ": drawn in " + value_text(row["games_drawn"]) +
            " games, played in " + value_text(row["games_played"]) + ", average turn " +
            value_text(row["average_turn_played"]) + ", draw win rate " + value_text(row["win_rate_when_drawn"]) + "\n";
  }
  text += "\n## Replacement analysis\n";
  const Json& candidates = deck["replacement_analysis"]["candidates"];
  for (const Json& candidate : candidates) {
    text += "- " + candidate["card_name"].get<std::string>() + ": " + candidate["recommendation"].get<std::string>() + "\n";
  }
  if (candidates.empty()) text += "- No card met the minimum sample and negative-correlation threshold.\n";
  text += "\n## Observed synergies\n";
  const Json& pairs = deck["synergy_analysis"]["pairs"];
  shown = 0;
  for (const Json& pair : pairs) {
    if (shown++ == 25) break;
    const Json& reason = pair["designed_synergy_hypothesis"];
    text += "- " + pair["cards"][0].get<std::string>() + " + " + pair["cards"][1].get<std::string>() + ": " +
            value_text(pair["games_together"]) + " games together; " +
            (reason.is_string() ? reason.get<std::string>() : std::string("observed co-occurrence")) + "\n";
  }
  if (pairs.empty()) text += "- No pair met the reporting threshold.\n";
  text += "\n## Caution\n";
  for (const Json& line : deck["uncertainties"]) text += "- " + line.get<std::string>() + "\n";
  return text;
}

Json write_card_performance(const Json& report, const fs::path& deck_logs_root, const Json& settings,
                            const DeckPageWriter& page_writer) {
  Json index = Json::array();
  for (const auto& [identifier, deck] : report["decks"].items()) {
    const fs::path folder =
        deck_report_root(deck_logs_root, identifier, settings) / "Historical Statistics" / "Card Performance";
    fs::create_directories(folder);
    write_statistics_json(folder / "card_performance.json", deck);
    write_file(folder / "CARD_PERFORMANCE.md", card_markdown(deck));
    if (page_writer) page_writer(deck, folder);
    Json entry = Json::object();
    entry["deck_identifier"] = identifier;
    entry["cards"] = deck["individual_cards"].size();
    entry["replacement_candidates"] = deck["replacement_analysis"]["candidates"].size();
    entry["synergy_pairs"] = deck["synergy_analysis"]["pairs"].size();
    entry["path"] = folder.string();
    index.push_back(std::move(entry));
  }
  const fs::path combined = deck_logs_root / "_Historical" / "Card Performance";
  fs::create_directories(combined);
  write_statistics_json(combined / "card_performance_index.json", index);
  return index;
}

}  // namespace tovrin
