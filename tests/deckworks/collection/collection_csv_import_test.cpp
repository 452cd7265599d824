/*
 * Checks how preview_collection_csv turns a CSV file into a snapshot record, and which sentence it
 * gives when it refuses. The fixture writes the content to a real file, runs the preview with the
 * shared definitions and a fixed id and time, and hands back the record or the refusal's message.
 * With the id and time fixed, whole records can be compared. Further tests take the integer parser
 * alone, the size and row limits at their exact edges, and paths that are not regular files.
 */
#include "deckworks/collection/collection_csv_import.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "common/hashing.h"
#include "deckworks/collection/collection_fixtures.h"
#include "state/app_paths.h"
#include "state/contract_envelope.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using namespace collection_fixtures;

// The header of the second accepted file shape. It is matched as a whole: with one column more,
// the file is judged as the plain shape and refused for lacking arena_id and quantity.
const std::string EXPORT_HEADER = "Id,Set,Name,Color,Count,Rarity,PrintCount\n";

class CollectionCsvImportTest : public ::testing::Test {
 protected:
  // Each call rewrites the same collection.csv, so the file name in source_artifact stays equal
  // between calls and only the content can make two records differ.
  Json preview(const std::string& content, const CollectionCsvOptions& options = fixed_options()) {
    return preview_collection_csv(write_csv(folder_, "collection.csv", content), PROFILE_ID, definitions(), options);
  }
  // The refusal's message, or "" when the preview was built.
  std::string refusal(const std::string& content) {
    // Only CollectionImportError becomes a message; another exception type goes on to the test and
    // fails it there.
    try {
      preview(content);
      return "";
    } catch (const CollectionImportError& error) {
      return error.what();
    }
  }

  testing::TempFolder folder_;
};

