#include "deckworks/collection/collection_workbook.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <filesystem>

#include "common/archive.h"
#include "common/files.h"
#include "common/hashing.h"
#include "deckworks/collection/mana_cost_images.h"
#include "state/temp_folder.h"

#include "deckworks/collection/collection_export_fixtures.h"

namespace tovrin {
namespace {
namespace fs = std::filesystem;
using export_fixtures::snapshot_with;

// The workbook's package parts by name.
std::map<std::string, std::string> workbook_parts(const fs::path& path) {
  ZipReader zip(path);
  std::map<std::string, std::string> parts;
  for (const ZipMember& member : zip.members()) parts[member.name] = zip.read(member, 64u * 1024u * 1024u);
  return parts;
}

std::vector<std::string> all_between(const std::string& text, const std::string& open, const std::string& close) {
  std::vector<std::string> found;
  for (std::size_t at = text.find(open); at != std::string::npos; at = text.find(open, at + 1)) {
    const std::size_t start = at + open.size();
    found.push_back(text.substr(start, text.find(close, start) - start));
  }
  return found;
}

// A card row's cell values, inline strings and numbers alike, by column
// letter; a blank cell gives "".
std::map<char, std::string> row_cells(const std::string& sheet, int row) {
  const std::string open = "<row r=\"" + std::to_string(row) + "\"";
  const std::size_t start = sheet.find(open);
  const std::string xml = sheet.substr(start, sheet.find("</row>", start) - start);
  std::map<char, std::string> cells;
  for (std::size_t at = xml.find("<c r=\""); at != std::string::npos; at = xml.find("<c r=\"", at + 1)) {
    const char column = xml[at + 6];
    const std::size_t tag_end = xml.find('>', at);
    if (xml[tag_end - 1] == '/') continue;  // a blank cell
    const std::string cell = xml.substr(tag_end, xml.find("</c>", tag_end) - tag_end);
    const std::size_t text = cell.find("<t>");
    const std::size_t value = cell.find("<v>");
    if (text != std::string::npos) {
      cells[column] = cell.substr(text + 3, cell.find("</t>") - text - 3);
    } else if (value != std::string::npos) {
      cells[column] = cell.substr(value + 3, cell.find("</v>") - value - 3);
    }
  }
  return cells;
}

using export_fixtures::folder_entries;

void expect_workbook_refusal(const Json& snapshot, const fs::path& destination, const std::string& message_start,
                             const std::optional<fs::path>& symbols = std::nullopt) {
  try {
    export_collection_xlsx(snapshot, export_fixtures::card_lookup(), destination, symbols);
    ADD_FAILURE() << "no refusal for " << message_start;
  } catch (const CollectionXlsxExportError& error) {
    EXPECT_EQ(std::string(error.what()).rfind(message_start, 0), 0u) << error.what();
  }
}

TEST(CollectionWorkbookExport, WritesElevenSheetsWithImagesAndNoFormula) {
  testing::TempFolder folder;
  const fs::path destination = folder / "collection.xlsx";
  write_file(destination, "earlier export");
  const CollectionExportResult result =
      export_collection_xlsx(export_fixtures::showcase_snapshot(), export_fixtures::card_lookup(), destination);
  EXPECT_EQ(result.row_count, 5u);
  EXPECT_EQ(result.copy_count, 28);
  EXPECT_EQ(result.mana_cost_images, 3u);  // {W}{U}, {2} and the giant's two faces
  EXPECT_EQ(result.sheet_counts, (std::map<std::string, std::size_t>{{"All Cards", 5},
                                                                     {"White", 0},
                                                                     {"Blue", 0},
                                                                     {"Black", 0},
                                                                     {"Red", 1},
                                                                     {"Green", 0},
                                                                     {"Multicolor", 1},
                                                                     {"Colorless", 1},
                                                                     {"Lands", 1},
                                                                     {"Unknown Definitions", 1}}));
  EXPECT_EQ(folder_entries(folder.path()), 1u);

  std::map<std::string, std::string> parts = workbook_parts(destination);
  EXPECT_EQ(all_between(parts["xl/workbook.xml"], "<sheet name=\"", "\""),
            std::vector<std::string>(WORKBOOK_SHEETS.begin(), WORKBOOK_SHEETS.end()));
  const std::string& core = parts["docProps/core.xml"];
  EXPECT_NE(core.find("<dc:title>Tovrin Collection</dc:title>"), std::string::npos);
  EXPECT_NE(core.find("<dc:creator>Tovrin</dc:creator>"), std::string::npos);
  EXPECT_NE(core.find("<dc:description>Generated from a reviewed Tovrin collection.</dc:description>"),
            std::string::npos);

  const std::vector<std::string> tabs = {"355C7D", "F4E7B2", "77AADD", "6B6470", "D95F59", "64A66A",
                                         "D6AE42", "A7ADB4", "A47C5B", "C7812C", "355C7D"};
  const std::vector<std::string> counts = {"5 owned card rows and 28 copies", "0 owned card rows and 0 copies",
                                           "0 owned card rows and 0 copies",  "0 owned card rows and 0 copies",
                                           "1 owned card rows and 4 copies",  "0 owned card rows and 0 copies",
                                           "1 owned card rows and 2 copies",  "1 owned card rows and 1 copies",
                                           "1 owned card rows and 20 copies", "1 owned card rows and 1 copies"};
  for (std::size_t i = 0; i < tabs.size(); ++i) {
    const std::string& sheet = parts["xl/worksheets/sheet" + std::to_string(i + 1) + ".xml"];
    SCOPED_TRACE(WORKBOOK_SHEETS[i]);
    EXPECT_NE(sheet.find("<tabColor rgb=\"FF" + tabs[i] + "\"/>"), std::string::npos);
    EXPECT_NE(sheet.find("showGridLines=\"0\""), std::string::npos);
    EXPECT_EQ(sheet.find("<f>"), std::string::npos);
    EXPECT_EQ(sheet.find("<hyperlink"), std::string::npos);
    if (i == 10) continue;
    EXPECT_NE(sheet.find("<pane ySplit=\"5\" topLeftCell=\"A6\""), std::string::npos);
    EXPECT_NE(sheet.find("<sheetFormatPr defaultRowHeight=\"25\" customHeight=\"1\"/>"), std::string::npos);
    const std::size_t rows = result.sheet_counts.at(WORKBOOK_SHEETS[i]);
    EXPECT_NE(sheet.find("<autoFilter ref=\"A5:O" + std::to_string(5 + rows) + "\"/>"), std::string::npos);
    EXPECT_EQ(row_cells(sheet, 1)['A'], WORKBOOK_SHEETS[i]);
    EXPECT_EQ(row_cells(sheet, 2)['A'], counts[i]);
    EXPECT_EQ(row_cells(sheet, 5)['O'], "Definition Status");
  }

  const std::string& all = parts["xl/worksheets/sheet1.xml"];
  EXPECT_EQ(row_cells(all, 6), (std::map<char, std::string>{
                                   {'A', "=Lost Card"}, {'M', "1"}, {'N', "99999"}, {'O', "Unknown definition"}}));
  EXPECT_NE(all.find("<c r=\"A6\" s=\"4\" t=\"inlineStr\"><is><t>=Lost Card</t>"), std::string::npos);
  std::map<char, std::string> giant = row_cells(all, 7);
  EXPECT_EQ(giant['B'], "");  // the strip stands there instead
  EXPECT_EQ(giant['C'], "3");
  EXPECT_EQ(giant['D'], "{2}{R} // {1}{R}");
  EXPECT_EQ(giant['J'], "4/3");
  EXPECT_EQ(row_cells(all, 10)['C'], "2.5");
  EXPECT_EQ(row_cells(parts["xl/worksheets/sheet9.xml"], 6)['A'], "Forest");
  EXPECT_EQ(row_cells(parts["xl/worksheets/sheet7.xml"], 6)['A'], "Dovin's Veto");
  EXPECT_EQ(row_cells(parts["xl/worksheets/sheet8.xml"], 6)['A'], "Mind Stone");
  const std::string& styles = parts["xl/styles.xml"];
  EXPECT_NE(styles.find("formatCode=\"0.##\""), std::string::npos);
  EXPECT_NE(styles.find("formatCode=\"#,##0\""), std::string::npos);

  // Three strips, stored once each although six cells show them.
  std::vector<std::string> descriptions;
  for (const auto& [name, content] : parts) {
    if (name.rfind("xl/drawings/drawing", 0) != 0) continue;
    for (const std::string& text : all_between(content, "descr=\"", "\"")) descriptions.push_back(text);
  }
  std::sort(descriptions.begin(), descriptions.end());
  EXPECT_EQ(descriptions,
            (std::vector<std::string>{"Mana cost {2}", "Mana cost {2}", "Mana cost {2}{R} // {1}{R}",
                                      "Mana cost {2}{R} // {1}{R}", "Mana cost {W}{U}", "Mana cost {W}{U}"}));
  std::vector<std::pair<unsigned, unsigned>> sizes;
  for (const auto& [name, content] : parts) {
    if (name.rfind("xl/media/", 0) != 0) continue;
    const RgbaImage strip = decode_png_rgba(content, 1024);
    sizes.emplace_back(strip.width, strip.height);
  }
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (std::vector<std::pair<unsigned, unsigned>>{{24, 24}, {50, 24}, {102, 24}}));
  // Each picture is named after its strip's bytes, in the drawing and in
  // the media file the drawing's relation points to.
  std::map<std::string, std::string> media_by_name;
  for (const auto& [name, content] : parts) {
    if (name.rfind("xl/media/", 0) != 0) continue;
    EXPECT_EQ(name, "xl/media/mana-cost-" + sha256_hex(content).substr(0, 16) + ".png");
    media_by_name[name.substr(9)] = content;
  }
  EXPECT_EQ(media_by_name.size(), 3u);
  std::size_t pictures = 0;
  for (const auto& [name, content] : parts) {
    if (name.rfind("xl/drawings/drawing", 0) != 0) continue;
    const std::string& relations = parts["xl/drawings/_rels/" + name.substr(12) + ".rels"];
    const std::vector<std::string> ids = all_between(relations, "Id=\"", "\"");
    const std::vector<std::string> targets = all_between(relations, "Target=\"../media/", "\"");
    ASSERT_EQ(ids.size(), targets.size()) << name;
    const std::vector<std::string> names = all_between(content, "<xdr:cNvPr id=\"", "/>");
    const std::vector<std::string> embeds = all_between(content, "r:embed=\"", "\"");
    ASSERT_EQ(names.size(), embeds.size()) << name;
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::size_t id = static_cast<std::size_t>(std::find(ids.begin(), ids.end(), embeds[i]) - ids.begin());
      ASSERT_LT(id, targets.size()) << name;
      EXPECT_EQ(media_by_name.count(targets[id]), 1u) << targets[id];
      EXPECT_NE(names[i].find(" name=\"" + targets[id] + "\""), std::string::npos) << names[i];
      ++pictures;
    }
  }
  EXPECT_EQ(pictures, 6u);

