/*
 * Turns a collection snapshot into an Excel workbook. Each holding becomes a row with facts from
 * the card lookup, and the rows are sorted and dealt out by pointer to ten card sheets: the first
 * takes every row, the others one category each. The sheets are streamed through libxlsxwriter to
 * a temporary file, top to bottom, followed by an attribution sheet. After the book is closed, the
 * pictures inside the ZIP are renamed, and then the temporary file is committed to the
 * destination. That order matters, because the ZIP is complete only once the book is closed.
 */
#include "deckworks/collection/collection_workbook.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <cmath>
#include <tuple>

#include "common/archive.h"
#include "common/hashing.h"
#include "common/text.h"
#include "common/unicode_text.h"
#include "deckworks/collection/mana_cost_images.h"

namespace tovrin {

namespace {

// A letter's position here is the index of its sheet name in COLOR_SHEETS, so both must keep the
// same order: B is at 2, which gives "Black".
constexpr std::string_view COLOR_LETTERS = "WUBRG";
constexpr std::array<const char*, 5> COLOR_SHEETS = {"White", "Blue", "Black", "Red", "Green"};

// A non-object, a missing member and a non-text value all give an empty string. Trimming makes a
// member of blanks count as missing too, which the fallbacks below depend on.
std::string text_member(const Json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? trimmed(found->get_ref<const std::string&>()) : std::string();
}

// The empty array is static so that the returned reference stays valid after the call when the
// record has no faces.
const Json& faces_of(const Json& record) {
  static const Json none = Json::array();
  const auto found = record.find("faces");
  return found != record.end() && found->is_array() ? *found : none;
}

// The record's own value, else its faces' values joined by " // ", named
// by face where `named` (type lines and rules texts, not mana costs).
std::string face_value(const Json& record, const char* key, bool named) {
  // With no value of its own, a record with faces A and B of types Creature and Land gives "A:
  // Creature // B: Land" when named. Faces without a value leave no empty part or stray separator.
  std::string own = text_member(record, key);
  if (!own.empty()) return own;
  std::string joined;
  for (const Json& face : faces_of(record)) {
    const std::string value = text_member(face, key);
    if (value.empty()) continue;
    if (!joined.empty()) joined += " // ";
    const std::string face_name = text_member(face, "name");
    if (named && !face_name.empty()) joined += face_name + ": ";
    joined += value;
  }
  return joined;
}

std::string letters_of(const Json& list) {
  std::string letters;
  if (!list.is_array()) return letters;
  for (const Json& entry : list) {
    // Entries that are not exactly one byte long are dropped. Repeats and letters that are no
    // colour pass through here and are removed by ordered_colors.
    if (entry.is_string() && entry.get_ref<const std::string&>().size() == 1) letters += entry.get<std::string>();
  }
  return letters;
}

// The colour letters among `found`, in the order W, U, B, R, G.
std::string ordered_colors(const std::string& found) {
  std::string kept;
  // Walking the fixed letters instead of the input sorts, removes repeats and drops foreign
  // letters in one pass: "GXWG" becomes "WG".
  for (const char c : COLOR_LETTERS) {
    if (found.find(c) != std::string::npos) kept.push_back(c);
  }
  return kept;
}

// Expects letters already ordered: "WG" becomes "W, G", and no letters at all becomes the word
// Colorless.
std::string joined_letters(const std::string& letters) {
  if (letters.empty()) return "Colorless";
  std::string text;
  for (const char c : letters) {
    if (!text.empty()) text += ", ";
    text.push_back(c);
  }
  return text;
}

std::string power_toughness_of(const Json& object) {
  const std::string power = text_member(object, "power");
  const std::string toughness = text_member(object, "toughness");
  // One missing half still leaves the slash, as in "3/", so what is known remains visible. Only
  // when both are missing is the result empty, which makes the caller turn to the faces.
  return power.empty() && toughness.empty() ? std::string() : power + "/" + toughness;
}

std::string capitalised_words(std::string text) {
  bool start = true;
  for (char& c : text) {
    if (start && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // The test for a word start comes before the underscore is turned into a space. A hyphen also
    // starts a word but is kept: "very_rare" becomes "Very Rare", "two-part" becomes "Two-Part".
    // Letters outside a to z are left as they are.
    start = c == ' ' || c == '_' || c == '-';
    if (c == '_') c = ' ';
  }
  return text;
}

// Expects an object, which the caller has tested. The row already holds what the snapshot says:
// the record's name overrides the snapshot's, while its set and collector number only fill gaps.
void fill_card_facts(CollectionWorkbookRow& row, const Json& record) {
  const std::string name = text_member(record, "name");
  if (!name.empty()) row.card_name = name;
  const auto cmc = record.find("cmc");
  // Without a numeric cmc the value stays unset, which is written as a blank cell and so differs
  // from a real cost of 0.
  if (cmc != record.end() && cmc->is_number()) row.mana_value = cmc->get<double>();
  row.mana_cost = face_value(record, "mana_cost", false);
  row.type_line = face_value(record, "type_line", true);
  row.rules_text = face_value(record, "oracle_text", true);
  row.rarity = capitalised_words(text_member(record, "rarity"));

  // The record's own colours win; only when it has none are the faces' colours merged. A white
  // face and a blue face give "WU", which later counts as multicolour.
  std::string colors = letters_of(record.value("colors", Json::array()));
  if (colors.empty()) {
    for (const Json& face : faces_of(record)) colors += letters_of(face.value("colors", Json::array()));
  }
  colors = ordered_colors(colors);
  row.colors = joined_letters(colors);
  row.color_identity = joined_letters(ordered_colors(letters_of(record.value("color_identity", Json::array()))));

  row.power_toughness = power_toughness_of(record);
  // Faces with no power and toughness are skipped, so a creature face 2/2 beside a spell face
  // gives just "2/2", and two creature faces give a form such as "2/2 // 4/4".
  if (row.power_toughness.empty()) {
    for (const Json& face : faces_of(record)) {
      const std::string face_pt = power_toughness_of(face);
      if (face_pt.empty()) continue;
      if (!row.power_toughness.empty()) row.power_toughness += " // ";
      row.power_toughness += face_pt;
    }
  }
  if (row.set.empty()) row.set = ascii_upper(text_member(record, "set"));
  if (row.collector_number.empty()) row.collector_number = text_member(record, "collector_number");
  // Judged after the faces' texts were joined, so rules text on a single face is enough for
  // "Resolved".
  row.definition_status = row.rules_text.empty() ? "Resolved without rules text" : "Resolved";

  // A record with its own type line takes nothing from its faces in face_value, so the faces' type
  // lines are searched separately.
  bool land = row.type_line.find("Land") != std::string::npos;
  for (const Json& face : faces_of(record))
    land = land || text_member(face, "type_line").find("Land") != std::string::npos;
  // The order decides the sheet: a land goes to Lands even if it has colours. After ordered_colors
  // each letter is a distinct colour, so a length above 1 means at least two.
  if (land) {
    row.category = "Lands";
  } else if (colors.size() > 1) {
    row.category = "Multicolor";
  } else if (colors.empty()) {
    row.category = "Colorless";
  } else {
    // Exactly one letter is left here, and it came from COLOR_LETTERS, so the search finds it: R
    // is at 3, which gives "Red".
    row.category = COLOR_SHEETS[COLOR_LETTERS.find(colors.front())];
  }
}

}  // namespace

// Builds the rows in snapshot order, then returns them sorted. Each usable holding gives one row,
// also when its card is unknown, so that no owned card drops out of the workbook.
std::vector<CollectionWorkbookRow> collection_workbook_rows(const Json& snapshot, const CardLookup& lookup) {
  std::vector<const Json*> holdings;
  try {
    holdings = usable_collection_holdings(snapshot);
  } catch (const CollectionExportRefusal& refusal) {
    // Callers of the workbook functions have one error type to catch, so the shared refusal is
    // passed on under that type with its message unchanged.
    throw CollectionXlsxExportError(refusal.what());
  }
  std::vector<CollectionWorkbookRow> rows;
  rows.reserve(holdings.size());
  for (const Json* holding : holdings) {
    CollectionWorkbookRow row;
    row.card_name = card_ref_text(*holding, "canonical_name");
    // A placeholder for holdings without a name; a name in the card record still replaces it in
    // fill_card_facts.
    if (row.card_name.empty()) row.card_name = "Unknown Card";
    row.set = ascii_upper(card_ref_text(*holding, "set_code"));
    row.collector_number = card_ref_text(*holding, "collector_number");
    row.owned_copies = holding_usable_quantity(*holding);
    row.arena_id = holding_arena_id(*holding);
    // A negative id stands for a holding without one. It is not looked up, and write_number later
    // leaves its cell blank.
    const Json* record = row.arena_id < 0 ? nullptr : lookup.get(row.arena_id);
    if (record != nullptr && record->is_object()) {
      fill_card_facts(row, *record);
    } else {
      row.definition_status = "Unknown definition";
      // write_card compares the category with this exact text to recognise unknown cards, and it
      // must also be the name of one of the sheets.
      row.category = "Unknown Definitions";
    }
    rows.push_back(std::move(row));
  }
  // Case folding makes the order independent of letter case. The Arena id comes last, to separate
  // printings whose texts are all equal.
  const auto key = [](const CollectionWorkbookRow& row) {
    return std::make_tuple(case_folded(row.card_name), case_folded(row.set), case_folded(row.collector_number),
                           row.arena_id);
  };
  // decltype does not evaluate its operand, so rows.front() is harmless here even when there are
  // no rows.
  std::vector<std::pair<decltype(key(rows.front())), std::size_t>> order;
  // Each key is computed once instead of at every comparison. The index settles ties: equal keys
  // at 3 and 7 stay in that order, although std::sort by itself promises no stability.
  for (std::size_t i = 0; i < rows.size(); ++i) order.emplace_back(key(rows[i]), i);
  std::sort(order.begin(), order.end());
  std::vector<CollectionWorkbookRow> sorted;
  sorted.reserve(rows.size());
  // Each index occurs once in the order, so each row is moved from once. After this loop the
  // strings in `rows` must not be read.
  for (const auto& entry : order) sorted.push_back(std::move(rows[entry.second]));
  return sorted;
}

namespace {

// Indexed by a sheet's place in WORKBOOK_SHEETS, so adding or moving a sheet means changing this
// list as well.
constexpr std::array<lxw_color_t, 11> TAB_COLORS = {0x355C7D, 0xF4E7B2, 0x77AADD, 0x6B6470, 0xD95F59, 0x64A66A,
                                                    0xD6AE42, 0xA7ADB4, 0xA47C5B, 0xC7812C, 0x355C7D};
// One width for each of the columns 0 to 14 that write_card fills, in spreadsheet character units.
// The widest, at index 5, is the wrapped rules text.
constexpr std::array<double, 15> COLUMN_WIDTHS = {34, 18, 12, 14, 34, 72, 10, 14, 16, 15, 9, 17, 13, 12, 27};
constexpr lxw_row_t HEADING_ROW = 4;  // row 5 as the player counts
constexpr double CARD_ROW_POINTS = 25;
constexpr double ATTRIBUTION_ROW_POINTS = 42;
// Excel's limit counts characters while the test in write_text counts UTF-8 bytes, so text with
// many non-ASCII letters is refused somewhat earlier than the spreadsheet would.
constexpr std::size_t MAX_CELL_TEXT_BYTES = 32767;

// The credit of a set whose manifest does not say where its images come
// from.
const char* const DEFAULT_MANA_SYMBOLS_TEXT =
    "Mana-symbol artwork is sourced from Scryfall's public symbology index. Mana symbols and Magic: The "
    "Gathering are property of Wizards of the Coast. Tovrin is independent and is not endorsed by or affiliated "
    "with Wizards of the Coast.";
const char* const DEFAULT_SOURCES_TEXT =
    "https://scryfall.com/docs/api/card-symbols\nhttps://api.scryfall.com/symbology";

// A writer failure, carried out of the sheet loops to the one message.
class WorkbookWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// libxlsxwriter reports failures by return code. Turning each into an exception lets the nested
// sheet code stop at once; export_collection_xlsx catches it as a std::runtime_error.
void check(lxw_error error) {
  if (error != LXW_NO_ERROR) throw WorkbookWriteError(lxw_strerror(error));
}

// Closes the workbook on every path, so its temporary files and memory
// are released also after a sheet failed; close() reports the result.
class OpenWorkbook {
 public:
  explicit OpenWorkbook(const std::filesystem::path& path) {
    lxw_workbook_options options{};
    // In this mode a row is flushed to disk when a later one is begun, which keeps memory use low
    // for large collections. The price is that cells must be written in ascending row order
    // throughout.
    options.constant_memory = LXW_TRUE;
    book_ = workbook_new_opt(path.c_str(), &options);
    if (book_ == nullptr) throw WorkbookWriteError(lxw_strerror(LXW_ERROR_MEMORY_MALLOC_FAILED));
  }
  ~OpenWorkbook() {
    // Reached with an open book only when something failed before close(). The result is dropped,
    // since a destructor running during another exception must not throw.
    if (book_ != nullptr) workbook_close(book_);
  }
  OpenWorkbook(const OpenWorkbook&) = delete;
  OpenWorkbook& operator=(const OpenWorkbook&) = delete;

