// Lossy UTF-8 decoding and line splitting for Arena's logs.  A log is read
// whole on every parse stage, so the common case (valid UTF-8, LF line
// ends) takes the fast paths: SIMD validation and memchr searches.
#include "common/text_lines.h"

#include <simdjson.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tovrin {

namespace {

constexpr std::size_t READ_CHUNK_BYTES = 1u << 20;
constexpr char REPLACEMENT_UTF8[] = "\xEF\xBF\xBD";

bool is_continuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

// The result counts from the start of `text`, not from `from`. npos is the largest size_t, so feed
// can take the nearer of two searches with std::min.
std::size_t find_byte(std::string_view text, char byte, std::size_t from) {
  if (from >= text.size()) return std::string_view::npos;
  const void* hit = std::memchr(text.data() + from, byte, text.size() - from);
  return hit == nullptr ? std::string_view::npos
                        : static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) { return simdjson::validate_utf8(bytes.data(), bytes.size()); }

// The lead byte settles the length and the range of the second byte; each later byte adds six
// bits. E2 82 AC goes 0x2, 0x82, 0x20AC.
Utf8Step decode_utf8_step(std::string_view bytes, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(bytes[pos]);
  if (lead < 0x80) return {lead, 1, true};

  std::size_t total = 0;
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
  char32_t code_point = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    total = 2;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    total = 3;
    code_point = lead & 0x0F;
    // Overlong forms and UTF-16 surrogates are not UTF-8.
    if (lead == 0xE0) second_low = 0xA0;
    // ED followed by A0 or more would encode U+D800 to U+DFFF; E0 followed by less than A0 would
    // encode a value that fits in two bytes.
    if (lead == 0xED) second_high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    total = 4;
    code_point = lead & 0x07;
    if (lead == 0xF0) second_low = 0x90;
    // F4 followed by 90 or more would pass U+10FFFF.
    if (lead == 0xF4) second_high = 0x8F;
  } else {
    // Stray continuation bytes, C0, C1 and F5 upwards cannot start a sequence.
    return {REPLACEMENT_CHARACTER, 1, false};
  }

  if (pos + 1 >= bytes.size()) return {REPLACEMENT_CHARACTER, 1, false};
  const auto second = static_cast<unsigned char>(bytes[pos + 1]);
  // The bad second byte is not consumed, so the next step reads it as a lead: E2 41 gives U+FFFD,
  // then "A".
  if (second < second_low || second > second_high) return {REPLACEMENT_CHARACTER, 1, false};
  code_point = (code_point << 6) | (second & 0x3F);
  // The bytes read so far form one maximal subpart: a later bad byte makes
  // all of them a single replacement character.
  for (std::size_t k = 2; k < total; ++k) {
    if (pos + k >= bytes.size()) return {REPLACEMENT_CHARACTER, k, false};
    const auto next = static_cast<unsigned char>(bytes[pos + k]);
    if (!is_continuation(next)) return {REPLACEMENT_CHARACTER, k, false};
    code_point = (code_point << 6) | (next & 0x3F);
  }
  return {code_point, total, true};
}

std::string decode_utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 16);
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t run = i;
    while (run < bytes.size() && static_cast<unsigned char>(bytes[run]) < 0x80) ++run;
    out.append(bytes.data() + i, run - i);
    i = run;
    if (i >= bytes.size()) break;
    const Utf8Step step = decode_utf8_step(bytes, i);
    if (step.valid) {
      out.append(bytes.data() + i, step.length);
    } else {
      out += REPLACEMENT_UTF8;
    }
    // A step is at least one byte long, so the loop always advances.
    i += step.length;
  }
  return out;
}

LineSplitter::LineSplitter(Callback callback) : callback_(std::move(callback)) {}

// Given "ab\r" and then "\ncd", the first call passes on "ab" and sets after_cr_; the second skips
// the LF and keeps "cd" in partial_ until a terminator or finish.
bool LineSplitter::feed(std::string_view chunk) {
  if (stopped_) return false;
  std::size_t pos = 0;
  // A CR that ended the previous piece and an LF that opens this one are
  // one line end.
  if (after_cr_ && !chunk.empty()) {
    if (chunk[0] == '\n') pos = 1;
    // An empty piece leaves the flag set for the next one.
    after_cr_ = false;
  }
  // Carriage returns are rare in Arena's logs: find the next one once and
  // search again only after passing it.
  std::size_t next_cr = find_byte(chunk, '\r', pos);
  while (pos < chunk.size()) {
    if (next_cr != std::string_view::npos && next_cr < pos) next_cr = find_byte(chunk, '\r', pos);
    const std::size_t next_lf = find_byte(chunk, '\n', pos);
    const std::size_t end = std::min(next_lf, next_cr);
    if (end == std::string_view::npos) {
      partial_.append(chunk.data() + pos, chunk.size() - pos);
      return true;
    }
    // A line that lies whole in this piece is passed on without copying; one begun earlier is
    // completed in partial_. Either way the view is only good during the callback.
    std::string_view line = chunk.substr(pos, end - pos);
    if (!partial_.empty()) {
      partial_.append(line);
      line = partial_;
    }
    ++number_;
    const bool go_on = callback_(line, number_);
    partial_.clear();
    pos = end + 1;
    if (chunk[end] == '\r') {
      if (pos < chunk.size()) {
        if (chunk[pos] == '\n') ++pos;
      } else {
        after_cr_ = true;
      }
    }
    if (!go_on) {
      stopped_ = true;
      return false;
    }
  }
  return true;
}

// Text that ended with a terminator left partial_ empty, so no extra blank line is reported.
bool LineSplitter::finish() {
  if (stopped_) return false;
  if (!partial_.empty()) {
    ++number_;
    const bool go_on = callback_(partial_, number_);
    partial_.clear();
    if (!go_on) {
      stopped_ = true;
      return false;
    }
  }
  return true;
}

void for_each_line(std::string_view bytes,
                   const std::function<bool(std::string_view line, std::size_t number)>& callback) {
  LineSplitter splitter(callback);
  if (splitter.feed(bytes)) splitter.finish();
}

void for_each_file_line(const std::string& path,
                        const std::function<bool(const std::string& line, std::size_t number)>& callback) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("The file " + path + " could not be opened.");
  }
  std::string decoded;
  LineSplitter splitter([&](std::string_view line, std::size_t number) {
    // Decoding line by line gives the same text as decoding the whole: CR and LF bytes never occur
    // inside a multi-byte sequence, and one cut by a read boundary is rejoined in partial_ first.
    if (is_valid_utf8(line)) {
      decoded.assign(line);
    } else {
      decoded = decode_utf8_lossy(line);
    }
    return callback(decoded, number);
  });
  std::vector<char> buffer(READ_CHUNK_BYTES);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // The last, short read puts the stream in a failed state but still delivers its bytes, so the
    // count decides, not the state.
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) break;
    if (!splitter.feed(std::string_view(buffer.data(), got))) return;
  }
  // Reaching the end also sets failbit, so only badbit counts as an error. Lines already passed on
  // stay delivered; an unfinished one is dropped by the throw.
  if (in.bad()) {
    throw std::runtime_error("The file " + path + " could not be read to its end.");
  }
  splitter.finish();
}

}  // namespace tovrin
