// Two read-only health checks of Arena's logs.
//
// The log diagnosis counts, in one log, the JSON records that carry each
// structure the reconstruction relies on (game-state traffic, course
// decks, match ids), so that a log written with Detailed Logs off, or by an
// Arena update that changed the log's shape, is noticed before its coaching
// output is trusted.  The parse runs it first on every log; it never fails.
//
// The Arena log report applies the diagnosis to both of Arena's logs in
// its log folder, combines it with Arena's own Detailed Logs setting (read
// from the registry, or from the Wine/Proton prefix's user.reg on Linux)
// and gives the guidance sentence, a plain-text rendering and the
// onboarding state that the desktop shows.  `tovrin --diagnostics-json`
// prints the report of the default folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/json.h"
#include "platform/environment.h"
#include "platform/registry.h"
#include "reconstruction/log_snapshot.h"

namespace tovrin {

// The value under Arena's own registry key that mirrors its "Detailed Logs
// (Plugin Support)" option.
inline constexpr const char* DETAILED_LOGS_REGISTRY_VALUE = "UseVerboseLogs_h1628246859";

// A LogDiagnosis record, keys in order: status, records_read,
// malformed_sections, expected_record_counts (gre_messages, game_state,
// course_decks, matches), missing_expected_structures, recommendation.
using LogDiagnosis = Json;

// The diagnosis of a snapshot already read.
LogDiagnosis diagnose_log(const LogSnapshot& log);
// The diagnosis of a file.  A missing or unreadable file is a reading
// failure (status "warning", malformed_sections 1), never an exception.
LogDiagnosis diagnose_log(const std::filesystem::path& log_path);

// An ArenaLogReport record for Player.log and Player-prev.log in
// `log_folder`.  `detailed_logs_enabled` is Arena's setting when known;
// only true counts as "the setting is on".
Json inspect_arena_logs(const std::filesystem::path& log_folder,
                        std::optional<bool> detailed_logs_enabled = std::nullopt);

// The report printed by `tovrin --diagnostics-json`: Arena's log folder as
// the platform layer finds it for `env`, without the registry value.
Json default_arena_log_report(const platform::Environment& env);

// Arena's Detailed Logs setting: the truth value of its registry value
// under HKCU "Software\Wizards Of The Coast\MTGA"; nullopt when the key or
// value is missing or cannot be read.
std::optional<bool> windows_detailed_logs_enabled(const platform::Registry& registry);
// The same through Arena's registry as the platform layer finds it.
std::optional<bool> windows_detailed_logs_enabled(const platform::Environment& env);

// The report as the "Arena Log Diagnostics" dialog shows it (lines joined
// by "\n", none after the last).
std::string diagnostics_text(const Json& report);

// A DetailedLogsOnboardingState record: state, needs_attention, message.
Json detailed_logs_onboarding_state(const Json& report, bool acknowledged = false);

// A count with a comma between each group of three digits (1,200,000).
std::string grouped_count(long long value);

}  // namespace tovrin
