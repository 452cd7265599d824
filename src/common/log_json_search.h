// Whether a log line's text holds a word: the test every reader of the log
// makes before it decodes a line.  A log's few inventory and format lines
// run to megabytes and make most of its bytes, and the readers ask about
// several words each, so this search is a large part of a parse's passes
// over the log.  Called by the reconstruction's line filters and the log's
// diagnosis.
#pragma once

#include <string_view>

namespace tovrin {

// True when `word` occurs in `text` (an empty word always does): the same
// answer as text.find(word) != npos, found by comparing a word's first and
// last characters at many places at once.
bool text_holds(std::string_view text, std::string_view word);

}  // namespace tovrin
