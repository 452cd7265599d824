/*
 * Turns stored profile rows, card lookup records and saved snapshots into labels, status records
 * and texts ready for display. The functions keep no state between calls, so they may be called in
 * any order. profile_choices makes the profile ids through profile_scope_id; collection_status
 * loads the snapshot for such an id and builds its detail sentence from the small text helpers and
 * local_timestamp_display. request_text_after_format_change relies on its caller to hand back the
 * suggestion it returned last time.
 */
#include "deckworks/collection/deckworks_presentation.h"

#include <date/date.h>
#include <date/tz.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <unordered_map>

#include "carddata/card_lookup.h"
#include "common/clock.h"
#include "common/unicode_text.h"
#include "deckworks/collection/collection_csv_import.h"
#include "deckworks/collection/collection_snapshots.h"

namespace tovrin {

namespace {

constexpr std::string_view MIDDLE_DOT = "\xC2\xB7";

// 1234567 -> "1,234,567".
std::string with_thousands(std::int64_t value) {
  const std::string digits = std::to_string(value < 0 ? -value : value);
  std::string out = value < 0 ? "-" : "";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before a digit when the digits left, this one included, are a multiple of
    // three: with seven digits that is at i = 1 (six left) and i = 4 (three left). Without i > 0,
    // "123456" would start with a comma.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// A value that is not a whole number, such as a float or a text, counts as 0, so callers cannot
// tell it from a stored 0.
std::int64_t count_of(const Json& summary, std::string_view key) {
  const Json& value = json_member(summary, key);
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return 0;
}

std::string plural(std::int64_t count, std::string_view word) {
  std::string out(word);
  if (count != 1) out += 's';
  return out;
}

// The friendly label wins over the player name. A blank candidate is passed over like an absent
// one, and the result is stripped, so outer white space plays no part when profile_choices
// compares labels.
std::string first_label(const ArenaProfileRow& row) {
  for (const std::optional<std::string>* candidate : {&row.friendly_label, &row.player_name}) {
    if (*candidate && has_visible_text(**candidate)) return strip_white_space(**candidate);
  }
  return "Arena Profile";
}

std::string shown_as_is(std::string_view trimmed) {
  std::string out;
  for (char c : trimmed) {
    if (c == 'T') {
      out += ' ';
    } else if (c == 'Z') {
      out += " UTC";
    } else {
      out += c;
    }
  }
  return out;
}

// A card record's value as text: card data writes collector numbers as
// texts, but a number must not make a card unresolvable.
std::optional<std::string> record_text(const Json& record, std::string_view key) {
  const Json& value = json_member(record, key);
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number()) return write_json(value, {});
  return std::nullopt;
}

constexpr std::array<std::string_view, 12> MONTHS = {"January",   "February", "March",    "April",
                                                     "May",       "June",     "July",     "August",
                                                     "September", "October",  "November", "December"};

// limited_request_suggestion swaps the first "Draft" in this text for "Sealed". The word has to
// stay here: without it, find gives npos and replace throws std::out_of_range.
const std::string DRAFT_SUGGESTION =
    "Build the strongest 40-card Draft deck from this imported pool. Use only cards and quantities in the Arena "
    "export, plus ordinary basic lands as needed. Include a mana base and briefly explain the key inclusions and "
    "cuts.";

}  // namespace

std::string profile_scope_id(std::int64_t profile_number) { return "arena-profile:" + std::to_string(profile_number); }

std::string profile_scope_id(const Json& profile_number) {
  // JSON keeps large whole numbers unsigned; booleans and floats are no
  // numbers of a profile.
  if (profile_number.is_number_unsigned()) {
    return "arena-profile:" + std::to_string(profile_number.get<std::uint64_t>());
  }
  // is_number_integer is true for unsigned values too, so this test comes second; in the other
  // order 2^63 would be read as a negative number.
  if (profile_number.is_number_integer()) return profile_scope_id(profile_number.get<std::int64_t>());
  throw DeckworksPresentationError("Arena profile ID must be an integer.");
}

std::vector<ProfileChoice> profile_choices(const std::vector<ArenaProfileRow>& rows) {
  std::vector<std::string> labels;
  std::unordered_map<std::string, int> uses;
  for (const ArenaProfileRow& row : rows) {
    labels.push_back(first_label(row));
    // Counting finishes before any label is built, so the first of two equal labels is marked as
    // well. "Main" (profile 3) and "MAIN" (profile 7) share one folded key and become "Main ·
    // Profile 3" and "MAIN · Profile 7". Rows without a usable name meet the same way under "Arena
    // Profile".
    ++uses[case_folded(labels.back())];
  }
  std::vector<ProfileChoice> choices;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::string label = labels[i];
    if (uses[case_folded(label)] > 1) {
      label += " ";
      label += MIDDLE_DOT;
      label += " Profile " + std::to_string(rows[i].profile_id);
    }
    choices.push_back({profile_scope_id(rows[i].profile_id), rows[i].profile_id, std::move(label)});
  }
  return choices;
}

CollectionDefinitions collection_definitions(const CardLookup& lookup) {
  CollectionDefinitions definitions;
  definitions.reserve(lookup.cards().size());
  for (const auto& [key, record] : lookup.cards()) {
    const std::optional<std::int64_t> arena_id = parse_csv_integer(key);
    if (!arena_id) continue;
    CollectionDefinition definition;
    definition.name = record_text(record, "name");
    definition.logical_card_id = record_text(record, "oracle_id");
    definition.printing_id = record_text(record, "scryfall_id");
    definition.set = record_text(record, "set");
    definition.collector_number = record_text(record, "collector_number");
    // If two keys read as the same number, the record met first stays and the later one is
    // dropped.
    definitions.try_emplace(*arena_id, std::move(definition));
  }
  return definitions;
}