  lxw_workbook* get() const { return book_; }
  void close() {
    lxw_workbook* book = book_;
    // Cleared before the call because workbook_close frees the book even when it reports an error;
    // otherwise the destructor would close it a second time when check throws.
    book_ = nullptr;
    check(workbook_close(book));
  }

 private:
  lxw_workbook* book_ = nullptr;
};

// The workbook owns these formats and frees them when it closes, so the pointers must not be used
// after that.
struct WorkbookFormats {
  lxw_format* title;
  lxw_format* context;
  lxw_format* header;
  lxw_format* text;
  lxw_format* wrapped;
  lxw_format* count;
  lxw_format* whole_value;
  lxw_format* fraction_value;
  lxw_format* label;
};

lxw_format* new_format(lxw_workbook* book) {
  lxw_format* format = workbook_add_format(book);
  if (format == nullptr) throw WorkbookWriteError(lxw_strerror(LXW_ERROR_MEMORY_MALLOC_FAILED));
  return format;
}

// The common base of the text, wrapped and number cells. Top alignment keeps short values level
// with the first line of a wrapped rules text beside them.
lxw_format* body_format(lxw_workbook* book) {
  lxw_format* format = new_format(book);
  format_set_font_name(format, "Arial");
  format_set_font_size(format, 10);
  format_set_align(format, LXW_ALIGN_VERTICAL_TOP);
  return format;
}

lxw_format* number_format(lxw_workbook* book, const char* pattern) {
  lxw_format* format = body_format(book);
  format_set_num_format(format, pattern);
  // Horizontal and vertical alignment are separate settings in libxlsxwriter, so this adds to the
  // top alignment from body_format and does not replace it.
  format_set_align(format, LXW_ALIGN_RIGHT);
  return format;
}

WorkbookFormats add_formats(lxw_workbook* book) {
  WorkbookFormats f{};
  f.title = new_format(book);
  format_set_bold(f.title);
  format_set_font_size(f.title, 15);
  format_set_font_color(f.title, 0x1F2933);
  f.context = new_format(book);
  format_set_italic(f.context);
  format_set_font_color(f.context, 0x5D6570);
  f.header = new_format(book);
  format_set_bold(f.header);
  format_set_font_color(f.header, LXW_COLOR_WHITE);
  format_set_bg_color(f.header, 0x355C7D);
  format_set_align(f.header, LXW_ALIGN_CENTER);
  format_set_align(f.header, LXW_ALIGN_VERTICAL_CENTER);
  format_set_border(f.header, LXW_BORDER_THIN);
  format_set_border_color(f.header, LXW_COLOR_WHITE);
  f.text = body_format(book);
  f.wrapped = body_format(book);
  format_set_text_wrap(f.wrapped);
  f.count = number_format(book, "#,##0");
  // "0.##" alone shows a whole 3 as "3." in a spreadsheet; whole values get
  // the whole-number pattern of the same alignment.
  f.whole_value = number_format(book, "0");
  f.fraction_value = number_format(book, "0.##");
  f.label = new_format(book);
  format_set_font_name(f.label, "Arial");
  format_set_font_size(f.label, 10);
  format_set_bold(f.label);
  format_set_font_color(f.label, LXW_COLOR_WHITE);
  format_set_bg_color(f.label, 0x355C7D);
  format_set_align(f.label, LXW_ALIGN_VERTICAL_TOP);
  return f;
}

lxw_worksheet* add_sheet(lxw_workbook* book, std::size_t index) {
  // Worksheets appear as tabs in the order they are added, so the calls must follow the order of
  // WORKBOOK_SHEETS.
  lxw_worksheet* sheet = workbook_add_worksheet(book, WORKBOOK_SHEETS[index]);
  if (sheet == nullptr) throw WorkbookWriteError(lxw_strerror(LXW_ERROR_MEMORY_MALLOC_FAILED));
  worksheet_set_tab_color(sheet, TAB_COLORS[index]);
  worksheet_gridlines(sheet, LXW_HIDE_ALL_GRIDLINES);
  return sheet;
}

// Text that is too long makes the whole export fail with a message; it is not shortened, so a
// workbook that was saved holds complete texts.
void write_text(lxw_worksheet* sheet, lxw_row_t row, lxw_col_t col, const std::string& text, lxw_format* format) {
  // The streaming writer stores longer texts unchecked, and a spreadsheet
  // then refuses the whole file.
  if (text.size() > MAX_CELL_TEXT_BYTES) check(LXW_ERROR_MAX_STRING_LENGTH_EXCEEDED);
  // An empty string is written as a blank cell that keeps the text format.
  check(text.empty() ? worksheet_write_blank(sheet, row, col, format)
                     : worksheet_write_string(sheet, row, col, text.c_str(), format));
}

// Negative numbers stand for "not known" and become blank cells. The conversion to double is exact
// up to 2^53, the largest range a spreadsheet number holds without gaps.
void write_number(lxw_worksheet* sheet, lxw_row_t row, lxw_col_t col, long long value, lxw_format* format) {
  check(value < 0 ? worksheet_write_blank(sheet, row, col, format)
                  : worksheet_write_number(sheet, row, col, static_cast<double>(value), format));
}

// One writer serves all ten card sheets, so they share the formats and the mana cost pictures. It
// keeps references, and both objects must outlive it.
class CardSheetWriter {
 public:
  CardSheetWriter(lxw_workbook* book, const WorkbookFormats& formats, ManaCostImages& images)
      : book_(book), formats_(formats), images_(images) {}

