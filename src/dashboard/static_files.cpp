/*
 * Maps a request path to something inside the dashboard folder and supplies what a response about
 * it needs. A raw path goes through static_path_components, whose result resolve_static looks up
 * on disk; the same components feed encoded_path and folder_listing, so links are built from the
 * cleaned path and not from the raw request. The date functions do their calendar arithmetic on
 * plain day counts in UTC, and no function here keeps state between calls.
 */
#include "dashboard/static_files.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <system_error>

#include "common/text.h"
#include "dashboard/report_shell.h"

namespace tovrin {
namespace fs = std::filesystem;

namespace {

// Gives -1 for a character that is no hex digit; percent_decoded tests for that before it combines
// two digits.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether `path` is `root` or lies under it, compared component by component
// so that "/dash" never counts as lying under "/da".
bool lies_under(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // the trailing "" of a root ending in "/"
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

struct TypeByExtension {
  std::string_view extension;
  std::string_view type;
};
constexpr TypeByExtension CONTENT_TYPES[] = {
    {".html", "text/html; charset=utf-8"},
    {".htm", "text/html; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".json", "application/json; charset=utf-8"},
    {".map", "application/json; charset=utf-8"},
    {".txt", "text/plain; charset=utf-8"},
    {".md", "text/markdown; charset=utf-8"},
    {".csv", "text/csv; charset=utf-8"},
    {".xml", "application/xml"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".ico", "image/x-icon"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".pdf", "application/pdf"},
    {".zip", "application/zip"},
    {".gz", "application/gzip"},
    {".wasm", "application/wasm"},
};

constexpr std::array<const char*, 7> DAYS = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> MONTHS = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Holds for 0 to 99 only, as the tens are turned into a single character.
std::string two_digits(int value) {
  return std::string(1, static_cast<char>('0' + value / 10)) + static_cast<char>('0' + value % 10);
}

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's
// days_from_civil), so that no time-zone setting of the process matters.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as the last months of the year before, so a leap day falls at the
  // year's end and shifts no later month.
  y -= m <= 2;
  // An era is 400 years, or 146097 days. Integer division drops the fraction toward zero, so
  // negative years are lowered by 399 first: year -1 gives era -1, not 0.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // With March as month 0, (153 * month + 2) / 5 is the number of days before that month: for
  // April (153 + 2) / 5 = 31.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the day count of 1970-01-01 itself: year 1969 in era 4 gives 4 * 146097 + 135080 -
  // 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

std::string percent_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so a "%4" at the very end is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::optional<std::vector<std::string>> static_path_components(std::string_view raw_path) {
  // Decoding comes before splitting, so "%2F" separates components and "%2e%2e" steps back just
  // like their plain forms. It is done once: "%252e" stays the literal text "%2e".
  const std::string decoded = percent_decoded(raw_path);
  if (decoded.find('\0') != std::string::npos) return std::nullopt;
  std::vector<std::string> components;
  std::size_t start = 0;
  // The last component sets start to size + 1, which ends the loop. An empty path yields one empty
  // component, which is dropped, so the result is an empty list: the root.
  while (start <= decoded.size()) {
    std::size_t end = decoded.find('/', start);
    if (end == std::string::npos) end = decoded.size();
    const std::string component = decoded.substr(start, end - start);
    start = end + 1;
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      // At the root there is nothing to remove, so "/a/../../b" gives just "b".
      if (!components.empty()) components.pop_back();
      continue;
    }
    // A Windows separator or drive inside one component would leave the
    // folder there; such components are dropped everywhere alike.
    if (component.find('\\') != std::string::npos || component.find(':') != std::string::npos) continue;
    components.push_back(component);
  }
  return components;
}

StaticTarget resolve_static(const fs::path& canonical_root, const std::vector<std::string>& components) {
  fs::path candidate = canonical_root;
  for (const std::string& component : components) candidate /= component;
  std::error_code error;
  // Resolves links and fails when the path does not exist, so both the containment test and the
  // status below apply to the real location.
  const fs::path real = fs::canonical(candidate, error);
  if (error || !lies_under(real, canonical_root)) return {};
  const fs::file_status status = fs::status(real, error);
  if (error) return {};
  if (fs::is_directory(status)) return {StaticKind::folder, real};
  if (fs::is_regular_file(status)) return {StaticKind::file, real};
  // Anything that is neither a folder nor a regular file, such as a socket or a pipe, counts as
  // missing.
  return {};
}

std::string encoded_path(const std::vector<std::string>& components) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (const std::string& component : components) {
    out += '/';
    for (const char ch : component) {
      // Where char is signed, bytes from 0x80 up are negative, and c >> 4 would then not be a
      // valid index into HEX.
      const auto c = static_cast<unsigned char>(ch);
      const bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '.' || c == '_' || c == '~';
      if (safe) {
        out += ch;
      } else {
        out += '%';
        out += HEX[c >> 4];
        out += HEX[c & 0x0F];
      }
    }
  }
  return out.empty() ? "/" : out;
}

std::string content_type_for(const fs::path& path) {
  // Only the last extension counts, without regard to case: "a.tar.GZ" is looked up as ".gz".
  const std::string extension = lower(path.extension().string());
  for (const TypeByExtension& entry : CONTENT_TYPES) {
    if (entry.extension == extension) return std::string(entry.type);
  }
  return "application/octet-stream";
}

std::string folder_listing(const std::vector<std::string>& components, const fs::path& folder) {
  struct Entry {
    std::string name;
    bool folder = false;
  };
  std::vector<Entry> entries;
  std::error_code error;
  // A folder that cannot be opened gives an empty list, and an error midway ends the list with the
  // entries read so far.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code ignored;
    entries.push_back({it->path().filename().string(), it->is_directory(ignored)});
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return lower(a.name) < lower(b.name); });
  std::string shown;
  for (const std::string& component : components) shown += "/" + component;
  shown += "/";
  const std::string base = encoded_path(components);
  // The root's path already ends in "/"; adding another would make links begin with "//", which a
  // browser reads as a host name.
  const std::string prefix = base == "/" ? base : base + "/";
  std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>Folder " +
                     html_escape(shown) + "</title>\n</head>\n<body>\n<h1>Folder " + html_escape(shown) +
                     "</h1>\n<ul>\n";
  for (const Entry& entry : entries) {
    const std::string suffix = entry.folder ? "/" : "";
    // encoded_path puts a "/" before the name, which prefix already has, so it is cut off. In
    // folder "a b" the file "x y" links to "/a%20b/x%20y".
    page += "<li><a href=\"" + html_escape(prefix + encoded_path({entry.name}).substr(1) + suffix) + "\">" +
            html_escape(entry.name + suffix) + "</a></li>\n";
  }
  page += "</ul>\n</body>\n</html>\n";
  return page;
}

