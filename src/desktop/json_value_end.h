// Where a JSON string, list or object ends in a text read a piece at a
// time: 64 bytes at a time with the processor's byte compares, the way the
// SIMD parser finds its structure (escaped quotes, the bytes inside
// strings, the brackets outside them), so that finding a stored game's
// end costs a small part of parsing it.  Plain C++ over SSE2, which every
// x86-64 processor has.  Used by the stored dashboard data reader
// (dashboard_data.cpp), which then parses the value's text on its own;
// only valid JSON has to end where a parser ends it, anything else is
// refused by that parse.
#pragma once

#include <cstddef>
#include <optional>

namespace tovrin {

class JsonValueEnd {
 public:
  // Thrown when the value opens more than `depth_left` levels or closes
  // one it never opened.
  struct Refused {};

  // For the value whose first byte is `first` ('"', '{' or '[').
  JsonValueEnd(char first, int depth_left) : string_(first == '"'), depth_left_(depth_left) {}

  // Scans `size` more bytes of the value's text, which goes on from the
  // bytes scanned before: the number of them up to and including the
  // value's last byte, or nullopt when the value goes on past them.
  std::optional<std::size_t> scan(const char* bytes, std::size_t size);

 private:
  // The end within one block of at most 64 bytes, or nullopt.
  std::optional<std::size_t> block(const char* bytes, std::size_t size);

  bool string_;
  int depth_left_;
  int depth_ = 0;
  unsigned long long escaped_next_ = 0;  // 1: the next byte follows an odd run of backslashes
  unsigned long long in_string_ = 0;     // all ones: the next byte is inside a string
};

}  // namespace tovrin