  // Rows are written strictly in ascending order: the writer streams each
  // finished row to its file.
  void write(std::size_t index, const std::vector<const CollectionWorkbookRow*>& rows) {
    lxw_worksheet* sheet = add_sheet(book_, index);
    long long copies = 0;
    // Added up before anything is written, because the total stands in a row above the cards and a
    // streamed row cannot be revisited.
    for (const CollectionWorkbookRow* row : rows) copies += row->owned_copies;
    // The default height covers every card row and the rows after them, so
    // the images' anchors are measured against it too.
    worksheet_set_default_row(sheet, CARD_ROW_POINTS, LXW_FALSE);
    check(worksheet_set_row(sheet, 0, 21, nullptr));
    for (lxw_col_t col = 0; col < COLUMN_WIDTHS.size(); ++col) {
      check(worksheet_set_column(sheet, col, col, COLUMN_WIDTHS[col], nullptr));
    }
    // Splitting at row index 5 keeps rows 0 to 4, the title lines and the headings, in view while
    // the cards scroll.
    worksheet_freeze_panes(sheet, HEADING_ROW + 1, 0);
    // Three cards fill rows 5 to 7, so the last row is 4 + 3 = 7. With no cards the filter covers
    // the heading row alone.
    const lxw_row_t last = HEADING_ROW + static_cast<lxw_row_t>(rows.size());
    check(worksheet_autofilter(sheet, HEADING_ROW, 0, last, COLUMN_WIDTHS.size() - 1));

    write_text(sheet, 0, 0, WORKBOOK_SHEETS[index], formats_.title);
    // A row's height is set before its cells: a streamed row is final once
    // a later one is touched.
    check(worksheet_set_row(sheet, 1, 16, nullptr));
    write_text(sheet, 1, 0,
               with_thousands_separators(static_cast<long long>(rows.size())) + " owned card rows and " +
                   with_thousands_separators(copies) + " copies",
               formats_.context);
    check(worksheet_set_row(sheet, 2, 16, nullptr));
    write_text(sheet, 2, 0, "Generated from your reviewed Tovrin collection.", formats_.context);
    check(worksheet_set_row(sheet, 3, 16, nullptr));
    for (lxw_col_t col = 0; col < WORKBOOK_COLUMNS.size(); ++col) {
      write_text(sheet, HEADING_ROW, col, WORKBOOK_COLUMNS[col], formats_.header);
    }
    lxw_row_t at = HEADING_ROW + 1;
    // `at` only moves forward, and write_card stays within its own row, which keeps the streaming
    // order intact.
    for (const CollectionWorkbookRow* row : rows) write_card(sheet, at++, *row);
  }