TEST_F(CollectionCsvImportTest, BuildsThePreviewRecordFromResolvedAndUnresolvedRows) {
  // The header is row 1, so the data rows are 2, 3 and 4. The first id resolves, the second has no
  // definition, and the third has a definition without a name, which must count as unresolved too.
  const std::string content = "quantity,arena_id,source_note\n4,68500,Lightning Strike\n2,99999,\n1,70000,x\n";
  CollectionCsvOptions options = fixed_options();
  options.arena_data_version = "data-1";
  options.card_definition_source = Json{{"source", "bundled"}};
  options.replaces_snapshot_id = SECOND_SNAPSHOT_ID;
  const Json record = preview(content, options);

  // An unresolved card keeps its owned number but offers 0 usable copies to deck building. Its
  // name is made from the id, and the remaining identity fields are null even for 70000, whose
  // definition does have an oracle id and a set.
  const auto unresolved = [](int id, int quantity, int row) {
    return Json{{"card_ref",
                 {{"arena_id", id},
                  {"canonical_name", "Unknown Arena card " + std::to_string(id)},
                  {"logical_card_id", nullptr},
                  {"printing_id", nullptr},
                  {"set_code", nullptr},
                  {"collector_number", nullptr},
                  {"identity_state", "unresolved"}}},
                {"exact_printing_quantity", quantity},
                {"logical_usable_quantity", 0},
                {"collectibility", "unknown"},
                {"normalization_action", "manual_review"},
                {"source_refs", {"csv:" + std::to_string(row)}},
                {"evidence_label", "observed_locally"},
                {"warnings",
                 {{{"code", "unresolved_card_id"},
                   {"message", "No approved local card definition resolved this Arena ID."},
                   {"severity", "warning"},
                   {"field", "card_ref"}}}}};
  };
  // The record is compared as a whole, so an added, lost or renamed key fails as surely as a wrong
  // value. The summary follows from the rows: 3 ids with 4+2+1 = 7 raw copies, of which 1 id with
  // 4 copies is usable and 2 records are unresolved.
  const Json expected{
      {"schema_id", "tovrin.normalized_collection_snapshot"},
      {"schema_version", "1.0"},
      {"record_id", SNAPSHOT_ID},
      {"created_at_utc", CREATED_AT},
      {"tovrin_version", std::string(VERSION)},
      {"profile_id", PROFILE_ID},
      {"source_record_ids", Json::array()},
      {"provenance",
       {{"producer", "collection_csv_v1"},
        {"source_adapter", "native_csv_v1"},
        {"card_definition_source", {{"source", "bundled"}}},
        {"preview_only", true}}},
      {"validation_state", "valid_with_warnings"},
      {"validation_messages",
       {{{"code", "unresolved_card_ids"},
         {"message", "2 Arena card ID(s) require manual review before deck calculations."},
         {"severity", "warning"},
         {"field", "holdings"}}}},
      {"snapshot_id", SNAPSHOT_ID},
      {"captured_at_utc", CREATED_AT},
      {"acquisition_method", "file_import"},
      {"source_artifact",
       {{"filename", "collection.csv"}, {"sha256", sha256_hex(content)}, {"byte_size", content.size()}}},
      {"arena_data_version", "data-1"},
      {"card_database_version", nullptr},
      {"holdings",
       {{{"card_ref",
          {{"arena_id", 68500},
           {"canonical_name", "Lightning Strike"},
           {"logical_card_id", "oracle-lightning-strike"},
           {"printing_id", "printing-m19-152"},
           {"set_code", "M19"},
           {"collector_number", "152"},
           {"identity_state", "exact"}}},
         {"exact_printing_quantity", 4},
         {"logical_usable_quantity", 4},
         {"collectibility", "collectible"},
         {"normalization_action", "include"},
         {"source_refs", {"csv:2"}},
         {"evidence_label", "observed_locally"},
         {"warnings", Json::array()}},
        unresolved(99999, 2, 3),
        unresolved(70000, 1, 4)}},
      {"normalization_summary",
       {{"raw_ids", 3},
        {"raw_copies", 7},
        {"usable_ids", 1},
        {"usable_copies", 4},
        {"excluded_records", 0},
        {"unresolved_records", 2}}},
      {"plausibility_checks",
       {{{"check", "non_empty"}, {"result", "pass"}, {"severity", "error"}},
        {{"check", "unique_arena_ids"}, {"result", "pass"}, {"severity", "error"}},
        {{"check", "positive_quantities"}, {"result", "pass"}, {"severity", "error"}}}},
      {"replaces_snapshot_id", SECOND_SNAPSHOT_ID}};
  EXPECT_EQ(record, expected) << record.dump(2);
}

TEST_F(CollectionCsvImportTest, ExportShapeReadsPrintCountAndSkipsZeroRows) {
  // Count is not the owned quantity; a PrintCount 0 row is no holding and
  // so no duplicate of the later row of the same Id.
  const Json record =
      preview(EXPORT_HEADER + "68500,M19,Lightning Strike,R,9,common,0\n" +
              "68500,M19,Lightning Strike,R,9,common,3\n" + "12345,DMU,\"Name, with comma\",G,1,rare,1\n");
  // The adapter name is derived from the header shape, not from an option.
  EXPECT_EQ(record["provenance"]["source_adapter"], "mtga_collection_export_v1");
  ASSERT_EQ(record["holdings"].size(), 2u);
  EXPECT_EQ(record["holdings"][0]["exact_printing_quantity"], 3);
  // The skipped zero row still takes its row number, so the kept row is csv:3 and can be found
  // again in the file.
  EXPECT_EQ(record["holdings"][0]["source_refs"], Json::array({"csv:3"}));
  // The name in the file is not taken over for an unknown id. Its quoted comma must not split the
  // value either, or PrintCount would be read from the wrong column.
  EXPECT_EQ(record["holdings"][1]["card_ref"]["canonical_name"], "Unknown Arena card 12345");
  EXPECT_EQ(record["validation_state"], "valid_with_warnings");
}

