// Which build of the game a capture would read: the executable file's name,
// size, PE machine type and file version, and a SHA-256 over all of its
// bytes, taken from the file alone (no process handle).  The capture refuses
// every build but the approved one before its first memory read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace tovrin {

inline constexpr std::int64_t MAX_ARENA_BINARY_BYTES = 2147483648LL;
inline constexpr std::uint16_t PE32_PLUS_X86_64_MACHINE = 0x8664;

struct ArenaBinaryIdentity {
  std::string file_version;
  std::string sha256;
  std::string architecture;  // always "windows-x86_64"
  bool operator==(const ArenaBinaryIdentity&) const = default;
};

class BinaryIdentityError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class BinaryIdentityConfigError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

class FileVersionProvider {
 public:
  virtual ~FileVersionProvider() = default;
  virtual std::string file_version(const std::filesystem::path& path) = 0;
};

// The file version of a PE file's version resource (RT_VERSION, its first
// name and language, VS_FIXEDFILEINFO): what Windows' version library
// reports, read from the file itself, every offset, size and count checked
// against the file and its sections, a few MiB read at most.
class PeVersionResourceProvider : public FileVersionProvider {
 public:
  std::string file_version(const std::filesystem::path& path) override;
};

// Identifies the game executable at `path`.
ArenaBinaryIdentity identify_arena_binary(const std::filesystem::path& path, FileVersionProvider& versions,
                                          std::int64_t max_bytes = MAX_ARENA_BINARY_BYTES,
                                          std::int64_t chunk_bytes = 1048576);

}  // namespace tovrin
