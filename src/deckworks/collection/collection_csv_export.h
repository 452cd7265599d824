// The collection CSV: the usable owned cards of a reviewed collection
// snapshot record as five columns (name, set, collector number, owned
// copies, Arena id), with text guarded so that a spreadsheet never reads it
// as a formula, and nothing else of the snapshot.  Reads the snapshot
// record; writes the file at the player's destination through a temporary
// sibling.  Called by the Zira Rezed window.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/json.h"
#include "deckworks/collection/collection_export.h"

namespace tovrin {

class CollectionCsvExportError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// A text that begins with "=", "+", "-", "@", a tab or a CR gets one
// apostrophe in front.
std::string formula_guarded(std::string_view text);

// Throws CollectionCsvExportError; a failure leaves the destination as it
// was and no temporary file behind.
CollectionExportResult export_collection_csv(const Json& snapshot, const std::filesystem::path& destination);

}  // namespace tovrin
