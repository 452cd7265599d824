// The games whose automatic coaching export is due and not yet written.
// The import marks a game due exactly once (a second parse of the same log
// finds it "already_imported"), so a parse that fails between its import
// and its exports would otherwise lose those exports for good.  The import
// stage's ids are recorded here first, the export stage exports every id
// recorded and then clears the ones it handled, so the next parse that
// succeeds catches up.
//
// `pending_automatic_exports.json` beside the game database, whose games
// the ids name: {schema, game_ids}.  Every read-change-replace runs under
// a lock file beside it, so parses run from the desktop and from a command
// line never lose each other's ids.  Called by the parse's export stages.
#pragma once

#include <filesystem>
#include <set>
#include <string>

#include "state/app_paths.h"  // PENDING_EXPORTS_FILE

namespace tovrin {

inline constexpr const char* PENDING_EXPORTS_SCHEMA = "tovrin-pending-automatic-exports/1";

// The file beside a game database.
std::filesystem::path pending_exports_path(const std::filesystem::path& database);

// The recorded ids; none when the file is missing.  A file that cannot be
// read as a record of ids counts as none (it is replaced at the next
// change), since exports are a convenience and must never stop a parse.
std::set<std::string> pending_exports(const std::filesystem::path& path);

// Adds ids to the record; returns all ids now recorded.
std::set<std::string> add_pending_exports(const std::filesystem::path& path, const std::set<std::string>& ids);

// Removes ids from the record (the file stays, perhaps empty).
void settle_pending_exports(const std::filesystem::path& path, const std::set<std::string>& ids);

}  // namespace tovrin
