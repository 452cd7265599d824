/*
 * Computes SHA-256 and HMAC digests, random identifiers and text encodings over OpenSSL and the
 * system's random source. Whole texts, files and piecewise input share one path: a context is
 * started, fed in order and finished into lower-case hex, and a failure at any of those steps
 * throws. UUIDs are made from random bytes through the same hex step, and the UUID checks build on
 * one shape test. No state is shared between calls; only a Sha256 object carries its context from
 * one call to the next.
 */
#include "common/hashing.h"

// The digest's own functions, not the EVP interface: the first EVP digest
// loads OpenSSL's provider machinery (its algorithm tables, configuration
// and error texts), some two megabytes of the library's pages and heap
// that every parse would carry for the hashes of its log and files.  The
// block functions underneath are the same either way.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <array>
#include <fstream>
#include <stdexcept>

#include "common/os_calls.h"

namespace tovrin {
namespace {

constexpr char HEX_DIGITS[] = "0123456789abcdef";

// Writes two digits per byte, high half first: 0xa7 becomes "a7". A 32-byte digest therefore gives
// 64 characters.
std::string to_hex(const unsigned char* bytes, std::size_t count) {
  std::string out;
  out.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(HEX_DIGITS[bytes[i] >> 4]);
    out.push_back(HEX_DIGITS[bytes[i] & 0x0f]);
  }
  return out;
}

SHA256_CTX new_sha256_context() {
  SHA256_CTX context;
  if (SHA256_Init(&context) != 1) throw std::runtime_error("The SHA-256 digest could not be started.");
  return context;
}

void update_sha256(SHA256_CTX& context, const void* bytes, std::size_t count) {
  if (SHA256_Update(&context, bytes, count) != 1) {
    throw std::runtime_error("The SHA-256 digest could not be computed.");
  }
}

// Finishing pads and closes the digest, so the context takes no more bytes afterwards without a
// new SHA256_Init.
std::string finish_hex(SHA256_CTX& context) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  if (SHA256_Final(digest.data(), &context) != 1) {
    throw std::runtime_error("The SHA-256 digest could not be finished.");
  }
  return to_hex(digest.data(), digest.size());
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  SHA256_CTX context = new_sha256_context();
  update_sha256(context, bytes.data(), bytes.size());
  return finish_hex(context);
}

// The context lives on the heap behind an untyped pointer that this object owns, so each use casts
// it back to SHA256_CTX, the destructor included.
Sha256::Sha256() : context_(new SHA256_CTX(new_sha256_context())) {}

Sha256::~Sha256() { delete static_cast<SHA256_CTX*>(context_); }

void Sha256::update(std::string_view bytes) {
  update_sha256(*static_cast<SHA256_CTX*>(context_), bytes.data(), bytes.size());
}

// The qualified name reaches the helper above; unqualified, it would find this member. Call it
// once, after the last update.
std::string Sha256::finish_hex() { return tovrin::finish_hex(*static_cast<SHA256_CTX*>(context_)); }

std::string sha256_file_hex(const std::filesystem::path& path, std::uint64_t* byte_count) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("The file " + path.string() + " could not be opened for hashing.");
  }
  SHA256_CTX context = new_sha256_context();
  // Logs run to hundreds of megabytes; hashing them in blocks keeps memory flat.
  std::string block(1 << 20, '\0');
  // Zeroed only once the file is open, so a failed open leaves the caller's number as it was.
  // After a read error it holds the bytes hashed until then.
  if (byte_count) *byte_count = 0;
  // The last, short read sets the stream's end and fail flags, but its bytes are hashed before the
  // condition is tested again. A file of 1048581 bytes is hashed as 1048576 and then 5; an empty
  // file gives the digest of no bytes.
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const std::streamsize got = in.gcount();
    if (got > 0) update_sha256(context, block.data(), static_cast<std::size_t>(got));
    if (byte_count) *byte_count += static_cast<std::uint64_t>(got);
  }
  // Reaching the end also sets the fail flag, so only bad() tells a read error from a normal
  // finish.
  if (in.bad()) {
    throw std::runtime_error("The file " + path.string() + " could not be read for hashing.");
  }
  return finish_hex(context);
}

