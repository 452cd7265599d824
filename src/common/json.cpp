// The one JSON writer of the program.  nlohmann's own dump() differs from
// the stored forms in float digits, separators and escapes, and those forms
// feed hashes kept on disk, so every byte is decided here.
#include "common/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "common/files.h"
#include "common/text_lines.h"

namespace tovrin {

namespace {

// Lower case is part of the stored byte form; upper-case digits would change every hash taken over
// an escaped text.
constexpr char ESCAPE_HEX_DIGITS[] = "0123456789abcdef";

// Writes one UTF-16 unit as exactly four digits, high nibble first. Bits above the low 16 are
// lost, so larger code points have to be split first.
void append_u_escape(std::string& out, unsigned unit) {
  out += "\\u";
  out += ESCAPE_HEX_DIGITS[(unit >> 12) & 0xF];
  out += ESCAPE_HEX_DIGITS[(unit >> 8) & 0xF];
  out += ESCAPE_HEX_DIGITS[(unit >> 4) & 0xF];
  out += ESCAPE_HEX_DIGITS[unit & 0xF];
}

// Code points past U+FFFF become a surrogate pair. U+1F600 leaves v = 0xF600, whose upper part
// 0x3D gives D83D and whose low ten bits 0x200 give DE00.
void append_code_point_escape(std::string& out, char32_t cp) {
  if (cp >= 0x10000) {
    const char32_t v = cp - 0x10000;
    append_u_escape(out, 0xD800 + static_cast<unsigned>(v >> 10));
    append_u_escape(out, 0xDC00 + static_cast<unsigned>(v & 0x3FF));
  } else {
    append_u_escape(out, static_cast<unsigned>(cp));
  }
}

// The five characters with a short JSON escape use it; the other control bytes take the four-digit
// form, so byte 1 ends in 0001.
void append_control_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    case '\b': out += "\\b"; break;
    case '\f': out += "\\f"; break;
    default: append_u_escape(out, c); break;
  }
}

void write_string(std::string& out, std::string_view text, bool ensure_ascii) {
  out += '"';
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    // Copy the longest run of bytes that pass through unchanged in one go;
    // almost every string is plain ASCII.
    std::size_t run = i;
    while (run < n) {
      const auto c = static_cast<unsigned char>(text[run]);
      // DEL and everything above it end the run as well, because their form depends on
      // ensure_ascii.
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x7F) break;
      ++run;
    }
    out.append(text.data() + i, run - i);
    i = run;
    if (i >= n) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"') {
      out += "\\\"";
      ++i;
    } else if (c == '\\') {
      out += "\\\\";
      ++i;
    } else if (c < 0x20) {
      append_control_escape(out, c);
      ++i;
    } else if (c == 0x7F) {
      if (ensure_ascii) {
        append_u_escape(out, 0x7F);
      } else {
        out += static_cast<char>(c);
      }
      ++i;
    } else {
      // Bytes that are not UTF-8 are written as U+FFFD rather than passed
      // on, so every file we write is valid UTF-8.
      const Utf8Step step = decode_utf8_step(text, i);
      // The ASCII form does not look at step.valid; it relies on the decoder to supply the
      // replacement code point for bytes that are not UTF-8.
      if (ensure_ascii) {
        append_code_point_escape(out, step.code_point);
      } else if (step.valid) {
        out.append(text.data() + i, step.length);
      } else {
        out += "\xEF\xBF\xBD";
      }
      i += step.length;
    }
  }
  out += '"';
}

