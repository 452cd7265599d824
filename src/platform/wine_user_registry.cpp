// Reading Wine's user.reg, the text form in which a Wine or Proton prefix
// keeps HKEY_CURRENT_USER.  Wine writes every character outside printable
// ASCII as an escape (\x followed by a UTF-16 code unit in hex, octal for
// control characters), doubles backslashes and escapes the quote (in names
// and strings) or the brackets (in key names).
#include <cstdlib>
#include <fstream>
#include <string_view>

#include "platform/registry.h"

namespace tovrin::platform {

namespace {

namespace fs = std::filesystem;

// Wine's letter escapes and the control characters they stand for.
constexpr std::string_view ESCAPE_LETTERS = "abefnrtv";
constexpr std::string_view ESCAPED_CONTROLS = "\a\b\x1b\f\n\r\t\v";

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

void append_utf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Collects UTF-16 code units into UTF-8, pairing surrogates; a lone
// surrogate becomes U+FFFD.
class Utf16Sink {
 public:
  explicit Utf16Sink(std::string& out) : out_(out) {}
  void unit(char16_t unit) {
    if (high_ != 0) {
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        append_utf8(out_, 0x10000 + ((char32_t(high_) - 0xD800) << 10) + (char32_t(unit) - 0xDC00));
        high_ = 0;
        return;
      }
      append_utf8(out_, 0xFFFD);
      high_ = 0;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      high_ = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      append_utf8(out_, 0xFFFD);
    } else {
      append_utf8(out_, unit);
    }
  }
  void byte(char c) {
    flush();
    out_ += c;
  }
  void flush() {
    if (high_ != 0) append_utf8(out_, 0xFFFD);
    high_ = 0;
  }

 private:
  std::string& out_;
  char16_t high_ = 0;
};

// Reads an escaped text from `pos` up to the unescaped `end` character.
// Returns false when the text is not closed on this line.
bool read_escaped(std::string_view line, std::size_t& pos, char end, std::string& out) {
  Utf16Sink sink(out);
  while (pos < line.size()) {
    char c = line[pos++];
    if (c == end) {
      sink.flush();
      return true;
    }
    if (c != '\\' || pos >= line.size()) {
      sink.byte(c);
      continue;
    }
    char e = line[pos++];
    if (auto letter = ESCAPE_LETTERS.find(e); letter != std::string_view::npos) {
      sink.byte(ESCAPED_CONTROLS[letter]);
      continue;
    }
    if (e == 'x') {
      unsigned value = 0;
      int digits = 0;
      while (digits < 4 && pos < line.size() && is_hex(line[pos])) {
        value = value * 16 + hex_digit(line[pos++]);
        ++digits;
      }
      if (digits == 0) {
        sink.byte('x');
      } else {
        sink.unit(static_cast<char16_t>(value));
      }
    } else if (e >= '0' && e <= '7') {
      unsigned value = e - '0';
      for (int digits = 1; digits < 3 && pos < line.size() && line[pos] >= '0' && line[pos] <= '7'; ++digits) {
        value = value * 8 + (line[pos++] - '0');
      }
      sink.unit(static_cast<char16_t>(value));
    } else {
      sink.byte(e);  // \\, \" and the escaped brackets of key names
    }
  }
  sink.flush();
  return false;
}

std::string trim_key(const std::string& key) {
  auto begin = key.find_first_not_of('\\');
  if (begin == std::string::npos) return {};
  auto end = key.find_last_not_of('\\');
  return key.substr(begin, end - begin + 1);
}

// "[Software\\Wizards Of The Coast\\MTGA] 1700000000" -> the key's text.
std::optional<std::string> section_key(std::string_view line) {
  std::size_t pos = 1;
  std::string key;
  if (!read_escaped(line, pos, ']', key)) return std::nullopt;
  return key;
}

// Comma-separated hex bytes; the text may already hold continuation lines
// joined together.
std::optional<std::string> hex_bytes(std::string_view text) {
  std::string bytes;
  std::size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == ',')) ++pos;
    if (pos >= text.size()) break;
    if (pos + 1 >= text.size() || !is_hex(text[pos]) || !is_hex(text[pos + 1])) return std::nullopt;
    bytes += static_cast<char>(hex_digit(text[pos]) * 16 + hex_digit(text[pos + 1]));
    pos += 2;
    if (pos < text.size() && text[pos] != ',' && text[pos] != ' ' && text[pos] != '\t') return std::nullopt;
  }
  return bytes;
}

std::string utf16le_text(const std::string& bytes) {
  std::string out;
  Utf16Sink sink(out);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    auto unit =
        static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
    if (unit == 0 && i + 2 >= bytes.size()) break;  // the terminating zero
    sink.unit(unit);
  }
  sink.flush();
  return out;
}

