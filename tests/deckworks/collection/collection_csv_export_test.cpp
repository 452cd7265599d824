/*
 * Checks export_collection_csv by the exact bytes it writes, the result it returns and the
 * sentences it refuses with. Snapshots come from export_fixtures and go into a temporary folder of
 * the test's own. The file is read back whole, so row order, quoting and line ends are compared
 * together. The folder's entry count afterwards shows that no temporary file stayed behind.
 */
#include "deckworks/collection/collection_csv_export.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/files.h"
#include "deckworks/collection/collection_export_fixtures.h"
#include "state/temp_folder.h"

namespace tovrin {
namespace {
namespace fs = std::filesystem;
using export_fixtures::Holding;
using export_fixtures::snapshot_with;

// The byte order mark has a literal of its own because a hex escape takes in as many hex digits as
// follow it, and the C and a of Card are hex digits.
const std::string HEADER =
    "\xEF\xBB\xBF"
    "Card Name,Set,Collector Number,Owned Copies,Arena ID\r\n";

using export_fixtures::folder_entries;

// Compares the full sentence. An exception of another type leaves the helper and fails the test.
void expect_refusal(const Json& snapshot, const fs::path& destination, const std::string& message) {
  try {
    export_collection_csv(snapshot, destination);
    ADD_FAILURE() << "no refusal for " << message;
  } catch (const CollectionCsvExportError& error) {
    EXPECT_EQ(error.what(), message);
  }
}

TEST(CollectionCsvExport, GuardsFormulasAndSortsWithoutTheGuard) {
  testing::TempFolder folder;
  const Json snapshot = snapshot_with({
      {70002, "Llanowar Elves", "dom", "168", 4},
      {70001, "=HYPERLINK(\"x\")", "m19", "+5", 1},
      {70003, "-Dash", std::nullopt, std::nullopt, 2},
      {70005, "Shock", "m21", "159", 3},
      {70004, "Shock", "m21", "159a", 1},
      {70006, "shock", "akh", "9", 1},
      {70007, "Straße, the \"Road\"", "xln", "1", 1},
      {std::nullopt, "Unresolved Card", std::nullopt, std::nullopt, 0},
  });
  const CollectionExportResult result = export_collection_csv(snapshot, folder / "collection.csv");
  // Eight holdings give seven rows, as the one with 0 usable copies is dropped; 4+1+2+3+1+1+1
  // makes 13 copies.
  EXPECT_EQ(result.row_count, 7u);
  EXPECT_EQ(result.copy_count, 13);
  EXPECT_EQ(result.path, folder / "collection.csv");
  // The guard's apostrophe goes in before the CSV quoting, so the HYPERLINK name has it inside the
  // outer quotes, while '+5 needs no quotes. Names are ordered without regard to case: shock and
  // Shock tie, so AKH comes before M21, and then 159 before 159a.
  EXPECT_EQ(read_file(folder / "collection.csv"), HEADER +
                                                      "'-Dash,,,2,70003\r\n"
                                                      "\"'=HYPERLINK(\"\"x\"\")\",M19,'+5,1,70001\r\n"
                                                      "Llanowar Elves,DOM,168,4,70002\r\n"
                                                      "shock,AKH,9,1,70006\r\n"
                                                      "Shock,M21,159,3,70005\r\n"
                                                      "Shock,M21,159a,1,70004\r\n"
                                                      "\"Straße, the \"\"Road\"\"\",XLN,1,1,70007\r\n");
  EXPECT_EQ(folder_entries(folder.path()), 1u);
}

TEST(CollectionCsvExport, WritesTheShowcaseSnapshotIntoTheArtifacts) {
  testing::TempFolder folder;
  // The export is given no card lookup, so Forest keeps an empty set column and the id 99999 still
  // gets its row.
  const CollectionExportResult result = export_collection_csv(export_fixtures::showcase_snapshot(), folder / "c.csv");
  EXPECT_EQ(result.row_count, 5u);
  EXPECT_EQ(read_file(folder / "c.csv"), HEADER +
                                             "'=Lost Card,,,1,99999\r\n"
                                             "Bonecrusher Giant,ELD,115,4,1004\r\n"
                                             "Dovin's Veto,WAR,187,2,1002\r\n"
                                             "Forest,,281,20,1001\r\n"
                                             "Mind Stone,C21,240,1,1003\r\n");
  if (const auto out = export_fixtures::artifact_folder()) {
    fs::copy_file(folder / "c.csv", *out / "collection.csv", fs::copy_options::overwrite_existing);
  }
}

TEST(CollectionCsvExport, RefusesBeforeWritingAnything) {
  testing::TempFolder folder;
  const fs::path destination = folder / "collection.csv";
  // An earlier file at the destination shows at the end whether one of the refusals touched it.
  write_file(destination, "earlier export");
  const Json usable = snapshot_with({{70001, "Shock", "m21", "159", 1}});

  Json invalid = usable;
  invalid["validation_state"] = "invalid";
  Json unknown = usable;
  unknown["validation_state"] = "unknown";
  Json broken = usable;
  broken.erase("holdings");
  const Json only_unresolved = snapshot_with({{std::nullopt, "Mystery", std::nullopt, std::nullopt, 0}});

  expect_refusal(invalid, destination, "Only a reviewed valid collection can be exported.");
  expect_refusal(unknown, destination, "Only a reviewed valid collection can be exported.");
  expect_refusal(only_unresolved, destination, "The saved collection has no usable owned cards to export.");
  expect_refusal(usable, folder / "missing" / "collection.csv", "Choose an existing folder for the collection CSV.");
  try {
    export_collection_csv(broken, destination);
    ADD_FAILURE() << "a snapshot without holdings was exported";
  } catch (const CollectionCsvExportError& error) {
    // A result of 0 from rfind with start 0 means the message begins with this text; what follows
    // names the contract failure and is left open.
    EXPECT_EQ(std::string(error.what()).rfind("The saved collection could not be verified: ", 0), 0u) << error.what();
  }
  EXPECT_EQ(read_file(destination), "earlier export");
  // One entry also means that the folder named missing was not created on the way.
  EXPECT_EQ(folder_entries(folder.path()), 1u);
}

TEST(CollectionCsvExport, WriterFailureKeepsTheDestinationAndLeavesNoTemporary) {
  testing::TempFolder folder;
  const Json usable = snapshot_with({{70001, "Shock", "m21", "159", 1}});
  // A folder standing at the destination's name cannot be replaced by a file.
  fs::create_directories(folder / "taken.csv" / "inside");
  try {
    export_collection_csv(usable, folder / "taken.csv");
    ADD_FAILURE() << "a folder was replaced";
  } catch (const CollectionCsvExportError& error) {
    EXPECT_EQ(std::string(error.what()).rfind("Tovrin could not save the collection CSV: ", 0), 0u) << error.what();
  }
  EXPECT_TRUE(fs::is_directory(folder / "taken.csv" / "inside"));
  // The one entry is taken.csv itself; a temporary file left beside it would make two.
  EXPECT_EQ(folder_entries(folder.path()), 1u);
}

}  // namespace
}  // namespace tovrin