// Python's repr of a float: the shortest digits that read back to the same
// value, positional for decimal exponents -4..15, otherwise d.ddde+XX.
void write_float(std::string& out, double value) {
  // JSON has no notation for NaN or the infinities, so they are refused before anything is
  // appended for them.
  if (!std::isfinite(value)) {
    throw JsonError("A value that is not a finite number cannot be written as JSON.");
  }
  char buffer[64];
  // Without a precision, to_chars gives the shortest digits that read back to the same double. Its
  // text is then taken apart: 1500.0 prints as "1.5e+03", which leaves digits "15" and exponent 3.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  std::size_t pos = 0;
  bool negative = false;
  if (text[pos] == '-') {
    negative = true;
    ++pos;
  }
  const std::size_t e_pos = text.find('e', pos);
  std::string digits;
  digits.reserve(20);
  for (std::size_t k = pos; k < e_pos; ++k) {
    if (text[k] != '.') digits += text[k];
  }
  int exponent = 0;
  // from_chars does not accept a leading plus, so the start skips "e+" but keeps the minus of a
  // negative exponent.
  std::from_chars(text.data() + e_pos + (text[e_pos + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);

  // The sign comes from the printed text and not from a comparison with zero, so negative zero is
  // written as "-0.0".
  if (negative) out += '-';
  const int count = static_cast<int>(digits.size());
  // Three positional cases: 0.00015 has point -3 and gives "0." + "000" + "15"; 1500.0 has point 4
  // and two digits, giving "15" + "00" + ".0"; 12.5 has point 2 within "125" and is split there.
  if (exponent >= -4 && exponent < 16) {
    const int point = exponent + 1;  // digits before the decimal point
    if (point <= 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-point), '0');
      out += digits;
    } else if (point >= count) {
      out += digits;
      out.append(static_cast<std::size_t>(point - count), '0');
      // The ".0" keeps a whole float apart from an integer, so it is read back as a float.
      out += ".0";
    } else {
      out.append(digits, 0, static_cast<std::size_t>(point));
      out += '.';
      out.append(digits, static_cast<std::size_t>(point), std::string::npos);
    }
  } else {
    // A single digit gets no point, so 1e16 is "1e+16" and not "1.0e+16". The exponent is padded
    // to at least two digits.
    out += digits[0];
    if (count > 1) {
      out += '.';
      out.append(digits, 1, std::string::npos);
    }
    out += 'e';
    out += exponent < 0 ? '-' : '+';
    const int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude < 10) out += '0';
    out += std::to_string(magnitude);
  }
}

// One template serves signed and unsigned 64-bit numbers, so values above the signed maximum print
// without being narrowed. The longest text, 20 characters, fits the buffer.
template <typename Integer>
void write_integer(std::string& out, Integer value) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

// Walks a value recursively and appends its text to a string owned by the caller. It holds
// references to that string and to the options, so both must outlive it. The depth passed down is
// the level of the value being written and matters to indentation alone.
class Writer {
 public:
  // With indentation a line break follows each comma, so the item separator drops its space to
  // leave no trailing blanks. The key separator keeps its space unless compact is set.
  Writer(std::string& out, const JsonWriteOptions& options)
      : out_(out),
        options_(options),
        item_separator_(options.indent >= 0 ? "," : (options.compact ? "," : ", ")),
        key_separator_(options.compact ? ":" : ": ") {}

  // An exception from a nested value leaves the output half written; write_json builds into a
  // local string, so its callers never see such a piece.
  void write(const Json& value, int depth) {
    switch (value.type()) {
      case Json::value_t::null: out_ += "null"; break;
      case Json::value_t::boolean: out_ += value.get_ref<const Json::boolean_t&>() ? "true" : "false"; break;
      case Json::value_t::number_integer: write_integer(out_, value.get_ref<const Json::number_integer_t&>()); break;
      case Json::value_t::number_unsigned: write_integer(out_, value.get_ref<const Json::number_unsigned_t&>()); break;
      case Json::value_t::number_float: write_float(out_, value.get_ref<const Json::number_float_t&>()); break;
      case Json::value_t::string:
        write_string(out_, value.get_ref<const Json::string_t&>(), options_.ensure_ascii);
        break;
      case Json::value_t::array: write_array(value, depth); break;
      case Json::value_t::object: write_object(value, depth); break;
      case Json::value_t::binary:
      case Json::value_t::discarded:
      default: throw JsonError("A value of this kind cannot be written as JSON.");
    }
  }

