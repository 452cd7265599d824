/*
 * Follows each commander of a game through the zones and turns its zone events into entries,
 * casts, resolutions, removals, returns and one sorted timeline. For each commander, track_one
 * picks the matching events, joins split moves, then classifies each move by its from-zone and
 * to-zone. The moves must come in log order, because cast number, tax and first resolved turn
 * build on what the tracker already holds. commander_summary then reduces one named player
 * commander to a row per game and totals, which are written as JSON and as a Markdown report.
 */
#include "reconstruction/commander_tracking.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <utility>

#include "common/files.h"
#include "reconstruction/game_state_messages.h"

namespace tovrin {

// Where a card leaving the battlefield counts as removed; a move to the stack, or with no known
// destination, does not count.
const std::vector<std::string_view> REMOVAL_DESTINATIONS = {"hand", "exile", "command", "library", "graveyard"};

namespace {

// Empty text counts as no name, which makes matching_events fall back to the arena id.
bool has_name(const Json& name) { return name.is_string() && !name.get_ref<const std::string&>().empty(); }

// A zone event as a commander move: a departure joined with its arrival
// keeps the arrival's fields and the departure's from-zone.
struct CommanderMove {
  // Points into the ZoneGame's events, which must outlive the move; join_instance_changes sets it
  // for each move it makes.
  const ZoneEvent* event = nullptr;
  // Held apart from the event because a joined move's event is the arrival, whose own from-zone is
  // unset.
  std::optional<std::string> from_zone;

  std::size_t line() const { return event->line; }
  long long sequence() const { return event->sequence; }
  const std::optional<std::string>& to_zone() const { return event->to_zone; }

