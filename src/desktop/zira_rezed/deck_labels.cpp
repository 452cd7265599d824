/*
 * Builds the readable labels for formats, play modes, saved revisions and completed games from ids
 * and stored records. Known ids go through fixed tables and other values are capitalised. A
 * revision label joins the briefing's heading, the format label and a save time, while a game
 * label joins the start, the game number and the outcome. split_game_id serves both the game label
 * and the match key, so the two agree on what counts as a numbered game.
 */
#include "desktop/zira_rezed/deck_labels.h"

#include <date/date.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <set>

#include "common/clock.h"
#include "common/unicode_text.h"
#include "deckworks/collection/deckworks_presentation.h"

namespace tovrin {
namespace {

// FORMAT_CHOICES in build_request_form.h holds the same nine pairs with the label first. An id
// added only there would show here as its capitalised id.
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> FORMAT_LABELS = {{
    {"standard", "Standard"},
    {"alchemy", "Alchemy"},
    {"explorer", "Explorer"},
    {"historic", "Historic"},
    {"timeless", "Timeless"},
    {"brawl", "Brawl"},
    {"standard_brawl", "Standard Brawl"},
    {"draft", "Draft"},
    {"sealed", "Sealed"},
}};

constexpr std::array<std::pair<std::string_view, std::string_view>, 3> PLAY_MODE_LABELS = {{
    {"best_of_one", "Best-of-One"},
    {"best_of_three", "Best-of-Three"},
    {"not_applicable", "Not Applicable"},
}};

constexpr std::array<const char*, 12> MONTH_NAMES = {"January",   "February", "March",    "April",
                                                     "May",       "June",     "July",     "August",
                                                     "September", "October",  "November", "December"};

// The table is searched with the value exactly as given, so " standard" with a leading blank
// misses it and is trimmed and capitalised instead. `blank` is used only when trimming leaves
// nothing.
template <std::size_t N>
std::string table_label(const std::array<std::pair<std::string_view, std::string_view>, N>& table,
                        std::string_view value, const char* blank) {
  for (const auto& [id, label] : table)
    if (id == value) return std::string(label);
  const std::string trimmed = strip_white_space(value);
  return trimmed.empty() ? std::string(blank) : capitalized_words(trimmed);
}

// A record that is no object, or a member that is no string, reads as "", so callers have just the
// empty case to handle.
std::string text_member(const Json& record, std::string_view key) {
  if (!record.is_object()) return "";
  const Json& value = json_member(record, key);
  return value.is_string() ? value.get<std::string>() : std::string();
}

// Empty text counts as no digits, which makes a game id ending in a bare ":g" unnumbered.
bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// The text after the game id's last ":g" when it is all digits.
std::optional<std::pair<std::string, std::string>> split_game_id(const std::string& game_id) {
  // The last ":g" decides, so "m:g1:g02" splits into "m:g1" and "02".
  const std::size_t at = game_id.rfind(":g");
  if (at == std::string::npos) return std::nullopt;
  std::string number = game_id.substr(at + 2);
  if (!all_digits(number)) return std::nullopt;
  return std::make_pair(game_id.substr(0, at), std::move(number));
}

// "March 7, 2026 at 9:05 PM" of a naive wall time.
std::string minute_display(long long naive_seconds) {
  // The seconds are put in a system time only to use the calendar arithmetic; no zone is applied,
  // so the date and hour come out as written.
  const date::sys_seconds wall{std::chrono::seconds(naive_seconds)};
  // floor rounds towards the earlier day, which keeps the time of day non-negative even before
  // 1970.
  const date::sys_days day = std::chrono::floor<date::days>(wall);
  const date::year_month_day ymd(day);
  const date::hh_mm_ss<std::chrono::seconds> clock(wall - day);
  const int hour = static_cast<int>(clock.hours().count());
  char time_text[16];
  // Hours 0 and 12 both leave remainder 0 and show as 12: 0:05 gives "12:05 AM" and 21:05 gives
  // "9:05 PM".
  std::snprintf(time_text, sizeof time_text, "%d:%02d %s", hour % 12 == 0 ? 12 : hour % 12,
                static_cast<int>(clock.minutes().count()), hour < 12 ? "AM" : "PM");
  return std::string(MONTH_NAMES[static_cast<unsigned>(ymd.month()) - 1]) + " " +
         std::to_string(static_cast<unsigned>(ymd.day())) + ", " + std::to_string(static_cast<int>(ymd.year())) +
         " at " + time_text;
}

// Arena's month/day/year stamp with a 12-hour clock, with or without
// seconds, or ISO 8601 to the second with or without an offset, as the
// wall time written.
std::optional<long long> game_start_wall_time(const std::string& text) {
  if (const auto arena = parse_arena_time(text)) return arena;
  // The last blank stands before AM or PM, and a single colon ahead of it means the seconds are
  // absent. "3/7/2026 9:05 PM" is tried again as "3/7/2026 9:05:00 PM".
  const std::size_t blank = text.rfind(' ');
  if (blank != std::string::npos && blank > 0 &&
      std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(blank), ':') == 1) {
    std::string with_seconds = text;
    with_seconds.insert(blank, ":00");
    if (const auto arena = parse_arena_time(with_seconds)) return arena;
  }
  // Nineteen characters is the length of "2026-03-07T21:05:00"; a shorter stamp, or one with a
  // fraction, gives none and the caller shows its text unchanged.
  if (const auto iso = parse_iso_date_time(text);
      iso && iso->microseconds == 0 && text.size() >= 19 && text.find('.') == std::string::npos)
    return iso->naive_seconds;
  return std::nullopt;
}

}  // namespace