 private:
  // An indent of 0 still breaks lines, just without spaces; a negative one keeps all on one line.
  // The depth must not be negative, since it is cast to an unsigned size.
  void newline(int depth) {
    if (options_.indent < 0) return;
    out_ += '\n';
    out_.append(static_cast<std::size_t>(depth) * static_cast<std::size_t>(options_.indent), ' ');
  }

  void write_array(const Json& value, int depth) {
    // An empty array stays "[]" in the indented form too, with no line break inside.
    if (value.empty()) {
      out_ += "[]";
      return;
    }
    out_ += '[';
    bool first = true;
    for (const auto& item : value) {
      if (!first) out_ += item_separator_;
      first = false;
      newline(depth + 1);
      write(item, depth + 1);
    }
    // The closing bracket stands at the array's own level, one less than its items.
    newline(depth);
    out_ += ']';
  }

  // The flag first is shared by all members of one object, so each member after the first puts the
  // comma before itself and none trails.
  void write_member(const std::string& key, const Json& item, int depth, bool& first) {
    if (!first) out_ += item_separator_;
    first = false;
    newline(depth + 1);
    write_string(out_, key, options_.ensure_ascii);
    out_ += key_separator_;
    write(item, depth + 1);
  }

  void write_object(const Json& value, int depth) {
    if (value.empty()) {
      out_ += "{}";
      return;
    }
    out_ += '{';
    bool first = true;
    if (options_.sort_keys) {
      // UTF-8 byte order is code point order, so a byte comparison sorts
      // keys exactly as their characters compare.
      std::vector<std::pair<const std::string*, const Json*>> members;
      members.reserve(value.size());
      // Only pointers are collected and sorted, so no key or value is copied; the object must stay
      // unchanged until the loop below is done.
      for (auto it = value.begin(); it != value.end(); ++it) members.emplace_back(&it.key(), &it.value());
      std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
      for (const auto& [key, item] : members) write_member(*key, *item, depth, first);
    } else {
      for (auto it = value.begin(); it != value.end(); ++it) write_member(it.key(), it.value(), depth, first);
    }
    newline(depth);
    out_ += '}';
  }

  std::string& out_;
  const JsonWriteOptions& options_;
  const char* item_separator_;
  const char* key_separator_;
};

// Nesting is checked before nlohmann's recursive parser sees the text, so
// a hostile file cannot exhaust the stack.
void check_depth(std::string_view text, int max_depth) {
  // Counts open brackets outside strings: "[[1]]" reaches 2 and passes a limit of 2, while one
  // more level throws. Whether brackets match is left to the parser.
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // The character after a backslash is skipped, so an escaped quote does not end the string
      // and brackets after it are not counted.
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      if (++depth > max_depth) {
        throw JsonError("The JSON text is nested more than " + std::to_string(max_depth) + " levels deep.");
      }
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
}

// Cuts the message after the first "] " when it opens with a bracket, and makes sure it ends in a
// full stop, since callers place it at the end of a sentence.
std::string parse_error_reason(const std::exception& error) {
  std::string reason = error.what();
  // nlohmann prefixes "[json.exception.parse_error.101] "; the player needs
  // only the position and the reason.
  if (!reason.empty() && reason.front() == '[') {
    const auto close = reason.find("] ");
    if (close != std::string::npos) reason.erase(0, close + 2);
  }
  if (!reason.empty() && reason.back() != '.') reason += '.';
  return reason;
}

}  // namespace

// options.depth is the starting level. The first line gets no indentation of its own, because the
// caller has already placed the text where it belongs.
std::string write_json(const Json& value, const JsonWriteOptions& options) {
  std::string out;
  Writer writer(out, options);
  writer.write(value, options.depth);
  return out;
}

std::string report_json(const Json& value, bool ensure_ascii) {
  JsonWriteOptions options;
  options.indent = 2;
  options.ensure_ascii = ensure_ascii;
  return write_json(value, options);
}