  Json record() const {
    Json out = Json::object();
    out["line"] = event->line;
    out["timestamp_local"] = optional_json(event->timestamp_local);
    out["turn_number"] = optional_json(event->turn_number);
    out["instance_id"] = event->instance_id;
    out["from_zone"] = optional_json(from_zone);
    out["to_zone"] = optional_json(event->to_zone);
    out["evidence"] = event->reason;
    return out;
  }
};

// Either seat is enough, so a commander under the other player's control still matches its owner's
// seat. A seat that is not set equals no number.
bool on_seat(const ZoneEvent& event, long long seat) {
  return log_whole_number(event.owner_seat_id) == seat || log_whole_number(event.controller_seat_id) == seat;
}

// An entry with a name matches on the name alone; the arena id is used just for entries without
// one, and 0 there means no id. The seat then separates two players whose commanders share a name.
std::vector<const ZoneEvent*> matching_events(const ZoneGame& zone_game, const CommanderEntry& entry,
                                              std::optional<long long> seat) {
  std::vector<const ZoneEvent*> matched;
  for (const ZoneEvent& event : zone_game.events) {
    const bool match =
        has_name(entry.name) ? event.card_name == entry.name : entry.arena_id != 0 && event.arena_id == entry.arena_id;
    if (match) matched.push_back(&event);
  }
  if (seat) {
    std::vector<const ZoneEvent*> narrowed;
    for (const ZoneEvent* event : matched) {
      if (on_seat(*event, *seat)) narrowed.push_back(event);
    }
    // Logs that leave a commander's seats unset still keep its events.
    if (!narrowed.empty()) matched = std::move(narrowed);
  }
  // join_instance_changes groups neighbouring events of one line, so the events must be in line
  // order, and the sequence decides which departure meets which arrival.
  std::stable_sort(matched.begin(), matched.end(), [](const ZoneEvent* a, const ZoneEvent* b) {
    return std::make_pair(a->line, a->sequence) < std::make_pair(b->line, b->sequence);
  });
  return matched;
}

// Arena gives a moving card a new instance id: the old id leaves to no
// major zone and the new one arrives from none on the same line.
std::vector<CommanderMove> join_instance_changes(const std::vector<const ZoneEvent*>& events) {
  std::vector<CommanderMove> moves;
  std::size_t i = 0;
  while (i < events.size()) {
    std::size_t j = i;
    while (j < events.size() && events[j]->line == events[i]->line) ++j;
    std::vector<const ZoneEvent*> departures, arrivals, others;
    for (std::size_t k = i; k < j; ++k) {
      const ZoneEvent* event = events[k];
      if (event->from_zone && !event->to_zone) departures.push_back(event);
      else if (event->to_zone && !event->from_zone) arrivals.push_back(event);
      else others.push_back(event);
    }
    // Departures and arrivals are paired in sequence order, the first with the first; with three
    // departures and two arrivals, the third departure becomes a move with no to-zone.
    std::size_t joined = 0;
    for (const ZoneEvent* departure : departures) {
      if (joined < arrivals.size()) {
        moves.push_back({arrivals[joined++], departure->from_zone});
      } else {
        moves.push_back({departure, departure->from_zone});
      }
    }
    // Arrivals left without a departure keep an empty from-zone, so a first appearance in the
    // command zone counts as an entry and not as a return.
    for (; joined < arrivals.size(); ++joined) moves.push_back({arrivals[joined], arrivals[joined]->from_zone});
    // These have both zones set, or neither, and need no partner.
    for (const ZoneEvent* event : others) moves.push_back({event, event->from_zone});
    i = j;
  }
  // Joined moves, lone arrivals and other events were added kind by kind, so the sequence within a
  // line has to be restored.
  std::stable_sort(moves.begin(), moves.end(), [](const CommanderMove& a, const CommanderMove& b) {
    return std::make_pair(a.line(), a.sequence()) < std::make_pair(b.line(), b.sequence());
  });
  return moves;
}

// An id the index does not hold still falls back to the name, so the cost can come from another
// record of the same name.
const Json* commander_record(const CommanderEntry& entry, const CardIndex& cards) {
  if (entry.arena_id != 0) {
    if (const Json* record = cards.find(entry.arena_id)) return record;
  }
  if (!has_name(entry.name)) return nullptr;
  // The index keeps no file order, so among records of the same name the
  // lowest id stands in for the first.
  return cards.find_lowest_named(entry.name.get_ref<const std::string&>());
}

Json mana_value_of(const Json& record) {
  for (const char* key : {"cmc", "mana_value"}) {
    const Json& value = json_member(record, key);
    if (!value.is_number()) continue;
    // A whole number stored as a double, such as 3.0, becomes the integer 3, while 2.5 stays a
    // double. The size limit keeps the cast exact and within long long.
    if (value.is_number_float()) {
      const double number = value.get<double>();
      if (std::isfinite(number) && number == std::floor(number) && std::fabs(number) < 9e15) {
        return static_cast<long long>(number);
      }
    }
    return value;
  }
  return nullptr;
}

bool is_zone(const std::optional<std::string>& zone, std::string_view word) { return zone && *zone == word; }

// Works on a copy, so the records in the casts, removals and other lists carry no event_type.
Json with_event_type(const char* type, const Json& record) {
  Json entry = Json::object();
  entry["event_type"] = type;
  for (auto it = record.begin(); it != record.end(); ++it) entry[it.key()] = it.value();
  return entry;
}

long long line_of(const Json& entry) {
  const Json& line = json_member(entry, "line");
  return line.is_number_integer() ? line.get<long long>() : 0;
}

// The tests on a move are independent, not alternatives: a move from the battlefield to the
// command zone is an entry, a return and a removal at once, and gives three timeline entries.
CommanderTracker track_one(const CommanderEntry& entry, const std::string& side, std::optional<long long> seat,
                           const ZoneGame* zone_game, const CardIndex& cards) {
  CommanderTracker tracker;
  tracker.side = side;
  tracker.seat_id = seat;
  tracker.arena_id = entry.arena_id;
  tracker.commander_name = entry.name.is_string() ? entry.name : Json(nullptr);
  if (const Json* record = commander_record(entry, cards)) {
    const Json& cost = json_member(*record, "mana_cost");
    tracker.base_mana_cost = cost.is_null() ? Json(nullptr) : cost;
    tracker.base_mana_value = mana_value_of(*record);
  }

  std::vector<const ZoneEvent*> matched;
  // Without a zone game the tracker still gets its name and costs, but no events are added.
  if (zone_game != nullptr) matched = matching_events(*zone_game, entry, seat);
  // High confidence needs both a name to match on and at least one event; a match by arena id
  // leaves the tracker's default.
  if (has_name(entry.name) && !matched.empty()) tracker.confidence = "high";

  Json timeline = Json::array();
  for (const CommanderMove& move : join_instance_changes(matched)) {
    const Json record = move.record();
    const std::optional<std::string>& from = move.from_zone;
    const std::optional<std::string>& to = move.to_zone();
    if (is_zone(to, "command")) {
      tracker.command_zone_entries.push_back(record);
      timeline.push_back(with_event_type("entered_command_zone", record));
      if (from && *from != "command") {
        tracker.command_zone_returns.push_back(record);
        timeline.push_back(with_event_type("returned_to_command_zone", record));
      }
    }
    // Only a move from the command zone to the stack counts as a cast here, so a commander cast
    // from the hand does not raise the tax.
    if (is_zone(from, "command") && is_zone(to, "stack")) {
      const long long number = tracker.cast_count() + 1;
      // Each earlier cast adds 2: the first cast has tax 0, the second 2, the third 4.
      const long long tax = 2 * (number - 1);
      Json cast = record;
      cast["cast_number"] = number;
      cast["is_recast"] = number > 1;
      cast["commander_tax"] = tax;
      cast["base_mana_cost"] = tracker.base_mana_cost;
      cast["calculated_mana_cost"] = tracker.base_mana_cost.is_string()
                                         ? Json(taxed_mana_cost(tracker.base_mana_cost.get<std::string>(), tax))
                                         : Json(nullptr);
      cast["base_mana_value"] = tracker.base_mana_value;
      // Whole numbers go through add_log_numbers; another number is added as a double, so 2.5 with
      // a tax of 2 gives 4.5, and without a number the result is null.
      if (const auto mana_value = log_whole_number(tracker.base_mana_value)) {
        cast["calculated_mana_value"] = add_log_numbers(*mana_value, tax);
      } else if (tracker.base_mana_value.is_number()) {
        cast["calculated_mana_value"] = tracker.base_mana_value.get<double>() + static_cast<double>(tax);
      } else {
        cast["calculated_mana_value"] = nullptr;
      }
      // The timeline takes its copy first, because the next line moves the cast away; resolutions
      // and removals keep the same order.
      timeline.push_back(with_event_type(number > 1 ? "recast" : "cast", cast));
      tracker.casts.push_back(std::move(cast));
    }
    // How the card reached the stack is not checked, so there can be more resolutions than casts.
    if (is_zone(from, "stack") && is_zone(to, "battlefield")) {
      Json resolution = record;
      resolution["resolution_number"] = tracker.resolve_count() + 1;
      // A resolution without a turn number leaves this open, and the next one that has a turn
      // fills it.
      if (!tracker.first_resolved_turn && move.event->turn_number)
        tracker.first_resolved_turn = move.event->turn_number;
      timeline.push_back(with_event_type("resolved", resolution));
      tracker.resolutions.push_back(std::move(resolution));
    }
    if (is_zone(from, "battlefield") && to &&
        std::find(REMOVAL_DESTINATIONS.begin(), REMOVAL_DESTINATIONS.end(), *to) != REMOVAL_DESTINATIONS.end()) {
      Json removal = record;
      removal["removal_number"] = tracker.removal_count() + 1;
      timeline.push_back(with_event_type("removed", removal));
      tracker.removals.push_back(std::move(removal));
    }
  }
  std::vector<Json> entries(timeline.begin(), timeline.end());
  // Within a line the event types go in alphabetical order: a move from the battlefield to the
  // command zone shows entered_command_zone, removed, returned_to_command_zone.
  std::stable_sort(entries.begin(), entries.end(), [](const Json& a, const Json& b) {
    const long long la = line_of(a), lb = line_of(b);
    if (la != lb) return la < lb;
    // The key must exist, since a lookup on a const object cannot add it; with_event_type put it
    // into each timeline entry.
    return a["event_type"].get_ref<const std::string&>() < b["event_type"].get_ref<const std::string&>();
  });
  tracker.timeline = Json::array();
  for (Json& entry_json : entries) tracker.timeline.push_back(std::move(entry_json));
  return tracker;
}

}  // namespace

// The tax goes in front as a symbol of its own and is not added to a generic part already there:
// "{2}{G}" with tax 4 gives "{4}{2}{G}".
std::string taxed_mana_cost(const std::string& base_cost, long long tax) {
  if (tax <= 0) return base_cost;
  return "{" + std::to_string(tax) + "}" + base_cost;
}

Json CommanderTracker::to_json() const {
  Json out = Json::object();
  out["side"] = side;
  out["seat_id"] = optional_json(seat_id);
  out["arena_id"] = arena_id;
  out["commander_name"] = commander_name;
  out["base_mana_cost"] = base_mana_cost;
  out["base_mana_value"] = base_mana_value;
  out["command_zone_entries"] = command_zone_entries;
  out["casts"] = casts;
  out["resolutions"] = resolutions;
  out["removals"] = removals;
  out["command_zone_returns"] = command_zone_returns;
  out["cast_count"] = cast_count();
  out["resolve_count"] = resolve_count();
  out["removal_count"] = removal_count();
  out["recast_count"] = recast_count();
  out["first_resolved_turn"] = optional_json(first_resolved_turn);
  out["timeline"] = timeline;
  out["confidence"] = confidence;
  return out;
}

Json CommanderGame::to_json() const {
  // Starts from the game's own JSON and adds the trackers to it, so a member already called
  // commander_tracking would be replaced.
  Json out = game.to_json();
  Json trackers = Json::array();
  for (const CommanderTracker& tracker : commander_tracking) trackers.push_back(tracker.to_json());
  out["commander_tracking"] = std::move(trackers);
  return out;
}

Json CommanderSummary::to_json() const {
  Json out = Json::object();
  out["commander"] = commander;
  out["games_tracked"] = games_tracked;
  out["games_cast"] = games_cast;
  out["total_casts"] = total_casts;
  out["first_resolved_turns"] = first_resolved_turns;
  out["total_removals"] = total_removals;
  out["wins_without_resolving"] = wins_without_resolving;
  Json rows = Json::array();
  for (const CommanderSummaryRow& row : games) {
    Json entry = Json::object();
    entry["game_id"] = row.game_id;
    entry["opponent_name"] = optional_json(row.opponent_name);
    entry["outcome"] = row.outcome;
    entry["cast_count"] = row.cast_count;
    entry["first_resolved_turn"] = optional_json(row.first_resolved_turn);
    entry["removal_count"] = row.removal_count;
    entry["resolved"] = row.resolved;
    rows.push_back(std::move(entry));
  }
  out["games"] = std::move(rows);
  return out;
}

// Gives one tracker per commander entry, so a side with two commanders has two, and the player's
// come first. Each side is matched against its own seat.
std::vector<CommanderTracker> track_game_commanders(const DetailedGame& game, const ZoneGame* zone_game,
                                                    const CardIndex& cards) {
  std::vector<CommanderTracker> trackers;
  for (const CommanderEntry& entry : game.player_commanders) {
    trackers.push_back(track_one(entry, "player", game.game.player_seat_id, zone_game, cards));
  }
  for (const CommanderEntry& entry : game.opponent_commanders) {
    trackers.push_back(track_one(entry, "opponent", game.game.opponent_seat_id, zone_game, cards));
  }
  return trackers;
}

std::vector<CommanderGame> track_commanders(const std::vector<DetailedGame>& games,
                                            const std::vector<ZoneGame>& zone_games, const CardIndex& cards) {
  const auto by_id = zone_games_by_id(zone_games);
  std::vector<CommanderGame> out;
  out.reserve(games.size());
  for (const DetailedGame& game : games) {
    auto found = by_id.find(game.game.game_id);
    CommanderGame commander_game;
    commander_game.game = game;
    // A game with no zone game under its id is kept, with trackers that hold no events, so the
    // result matches games one for one and in order.
    commander_game.commander_tracking =
        track_game_commanders(game, found == by_id.end() ? nullptr : found->second, cards);
    out.push_back(std::move(commander_game));
  }
  return out;
}

// Counts only the player's side, matched on the exact name. A game where that commander is not
// found gets no row and is not part of games_tracked.
CommanderSummary commander_summary(const std::vector<CommanderGame>& games, const std::string& commander_name) {
  CommanderSummary summary;
  summary.commander = commander_name;
  for (const CommanderGame& game : games) {
    const CommanderTracker* tracker = nullptr;
    for (const CommanderTracker& candidate : game.commander_tracking) {
      if (candidate.side == "player" && candidate.commander_name.is_string() &&
          candidate.commander_name.get_ref<const std::string&>() == commander_name) {
        tracker = &candidate;
        // The first match is enough: a game gives at most one row.
        break;
      }
    }
    if (tracker == nullptr) continue;
    CommanderSummaryRow row;
    row.game_id = game.game.game.game_id;
    row.opponent_name = game.game.game.opponent_name;
    row.outcome = game.game.game.outcome;
    row.cast_count = tracker->cast_count();
    row.first_resolved_turn = tracker->first_resolved_turn;
    row.removal_count = tracker->removal_count();
    row.resolved = tracker->resolve_count() > 0;
    ++summary.games_tracked;
    if (row.cast_count > 0) ++summary.games_cast;
    summary.total_casts += row.cast_count;
    // Holds known turns only, so it can be shorter than the number of games in which the commander
    // resolved.
    if (row.first_resolved_turn) summary.first_resolved_turns.push_back(*row.first_resolved_turn);
    summary.total_removals += row.removal_count;
    // Also counts wins in which the commander was never cast.
    if (row.outcome == "win" && !row.resolved) ++summary.wins_without_resolving;
    // Moved last, since the totals above read the row.
    summary.games.push_back(std::move(row));
  }
  return summary;
}

Json commander_games_json(const std::vector<CommanderGame>& games) {
  Json list = Json::array();
  for (const CommanderGame& game : games) list.push_back(game.to_json());
  return list;
}

std::string commander_report_markdown(const CommanderSummary& summary) {
  const std::string end = REPORT_TEXT_LINE_END;
  std::string text = "# Commander Tracking Report" + end + end + "## " + summary.commander + end + end +
                     "- Games tracked: " + std::to_string(summary.games_tracked) + end +
                     "- Games with a cast: " + std::to_string(summary.games_cast) + end +
                     "- Total casts: " + std::to_string(summary.total_casts) + end +
                     "- Total removals: " + std::to_string(summary.total_removals) + end +
                     "- Wins without resolving: " + std::to_string(summary.wins_without_resolving) + end + end +
                     "| Game | Opponent | Result | Casts | First resolved turn | Removals |" + end +
                     "|---|---|---|---:|---:|---:|" + end;
  for (const CommanderSummaryRow& row : summary.games) {
    // Turn 0 is printed as a blank, the same as an unknown turn, though the JSON keeps the 0.
    const std::string turn =
        row.first_resolved_turn && *row.first_resolved_turn != 0 ? std::to_string(*row.first_resolved_turn) : "";
    text += "| `" + row.game_id + "` | " + report_text(optional_json(row.opponent_name)) + " | " + row.outcome + " | " +
            std::to_string(row.cast_count) + " | " + turn + " | " + std::to_string(row.removal_count) + " |" + end;
  }
  return text;
}

// The tracking file holds every game given, with both sides' commanders; the summary file and the
// Markdown report cover only the player commander called commander_name.
CommanderSummary write_commander_reports(const std::vector<CommanderGame>& games, const std::filesystem::path& folder,
                                         const std::string& commander_name) {
  std::filesystem::create_directories(folder);
  const CommanderSummary summary = commander_summary(games, commander_name);
  write_file(folder / "commander_tracking.json", report_json(commander_games_json(games)));
  write_file(folder / "commander_summary.json", report_json(summary.to_json()));
  write_file(folder / "COMMANDER_REPORT.md", commander_report_markdown(summary));
  return summary;
}

}  // namespace tovrin
