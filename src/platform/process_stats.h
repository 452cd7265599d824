// What this process has used so far: processor time, memory and
// input/output, for the resource sampler's lines.  Each figure is read
// fresh from the kernel on every call.
#pragma once

#include <cstdint>

namespace tovrin::platform {

struct ProcessStats {
  double cpu_seconds = 0.0;  // user plus system time of the whole process
  bool memory_known = false;
  std::uint64_t resident_bytes = 0;  // resident set, the working set's counterpart
  bool io_known = false;             // false (and the counts 0) when /proc/self/io is unreadable
  // Bytes passed through read and write calls of any kind (files, pipes,
  // sockets, whether or not the cache served them), as Windows' transfer
  // counts measure them.
  std::uint64_t read_bytes = 0;
  std::uint64_t write_bytes = 0;
  // Bytes that actually went to or came from storage.
  std::uint64_t storage_read_bytes = 0;
  std::uint64_t storage_write_bytes = 0;
};

ProcessStats process_stats();

}  // namespace tovrin::platform
