// simdjson builds its own document first; turning that into a Json value is
// still several times faster than nlohmann's parser on Arena's lines (see
// tools/bench/log_json_bench.cpp).
#include "common/log_json.h"

#include <simdjson.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>

namespace tovrin {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

Json to_json(simdjson::dom::element element);

// Past this many members a repeated key is found through a hash index
// instead of a scan of the members so far, which would make one object of
// many keys in a hostile line quadratic.
constexpr std::size_t SCANNED_MEMBERS = 32;

Json object_to_json(simdjson::dom::object object) {
  Json out = Json::object();
  auto& members = static_cast<Json::object_t::Container&>(out.get_ref<Json::object_t&>());
  const std::size_t size = object.size();
  members.reserve(size);
  std::unordered_map<std::string_view, std::size_t> index;
  if (size > SCANNED_MEMBERS) index.reserve(size);
  for (const auto field : object) {
    const std::string_view key = field.key;
    auto found = members.end();
    if (size > SCANNED_MEMBERS) {
      // The views point into simdjson's document, which outlives the loop.
      const auto [at, fresh] = index.emplace(key, members.size());
      if (!fresh) found = members.begin() + static_cast<std::ptrdiff_t>(at->second);
    } else {
      for (found = members.begin(); found != members.end(); ++found) {
        if (found->first == key) break;
      }
    }
    if (found != members.end()) {
      // A repeated key: the value of the last one in its first place, as
      // nlohmann's own parser leaves it.
      found->second = to_json(field.value);
    } else {
      members.emplace_back(std::string(key), to_json(field.value));
    }
  }
  return out;
}

Json to_json(simdjson::dom::element element) {
  using simdjson::dom::element_type;
  switch (element.type()) {
    case element_type::OBJECT: return object_to_json(simdjson::dom::object(element));
    case element_type::ARRAY: {
      Json out = Json::array();
      auto& items = out.get_ref<Json::array_t&>();
      const simdjson::dom::array array(element);
      items.reserve(array.size());
      for (const auto item : array) items.push_back(to_json(item));
      return out;
    }
    case element_type::STRING: return Json(std::string(std::string_view(element)));
    case element_type::INT64: {
      // nlohmann reads a whole number without a sign as unsigned; keeping
      // to that makes both parsers give the same value.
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

struct ThreadParser {
  simdjson::dom::parser parser;
};

}  // namespace

bool looks_like_json_line(std::string_view line) {
  std::size_t first = 0;
  while (first < line.size() && is_blank(line[first])) ++first;
  std::size_t last = line.size();
  while (last > first && is_blank(line[last - 1])) --last;
  return last - first >= 2 && line[first] == '{' && line[last - 1] == '}';
}

std::optional<Json> parse_log_json_line(std::string_view line) {
  // One parser per thread: its buffers grow to the longest line seen and
  // are reused, and the parser copies each line into its padded buffer.
  thread_local ThreadParser local;
  simdjson::dom::element root;
  const auto error = local.parser.parse(line.data(), line.size(), true).get(root);
  if (error == simdjson::SUCCESS) return to_json(root);
  // The fast parser refuses numbers it cannot hold exactly (integers past
  // 64 bits, beyond the double range) although the text is JSON, and its
  // depth count differs slightly from ours; the general parser decides
  // those.  Nesting deeper than MAX_LINE_DEPTH is refused: every consumer
  // walks values recursively, and a hostile log line must not exhaust the
  // stack.
  if (error == simdjson::NUMBER_ERROR || error == simdjson::DEPTH_ERROR) {
    JsonReadLimits limits;
    limits.max_bytes = line.size();
    limits.max_depth = MAX_LINE_DEPTH;
    try {
      return parse_json_untrusted(line, limits);
    } catch (const JsonError&) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace tovrin
