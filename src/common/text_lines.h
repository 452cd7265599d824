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

inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

// One step of lossy UTF-8 decoding at a byte position: the code point, the
// number of bytes it takes, and whether they were valid.  An invalid step
// covers one maximal invalid subsequence and stands for U+FFFD.
struct Utf8Step {
  char32_t code_point;
  std::size_t length;
  bool valid;
};

// `pos` must be less than bytes.size().
Utf8Step decode_utf8_step(std::string_view bytes, std::size_t pos);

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

// Splits a text that arrives in pieces (a decompressing reader, a socket)
// exactly as for_each_line splits it whole: feed each piece in order, then
// finish.  Lines are passed on raw, without their terminators.
class LineSplitter {
 public:
  using Callback = std::function<bool(std::string_view line, std::size_t number)>;

  explicit LineSplitter(Callback callback);

  // Returns false once the callback has asked to stop; later calls do nothing.
  bool feed(std::string_view chunk);
  // Passes on a final line without a terminator.
  bool finish();

  // Lines passed on so far.
  std::size_t lines() const { return number_; }

 private:
  Callback callback_;
  std::string partial_;
  std::size_t number_ = 0;
  bool after_cr_ = false;
  bool stopped_ = false;
};

}  // namespace tovrin
