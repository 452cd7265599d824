// The steps every saved Zira Rezed package shares, whether it asks for a
// deck or for a debrief: the ZIP written once under a name that is never
// replaced, the bounded read of a saved ZIP back into its members, the
// check of the members against their provenance, and the pasteable text
// companion written once beside the ZIP.  The deck-build package and the
// debrief package call these and word the player's sentences themselves.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tovrin {

using PackageMembers = std::map<std::string, std::string>;  // member name -> bytes

// The most a saved package's members may hold together.
inline constexpr std::uint64_t MAX_SAVED_PACKAGE_BYTES = 1ull << 30;

enum class SavedPackageFault {
  inventory,          // a member of no known name, a folder or a name twice
  unreadable,         // no file, a damaged archive, more than the limit
  invalid_text,       // not UTF-8, no parseable provenance or no hash map
  hashes_differ,      // a member's bytes differ from its provenance hash
  companion_differs,  // another text file already has the companion's name
};

// What the caller turns into its own sentence; `what()` is the detail.
class SavedPackageError : public std::runtime_error {
 public:
  SavedPackageError(SavedPackageFault fault, const std::string& detail) : std::runtime_error(detail), fault_(fault) {}
  SavedPackageFault fault() const { return fault_; }

 private:
  SavedPackageFault fault_;
};

// Writes `members` as a ZIP, in name order and deflated, to
// "<target>.<process id>.tmp" and hard-links it to `target`: the link fails
// when the name appeared meanwhile, so an existing file is never replaced.
// The temporary file is removed on every path; file system failures pass
// with the system's reason.  Creates the folder.
void link_new_package_zip(const std::filesystem::path& target, const PackageMembers& members);

// Every member of the saved ZIP, each no larger than it declares and all
// within MAX_SAVED_PACKAGE_BYTES.  The names are checked against
// `known_names` from the archive's directory before any member is read.
PackageMembers read_package_members(const std::filesystem::path& zip_path,
                                    std::span<const std::string_view> known_names);

// Every member UTF-8, and PROVENANCE.json's content_sha256 naming exactly
// the other members with their SHA-256.
void check_package_provenance(const PackageMembers& members);

// One block per member, PROVENANCE.json and ANALYSIS_REQUEST.md first and
// the rest in name order: an empty line, "===== BEGIN <name> =====", the
// member without trailing white space, "===== END <name> =====".
std::string package_text_blocks(const PackageMembers& members);

// Writes the companion once; an identical file already there is kept.
void write_text_companion_once(const std::filesystem::path& target, const std::string& text);

}  // namespace tovrin
