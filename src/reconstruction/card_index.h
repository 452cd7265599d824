// The card index of one parse: the card lookup's records by the decimal
// text of their Arena id, with the player's card overrides laid over them.
// Built once by the parse command and handed to every stage that names
// cards; the latest course deck takes its names from it.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/json_document.h"

namespace tovrin {

class CardIndexError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Card records (maps in the card lookup's record shape) by decimal id text.
class CardIndex {
 public:
  using Map = JsonRecordMap;

  // The record under this decimal id text, or nullptr.
  const Json* find(std::string_view id_text) const;
  const Json* find(long long arena_id) const;
  // The record's name when it is non-empty text, else empty.
  std::string name_of(long long arena_id) const;

  std::size_t size() const { return cards_.size(); }
  Map& cards() { return cards_; }
  const Map& cards() const { return cards_; }

 private:
  Map cards_;
};

// Overrides by normalised decimal id text, in the file's order.  Each
// entry is an object whose `name` is text; its other fields are kept.
using CardOverrides = Json;

// Reads the card lookup (gzip when the name ends in ".gz").  A lookup in
// the "mtga-card-lookup-v2" format gives its `cards`; any other object is
// the index itself.  Throws CardIndexError when the file is missing,
// unreadable or not a JSON object.
CardIndex load_card_index(const std::filesystem::path& lookup_path);

// Reads card_overrides.json.  A missing file gives no overrides; a top
// level that is not an object, or a key that is not a whole number, throws
// CardIndexError.
CardOverrides load_overrides(const std::filesystem::path& overrides_path);

// The text form of a plain override value (a number gives its decimal
// text, null "None", booleans "True"/"False").
std::string override_text(const Json& value);

// Lays each override over the index: the entry under its id becomes the
// existing record (or an empty one) with `arena_id`, `name`,
// `identity_source`, `identity_confidence`, `card_role` and
// `identity_status` set.
CardIndex& apply_overrides_to_card_index(CardIndex& index, const CardOverrides& overrides);
CardIndex& apply_overrides_to_card_index(CardIndex& index, const std::filesystem::path& overrides_path);

}  // namespace tovrin
