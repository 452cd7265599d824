/*
 * Groups each game's actions by turn, reduces every turn that has an attack, a block or damage to
 * summaries, and assembles these into one JSON report per game. The per-turn steps depend on each
 * other: damage is summarized before removals are judged, because its first line is the cut-off,
 * and flags copy the attacker rows before the sequence takes them over. Records are read through
 * helpers that answer null for missing data, so incomplete logs thin out a report instead of
 * stopping it. Games share only the read-only card index and are reported in parallel. The stage
 * at the end stores the reports in the context and leaves the file writing to a side task.
 */
#include "analysis/combat_analysis.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "analysis/session_outputs.h"
#include "common/files.h"
#include "common/worker_pool.h"

namespace tovrin {

const Json& field_of(const Json& record, std::string_view key) {
  // The shared null outlives every call, so the returned reference stays valid and lookups can be
  // chained, as in field_of(field_of(game, "final_life_totals"), seat), without a check between
  // the steps.
  static const Json NONE = nullptr;
  if (!record.is_object()) return NONE;
  auto found = record.find(key);
  return found == record.end() ? NONE : *found;
}

const Json& card_record_of(const CardIndex& cards, const Json& arena_id) {
  static const Json EMPTY = Json::object();
  const Json* record = nullptr;
  // The number is tried first and the text form only when no whole number could be read. Either
  // way the result refers into the card index or to the static empty object, so it must not
  // outlive the index.
  if (const auto id = log_whole_number(arena_id)) {
    record = cards.find(*id);
  } else if (arena_id.is_string()) {
    record = cards.find(arena_id.get_ref<const std::string&>());
  }
  // An index entry that is not an object is treated like an unknown card, so callers can read
  // fields from the result without checking it.
  return record != nullptr && record->is_object() ? *record : EMPTY;
}

std::string markdown_value_text(const Json& value) {
  if (value.is_null()) return "None";
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

long long whole_number_or(const Json& value, long long fallback) {
  // Integral mode is passed here, unlike the plain call used for Arena ids; null, text that is no
  // number and other unreadable values end in the fallback.
  return log_whole_number(value, LogFractions::integral).value_or(fallback);
}

namespace {

// A printed power as a whole number; "*", "1+*" and the like have none.
Json base_power_of(const Json& card) {
  const Json& power = field_of(card, "power");
  if (power.is_number_integer()) return power;
  if (!power.is_string()) return nullptr;
  const std::string& text = power.get_ref<const std::string&>();
  // The sign is stripped only from this view, which serves the digit check. The parse below works
  // on the full text, so a minus sign still counts.
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  // Requiring digits to the end rejects "1+*" here; a bare sign or an empty text leaves nothing to
  // check and is rejected too.
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return nullptr;
  }
  long long value = 0;
  // from_chars accepts a leading minus but not a plus, so only the plus is skipped: "+2" gives 2
  // and "-1" gives -1. Reading front() is fine because the check above has ruled out an empty
  // text.
  const char* begin = text.data() + (text.front() == '+' ? 1 : 0);
  auto [end, error] = std::from_chars(begin, text.data() + text.size(), value);
  // A digit string too large for long long sets the error and yields null, not a clipped power.
  if (error != std::errc() || end != text.data() + text.size()) return nullptr;
  return value;
}

// Two missing values do not match: both sides must be readable numbers. Otherwise an event without
// a target would count as aimed at a player whose seat is unknown.
bool same_whole_number(const Json& a, const Json& b) {
  auto x = log_whole_number(a, LogFractions::integral);
  auto y = log_whole_number(b, LogFractions::integral);
  return x && y && *x == *y;
}

bool is_combat_removal(const std::string& type) {
  return type == "card_exiled" || type == "permanent_destroyed" || type == "permanent_sacrificed";
}

bool has_krenko_commander(const Json& game) {
  const Json& commanders = field_of(game, "player_commanders");
  if (!commanders.is_array()) return false;
  return std::any_of(commanders.begin(), commanders.end(), [](const Json& commander) {
    // Any commander name containing this text is enough, so differently titled cards of the same
    // character all switch the Goblin metrics on.
    return text_or_empty(field_of(commander, "name")).find("Krenko") != std::string::npos;
  });
}

// True when the final life total of the seat is a number of 0 or less.
bool ended_at_or_below_zero(const Json& game, const Json& seat) {
  auto seat_number = log_whole_number(seat, LogFractions::integral);
  if (!seat_number) return false;
  // Life totals are keyed by the seat number as text, so seat 2 is looked up under "2". A missing
  // total is null, fails the number test and gives false, never a life of 0.
  const Json& life = field_of(field_of(game, "final_life_totals"), std::to_string(*seat_number));
  return life.is_number() && life.get<double>() <= 0;
}

// One turn's combat actions, by kind, in the order the log gave them.
struct TurnCombat {
  // The pointers refer to actions inside the game record, which must stay alive and unchanged
  // while these lists are in use.
  std::vector<const Json*> attackers, blockers, removals, damage;
  bool shared_animosity = false;
};

TurnCombat sort_turn_actions(const std::vector<const Json*>& turn_actions) {
  TurnCombat combat;
  for (const Json* action : turn_actions) {
    const std::string& type = text_or_empty(field_of(*action, "action_type"));
    if (type == "attacker_declared") combat.attackers.push_back(action);
    if (type == "blocker_declared") combat.blockers.push_back(action);
    if (is_combat_removal(type)) combat.removals.push_back(action);
    if (type == "damage") combat.damage.push_back(action);
    // Checked for every action of the turn, whatever its type, so the card is noticed even when it
    // only appears outside the combat actions.
    if (text_or_empty(field_of(*action, "card_name")) == "Shared Animosity") combat.shared_animosity = true;
  }
  return combat;
}

// The attackers' rows with their printed power summed as the damage estimate.
struct AttackSummary {
  // The estimate leaves out attackers without a numeric power, but their rows remain: powers 2, 1
  // and "*" give three rows and an estimate of 3.
  Json rows = Json::array();
  long long estimate = 0;
  long long goblins = 0;
};

AttackSummary summarize_attackers(const std::vector<const Json*>& attackers, const CardIndex& cards) {
  AttackSummary attack;
  for (const Json* attacker : attackers) {
    const Json& card = card_record_of(cards, field_of(*attacker, "arena_id"));
    Json power = base_power_of(card);
    // The power has to be read before it is moved into the row below. A null power adds nothing.
    if (const auto value = log_whole_number(power)) attack.estimate = add_log_numbers(attack.estimate, *value);
    if (text_or_empty(field_of(card, "type_line")).find("Goblin") != std::string::npos) ++attack.goblins;
    const Json& keywords = field_of(card, "keywords");
    Json row = Json::object();
    row["instance_id"] = field_of(*attacker, "instance_id");
    row["card_name"] = field_of(*attacker, "card_name");
    row["base_power"] = std::move(power);
    // Always an array, even for an unknown card, so readers of the report can loop over it without
    // a type check.
    row["keywords"] = keywords.is_array() ? keywords : Json::array();
    row["line"] = field_of(*attacker, "line");
    attack.rows.push_back(std::move(row));
  }
  return attack;
}

Json blocker_rows(const std::vector<const Json*>& blockers) {
  Json rows = Json::array();
  for (const Json* blocker : blockers) {
    Json row = Json::object();
    row["card_name"] = field_of(*blocker, "card_name");
    // A block action names the attacker as its target; removed_before_damage relies on the same
    // field to tell whether a creature was blocked.
    row["blocked_attacker_instance_id"] = field_of(*blocker, "target_instance_id");
    row["line"] = field_of(*blocker, "line");
    rows.push_back(std::move(row));
  }
  return rows;
}

// The damage dealt to either player, whether the opponent took some, and
// the first line that dealt damage.
struct DamageSummary {
  long long player_damage = 0;
  bool opponent_damaged = false;
  std::optional<long long> first_line;
  Json events = Json::array();
};

DamageSummary summarize_damage(const std::vector<const Json*>& damage, const Json& player_seat,
                               const Json& opponent_seat) {
  DamageSummary summary;
  for (const Json* event : damage) {
    // Every damage event is listed, including damage to creatures; only events whose target is a
    // player's seat enter the sum below.
    summary.events.push_back(*event);
    const Json& target = field_of(*event, "target_instance_id");
    if (same_whole_number(target, player_seat) || same_whole_number(target, opponent_seat)) {
      // An event without a readable amount counts as 0 but can still mark the opponent as damaged,
      // which is why combat_report also asks for a positive sum before it calls a turn lethal.
      summary.player_damage = add_log_numbers(summary.player_damage, whole_number_or(field_of(*event, "amount"), 0));
    }
    if (same_whole_number(target, opponent_seat)) summary.opponent_damaged = true;
    if (auto line = log_whole_number(field_of(*event, "line"), LogFractions::integral)) {
      // The minimum is kept because the result should not depend on the order of the events.
      // Damage to creatures counts here too, since it also marks the moment combat damage began.
      summary.first_line = summary.first_line ? std::min(*summary.first_line, *line) : *line;
    }
  }
  return summary;
}

// The creatures that left the battlefield before the turn's first damage,
// and whether each had attacked and been blocked.
Json removed_before_damage(const TurnCombat& combat, const std::optional<long long>& first_damage_line) {
  Json removed = Json::array();
  for (const Json* removal : combat.removals) {
    auto line = log_whole_number(field_of(*removal, "line"), LogFractions::integral);
    const bool before = combat.damage.empty() || (line && first_damage_line && *line < *first_damage_line);
    if (!before) continue;
    const Json& instance = field_of(*removal, "instance_id");
    const bool attacked = std::any_of(combat.attackers.begin(), combat.attackers.end(), [&](const Json* a) {
      return same_whole_number(field_of(*a, "instance_id"), instance);
    });
    const bool blocked = std::any_of(combat.blockers.begin(), combat.blockers.end(), [&](const Json* b) {
      return same_whole_number(field_of(*b, "target_instance_id"), instance);
    });
    Json row = Json::object();
    row["card_name"] = field_of(*removal, "card_name");
    row["instance_id"] = instance;
    row["was_declared_attacker"] = attacked;
    row["was_blocked"] = blocked;
    row["line"] = field_of(*removal, "line");
    removed.push_back(std::move(row));
  }
  return removed;
}

// Builds one flag in either of two forms. Both carry the estimate and the observed damage; only
// the non-lethal form adds the null verdict and the reason for the uncertainty.
Json lethal_flag(const Json& game, long long turn_number, const Json& active_player, bool lethal,
                 const AttackSummary& attack, const DamageSummary& damage) {
  Json flag = Json::object();
  flag["turn_number"] = turn_number;
  // A lethal turn is credited to the local player by name, because the test requires damage to the
  // opponent; other flags name whoever was active in the turn.
  flag["player"] = lethal ? field_of(game, "player_name") : active_player;
  flag["opponent_life_before_combat"] = nullptr;
  flag["estimated_combat_damage"] = attack.estimate;
  flag["observed_player_damage"] = damage.player_damage;
  // A copy, because one attack's rows are needed in both the flag and the turn's sequence.
  flag["attacking_creatures"] = attack.rows;
  flag["confidence"] = lethal ? "high" : "low";
  flag["classification"] = lethal ? "observed_lethal_attack" : "attack_damage_estimate_only";
  if (!lethal) {
    flag["possible_lethal"] = nullptr;
    flag["uncertainty"] =
        "The log reconstruction does not expose a reliable precombat opponent life total and complete "
        "battlefield state.";
  }
  return flag;
}

Json goblin_metric(long long turn_number, const TurnCombat& combat, const AttackSummary& attack) {
  Json metric = Json::object();
  metric["turn_number"] = turn_number;
  metric["goblins_attacking"] = attack.goblins;
  metric["estimated_base_attack_damage"] = attack.estimate;
  // Each attacking Goblin is counted once for every other one: 4 Goblins give 4 * 3 = 12, a single
  // one gives 0. The max keeps the second factor from going negative when none attack. Null means
  // the card was not seen this turn, as opposed to a bonus of 0.
  metric["estimated_shared_animosity_bonus"] =
      combat.shared_animosity ? Json(attack.goblins * std::max(attack.goblins - 1, 0LL)) : Json(nullptr);
  metric["chieftain_warchief_bonus"] = "not reliably inferable from current event stream";
  metric["possible_lethal"] = nullptr;
  metric["player_attacked"] = !combat.attackers.empty();
  return metric;
}

// A blocked attacker removed before damage: most likely sacrificed or
// otherwise taken away on purpose.
void add_tactical_plays(const Json& removed_before, long long turn_number, Json& tactical_plays) {
  for (const Json& removed : removed_before) {
    // The unchecked key access relies on removed_before_damage, which sets both flags as booleans
    // in every row it makes.
    if (!removed["was_declared_attacker"].get<bool>() || !removed["was_blocked"].get<bool>()) continue;
    const Json& name = removed["card_name"];
    const std::string shown = name.is_string() && !name.get_ref<const std::string&>().empty()
                                  ? name.get<std::string>()
                                  : std::string("A creature");
    Json play = Json::object();
    play["type"] = "blocked_attacker_removed_before_damage";
    play["turn_number"] = turn_number;
    play["card_name"] = name;
    play["line"] = removed["line"];
    play["confidence"] = "high";
    play["explanation"] = shown +
                          " was declared as an attacker, became blocked, and left the battlefield before combat "
                          "damage. This is consistent with sacrificing or otherwise removing a blocked attacker "
                          "for tactical value; the exact purpose requires card-effect context.";
    tactical_plays.push_back(std::move(play));
  }
}

Json combat_report(const Json& game, const CardIndex& cards) {
  const Json& player_seat = field_of(game, "player_seat_id");
  const Json& opponent_seat = field_of(game, "opponent_seat_id");
  const bool krenko = has_krenko_commander(game);

  // An ordered map, so that sequences and flags come out by ascending turn number whatever the
  // order of the actions. Within a turn the log order is kept.
  std::map<long long, std::vector<const Json*>> turns;
  const Json& actions = field_of(game, "actions");
  if (actions.is_array()) {
    // Actions without a readable turn number are gathered under turn 0 instead of being dropped.
    for (const Json& action : actions) turns[whole_number_or(field_of(action, "turn_number"), 0)].push_back(&action);
  }

  Json sequences = Json::array();
  Json flags = Json::array();
  Json goblin_metrics = Json::array();
  Json tactical_plays = Json::array();
  for (const auto& [turn_number, turn_actions] : turns) {
    const TurnCombat combat = sort_turn_actions(turn_actions);
    // A turn with nothing but removals is no combat and gets no sequence; without this test,
    // removals outside combat would be listed as happening before damage.
    if (combat.attackers.empty() && combat.blockers.empty() && combat.damage.empty()) continue;
    AttackSummary attack = summarize_attackers(combat.attackers, cards);
    DamageSummary damage = summarize_damage(combat.damage, player_seat, opponent_seat);
    Json removed_before = removed_before_damage(combat, damage.first_line);

    // Judged on the game's final life total, so every turn that damaged an
    // opponent who ended the game dead is flagged, not only the last one.
    const bool lethal =
        damage.opponent_damaged && damage.player_damage > 0 && ended_at_or_below_zero(game, opponent_seat);
    if (lethal || !combat.attackers.empty()) {
      // front() is valid because a turn enters the map only together with its first action. The
      // flag must be made before attack.rows is moved into the sequence below, or it would show no
      // attackers.
      flags.push_back(
          lethal_flag(game, turn_number, field_of(*turn_actions.front(), "active_player"), lethal, attack, damage));
    }
    if (krenko) goblin_metrics.push_back(goblin_metric(turn_number, combat, attack));
    // Has to run while removed_before still holds its rows, as they are moved into the sequence
    // next.
    add_tactical_plays(removed_before, turn_number, tactical_plays);

    Json sequence = Json::object();
    sequence["turn_number"] = turn_number;
    sequence["attackers"] = std::move(attack.rows);
    sequence["blockers"] = blocker_rows(combat.blockers);
    sequence["creatures_removed_before_damage"] = std::move(removed_before);
    sequence["damage_events"] = std::move(damage.events);
    sequence["observed_combat_damage_to_players"] = damage.player_damage;
    sequence["actual_lethal_attack"] = lethal;
    sequences.push_back(std::move(sequence));
  }

  Json report = Json::object();
  report["game_id"] = field_of(game, "game_id");
  report["combat_events"] = std::move(sequences);
  report["possible_lethal_flags"] = std::move(flags);
  report["krenko_combat_metrics"] = std::move(goblin_metrics);
  report["tactical_plays"] = std::move(tactical_plays);
  return report;
}

// A missing list counts as 0, so the counts and the Markdown also work on reports that lack it.
std::size_t list_size(const Json& record, std::string_view key) {
  const Json& list = field_of(record, key);
  return list.is_array() ? list.size() : 0;
}

}  // namespace

Json analyze_combat(const Json& action_games, const CardIndex& cards) {
  Json reports = Json::array();
  // Anything but a list gives an empty list, which still produces valid, empty report files.
  if (!action_games.is_array()) return reports;
  // Each game's report reads only its own record and the card index.
  const Json::array_t& games = action_games.get_ref<const Json::array_t&>();
  // The results replace the array's own storage in one assignment, so the workers never append to
  // a shared list. The lambda borrows games and cards, which stay alive until the call returns.
  reports.get_ref<Json::array_t&>() =
      parallel_map<Json>(games.size(), [&](std::size_t index) { return combat_report(games[index], cards); });
  return reports;
}

// Converts to the JSON form first, so both overloads share one implementation and cannot drift
// apart.
Json analyze_combat(const std::vector<ActionGame>& action_games, const CardIndex& cards) {
  return analyze_combat(action_games_json(action_games), cards);
}

std::string combat_report_markdown(const Json& combat_reports) {
  std::vector<std::string> lines = {"# Combat and Tactical Play Report", ""};
  std::size_t number = 0;
  for (const Json& report : combat_reports) {
    lines.push_back("## Game " + std::to_string(++number) + ": `" + detail_text(field_of(report, "game_id")) + "`");
    lines.push_back("- Combat sequences: " + std::to_string(list_size(report, "combat_events")));
    lines.push_back("- Lethal/attack flags: " + std::to_string(list_size(report, "possible_lethal_flags")));
    const Json& plays = field_of(report, "tactical_plays");
    if (!plays.is_array() || plays.empty()) {
      lines.push_back("- No blocked-attacker removal before combat damage was confidently detected.");
    } else {
      for (const Json& play : plays) {
        lines.push_back("- " + detail_text(field_of(play, "explanation")) + " (turn " +
                        detail_text(field_of(play, "turn_number")) + ", line " + detail_text(field_of(play, "line")) +
                        ")");
      }
    }
    lines.push_back("");
  }
  // Newlines go only between the lines. Because the last line is always empty, the text still ends
  // with exactly one newline, even without any games.
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  return text;
}

void write_combat_reports(const Json& combat_reports, const std::filesystem::path& folder) {
  // An existing folder is no error; a folder that cannot be created throws before either file is
  // written.
  std::filesystem::create_directories(folder);
  write_file(folder / "combat_analysis.json", report_json(combat_reports));
  write_file(folder / "COMBAT_REPORT.md", combat_report_markdown(combat_reports));
}

long long combat_sequence_count(const Json& combat_reports) {
  long long count = 0;
  for (const Json& report : combat_reports) count += static_cast<long long>(list_size(report, "combat_events"));
  return count;
}

void combat_analysis_stage(ParseContext& context) {
  // Declared outside the call so that it is still alive while analyze_combat reads the records.
  Json storage;
  Json reports = analyze_combat(kept_records(context, ACTION_GAMES, storage), context.cards);
  // Both counts must be taken before the reports are moved into the kept records below.
  context.summary["combat_sequences"] = combat_sequence_count(reports);
  context.summary["tactical_plays_detected"] = tactical_play_count(reports);
  const Json& kept = context.kept.keep(COMBAT_REPORTS, std::move(reports));
  // Written beside the stages: no later stage changes the reports.
  context.beside([&kept, folder = context.staging / "combat-analysis"] { write_combat_reports(kept, folder); });
}

long long tactical_play_count(const Json& combat_reports) {
  long long count = 0;
  for (const Json& report : combat_reports) count += static_cast<long long>(list_size(report, "tactical_plays"));
  return count;
}

}  // namespace tovrin
