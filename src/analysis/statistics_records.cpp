/*
 * Holds the arithmetic and time handling that the statistics reports share. Rates and differences
 * use JSON null for "not known", and rate_difference passes that null on, so a missing rate does
 * not turn into a zero. Stored times of differing forms are brought to seconds on one UTC scale,
 * which makes them comparable; times without an offset are read in this machine's zone.
 */
#include "analysis/statistics_records.h"

#include <cstdio>
#include <ctime>

#include "common/clock.h"
#include "common/files.h"

namespace tovrin {
namespace {

// A wall time of this machine's zone as a point in time.
std::int64_t local_wall_to_point(std::int64_t wall) {
  // gmtime_r merely splits the seconds into calendar fields; mktime then reads those fields as
  // local time. In a zone two hours ahead of UTC, a wall time of 43200 (noon) becomes 36000.
  const std::time_t as_utc = static_cast<std::time_t>(wall);
  std::tm tm{};
  gmtime_r(&as_utc, &tm);
  // Lets the C library decide whether daylight saving time applies on that date.
  tm.tm_isdst = -1;
  const std::time_t local = std::mktime(&tm);
  return local == static_cast<std::time_t>(-1) ? wall : static_cast<std::int64_t>(local);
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
  // Outcomes other than win and loss still count as games: 10 games with 6 wins and 3 losses give
  // 1 unknown and a win rate of 0.6.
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
  if (const auto iso = parse_iso_date_time(text)) {
    if (!iso->offset_seconds) return local_wall_to_point(iso->naive_seconds);
    // Wall time minus offset gives UTC: 14:00 at +02:00 is 12:00.
    return iso->naive_seconds - *iso->offset_seconds;
  }
  // Arena's own stamp; the clock module reads it as a wall time.
  if (const auto wall = parse_arena_time(text)) return local_wall_to_point(*wall);
  return std::nullopt;
}

std::string game_time_text(const std::optional<std::string>& started_at,
                           const std::optional<std::string>& imported_at) {
  if (started_at && !started_at->empty()) return *started_at;
  return imported_at.value_or("");
}

std::string display_date(std::string_view time_text) {
  std::string_view date = time_text.substr(0, time_text.find(' '));
  date = date.substr(0, date.find('T'));
  return date.empty() ? "Unknown" : std::string(date);
}

bool profiles_separated(Database& db) {
  // Games without a profile id are left out, so one profile plus unassigned games does not count
  // as separated.
  Statement query = db.prepare("SELECT COUNT(DISTINCT arena_profile_id) FROM games WHERE arena_profile_id IS NOT NULL");
  return query.step() && query.column_int64(0) > 1;
}

void write_statistics_json(const std::filesystem::path& path, const Json& value) {
  write_file(path, report_json(value, true));
}

}  // namespace tovrin
