// Log sources: the logs a manual parse reads, in order, from the one file
// the player picked.
//
// A plain log brings itself, preceded by Player-prev.log when the pick is
// Player.log.  A ZIP archive brings each of its .log members, extracted into
// a temporary folder that lives exactly as long as the ZipLogImport.  An
// archive is outside input: it is refused whole when it is too big, too
// crowded, encrypted or names a path outside the folder, and nothing
// extracted outlives the import.  The desktop application parses the
// sources one by one and shows these errors' messages as the parse's
// failure text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tovrin {

class ZipLogImportError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

struct ImportSource {
  std::filesystem::path path;                 // for an archive member, its extracted copy
  std::string original_source;                // the archive's path, or the log's own path
  std::optional<std::string> archive_member;  // the member's name as stored; nullopt for a plain log
  bool recovered_session = false;             // Player-prev.log found beside a chosen Player.log
};

inline constexpr std::uint64_t MAX_ENTRIES = 1000;
inline constexpr std::uint64_t MAX_TOTAL_SIZE = 524'288'000;
inline constexpr std::uint64_t MAX_LOG_SIZE = 209'715'200;

// The limits an archive must keep; tests lower them to reach the edges
// without writing hundreds of megabytes.
struct ZipLimits {
  std::uint64_t max_entries = MAX_ENTRIES;        // all entries, folders and other files included
  std::uint64_t max_total_size = MAX_TOTAL_SIZE;  // sum of all declared uncompressed sizes
  std::uint64_t max_log_size = MAX_LOG_SIZE;      // declared size of each extracted member
};

// The member's name is safe to extract: with backslashes read as slashes it
// is not absolute, names no drive, has no ".." part and does not start with
// a separator.
bool is_safe_archive_member(const std::string& name);

// Extracts every .log member (compared without regard to case), in archive
// order, to "<entry number, four digits>_<last name part>" in a new
// "tovrin-zip-" folder under `temporary_parent` (the system's temporary
// folder when empty).  Throws ZipLogImportError for a refused archive and
// ArchiveError for one that cannot be read; the folder is gone then.
class ZipLogImport {
 public:
  explicit ZipLogImport(const std::filesystem::path& archive, const ZipLimits& limits = {},
                        const std::filesystem::path& temporary_parent = {});
  // Removes the folder with everything in it.
  ~ZipLogImport();
  ZipLogImport(const ZipLogImport&) = delete;
  ZipLogImport& operator=(const ZipLogImport&) = delete;

  const std::vector<ImportSource>& sources() const { return sources_; }
  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  std::vector<ImportSource> sources_;
};

// The sources of a plain log: Player-prev.log first when the chosen file is
// named Player.log (in any case) and it lies beside it, then the chosen file
// when it exists.  Empty when neither exists.
std::vector<ImportSource> discover_live_logs(const std::filesystem::path& chosen);

}  // namespace tovrin
