/*
 * Reads a collection CSV strictly and turns it into a snapshot record, which it returns without
 * saving. The bytes are capped, hashed and checked as UTF-8; CsvRecords then yields one record at
 * a time, the header fixes which columns hold the id and the quantity, and each later row becomes
 * a holding. The first problem found stops the import through fail, so no partial record results.
 * Row numbers in messages count records, with the header as row 1.
 */
#include "deckworks/collection/collection_csv_import.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <limits>
#include <unordered_set>
#include <vector>

#include "common/clock.h"
#include "common/files.h"
#include "common/hashing.h"
#include "common/text_lines.h"
#include "common/unicode_text.h"
#include "deckworks/collection/collection_holdings.h"
#include "state/app_paths.h"
#include "state/contract_envelope.h"

namespace tovrin {
namespace fs = std::filesystem;

namespace {

// Being noreturn, it lets callers use a value right after a failed check and lets read_header end
// without a return statement.
[[noreturn]] void fail(const std::string& message) { throw CollectionImportError(message); }

std::string row_prefix(std::size_t row) { return "CSV row " + std::to_string(row) + ": "; }

// One record at a time out of the decoded text, so a file of many rows never
// holds more than one row's fields.  Quoting is RFC 4180's, strictly: a
// quote inside an unquoted value, text after a closing quote and a quote
// that never closes are refused, where a spreadsheet would guess.  CRLF, LF
// or a lone CR ends a record outside quotes.
class CsvRecords {
 public:
  // Keeps only a view, so the decoded text must outlive the reader.
  explicit CsvRecords(std::string_view text) : text_(text) {}

