// Text decoding of Arena's logs: UTF-8 with invalid bytes replaced by
// U+FFFD, and any of LF, CRLF or a lone CR ending a line.  Logs run to
// hundreds of MB with single lines of several MB, so lines are streamed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tovrin {

// Replaces each maximal invalid UTF-8 subsequence by U+FFFD (the same rule
// Python's "replace" handler applies).  Valid input is returned unchanged.
std::string decode_utf8_lossy(std::string_view bytes);

// True when `bytes` is valid UTF-8.
bool is_valid_utf8(std::string_view bytes);

// Splits `bytes` into lines without their terminators, numbered from 1.
// The callback gets the raw bytes of the line and its number; it returns
// false to stop early.  A final line without a terminator is still a line;
// an empty file has no lines.  U+2028 and other Unicode separators do not
// end a line.
void for_each_line(std::string_view bytes,
                   const std::function<bool(std::string_view line, std::size_t number)>& callback);

// Streams a file's lines (decoded lossily) without holding the whole file.
// Throws std::runtime_error when the file cannot be opened.
void for_each_file_line(const std::string& path,
                        const std::function<bool(const std::string& line, std::size_t number)>& callback);

}  // namespace tovrin