 private:
  void write_card(lxw_worksheet* sheet, lxw_row_t at, const CollectionWorkbookRow& row) {
    const bool known = row.category != "Unknown Definitions";
    write_text(sheet, at, 0, row.card_name, formats_.text);
    // Unknown cards never had a mana cost filled in, so no picture is requested for them. A null
    // result falls back to the cost as plain text in the same cell.
    const ManaCostImage* image = known ? images_.image_for(row.mana_cost) : nullptr;
    if (image != nullptr) {
      const std::string description = "Mana cost " + row.mana_cost;
      lxw_image_options options{};
      options.x_offset = 2;
      options.y_offset = 1;
      options.x_scale = 1;
      options.y_scale = 1;
      // The picture follows its cell, so a row hidden by the filter hides its mana cost strip
      // instead of leaving it over a neighbour.
      options.object_position = LXW_OBJECT_MOVE_AND_SIZE;
      // The C structure asks for a non-const pointer. `description` is a named local so that its
      // text is still alive during the insert call below.
      options.description = const_cast<char*>(description.c_str());
      check(worksheet_insert_image_buffer_opt(sheet, at, 1, reinterpret_cast<const unsigned char*>(image->png.data()),
                                              image->png.size(), &options));
      // A picture floats above the grid and is no cell content, so the cell beneath still needs
      // its format. The cost as text stands in column index 3 for filtering and searching.
      check(worksheet_write_blank(sheet, at, 1, formats_.text));
    } else {
      write_text(sheet, at, 1, row.mana_cost, formats_.text);
    }
    if (row.mana_value) {
      const double value = *row.mana_value;
      // A value of 3 takes the "0" pattern and shows as 3; 2.5 takes "0.##" and shows as 2.5.
      check(worksheet_write_number(sheet, at, 2, value,
                                   value == std::floor(value) ? formats_.whole_value : formats_.fraction_value));
    } else {
      check(worksheet_write_blank(sheet, at, 2, formats_.fraction_value));
    }
    // Columns 4 to 12, in order.
    const std::array<const std::string*, 9> texts = {&row.mana_cost,       &row.type_line, &row.rules_text,
                                                     &row.rarity,          &row.colors,    &row.color_identity,
                                                     &row.power_toughness, &row.set,       &row.collector_number};
    // col - 3 maps the columns to the array: column 3 takes texts[0], the mana cost, and column 11
    // takes texts[8], the collector number. Column 5 is texts[2], the rules text, the one that
    // wraps.
    for (lxw_col_t col = 3; col < 12; ++col) {
      write_text(sheet, at, col, *texts[col - 3], col == 5 ? formats_.wrapped : formats_.text);
    }
    write_number(sheet, at, 12, row.owned_copies, formats_.count);
    write_number(sheet, at, 13, row.arena_id, formats_.count);
    write_text(sheet, at, 14, row.definition_status, formats_.text);
  }

