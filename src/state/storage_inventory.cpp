/*
 * Reads the disk for the cleanup and changes nothing on it: it walks folders, measures files and
 * tells by name and place which ones are program state, exports or current report sessions.
 * walk_files gathers the files and sets entries named "latest" aside; current_report_sessions can
 * turn such pointers into session folders. Containment is decided on absolute, normalised path
 * text, so links are not resolved, and the walk never enters them. Nothing is cached: a later call
 * sees the disk as it is then.
 */
#include "state/storage_inventory.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/files.h"
#include "common/text.h"
#include "state/app_paths.h"

namespace tovrin::storage_inventory {

namespace fs = std::filesystem;

namespace {

// Containment of absolute, normalised path texts: a path lies inside
// itself and inside every folder above it.
bool text_inside(const std::string& path, const std::string& root) {
  // A matching prefix is not enough: "/a/bc" starts with "/a/b" but goes on with "c", so it lies
  // outside. The test for a closing slash covers the root "/".
  if (root.empty() || path.size() < root.size() || path.compare(0, root.size(), root) != 0) return false;
  return path.size() == root.size() || path[root.size()] == '/' || root.back() == '/';
}

// Only the length and the first four digits count: "20240131_120000" passes with exactly 15
// characters, "2024" is too short. The length test comes first and keeps begin() + 4 in range.
bool is_stamp_name(const std::string& name) {
  return name.size() >= 15 && std::all_of(name.begin(), name.begin() + 4, [](char c) { return c >= '0' && c <= '9'; });
}

void walk_into(const fs::path& folder, const Folders& excluded, Walk& walk) {
  std::error_code error;
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) entries.push_back(*it);
  // Directory order is unspecified; sorting makes the walk repeatable. A folder's own files come
  // before those of its subfolders.
  std::sort(entries.begin(), entries.end(),
            [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
  std::vector<fs::path> folders;
  for (const auto& entry : entries) {
    const fs::path path = entry.path();
    std::error_code status_error;
    const fs::file_status status = fs::symlink_status(path, status_error);
    if (status_error) continue;  // vanished meanwhile
    // Tested before the link and exclusion checks, since a pointer is often a link itself. A
    // folder of this name is recorded but not entered, so its contents do not reach walk.files.
    if (lower(path.filename().string()) == "latest") {
      walk.latest_pointers.push_back(path);
      continue;
    }
    if (fs::is_symlink(status) || excluded.contain(path.string())) continue;
    if (fs::is_directory(status)) folders.push_back(path);
    else walk.files.push_back(path);
  }
  for (const auto& sub : folders) walk_into(sub, excluded, walk);
}

SystemTime time_of_ns(long long ns) {
  return SystemTime(std::chrono::duration_cast<SystemTime::duration>(std::chrono::nanoseconds(ns)));
}

}  // namespace

fs::path absolute_path(const fs::path& path) {
  std::error_code error;
  const fs::path absolute = fs::absolute(path, error);
  // Works on the text alone: "/a/x/../b" becomes "/a/b" even if x is a link or does not exist.
  return (error ? path : absolute).lexically_normal();
}

bool lies_inside(const fs::path& path, const fs::path& root) {
  if (root.empty()) return false;
  return text_inside(absolute_path(path).string(), absolute_path(root).string());
}

// Normalises the folders once, so that a walk compares only strings for each entry. Empty paths
// are dropped and exclude nothing.
Folders::Folders(const std::vector<fs::path>& folders) {
  for (const auto& folder : folders) {
    if (!folder.empty()) texts_.push_back(absolute_path(folder).string());
  }
}

// Expects text that is already absolute and normalised; walk_into meets this by starting from an
// absolute root.
bool Folders::contain(const std::string& absolute_path_text) const {
  return std::any_of(texts_.begin(), texts_.end(),
                     [&](const std::string& root) { return text_inside(absolute_path_text, root); });
}

bool lies_inside_any(const fs::path& path, const std::vector<fs::path>& roots) {
  return Folders(roots).contain(absolute_path(path).string());
}

bool is_link(const fs::path& path) {
  std::error_code error;
  return fs::is_symlink(fs::symlink_status(path, error));
}

Walk walk_files(const fs::path& root, const std::vector<fs::path>& excluded) {
  Walk walk;
  std::error_code error;
  // is_directory follows links, so a linked root has to be turned away separately. An empty or
  // missing root gives an empty walk, not an error.
  if (root.empty() || is_link(root) || !fs::is_directory(root, error)) return walk;
  walk_into(absolute_path(root), Folders(excluded), walk);
  return walk;
}

std::string iso_utc(SystemTime time) { return utc_iso_offset(time, true); }

Json FileRow::json() const {
  Json row = Json::object();
  row["category"] = category;
  row["path"] = path.string();
  row["bytes"] = bytes;
  row["mtime_ns"] = mtime_ns;
  row["modified_at"] = iso_utc(time_of_ns(mtime_ns));
  row["protected_reason"] = optional_json(protected_reason);
  return row;
}

// lstat measures a link itself, not its target. The error text is set only on failure; otherwise
// the caller's string stays as it was.
std::optional<FileRow> measure(const std::string& category, const fs::path& path, std::string& error) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    error = std::string(std::strerror(errno));
    return std::nullopt;
  }
  FileRow row;
  row.category = category;
  row.path = absolute_path(path);
  row.bytes = static_cast<long long>(info.st_size);
  // Same formula as in mtime_ns_of, so both values can be compared exactly: 1700000000 s and 5 ns
  // give 1700000000000000005.
  row.mtime_ns = static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
  return row;
}