TEST_F(CollectionCsvImportTest, ByteOrderMarkKeepsTheHoldingsButNotTheSourceArtifact) {
  const std::string content = "arena_id,quantity\r\n68500,4\r\n";
  const Json plain = preview(content);
  const Json marked = preview("\xEF\xBB\xBF" + content);
  EXPECT_EQ(plain["holdings"], marked["holdings"]);
  // Size and hash describe the file's raw bytes, so the three bytes of the mark count although the
  // parser drops them.
  EXPECT_EQ(marked["source_artifact"]["byte_size"], content.size() + 3);
  EXPECT_EQ(marked["source_artifact"]["sha256"], sha256_hex("\xEF\xBB\xBF" + content));
  EXPECT_NE(plain["source_artifact"]["sha256"], marked["source_artifact"]["sha256"]);
}

TEST_F(CollectionCsvImportTest, SameFileSameIdsAndTimeGiveEqualRecords) {
  const std::string content = "arena_id,quantity\n68500,4\n1,1\n";
  // Both calls use fixed_options; the id and the time are the parts that would otherwise differ.
  EXPECT_EQ(preview(content), preview(content));
  // Without them each preview is a new snapshot of its own, stamped now.
  CollectionCsvOptions fresh;
  const Json first = preview(content, fresh);
  const Json second = preview(content, fresh);
  EXPECT_TRUE(is_uuid4(first["snapshot_id"].get<std::string>()));
  EXPECT_EQ(first["record_id"], first["snapshot_id"]);
  EXPECT_NE(first["snapshot_id"], second["snapshot_id"]);
  // Both stamps must agree, so the time may not be taken twice with a second ticking over in
  // between.
  EXPECT_EQ(first["created_at_utc"], first["captured_at_utc"]);
}

TEST_F(CollectionCsvImportTest, RefusesFilesItCannotTrustWithTheirSentence) {
  struct Case {
    std::string content;
    std::string message;
  };
  // Two columns are the least a file needs; cases built on this header have their first data row
  // at row 2.
  const std::string simple = "arena_id,quantity\n";
  // Strings with NUL bytes are built with an explicit length, since construction from the bare
  // literal would stop at the first NUL. The FF FE start is no valid UTF-8, whereas the same kind
  // of text without it is valid and reaches the NUL check. A blank first line counts as the header
  // and so lacks both columns. Unsupported columns are listed in sorted order, Count before Name,
  // not in file order. A row with two faults pins which one is reported.
  const std::vector<Case> cases = {
      {"", "Collection CSV is empty."},
      {"\xFF\xFE" + std::string("a\0r\0", 4), "Collection CSV must be UTF-8 or UTF-8 with BOM."},  // UTF-16
      {simple + "1,\xC3\x28\n", "Collection CSV must be UTF-8 or UTF-8 with BOM."},
      {std::string("a\0r\0e\0n\0", 8), "Collection CSV contains a NUL byte; it must be UTF-8 text."},
      {simple + "1,\"2\n", "CSV row 2: a quoted value is never closed."},
      {simple + "1,2\"\n", "CSV row 2: a quote appears inside a value that is not quoted."},
      {simple + "\"1\"x,2\n", "CSV row 2: a quoted value is followed by other text before the next comma."},
      {simple + "1,2,3\n", "CSV row 2 has more values than the header has columns."},
      {"\narena_id,quantity\n1,2\n", "Collection CSV is missing required columns: ['arena_id', 'quantity']"},
      {"arena_id,quantity,Name\n1,1,x\n", "Collection CSV has unsupported columns: ['Name']"},
      {"Name,arena_id,Count,quantity\n", "Collection CSV has unsupported columns: ['Count', 'Name']"},
      {"arena_id\n1\n", "Collection CSV is missing required columns: ['quantity']"},
      {"Id,Set,Name,Color,Count,Rarity,PrintCount,Extra\n1,a,b,c,1,d,1,e\n",
       "Collection CSV is missing required columns: ['arena_id', 'quantity']"},
      {"arena_id,quantity,quantity\n1,1,2\n", "Collection CSV has duplicate columns: ['quantity']"},
      {simple, "Collection CSV contains a header but no collection rows."},
      {simple + "\n\r\n", "Collection CSV contains a header but no collection rows."},
      {EXPORT_HEADER + "1,a,b,c,1,d,0\n2,a,b,c,1,d,0\n", "Collection CSV contains a header but no collection rows."},
      {simple + "0,1\n", "CSV row 2: arena_id must be greater than zero."},
      {EXPORT_HEADER + "-4,a,b,c,1,d,1\n", "CSV row 2: Id must be greater than zero."},
      {simple + "1,0\n", "CSV row 2: quantity must be greater than zero."},
      {EXPORT_HEADER + "1,a,b,c,1,d,-1\n", "CSV row 2: PrintCount must be zero or greater."},
      {EXPORT_HEADER + "1,a,b,c,1,d,x\n", "CSV row 2: PrintCount must be an integer."},
      {simple + "1\n", "CSV row 2: quantity must be an integer."},  // a short row's missing value is empty
      {simple + "5,1\n5,2\n", "CSV row 3: duplicate arena_id 5."},
      {EXPORT_HEADER + "5,a,b,c,1,d,1\n5,a,b,c,1,d,2\n", "CSV row 3: duplicate arena_id 5."},
      {simple + "1,1\n1,100001\n", "CSV row 3: duplicate arena_id 1."},  // the duplicate, not the limit
      {simple + "1,100001\n", "CSV row 2: quantity 100001 exceeds the plausibility limit."},
      {EXPORT_HEADER + "1,a,b,c,1,d,100001\n", "CSV row 2: quantity 100001 exceeds the plausibility limit."},
      // Blank lines take no row number; a quoted value may span lines.
      {simple + "\n1,1\n\nx,1\n", "CSV row 3: arena_id must be an integer."},
      {"arena_id,quantity,source_note\n1,1,\"two\nlines\"\nx,1,\n", "CSV row 3: arena_id must be an integer."},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(c.content), c.message) << c.content;
}

