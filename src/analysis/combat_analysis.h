// Combat analysis: for every turn of a game with an attack, a block or
// damage, who attacked with what printed power, who blocked whom, which
// creatures left the battlefield before damage and how much damage reached
// the players.  Attacks are flagged as observed lethal only when the
// opponent really ended at 0 life or less; otherwise the flag is a
// low-confidence estimate, because the log gives no reliable life total
// before combat.  Blocked attackers removed before damage are reported as
// tactical plays, and a Krenko deck keeps per-turn Goblin attack metrics.
//
// Reads the games' action records (their JSON form, as the turn replay
// keeps them) and the card index; writes `combat_analysis.json` and
// `COMBAT_REPORT.md`.  The reports feed the gameplay insights, the match
// reviews, per-deck routing and the database import.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/parse_command.h"
#include "common/json.h"
#include "reconstruction/action_records.h"
#include "reconstruction/card_index.h"

namespace tovrin {

// One CombatReport per game, in input order.  `action_games` is a list of
// ActionGame records (game_id, player_name, seats, player_commanders,
// final_life_totals, actions).
Json analyze_combat(const Json& action_games, const CardIndex& cards);
Json analyze_combat(const std::vector<ActionGame>& action_games, const CardIndex& cards);

// Creates `folder` with its parents and writes both reports.
void write_combat_reports(const Json& combat_reports, const std::filesystem::path& folder);
std::string combat_report_markdown(const Json& combat_reports);

// The summary counts: CombatSequences and tactical plays over all reports.
long long combat_sequence_count(const Json& combat_reports);
long long tactical_play_count(const Json& combat_reports);

// The parse stage: the combat reports of the kept ACTION_GAMES into
// `combat-analysis`, kept as COMBAT_REPORTS; adds `combat_sequences` and
// `tactical_plays_detected`.  Without kept games it writes the empty forms.
void combat_analysis_stage(ParseContext& context);

// Reading helpers shared by the analyses.  A missing key, or a record that
// is not an object, reads as null.
const Json& field_of(const Json& record, std::string_view key);
// The card record under an Arena id (a whole number or its decimal text);
// an empty record when the id is absent or unknown.
const Json& card_record_of(const CardIndex& cards, const Json& arena_id);
// A whole-number field, or fallback.
long long whole_number_or(const Json& value, long long fallback);
// A value as the statistics and review Markdown print it: a text as
// itself, null "None", anything else its compact JSON (true is "true",
// unlike report_text).
std::string markdown_value_text(const Json& value);

}  // namespace tovrin
