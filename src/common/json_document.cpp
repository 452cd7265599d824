#include "common/json_document.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>

#include "common/json_record_reader.h"
#include "common/simdjson_value.h"

namespace tovrin {

namespace {

// Past this many members a linear search for a repeated key costs more than
// a hash of the keys: the card lookup's `cards` object has tens of thousands.
constexpr std::size_t LINEAR_KEY_SEARCH_LIMIT = 32;

bool is_omitted(std::string_view key, const std::vector<std::string_view>& omitted) {
  return std::find(omitted.begin(), omitted.end(), key) != omitted.end();
}

// The object without the members named in `omitted`.
Json object_to_json(simdjson::dom::object object, const std::vector<std::string_view>& omitted = {}) {
  Json out = Json::object();
  auto& members = out.get_ref<Json::object_t&>();
  const std::size_t size = object.size();
  members.reserve(size);
  if (size <= LINEAR_KEY_SEARCH_LIMIT) {
    for (const auto field : object) {
      const std::string_view key = field.key;
      if (!omitted.empty() && is_omitted(key, omitted)) continue;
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
    if (!omitted.empty() && is_omitted(key, omitted)) continue;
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

namespace {

// The root of `text` in `parser`, or nullopt when the SIMD parser cannot
// hold one of its numbers; other failures throw JsonError.  A `padded` text
// has SIMDJSON_PADDING bytes of capacity past its end and is read in place.
std::optional<simdjson::dom::element> parse_root(simdjson::dom::parser& parser, std::string_view text, int max_depth,
                                                 bool padded = false) {
  if (parser.allocate(text.size() + 1, static_cast<std::size_t>(max_depth)) != simdjson::SUCCESS) {
    throw JsonError("The JSON text is too large to read.");
  }
  simdjson::dom::element root;
  const auto error = parser.parse(text.data(), text.size(), !padded).get(root);
  if (error == simdjson::SUCCESS) return root;
  if (error == simdjson::DEPTH_ERROR) {
    throw JsonError("The JSON text is nested deeper than " + std::to_string(max_depth) + " levels.");
  }
  // Integers past 64 bits and numbers beyond the double range are JSON
  // the SIMD parser refuses; the general one reads them.
  if (error == simdjson::NUMBER_ERROR) return std::nullopt;
  throw JsonError(std::string("The text is not valid JSON: ") + simdjson::error_message(error));
}

Json parse_with_general_parser(std::string_view text, int max_depth) {
  JsonReadLimits limits;
  limits.max_bytes = text.size();
  limits.max_depth = max_depth;
  return parse_json_untrusted(text, limits);
}

}  // namespace

Json parse_json_document(std::string_view text, int max_depth) {
  simdjson::dom::parser parser;
  const auto root = parse_root(parser, text, max_depth);
  return root ? simdjson_to_json(*root) : parse_with_general_parser(text, max_depth);
}

namespace {

JsonRecordDocument parse_whole_record_document(std::string text, std::string_view records_key,
                                               const std::vector<std::string_view>& omitted_record_keys,
                                               int max_depth) {
  JsonRecordDocument document;
  simdjson::dom::parser parser;
  text.reserve(text.size() + simdjson::SIMDJSON_PADDING);
  const auto root = parse_root(parser, text, max_depth, true);
  if (!root) {
    document.members = parse_with_general_parser(text, max_depth);
    if (!document.members.is_object()) {
      document.members = nullptr;
      return document;
    }
    const auto found = document.members.find(records_key);
    if (found != document.members.end() && found->is_object()) {
      document.has_records = true;
      document.records = take_record_map(*found);
      document.members.erase(found);
      for (auto& [id, record] : document.records) {
        for (const auto omitted : omitted_record_keys) {
          if (record.is_object()) record.erase(std::string(omitted));
        }
      }
    }
    return document;
  }
  // The document keeps its own copy of every string: the text can go before
  // the conversion, which needs as much memory again.
  text = std::string();
  if (!root->is_object()) {
    document.members = nullptr;
    return document;
  }
  const simdjson::dom::object top(*root);
  std::vector<std::string_view> kept_apart;
  for (const auto field : top) {
    if (field.key == records_key && field.value.is_object()) kept_apart.push_back(records_key);
  }
  document.members = object_to_json(top, kept_apart);
  for (const auto field : top) {
    if (field.key != records_key || !field.value.is_object()) continue;
    document.has_records = true;
    const simdjson::dom::object records(field.value);
    document.records.reserve(records.size());
    for (const auto entry : records) {
      document.records.insert_or_assign(std::string(entry.key),
                                        entry.value.is_object()
                                            ? object_to_json(simdjson::dom::object(entry.value), omitted_record_keys)
                                            : simdjson_to_json(entry.value));
    }
  }
  return document;
}

std::optional<JsonRecordDocument> read_records(std::string_view text, std::string_view records_key,
                                               const std::vector<std::string_view>& omitted_record_keys,
                                               int max_depth) {
  detail::RecordReader reader(text, max_depth);
  JsonRecordDocument document;
  if (!reader.take('{')) return std::nullopt;
  // The members other than the records map, kept in order until the end
  // shows whether the records key also holds other values to leave out.
  std::vector<std::pair<std::string, Json>> others;
  bool first = true;
  while (!reader.take('}')) {
    if (!first && !reader.take(',')) return std::nullopt;
    first = false;
    auto key = reader.key();
    if (!key || !reader.take(':')) return std::nullopt;
    if (*key == records_key && reader.peek('{')) {
      document.has_records = true;
      reader.take('{');
      // The map is sized for the whole member before the first record goes
      // in, as the whole-document reader sizes it: the map's order, which
      // some callers walk, is then the same.
      std::vector<std::pair<std::string, std::string_view>> entries;
      while (!reader.take('}')) {
        if (!entries.empty() && !reader.take(',')) return std::nullopt;
        auto id = reader.key();
        if (!id || !reader.take(':')) return std::nullopt;
        const auto record_text = reader.value_text();
        if (!record_text) return std::nullopt;
        entries.emplace_back(std::move(*id), *record_text);
      }
      document.records.reserve(entries.size());
      for (auto& [id, record_text] : entries) {
        const auto record = reader.parse(record_text, 2);
        if (!record) return std::nullopt;
        document.records.insert_or_assign(
            std::move(id), record->is_object() ? object_to_json(simdjson::dom::object(*record), omitted_record_keys)
                                               : simdjson_to_json(*record));
      }
      continue;
    }
    const auto value_text = reader.value_text();
    if (!value_text) return std::nullopt;
    const auto value = reader.parse(*value_text, 1);
    if (!value) return std::nullopt;
    others.emplace_back(std::move(*key), simdjson_to_json(*value));
  }
  if (!reader.at_end()) return std::nullopt;
  auto& members = document.members.get_ref<Json::object_t&>();
  for (auto& [key, value] : others) {
    if (document.has_records && key == records_key) continue;
    detail::set_member(members, std::move(key), std::move(value));
  }
  return document;
}

}  // namespace

JsonRecordDocument parse_json_record_document(std::string text, std::string_view records_key,
                                              const std::vector<std::string_view>& omitted_record_keys, int max_depth) {
  if (auto document = read_records(text, records_key, omitted_record_keys, max_depth)) return std::move(*document);
  return parse_whole_record_document(std::move(text), records_key, omitted_record_keys, max_depth);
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
