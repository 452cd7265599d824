/*
 * Opens a file once and answers each later question through that descriptor, so status and reads
 * concern the same file even if its path is renamed or replaced meanwhile. System errors become
 * exceptions; reaching the end of the file does not.
 */
#include "platform/read_only_file.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tovrin::platform {

namespace {

[[noreturn]] void fail(const char* what, const std::filesystem::path& path) {
  throw std::system_error(errno, std::generic_category(), std::string(what) + " " + path.string());
}

}  // namespace

// O_CLOEXEC keeps the descriptor from passing to a program this process later executes.
ReadOnlyFile::ReadOnlyFile(const std::filesystem::path& path)
    : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {
  if (!fd_) fail("cannot open", path);
}

ReadOnlyFile::Status ReadOnlyFile::status() const {
  struct stat info {};
  if (::fstat(fd_.get(), &info) != 0) throw std::system_error(errno, std::generic_category(), "cannot examine a file");
  Status status;
  status.regular = S_ISREG(info.st_mode);
  status.size = info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
  status.modified =
      std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
  return status;
}

// pread takes its own offset and leaves the file position alone, so calls need no order. It may
// return less than asked, hence the loop: 100 bytes wanted from offset 50 with 60 delivered
// continues at offset 110 for 40.
std::string ReadOnlyFile::read_at(std::uint64_t offset, std::size_t size) const {
  std::string bytes(size, '\0');
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(fd_.get(), bytes.data() + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw std::system_error(errno, std::generic_category(), "cannot read a file");
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  bytes.resize(done);
  return bytes;
}

}  // namespace tovrin::platform