  lxw_workbook* book_;
  const WorkbookFormats& formats_;
  ManaCostImages& images_;
};

void write_attribution(lxw_workbook* book, const WorkbookFormats& formats, const CollectionExportResult& result,
                       const CardLookup& lookup, const ManaSymbolSet& symbols) {
  // Takes the last sheet name and the last tab colour, so this has to run after the card sheets to
  // become the last tab.
  lxw_worksheet* sheet = add_sheet(book, WORKBOOK_SHEETS.size() - 1);
  check(worksheet_set_column(sheet, 0, 0, 22, nullptr));
  check(worksheet_set_column(sheet, 1, 1, 105, nullptr));
  std::string source = "the installed Tovrin card-data library";
  // The iterator is compared with the end of a second metadata() call, so both calls must refer to
  // the same object; returning a copy would break the comparison.
  const auto source_file = lookup.metadata().find("source_file");
  if (source_file != lookup.metadata().end() && source_file->is_string() &&
      !trimmed(source_file->get_ref<const std::string&>()).empty()) {
    source = trimmed(source_file->get_ref<const std::string&>());
  }
  // A set whose manifest says where its images come from is credited as it
  // says: the program's own set was not taken from the default source.
  const std::array<std::pair<const char*, std::string>, 5> rows = {{
      {"Collection", with_thousands_separators(static_cast<long long>(result.row_count)) + " owned card rows and " +
                         with_thousands_separators(result.copy_count) +
                         " usable copies from one reviewed local Tovrin snapshot."},
      {"Privacy",
       "Generated locally. No collection, profile identity, file path, machine information, or account credential "
       "was uploaded or included."},
      {"Card definitions", "Local public card definitions derived from " + source +
                               ". Missing definitions remain visible on the Unknown Definitions sheet."},
      {"Mana symbols", symbols.attribution().value_or(DEFAULT_MANA_SYMBOLS_TEXT)},
      {"Sources", symbols.sources().value_or(DEFAULT_SOURCES_TEXT)},
  }};
  write_text(sheet, 0, 0, "About this workbook", formats.title);
  // Leaves row 1 empty under the title; the five label and text pairs then fill rows 2 to 6.
  lxw_row_t at = 2;
  for (const auto& [label, text] : rows) {
    check(worksheet_set_row(sheet, at, ATTRIBUTION_ROW_POINTS, nullptr));
    write_text(sheet, at, 0, label, formats.label);
    write_text(sheet, at, 1, text, formats.wrapped);
    ++at;
  }
}

// ---- Picture names ----

constexpr std::string_view MEDIA_FOLDER = "xl/media/";
// This prefix also matches the relations folder below it, so name_mana_cost_pictures tests the
// longer prefix first.
constexpr std::string_view DRAWINGS_FOLDER = "xl/drawings/";
constexpr std::string_view DRAWING_RELATIONS_FOLDER = "xl/drawings/_rels/";
// The workbook's own parts are small; a larger one is no part we wrote.
constexpr std::uint64_t MAX_WORKBOOK_PART = 64u * 1024u * 1024u;

// The value of attribute `name` inside `tag` ("<... name="value" ...>"),
// with its place; npos when the tag has none.
std::pair<std::size_t, std::string> attribute_in(std::string_view tag, std::string_view name) {
  // The leading space keeps a search for one name from matching the tail of a longer one. In <a
  // Id="r1"> the marker starts at 2 and is 5 bytes long, so the value starts at 7 and ends before
  // the quote at 9.
  const std::string marker = " " + std::string(name) + "=\"";
  const std::size_t start = tag.find(marker);
  if (start == std::string_view::npos) return {std::string_view::npos, {}};
  const std::size_t value = start + marker.size();
  const std::size_t end = tag.find('"', value);
  if (end == std::string_view::npos) return {std::string_view::npos, {}};
  return {value, std::string(tag.substr(value, end - value))};
}

// Every `<element ...>` tag of `xml` with its place.
std::vector<std::pair<std::size_t, std::string_view>> tags_named(std::string_view xml, std::string_view element) {
  std::vector<std::pair<std::size_t, std::string_view>> tags;
  // The trailing space makes "Relationship" skip the enclosing "Relationships" element. The
  // returned tags are views into `xml`, so that text must stay unchanged while they are in use.
  const std::string open = "<" + std::string(element) + " ";
  for (std::size_t at = xml.find(open); at != std::string_view::npos; at = xml.find(open, at + 1)) {
    const std::size_t end = xml.find('>', at);
    if (end == std::string_view::npos) break;
    tags.emplace_back(at, xml.substr(at, end - at + 1));
  }
  return tags;
}

// Replaces the value of attribute `name` in the tag at `tag_start`.
void set_attribute(std::string& xml, std::size_t tag_start, std::string_view tag, std::string_view name,
                   const std::string& value) {
  // `tag` must view an unedited copy, not `xml` itself, because the replacement can move the
  // string's memory. A tag without the attribute is left alone.
  const auto [at, old] = attribute_in(tag, name);
  if (at != std::string_view::npos) xml.replace(tag_start + at, old.size(), value);
}

// libxlsxwriter names every picture "Picture <n>" and its file
// "image<n>.png"; the workbook names each mana-cost strip after its bytes
// ("mana-cost-<first 16 hex digits of their SHA-256>.png"), in the
// drawings' picture names and in the media files they point to, by
// changing those parts of the written ZIP.
void name_mana_cost_pictures(const std::filesystem::path& workbook) {
  std::map<std::string, std::string> media_names;  // "image1.png" -> its name
  std::vector<std::pair<std::string, std::string>> relations;
  std::map<std::string, std::string> drawings;
  {
    // The reader lives in its own block so that the file is closed again before change_zip_members
    // rewrites it. All parts needed later are copied out first.
    const ZipReader zip(workbook);
    for (const ZipMember& member : zip.members()) {
      const std::string_view name = member.name;
      if (name.starts_with(MEDIA_FOLDER)) {
        // The name depends on the picture's bytes alone, so the same strip gets the same name in
        // each export, whatever number libxlsxwriter gave it.
        media_names[member.name.substr(MEDIA_FOLDER.size())] =
            "mana-cost-" + sha256_hex(zip.read(member, MAX_WORKBOOK_PART)).substr(0, 16) + ".png";
      } else if (name.starts_with(DRAWING_RELATIONS_FOLDER)) {
        relations.emplace_back(member.name, zip.read(member, MAX_WORKBOOK_PART));
      } else if (name.starts_with(DRAWINGS_FOLDER) && name.ends_with(".xml")) {
        drawings[member.name] = zip.read(member, MAX_WORKBOOK_PART);
      }
    }
  }
  // Without pictures there is nothing to rename, and the workbook stays as the library wrote it.
  if (media_names.empty()) return;
  std::vector<ZipMemberChange> changes;
  for (const auto& [file, name] : media_names) {
    // Media members get a new name and no new bytes. The XML members below are the reverse: new
    // bytes and an empty new name.
    changes.push_back({std::string(MEDIA_FOLDER) + file, std::string(MEDIA_FOLDER) + name, std::nullopt});
  }
  constexpr std::string_view MEDIA_TARGET = "../media/";
  for (auto& [relations_name, xml] : relations) {
    // "xl/drawings/_rels/drawing1.xml.rels" belongs to "xl/drawings/drawing1.xml".
    const std::string file = relations_name.substr(DRAWING_RELATIONS_FOLDER.size());
    // Cutting the 5 bytes of ".rels" turns the 17 bytes of "drawing1.xml.rels" into
    // "drawing1.xml", the key under which the drawing was stored.
    const auto drawing = drawings.find(std::string(DRAWINGS_FOLDER) + file.substr(0, file.size() - 5));
    std::map<std::string, std::string> picture_of;  // relation id -> picture name
    // The tags are views into this copy, so they stay valid while `xml` is being edited.
    const std::string original = xml;
    const auto tags = tags_named(original, "Relationship");
    for (auto tag = tags.rbegin(); tag != tags.rend(); ++tag) {  // from the end: earlier places stay valid
      const std::string target = attribute_in(tag->second, "Target").second;
      if (!target.starts_with(MEDIA_TARGET)) continue;
      const auto named = media_names.find(target.substr(MEDIA_TARGET.size()));
      if (named == media_names.end()) continue;
      // The relation id itself is not changed; it is the link by which the drawing below finds the
      // new name of the picture it embeds.
      picture_of[attribute_in(tag->second, "Id").second] = named->second;
      set_attribute(xml, tag->first, tag->second, "Target", std::string(MEDIA_TARGET) + named->second);
    }
    // Saved even if no drawing is found below, since the media files are renamed in any case and
    // the old targets would lead nowhere.
    changes.push_back({relations_name, "", xml});
    if (drawing == drawings.end()) continue;
    // Each picture: its non-visual properties (the name) come before the
    // fill that embeds the image by relation id.
    std::string& pictures = drawing->second;
    const std::string before = pictures;
    const auto properties = tags_named(before, "xdr:cNvPr");
    const auto embeds = tags_named(before, "a:blip");
    // Also runs from the end, because a new name differs in length from the old one and shifts
    // what follows. Testing before the decrement visits 2, 1, 0 for three pictures and stops
    // without the unsigned index wrapping.
    for (std::size_t i = properties.size(); i-- > 0;) {
      // The first embed after a name belongs to that picture: with names at 100 and 500 and embeds
      // at 300 and 700, the name at 100 pairs with 300 and the one at 500 with 700.
      const auto embed = std::find_if(embeds.begin(), embeds.end(),
                                      [&](const auto& blip) { return blip.first > properties[i].first; });
      if (embed == embeds.end()) continue;
      const auto named = picture_of.find(attribute_in(embed->second, "r:embed").second);
      if (named == picture_of.end()) continue;
      set_attribute(pictures, properties[i].first, properties[i].second, "name", named->second);
    }
    changes.push_back({drawing->first, "", pictures});
  }
  // Renamed files and the references to them go in together, in one call; applying just one of the
  // two would leave pictures that cannot be found.
  change_zip_members(workbook, changes);
}

}  // namespace

CollectionExportResult export_collection_xlsx(const Json& snapshot, const CardLookup& lookup,
                                              const std::filesystem::path& destination,
                                              const std::optional<std::filesystem::path>& mana_symbol_folder) {
  // The rows come first, so a snapshot that is refused ends the export before the destination or
  // the symbol files are looked at. The later sheet lists point into this vector, which must stay
  // unchanged until the book is written.
  const std::vector<CollectionWorkbookRow> rows = collection_workbook_rows(snapshot, lookup);
  try {
    require_destination_folder(destination, "Choose an existing folder for the Excel workbook.");
  } catch (const CollectionExportRefusal& refusal) {
    throw CollectionXlsxExportError(refusal.what());
  }
  std::optional<ManaSymbolSet> symbols;
  try {
    symbols = ManaSymbolSet::load(mana_symbol_folder.value_or(default_mana_symbol_folder()));
  } catch (const ManaSymbolAssetsError& error) {
    throw CollectionXlsxExportError(std::string("Mana-symbol assets are unavailable: ") + error.what());
  }

  CollectionExportResult result;
  result.path = destination;
  result.row_count = rows.size();
  // Index 0 collects every row and indexes 1 to 9 one category each, so a row stands on two sheets
  // and the counts of the ten sheets add up to twice row_count.
  std::array<std::vector<const CollectionWorkbookRow*>, 10> sheets;
  for (const CollectionWorkbookRow& row : rows) {
    result.copy_count += row.owned_copies;
    sheets[0].push_back(&row);
    // The category texts must be spelled exactly as names 1 to 9 in WORKBOOK_SHEETS. A text that
    // is not among them would give index 10, one past the last of these lists.
    const auto category = std::find(WORKBOOK_SHEETS.begin() + 1, WORKBOOK_SHEETS.begin() + 10, row.category);
    sheets[static_cast<std::size_t>(category - WORKBOOK_SHEETS.begin())].push_back(&row);
  }
  for (std::size_t i = 0; i < sheets.size(); ++i) result.sheet_counts[WORKBOOK_SHEETS[i]] = sheets[i].size();

  // Created before the book and outside the try block, because the sheets draw from it and its
  // count is read after the save.
  ManaCostImages images(*symbols);
  try {
    // The workbook is written and its pictures are renamed under the temporary path. commit() is
    // the last step, so an exception on the way skips it.
    ExportTemporary temporary(destination);
    {
      OpenWorkbook book(temporary.path());
      lxw_doc_properties properties{};
      properties.title = const_cast<char*>("Tovrin Collection");
      properties.subject = const_cast<char*>("Reviewed local card collection");
      properties.author = const_cast<char*>("Tovrin");
      properties.comments = const_cast<char*>("Generated from a reviewed Tovrin collection.");
      check(workbook_set_properties(book.get(), &properties));
      const WorkbookFormats formats = add_formats(book.get());
      CardSheetWriter cards(book.get(), formats, images);
      for (std::size_t i = 0; i < sheets.size(); ++i) cards.write(i, sheets[i]);
      write_attribution(book.get(), formats, result, lookup, *symbols);
      // Closed explicitly, not by the destructor, so that an error while the file is assembled is
      // reported. The ZIP that the next step edits is written by this call.
      book.close();
    }
    name_mana_cost_pictures(temporary.path());
    temporary.commit();
  } catch (const std::runtime_error& error) {
    // WorkbookWriteError and other runtime errors from the steps above end in this one message.
    // Exceptions not derived from std::runtime_error, such as std::bad_alloc, pass through
    // unchanged.
    throw CollectionXlsxExportError(std::string("Tovrin could not save the Excel workbook: ") + error.what());
  }
  result.mana_cost_images = images.drawn_count();
  return result;
}

}  // namespace tovrin
