// Folder texts as Windows or POSIX spells them, and the disk as the folder
// checks see it.
//
// The data-root and export-folder checks are rules over absolute path
// texts: drive roots, network shares, containment that ignores letter case
// on Windows.  They take the path style as a parameter, so the Windows
// rules run (and are tested) on any host.  The checks reach the disk only
// through FolderAccess: natively the real disk, in tests a fake one that
// holds Windows paths as well.  Used by the data root, the preferences and
// the application paths.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tovrin {

enum class PathStyle { posix, windows };

// The style of the host the program runs on.
PathStyle native_path_style();

// Windows: a drive letter with its root ("C:\", "C:/") or a share
// ("\\server\share"); "\x" and "C:x" depend on the current drive and
// folder and are not full paths.  POSIX: a leading "/".
bool is_absolute_path(std::string_view text, PathStyle style);

// "~" alone or followed by a separator is replaced by the home folder; any
// other text comes back unchanged.
std::string expand_user(std::string_view text, std::string_view home, PathStyle style);

// Joined to `current_folder` when relative, then normalised without
// touching the disk: one separator kind ("\" on Windows), "." and ".."
// resolved (never above the anchor), repeated and trailing separators
// dropped.
std::string absolute_path(std::string_view text, std::string_view current_folder, PathStyle style);

std::string join_path(std::string_view folder, std::string_view name, PathStyle style);

// The folder that holds an absolute path; an anchor is its own parent.
std::string parent_path(std::string_view absolute, PathStyle style);

// A folder on another computer: anything that begins with two separators
// on Windows ("\\server\share", "\\?\..."), exactly two slashes on POSIX,
// where "//name" is the form that network file systems use.
bool is_network_path(std::string_view absolute, PathStyle style);

// Whether the path equals its own anchor ("C:\", "/").
bool is_drive_root(std::string_view absolute, PathStyle style);

// Equality and "equal to or inside" of absolute paths, component by
// component, ignoring ASCII letter case in Windows style.
bool same_path(std::string_view a, std::string_view b, PathStyle style);
bool path_within(std::string_view path, std::string_view folder, PathStyle style);

// UTF-8 texts and native paths.
std::filesystem::path path_from_text(std::string_view utf8);
std::string path_text(const std::filesystem::path& path);

// Whether anything (a file, folder or link, even a dangling one) is at the
// path.  A path that cannot be examined for another reason than absence
// counts as present, so that a writer never mistakes it for a free name.
bool path_present(const std::filesystem::path& path);

enum class PathKind { missing, folder, other };

// The disk operations of the folder checks.  Mutating operations throw
// std::runtime_error with the system's reason.
class FolderAccess {
 public:
  virtual ~FolderAccess() = default;
  virtual PathStyle style() const = 0;
  virtual std::string current_folder() const = 0;
  virtual PathKind kind(const std::string& path) const = 0;
  // The absolute path with the links of its existing part resolved and the
  // rest kept, so that a link cannot pass for an ordinary folder.
  virtual std::string resolve_links(const std::string& path) const = 0;
  virtual void create_folders(const std::string& path) const = 0;
  virtual void write_text(const std::string& path, std::string_view text) const = 0;
  virtual void rename(const std::string& from, const std::string& to) const = 0;
  virtual void remove_file(const std::string& path) const = 0;
  // Removes an empty folder; false when it could not be removed.
  virtual bool remove_empty_folder(const std::string& path) const noexcept = 0;
};

// The real disk in the host's style.
const FolderAccess& native_folder_access();

}  // namespace tovrin
