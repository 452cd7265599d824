#include "analysis/statistics_records.h"

#include <cstdio>
#include <ctime>
#include <limits>

#include "common/clock.h"
#include "common/files.h"

namespace tovrin {
namespace {

bool digits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

int number(std::string_view text) {
  int value = 0;
  for (const char c : text) value = value * 10 + (c - '0');
  return value;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t days_from_civil(int y, int m, int d) {
  y -= m <= 2 ? 1 : 0;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return static_cast<std::int64_t>(era) * 146097 + doe - 719468;
}

// A wall time of this machine's zone as a point in time.
std::int64_t local_wall_to_point(std::int64_t wall) {
  const std::time_t as_utc = static_cast<std::time_t>(wall);
  std::tm tm{};
  gmtime_r(&as_utc, &tm);
  tm.tm_isdst = -1;
  const std::time_t local = std::mktime(&tm);
  return local == static_cast<std::time_t>(-1) ? wall : static_cast<std::int64_t>(local);
}

// "YYYY-MM-DDTHH:MM:SS" with optional fraction and optional "Z"/"+HH:MM".
std::optional<std::int64_t> iso_time_point(std::string_view text) {
  if (text.size() < 19 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != ' ') ||
      text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  const std::string_view parts[] = {text.substr(0, 4),  text.substr(5, 2),  text.substr(8, 2),
                                    text.substr(11, 2), text.substr(14, 2), text.substr(17, 2)};
  for (std::string_view part : parts) {
    if (!digits(part)) return std::nullopt;
  }
  const int month = number(parts[1]), day = number(parts[2]);
  const int hour = number(parts[3]), minute = number(parts[4]), second = number(parts[5]);
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  std::string_view rest = text.substr(19);
  if (!rest.empty() && rest.front() == '.') {
    std::size_t end = 1;
    while (end < rest.size() && rest[end] >= '0' && rest[end] <= '9') ++end;
    if (end == 1) return std::nullopt;
    rest.remove_prefix(end);
  }
  const std::int64_t wall = days_from_civil(number(parts[0]), month, day) * 86400 + hour * 3600 + minute * 60 + second;
  if (rest.empty()) return local_wall_to_point(wall);
  if (rest == "Z" || rest == "z") return wall;
  if (rest.front() != '+' && rest.front() != '-') return std::nullopt;
  const int sign = rest.front() == '-' ? -1 : 1;
  rest.remove_prefix(1);
  std::string_view hours, minutes;
  if (rest.size() == 5 && rest[2] == ':') {
    hours = rest.substr(0, 2);
    minutes = rest.substr(3, 2);
  } else if (rest.size() == 4) {
    hours = rest.substr(0, 2);
    minutes = rest.substr(2, 2);
  } else {
    return std::nullopt;
  }
  if (!digits(hours) || !digits(minutes)) return std::nullopt;
  return wall - sign * (number(hours) * 3600 + number(minutes) * 60);
}

}  // namespace

Json rate_json(std::int64_t count, std::int64_t denominator) {
  if (denominator == 0) return nullptr;
  return round_half_even(static_cast<double>(count) / static_cast<double>(denominator), 4);
}

Json rate_difference(const Json& a, const Json& b) {
  if (!a.is_number() || !b.is_number()) return nullptr;
  return round_half_even(a.get<double>() - b.get<double>(), 4);
}

void Record::add(const std::optional<std::string>& outcome) {
  ++games;
  if (outcome == "win") ++wins;
  else if (outcome == "loss") ++losses;
}

void Record::append_to(Json& object) const {
  object["games"] = games;
  object["wins"] = wins;
  object["losses"] = losses;
  object["unknown"] = games - wins - losses;
  object["win_rate"] = rate_json(wins, games);
}

Json Record::to_json() const {
  Json record = Json::object();
  append_to(record);
  return record;
}

std::string percent_text(double rate) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.1f%%", rate * 100.0);
  return buffer;
}

std::optional<std::int64_t> stored_time_point(std::string_view text) {
  if (text.size() >= 5 && text[4] == '-') return iso_time_point(text);
  // Arena's own stamp; the clock module reads it as a wall time.
  if (const auto wall = parse_arena_time(text)) return local_wall_to_point(*wall);
  return std::nullopt;
}

std::string game_time_text(const std::optional<std::string>& started_at, const std::optional<std::string>& imported_at) {
  if (started_at && !started_at->empty()) return *started_at;
  return imported_at.value_or("");
}

std::string display_date(std::string_view time_text) {
  std::string_view date = time_text.substr(0, time_text.find(' '));
  date = date.substr(0, date.find('T'));
  return date.empty() ? "Unknown" : std::string(date);
}

bool profiles_separated(Database& db) {
  Statement query = db.prepare("SELECT COUNT(DISTINCT arena_profile_id) FROM games WHERE arena_profile_id IS NOT NULL");
  return query.step() && query.column_int64(0) > 1;
}

void write_statistics_json(const std::filesystem::path& path, const Json& value) {
  write_file(path, report_json(value, true));
}

}  // namespace tovrin
