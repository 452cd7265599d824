// Per-deck routing: besides the combined session folder, every parse
// writes one routed session per deck group, so that each deck's history of
// sessions can be read on its own.  A tracked deck's session goes under
// `<deck logs root>/<deck folder>/Parser Output/<deck identifier>/`, an
// archive-only event group's under
// `<deck logs root>/Archive/<year>/<category>/<deck identifier>/`; each
// session root keeps its own `latest` pointer.
//
// Reads the parse's assigned games, its zone games, the JSON forms of the
// action and commander games, the combat and interaction reports, the
// gameplay insights and the match reviews, each filtered to a group by
// game_id.  Called by the parse after the combined session is complete;
// its entries become the summary's `routed_packages`.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "common/written_texts.h"
#include "reconstruction/course_decks.h"
#include "reconstruction/zone_tracking.h"

namespace tovrin {

class DeckRoutingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the routing is given.  The optional lists are null when the parse
// did not build them; every other list reads as empty when it is not a list.
struct RoutingInputs {
  std::filesystem::path deck_logs_root;
  const Json& settings;
  const ParseClockTime& started;
  const std::vector<AssignedGame>& assigned_games;
  const Json& action_games;
  const Json& commander_games;
  const std::vector<ZoneGame>& zone_games;
  const Json& combat_reports;
  const Json& interaction_reports;
  std::filesystem::path log_path;
  const Json& gameplay_insights;  // null: not given
  const Json& match_reviews;      // null: not given
  // report_json_list_item of each record of zone_games (ZoneGame::to_json)
  // and of action_games as the parse wrote them into its combined reports,
  // when it made them (nullptr: not given); a group's reports read theirs
  // back from there.
  const WrittenTexts* zone_record_texts = nullptr;
  const WrittenTexts* action_record_texts = nullptr;
};

// Writes one routed session per group of games with the same analysis
// mode and deck identifier, in order of the groups' first games, and
// returns each routed summary followed by `session_directory` (and by
// `warning` when the deck's folder from the settings would lead out of the
// deck logs root: that deck's session then goes to its default folder).
// Throws DeckRoutingError when even a deck's default or archive folder
// leads out of the root; sessions routed before a failure stay on disk.
Json route_packages(const RoutingInputs& inputs);

// "MidWeekMagic", "Limited" or "Other" for an archive-only group's event
// ids.
std::string archive_category(const std::vector<std::string>& event_ids);

// The lines of session_info.txt of a routed session.
std::string routed_session_info(const Json& routed_summary);

}  // namespace tovrin