TEST_F(CollectionCsvImportTest, ReadsOnlyPlainWholeNumbers) {
  struct Case {
    std::string value;
    // An absent number means the text is refused, whether for its form or because it does not fit
    // into 64 bits.
    std::optional<std::int64_t> number;
  };
  // The outer blanks are trimmed, then an optional sign and ASCII digits are read as decimal, so
  // 007 is 7 and not octal. The values on both sides of each 64-bit end are listed: ...807 is read
  // and ...808 is not, while -...808 is read and -...809 is not. The no-break space stands in a
  // separate literal because the 7 after it would otherwise join the hex escape.
  const std::vector<Case> cases = {
      {"7", 7},
      {" 7 ", 7},
      {"\xC2\xA0"
       "7\t",
       7},  // no-break space is White_Space too
      {"+5", 5},
      {"007", 7},
      {"-3", -3},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"1.0", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      {"1_000", std::nullopt},
      {"1 000", std::nullopt},
      {"\xEF\xBC\x97", std::nullopt},  // full-width 7
      {"\xD9\xA3", std::nullopt},      // Arabic-Indic 3
  };
  for (const Case& c : cases) EXPECT_EQ(parse_csv_integer(c.value), c.number) << c.value;

  // The same rule in the file, and for both columns.
  EXPECT_EQ(refusal("arena_id,quantity\n68500, +5 \n"), "");
  EXPECT_EQ(refusal("arena_id,quantity\n68500,1e3\n"), "CSV row 2: quantity must be an integer.");
  // An id too large for 64 bits gets the sentence for a non-integer, not one about a range.
  EXPECT_EQ(refusal("arena_id,quantity\n99999999999999999999,1\n"), "CSV row 2: arena_id must be an integer.");
  // This is the largest quantity accepted; 100001 is refused in the table of the test above.
  EXPECT_EQ(preview("arena_id,quantity\n68500,100000\n")["holdings"][0]["exact_printing_quantity"], 100000);
}