  const std::string& drawing = parts["xl/drawings/drawing1.xml"];
  EXPECT_NE(drawing.find("<xdr:from><xdr:col>1</xdr:col><xdr:colOff>19050</xdr:colOff><xdr:row>6</xdr:row>"
                         "<xdr:rowOff>9525</xdr:rowOff></xdr:from>"),
            std::string::npos);
  EXPECT_EQ(drawing.find("editAs="), std::string::npos);  // moves and sizes with its cell

  const std::string& attribution = parts["xl/worksheets/sheet11.xml"];
  EXPECT_EQ(row_cells(attribution, 3)['B'],
            "5 owned card rows and 28 usable copies from one reviewed local Tovrin snapshot.");
  EXPECT_EQ(row_cells(attribution, 5)['B'],
            "Local public card definitions derived from cards.jsonl. Missing definitions remain visible on the "
            "Unknown Definitions sheet.");
  EXPECT_EQ(row_cells(attribution, 6)['B'], *ManaSymbolSet::load(default_mana_symbol_folder()).attribution());
  EXPECT_EQ(attribution.find("Scryfall"), std::string::npos);

  if (const auto out = export_fixtures::artifact_folder()) {
    fs::copy_file(destination, *out / "collection.xlsx", fs::copy_options::overwrite_existing);
  }
}

