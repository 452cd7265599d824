// The historical report page of one deck (HISTORICAL_STATISTICS.html):
// tiles, the executive summary, matchups, earlier against more-recent
// games and the deck versions, with a selector that shows one version's
// record, matchups and observations.  Built in the report shell from the
// deck history of the historical statistics; written by their writer
// through the parse's statistics stage.
#pragma once

#include <filesystem>

#include "common/json.h"

namespace tovrin {

// Writes `<folder>/HISTORICAL_STATISTICS.html` with its report-assets and
// returns its path.  The resource root holds assets/report and the logo.
std::filesystem::path historical_html(const Json& deck_history, const std::filesystem::path& folder,
                                      const std::filesystem::path& resource_root);

// The deck label of a report page: the identifier with "_" as blanks.
std::string report_deck_label(const std::string& deck_identifier);

}  // namespace tovrin
