// Hashes, secrets and ids: SHA-256 and HMAC-SHA-256 over OpenSSL, secure
// random bytes, version-4 UUID texts and constant-time comparison.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tovrin {

std::string sha256_hex(std::string_view bytes);
// Streams the file in 1 MiB reads; throws std::runtime_error when it cannot
// be read.  `byte_count`, when given, receives the number of bytes hashed.
std::string sha256_file_hex(const std::filesystem::path& path, std::uint64_t* byte_count = nullptr);
// SHA-256 fed in pieces, for content streamed from somewhere that should
// never be held whole (ZIP members, large files).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view bytes);
  // The lowercase hex digest; the hasher is spent afterwards.
  std::string finish_hex();

 private:
  void* context_ = nullptr;
};

std::string hmac_sha256_hex(std::string_view key, std::string_view message);

// Cryptographically secure random bytes.
std::string secure_random_bytes(std::size_t count);
// Lower-case "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx".
std::string new_uuid4();
// Strict: 36 characters, lower- or upper-case hex, version 4, variant 8-b.
bool is_uuid4(std::string_view text);
// Any version or variant, in the hyphenated 8-4-4-4-12 form only, either
// letter case; braces, the "urn:uuid:" prefix and the bare 32 digits fail.
bool is_uuid(std::string_view text);
// The form this program writes (is_uuid with lower-case hex only).  An id
// read back from a file must pass it before it names a file: the same id in
// upper case would name another file on a case-sensitive disk and the same
// one on Windows.
bool is_canonical_uuid(std::string_view text);

// RFC 4648 URL-safe Base64 ("-" and "_") without "=" padding: the form of
// secrets that travel in URLs and headers.
std::string base64url_unpadded(std::string_view bytes);

bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace tovrin