TEST(CollectionWorkbookExport, AnAllLandCollectionStillWritesEverySheet) {
  testing::TempFolder folder;
  const Json lands = snapshot_with({{1001, "Forest", "m21", "281", 1234}});
  const CollectionExportResult result =
      export_collection_xlsx(lands, export_fixtures::card_lookup(), folder / "lands.xlsx");
  EXPECT_EQ(result.sheet_counts.at("Lands"), 1u);
  EXPECT_EQ(result.mana_cost_images, 0u);
  std::map<std::string, std::string> parts = workbook_parts(folder / "lands.xlsx");
  EXPECT_EQ(row_cells(parts["xl/worksheets/sheet1.xml"], 2)['A'], "1 owned card rows and 1,234 copies");
  for (int sheet = 2; sheet <= 8; ++sheet) {
    const std::string& xml = parts["xl/worksheets/sheet" + std::to_string(sheet) + ".xml"];
    EXPECT_NE(xml.find("<autoFilter ref=\"A5:O5\"/>"), std::string::npos) << sheet;
    EXPECT_EQ(row_cells(xml, 5)['A'], "Card Name") << sheet;
    EXPECT_EQ(xml.find("<row r=\"6\""), std::string::npos) << sheet;
  }
  EXPECT_EQ(parts.count("xl/drawings/drawing1.xml"), 0u);
}

