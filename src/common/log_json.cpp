// simdjson builds its own document first; turning that into a Json value is
// still several times faster than nlohmann's parser on Arena's lines (see
// tools/bench/log_json_bench.cpp).
#include "common/log_json.h"

#include <string>

#include "common/simdjson_value.h"

namespace tovrin {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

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
  const ParserBuffersTrim trim(local.parser);
  simdjson::dom::element root;
  const auto error = local.parser.parse(line.data(), line.size(), true).get(root);
  if (error == simdjson::SUCCESS) return simdjson_to_json(root);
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