CollectionStatus collection_status(const std::filesystem::path& data_root, std::string_view profile_id,
                                   const date::time_zone* zone) {
  CollectionStatus status;
  std::optional<Json> snapshot;
  try {
    // Only a CollectionStorageError becomes a status; any other exception passes on to the caller.
    // Both early returns leave ready false and snapshot empty.
    snapshot = load_current_collection_snapshot(data_root, profile_id);
  } catch (const CollectionStorageError& error) {
    status.state = "needs_attention";
    status.headline = "Saved collection needs attention";
    status.detail = error.what();
    return status;
  }
  if (!snapshot) {
    status.state = "missing";
    status.headline = "No collection saved for this Arena profile";
    status.detail = "Choose a collection CSV below. You can review its summary before anything is saved.";
    return status;
  }
  const Json& summary = json_member(*snapshot, "normalization_summary");
  const std::int64_t usable_copies = count_of(summary, "usable_copies");
  const std::int64_t usable_ids = count_of(summary, "usable_ids");
  const std::size_t messages = json_member(*snapshot, "validation_messages").size();
  // Readiness rests on unresolved_records alone. Validation messages do not lower it, so
  // "Collection ready" can stand above "2 warnings need review."
  status.ready = count_of(summary, "unresolved_records") == 0;
  status.state = status.ready ? "ready" : "limited";
  status.headline = status.ready ? "Collection ready" : "Some cards need attention";
  status.detail = with_thousands(usable_copies) + " cards across " + with_thousands(usable_ids) + " different Arena " +
                  plural(usable_ids, "card") + ". Saved " +
                  local_timestamp_display(json_member(*snapshot, "captured_at_utc").is_string()
                                              ? json_member(*snapshot, "captured_at_utc").get_ref<const std::string&>()
                                              : std::string(),
                                          zone) +
                  ". ";
  status.detail += messages == 0 ? std::string("Ready to use.")
                                 : std::to_string(messages) + " " +
                                       plural(static_cast<std::int64_t>(messages), "warning") + " need review.";
  // Moved last, because the lines above still read members of *snapshot.
  status.snapshot = std::move(snapshot);
  return status;
}

std::string local_timestamp_display(std::string_view stored, const date::time_zone* zone) {
  const std::string trimmed = strip_white_space(stored);
  const std::optional<IsoDateTime> parsed = parse_iso_date_time(trimmed);
  // Without an offset the instant is unknown, so such a time is not converted:
  // "2026-03-05T21:07:03" shows as "2026-03-05 21:07:03". This check also has to precede the
  // dereference of instant() below.
  if (!parsed || !parsed->offset_seconds) return shown_as_is(trimmed);
  const auto instant = std::chrono::floor<std::chrono::seconds>(*parsed->instant());
  if (!zone) zone = device_time_zone();
  // Seconds since the epoch on the zone's wall clock (UTC without a zone
  // database).
  const std::chrono::seconds wall = zone ? zone->to_local(instant).time_since_epoch() : instant.time_since_epoch();
  // sys_seconds merely carries the wall-clock count here, so that the date library can split it;
  // it is no longer a UTC instant. floor gives the start of the day even before 1970, which leaves
  // 0 to 86399 seconds for the clock: 76023 is 21:07:03, shown as 9:07:03 PM.
  const date::sys_days day = std::chrono::floor<date::days>(date::sys_seconds(wall));
  const date::year_month_day ymd(day);
  const date::hh_mm_ss<std::chrono::seconds> clock(wall - day.time_since_epoch());
  const int hour = static_cast<int>(clock.hours().count());
  // Hours 0 and 12 both show as 12, told apart by AM and PM; 13 shows as 1.
  const int hour12 = hour % 12 == 0 ? 12 : hour % 12;
  char time_text[16];
  std::snprintf(time_text, sizeof time_text, "%d:%02d:%02d %s", hour12, static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()), hour < 12 ? "AM" : "PM");
  return std::string(MONTHS[static_cast<unsigned>(ymd.month()) - 1]) + " " +
         std::to_string(static_cast<unsigned>(ymd.day())) + ", " + std::to_string(static_cast<int>(ymd.year())) +
         " at " + time_text;
}

std::string limited_request_suggestion(std::string_view format_id) {
  if (format_id == "draft") return DRAFT_SUGGESTION;
  if (format_id == "sealed") {
    std::string text = DRAFT_SUGGESTION;
    text.replace(text.find("Draft"), 5, "Sealed");
    return text;
  }
  return "";
}

RequestTextChange request_text_after_format_change(std::string_view current_text,
                                                   const std::optional<std::string>& automatic_suggestion,
                                                   std::string_view new_format_id) {
  // A text is the player's own when it is not blank and differs from the suggestion in force by
  // even one character. It is returned with no suggestion, so from then on it is kept even if it
  // happens to match one.
  if (has_visible_text(current_text) && (!automatic_suggestion || current_text != *automatic_suggestion)) {
    return {std::string(current_text), std::nullopt};
  }
  std::string suggestion = limited_request_suggestion(new_format_id);
  if (suggestion.empty()) return {"", std::nullopt};
  // The same text goes out twice: once to show, once for the caller to pass back at the next
  // format change, where it proves the text untouched.
  return {suggestion, suggestion};
}

}  // namespace tovrin
