// The one key by which deck building names a card: card facts, package card
// definitions, the card references an answer may use, collection
// availability, validation rows and briefing references all meet on it.
// Also the exact CardRef of a card record, which the facts and the Limited
// pool import both build.  Pure functions over records; nothing is read or
// written.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace tovrin {

// "logical:" + the reference's logical_card_id when that is not blank, else
// "arena:" + its Arena id when that is a whole number above 0, else none.
std::optional<std::string> card_key(const Json& card_ref);

// The key of a collection holding.  A card known only from Arena's own
// database has no logical id in the holding, while its facts know it as
// "arena-<id>"; such a holding is keyed "logical:arena-<id>" so the card it
// names counts as owned.  A holding without a usable Arena id falls back to
// card_key.
std::optional<std::string> holding_card_key(const Json& holding);

// A card record's logical card id: its oracle_id when not blank, else
// "arena-<arena_id>".
std::string logical_card_id(const Json& record, long long arena_id);

// "logical:" + logical_card_id(record, arena_id).
std::string logical_card_key(const Json& record, long long arena_id);

// The exact CardRef of `record` under `arena_id`: arena_id, canonical_name
// (the record's name), logical_card_id, printing_id (scryfall_id), set_code
// (set), collector_number, identity_state "exact".  Texts that are absent or
// blank are null.  The record must have a name.
Json exact_card_ref(const Json& record, long long arena_id);

// The member `key` when it is a text with a visible character, else null.
Json visible_text_or_null(const Json& record, std::string_view key);

// A card record's Arena id: its `arena_id` member when present, else the
// lookup key it is stored under; none unless that is a whole number above 0.
std::optional<long long> record_arena_id(const Json& record, std::string_view lookup_key);

}  // namespace tovrin
