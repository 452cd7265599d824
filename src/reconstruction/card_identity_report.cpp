#include "reconstruction/card_identity_report.h"

#include <array>
#include <climits>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <simdjson.h>

#include "common/files.h"
#include "common/log_json.h"
#include "common/simdjson_value.h"

namespace tovrin {

namespace {

struct ObservedField {
  const char* field;
  std::array<std::string_view, 3> sources;  // in order of preference; empty = unused
};

constexpr std::array<ObservedField, 7> OBSERVED_FIELDS = {{
    {"localization_name_id", {"nameId", "titleId", "locNameId"}},
    {"card_types", {"cardTypes", "types", ""}},
    {"subtypes", {"subtypes", "", ""}},
    {"colors", {"colors", "", ""}},
    {"power", {"power", "", ""}},
    {"toughness", {"toughness", "", ""}},
    {"abilities", {"abilities", "uniqueAbilities", ""}},
}};

// A value says something unless it is null, an empty list or an empty map.
bool holds_value(const Json& value) {
  if (value.is_null()) return false;
  if ((value.is_array() || value.is_object()) && value.empty()) return false;
  return true;
}

// The record of the id with one more occurrence counted.
Json& counted_record(RawCardMetadata& metadata, long long id) {
  auto [slot, inserted] = metadata.try_emplace(id);
  Json& record = slot->second;
  if (inserted) {
    record = Json::object();
    record["grpId"] = id;
    record["occurrences"] = 0;
  }
  record["occurrences"] = record["occurrences"].get<long long>() + 1;
  return record;
}

void observe(const Json& map, RawCardMetadata& metadata) {
  const Json& grp = map.find("grpId").value();
  if (!grp.is_number_integer() || grp.is_boolean()) return;
  if (grp.is_number_unsigned() ? grp.get<unsigned long long>() == 0 : grp.get<long long>() <= 0) return;
  if (grp.is_number_unsigned() && grp.get<unsigned long long>() > static_cast<unsigned long long>(LLONG_MAX)) return;
  const long long id = grp.get<long long>();
  Json& record = counted_record(metadata, id);
  for (const ObservedField& field : OBSERVED_FIELDS) {
    for (std::string_view source : field.sources) {
      if (source.empty()) break;
      auto found = map.find(source);
      if (found != map.end() && holds_value(*found)) {
        record[field.field] = *found;
        break;
      }
    }
  }
}

// A map before its values, values in key order, list items in order.
void walk(const Json& value, RawCardMetadata& metadata) {
  if (value.is_object()) {
    if (value.contains("grpId")) observe(value, metadata);
    for (const auto& item : value.items()) walk(item.value(), metadata);
  } else if (value.is_array()) {
    for (const Json& item : value) walk(item, metadata);
  }
}

// --- the same over the SIMD parser's document ---------------------------
//
// Most of the log's card maps sit in game-state messages of tens of
// kilobytes; building each line's JSON tree only to read a few fields of
// its maps cost more than everything else this reader does, so the maps are
// read in the parser's own document and only their observed values become
// JSON.

bool holds_value(simdjson::dom::element value) {
  using simdjson::dom::element_type;
  switch (value.type()) {
    case element_type::NULL_VALUE: return false;
    case element_type::ARRAY: return simdjson::dom::array(value).size() > 0;
    case element_type::OBJECT: return simdjson::dom::object(value).size() > 0;
    default: return true;
  }
}

std::optional<simdjson::dom::element> member(simdjson::dom::object map, std::string_view key) {
  simdjson::dom::element value;
  if (map.at_key(key).get(value) != simdjson::SUCCESS) return std::nullopt;
  return value;
}

void observe(simdjson::dom::object map, simdjson::dom::element grp, RawCardMetadata& metadata) {
  // Whole numbers from 1 to the signed limit, as the tree reader takes them.
  if (grp.type() != simdjson::dom::element_type::INT64) return;
  const std::int64_t id = std::int64_t(grp);
  if (id <= 0) return;
  Json& record = counted_record(metadata, id);
  for (const ObservedField& field : OBSERVED_FIELDS) {
    for (std::string_view source : field.sources) {
      if (source.empty()) break;
      const auto found = member(map, source);
      if (found && holds_value(*found)) {
        record[field.field] = simdjson_to_json(*found);
        break;
      }
    }
  }
}

// A key given twice in one map, where the tree keeps only the last value in
// the first key's place: such a line is read as a tree instead.
bool has_repeated_key(simdjson::dom::object map) {
  std::array<std::string_view, 64> seen;
  std::size_t count = 0;
  for (const auto field : map) {
    if (count == seen.size()) return true;  // too many to compare cheaply: the tree decides
    const std::string_view key = field.key;
    for (std::size_t i = 0; i < count; ++i) {
      if (seen[i] == key) return true;
    }
    seen[count++] = key;
  }
  return false;
}

// The maps with a grpId in walk order; false when a map repeats a key.
bool collect_card_maps(simdjson::dom::element value,
                       std::vector<std::pair<simdjson::dom::object, simdjson::dom::element>>& maps) {
  using simdjson::dom::element_type;
  if (value.type() == element_type::OBJECT) {
    const simdjson::dom::object map(value);
    if (has_repeated_key(map)) return false;
    if (const auto grp = member(map, "grpId")) maps.emplace_back(map, *grp);
    for (const auto field : map) {
      if (!collect_card_maps(field.value, maps)) return false;
    }
  } else if (value.type() == element_type::ARRAY) {
    for (const auto item : simdjson::dom::array(value)) {
      if (!collect_card_maps(item, maps)) return false;
    }
  }
  return true;
}

void observe_line(std::string_view text, RawCardMetadata& metadata) {
  thread_local simdjson::dom::parser parser;
  thread_local std::vector<std::pair<simdjson::dom::object, simdjson::dom::element>> maps;
  const ParserBuffersTrim trim(parser);
  simdjson::dom::element root;
  const auto error = parser.parse(text.data(), text.size(), true).get(root);
  if (error == simdjson::SUCCESS) {
    maps.clear();
    if (collect_card_maps(root, maps)) {
      for (const auto& [map, grp] : maps) observe(map, grp, metadata);
      return;
    }
  } else if (error != simdjson::NUMBER_ERROR && error != simdjson::DEPTH_ERROR) {
    return;  // not JSON after all
  }
  // Numbers the SIMD parser cannot hold, deep nesting and repeated keys are
  // the general reader's.
  if (std::optional<Json> value = parse_log_json_line(text)) walk(*value, metadata);
}

constexpr const char* REASON_OVERRIDE = "Explicit verified card_overrides.json mapping";
constexpr const char* REASON_LOOKUP = "Resolved by local Scryfall/Arena card database";
constexpr const char* REASON_INFERENCE = "Raw Arena metadata matches only one card in active deck";
constexpr const char* REASON_UNKNOWN = "No unique override, database, or active-deck metadata match";

Json identity_record(long long grp_id, Json resolved_as, const char* confidence, const char* reason, const char* source,
                     const char* identity_source, const Json& metadata) {
  Json record = Json::object();
  record["grpId"] = grp_id;
  record["resolved_as"] = std::move(resolved_as);
  record["confidence"] = confidence;
  record["reason"] = reason;
  record["source"] = source;
  record["identity_source"] = identity_source;
  record["metadata"] = metadata;
  return record;
}

// The one deck card whose colours, power and toughness agree with at least
// two of the observed ones, by name; null when none or several names fit.
Json deck_list_match(const Json& metadata, const CardIndex& cards, const LatestDeck& deck) {
  static constexpr std::array<const char*, 3> COMPARED = {"colors", "power", "toughness"};
  std::set<std::string> names;
  for (const Json* rows : {&deck.main_deck, &deck.command_zone}) {
    if (!rows->is_array()) continue;
    for (const Json& row : *rows) {
      const Json& id = json_member(row, "arena_id");
      if (!id.is_number_integer()) continue;
      const Json* record = cards.find(id.get<long long>());
      if (record == nullptr || !record->is_object()) continue;
      int points = 0;
      for (const char* key : COMPARED) {
        const Json& observed = json_member(metadata, key);
        if (observed.is_null() || (observed.is_array() && observed.empty())) continue;
        if (observed == json_member(*record, key)) ++points;
      }
      if (points < 2) continue;
      const Json& row_name = json_member(row, "name");
      const Json& name = row_name.is_string() ? row_name : json_member(*record, "name");
      if (name.is_string() && !name.get_ref<const std::string&>().empty()) names.insert(name.get<std::string>());
    }
  }
  return names.size() == 1 ? Json(*names.begin()) : Json(nullptr);
}

bool listed_in_report(const Json& record) {
  const Json& source = record["source"];
  if (source == "override" || source == "deck_list_inference") return true;
  const Json& name = record["resolved_as"];
  return !name.is_string() || name.get_ref<const std::string&>().empty();
}

}  // namespace

RawCardMetadata collect_raw_metadata(const LogSnapshot& log) {
  RawCardMetadata metadata;
  // Only a map with this key counts; a line without its text is not
  // parsed (Arena never escapes the letters of its key names).
  // The lines that hold the key `"grpId"`, quotes and all, read a batch
  // at a time.
  constexpr std::size_t BATCH_BYTES = 1u << 18;
  const std::vector<std::size_t>& lines = log.json_lines();
  JsonTextReader reader(log);
  std::vector<std::size_t> batch;
  std::size_t bytes = 0;
  const auto observe_batch = [&] {
    for (const LineText& text : reader.read(batch)) observe_line(text, metadata);
    batch.clear();
    bytes = 0;
  };
  for (std::size_t at = 0; at < lines.size(); ++at) {
    if (!log.json_words(lines[at]).holds(LogWord::GRP_ID_KEY)) continue;
    batch.push_back(at);
    bytes += reader.text_bytes(at);
    if (bytes >= BATCH_BYTES) observe_batch();
  }
  observe_batch();
  return metadata;
}

RawCardMetadata collect_raw_metadata(const std::filesystem::path& log_path) {
  return collect_raw_metadata(LogSnapshot::open(log_path));
}

Json identify_card(long long grp_id, const Json& metadata, const CardIndex& cards, const LatestDeck& deck,
                   const CardOverrides& overrides) {
  const std::string id_text = std::to_string(grp_id);
  if (overrides.is_object()) {
    if (auto found = overrides.find(id_text); found != overrides.end()) {
      const Json name = found->is_object() ? text_or_null(json_member(*found, "name")) : text_or_null(*found);
      return identity_record(grp_id, name, "High", REASON_OVERRIDE, "override", "verified_mapping", metadata);
    }
  }
  if (const Json* record = cards.find(id_text); record != nullptr && !record->empty() && !record->is_null()) {
    return identity_record(grp_id, text_or_null(json_member(*record, "name")), "High", REASON_LOOKUP,
                           "card_database_lookup", "card_database_lookup", metadata);
  }
  Json inferred = deck_list_match(metadata, cards, deck);
  if (!inferred.is_null()) {
    return identity_record(grp_id, std::move(inferred), "Medium", REASON_INFERENCE, "deck_list_inference",
                           "deck_list_inference", metadata);
  }
  return identity_record(grp_id, nullptr, "Low", REASON_UNKNOWN, "unknown", "unresolved", metadata);
}

CardIdentities resolve_card_identities(const LogSnapshot& log, const CardIndex& cards, const LatestDeck& deck,
                                       const CardOverrides& overrides) {
  return resolve_card_identities(collect_raw_metadata(log), cards, deck, overrides);
}

CardIdentities resolve_card_identities(const RawCardMetadata& raw, const CardIndex& cards, const LatestDeck& deck,
                                       const CardOverrides& overrides) {
  CardIdentities identities;
  for (const auto& [id, metadata] : raw) {
    Json record = identify_card(id, metadata, cards, deck, overrides);
    if (listed_in_report(record)) identities.report.push_back(record);
    identities.records.emplace(id, std::move(record));
  }
  return identities;
}

CardIdentities resolve_card_identities(const std::filesystem::path& log_path, const CardIndex& cards,
                                       const LatestDeck& deck, const std::filesystem::path& overrides_path) {
  const CardOverrides overrides = load_overrides(overrides_path);
  return resolve_card_identities(LogSnapshot::open(log_path), cards, deck, overrides);
}

void write_identity_reports(const CardIdentityReport& report, const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  write_file(folder / "unresolved_cards.json", report_json(report.is_array() ? report : Json::array()));
}

}  // namespace tovrin
