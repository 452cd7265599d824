// Course decks and the deck of every game.
//
// Arena logs the deck that the player registered for each event (a
// "course") whenever the client lists its courses.  The registry keeps
// every revision of every event's deck in log order; deck assignment picks,
// for each game, the revision in force when the game started (or the
// game's own commander for a tracked Brawl game), says by which method and
// how surely, and decides whether the game is "tracked" (the player's own
// constructed decks) or "archive_only" (drafts, sealed, cube, midweek and
// festival events).  The assigned games are then grouped by deck, and the
// session's deck-history files are written.
//
// Reads the parse's LogSnapshot and the card index; the parse runs it
// after the match reviews.  The assigned games feed the per-deck routing,
// and the map from game id to DeckIdentity goes to the database import.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "reconstruction/card_index.h"
#include "reconstruction/game_details.h"
#include "reconstruction/log_snapshot.h"
#include "reconstruction/match_records.h"

namespace tovrin {

// Every revision of every event's deck in log order, events in the order
// of their first revision.  A revision is a map with the keys event_id,
// course_id, deck_id, deck_name, format, deck_fingerprint, commander,
// command_zone, source_line, course_deck, deck and exact_deck_available.
//
// Arena lists every course again whenever the client shows them, so most
// revisions repeat an earlier one of their event on a later line: those
// share the earlier one's values and keep only their own line.
class CourseDeckRegistry {
 public:
  // The revision of `event_id` in force at `start_line`: the one on the
  // latest line not after it (the first of those on one line), or nullptr.
  // Its values are the revision's without source_line.
  const Json* revision_at(std::string_view event_id, std::size_t start_line) const;

  // The registry as one map from event id to the event's latest revision,
  // extended by `_revisions`: every revision of the event in log order.
  Json to_json() const;
  // report_json(to_json()), made one event at a time on the pool's idle
  // helpers and written without the whole map being built.
  void write(const std::filesystem::path& path) const;

  // Adds a revision found on `line` (its values without source_line).
  void add(Json values, std::size_t line);

 private:
  struct Revision {
    std::shared_ptr<const Json> values;
    std::size_t line = 0;
  };
  struct Event {
    std::string id;
    std::vector<Revision> revisions;
    // The values of its revisions, each once, by deck fingerprint.
    std::map<std::string, std::vector<std::shared_ptr<const Json>>> distinct;
  };
  std::vector<Event> events_;
  std::map<std::string, std::size_t, std::less<>> slots_;
};

// One pass over the JSON lines; a map anywhere inside a line with a
// non-empty InternalEventName and an object CourseDeckSummary is one
// revision.  Without an index every card name is null.
CourseDeckRegistry build_course_deck_registry(const LogSnapshot& log, const CardIndex* cards);
CourseDeckRegistry build_course_deck_registry(const std::filesystem::path& log_path, const CardIndex* cards);

// The course fingerprint of a logged CourseDeck: the sorted rows (section,
// card id, quantity) of MainDeck, CommandZone, Sideboard and Companions as
// compact JSON, SHA-256 in lower-case hex.  Anything but an object counts
// as an empty deck.
std::string course_deck_fingerprint(const Json& course_deck);

// The deck as main_deck, command_zone, sideboard and companions, each a
// list of rows arena_id, name, quantity; rows without an id above 0 are
// left out.
Json normalize_course_deck(const Json& course_deck, const CardIndex* cards);

struct AnalysisMode {
  std::string mode;    // "tracked" or "archive_only"
  std::string method;  // "configured_tracked", "configured_archive_only",
                       // "built_in_temporary_event" or "default_tracked"
};

// From the settings' tracked_event_patterns and archive_only_event_patterns
// (compared in lower case within the event id), then the built-in words of
// temporary events.
AnalysisMode classify_analysis_mode(const std::optional<std::string>& event_id, const Json& settings);

struct DeckIdentity {
  std::string deck_identifier;
  std::string deck_name;
  Json deck_id;  // the revision's, else null
  std::string deck_fingerprint;
  std::optional<std::string> commander;
  std::optional<std::string> event_id;
  Json format;                    // the revision's, else null
  std::string assignment_method;  // "commander", "course_event_registry", "unknown_constructed"
  std::string confidence;         // "high" or "low"
  std::string analysis_mode;
  std::string analysis_mode_method;
  Json deck;  // the revision's normalised deck, else null
  bool exact_deck_available = false;

  Json to_json() const;
};

struct AssignedGame {
  DetailedGame game;
  DeckIdentity deck_identity;

  // The DetailedGame's record with `deck_identity` at the end.
  Json to_json() const;
  // The group key: the deck identifier, with "Archive_" in front for an
  // archive-only game.
  std::string group_key() const;
};

// One AssignedGame per detailed game, in the games' order.
std::vector<AssignedGame> assign_games_to_decks(const std::vector<DetailedGame>& games,
                                                const CourseDeckRegistry& registry, const Json& settings);

struct DeckGroup {
  std::string key;
  std::vector<AssignedGame> games;
};

// The groups in order of their first game.
using DeckGroups = std::vector<DeckGroup>;

DeckGroups group_assigned_games(const std::vector<AssignedGame>& games);

// The deck difference: added and removed entries (section, grpId,
// card_name, quantity) over main_deck and command_zone, and an always empty
// replacements list.  Both decks in the LatestDeck shape; a null previous
// deck means none, so every card of the current one is added.
Json diff_decks(const Json& previous, const Json& current);
Json diff_decks(const std::optional<LatestDeck>& previous, const LatestDeck& current);

// Creates the parent folder when needed and writes deck_history.json.
void write_deck_history_report(const std::filesystem::path& path, std::string_view deck_identifier,
                               std::string_view fingerprint, std::string_view revision_date, const Json& changes,
                               const DeckGroups& groups);

// Map from group key to the group's game ids, in group order.
Json deck_group_game_ids(const DeckGroups& groups);
// Map from game id to its DeckIdentity record.
Json deck_identities_by_game(const std::vector<AssignedGame>& games);
// The list of AssignedGame records.
Json assigned_games_json(const std::vector<AssignedGame>& games);

// The ParseSummary's deck_groups entries: deck_identifier (the group key),
// analysis_mode, deck_name and deck_id of the group's first game, events
// (distinct non-empty event ids, sorted), games, wins, losses.
Json deck_group_summaries(const DeckGroups& groups);
// The number of distinct deck identifiers among the games of one analysis
// mode ("tracked" or "archive_only").
long long distinct_deck_identifiers(const std::vector<AssignedGame>& games, std::string_view analysis_mode);

// The session's deck-history folder: deck_history.json (the session deck
// against no previous deck), game_deck_groups.json,
// course_deck_registry.json and game_deck_assignments.json.
void write_deck_history_files(const std::filesystem::path& folder, std::string_view deck_identifier,
                              std::string_view fingerprint, std::string_view revision_date, const LatestDeck& deck,
                              const CourseDeckRegistry& registry, const std::vector<AssignedGame>& games,
                              const DeckGroups& groups);

// A deck name as an identifier: each run of characters other than ASCII
// letters and digits becomes "_", leading and trailing "_" removed, an
// empty result "Unknown_Constructed".
std::string deck_identifier_of(std::string_view deck_name);

}  // namespace tovrin
