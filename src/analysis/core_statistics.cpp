/*
 * Condenses a set of games into one statistics object and renders it as JSON and Markdown. A
 * single pass over the games updates all counters and joins each game by its id with its action
 * record, for the length, and its commander record, for the casts. Each measure has its own base:
 * a game lacking a field is left out of that measure but still counts in the total. The means,
 * medians and rates are made after the pass, and a measure without data becomes null, which the
 * Markdown prints as "None".
 */
#include "analysis/core_statistics.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "analysis/combat_analysis.h"
#include "analysis/game_record_index.h"
#include "common/files.h"
#include "common/text.h"

namespace tovrin {
namespace fs = std::filesystem;

namespace {

std::string text_or(const Json& value, const std::string& fallback) {
  // An empty text is treated like a missing one, so no count is filed under a blank name.
  if (value.is_string() && !value.get<std::string>().empty()) return value.get<std::string>();
  return fallback;
}

// The map must already be a JSON object, and a key appears with its first count, so outcomes that
// never occurred are absent instead of 0.
void count_in(Json& map, const std::string& key) {
  if (map.contains(key)) {
    map[key] = map[key].get<long long>() + 1;
  } else {
    map[key] = 1;
  }
}

Json rounded_mean(const std::vector<long long>& values, int decimals) {
  // Null keeps "no data" apart from a real mean of 0.
  if (values.empty()) return Json();
  double sum = 0;
  for (long long v : values) sum += static_cast<double>(v);
  return round_half_even(sum / static_cast<double>(values.size()), decimals);
}

// A whole number for an odd count, the unrounded mean of the two middle
// values for an even one.
Json median_of(std::vector<long long> values) {
  // Taken by value because the sort reorders the list. For example 5, 9, 7 gives 7, while 5, 6, 7,
  // 10 averages the values at positions 1 and 2 to 6.5.
  if (values.empty()) return Json();
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  if (values.size() % 2 == 1) return values[middle];
  return (static_cast<double>(values[middle - 1]) + static_cast<double>(values[middle])) / 2.0;
}

Json ratio(long long part, long long whole) {
  // Avoids a division by zero and reports an unknown rate as null; otherwise 2 of 3 gives 0.6667.
  if (whole == 0) return Json();
  return round_half_even(static_cast<double>(part) / static_cast<double>(whole), 4);
}

bool is_commander_cast(const Json& event) {
  const Json& type = json_member(event, "event_type");
  if (!type.is_string()) return false;
  // "cast", "recast" and "commander_cast" all contain the word.
  return lower(type.get<std::string>()).find("cast") != std::string::npos;
}

// Prints the counts in a quoted form such as {'win': 3, 'loss': 1}, and an empty map as {}.
std::string outcome_map_text(const Json& map) {
  std::string text = "{";
  bool first = true;
  for (const auto& [key, count] : map.items()) {
    text += (first ? "'" : ", '") + key + "': " + count.dump();
    first = false;
  }
  return text + "}";
}

}  // namespace

Json calculate_core_statistics(const Json& games, const Json& action_games, const Json& commander_games) {
  const auto actions_by_game = records_by_game_id(action_games);
  const auto commanders_by_game = records_by_game_id(commander_games);

  long long total = 0, wins = 0, losses = 0;
  Json on_play = Json::object();
  Json on_draw = Json::object();
  std::vector<long long> lengths;
  long long mulligan_known = 0, first_mulligans = 0;
  Json matchups = Json::object();
  long long casts_total = 0;
  std::vector<long long> first_cast_turns;
  Json endings = Json::object();

  if (games.is_array()) {
    for (const Json& game : games) {
      ++total;
      const std::string outcome = text_or(json_member(game, "outcome"), "unknown");
      if (outcome == "win") ++wins;
      if (outcome == "loss") ++losses;
      const Json& went_first = json_member(game, "player_went_first");
      // Only a real boolean decides; a game whose starting player is unknown appears in neither
      // map, so the two together can hold fewer games than the total.
      if (went_first.is_boolean()) count_in(went_first.get<bool>() ? on_play : on_draw, outcome);

      const Json& id = json_member(game, "game_id");
      const std::string game_id = id.is_string() ? id.get<std::string>() : std::string();
      if (const auto found = actions_by_game.find(game_id); found != actions_by_game.end()) {
        // The length is the highest turn number, not the last entry or the number of entries, so
        // gaps and order in the turn list do not matter. Without any numbered turn the game adds
        // no length, which keeps false zeros out of the mean and median.
        std::optional<long long> highest;
        const Json& turns = json_member(*found->second, "turns");
        if (turns.is_array()) {
          for (const Json& turn : turns) {
            if (const auto number = json_integer(json_member(turn, "turn_number"))) {
              highest = highest ? std::max(*highest, *number) : *number;
            }
          }
        }
        if (highest) lengths.push_back(*highest);
      }

      if (const auto mulligans = json_integer(json_member(game, "player_mulligans"))) {
        // Only games with a known count form the base of the rate: counts of 0, 1 and 2 plus one
        // missing give 2 / 3, not 2 / 4.
        ++mulligan_known;
        if (*mulligans >= 1) ++first_mulligans;
      }

      const Json& opponents = json_member(game, "opponent_commanders");
      if (opponents.is_array() && !opponents.empty()) {
        // Several commanders of one opponent form a single matchup key, joined in the order the
        // record lists them, so a game adds to one matchup only.
        std::string joined;
        for (const Json& commander : opponents) {
          if (!joined.empty()) joined += " / ";
          joined += text_or(json_member(commander, "name"), "Unresolved commander");
        }
        count_in(matchups, joined);
      }

      // Every game adds exactly one ending, so these counts sum to the total.
      count_in(endings, text_or(json_member(game, "ending_type"), "unknown"));

      if (const auto found = commanders_by_game.find(game_id); found != commanders_by_game.end()) {
        // Held outside the tracker loop, so a player with two commanders contributes one turn per
        // game: the earlier first cast of the two.
        std::optional<long long> earliest;
        const Json& trackers = json_member(*found->second, "commander_tracking");
        if (trackers.is_array()) {
          for (const Json& tracker : trackers) {
            if (json_member(tracker, "side") != "player") continue;
            const Json& timeline = json_member(tracker, "timeline");
            if (!timeline.is_array()) continue;
            for (const Json& event : timeline) {
              if (!is_commander_cast(event)) continue;
              // Counted before the turn is read: a cast without a turn number still belongs to the
              // total, though it cannot set the earliest turn.
              ++casts_total;
              if (const auto turn = json_integer(json_member(event, "turn_number"))) {
                earliest = earliest ? std::min(*earliest, *turn) : *turn;
              }
            }
          }
        }
        if (earliest) first_cast_turns.push_back(*earliest);
      }
    }
  }

  Json direct = Json::object();
  direct["total_games"] = total;
  direct["wins"] = wins;
  direct["losses"] = losses;
  // Covers every outcome other than a win or a loss, not just missing ones. With 10 games, 5 wins
  // and 3 losses this is 2, and the win rate is 5 / 10, since those games stay in its base.
  direct["unknown"] = total - wins - losses;
  direct["win_rate"] = ratio(wins, total);
  direct["on_play"] = std::move(on_play);
  direct["on_draw"] = std::move(on_draw);
  direct["average_game_length_turns"] = rounded_mean(lengths, 2);
  direct["median_game_length_turns"] = median_of(lengths);
  direct["first_mulligan_rate"] = ratio(first_mulligans, mulligan_known);
  direct["commander_matchups"] = std::move(matchups);
  direct["commander_casts_total"] = casts_total;
  direct["first_commander_cast_turn_average"] = rounded_mean(first_cast_turns, 2);
  direct["first_commander_cast_turn_median"] = median_of(first_cast_turns);
  direct["game_ending_conditions"] = std::move(endings);

  Json statistics = Json::object();
  statistics["direct_observations"] = std::move(direct);
  statistics["inferred_values"] = Json::object();
  statistics["uncertainties"] = Json::array({
      "Game length is measured as the highest reconstructed turn number, not elapsed clock time.",
      "A zero mulligan count is treated as directly observed only when the game-detail parser emitted the field.",
      "Game-ending classification depends on Arena result reason and final-life evidence.",
  });
  return statistics;
}

std::string core_statistics_markdown(const Json& statistics) {
  const Json& direct = json_member(statistics, "direct_observations");
  // Both lambdas read from direct, so a statistics object lacking a value still renders, with
  // "None" or an empty map in its place.
  auto value = [&direct](const char* key) { return markdown_value_text(json_member(direct, key)); };
  auto outcomes = [&direct](const char* key) {
    const Json& map = json_member(direct, key);
    return outcome_map_text(map.is_object() ? map : Json::object());
  };
  std::vector<std::string> lines = {
      "# Core Performance Statistics",
      "",
      "Games: " + value("total_games"),
      "Record: " + value("wins") + "-" + value("losses"),
      "Win rate: " + value("win_rate"),
      "On play: " + outcomes("on_play"),
      "On draw: " + outcomes("on_draw"),
      "Average game length: " + value("average_game_length_turns") + " turns",
      "Median game length: " + value("median_game_length_turns") + " turns",
      "First-mulligan rate: " + value("first_mulligan_rate"),
      "Commander casts: " + value("commander_casts_total"),
      "Average first commander cast turn: " + value("first_commander_cast_turn_average"),
      "",
      "## Common endings",
  };
  // Copied into a list because the JSON object cannot be ordered by its counts.
  std::vector<std::pair<std::string, long long>> endings;
  const Json& ending_map = json_member(direct, "game_ending_conditions");
  if (ending_map.is_object()) {
    for (const auto& [ending, count] : ending_map.items()) {
      endings.emplace_back(ending, count.is_number_integer() ? count.get<long long>() : 0);
    }
  }
  std::sort(endings.begin(), endings.end(), [](const auto& a, const auto& b) {
    // Most frequent first, with equal counts ordered by name, so the same statistics always give
    // the same text.
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  for (const auto& [ending, count] : endings) lines.push_back("- " + ending + ": " + std::to_string(count));
  lines.push_back("");
  lines.push_back("## Uncertainties");
  const Json& uncertainties = json_member(statistics, "uncertainties");
  if (uncertainties.is_array()) {
    for (const Json& text : uncertainties) lines.push_back("- " + markdown_value_text(text));
  }
  std::string markdown;
  // Every line, the last included, ends with a newline.
  for (const std::string& line : lines) markdown += line + "\n";
  return markdown;
}

void write_core_statistics(const Json& statistics, const fs::path& folder) {
  // Must come before the writes, as the folder may not exist yet; one that is already there is
  // accepted.
  fs::create_directories(folder);
  write_file(folder / "core_performance_statistics.json", report_json(statistics));
  write_file(folder / "core_performance_statistics.md", core_statistics_markdown(statistics));
}

}  // namespace tovrin