TEST(CollectionWorkbookExport, ACostWithASymbolTheSetLacksIsWrittenAsText) {
  testing::TempFolder folder;
  // A set of one symbol, and a manifest without its own credits.
  fs::create_directory(folder / "symbols");
  fs::copy_file(default_mana_symbol_folder() / "2.png", folder / "symbols" / "two.png");
  write_file(folder / "symbols" / "manifest.json", R"({"records": {"{2}": {"file": "two.png"}}})");
  const CollectionExportResult result = export_collection_xlsx(
      export_fixtures::showcase_snapshot(), export_fixtures::card_lookup(), folder / "c.xlsx", folder / "symbols");
  EXPECT_EQ(result.mana_cost_images, 1u);
  std::map<std::string, std::string> parts = workbook_parts(folder / "c.xlsx");
  const std::string& all = parts["xl/worksheets/sheet1.xml"];
  EXPECT_EQ(row_cells(all, 7)['B'], "{2}{R} // {1}{R}");
  EXPECT_EQ(row_cells(all, 8)['B'], "{W}{U}");
  EXPECT_EQ(row_cells(all, 9)['B'], "");   // the land's empty cost
  EXPECT_EQ(row_cells(all, 10)['B'], "");  // {2} is drawn
  EXPECT_EQ(all_between(parts["xl/drawings/drawing1.xml"], "descr=\"", "\""),
            std::vector<std::string>{"Mana cost {2}"});
  const std::string& attribution = parts["xl/worksheets/sheet11.xml"];
  EXPECT_EQ(row_cells(attribution, 6)['B'].rfind("Mana-symbol artwork is sourced from Scryfall", 0), 0u);
  EXPECT_EQ(row_cells(attribution, 7)['B'],
            "https://scryfall.com/docs/api/card-symbols\nhttps://api.scryfall.com/symbology");
}

TEST(CollectionWorkbookExport, RefusesBeforeAnyFileIsCreated) {
  testing::TempFolder folder;
  const fs::path destination = folder / "collection.xlsx";
  write_file(destination, "earlier export");
  const Json usable = export_fixtures::showcase_snapshot();
  Json invalid = usable;
  invalid["validation_state"] = "invalid";
  const Json only_unresolved = snapshot_with({{std::nullopt, "Mystery", std::nullopt, std::nullopt, 0}});
  fs::create_directory(folder / "empty");
  fs::create_directory(folder / "garbled");
  write_file(folder / "garbled" / "manifest.json", "{\"records\": {");

  expect_workbook_refusal(invalid, destination, "Only a reviewed valid collection can be exported.");
  expect_workbook_refusal(only_unresolved, destination, "The saved collection has no usable owned cards to export.");
  expect_workbook_refusal(usable, folder / "missing" / "c.xlsx", "Choose an existing folder for the Excel workbook.");
  expect_workbook_refusal(usable, destination, "Mana-symbol assets are unavailable: ", folder / "empty");
  expect_workbook_refusal(usable, destination, "Mana-symbol assets are unavailable: ", folder / "garbled");
  EXPECT_TRUE(read_file(destination) == "earlier export");
  EXPECT_EQ(folder_entries(folder.path()), 3u);

  // A folder standing at the destination's name cannot be replaced.
  fs::create_directories(folder / "taken.xlsx" / "inside");
  expect_workbook_refusal(usable, folder / "taken.xlsx", "Tovrin could not save the Excel workbook: ");
  EXPECT_TRUE(fs::is_directory(folder / "taken.xlsx" / "inside"));
  // The writer refuses a cell past the spreadsheet's text limit halfway
  // through the first sheet: the workbook is closed, its file dropped.
  const Json too_long = snapshot_with({{99999, std::string(40000, 'x'), "m21", "281", 1}});
  expect_workbook_refusal(too_long, destination, "Tovrin could not save the Excel workbook: ");
  EXPECT_TRUE(read_file(destination) == "earlier export");
  EXPECT_EQ(folder_entries(folder.path()), 4u);

  if (::geteuid() != 0) {  // root writes into a read-only folder all the same
    fs::create_directory(folder / "read-only");
    fs::permissions(folder / "read-only", fs::perms::owner_read | fs::perms::owner_exec);
    expect_workbook_refusal(usable, folder / "read-only" / "c.xlsx", "Tovrin could not save the Excel workbook: ");
    fs::permissions(folder / "read-only", fs::perms::owner_all);
    EXPECT_EQ(folder_entries(folder / "read-only"), 0u);
  }
}

