#include "common/json_record_scan.h"

namespace tovrin::json_record_scan {

// The end of the last range `text` may hold: a place after a "}" that a
// record keyed by digits follows (`},"123":{`), the shape the lookup's
// records are in.  No string holds it, but a record's own members may:
// the scan of the range before the cut tells whether it falls between two
// records.  0 when there is none after `from`.
std::size_t last_cut(const char* text, std::size_t from, std::size_t size) {
  constexpr std::size_t SHORTEST = 7;  // },"1":{
  if (size < from + SHORTEST) return 0;
  for (std::size_t p = size - SHORTEST + 1; p-- > from;) {
    if (text[p] != '}' || text[p + 1] != ',' || text[p + 2] != '"') continue;
    std::size_t q = p + 3;
    while (q < size && text[q] >= '0' && text[q] <= '9') ++q;
    if (q == p + 3 || q + 3 > size) continue;
    if (text[q] == '"' && text[q + 1] == ':' && text[q + 2] == '{') return p + 1;
  }
  return 0;
}

std::vector<TextRange> RangeCutter::next(std::size_t count) {
  std::vector<TextRange> ranges;
  while (ranges.size() < count && !done()) {
    std::vector<char> buffer(std::max(RANGE, carry_.size()) + simdjson::SIMDJSON_PADDING);
    std::memcpy(buffer.data(), carry_.data(), carry_.size());
    std::size_t size = carry_.size();
    carry_.clear();
    std::size_t searched = 0;
    std::size_t cut = 0;
    for (std::size_t target = RANGE;; target += RANGE) {
      while (size < target) {
        if (buffer.size() < target + simdjson::SIMDJSON_PADDING) buffer.resize(target + simdjson::SIMDJSON_PADDING);
        std::size_t got = 0;
        try {
          got = read_(buffer.data() + size, target - size);
        } catch (...) {
          failure_ = std::current_exception();
        }
        if (failure_ || got == 0) break;
        size += got;
      }
      ended_ = ended_ || (!failure_ && size < target);
      // A cut is looked for once the range is full, or in what the text's
      // end left.
      cut = last_cut(buffer.data(), searched, size);
      if (cut != 0 || done()) break;
      searched = size > 16 ? size - 16 : 0;
    }
    if (cut == 0 && !ended_) {
      // The read failed: what came before it waits for the scan.
      carry_.assign(buffer.data(), size);
      break;
    }
    if (cut == 0) cut = size;
    if (cut == 0) break;
    carry_.assign(buffer.data() + cut, size - cut);
    TextRange& range = ranges.emplace_back();
    buffer.resize(cut + simdjson::SIMDJSON_PADDING);
    range.text = std::move(buffer);
    range.size = cut;
    range.first = first_;
    first_ = false;
  }
  return ranges;
}

}  // namespace tovrin::json_record_scan
