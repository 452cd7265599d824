// Matches and the latest course deck of one log, and the first files of a
// session: matches.json, matches.csv, latest_deck.json and the base
// summary.json.  Both readers walk the parse's LogSnapshot; the games
// stages build on the same records.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/json.h"
#include "reconstruction/card_index.h"
#include "reconstruction/log_snapshot.h"

namespace tovrin {

// A MatchRecord is an ordered JSON object whose keys appear in the order
// in which they were first set: match_id, event_id, players,
// local_user_id, started_at_local / start_line, ended_at_local / end_line
// with winning_team_id, result_reason and completed_reason, then
// player_name, player_team_id, player_seat_id, opponent_name,
// opponent_team_id, outcome ("win", "loss" or "unknown") and
// duration_seconds.
using MatchRecord = Json;

// The matches of the log from its room events, sorted by their start time
// text compared as text (a match without one sorts first; ties keep the
// order of first appearance).
std::vector<MatchRecord> parse_matches(const LogSnapshot& log);
// The same over a snapshot of the file taken now.
std::vector<MatchRecord> parse_matches(const std::filesystem::path& log_path);

// The last course deck of the log, its rows named from the card index.
struct LatestDeck {
  // Rows: arena_id, quantity, name, set, collector_number; rows named
  // through the overrides also carry identity_source and
  // identity_confidence.
  Json main_deck = Json::array();
  Json command_zone = Json::array();
  // Ids of the rows without a name, sorted, each once.
  std::vector<long long> unresolved_ids;

  // {main_deck, command_zone, unresolved_ids}.
  Json to_json() const;
  // The name of the first command-zone row that has one, else empty.
  std::string commander() const;
};

// The last counting course deck (CourseDeck or courseDeck with a non-empty
// MainDeck or CommandZone): top-level or under payloadObject first, else
// anywhere inside a JSON line.
LatestDeck extract_latest_deck(const LogSnapshot& log, const CardIndex& index);
LatestDeck extract_latest_deck(const std::filesystem::path& log_path, const CardIndex& index);
// The two halves of extract_latest_deck, for a caller that finds the deck
// before the card index is read: the last counting course deck as the log
// holds it (null when there is none), and its rows named from the index.
Json find_latest_course_deck(const LogSnapshot& log);
LatestDeck latest_deck_from(const Json& course_deck, const CardIndex& index);

// Names each unnamed row whose id has an override and recomputes
// unresolved_ids.
LatestDeck& apply_overrides_to_deck(LatestDeck& deck, const CardOverrides& overrides);
LatestDeck& apply_overrides_to_deck(LatestDeck& deck, const std::filesystem::path& overrides_path);

// Writes matches.json, matches.csv, latest_deck.json and the base
// summary.json into `folder` (created when needed); returns the base
// summary: matches_detected, completed_matches, wins, losses, unknown,
// latest_main_deck_cards, latest_command_zone_cards, unresolved_card_ids.
Json write_outputs(const std::vector<MatchRecord>& matches, const LatestDeck& deck,
                   const std::filesystem::path& folder);

// The base summary alone, without writing anything.
Json base_summary(const std::vector<MatchRecord>& matches, const LatestDeck& deck);

}  // namespace tovrin
