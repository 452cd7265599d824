/*
 * Composes the one-line labels that name a note or a game in a list, from JSON records whose
 * members may be missing. A note's label looks up its game's label by id in a map from the caller
 * and may rewrite the number inside it, so it depends on the "Game <number>" wording that
 * game_label produces. Dates are tried as a plain ISO date first and then through parse_note_time,
 * and are shown as month/day/year. Members that can't be used lead to a default word or are left
 * out, not to an error.
 */
#include "desktop/notes/note_labels.h"

#include <chrono>

#include "common/unicode_text.h"
#include "state/note_store.h"
#include "state/note_times.h"

namespace tovrin {
namespace {

// A member that is a non-empty text, else none.
std::optional<std::string> text_member(const Json& record, const char* key) {
  if (!record.is_object()) return std::nullopt;
  const auto found = record.find(key);
  if (found == record.end() || !found->is_string()) return std::nullopt;
  std::string value = found->get<std::string>();
  if (value.empty()) return std::nullopt;
  return value;
}

// A whole number member (a JSON integer, or a text of digits), else none.
std::optional<std::int64_t> whole_member(const Json& record, const char* key) {
  if (!record.is_object()) return std::nullopt;
  const auto found = record.find(key);
  if (found == record.end()) return std::nullopt;
  if (found->is_number_integer()) return found->get<std::int64_t>();
  // A float counts only when it has no fraction: 3.0 gives 3, while 3.5 gives none.
  if (found->is_number_float()) {
    const double value = found->get<double>();
    if (value == static_cast<double>(static_cast<std::int64_t>(value))) return static_cast<std::int64_t>(value);
  }
  return std::nullopt;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "YYYY-M-D" as a calendar date, none unless the whole text is one.
std::optional<std::chrono::year_month_day> iso_calendar_date(std::string_view text) {
  std::size_t pos = 0;
  auto digits = [&](std::size_t least, std::size_t most) -> std::optional<int> {
    const std::size_t start = pos;
    int value = 0;
    while (pos < text.size() && pos - start < most && is_digit(text[pos])) value = value * 10 + (text[pos++] - '0');
    if (pos - start < least) return std::nullopt;
    return value;
  };
  const auto year = digits(4, 4);
  // The bounds test comes before text[pos++], which both checks the dash and steps over it.
  if (!year || pos >= text.size() || text[pos++] != '-') return std::nullopt;
  const auto month = digits(1, 2);
  if (!month || pos >= text.size() || text[pos++] != '-') return std::nullopt;
  const auto day = digits(1, 2);
  // The position must be at the very end, so a date followed by a time is refused here and left to
  // the callers' second attempt.
  if (!day || pos != text.size()) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  // Digits alone allow days that don't exist, such as 30 February; ok() rules them out.
  if (!date.ok()) return std::nullopt;
  return date;
}

std::string month_day_year(const std::chrono::year_month_day& date) {
  return std::to_string(static_cast<unsigned>(date.month())) + "/" + std::to_string(static_cast<unsigned>(date.day())) +
         "/" + std::to_string(static_cast<int>(date.year()));
}

std::chrono::year_month_day date_of_wall_seconds(long long seconds) {
  // The day number is taken as days since 1970-01-01, and no time zone is applied here.
  return std::chrono::year_month_day{std::chrono::sys_days(std::chrono::days(wall_day(seconds)))};
}

// The date of an ISO date ("2026-03-01") or ISO date and time, with or
// without an offset; none for anything else (Arena's stamps included).
std::optional<std::chrono::year_month_day> iso_date_of(std::string_view text) {
  if (const auto date = iso_calendar_date(text)) return date;
  // Keeps stamps of other shapes away from parse_note_time: "3/1/2026 10:00" has a 2 at position
  // 4, where an ISO date has its dash. stamp_date has no such test and lets them through.
  if (text.size() < 11 || !is_digit(text[0]) || text[4] != '-') return std::nullopt;
  const auto seconds = parse_note_time(text);
  if (!seconds) return std::nullopt;
  return date_of_wall_seconds(*seconds);
}

// The date a game's start stamp names: ISO forms first, then Arena's.
std::optional<std::chrono::year_month_day> stamp_date(const std::string& stamp) {
  const std::string text = strip_white_space(stamp);
  if (const auto date = iso_calendar_date(text)) return date;
  const auto seconds = parse_note_time(text);
  if (!seconds) return std::nullopt;
  return date_of_wall_seconds(*seconds);
}

std::string number_text(const Json& value) {
  // dump() would put quotes around a text, so texts are returned directly.
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

}  // namespace

std::optional<std::string> note_type_label(std::string_view note_type) {
  for (const auto& [type, label] : NOTE_TYPE_LABELS) {
    if (type == note_type) return std::string(label);
  }
  return std::nullopt;
}

// Gives a label for any type: the known one if there is one, "Other" for an empty type, and
// otherwise the type itself with underscores turned into blanks before the words are capitalized.
std::string note_type_text(std::string_view note_type) {
  if (auto label = note_type_label(note_type)) return *label;
  if (note_type.empty()) return "Other";
  std::string spaced(note_type);
  for (char& c : spaced) {
    if (c == '_') c = ' ';
  }
  return capitalized_words(spaced);
}

// The caller's index takes precedence over the record's own game_number, and 0 counts as not given
// in both. An index of 0 with game_number 4 gives "Game 4"; with neither, the label says "Game ?".
std::string game_label(const Json& game, std::optional<std::int64_t> index) {
  std::string number = "?";
  if (index && *index != 0) {
    number = std::to_string(*index);
  } else if (const auto game_number = whole_member(game, "game_number"); game_number && *game_number != 0) {
    number = std::to_string(*game_number);
  }
  const std::string result = capitalized_words(text_member(game, "outcome").value_or("Unknown"));
  std::string opponent = text_member(game, "opponent_name").value_or("Unknown Opponent");
  // The commander is left out when it equals the opponent's name, which would otherwise appear
  // twice.
  if (const auto commander = text_member(game, "opponent_commander"); commander && *commander != opponent) {
    opponent += " - " + *commander;
  }
  std::string label = "Game " + number + " — " + result + " vs " + opponent;
  if (const auto started = text_member(game, "started_at")) {
    // A stamp that can't be read leaves the label without a date instead of failing.
    if (const auto date = stamp_date(*started)) label = month_day_year(*date) + " · " + label;
  }
  return label;
}

// Counts code points, not bytes, so the cut can't split a multi-byte character. The marker comes
// on top of the limit: with 5 characters, "abcde" stays whole and "abcdef" becomes "abcde ...
// [preview]".
std::string text_preview(std::string_view text, std::size_t characters) {
  const std::u32string collapsed = utf8_code_points(collapse_white_space(text));
  if (collapsed.size() <= characters) return utf8_text(collapsed);
  return utf8_text(std::u32string_view(collapsed).substr(0, characters)) + " ... [preview]";
}

std::string note_label(const Json& note, const std::unordered_map<std::string, std::string>* game_labels) {
  // Only an explicit false makes a note "Local Only"; a missing or null member counts as included.
  const bool included = !note.is_object() || !note.contains("include_in_export") ||
                        note["include_in_export"].is_null() || note["include_in_export"] != Json(false);
  const std::string game_id = note.is_object() && note.contains("game_id") ? id_text(note["game_id"]) : "";
  // Without a saved confidence the status follows from the game id: "unattached" when there is
  // none, "high" when there is one.
  const std::string status =
      capitalized_words(text_member(note, "association_confidence").value_or(game_id.empty() ? "unattached" : "high"));

  std::string game;
  if (game_labels != nullptr && !game_id.empty()) {
    if (const auto found = game_labels->find(game_id); found != game_labels->end()) game = found->second;
  }
  // "Saved Game" stands for a note that has a game id but no label for it, either because no map
  // was passed or because the id is not in it.
  if (game.empty()) game = game_id.empty() ? "Unattached Note" : "Saved Game";
  std::string session;
  // The session number also replaces the number in the game's label, so one line doesn't show two
  // different numbers. With session number 12, "Game 3" becomes "Game 12", followed by " · Session
  // Game 12".
  if (const auto number = whole_member(note, "session_game_number"); number && *number != 0) {
    const std::string n = std::to_string(*number);
    // Looks for the first "Game " that has digits after it and changes only that one. For "Game 3"
    // the match is at 0 and the digits end at 6, so one character at position 5 is replaced.
    for (std::size_t at = game.find("Game "); at != std::string::npos; at = game.find("Game ", at + 1)) {
      std::size_t end = at + 5;
      while (end < game.size() && is_digit(game[end])) ++end;
      if (end > at + 5) {
        game.replace(at + 5, end - at - 5, n);
        break;
      }
    }
    session = " · Session Game " + n;
  }
  std::string turn;
  // Only null or a missing member hides the turn; turn 0 is shown.
  if (note.is_object() && note.contains("turn_number") && !note["turn_number"].is_null()) {
    turn = " · Turn " + number_text(note["turn_number"]);
  }
  const std::string kind = note_type_text(text_member(note, "note_type").value_or(""));

  std::string date = "Date unknown";
  // text_member treats an empty text as none, so an empty created_at also falls back to timestamp.
  const auto stamp = text_member(note, "created_at") ? text_member(note, "created_at") : text_member(note, "timestamp");
  if (stamp) {
    if (const auto iso = iso_date_of(*stamp)) {
      date = month_day_year(*iso);
    } else {
      // A stamp in another form is shown as it is, cut to ten code points; a shorter one is kept
      // whole. The view refers to a temporary that lives until the end of this statement, so it
      // must not be stored.
      date = utf8_text(std::u32string_view(utf8_code_points(*stamp)).substr(0, 10));
    }
  }
  const std::string preview = text_preview(text_member(note, "text").value_or(""));
  return "[" + std::string(included ? "AI Included" : "Local Only") + "] | [" + status + " association] | Note " +
         date + " | " + game + session + turn + " | " + kind + " | " + preview;
}

// Accepts a date alone, without a time, and a month or day of one digit: "2026-3-1" is valid.
bool valid_iso_date(std::string_view text) { return iso_calendar_date(text).has_value(); }

}  // namespace tovrin
