// What the collection exports share: the usable holdings of a verified,
// reviewed snapshot record, their sort key, the result they return, and the
// temporary sibling a file is written to before it replaces the player's
// destination.  Read by collection_csv_export and collection_workbook.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace tovrin {

struct CollectionExportResult {
  std::filesystem::path path;
  std::size_t row_count = 0;
  long long copy_count = 0;
  // Rows per card sheet; the CSV leaves it empty.
  std::map<std::string, std::size_t> sheet_counts;
  // Mana-cost strips the workbook drew, one per distinct cost with an image.
  std::size_t mana_cost_images = 0;
};

// A snapshot or destination an export refuses; each exporter rethrows the
// message as its own error type.
class CollectionExportRefusal : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The holdings with a usable quantity above 0 of `snapshot`, after it was
// verified as a collection snapshot record in a reviewed valid state.
std::vector<const Json*> usable_collection_holdings(const Json& snapshot);

// A text's place in the sort: leading apostrophes dropped, then full case
// folding, so that a guarded "'=Name" sorts as "=Name" would.
std::string collection_sort_text(std::string_view text);

// The card_ref's Arena id, or -1 when it has none.
long long holding_arena_id(const Json& holding);
long long holding_usable_quantity(const Json& holding);
// A card_ref text member, or "" when null.
std::string card_ref_text(const Json& holding, std::string_view key);

// Set codes are ASCII: "m21" -> "M21".
std::string ascii_upper(std::string text);

// `1234567` -> "1,234,567".
std::string with_thousands_separators(long long value);

// Refuses `destination` with `message` unless its folder exists.
void require_destination_folder(const std::filesystem::path& destination, const std::string& message);

// The file an export writes first: "." + the destination's name + "." + 32
// hex digits + ".tmp" beside it, created exclusively.  commit() syncs it
// and renames it over the destination; the destructor removes it whenever
// it is still there, so no failure leaves it behind.  Throws
// std::runtime_error with the system's text on an input/output failure.
class ExportTemporary {
 public:
  explicit ExportTemporary(const std::filesystem::path& destination);
  ~ExportTemporary();
  ExportTemporary(const ExportTemporary&) = delete;
  ExportTemporary& operator=(const ExportTemporary&) = delete;

  const std::filesystem::path& path() const { return path_; }
  void write(std::string_view content);
  void commit();

 private:
  std::filesystem::path destination_;
  std::filesystem::path path_;
};

}  // namespace tovrin
