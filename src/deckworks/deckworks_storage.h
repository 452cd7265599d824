// What every Zira Rezed store shares: the folder key that turns a profile,
// deck or workflow id into a folder name, the factory that draws record ids,
// and the bounded read of a file a store wrote earlier.  Nothing here
// writes; the collection snapshot store and the deck-building stores after
// it build their paths and read their files through these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tovrin {

// A drawn id that is no canonical UUID.
class DeckworksIdError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr std::size_t FOLDER_KEY_LENGTH = 24;

// The first 24 lower-case hex characters of the SHA-256 of `id`'s UTF-8
// bytes.  A hash, not the id itself, names the folder: an id is outside
// input and may hold any character, a folder name must not.
std::string folder_key(std::string_view id);

// Draws a new record id; empty means version-4 UUIDs.  Tests pass their own.
using IdFactory = std::function<std::string()>;

// One id from `factory`, checked to be a canonical UUID before anything is
// named after it; throws DeckworksIdError otherwise.
std::string draw_record_id(const IdFactory& factory = {});

// The bytes of a file a store wrote: a regular file (no link, FIFO, device
// or folder at the name), at most `max_bytes`.  Never blocks.  Throws
// FileReadError (common/files.h) with the system's reason.
std::string read_stored_file(const std::filesystem::path& path, std::uintmax_t max_bytes);

// True when anything (a file, a folder, a link, even a dangling one) is at
// `path`, and when the system cannot tell: the caller's read then reports
// the real reason instead of the store treating the name as free.
bool something_at(const std::filesystem::path& path);

}  // namespace tovrin