std::string http_date(std::time_t time) {
  const std::int64_t seconds = static_cast<std::int64_t>(time);
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  // Times before 1970 leave a negative remainder, so a day is borrowed: -1 becomes day -1 with
  // 86399 seconds, 23:59:59 on 31 December 1969.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // civil_from_days
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March = 0 again, undoing days_from_civil: day 306 of such a year gives 1532
  // / 153 = 10, which is January, and the year is then raised by one.
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned day = doy - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2);
  // The remainder lies between -6 and 6, so adding 11 keeps it positive; day 0 gives 4, "Thu", and
  // day -1 gives 3, "Wed".
  const int weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  return std::string(DAYS[static_cast<std::size_t>(weekday)]) + ", " + two_digits(static_cast<int>(day)) + " " +
         MONTHS[month - 1] + " " + std::to_string(year) + " " + two_digits(static_cast<int>(rest / 3600)) + ":" +
         two_digits(static_cast<int>(rest / 60 % 60)) + ":" + two_digits(static_cast<int>(rest % 60)) + " GMT";
}

std::optional<std::time_t> parse_http_date(std::string_view text) {
  // "Sun, 06 Nov 1994 08:49:37 GMT": 29 characters in fixed places.
  const std::string value = trimmed(text);
  // The length is tested first, because the fixed positions read here and below exist only in a
  // text of 29 characters.
  if (value.size() != 29 || value[3] != ',' || value[4] != ' ' || value[7] != ' ' || value[11] != ' ' ||
      value[16] != ' ' || value[19] != ':' || value[22] != ':' || value.substr(25) != " GMT") {
    return std::nullopt;
  }
  // A character that is no digit gives -1, which the range tests below refuse for every field.
  auto number = [&](std::size_t at, std::size_t length) -> int {
    int n = 0;
    for (std::size_t i = at; i < at + length; ++i) {
      if (value[i] < '0' || value[i] > '9') return -1;
      n = n * 10 + (value[i] - '0');
    }
    return n;
  };
  const int day = number(5, 2), year = number(12, 4), hour = number(17, 2), minute = number(20, 2),
            second = number(23, 2);
  const auto month = std::find(MONTHS.begin(), MONTHS.end(), value.substr(8, 3));
  // Second 60 is accepted for a leap second and carries over in the sum: 23:59:60 becomes 00:00:00
  // of the next day.
  if (day < 1 || day > 31 || year < 0 || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 ||
      second > 60 || month == MONTHS.end()) {
    return std::nullopt;
  }
  const std::int64_t days =
      days_from_civil(year, static_cast<unsigned>(month - MONTHS.begin() + 1), static_cast<unsigned>(day));
  return static_cast<std::time_t>(days * 86400 + hour * 3600 + minute * 60 + second);
}

std::optional<std::time_t> modified_time(const fs::path& path) {
  std::error_code error;
  const fs::file_time_type written = fs::last_write_time(path, error);
  if (error) return std::nullopt;
  const auto system = std::chrono::file_clock::to_sys(written);
  // HTTP dates carry no fraction of a second, so it is dropped, rounding down even for times
  // before 1970.
  return static_cast<std::time_t>(std::chrono::floor<std::chrono::seconds>(system.time_since_epoch()).count());
}

}  // namespace tovrin