std::string hmac_sha256_hex(std::string_view key, std::string_view message) {
  // Room for the longest digest OpenSSL makes; HMAC reports the length really written, and only
  // that much is turned to hex.
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  // HMAC() takes a null key pointer as "no key"; an empty key must still be a key.
  static const unsigned char EMPTY = 0;
  const void* key_data = key.empty() ? &EMPTY : static_cast<const void*>(key.data());
  if (HMAC(EVP_sha256(), key_data, static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
           message.size(), digest.data(), &length) == nullptr) {
    throw std::runtime_error("The HMAC-SHA-256 could not be computed.");
  }
  return to_hex(digest.data(), length);
}

std::string secure_random_bytes(std::size_t count) {
  std::string out(count, '\0');
  if (count == 0) return out;
  system_random_bytes(out.data(), count);
  return out;
}

std::string new_uuid4() {
  std::string bytes = secure_random_bytes(16);
  // The high half of byte 6 becomes the version, 4, and the low half stays random: 0xab turns into
  // 0x4b.
  bytes[6] = static_cast<char>((static_cast<unsigned char>(bytes[6]) & 0x0f) | 0x40);
  // The top two bits of byte 8 become 10, the variant, so its first hex digit is 8, 9, a or b:
  // 0xff turns into 0xbf.
  bytes[8] = static_cast<char>((static_cast<unsigned char>(bytes[8]) & 0x3f) | 0x80);
  const std::string hex = to_hex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' + hex.substr(16, 4) + '-' +
         hex.substr(20, 12);
}

// Checks the shape only: 36 characters, dashes at the four fixed places, hex digits of either case
// elsewhere. Any version or variant passes.
bool is_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash_position = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash_position ? text[i] != '-' : !is_hex_digit(text[i])) return false;
  }
  return true;
}

// Lower case only, as new_uuid4 writes it, so that one identifier has one spelling and can be
// compared as text.
bool is_canonical_uuid(std::string_view text) {
  if (!is_uuid(text)) return false;
  for (char c : text) {
    if (c >= 'A' && c <= 'F') return false;
  }
  return true;
}

bool is_uuid4(std::string_view text) {
  if (!is_uuid(text)) return false;
  // With the dashes counted in, the version digit from byte 6 stands at index 14 and the variant
  // digit from byte 8 at index 19. The length was checked above, so both exist.
  if (text[14] != '4') return false;
  switch (text[19]) {
    case '8':
    case '9':
    case 'a':
    case 'b':
    case 'A':
    case 'B': return true;
    default: return false;
  }
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  // A length difference is not secret (the caller knows the expected length).
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  // Reads every byte wherever the first difference lies, so the time taken doesn't tell how much
  // of a guess matched.
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string base64url_unpadded(std::string_view bytes) {
  static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // The exact length without padding: 1, 2 and 3 bytes give 2, 3 and 4 characters.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Each byte is made unsigned before shifting; a negative char would otherwise spread its sign
    // bits over the other bytes of the group.
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += ALPHABET[(v >> 18) & 63];
    out += ALPHABET[(v >> 12) & 63];
    out += ALPHABET[(v >> 6) & 63];
    out += ALPHABET[v & 63];
  }
  // One byte left fills two characters, the second padded with four zero bits: 0xff gives "_w".
  // Two bytes left fill three, with two zero bits. No "=" follows.
  if (bytes.size() - i == 1) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += ALPHABET[(v >> 18) & 63];
    out += ALPHABET[(v >> 12) & 63];
  } else if (bytes.size() - i == 2) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += ALPHABET[(v >> 18) & 63];
    out += ALPHABET[(v >> 12) & 63];
    out += ALPHABET[(v >> 6) & 63];
  }
  return out;
}

}  // namespace tovrin