// At depth 1 the array [1] gives "[", then the 1 after four spaces, then "]" after two, so the
// text fits unchanged into an outer container.
std::string report_json_at(const Json& value, int depth, bool ensure_ascii) {
  JsonWriteOptions options;
  options.indent = 2;
  options.ensure_ascii = ensure_ascii;
  options.depth = depth;
  return write_json(value, options);
}

std::string report_json_list_item(const Json& value, bool ensure_ascii) {
  return report_json_at(value, 1, ensure_ascii);
}

// Must match append_list byte for byte. The brackets, the last line break and the closing indent
// make 3 + indent; each item adds a comma, a line break, the indent and two spaces; the first has
// no comma, hence the - 1. Items "1" and "2" at depth 0 give 3 + 5 + 5 - 1 = 12.
std::size_t report_json_list_size(const std::vector<std::string_view>& items, int depth) {
  if (items.empty()) return 2;
  const std::size_t indent = static_cast<std::size_t>(2 * depth);
  std::size_t size = 3 + indent;
  for (const std::string_view item : items) size += item.size() + 4 + indent;
  return size - 1;
}

namespace {

// The list of the items' texts, `appended` told of each item once it is in.
template <typename Items, typename Appended>
void append_list(std::string& out, const Items& items, int depth, const Appended& appended) {
  // The items are finished texts and are inserted as they are, so they must have been made for
  // depth + 1 or their inner lines will not align.
  if (items.empty()) {
    out += "[]";
    return;
  }
  const std::string indent(static_cast<std::size_t>(2 * depth), ' ');
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    out += '\n';
    out += indent;
    out += "  ";
    out += items[i];
    // Called after the item has been copied into out, so the callback may destroy the item's text
    // but must not change the number of items.
    appended(i);
  }
  out += '\n';
  out += indent;
  out += ']';
}

}  // namespace

void append_report_json_list(std::string& out, const std::vector<std::string_view>& items, int depth) {
  append_list(out, items, depth, [](std::size_t) {});
}

void append_report_json_list(std::string& out, std::vector<std::string>&& items, int depth) {
  // Swapping with a temporary frees the item's buffer at once, where clear() would usually keep
  // its capacity. The caller's vector keeps its length but holds empty strings afterwards.
  append_list(out, items, depth, [&items](std::size_t i) { std::string().swap(items[i]); });
}

std::string report_json_list(const std::vector<std::string_view>& items, int depth) {
  std::string out;
  // The size is exact, so joining does not reallocate.
  out.reserve(report_json_list_size(items, depth));
  append_report_json_list(out, items, depth);
  return out;
}

namespace {

// The pieces of a report container at depth 0 made of `items` (texts at
// depth 1): `empty` when there are none, else the opening, each item after
// its separator, and the closing.
std::vector<std::string_view> container_pieces(const std::vector<std::string_view>& items, std::string_view empty,
                                               std::string_view opening, std::string_view closing) {
  if (items.empty()) return {empty};
  std::vector<std::string_view> pieces;
  // Two items give five pieces: opening, item, separator, item, closing. The views point at the
  // callers' texts and at literals, so the item texts must outlive the returned vector.
  pieces.reserve(2 * items.size() + 1);
  for (std::size_t i = 0; i < items.size(); ++i) {
    pieces.push_back(i == 0 ? opening : ",\n  ");
    pieces.push_back(items[i]);
  }
  pieces.push_back(closing);
  return pieces;
}

}  // namespace

std::vector<std::string_view> report_json_list_pieces(const std::vector<std::string_view>& items) {
  return container_pieces(items, "[]", "[\n  ", "\n]");
}

// The value is laid out one level below its object so that its later lines align. The key gets no
// indentation here; the opening and separator pieces of the object supply it.
std::string report_json_member(std::string_view key, const Json& value, int depth, bool ensure_ascii) {
  std::string out;
  write_string(out, key, ensure_ascii);
  out += ": ";
  out += report_json_at(value, depth + 1, ensure_ascii);
  return out;
}

std::vector<std::string_view> report_json_object_pieces(const std::vector<std::string_view>& members) {
  return container_pieces(members, "{}", "{\n  ", "\n}");
}

