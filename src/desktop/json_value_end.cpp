#include "desktop/json_value_end.h"

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

namespace tovrin {
namespace {

using Bits = std::uint64_t;

// One bit a byte of a block of 64: its quotes, backslashes, opening and
// closing brackets.
struct Masks {
  Bits quotes = 0, backslashes = 0, opens = 0, closes = 0;
};

Masks classify(const char* bytes, std::size_t size) {
  alignas(16) char padded[64];
  if (size < 64) {
    // Zero bytes past the end: none of them is a quote, a backslash or a
    // bracket.
    std::memset(padded, 0, sizeof padded);
    std::memcpy(padded, bytes, size);
    bytes = padded;
  }
  // '[' and '{', ']' and '}' differ only in the bit 0x20.
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), open = _mm_set1_epi8('{'),
                close = _mm_set1_epi8('}'), case_bit = _mm_set1_epi8(0x20);
  auto bits = [](__m128i equal, int k) {
    return Bits(static_cast<std::uint16_t>(_mm_movemask_epi8(equal))) << (16 * k);
  };
  Masks masks;
  for (int k = 0; k < 4; ++k) {
    const __m128i part = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * k));
    const __m128i folded = _mm_or_si128(part, case_bit);
    masks.quotes |= bits(_mm_cmpeq_epi8(part, quote), k);
    masks.backslashes |= bits(_mm_cmpeq_epi8(part, backslash), k);
    masks.opens |= bits(_mm_cmpeq_epi8(folded, open), k);
    masks.closes |= bits(_mm_cmpeq_epi8(folded, close), k);
  }
  return masks;
}

// Each bit the parity of the bits at and below it: the bytes from an
// opening quote up to (not with) its closing one.
Bits prefix_xor(Bits bits) {
  for (int shift = 1; shift < 64; shift *= 2) bits ^= bits << shift;
  return bits;
}

constexpr Bits EVEN_BITS = 0x5555555555555555ULL;

// The bytes that follow an odd run of backslashes, the run perhaps begun
// in the block before (`carry`, updated for the block after).
Bits escaped_bytes(Bits backslashes, Bits& carry) {
  backslashes &= ~carry;  // an escaped backslash begins no run
  const Bits follows_escape = (backslashes << 1) | carry;
  const Bits odd_starts = backslashes & ~EVEN_BITS & ~follows_escape;
  Bits even_starts = 0;
  carry = __builtin_add_overflow(odd_starts, backslashes, &even_starts) ? 1 : 0;
  return (EVEN_BITS ^ (even_starts << 1)) & follows_escape;
}

// The set bits, without the instruction that not every x86-64 processor has.
int count(Bits bits) {
  bits -= (bits >> 1) & 0x5555555555555555ULL;
  bits = (bits & 0x3333333333333333ULL) + ((bits >> 2) & 0x3333333333333333ULL);
  bits = (bits + (bits >> 4)) & 0x0f0f0f0f0f0f0f0fULL;
  return static_cast<int>((bits * 0x0101010101010101ULL) >> 56);
}

}  // namespace

std::optional<std::size_t> JsonValueEnd::scan(const char* bytes, std::size_t size) {
  for (std::size_t at = 0; at < size; at += 64) {
    const std::size_t length = size - at < 64 ? size - at : 64;
    if (const std::optional<std::size_t> end = block(bytes + at, length)) return at + *end;
  }
  return std::nullopt;
}

std::optional<std::size_t> JsonValueEnd::block(const char* bytes, std::size_t size) {
  const Masks masks = classify(bytes, size);
  Bits carry = escaped_next_;
  const Bits escaped = escaped_bytes(masks.backslashes, carry);
  // A block cut short goes on with the byte after its last one, which the
  // zero padding leaves unescaped unless an odd run ends the text.
  escaped_next_ = size < 64 ? (escaped >> size) & 1 : carry;
  const Bits quotes = masks.quotes & ~escaped;
  const Bits inside = prefix_xor(quotes) ^ in_string_;
  in_string_ = static_cast<Bits>(static_cast<std::int64_t>(inside) >> 63);
  if (string_) {
    // The first quote opens the string; the first one outside it after
    // that closes it.
    const Bits closing = quotes & ~inside;
    if (closing == 0) return std::nullopt;
    return static_cast<std::size_t>(__builtin_ctzll(closing)) + 1;
  }
  const Bits opens = masks.opens & ~inside;
  const Bits closes = masks.closes & ~inside;
  // Most blocks neither close the value nor come near the nesting limit.
  if (depth_ > count(closes) && depth_ + count(opens) <= depth_left_) {
    depth_ += count(opens) - count(closes);
    return std::nullopt;
  }
  for (Bits brackets = opens | closes; brackets != 0; brackets &= brackets - 1) {
    const Bits bit = brackets & (~brackets + 1);
    if (opens & bit) {
      if (++depth_ > depth_left_) throw Refused();
    } else if (--depth_ <= 0) {
      if (depth_ < 0) throw Refused();
      return static_cast<std::size_t>(__builtin_ctzll(bit)) + 1;
    }
  }
  return std::nullopt;
}

}  // namespace tovrin
