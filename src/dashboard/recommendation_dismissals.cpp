/*
 * Checks a posted dismissal and merges it into a JSON map on disk. `check_dismissal` turns the
 * request body into a record, and `save_dismissal` trusts that record's scope and key parts
 * without testing them again, so the check has to come first. Saving reads the whole map, changes
 * it and writes it all back; two overlapping saves would lose one of the changes, which is why
 * callers must serialise them.
 */
#include "dashboard/recommendation_dismissals.h"

#include <array>
#include <string_view>
#include <system_error>

#include "common/files.h"
#include "common/unicode_text.h"

namespace tovrin {
namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 6> DISMISSAL_KEYS = {"card",  "deck",        "note",
                                                            "scope", "dismissedAt", "observations"};
constexpr std::int64_t MAX_OBSERVATIONS = 1000000;

// Limits count code points, not bytes, so a card name with accented letters is not cut short by
// its UTF-8 length.
std::size_t text_characters(const std::string& text) { return utf8_code_points(text).size(); }

// A text member of 1..max (or 0..max when optional) characters.
bool text_member(const Json& body, const char* key, std::size_t min, std::size_t max, std::string* out) {
  // A missing member passes only when `min` is 0, and `out` is then emptied. A member that is
  // present but null is no string and fails even when optional.
  if (!body.contains(key)) {
    if (min > 0) return false;
    out->clear();
    return true;
  }
  const Json& value = body.at(key);
  if (!value.is_string()) return false;
  *out = value.get<std::string>();
  const std::size_t length = text_characters(*out);
  return length >= min && length <= max;
}

// Deck "Izzet", scope "all" and card "Shock" give "Izzet|all|Shock". The parts stay distinct
// because the check refuses "|" in deck and card.
std::string dismissal_key(const std::string& deck, const std::string& scope, const std::string& card) {
  return deck + "|" + scope + "|" + card;
}

}  // namespace

DismissalCheck check_dismissal(const Json& body, DismissalRecord* record) {
  // Unknown keys are looked for before any value is read, so a body with both an unknown key and a
  // bad value reports unsupported_fields.
  for (const auto& [key, value] : body.items()) {
    bool known = false;
    for (const std::string_view allowed : DISMISSAL_KEYS) known = known || key == allowed;
    if (!known) return DismissalCheck::unsupported_fields;
  }
  // Values are gathered in a local record, so the caller's record stays untouched when a later
  // member fails.
  DismissalRecord checked;
  if (!text_member(body, "deck", 1, MAX_DISMISSAL_DECK, &checked.deck)) return DismissalCheck::invalid;
  if (!text_member(body, "card", 1, 200, &checked.card)) return DismissalCheck::invalid;
  if (checked.deck.find('|') != std::string::npos || checked.card.find('|') != std::string::npos) {
    return DismissalCheck::invalid;
  }
  if (!text_member(body, "scope", 1, 7, &checked.scope) ||
      (checked.scope != "all" && checked.scope != "restore" && checked.scope != "version")) {
    return DismissalCheck::invalid;
  }
  if (body.contains("observations")) {
    const Json& observations = body.at("observations");
    // Refuses fractions as well as text and booleans: 3.0 is stored as a floating-point number and
    // fails although its value is whole.
    if (!observations.is_number_integer()) return DismissalCheck::invalid;
    // A value held as unsigned is compared in its own type first, so the cast to a signed number
    // only happens at or below 1,000,000 and cannot overflow. The other branch handles signed
    // values, where negatives have to be refused too.
    if (observations.is_number_unsigned()) {
      if (observations.get<std::uint64_t>() > static_cast<std::uint64_t>(MAX_OBSERVATIONS)) {
        return DismissalCheck::invalid;
      }
      checked.observations = static_cast<std::int64_t>(observations.get<std::uint64_t>());
    } else {
      checked.observations = observations.get<std::int64_t>();
      if (checked.observations < 0 || checked.observations > MAX_OBSERVATIONS) return DismissalCheck::invalid;
    }
  }
  if (!text_member(body, "dismissedAt", 0, 50, &checked.dismissed_at)) return DismissalCheck::invalid;
  if (!text_member(body, "note", 0, 300, &checked.note)) return DismissalCheck::invalid;
  // With a null `record` the body is only checked.
  if (record != nullptr) *record = std::move(checked);
  return DismissalCheck::valid;
}

Json read_dismissals(const fs::path& file) {
  try {
    Json stored = read_json_file(file.string());
    if (stored.is_object()) return stored;
  } catch (const std::exception&) {
    // Missing, unreadable or malformed: the next save replaces it.
  }
  return Json::object();
}

Json dismissals_of_deck(const Json& dismissals, const std::optional<std::string>& deck) {
  if (!deck) return dismissals;
  // The "|" belongs to the prefix, so deck "Red" does not pick up the entries of "Red Aggro".
  const std::string prefix = *deck + "|";
  Json selected = Json::object();
  for (const auto& [key, value] : dismissals.items()) {
    if (key.rfind(prefix, 0) == 0) selected[key] = value;
  }
  return selected;
}

void save_dismissal(const fs::path& file, const DismissalRecord& record) {
  Json dismissals = read_dismissals(file);
  // "restore" is a command and never becomes part of a stored key. Erasing a key that is not there
  // does nothing, so restoring a card that was not dismissed is harmless.
  if (record.scope == "restore") {
    dismissals.erase(dismissal_key(record.deck, "version", record.card));
    dismissals.erase(dismissal_key(record.deck, "all", record.card));
  } else {
    Json entry = Json::object();
    entry["scope"] = record.scope;
    entry["observations"] = record.observations;
    entry["dismissedAt"] = record.dismissed_at;
    entry["note"] = record.note;
    // Overwrites an earlier entry with the same deck, scope and card. The other scope has its own
    // key, so a card can hold a "version" and an "all" entry together.
    dismissals[dismissal_key(record.deck, record.scope, record.card)] = std::move(entry);
  }
  fs::create_directories(file.parent_path());
  atomic_replace(file, report_json(dismissals, false));
}

}  // namespace tovrin
