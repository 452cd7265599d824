/*
 * Turns the usable holdings of a snapshot into sorted CSV text and saves it. Rows are collected
 * and the folder is checked before any output is built, then the text goes to an ExportTemporary
 * that is committed last. Refusals and runtime errors while saving are rethrown as
 * CollectionCsvExportError.
 */
#include "deckworks/collection/collection_csv_export.h"

#include <algorithm>
#include <tuple>
#include <vector>

#include "common/csv.h"

namespace tovrin {

namespace {

// A negative arena_id means none and is written as an empty cell. `key` holds the prepared sort
// texts, so they are not rebuilt for each comparison.
struct CsvRow {
  std::string name;
  std::string set;
  std::string collector_number;
  long long copies = 0;
  long long arena_id = -1;
  std::tuple<std::string, std::string, std::string, long long> key;
};

}  // namespace

std::string formula_guarded(std::string_view text) {
  if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos) {
    return "'" + std::string(text);
  }
  return std::string(text);
}

CollectionExportResult export_collection_csv(const Json& snapshot, const std::filesystem::path& destination) {
  std::vector<CsvRow> rows;
  try {
    for (const Json* holding : usable_collection_holdings(snapshot)) {
      CsvRow row;
      const std::string name = card_ref_text(*holding, "canonical_name");
      row.name = formula_guarded(name.empty() ? "Unknown Card" : name);
      row.set = formula_guarded(ascii_upper(card_ref_text(*holding, "set_code")));
      row.collector_number = formula_guarded(card_ref_text(*holding, "collector_number"));
      row.copies = holding_usable_quantity(*holding);
      row.arena_id = holding_arena_id(*holding);
      // Built from the guarded texts, with the id last to order printings whose texts agree.
      row.key = {collection_sort_text(row.name), collection_sort_text(row.set),
                 collection_sort_text(row.collector_number), row.arena_id};
      rows.push_back(std::move(row));
    }
    require_destination_folder(destination, "Choose an existing folder for the collection CSV.");
  } catch (const CollectionExportRefusal& refusal) {
    throw CollectionCsvExportError(refusal.what());
  }
  std::stable_sort(rows.begin(), rows.end(), [](const CsvRow& a, const CsvRow& b) { return a.key < b.key; });

  CollectionExportResult result;
  result.path = destination;
  // The leading UTF-8 byte order mark lets spreadsheets recognise the encoding.
  std::string text =
      "\xEF\xBB\xBF"
      "Card Name,Set,Collector Number,Owned Copies,Arena ID\r\n";
  for (const CsvRow& row : rows) {
    // Escaping follows guarding, so an added apostrophe ends up inside any quotes.
    text += csv_escape(row.name) + ',' + csv_escape(row.set) + ',' + csv_escape(row.collector_number) + ',' +
            std::to_string(row.copies) + ',' + (row.arena_id < 0 ? std::string() : std::to_string(row.arena_id)) +
            "\r\n";
    result.copy_count += row.copies;
  }
  result.row_count = rows.size();
  try {
    ExportTemporary temporary(destination);
    temporary.write(text);
    temporary.commit();
  } catch (const std::runtime_error& error) {
    throw CollectionCsvExportError(std::string("Tovrin could not save the collection CSV: ") + error.what());
  }
  return result;
}

}  // namespace tovrin
