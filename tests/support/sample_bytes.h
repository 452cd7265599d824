// Bytes that do not compress, the same on every run, for tests of the
// archive code that need content deflate cannot shrink.
#pragma once

#include <cstdint>
#include <string>

namespace tovrin::testing {

inline std::string pseudo_random(std::size_t size) {
  std::string out(size, '\0');
  std::uint32_t state = 12345;
  for (char& c : out) {
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>(state >> 24);
  }
  return out;
}

}  // namespace tovrin::testing