// Keys are sorted at every level, so two objects that differ just in key order give the same text
// and the same hash: {"b": 1, "a": [2]} becomes {"a":[2],"b":1}.
std::string compact_hash_json(const Json& value) {
  JsonWriteOptions options;
  options.compact = true;
  options.sort_keys = true;
  options.ensure_ascii = true;
  return write_json(value, options);
}

// The final line break belongs to the bytes, so anything that compares or hashes this form has to
// include it.
std::string canonical_json_bytes(const Json& value) {
  JsonWriteOptions options;
  options.indent = 2;
  options.sort_keys = true;
  options.ensure_ascii = false;
  std::string out = write_json(value, options);
  out += '\n';
  return out;
}

std::string plain_json(const Json& value, bool ensure_ascii) {
  JsonWriteOptions options;
  options.ensure_ascii = ensure_ascii;
  return write_json(value, options);
}

double round_half_even(double value, int decimals) {
  // Limits as Python's round(): beyond them the answer is the value itself
  // or a signed zero.
  constexpr int MOST_DECIMALS = 323;
  constexpr int FEWEST_DECIMALS = -308;
  // Zero returns here with its sign kept.
  if (!std::isfinite(value) || value == 0.0 || decimals > MOST_DECIMALS) return value;
  if (decimals < FEWEST_DECIMALS) return std::copysign(0.0, value);

  if (decimals >= 0) {
    // to_chars with a precision rounds the exact binary value, ties to even.
    std::string buffer(static_cast<std::size_t>(decimals) + 330, '\0');
    // The largest double has 309 digits before the point; with sign, point and the decimals it
    // fits the 330 spare characters.
    const auto printed =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, decimals);
    double result = 0.0;
    std::from_chars(buffer.data(), printed.ptr, result);
    return result;
  }

  // Rounding left of the point: take the exact decimal expansion and round
  // its digit string by hand, so no intermediate rounding creeps in.
  std::string buffer(1500, '\0');
  // No double needs more than 1074 decimals, so this print is exact. At most 309 whole digits, a
  // sign, a point and 1074 decimals fit in the buffer.
  const auto printed =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, 1074);
  std::string_view text(buffer.data(), static_cast<std::size_t>(printed.ptr - buffer.data()));
  const bool negative = text.front() == '-';
  if (negative) text.remove_prefix(1);
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  // The number of whole digits that survive. For 1255.0 and -1 it is 3: kept is "125" and rest
  // starts with "5". For 1255.0 and -5 it is -1, the value is far below half a unit, and the
  // answer is a signed zero.
  const long keep = static_cast<long>(whole.size()) + decimals;
  if (keep < 0) return std::copysign(0.0, value);
  std::string kept(whole.substr(0, static_cast<std::size_t>(keep)));
  std::string rest(whole.substr(static_cast<std::size_t>(keep)));
  rest += fraction;
  bool up = false;
  if (!rest.empty()) {
    if (rest[0] > '5') {
      up = true;
    } else if (rest[0] == '5') {
      // A leading 5 is an exact half when nothing but zeros follow. Then the last kept digit
      // decides: "125" is odd and goes up to "126", "124" stays. With no kept digit, 500.0 at -3
      // gives 0, while 700.0 gives 1000.
      const bool beyond_half = rest.find_first_not_of('0', 1) != std::string::npos;
      const bool last_odd = !kept.empty() && ((kept.back() - '0') % 2 == 1);
      up = beyond_half || last_odd;
    }
  }
  if (up) {
    // Carries through trailing nines: "199" becomes "200", and "99" turns to "00" and gains a
    // leading 1. An empty kept becomes "1".
    std::size_t k = kept.size();
    while (k > 0 && kept[k - 1] == '9') kept[--k] = '0';
    if (k == 0) {
      kept.insert(kept.begin(), '1');
    } else {
      ++kept[k - 1];
    }
  }
  if (kept.empty()) kept = "0";
  // The exponent puts the dropped places back, so "126" at -1 is read as 126e1 = 1260. Parsing the
  // text once avoids a multiplication with its own rounding.
  std::string number = (negative ? "-" : "") + kept + "e" + std::to_string(-decimals);
  double result = 0.0;
  const auto parsed = std::from_chars(number.data(), number.data() + number.size(), result);
  // Rounding up can leave the range of a double: the largest one at -308 becomes 2e308.
  if (parsed.ec == std::errc::result_out_of_range) {
    throw std::overflow_error("The rounded number is too large to hold.");
  }
  return result;
}

