// The search compares the word's first character at every place and its
// last character where the word would end, sixteen or thirty-two places at
// a time, and compares the whole word only where both match.  A search
// through the standard library stops at every occurrence of the first
// character alone, which in Arena's JSON (its keys share their first
// letters) is every few dozen bytes.
#include "common/log_json_search.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define TOVRIN_TEXT_SEARCH_SIMD 1
#endif

namespace tovrin {

namespace {

// The places from `from` to the last one where the word still fits, one by
// one.
bool holds_from(const char* text, std::size_t size, std::string_view word, std::size_t from) {
  const std::size_t places = size - word.size() + 1;
  for (std::size_t at = from; at < places; ++at) {
    if (text[at] == word.front() && std::memcmp(text + at, word.data(), word.size()) == 0) return true;
  }
  return false;
}

#ifdef TOVRIN_TEXT_SEARCH_SIMD

// Whether the word starts at one of the places marked in `mask` (bit i for
// place `at` + i); the first and last characters already match there.
inline bool word_at_one_of(const char* text, std::size_t at, unsigned mask, std::string_view word) {
  while (mask != 0) {
    const auto bit = static_cast<std::size_t>(__builtin_ctz(mask));
    if (std::memcmp(text + at + bit + 1, word.data() + 1, word.size() - 2) == 0) return true;
    mask &= mask - 1;
  }
  return false;
}

// Sixteen places at a time (SSE2, which every x86-64 processor has).  The
// word has two characters or more and fits in the text.
bool holds_16(const char* text, std::size_t size, std::string_view word, std::size_t from) {
  const std::size_t last = word.size() - 1;
  const std::size_t places = size - last;
  const __m128i first_char = _mm_set1_epi8(word.front());
  const __m128i last_char = _mm_set1_epi8(word.back());
  std::size_t at = from;
  for (; at + 16 <= places; at += 16) {
    const __m128i starts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
    const __m128i ends = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at + last));
    const __m128i both = _mm_and_si128(_mm_cmpeq_epi8(starts, first_char), _mm_cmpeq_epi8(ends, last_char));
    if (word_at_one_of(text, at, static_cast<unsigned>(_mm_movemask_epi8(both)), word)) return true;
  }
  return holds_from(text, size, word, at);
}

// Thirty-two places at a time, on processors with AVX2.
__attribute__((target("avx2"))) bool holds_32(const char* text, std::size_t size, std::string_view word) {
  const std::size_t last = word.size() - 1;
  const std::size_t places = size - last;
  const __m256i first_char = _mm256_set1_epi8(word.front());
  const __m256i last_char = _mm256_set1_epi8(word.back());
  std::size_t at = 0;
  for (; at + 32 <= places; at += 32) {
    const __m256i starts = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + at));
    const __m256i ends = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + at + last));
    const __m256i both = _mm256_and_si256(_mm256_cmpeq_epi8(starts, first_char), _mm256_cmpeq_epi8(ends, last_char));
    if (word_at_one_of(text, at, static_cast<unsigned>(_mm256_movemask_epi8(both)), word)) return true;
  }
  return holds_16(text, size, word, at);
}

bool has_avx2() {
  static const bool available = __builtin_cpu_supports("avx2");
  return available;
}

// words_held over the places from 0 where every word in `wanted` (each of
// two characters or more, none longer than `longest`, which fits in the
// text) still fits thirty-two places on; returns the words found and sets
// `reached` to the first place not looked at.
__attribute__((target("avx2"))) std::uint32_t held_32(const char* text, std::size_t size,
                                                      std::span<const std::string_view> words, std::uint32_t wanted,
                                                      std::size_t longest, std::size_t& reached) {
  std::uint32_t found = 0;
  std::size_t at = 0;
  for (; wanted != 0 && at + 32 + longest - 1 <= size; at += 32) {
    const __m256i starts = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + at));
    for (std::uint32_t left = wanted; left != 0; left &= left - 1) {
      const auto i = static_cast<std::size_t>(__builtin_ctz(left));
      const std::string_view word = words[i];
      const __m256i ends = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + at + word.size() - 1));
      const __m256i both = _mm256_and_si256(_mm256_cmpeq_epi8(starts, _mm256_set1_epi8(word.front())),
                                            _mm256_cmpeq_epi8(ends, _mm256_set1_epi8(word.back())));
      if (word_at_one_of(text, at, static_cast<unsigned>(_mm256_movemask_epi8(both)), word)) {
        found |= 1u << i;
        wanted &= ~(1u << i);
      }
    }
  }
  reached = at;
  return found;
}

#endif

}  // namespace

std::uint32_t words_held(std::string_view text, std::span<const std::string_view> words) {
  std::uint32_t found = 0;
  // The words the walk looks for together; the others (empty, one
  // character, longer than the text) are answered alone.
  std::uint32_t together = 0;
  std::size_t longest = 0;
  for (std::size_t i = 0; i < words.size() && i < 32; ++i) {
    if (words[i].size() >= 2 && words[i].size() <= text.size()) {
      together |= 1u << i;
      longest = std::max(longest, words[i].size());
    } else if (text_holds(text, words[i])) {
      found |= 1u << i;
    }
  }
  std::size_t reached = 0;
#ifdef TOVRIN_TEXT_SEARCH_SIMD
  if (together != 0 && has_avx2()) {
    const std::uint32_t walked = held_32(text.data(), text.size(), words, together, longest, reached);
    found |= walked;
    together &= ~walked;
  }
#endif
  // What the walk left: the places from where it stopped, a word at a time.
  for (std::uint32_t left = together; left != 0; left &= left - 1) {
    const auto i = static_cast<std::size_t>(std::countr_zero(left));
    if (text_holds(text.substr(reached), words[i])) found |= 1u << i;
  }
  return found;
}

bool text_holds(std::string_view text, std::string_view word) {
  if (word.empty()) return true;
  if (word.size() > text.size()) return false;
  if (word.size() == 1) return std::memchr(text.data(), word.front(), text.size()) != nullptr;
#ifdef TOVRIN_TEXT_SEARCH_SIMD
  if (has_avx2()) return holds_32(text.data(), text.size(), word);
  return holds_16(text.data(), text.size(), word, 0);
#else
  return holds_from(text.data(), text.size(), word, 0);
#endif
}

}  // namespace tovrin
