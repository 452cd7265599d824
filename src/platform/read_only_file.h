// A file opened read-only for reads at chosen offsets, its descriptor
// closed on every path: the Arena log tail the capture's safety evidence
// reads and the Arena executable whose identity it checks.  Opening takes
// no lock and never waits (the game keeps writing its log meanwhile, and a
// FIFO under the name would block a plain open).  Failures throw
// std::system_error with the system's error.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "common/os_calls.h"

namespace tovrin::platform {

class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(const std::filesystem::path& path);
  ReadOnlyFile(ReadOnlyFile&& other) noexcept = default;
  ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept = default;

  struct Status {
    bool regular = false;  // a regular file, not a folder, device or FIFO
    std::uint64_t size = 0;
    std::chrono::system_clock::time_point modified;
  };
  // What the open file is now (fstat of the descriptor, not of the path).
  Status status() const;

  // Up to `size` bytes from `offset`; fewer at the end of the file.
  std::string read_at(std::uint64_t offset, std::size_t size) const;

 private:
  FileDescriptor fd_;
};

}  // namespace tovrin::platform
