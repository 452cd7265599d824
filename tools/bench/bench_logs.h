// The real logs the benchmarks measure, read from the shared folder: the
// largest one (the debug session) and its text, or a line saying there is
// nothing to measure where the shared logs are absent.
#pragma once

#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "common/archive.h"

namespace tovrin::bench {

// The largest real log, compressed, that most benchmarks measure.
inline std::filesystem::path debug_log_archive() {
  return std::filesystem::path(TOVRIN_SHARED_DIR) / "real-logs" / "session_2026-03-22_1232_debug.log.gz";
}

// The text of the compressed real log `packed`; when it cannot be read,
// says so and gives nothing, and the benchmark then measures nothing.
inline std::optional<std::string> real_log_text(const std::filesystem::path& packed = debug_log_archive()) {
  try {
    return read_gzip_file(packed);
  } catch (const std::exception&) {
    std::printf("The real log %s is not available; nothing to measure.\n", packed.string().c_str());
    return std::nullopt;
  }
}

}  // namespace tovrin::bench
