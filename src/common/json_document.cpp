#include "common/json_document.h"

#include <cstdint>
#include <unordered_map>
#include <utility>

#include "common/simdjson_value.h"

namespace tovrin {

namespace {

// Past this many members a linear search for a repeated key costs more than
// a hash of the keys: the card lookup's `cards` object has tens of thousands.
constexpr std::size_t LINEAR_KEY_SEARCH_LIMIT = 32;

Json object_to_json(simdjson::dom::object object) {
  Json out = Json::object();
  auto& members = out.get_ref<Json::object_t&>();
  const std::size_t size = object.size();
  members.reserve(size);
  if (size <= LINEAR_KEY_SEARCH_LIMIT) {
    for (const auto field : object) {
      const std::string_view key = field.key;
      auto found = members.begin();
      for (; found != members.end(); ++found) {
        if (found->first == key) break;
      }
      if (found != members.end()) {
        found->second = simdjson_to_json(field.value);
      } else {
        members.emplace_back(std::string(key), simdjson_to_json(field.value));
      }
    }
    return out;
  }
  // The keys point into the parser's document, which outlives this call.
  std::unordered_map<std::string_view, std::size_t> positions;
  positions.reserve(size);
  for (const auto field : object) {
    const std::string_view key = field.key;
    const auto [it, inserted] = positions.emplace(key, members.size());
    if (inserted) {
      members.emplace_back(std::string(key), simdjson_to_json(field.value));
    } else {
      (members.begin() + static_cast<std::ptrdiff_t>(it->second))->second = simdjson_to_json(field.value);
    }
  }
  return out;
}

}  // namespace

Json simdjson_to_json(simdjson::dom::element element) {
  using simdjson::dom::element_type;
  switch (element.type()) {
    case element_type::OBJECT: return object_to_json(simdjson::dom::object(element));
    case element_type::ARRAY: {
      Json out = Json::array();
      auto& items = out.get_ref<Json::array_t&>();
      const simdjson::dom::array array(element);
      items.reserve(array.size());
      for (const auto item : array) items.push_back(simdjson_to_json(item));
      return out;
    }
    case element_type::STRING: return Json(std::string(std::string_view(element)));
    case element_type::INT64: {
      const std::int64_t value = std::int64_t(element);
      if (value >= 0) return Json(static_cast<std::uint64_t>(value));
      return Json(value);
    }
    case element_type::UINT64: return Json(std::uint64_t(element));
    case element_type::DOUBLE: return Json(double(element));
    case element_type::BOOL: return Json(bool(element));
    case element_type::NULL_VALUE:
    default: return Json(nullptr);
  }
}

Json parse_json_document(std::string_view text, int max_depth) {
  simdjson::dom::parser parser;
  if (parser.allocate(text.size() + 1, static_cast<std::size_t>(max_depth)) != simdjson::SUCCESS) {
    throw JsonError("The JSON text is too large to read.");
  }
  simdjson::dom::element root;
  const auto error = parser.parse(text.data(), text.size(), true).get(root);
  if (error == simdjson::SUCCESS) return simdjson_to_json(root);
  if (error == simdjson::DEPTH_ERROR) {
    throw JsonError("The JSON text is nested deeper than " + std::to_string(max_depth) + " levels.");
  }
  if (error == simdjson::NUMBER_ERROR) {
    // Integers past 64 bits and numbers beyond the double range are JSON
    // the SIMD parser refuses; the general one reads them.
    JsonReadLimits limits;
    limits.max_bytes = text.size();
    limits.max_depth = max_depth;
    return parse_json_untrusted(text, limits);
  }
  throw JsonError(std::string("The text is not valid JSON: ") + simdjson::error_message(error));
}

JsonRecordMap take_record_map(Json& object) {
  JsonRecordMap records;
  if (!object.is_object()) return records;
  auto& members = object.get_ref<Json::object_t&>();
  records.reserve(members.size());
  for (auto& [key, value] : members) records.insert_or_assign(std::move(key), std::move(value));
  object = Json::object();
  return records;
}

}  // namespace tovrin