  // The next record's values into `values` (the first `count` of them are
  // the record's); false at the end.  A line with no character at all is a
  // record of no values.  `row` names the record in errors.
  bool next(std::vector<std::string>& values, std::size_t& count, std::size_t row) {
    count = 0;
    // Text that ends with a line end gives no extra record: after "a,b" and a newline the next
    // call returns false.
    if (pos_ >= text_.size()) return false;
    if (at_line_end()) {
      skip_line_end();
      return true;
    }
    while (true) {
      // Strings are reused from record to record, and the vector never shrinks. After a shorter
      // record, the elements from `count` on still hold older values and must not be read.
      if (count == values.size()) values.emplace_back();
      std::string& value = values[count++];
      value.clear();
      // The bounds test matters after a trailing comma at the end of the text: "a," returns here
      // with nothing left and gets a second, empty value.
      if (pos_ < text_.size() && text_[pos_] == '"') {
        read_quoted(value, row);
      } else {
        read_plain(value, row);
      }
      if (pos_ >= text_.size()) return true;
      if (text_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (at_line_end()) {
        skip_line_end();
        return true;
      }
      // Reached only after a quoted value, since read_plain stops at a comma, a line end or the
      // end of the text. For example, "a"b with the first letter quoted fails here.
      fail(row_prefix(row) + "a quoted value is followed by other text before the next comma.");
    }
  }

 private:
  bool at_line_end() const { return text_[pos_] == '\n' || text_[pos_] == '\r'; }

  void skip_line_end() {
    // Steps over both characters of a CRLF, which would otherwise count as a line end followed by
    // a blank line.
    if (text_[pos_] == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') ++pos_;
    ++pos_;
  }

  // Starts on the opening quote and stops just past the closing one. A doubled quote stands for
  // one: for "a""b" the first pass appends a, sees the second quote and adds one, and the next
  // pass appends b, giving a"b. Commas and line ends inside the quotes are kept as data.
  void read_quoted(std::string& value, std::size_t row) {
    ++pos_;
    while (true) {
      const std::size_t quote = text_.find('"', pos_);
      if (quote == std::string_view::npos) fail(row_prefix(row) + "a quoted value is never closed.");
      value.append(text_.substr(pos_, quote - pos_));
      pos_ = quote + 1;
      if (pos_ < text_.size() && text_[pos_] == '"') {
        value.push_back('"');
        ++pos_;
        continue;
      }
      return;
    }
  }

  void read_plain(std::string& value, std::size_t row) {
    const std::size_t start = pos_;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == ',' || c == '\n' || c == '\r') break;
      if (c == '"') fail(row_prefix(row) + "a quote appears inside a value that is not quoted.");
      ++pos_;
    }
    value.assign(text_.substr(start, pos_ - start));
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// The Arena ids already kept.  Arena's ids stay below a few million, so a
// bit per id answers at once; larger ones go to a hash set.
class IdSet {
 public:
  // False when `id` (at least 1) was there already.
  bool insert(std::int64_t id) {
    // The id must be at least 1, which the import loop checks first; a negative one would turn
    // into a huge index in the cast below.
    if (id >= DENSE_LIMIT) return sparse_.insert(id).second;
    const auto index = static_cast<std::size_t>(id);
    // Growing to at least twice the size keeps ascending ids from forcing a resize on each insert.
    if (index >= dense_.size()) dense_.resize(std::max(index + 1, dense_.size() * 2), false);
    if (dense_[index]) return false;
    dense_[index] = true;
    return true;
  }

 private:
  static constexpr std::int64_t DENSE_LIMIT = 1 << 24;
  std::vector<bool> dense_;
  std::unordered_set<std::int64_t> sparse_;
};

// The two accepted layouts: `simple` has arena_id and quantity columns, `collection_export` has
// exactly the names in EXPORT_COLUMNS.
enum class Shape { simple, collection_export };

// Holds positions only, no views, so it stays valid after the header's strings are overwritten by
// the next record.
struct Columns {
  Shape shape = Shape::simple;
  std::size_t header_size = 0;
  std::size_t id = 0;
  std::size_t quantity = 0;
};

constexpr std::array<std::string_view, 7> EXPORT_COLUMNS = {"Id",    "Set",    "Name",      "Color",
                                                            "Count", "Rarity", "PrintCount"};

bool names_contain(const std::vector<std::string_view>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::size_t index_of(const std::vector<std::string_view>& names, std::string_view name) {
  return static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
}

// Matches names exactly, including case and surrounding blanks, and accepts the columns in any
// order. An unknown layout is reported through the names the simple one lacks.
Columns read_header(const std::vector<std::string>& values, std::size_t count) {
  std::vector<std::string_view> names(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(count));
  // A column named twice would leave one of its two values unread.
  std::vector<std::string_view> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::string_view> repeated;
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    // Sorting puts equal names side by side, and the comparison with the last reported one lists a
    // name once even if it occurs three times.
    if (sorted[i] == sorted[i - 1] && (repeated.empty() || repeated.back() != sorted[i])) {
      repeated.push_back(sorted[i]);
    }
  }
  if (!repeated.empty()) fail("Collection CSV has duplicate columns: " + quoted_list(repeated));

  Columns columns;
  columns.header_size = names.size();
  if (names_contain(names, "arena_id") && names_contain(names, "quantity")) {
    std::vector<std::string_view> extra;
    for (std::string_view name : names) {
      // source_note is tolerated as an optional column, but its values are not read; any other
      // additional name is refused rather than ignored.
      if (name != "arena_id" && name != "quantity" && name != "source_note") extra.push_back(name);
    }
    if (!extra.empty()) fail("Collection CSV has unsupported columns: " + quoted_list(extra));
    columns.shape = Shape::simple;
    columns.id = index_of(names, "arena_id");
    columns.quantity = index_of(names, "quantity");
    return columns;
  }
  // Names are already known to be distinct, so the same number of columns with each expected name
  // present means there are no others.
  const bool exact_export =
      names.size() == EXPORT_COLUMNS.size() && std::all_of(EXPORT_COLUMNS.begin(), EXPORT_COLUMNS.end(),
                                                           [&](std::string_view c) { return names_contain(names, c); });
  if (exact_export) {
    columns.shape = Shape::collection_export;
    columns.id = index_of(names, "Id");
    // The quantity comes from PrintCount; the Count column has to exist but is not used.
    columns.quantity = index_of(names, "PrintCount");
    return columns;
  }
  std::vector<std::string_view> missing;
  for (std::string_view required : {std::string_view("arena_id"), std::string_view("quantity")}) {
    if (!names_contain(names, required)) missing.push_back(required);
  }
  fail("Collection CSV is missing required columns: " + quoted_list(missing));
}

std::string read_csv_bytes(const fs::path& path) {
  std::optional<RegularFile> file;
  try {
    file.emplace(path);
  } catch (const FileReadError& error) {
    fail(std::string("Collection CSV is not readable: ") + error.what());
  }
  if (file->size() == 0) fail("Collection CSV is empty.");
  // Checked on the reported size before reading, so an oversized file is refused without being
  // loaded. The emptiness test is repeated after the read because the content may differ from that
  // size.
  if (file->size() > MAX_COLLECTION_CSV_BYTES) {
    fail("Collection CSV exceeds the " + std::to_string(MAX_COLLECTION_CSV_BYTES) + "-byte safety limit.");
  }
  std::string bytes;
  try {
    bytes = file->read_all(MAX_COLLECTION_CSV_BYTES);
  } catch (const FileReadError& error) {
    fail(std::string("Collection CSV could not be read: ") + error.what());
  }
  if (bytes.empty()) fail("Collection CSV is empty.");
  return bytes;
}

}  // namespace

// Accepts surrounding blanks, one optional sign and ASCII digits, and nothing else: "+12" gives
// 12, while "1.0", "1,000" and a lone sign give no value. Overflow also gives no value instead of
// wrapping.
std::optional<std::int64_t> parse_csv_integer(std::string_view text) {
  std::string stripped;
  const auto ascii_blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!text.empty() && ascii_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && ascii_blank(text.back())) text.remove_suffix(1);
  // The Unicode strip runs only when a non-ASCII byte is at either edge. Its result is kept in
  // `stripped`, declared outside this block, because `text` goes on pointing into it.
  if (!text.empty() &&
      (static_cast<unsigned char>(text.front()) >= 0x80 || static_cast<unsigned char>(text.back()) >= 0x80)) {
    stripped = strip_white_space(text);
    text = stripped;
  }
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulated as a negative number, whose range reaches one further.
  constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Refuses before the multiplication could overflow. Division truncates towards zero, which
    // makes the bound exact: at -922337203685477580 a further digit 8 still reaches the lowest
    // value, while for 9 the bound becomes -922337203685477579 and the text is refused.
    if (value < (lowest + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (negative) return value;
  // The lowest value has no positive counterpart, so 9223372036854775808 is refused while the same
  // digits with a minus sign were returned above.
  if (value == lowest) return std::nullopt;
  return -value;
}

Json preview_collection_csv(const fs::path& path, std::string_view profile_id, const CollectionDefinitions& definitions,
                            const CollectionCsvOptions& options) {
  if (!has_visible_text(profile_id)) fail("An explicit profile_id is required before previewing an import.");

  const std::string bytes = read_csv_bytes(path);
  // Hashes the bytes as read, before the byte order mark is removed, so the digest describes the
  // file itself.
  const std::string source_sha256 = sha256_hex(bytes);
  std::string_view text = bytes;
  // Left in place, the mark would become part of the first column name, and that name would not be
  // recognised.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  if (!is_valid_utf8(text)) fail("Collection CSV must be UTF-8 or UTF-8 with BOM.");
  if (std::memchr(text.data(), '\0', text.size()) != nullptr) {
    fail("Collection CSV contains a NUL byte; it must be UTF-8 text.");
  }

  CsvRecords records(text);
  std::vector<std::string> values;
  std::size_t count = 0;
  // The result is not needed: with no text left, or a blank first line, `count` is 0 and
  // read_header reports both required columns as missing.
  records.next(values, count, 1);
  const Columns columns = read_header(values, count);
  const bool export_shape = columns.shape == Shape::collection_export;
  const std::string id_column = export_shape ? "Id" : "arena_id";
  const std::string quantity_column = export_shape ? "PrintCount" : "quantity";

  Json holdings = Json::array();
  // Sized from the line count, so 100,000 holdings never regrow the list.
  const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  // The cap keeps a file made mostly of line ends from reserving more than the row limit.
  holdings.get_ref<Json::array_t&>().reserve(std::min(lines + 1, MAX_COLLECTION_ROWS));
  IdSet kept_ids;
  std::int64_t raw_copies = 0;
  std::int64_t usable_copies = 0;
  std::size_t unresolved = 0;
  std::size_t row = 2;
  while (records.next(values, count, row)) {
    if (count == 0) continue;  // a blank line is no row and takes no number
    // Only surplus values are refused. A short row is accepted and value_of reads its absent cells
    // as empty, so a missing id or quantity then fails as not an integer.
    if (count > columns.header_size) {
      fail("CSV row " + std::to_string(row) + " has more values than the header has columns.");
    }
    const auto value_of = [&](std::size_t index) -> std::string_view {
      return index < count ? std::string_view(values[index]) : std::string_view();
    };

    const std::optional<std::int64_t> arena_id = parse_csv_integer(value_of(columns.id));
    if (!arena_id) fail(row_prefix(row) + id_column + " must be an integer.");
    if (*arena_id < 1) fail(row_prefix(row) + id_column + " must be greater than zero.");
    const std::optional<std::int64_t> quantity = parse_csv_integer(value_of(columns.quantity));
    if (!quantity) fail(row_prefix(row) + quantity_column + " must be an integer.");
    // Zero is allowed only in the export layout; the simple one needs at least 1.
    if (export_shape ? *quantity < 0 : *quantity < 1) {
      fail(row_prefix(row) + quantity_column +
           (export_shape ? " must be zero or greater." : " must be greater than zero."));
    }
    // Skipped before the duplicate test, so an id may appear once with 0 and again with 2. The row
    // still takes a number, which keeps later messages and source positions in step.
    if (*quantity == 0) {
      ++row;
      continue;
    }
    // A repeated id is refused, not summed, since either row could be the wrong one.
    if (!kept_ids.insert(*arena_id)) fail(row_prefix(row) + "duplicate arena_id " + std::to_string(*arena_id) + ".");
    if (*quantity > MAX_COLLECTION_QUANTITY) {
      fail(row_prefix(row) + "quantity " + std::to_string(*quantity) + " exceeds the plausibility limit.");
    }
    // Tested before the push, so exactly MAX_COLLECTION_ROWS holdings are accepted and the next
    // one fails.
    if (holdings.size() == MAX_COLLECTION_ROWS) {
      fail("Collection CSV has more than " + std::to_string(MAX_COLLECTION_ROWS) + " collection rows.");
    }

    // The position text uses the same numbering as the messages, so the first row after the header
    // becomes csv:2.
    const HoldingSource source{*arena_id,
                               *quantity,
                               "csv:" + std::to_string(row),
                               resolved_definition(definitions, *arena_id),
                               nullptr,
                               "No approved local card definition resolved this Arena ID."};
    holdings.push_back(collection_holding(source));
    raw_copies += *quantity;
    usable_copies += holding_usable_quantity(source);
    if (holding_needs_review(source)) ++unresolved;
    ++row;
  }
  // An export whose quantities are all zero ends here too, because its rows were skipped.
  if (holdings.empty()) fail("Collection CSV contains a header but no collection rows.");

  const std::string snapshot_id = options.snapshot_id ? *options.snapshot_id : draw_record_id(options.new_id);
  const std::string created_at =
      options.created_at_utc ? *options.created_at_utc : utc_iso_z(std::chrono::system_clock::now());
  // Taken now because holdings is moved into the record parts below, while the summary needs the
  // count.
  const std::size_t holding_count = holdings.size();

  Json source_artifact = Json::object();
  source_artifact["filename"] = path.filename().string();
  source_artifact["sha256"] = source_sha256;
  source_artifact["byte_size"] = bytes.size();

  Json summary = Json::object();
  summary["raw_ids"] = holding_count;
  summary["raw_copies"] = raw_copies;
  // Each holding that needs review was counted once in `unresolved`, so the difference cannot go
  // below zero.
  summary["usable_ids"] = holding_count - unresolved;
  summary["usable_copies"] = usable_copies;
  summary["excluded_records"] = 0;
  summary["unresolved_records"] = unresolved;

  SnapshotRecordParts parts;
  parts.snapshot_id = snapshot_id;
  parts.created_at_utc = created_at;
  parts.profile_id = std::string(profile_id);
  parts.producer = "collection_csv_v1";
  parts.source_adapter = export_shape ? "mtga_collection_export_v1" : "native_csv_v1";
  parts.card_definition_source = options.card_definition_source;
  parts.unresolved_records = unresolved;
  // A file carries no capture time of its own here, so the creation time serves for both.
  parts.captured_at_utc = created_at;
  parts.acquisition_method = "file_import";
  parts.source_artifact = std::move(source_artifact);
  parts.arena_data_version = optional_json(options.arena_data_version);
  parts.card_database_version = optional_json(options.card_database_version);
  parts.holdings = std::move(holdings);
  parts.normalization_summary = std::move(summary);
  // These names state what the loop has already enforced: holdings is not empty, IdSet refused
  // repeated ids, and zero or negative quantities never reached the list.
  parts.plausibility_checks = {"non_empty", "unique_arena_ids", "positive_quantities"};
  parts.replaces_snapshot_id = options.replaces_snapshot_id;
  return collection_snapshot_record(std::move(parts));
}

}  // namespace tovrin