std::string format_label(std::string_view format_id) { return table_label(FORMAT_LABELS, format_id, "Unknown Format"); }

std::string play_mode_label(std::string_view play_mode) {
  return table_label(PLAY_MODE_LABELS, play_mode, "Unknown Mode");
}

std::string saved_briefing_title(const Json& briefing) {
  const std::string text = text_member(briefing, "readable_markdown");
  std::size_t start = 0;
  // The last line sets start to size + 1, which ends the loop; empty text gets one pass over an
  // empty line.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The blank at index 1 restricts this to top-level headings: "## Notes" fails on its second
    // '#'. A heading with only white space after the mark is passed over and the search goes on.
    if (line.size() > 2 && line[0] == '#' && line[1] == ' ') {
      std::string title = strip_white_space(line.substr(2));
      if (!title.empty()) return title;
    }
    start = end + 1;
  }
  return "Saved deck";
}

std::string saved_revision_choice_label(const Json& revision, const Json& briefing, const date::time_zone* zone) {
  std::string label = saved_briefing_title(briefing) + " · " + format_label(text_member(revision, "format_id"));
  std::string saved = strip_white_space(text_member(revision, "selected_at_utc"));
  if (saved.empty()) saved = strip_white_space(text_member(revision, "created_at_utc"));
  if (!saved.empty()) label += " · Saved " + local_timestamp_display(saved, zone);
  return label;
}

std::vector<std::string> unique_labels(const std::vector<std::string>& labels) {
  std::set<std::string> taken;
  std::vector<std::string> unique;
  unique.reserve(labels.size());
  for (const std::string& base : labels) {
    std::string label = base;
    // The number is added to the original label, not to the last attempt, and each result is
    // checked against those already given out. {"A", "A", "A (2)"} becomes "A", "A (2)", "A (2)
    // (2)".
    for (int number = 2; taken.count(label) != 0; ++number) label = base + " (" + std::to_string(number) + ")";
    taken.insert(label);
    unique.push_back(std::move(label));
  }
  return unique;
}

std::string debrief_game_label(const Json& row) {
  std::vector<std::string> parts;
  const std::string started = strip_white_space(text_member(row, "started_at"));
  if (started.empty()) {
    parts.emplace_back("Date unknown");
  } else if (const auto wall = game_start_wall_time(started)) {
    parts.push_back(minute_display(*wall));
  } else {
    parts.push_back(started);
  }
  if (const auto game = split_game_id(text_member(row, "game_id"))) {
    // Leading zeros are dropped, so "007" shows as 7; a number made only of zeros shows as 0.
    const std::size_t first = game->second.find_first_not_of('0');
    parts.push_back("Match Game " + (first == std::string::npos ? std::string("0") : game->second.substr(first)));
  }
  const std::string outcome = strip_white_space(text_member(row, "outcome"));
  parts.push_back(outcome.empty() ? std::string("Result Unknown") : capitalized_words(outcome));
  std::string label;
  for (const std::string& part : parts) label += (label.empty() ? "" : " · ") + part;
  return label;
}

// The stored match_id wins over the game id. Without one, "abc:g2" gives "abc", while ":g2" has
// nothing before the mark and gives none.
std::optional<std::string> debrief_match_key(const Json& row) {
  const std::string match_id = strip_white_space(text_member(row, "match_id"));
  if (!match_id.empty()) return match_id;
  if (const auto game = split_game_id(text_member(row, "game_id"))) {
    std::string key = strip_white_space(game->first);
    if (!key.empty()) return key;
  }
  return std::nullopt;
}

}  // namespace tovrin
