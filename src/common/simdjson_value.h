// The conversion from simdjson's read-only document to the program's Json
// value, shared by the log-line reader and the whole-document reader.  Only
// their .cpp files include it, so simdjson's large header stays out of the
// rest of the program.
#pragma once

#include <simdjson.h>

#include "common/json.h"

namespace tovrin {

// The value of `element`.  Keys keep their order; a repeated key keeps its
// first position with its last value, as nlohmann's own parser leaves it;
// whole numbers without a sign are unsigned, as nlohmann reads them.
Json simdjson_to_json(simdjson::dom::element element);

// A parser kept for a thread's texts holds about fifteen bytes for every
// byte of the longest text it has read, and the log has lines of megabytes
// (the inventory, the deck summaries).  A text longer than this leaves the
// parser's buffers to go when its document is done with.  Only short texts
// reuse them: a game-state message of tens of kilobytes kept in each of a
// dozen threads' parsers, in each place that keeps one, held more memory
// than any stage of the parse, and reading it into fresh buffers costs no
// measurable time.
inline constexpr std::size_t KEPT_PARSER_CAPACITY = 4 * 1024;

// Gives a reused parser's buffers back, when they outgrew
// KEPT_PARSER_CAPACITY, as the scope that read its document ends.
class ParserBuffersTrim {
 public:
  explicit ParserBuffersTrim(simdjson::dom::parser& parser) : parser_(parser) {}
  ParserBuffersTrim(const ParserBuffersTrim&) = delete;
  ParserBuffersTrim& operator=(const ParserBuffersTrim&) = delete;
  ~ParserBuffersTrim() {
    if (parser_.capacity() > KEPT_PARSER_CAPACITY) parser_ = simdjson::dom::parser();
  }

 private:
  simdjson::dom::parser& parser_;
};

}  // namespace tovrin
