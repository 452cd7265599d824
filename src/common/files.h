// Writing files without leaving a torn one behind.
//
// Atomic replace: the whole content goes to a uniquely named temporary
// sibling (optionally flushed and synced), which then replaces the target
// in one rename.  Immutable records: an exclusive `<name>.<pid>.tmp`,
// flushed and synced, then hard-linked to the final name, which fails when
// the name exists; identical existing content is accepted, other content is
// refused before anything is written, and the temporary is always removed.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tovrin {

class FileWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws FileWriteError on failure; the target is then left as it was and
// no temporary remains.  The folder must exist.  `sync` flushes the file
// and its folder entry to the disk before returning.
void atomic_replace(const std::filesystem::path& target, std::string_view content, bool sync = false);

enum class ImmutableWrite { created, identical_existing };

// Throws FileWriteError when a different file of that name exists (or it
// cannot be read to compare); always synced.  The folder must exist.
ImmutableWrite write_immutable(const std::filesystem::path& target, std::string_view content);

// Creates the folder `target` goes in, with its parents, when missing;
// throws FileWriteError naming it otherwise.
void create_parent_folder(const std::filesystem::path& target);

// Writes a file directly (reports, pages), creating parent folders.
void write_file(const std::filesystem::path& target, std::string_view content);

// Appends `content` in one open with O_APPEND, so that several processes
// appending records to the same file never interleave within a record.
// Creates the file, not its folder.  Silent on failure: it serves diagnostic
// logs, whose writing must never stop the work being logged.
void append_to_file(const std::filesystem::path& path, std::string_view content);

// Reads a whole file as bytes; throws std::runtime_error naming the file.
std::string read_file(const std::filesystem::path& path);

}  // namespace tovrin
