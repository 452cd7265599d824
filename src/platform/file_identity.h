// Which file a path names right now, so that a watcher can tell a file that
// grew from one that was replaced under the same name.  Read by the live
// monitor's completion tracker and file signatures.
//
// The identity is the device, the inode and the birth time (statx, where
// the file system records one).  The inode alone is not enough: a file
// deleted and created again often gets the freed inode back.  The birth
// time alone is not enough either: file-system clocks are coarse, and a
// file written and renamed over the old one within one tick carries the
// same time.  The change time is never used, since every append moves it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace tovrin::platform {

struct FileIdentity {
  bool exists = false;  // false when the path cannot be examined
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;     // modification time, nanoseconds since the epoch
  std::uint64_t device = 0;      // 0 when unknown
  std::uint64_t index = 0;       // inode number; 0 when unknown
  std::int64_t creation_ns = 0;  // birth time; 0 where the file system has none
  // "<device>:<inode>:<birth ns>" (birth part 0 when unknown); empty when
  // the file does not exist.  Two examinations of the same file give the
  // same text, a replacement another.
  std::string identity;
};

// Follows symbolic links, as opening the path would.
FileIdentity file_identity(const std::filesystem::path& path);

}  // namespace tovrin::platform
