#include "common/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <string>

namespace tovrin {
namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  RegularFile file(path);
  // No ceiling of its own: callers that read what others may have placed
  // use read_regular_file with theirs.  Half the address space keeps the
  // one byte past the ceiling that read_all asks for from overflowing.
  return file.read_all(std::numeric_limits<std::size_t>::max() / 2);
}

namespace {

[[noreturn]] void fail_read(const std::string& reason, const fs::path& path) {
  throw FileReadError(reason + ": " + path.string());
}

}  // namespace

RegularFile::RegularFile(const fs::path& path, bool refuse_links) : path_(path), file_(path, refuse_links) {
  if (!file_.is_open()) fail_read(file_.failure(), path);
}

RegularFile::~RegularFile() = default;

std::string RegularFile::read_all(std::uintmax_t max_bytes) {
  // One byte past the ceiling tells a file that grew from one that fits.
  const std::uintmax_t wanted = std::min(file_.size(), max_bytes) + 1;
  std::string content(static_cast<std::size_t>(wanted), '\0');
  std::size_t got = 0;
  while (got < content.size()) {
    const long long n = file_.read_next(content.data() + got, content.size() - got);
    if (n < 0) fail_read(errno_text(errno), path_);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    if (got == content.size() && got <= max_bytes) content.resize(std::min<std::uintmax_t>(got * 2, max_bytes + 1));
  }
  if (got > max_bytes) fail_read("File is larger than " + std::to_string(max_bytes) + " bytes", path_);
  content.resize(got);
  return content;
}

std::size_t RegularFile::read_at(std::uint64_t offset, std::string& text) {
  const long long got = file_.read_at(offset, text.data(), text.size());
  if (got < 0) fail_read(errno_text(errno), path_);
  return static_cast<std::size_t>(got);
}

std::string read_regular_file(const fs::path& path, std::uintmax_t max_bytes, bool refuse_links) {
  RegularFile file(path, refuse_links);
  if (file.size() > max_bytes) {
    fail_read("File is larger than " + std::to_string(max_bytes) + " bytes", path);
  }
  return file.read_all(max_bytes);
}

}  // namespace tovrin
