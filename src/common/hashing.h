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

// RFC 4648 URL-safe Base64 ("-" and "_") without "=" padding: the form of
// secrets that travel in URLs and headers.
std::string base64url_unpadded(std::string_view bytes);

bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace tovrin
