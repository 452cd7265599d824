/*
 * Fills one ProcessStats from three independent sources: the processor clock, /proc/self/statm and
 * /proc/self/io. A source that cannot be read leaves its figures at zero without stopping the
 * others, and the two known flags tell such a zero from a measured one.
 */
#include "platform/process_stats.h"

#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace tovrin::platform {

ProcessStats process_stats() {
  ProcessStats stats;
  timespec cpu{};
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu) == 0) {
    stats.cpu_seconds = static_cast<double>(cpu.tv_sec) + static_cast<double>(cpu.tv_nsec) / 1e9;
  }

  // statm: total and resident size in pages.
  if (std::ifstream statm("/proc/self/statm"); statm) {
    std::uint64_t total = 0, resident = 0;
    if (statm >> total >> resident) {
      long page = sysconf(_SC_PAGESIZE);
      if (page > 0) {
        // The kernel counts pages here, so 2,000 resident pages of 4,096 bytes become 8,192,000
        // bytes.
        stats.resident_bytes = resident * static_cast<std::uint64_t>(page);
        stats.memory_known = true;
      }
    }
  }

  if (std::ifstream io("/proc/self/io"); io) {
    std::string name;
    std::uint64_t value = 0;
    int found = 0;
    while (io >> name >> value) {
      if (name == "rchar:") {
        stats.read_bytes = value;
        ++found;
      } else if (name == "wchar:") {
        stats.write_bytes = value;
        ++found;
      } else if (name == "read_bytes:") {
        stats.storage_read_bytes = value;
      } else if (name == "write_bytes:") {
        stats.storage_write_bytes = value;
      }
    }
    // Only rchar and wchar are required. If either is absent, all four counts go back to zero, so
    // no partial figures remain.
    stats.io_known = found == 2;
    if (!stats.io_known) {
      stats.read_bytes = stats.write_bytes = 0;
      stats.storage_read_bytes = stats.storage_write_bytes = 0;
    }
  }
  return stats;
}

}  // namespace tovrin::platform
