// What the storage cleanup sees on disk: normalised paths and their
// containment, the walk over a storage folder (never through a link, never
// into a `latest` pointer), one measured row per file, the files the
// program keeps working with whatever their age, an export's ZIP and text
// pair, and the report sessions the `latest` pointers name.  Reads folder
// listings and file status only; writes nothing.  Used by the cleanup plan
// and its execution (state/storage_cleanup.cpp).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "state/storage_cleanup.h"

namespace tovrin::storage_inventory {

// `path` made absolute and lexically normal; the path itself, normalised,
// when the working folder cannot be read.
std::filesystem::path absolute_path(const std::filesystem::path& path);

// Whether `path` is `root` or lies below it, compared as absolute,
// normalised texts; an empty root holds nothing.
bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& root);
bool lies_inside_any(const std::filesystem::path& path, const std::vector<std::filesystem::path>& roots);

// Whether `path` itself is a symbolic link.
bool is_link(const std::filesystem::path& path);

// A set of folders, normalised once, for the per-file checks of a walk.
class Folders {
 public:
  explicit Folders(const std::vector<std::filesystem::path>& folders);
  // Whether an absolute, normalised path text lies inside one of them.
  bool contain(const std::string& absolute_path_text) const;

 private:
  std::vector<std::string> texts_;
};

// The files under `root`, top-down, never through a link, never into a
// folder named "latest" in any letter case or lying inside `excluded`.
// Each folder's files come before its sub-folders, both by name.
struct Walk {
  std::vector<std::filesystem::path> files;
  std::vector<std::filesystem::path> latest_pointers;  // every "latest" entry met (link or folder)
};

Walk walk_files(const std::filesystem::path& root, const std::vector<std::filesystem::path>& excluded);

// The plan's and the result's time form: UTC with its offset.
std::string iso_utc(SystemTime time);

// One measured file of a category, with the reason it is protected, if any.
struct FileRow {
  std::string category;
  std::filesystem::path path;
  long long bytes = 0;
  long long mtime_ns = 0;
  std::optional<std::string> protected_reason;

  Json json() const;
};

// The file's size and modification time, of the link itself for a link;
// none, with the system's reason in `error`, when it cannot be examined.
std::optional<FileRow> measure(const std::string& category, const std::filesystem::path& path, std::string& error);

// Files the program itself keeps working with, whatever their age, in any
// folder a walk passes: the lock files, the game database's journal and
// write-ahead files (deleting one loses committed games), and the state
// files beside the database, which the reports may share.
bool is_program_state_file(const std::filesystem::path& path, const StorageLayout& layout);

// Whether a file name is one the program writes into an export folder.
bool is_program_export(const std::string& name);

// The members of an export's pair: an AI Analysis Package's ZIP and its text
// companion go together when both exist.
std::vector<std::filesystem::path> pair_of(const std::filesystem::path& path);

// The modification time of the path (of the link itself for a link).
std::optional<long long> mtime_ns_of(const std::filesystem::path& path);

// The session folders the reports' `latest` pointers name, and the rule of
// the greatest stamp-named folder of each first-level folder.
std::vector<std::filesystem::path> current_report_sessions(const StorageLayout& layout,
                                                           const std::vector<std::filesystem::path>& pointers);

}  // namespace tovrin::storage_inventory
