/*
 * Joins each usable holding of a collection snapshot with its card lookup record and returns the
 * sorted rows of the workbook. A row first takes name, set, number, copies and Arena id from the
 * holding; fill_card_facts then adds what the lookup record knows and picks the category sheet.
 * Holdings without a record stay in the result under "Unknown Definitions". Cards with several
 * faces fall back to their faces' values where the record has none of its own.
 */
#include "deckworks/collection_workbook.h"

#include <algorithm>
#include <tuple>

#include "common/text.h"
#include "common/unicode_text.h"

namespace tovrin {

namespace {

constexpr std::string_view COLOR_LETTERS = "WUBRG";
constexpr std::array<const char*, 5> COLOR_SHEETS = {"White", "Blue", "Black", "Red", "Green"};

// An empty result stands for a missing key, a value that is not a string, and blank text alike, so
// callers test for empty() alone.
std::string text_member(const Json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? trimmed(found->get_ref<const std::string&>()) : std::string();
}

// Returns a reference into `record`, or to a shared empty array, so callers can loop without a
// check. The record must outlive the loop.
const Json& faces_of(const Json& record) {
  static const Json none = Json::array();
  const auto found = record.find("faces");
  return found != record.end() && found->is_array() ? *found : none;
}

// The record's own value, else its faces' values joined by " // ", named
// by face where `named` (type lines and rules texts, not mana costs).
std::string face_value(const Json& record, const char* key, bool named) {
  std::string own = text_member(record, key);
  if (!own.empty()) return own;
  std::string joined;
  for (const Json& face : faces_of(record)) {
    const std::string value = text_member(face, key);
    // Faces without a value add neither text nor separator. Two faces A and B with type lines
    // "Instant" and "Land" give "A: Instant // B: Land" when named.
    if (value.empty()) continue;
    if (!joined.empty()) joined += " // ";
    const std::string face_name = text_member(face, "name");
    if (named && !face_name.empty()) joined += face_name + ": ";
    joined += value;
  }
  return joined;
}

std::string letters_of(const Json& list) {
  std::string letters;
  if (!list.is_array()) return letters;
  for (const Json& entry : list) {
    // One-character strings pass; a spelled-out entry such as "Blue" is dropped.
    if (entry.is_string() && entry.get_ref<const std::string&>().size() == 1) letters += entry.get<std::string>();
  }
  return letters;
}

// The colour letters among `found`, in the order W, U, B, R, G.
std::string ordered_colors(const std::string& found) {
  std::string kept;
  // Looping over the fixed letters also removes duplicates and unknown letters: "GWG" becomes
  // "WG".
  for (const char c : COLOR_LETTERS) {
    if (found.find(c) != std::string::npos) kept.push_back(c);
  }
  return kept;
}

std::string joined_letters(const std::string& letters) {
  if (letters.empty()) return "Colorless";
  std::string text;
  for (const char c : letters) {
    if (!text.empty()) text += ", ";
    text.push_back(c);
  }
  return text;
}

// A missing half stays blank: power "2" without a toughness gives "2/".
std::string power_toughness_of(const Json& object) {
  const std::string power = text_member(object, "power");
  const std::string toughness = text_member(object, "toughness");
  return power.empty() && toughness.empty() ? std::string() : power + "/" + toughness;
}

// Raises ASCII lower-case letters at word starts and turns underscores into spaces: "very_rare"
// becomes "Very Rare". Other letters keep their case.
std::string capitalised_words(std::string text) {
  bool start = true;
  for (char& c : text) {
    if (start && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    start = c == ' ' || c == '_' || c == '-';
    if (c == '_') c = ' ';
  }
  return text;
}

// Expects a row already filled from its holding. The record's name replaces the holding's, while
// its set and collector number are used only where the holding gave none.
void fill_card_facts(CollectionWorkbookRow& row, const Json& record) {
  const std::string name = text_member(record, "name");
  if (!name.empty()) row.card_name = name;
  const auto cmc = record.find("cmc");
  if (cmc != record.end() && cmc->is_number()) row.mana_value = cmc->get<double>();
  row.mana_cost = face_value(record, "mana_cost", false);
  row.type_line = face_value(record, "type_line", true);
  row.rules_text = face_value(record, "oracle_text", true);
  row.rarity = capitalised_words(text_member(record, "rarity"));

  std::string colors = letters_of(record.value("colors", Json::array()));
  if (colors.empty()) {
    for (const Json& face : faces_of(record)) colors += letters_of(face.value("colors", Json::array()));
  }
  // Must run before the category is chosen, which counts these letters. Two blue faces give "UU",
  // reduced here to "U", so the card goes to Blue and not to Multicolor.
  colors = ordered_colors(colors);
  row.colors = joined_letters(colors);
  row.color_identity = joined_letters(ordered_colors(letters_of(record.value("color_identity", Json::array()))));

  row.power_toughness = power_toughness_of(record);
  if (row.power_toughness.empty()) {
    for (const Json& face : faces_of(record)) {
      const std::string face_pt = power_toughness_of(face);
      if (face_pt.empty()) continue;
      if (!row.power_toughness.empty()) row.power_toughness += " // ";
      row.power_toughness += face_pt;
    }
  }
  if (row.set.empty()) row.set = ascii_upper(text_member(record, "set"));
  if (row.collector_number.empty()) row.collector_number = text_member(record, "collector_number");
  row.definition_status = row.rules_text.empty() ? "Resolved without rules text" : "Resolved";

  bool land = row.type_line.find("Land") != std::string::npos;
  for (const Json& face : faces_of(record)) land = land || text_member(face, "type_line").find("Land") != std::string::npos;
  // Lands are tested first, so a land that also has colours still goes to the Lands sheet, as does
  // a card with a land on one face.
  if (land) {
    row.category = "Lands";
  } else if (colors.size() > 1) {
    row.category = "Multicolor";
  } else if (colors.empty()) {
    row.category = "Colorless";
  } else {
    // COLOR_SHEETS follows the order of COLOR_LETTERS: "R" is at index 3, which is "Red".
    // ordered_colors keeps only these letters, so find succeeds.
    row.category = COLOR_SHEETS[COLOR_LETTERS.find(colors.front())];
  }
}

}  // namespace

std::vector<CollectionWorkbookRow> collection_workbook_rows(const Json& snapshot, const CardLookup& lookup) {
  std::vector<const Json*> holdings;
  try {
    holdings = usable_collection_holdings(snapshot);
  } catch (const CollectionExportRefusal& refusal) {
    throw CollectionXlsxExportError(refusal.what());
  }
  std::vector<CollectionWorkbookRow> rows;
  rows.reserve(holdings.size());
  for (const Json* holding : holdings) {
    CollectionWorkbookRow row;
    row.card_name = card_ref_text(*holding, "canonical_name");
    if (row.card_name.empty()) row.card_name = "Unknown Card";
    row.set = ascii_upper(card_ref_text(*holding, "set_code"));
    row.collector_number = card_ref_text(*holding, "collector_number");
    row.owned_copies = holding_usable_quantity(*holding);
    row.arena_id = holding_arena_id(*holding);
    // A negative id means the holding has none, so no lookup is made and the row takes the unknown
    // branch below.
    const Json* record = row.arena_id < 0 ? nullptr : lookup.get(row.arena_id);
    if (record != nullptr && record->is_object()) {
      fill_card_facts(row, *record);
    } else {
      row.definition_status = "Unknown definition";
      row.category = "Unknown Definitions";
    }
    rows.push_back(std::move(row));
  }
  const auto key = [](const CollectionWorkbookRow& row) {
    return std::make_tuple(case_folded(row.card_name), case_folded(row.set), case_folded(row.collector_number),
                           row.arena_id);
  };
  // Each folded key is computed once and paired with its row's index. The index settles equal
  // keys, so such rows keep their snapshot order although std::sort is not stable.
  std::vector<std::pair<decltype(key(rows.front())), std::size_t>> order;
  for (std::size_t i = 0; i < rows.size(); ++i) order.emplace_back(key(rows[i]), i);
  std::sort(order.begin(), order.end());
  std::vector<CollectionWorkbookRow> sorted;
  sorted.reserve(rows.size());
  // Each index occurs once in `order`, so no row is moved from twice.
  for (const auto& entry : order) sorted.push_back(std::move(rows[entry.second]));
  return sorted;
}

}  // namespace tovrin
