// The one folder of a tracked deck under the deck logs root,
// `<deck logs root>/<deck folder>/Parser Output/<deck identifier>`, for the
// writers that know the deck only by its identifier (the historical
// statistics, the card performance, the dashboard's report sources).
//
// The per-deck routing names the folder from the deck's own name ("Krenko,
// Mob Boss" gives "Krenko_ Mob Boss Logs"), which the game database does
// not keep; the identifier alone ("Krenko_Mob_Boss") would give the same
// deck a second folder.  So the folder routing made is found on disk and
// the identifier's own folder is only the fallback for a deck never
// routed under this root.  Reads the settings' deck_folder_map and the
// folder names under the deck logs root; writes nothing.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/json.h"

namespace tovrin {

// The text as one ordinary folder name on every file system: each
// separator, ":" or control character made "_", and "Deck_" in front of
// an empty name, "." or "..", so that a hand-edited deck identifier in the
// database can never lead out of its folder.
std::string safe_path_component(std::string_view text);

// Whether `path` lies strictly inside `root`, compared without the disk.
bool path_inside(const std::filesystem::path& path, const std::filesystem::path& root);

// The deck's folder: the deck_folder_map entry when it stays inside the
// deck logs root; else the existing `<folder>/Parser Output/<identifier>`
// folder that the routing wrote (the first by name when there are
// several); else the folder that deck_output_root gives for the identifier
// with "_" as blanks as the deck name.  Always inside the deck logs root.
std::filesystem::path deck_report_root(const std::filesystem::path& deck_logs_root, std::string_view deck_identifier,
                                       const Json& settings);

}  // namespace tovrin