void check_json_limits(std::string_view text, const JsonReadLimits& limits) {
  // The size is tested first, which also bounds the work of the depth scan.
  if (text.size() > limits.max_bytes) {
    throw JsonError("The JSON text is larger than the limit of " + std::to_string(limits.max_bytes) + " bytes.");
  }
  check_depth(text, limits.max_depth);
}

Json parse_json_untrusted(std::string_view text, const JsonReadLimits& limits) {
  // The limits must come before the parse, because the parser recurses as deep as the text nests.
  check_json_limits(text, limits);
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::parse_error& error) {
    throw JsonError("The JSON text is not valid: " + parse_error_reason(error));
  }
}

Json read_json_file(const std::string& path, const JsonReadLimits& limits) {
  std::string text;
  {
    // The scope ends the file object's life before parsing starts, so the file is not held while
    // the values are built.
    std::optional<RegularFile> file;
    try {
      file.emplace(path);
    } catch (const FileReadError& error) {
      std::error_code ec;
      // symlink_status looks at the link itself, so a dangling link counts as present and its
      // error carries the detailed reason. A path that is absent or cannot be queried gets the
      // short message.
      if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
        throw JsonError("The file " + path + " could not be read.");
      }
      throw JsonError("The file " + path + " could not be read (" + error.what() + ").");
    }
    if (file->size() > limits.max_bytes) {
      throw JsonError("The file " + path + " is larger than the limit of " + std::to_string(limits.max_bytes) +
                      " bytes for JSON.");
    }
    try {
      // The limit is passed on to the read as well, since a size taken earlier does not bound a
      // file that grows meanwhile.
      text = file->read_all(limits.max_bytes);
    } catch (const FileReadError& error) {
      throw JsonError("The file " + path + " could not be read (" + error.what() + ").");
    }
  }
  try {
    return parse_json_untrusted(text, limits);
  } catch (const JsonError& error) {
    // Size and depth errors from the parse step pass through here too and get the same prefix with
    // the file's name.
    throw JsonError("The file " + path + " is not valid JSON. " + error.what());
  }
}

std::optional<long long> json_whole_number(const Json& value) {
  if (value.is_number_integer()) return value.get<long long>();
  if (value.is_number_float()) {
    const double number = value.get<double>();
    // 9.2e18 lies just under 2^63, so the cast below stays within long long. The finite test is
    // needed because an infinity equals its own floor.
    if (std::isfinite(number) && number == std::floor(number) && std::fabs(number) < 9.2e18)
      return static_cast<long long>(number);
  }
  return std::nullopt;
}

// A text comes back without quotes or escapes, whereas texts inside an array or object are written
// as JSON with both.
std::string report_text(const Json& value) {
  if (value.is_null()) return "None";
  if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
  if (value.is_string()) return value.get_ref<const std::string&>();
  return write_json(value, JsonWriteOptions{});
}

std::optional<long long> json_integer(const Json& value) {
  // Unsigned must be tested first: is_number_integer is also true for unsigned values, and one
  // above the signed maximum would otherwise be converted with its value changed.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<long long>::max())) return std::nullopt;
    return static_cast<long long>(number);
  }
  if (value.is_number_integer()) return value.get<long long>();
  return std::nullopt;
}

// The value must already be an object, not null, or get_ref throws. A key that is already present
// is not replaced: both members are kept and both are written.
void append_member(Json& object, std::string_view key, Json value) {
  object.get_ref<Json::object_t&>().emplace_back(std::string(key), std::move(value));
}

