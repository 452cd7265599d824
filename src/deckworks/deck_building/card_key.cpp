/*
 * Derives the text keys that identify cards and builds card references from card records. A key
 * prefers the logical card id and falls back to the Arena number, with a prefix keeping the two
 * kinds apart. logical_card_id is the shared rule: a reference made by exact_card_ref gets the
 * same key from card_key as logical_card_key gives for its record and number.
 */
#include "deckworks/deck_building/card_key.h"

#include "carddata/card_lookup.h"
#include "common/unicode_text.h"

namespace tovrin {

namespace {

std::optional<long long> positive_whole_number(const Json& value) {
  if (!value.is_number_integer()) return std::nullopt;
  const std::optional<long long> number = log_whole_number(value);
  if (!number || *number < 1) return std::nullopt;
  return number;
}

// The pointer refers into the given JSON value, so it must not outlive or survive a change to it.
const std::string* visible_text(const Json& value) {
  if (!value.is_string()) return nullptr;
  const std::string& text = value.get_ref<const std::string&>();
  return has_visible_text(text) ? &text : nullptr;
}

}  // namespace

std::optional<std::string> card_key(const Json& card_ref) {
  if (const std::string* logical = visible_text(json_member(card_ref, "logical_card_id"))) {
    return "logical:" + *logical;
  }
  if (const auto arena_id = positive_whole_number(json_member(card_ref, "arena_id"))) {
    return "arena:" + std::to_string(*arena_id);
  }
  return std::nullopt;
}

std::optional<std::string> holding_card_key(const Json& holding) {
  const Json& card_ref = json_member(holding, "card_ref");
  // Without a logical id, Arena number 123 becomes "logical:arena-123", matching logical_card_key
  // for a record with no oracle id; card_key would give "arena:123".
  if (!visible_text(json_member(card_ref, "logical_card_id"))) {
    if (const auto arena_id = positive_whole_number(json_member(card_ref, "arena_id"))) {
      return "logical:arena-" + std::to_string(*arena_id);
    }
  }
  return card_key(card_ref);
}

std::string logical_card_id(const Json& record, long long arena_id) {
  if (const std::string* oracle_id = visible_text(json_member(record, "oracle_id"))) return *oracle_id;
  return "arena-" + std::to_string(arena_id);
}

std::string logical_card_key(const Json& record, long long arena_id) {
  return "logical:" + logical_card_id(record, arena_id);
}

Json visible_text_or_null(const Json& record, std::string_view key) {
  const std::string* text = visible_text(json_member(record, key));
  return text ? Json(*text) : Json(nullptr);
}

Json exact_card_ref(const Json& record, long long arena_id) {
  Json ref = Json::object();
  ref["arena_id"] = arena_id;
  // The name is copied as it stands, while a blank or non-text printing id, set or collector
  // number becomes null.
  ref["canonical_name"] = json_member(record, "name");
  ref["logical_card_id"] = logical_card_id(record, arena_id);
  ref["printing_id"] = visible_text_or_null(record, "scryfall_id");
  ref["set_code"] = visible_text_or_null(record, "set");
  ref["collector_number"] = visible_text_or_null(record, "collector_number");
  ref["identity_state"] = "exact";
  return ref;
}

std::optional<long long> record_arena_id(const Json& record, std::string_view lookup_key) {
  const Json& own = json_member(record, "arena_id");
  // A non-null id of the record's own decides the result: if it is invalid, the lookup key is not
  // tried.
  if (!own.is_null()) return positive_whole_number(own);
  const std::optional<long long> id = plain_arena_id(lookup_key);
  if (!id || *id < 1) return std::nullopt;
  return id;
}

}  // namespace tovrin