TEST(CollectionWorkbookRows, JoinsLookupFactsAndPicksOneCategory) {
  const Json snapshot = export_fixtures::showcase_snapshot();
  const std::vector<CollectionWorkbookRow> rows = collection_workbook_rows(snapshot, export_fixtures::card_lookup());
  ASSERT_EQ(rows.size(), 5u);

  EXPECT_EQ(rows[0].card_name, "=Lost Card");
  EXPECT_EQ(rows[0].category, "Unknown Definitions");
  EXPECT_EQ(rows[0].definition_status, "Unknown definition");
  EXPECT_EQ(rows[0].colors, "");
  EXPECT_FALSE(rows[0].mana_value);

  EXPECT_EQ(rows[1].card_name, "Bonecrusher Giant // Stomp");
  EXPECT_EQ(rows[1].mana_cost, "{2}{R} // {1}{R}");
  EXPECT_EQ(rows[1].type_line, "Bonecrusher Giant: Creature — Giant // Stomp: Instant — Adventure");
  EXPECT_EQ(rows[1].colors, "R");
  EXPECT_EQ(rows[1].power_toughness, "4/3");
  EXPECT_EQ(rows[1].category, "Red");
  EXPECT_EQ(rows[1].definition_status, "Resolved without rules text");
  EXPECT_EQ(rows[1].mana_value, 3.0);

  EXPECT_EQ(rows[2].card_name, "Dovin's Veto");
  EXPECT_EQ(rows[2].colors, "W, U");
  EXPECT_EQ(rows[2].color_identity, "W, U");
  EXPECT_EQ(rows[2].category, "Multicolor");
  EXPECT_EQ(rows[2].rarity, "Uncommon");
  EXPECT_EQ(rows[2].set, "WAR");

  EXPECT_EQ(rows[3].card_name, "Forest");
  EXPECT_EQ(rows[3].category, "Lands");  // green identity, yet a land
  EXPECT_EQ(rows[3].set, "M21");         // the record's set where the holding has none
  EXPECT_EQ(rows[3].colors, "Colorless");

  EXPECT_EQ(rows[4].card_name, "Mind Stone");
  EXPECT_EQ(rows[4].category, "Colorless");
  EXPECT_EQ(rows[4].mana_value, 2.5);
  EXPECT_EQ(rows[4].rarity, "Mythic Rare");
  EXPECT_EQ(rows[4].definition_status, "Resolved");
}

TEST(CollectionWorkbookRows, RefusesAnUnreviewedSnapshot) {
  Json snapshot = snapshot_with({{1001, "Forest", "m21", "281", 1}});
  snapshot["validation_state"] = "unknown";
  try {
    collection_workbook_rows(snapshot, export_fixtures::card_lookup());
    ADD_FAILURE() << "an unreviewed snapshot gave rows";
  } catch (const CollectionXlsxExportError& error) {
    EXPECT_STREQ(error.what(), "Only a reviewed valid collection can be exported.");
  }
}

}  // namespace
}  // namespace tovrin
