// The collection snapshot store: per Arena profile, the collection snapshots
// the player reviewed and confirmed, and the pointer to the current one.
//
// Lives in <data root>/Tovrin/data/collections/<folder key of the profile
// id>/: snapshots/<snapshot id>.json (a normalized collection snapshot
// record, the canonical JSON bytes of the preview exactly as it was
// reviewed, never rewritten or deleted) and current.json (the pointer: its
// schema, the profile id, the snapshot id and the SHA-256 of the snapshot
// file).  Every read verifies what it reads; a pointer or snapshot that fails
// is reported, never repaired, never treated as absent, never overwritten.
// The Zira Rezed window confirms previews from the CSV import and the
// capture; the presentation model and the deck-building workflows load.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "common/json.h"

namespace tovrin {

// Every message is a complete sentence the windows show unchanged.
class CollectionStorageError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

inline constexpr std::string_view CURRENT_COLLECTION_SCHEMA = "tovrin-current-collection/1";
inline constexpr std::string_view CURRENT_COLLECTION_FILE = "current.json";

// Ceilings of the stored files.  A snapshot of 100,000 holdings, the most an
// import or a capture keeps, takes about 70 MB.
inline constexpr std::uintmax_t MAX_COLLECTION_SNAPSHOT_BYTES = 256u * 1024u * 1024u;
inline constexpr std::uintmax_t MAX_COLLECTION_POINTER_BYTES = 64u * 1024u;

// <data root>/Tovrin/data/collections/<folder key of profile_id>.
std::filesystem::path collection_profile_folder(const std::filesystem::path& data_root, std::string_view profile_id);

// Saves one reviewed preview and makes it the profile's current snapshot.
// The caller passes back the profile id and the source SHA-256 the player
// saw in the review; the preview must still replace the snapshot that is
// current now.  Confirming the same preview again writes nothing.  Returns
// the snapshot file's path; throws CollectionStorageError, the profile's
// files then as they were (a snapshot file written before a failed pointer
// write stays, unreferenced, and is reused by the next confirmation).
std::filesystem::path confirm_collection_import(const Json& preview, const std::filesystem::path& data_root,
                                                std::string_view confirmed_profile_id,
                                                std::string_view confirmed_source_sha256);

// The verified current snapshot of the profile, or none when it has no
// pointer.  Throws CollectionStorageError.
std::optional<Json> load_current_collection_snapshot(const std::filesystem::path& data_root,
                                                     std::string_view profile_id);

// One saved snapshot by id, current or not, verified as a record of this
// profile with this id.  Compares no hash: a caller that holds one compares
// it itself.  Throws CollectionStorageError.
Json load_collection_snapshot(const std::filesystem::path& data_root, std::string_view profile_id,
                              std::string_view snapshot_id);

}  // namespace tovrin
