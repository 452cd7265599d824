// Whether a log line's text holds a word: the test every reader of the log
// makes before it decodes a line.  A log's few inventory and format lines
// run to megabytes and make most of its bytes, and the readers ask about
// several words each, so this search is a large part of a parse's passes
// over the log.  Called by the log's index, which records the words its
// readers look for, and by the reconstruction's other text tests.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace tovrin {

// True when `word` occurs in `text` (an empty word always does): the same
// answer as text.find(word) != npos, found by comparing a word's first and
// last characters at many places at once.
bool text_holds(std::string_view text, std::string_view word);

// Which of `words` (at most 32) occur in `text`: bit i is set when
// text_holds(text, words[i]).  One walk over the text answers for all of
// them, each word leaving the search once found, where a search for each
// word alone would read a long text that holds none of them once a word.
std::uint32_t words_held(std::string_view text, std::span<const std::string_view> words);

}  // namespace tovrin