bool json_truthy(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return false;
    case Json::value_t::boolean: return value.get<bool>();
    case Json::value_t::number_integer: return value.get<Json::number_integer_t>() != 0;
    case Json::value_t::number_unsigned: return value.get<Json::number_unsigned_t>() != 0;
    // Negative zero is false as well, since it compares equal to 0.0; NaN is true.
    case Json::value_t::number_float: return value.get<Json::number_float_t>() != 0.0;
    case Json::value_t::string: return !value.get_ref<const Json::string_t&>().empty();
    case Json::value_t::array:
    case Json::value_t::object: return !value.empty();
    default: return true;
  }
}

// The result refers into the object, or to a shared null that lives as long as the program. Do not
// keep it past the object's life. A null result can be passed in again, so lookups can be chained
// through absent members.
const Json& json_member(const Json& object, std::string_view key) {
  static const Json null_value;
  if (!object.is_object()) return null_value;
  const auto found = object.find(key);
  return found == object.end() ? null_value : *found;
}

std::optional<long long> log_whole_number(const Json& value, LogFractions fractions) {
  // As in json_integer, the unsigned case goes first so that a huge value is compared before it is
  // converted.
  if (value.is_number_unsigned()) {
    const auto number = value.get<unsigned long long>();
    if (number > static_cast<unsigned long long>(MAX_LOG_NUMBER)) return std::nullopt;
    return static_cast<long long>(number);
  }
  if (value.is_number_integer()) {
    const auto number = value.get<long long>();
    if (number > MAX_LOG_NUMBER || number < -MAX_LOG_NUMBER) return std::nullopt;
    return number;
  }
  if (!value.is_number_float() || fractions == LogFractions::refused) return std::nullopt;
  const double number = value.get<double>();
  // Compared as doubles, before any conversion: NaN fails both tests.
  if (!(number <= static_cast<double>(MAX_LOG_NUMBER) && number >= -static_cast<double>(MAX_LOG_NUMBER))) {
    return std::nullopt;
  }
  // trunc cuts toward zero, so -2.7 gives -2. In integral mode 3.0 passes and 3.5 is refused.
  const double whole = std::trunc(number);
  if (fractions == LogFractions::integral && whole != number) return std::nullopt;
  return static_cast<long long>(whole);
}

long long add_log_numbers(long long a, long long b) {
  // Both operands are within the bound when they come from the log, but a
  // running sum is clamped so that it stays so.
  const long long clamped_a = std::clamp(a, -MAX_LOG_NUMBER, MAX_LOG_NUMBER);
  const long long clamped_b = std::clamp(b, -MAX_LOG_NUMBER, MAX_LOG_NUMBER);
  // The clamped operands add up to less than 2^54 in size, so the sum cannot overflow. Once a sum
  // has hit the bound, the result can depend on the order of the additions.
  return std::clamp(clamped_a + clamped_b, -MAX_LOG_NUMBER, MAX_LOG_NUMBER);
}

Json text_or_null(const Json& value) { return value.is_string() ? value : Json(nullptr); }

const std::string& text_or_empty(const Json& value) {
  // A static empty text gives the returned reference something lasting to refer to when the value
  // is no text.
  static const std::string EMPTY;
  return value.is_string() ? value.get_ref<const std::string&>() : EMPTY;
}

// An absent member reads as null, so it throws the same type error as a member of the wrong kind.
const std::string& validated_text(const Json& record, std::string_view key) {
  return json_member(record, key).get_ref<const std::string&>();
}

const std::string& member_text_or_empty(const Json& object, std::string_view key) {
  return text_or_empty(json_member(object, key));
}

// A number outside the bound becomes null rather than the nearest bound: 2^53 is one too large and
// is stored as null.
Json log_number_or_null(const Json& value, LogFractions fractions) {
  const std::optional<long long> number = log_whole_number(value, fractions);
  return number ? Json(*number) : Json(nullptr);
}

}  // namespace tovrin