TEST_F(CollectionCsvImportTest, RefusesByteSizeBeyondTheLimitBeforeReading) {
  // One row whose note pads the file to exactly the limit is read.
  const std::string head = "arena_id,quantity,source_note\n68500,1,";
  // The note fills what the head and the final newline leave. The head has 38 bytes, so with the
  // limit of 52428800 the note is 52428761 letters long.
  std::string content = head + std::string(MAX_COLLECTION_CSV_BYTES - head.size() - 1, 'n') + "\n";
  ASSERT_EQ(content.size(), MAX_COLLECTION_CSV_BYTES);
  EXPECT_EQ(preview(content)["source_artifact"]["byte_size"], MAX_COLLECTION_CSV_BYTES);
  // One newline more gives limit + 1 bytes. As a blank line it would add no row, so the size alone
  // can be the reason for the refusal.
  content.push_back('\n');
  EXPECT_EQ(refusal(content), "Collection CSV exceeds the 52428800-byte safety limit.");
}

TEST_F(CollectionCsvImportTest, KeepsAtMostTheRowCeiling) {
  std::string content = "arena_id,quantity\n";
  // The ids run from 1 upward without a repeat, so the duplicate check stays out of the way up to
  // the last row.
  for (std::size_t id = 1; id <= MAX_COLLECTION_ROWS; ++id) content += std::to_string(id) + ",1\n";
  EXPECT_EQ(preview(content)["holdings"].size(), MAX_COLLECTION_ROWS);
  // An id not used above, or the row would be refused as a duplicate instead of as one too many.
  content += "999999999,1\n";
  EXPECT_EQ(refusal(content), "Collection CSV has more than 100000 collection rows.");
}

TEST_F(CollectionCsvImportTest, RefusesWhatIsNoReadableFileAndABlankProfile) {
  const fs::path csv = write_csv(folder_, "collection.csv", "arena_id,quantity\n1,1\n");
  // Opening a FIFO for reading waits until a writer comes, so a reader that did not look at the
  // file type first would hang here.
  ASSERT_EQ(::mkfifo((folder_ / "fifo.csv").c_str(), 0600), 0);
  // The fixture's helpers fix both path and profile, so this one takes them as arguments.
  const auto message = [&](const fs::path& path, const std::string& profile) -> std::string {
    try {
      preview_collection_csv(path, profile, definitions(), fixed_options());
      return "";
    } catch (const CollectionImportError& error) {
      return error.what();
    }
  };
  // The file is readable, which leaves the profile as the one fault; a profile of blanks counts as
  // none.
  EXPECT_EQ(message(csv, " \t"), "An explicit profile_id is required before previewing an import.");
  EXPECT_EQ(message(folder_ / "missing.csv", PROFILE_ID),
            "Collection CSV is not readable: No such file or directory: " + (folder_ / "missing.csv").string());
  EXPECT_EQ(message(folder_ / "fifo.csv", PROFILE_ID),
            "Collection CSV is not readable: Not a regular file: " + (folder_ / "fifo.csv").string());
  EXPECT_EQ(message(folder_.path(), PROFILE_ID),
            "Collection CSV is not readable: Not a regular file: " + folder_.path().string());
}

TEST_F(CollectionCsvImportTest, ContractFailuresOfTheFinishedRecordPassUnchanged) {
  CollectionCsvOptions options = fixed_options();
  // The importer does not check this option by itself beforehand; the fault shows up when the
  // finished record is held against its contract.
  options.replaces_snapshot_id = "not-a-uuid";
  try {
    preview("arena_id,quantity\n1,1\n", options);
    // The exception must arrive with its own type and field path. Wrapped in a
    // CollectionImportError it would miss this handler.
    FAIL() << "a preview replacing a malformed id was built";
  } catch (const ContractValidationError& error) {
    EXPECT_EQ(std::string(error.what()), "$.replaces_snapshot_id: expected UUID");
  }
}

}  // namespace
}  // namespace tovrin
