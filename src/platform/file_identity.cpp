/*
 * Asks statx for a path's size, times, device and inode in one call, so that the fields describe
 * the same file even if the path is replaced meanwhile.
 */
#include "platform/file_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace tovrin::platform {

FileIdentity file_identity(const std::filesystem::path& path) {
  FileIdentity found;
  struct statx info {};
  if (statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &info) != 0) {
    return found;
  }
  found.exists = true;
  found.size = info.stx_size;
  // Seconds and nanoseconds become one count: 5 s and 20 ns give 5000000020.
  found.mtime_ns = static_cast<std::int64_t>(info.stx_mtime.tv_sec) * 1'000'000'000 + info.stx_mtime.tv_nsec;
  found.device = makedev(info.stx_dev_major, info.stx_dev_minor);
  if (info.stx_mask & STATX_INO) found.index = info.stx_ino;
  // The mask tells which fields the file system really filled in; without this bit creation_ns
  // stays 0.
  if (info.stx_mask & STATX_BTIME) {
    found.creation_ns = static_cast<std::int64_t>(info.stx_btime.tv_sec) * 1'000'000'000 + info.stx_btime.tv_nsec;
  }
  found.identity =
      std::to_string(found.device) + ":" + std::to_string(found.index) + ":" + std::to_string(found.creation_ns);
  return found;
}

}  // namespace tovrin::platform
