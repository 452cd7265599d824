// JSON values and their exact byte forms.  Records are ordered JSON objects
// (keys keep the order in which they were first set); every file the
// program writes goes through write_json so that stored forms, several of
// which feed SHA-256 values kept on disk, never change.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin {

using Json = nlohmann::ordered_json;

class JsonError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct JsonWriteOptions {
  int indent = -1;            // -1: one line; otherwise spaces per level
  bool compact = false;       // "," and ":" instead of ", " and ": "
  bool sort_keys = false;     // object keys sorted by code point
  bool ensure_ascii = false;  // non-ASCII and DEL escaped as \uXXXX
  int depth = 0;              // the level the value stands at in a larger text
};

// The member `key` of an object; a null value when absent or when `object`
// is no object.
const Json& json_member(const Json& object, std::string_view key);

// The one reading of a number written in Arena's log.  A log may hold any
// JSON number (2^63-1, 1e19, -1e300), and turning those into long long, or
// adding them, is undefined behaviour; every reader goes through here.
// The bound leaves room to add and subtract a few such numbers freely.
inline constexpr long long MAX_LOG_NUMBER = (1LL << 53) - 1;
enum class LogFractions {
  refused,   // only JSON whole numbers
  integral,  // also floats without a fraction (3.0)
  truncated  // floats cut to their whole part (2.7 -> 2)
};
// The number when it lies within +-MAX_LOG_NUMBER, else none (also for
// anything that is not a number, booleans included).
std::optional<long long> log_whole_number(const Json& value, LogFractions fractions = LogFractions::refused);
// a + b, held within +-MAX_LOG_NUMBER: running sums of log numbers.
long long add_log_numbers(long long a, long long b);
// The number as a JSON whole number, or null: what a record keeps of a
// field documented as a number.
Json log_number_or_null(const Json& value, LogFractions fractions = LogFractions::truncated);
// The value when it is a text, else null: the same for text fields.
Json text_or_null(const Json& value);
// The value when it is a text, else the empty text; and the same of the
// member `key` (absent, or `object` no object: empty).  The reading of an
// optional text field, where a missing text and an empty one mean the same.
// The text is the value's own (no copy), so it lasts as long as the value.
const std::string& text_or_empty(const Json& value);
const std::string& member_text_or_empty(const Json& object, std::string_view key);
// The member `key` of a record whose contract was checked already, so that
// the member is known to be a text: any other value is a fault of that
// check and throws Json's type error.
const std::string& validated_text(const Json& record, std::string_view key);

// A present value as itself, an absent one as null: the form of every
// optional field in the records.
template <typename T>
Json optional_json(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// A value in its text form inside a written text or report, as the
// reports have always printed it: a text unchanged, null "None", booleans
// "True" and "False", anything else its JSON on one line (write_json:
// numbers in decimal).
std::string report_text(const Json& value);

// The truth value a JSON value has for a condition such as "when it is
// set": null, false, 0, 0.0, "", [] and {} are false, everything else true.
bool json_truthy(const Json& value);

// Adds a member to `object` (an object) without looking for its key first,
// for a caller whose keys are each added once: the ordered map's own
// insertion searches every member, so building an object of n members that
// way costs n squared.
void append_member(Json& object, std::string_view key, Json value);

// A whole number held as an integer or as an integral float (2.0); nullopt
// for anything else, so that 2.5, "2" or true never pass for a turn or a key.
std::optional<long long> json_whole_number(const Json& value);
// A JSON integer within 64 bits; nullopt for anything else, integral
// floats (2.0) included: the reading of a count that a record holds as an
// integer.
std::optional<long long> json_integer(const Json& value);

// Serialises a value.  Whole numbers print as whole numbers; floats as the
// shortest digits that read back to the same value (positional for decimal
// exponents -4..15, e.g. "2.0", else "1e-05", "1e+16").  NaN and the
// infinities throw JsonError.
std::string write_json(const Json& value, const JsonWriteOptions& options);

// Indent 2, record key order; non-ASCII escaped when ensure_ascii.
std::string report_json(const Json& value, bool ensure_ascii = true);

// The report form of a value standing `depth` levels deep in a larger
// report text (every line after its first indented that much more).
std::string report_json_at(const Json& value, int depth, bool ensure_ascii = true);

// The report form of a value as an item of a report list, and the report
// form of a list made of such items standing `depth` levels deep:
// report_json_list of the items of a list is report_json of the list, so an
// item's text is made once for every list that holds it.
std::string report_json_list_item(const Json& value, bool ensure_ascii = true);
std::string report_json_list(const std::vector<std::string_view>& items, int depth = 0);
// The same appended to `out`, for a caller laying out a larger text at
// once, and its size.
void append_report_json_list(std::string& out, const std::vector<std::string_view>& items, int depth = 0);
// The same, each item's text let go as soon as it is appended, so that a
// list of megabytes is not held twice while it is joined.
void append_report_json_list(std::string& out, std::vector<std::string>&& items, int depth = 0);
std::size_t report_json_list_size(const std::vector<std::string_view>& items, int depth = 0);
// The pieces that make report_json_list(items) when joined: the items and
// the brackets and separators between them, for a writer that writes them
// one after another instead of joining them first.  The items stand at the
// odd places (1, 3, ...), between the brackets and separators.
std::vector<std::string_view> report_json_list_pieces(const std::vector<std::string_view>& items);

// The report form of one member of an object that stands `depth` levels
// deep (its key, ": " and its value), and the pieces that make the object
// of such members when joined, in their order: report_json of an object is
// the join of the pieces of its members' texts at depth 0, so the texts of
// a large object can be made apart.
std::string report_json_member(std::string_view key, const Json& value, int depth = 0, bool ensure_ascii = true);
std::vector<std::string_view> report_json_object_pieces(const std::vector<std::string_view>& members);

// Sorted keys, "," and ":", ASCII only: the form that deck fingerprints and
// plan signatures hash.
std::string compact_hash_json(const Json& value);

// Sorted keys, indent 2, non-ASCII kept, one trailing newline.
std::string canonical_json_bytes(const Json& value);

// One line with ", " and ": " separators, record key order.
std::string plain_json(const Json& value, bool ensure_ascii = true);

// Rounds to `decimals` places, half to even on the float's exact binary
// value (0.125 -> 0.12, 0.375 -> 0.38, 2.675 -> 2.67); negative `decimals`
// round left of the point (1255.0, -1 -> 1260.0).  NaN and infinities come
// back unchanged; a result too large for a double throws
// std::overflow_error.
double round_half_even(double value, int decimals);

struct JsonReadLimits {
  std::size_t max_bytes = 64u * 1024u * 1024u;
  int max_depth = 128;
};

// Throws JsonError when `text` is larger or nested deeper than `limits`
// allow: what parse_json_untrusted checks before parsing.  Writers of files
// that are read back through it check their output with it, so they never
// store a file their own reader would refuse.
void check_json_limits(std::string_view text, const JsonReadLimits& limits = {});

// Parses outside input.  Throws JsonError with a sentence that names the
// problem (too large, too deep, or the parser's position and reason).
// Duplicate keys keep the first position with the last value.
Json parse_json_untrusted(std::string_view text, const JsonReadLimits& limits = {});

// Parses a file through parse_json_untrusted; the error names the file.
Json read_json_file(const std::string& path, const JsonReadLimits& limits = {});

}  // namespace tovrin
