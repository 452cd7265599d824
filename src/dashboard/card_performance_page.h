// The card performance page of one deck (CARD_PERFORMANCE.html): tiles,
// the card table with the commander rows pinned above the sortable rows,
// the replacement review candidates with their dismissal controls, the
// observed card pairs and the cautions.  Built in the report shell from a
// deck card report of the card performance; written by its writer through
// the parse's statistics stage.  The page script stores dismissals through
// the loopback server.
#pragma once

#include <filesystem>

#include "common/json.h"

namespace tovrin {

inline constexpr int DISMISSAL_REVISIT_THRESHOLD = 15;
inline constexpr std::size_t PAGE_PAIR_LIMIT = 100;

// Writes `<folder>/CARD_PERFORMANCE.html` with its report-assets and
// returns its path.
std::filesystem::path card_html(const Json& deck_report, const std::filesystem::path& folder,
                                const std::filesystem::path& resource_root);

}  // namespace tovrin