// The path must be absolute and normalised, because it is compared as text with the normalised
// database path. Lock files count in any folder.
bool is_program_state_file(const fs::path& path, const StorageLayout& layout) {
  const std::string name = path.filename().string();
  if (name.ends_with(LOCK_FILE_SUFFIX)) return true;
  const std::string text = path.string();
  const std::string database = absolute_path(layout.database_path).string();
  // SQLite's side files add their suffix to the full name, as in "games.db-wal", and may hold data
  // the main file still needs.
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    if (text == database + suffix) return true;
  }
  // The two remaining names count only directly beside the database.
  if (path.parent_path() != absolute_path(layout.database_path).parent_path()) return false;
  return name == PENDING_EXPORTS_FILE || name == DISMISSALS_FILE_NAME;
}

bool is_program_export(const std::string& name) {
  const auto ends_with = [&](const std::string& suffix) {
    return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  return ends_with("_AI_Analysis.zip") || ends_with("_AI_Analysis.txt") || ends_with("_AI_Coaching.zip") ||
         name.rfind("Tovrin_Zira_Rezed_", 0) == 0 || name.rfind("Tovrin_Plan_Aware_Debrief_", 0) == 0;
}

// The given path always comes first. "X_AI_Analysis.zip" brings "X_AI_Analysis.txt" with it when
// that exists, and the other way round; other names stand alone.
std::vector<fs::path> pair_of(const fs::path& path) {
  std::vector<fs::path> members{path};
  const std::string extension = lower(path.extension().string());
  const std::string stem = path.stem().string();
  const std::string tag = "_AI_Analysis";
  if ((extension == ".zip" || extension == ".txt") && stem.size() >= tag.size() &&
      stem.compare(stem.size() - tag.size(), tag.size(), tag) == 0) {
    const fs::path partner = path.parent_path() / (stem + (extension == ".zip" ? ".txt" : ".zip"));
    std::error_code error;
    if (fs::exists(fs::symlink_status(partner, error))) members.push_back(partner);
  }
  return members;
}

std::optional<long long> mtime_ns_of(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
}

std::vector<fs::path> current_report_sessions(const StorageLayout& layout, const std::vector<fs::path>& pointers) {
  std::vector<fs::path> sessions;
  // Names are compared as text, so "20240201_090000" beats "20240131_235959"; file times play no
  // part.
  const auto greatest_stamp_folder = [](const fs::path& folder) -> std::optional<fs::path> {
    std::optional<fs::path> best;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      const fs::path path = it->path();
      const std::string name = path.filename().string();
      if (is_link(path) || !fs::is_directory(path, error) || !is_stamp_name(name)) continue;
      if (!best || name > best->filename().string()) best = path;
    }
    return best;
  };
  for (const auto& pointer : pointers) {
    if (is_link(pointer)) {
      std::error_code error;
      const fs::path target = fs::read_symlink(pointer, error);
      // A relative target counts from the folder holding the link, not from the working directory.
      if (!error) sessions.push_back(absolute_path(target.is_absolute() ? target : pointer.parent_path() / target));
    } else if (auto best = greatest_stamp_folder(pointer.parent_path())) {
      sessions.push_back(absolute_path(*best));
    }
  }
  std::error_code error;
  // Covers report folders without a pointer too. A session found both ways is listed twice, which
  // does no harm to containment tests.
  for (fs::directory_iterator it(layout.reports_root, error), end; !error && it != end; it.increment(error)) {
    const fs::path first = it->path();
    const std::string name = first.filename().string();
    if (is_link(first) || !fs::is_directory(first, error) || name == "AI Exports" || name == "Dashboard" ||
        name == "Automatic Coaching Exports") {
      continue;
    }
    if (auto best = greatest_stamp_folder(first)) sessions.push_back(absolute_path(*best));
  }
  return sessions;
}

}  // namespace tovrin::storage_inventory
