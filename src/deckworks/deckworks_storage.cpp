/*
 * Derives folder names from ids, draws record ids that are checked before use, and reads or probes
 * stored files without following links.
 */
#include "deckworks/deckworks_storage.h"

#include <system_error>

#include "common/files.h"
#include "common/hashing.h"

namespace tovrin {

std::string folder_key(std::string_view id) { return sha256_hex(id).substr(0, FOLDER_KEY_LENGTH); }

std::string draw_record_id(const IdFactory& factory) {
  std::string id = factory ? factory() : new_uuid4();
  if (!is_canonical_uuid(id)) {
    throw DeckworksIdError("A new record ID was not a lower-case UUID, so nothing was named after it.");
  }
  return id;
}

std::string read_stored_file(const std::filesystem::path& path, std::uintmax_t max_bytes) {
  return read_regular_file(path, max_bytes, /*refuse_links=*/true);
}

bool something_at(const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
  // Only a missing entry means the name is free. An error such as a denied permission returns
  // true.
  if (error) return error != std::errc::no_such_file_or_directory;
  return std::filesystem::exists(status);
}

}  // namespace tovrin