std::optional<RegistryValue> typed_hex(unsigned type, const std::string& bytes) {
  switch (type) {
    case 1:  // REG_SZ
    case 2:  // REG_EXPAND_SZ
      return utf16le_text(bytes);
    case 4: {  // REG_DWORD
      if (bytes.size() != 4) return bytes;
      std::uint32_t value = 0;
      for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
      return value;
    }
    default: return bytes;
  }
}

// One value line, with continuation lines already joined for hex data.
std::optional<std::pair<std::string, RegistryValue>> parse_value(std::string_view line) {
  std::size_t pos = 0;
  std::string name;
  if (line[0] == '@') {
    pos = 1;
  } else {
    pos = 1;
    if (!read_escaped(line, pos, '"', name)) return std::nullopt;
  }
  if (pos >= line.size() || line[pos] != '=') return std::nullopt;
  std::string_view data = line.substr(pos + 1);
  if (!data.empty() && data[0] == '"') {
    std::size_t at = 1;
    std::string text;
    if (!read_escaped(data, at, '"', text)) return std::nullopt;
    return std::make_pair(name, RegistryValue(text));
  }
  if (data.substr(0, 4) == "str(") {
    auto close = data.find("):\"");
    if (close == std::string_view::npos) return std::nullopt;
    std::size_t at = close + 3;
    std::string text;
    if (!read_escaped(data, at, '"', text)) return std::nullopt;
    return std::make_pair(name, RegistryValue(text));
  }
  if (data.substr(0, 6) == "dword:") {
    std::string digits(data.substr(6));
    if (digits.empty() || digits.size() > 8) return std::nullopt;
    for (char c : digits) {
      if (!is_hex(c)) return std::nullopt;
    }
    return std::make_pair(name, RegistryValue(static_cast<std::uint32_t>(std::strtoul(digits.c_str(), nullptr, 16))));
  }
  if (data.substr(0, 4) == "hex:") {
    auto bytes = hex_bytes(data.substr(4));
    if (!bytes) return std::nullopt;
    if (!bytes->empty() && bytes->back() == '\0') bytes->pop_back();
    return std::make_pair(name, RegistryValue(*bytes));
  }
  if (data.substr(0, 4) == "hex(") {
    auto close = data.find("):");
    if (close == std::string_view::npos || close == 4) return std::nullopt;
    unsigned type = 0;
    for (char c : data.substr(4, close - 4)) {
      if (!is_hex(c)) return std::nullopt;
      type = type * 16 + hex_digit(c);
    }
    auto bytes = hex_bytes(data.substr(close + 2));
    if (!bytes) return std::nullopt;
    auto value = typed_hex(type, *bytes);
    if (!value) return std::nullopt;
    return std::make_pair(name, *value);
  }
  return std::nullopt;
}

// The values of one key, read in one pass that stops after the key's
// section; empty when the file or the key is missing.
std::map<std::string, RegistryValue> read_key(const fs::path& user_reg, const std::string& key) {
  std::map<std::string, RegistryValue> values;
  std::ifstream in(user_reg, std::ios::binary);
  if (!in) return values;
  const std::string wanted = registry_fold(trim_key(key));
  bool inside = false;
  bool seen = false;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line[0] == '[') {
      if (seen) break;
      auto section = section_key(line);
      inside = section && registry_fold(trim_key(*section)) == wanted;
      seen = inside;
      continue;
    }
    if (!inside || (line[0] != '"' && line[0] != '@')) continue;
    // Long hex data goes on over lines that end in a backslash.
    while (!line.empty() && line.back() == '\\' && line.find("=hex") != std::string::npos) {
      line.pop_back();
      std::string next;
      if (!std::getline(in, next)) break;
      if (!next.empty() && next.back() == '\r') next.pop_back();
      line += next;
    }
    if (auto value = parse_value(line)) {
      // A repeated name keeps its last value, as Wine's loader does.
      std::string folded = registry_fold(value->first);
      for (auto it = values.begin(); it != values.end(); ++it) {
        if (registry_fold(it->first) == folded) {
          values.erase(it);
          break;
        }
      }
      values.insert_or_assign(value->first, value->second);
    }
  }
  return values;
}

}  // namespace

std::optional<RegistryValue> WineUserRegistry::read(const std::string& key, const std::string& name) const {
  const std::string wanted = registry_fold(name);
  for (const auto& [stored, value] : read_key(user_reg_, key)) {
    if (registry_fold(stored) == wanted) return value;
  }
  return std::nullopt;
}

std::map<std::string, RegistryValue> WineUserRegistry::values(const std::string& key) const {
  return read_key(user_reg_, key);
}

void WineUserRegistry::write(const std::string&, const std::string&, const RegistryValue&) {
  throw RegistryError("Arena's Wine registry at " + user_reg_.string() + " is only read; nothing was written to it.");
}

}  // namespace tovrin::platform
