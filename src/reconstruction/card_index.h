// The card index of one parse: the card lookup's records by the decimal
// text of their Arena id, with the player's card overrides laid over them.
// Built once by the parse command and handed to every stage that names
// cards; the latest course deck takes its names from it, and the coaching
// exports' card lookup shares the records it read.
#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/json_record_store.h"

namespace tovrin {

class CardIndexError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Card records (maps in the card lookup's record shape) by decimal id text:
// the lookup's records, read-only and shared, and over them the records
// this index sets itself (overrides, a test's cards), which win.
class CardIndex {
 public:
  using Map = JsonRecordMap;

  CardIndex() = default;
  explicit CardIndex(std::shared_ptr<const JsonRecordStore> lookup, std::string lookup_sha256 = {})
      : lookup_(std::move(lookup)), lookup_sha256_(std::move(lookup_sha256)) {}

  // The record under this decimal id text, or nullptr.
  const Json* find(std::string_view id_text) const;
  const Json* find(long long arena_id) const;
  // The record's name when it is non-empty text, else empty.
  std::string name_of(long long arena_id) const;
  // The record of the lowest id whose `name` is `name`, or nullptr.
  const Json* find_lowest_named(std::string_view name) const;

  std::size_t size() const;
  // A copy of every record, the lookup's all converted: for a caller that
  // needs the whole table in one map.
  Map all_records() const;
  // The records set over the lookup's; one set here is found instead.
  Map& cards() { return own_; }
  // The record under `id_text` to change: the lookup's copied over the
  // first time (an empty object when there is none).
  Json& record_to_change(const std::string& id_text);
  // The lookup's records as read, shared with whoever else reads them.
  const std::shared_ptr<const JsonRecordStore>& lookup() const { return lookup_; }
  // The SHA-256 of the lookup file's bytes as they were read; empty when
  // the index was read from no file.
  const std::string& lookup_sha256() const { return lookup_sha256_; }

 private:
  std::shared_ptr<const JsonRecordStore> lookup_;
  std::string lookup_sha256_;
  Map own_;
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

// Lays each override over the index: the entry under its id becomes the
// existing record (or an empty one) with `arena_id`, `name`,
// `identity_source`, `identity_confidence`, `card_role` and
// `identity_status` set.
CardIndex& apply_overrides_to_card_index(CardIndex& index, const CardOverrides& overrides);
CardIndex& apply_overrides_to_card_index(CardIndex& index, const std::filesystem::path& overrides_path);

}  // namespace tovrin
