// Whole JSON documents of many megabytes (the card lookup) read with the
// SIMD parser, and the hashed map of records such a document's largest
// object turns into.  nlohmann's parser takes about a second for a 26 MB
// lookup that every parse loads; this reader is several times faster (see
// tools/bench/card_lookup_bench.cpp).  Called by the card lookup and by the
// record store (json_record_store.h) that the parse's card index keeps.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/json.h"

namespace tovrin {

struct JsonRecordHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Records by key, looked up by a string_view without a copy.
using JsonRecordMap = std::unordered_map<std::string, Json, JsonRecordHash, std::equal_to<>>;

// The value of the JSON text `text`.  Throws JsonError with a sentence
// naming the problem: not JSON (with the parser's reason), or nested deeper
// than `max_depth`.  Numbers the SIMD parser cannot hold exactly go to the
// general parser, so every valid text within the depth reads.
Json parse_json_document(std::string_view text, int max_depth = 64);

// A JSON object document whose bulk is one map of records: the map apart,
// hashed, and the other top-level members as an ordered object (all of
// them, when there is no such map: a flat file of records is
// take_record_map(members)).
struct JsonRecordDocument {
  Json members = Json::object();  // null when the text is no JSON object
  bool has_records = false;       // the records member exists and is an object
  JsonRecordMap records;
};

// Reads a JSON object document, converting the object under `records_key`
// straight into `records` and leaving out of each record the members named
// in `omitted_record_keys` (never converted, which is most of the time
// saved).  Throws JsonError as parse_json_document does.
// The text is taken over and freed once parsed, before the conversion.
JsonRecordDocument parse_json_record_document(std::string text, std::string_view records_key,
                                              const std::vector<std::string_view>& omitted_record_keys = {},
                                              int max_depth = 64);

// The members of `object` (a JSON object, emptied) as a hashed map.
JsonRecordMap take_record_map(Json& object);

}  // namespace tovrin
