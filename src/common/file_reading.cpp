#include "common/files.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <limits>
#include <string>

#include "common/file_handles.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tovrin {
namespace fs = std::filesystem;
using file_handles::errno_text;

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

#ifdef _WIN32

RegularFile::RegularFile(const fs::path& path, bool refuse_links) : path_(path) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  if (error) fail_read(error.message(), path);
  if (refuse_links && fs::is_symlink(status)) fail_read("Not a regular file", path);
  if (!fs::is_regular_file(fs::status(path, error))) fail_read("Not a regular file", path);
  std::FILE* file = _wfopen(path.c_str(), L"rb");
  if (!file) fail_read(errno_text(errno), path);
  stream_ = file;
  size_ = fs::file_size(path, error);
  if (error) {
    std::fclose(file);
    stream_ = nullptr;
    fail_read(error.message(), path);
  }
}

RegularFile::~RegularFile() {
  if (stream_) std::fclose(static_cast<std::FILE*>(stream_));
}

std::string RegularFile::read_all(std::uintmax_t max_bytes) {
  std::string content;
  content.resize(static_cast<std::size_t>(std::min(size_, max_bytes)) + 1);
  const std::size_t got = std::fread(content.data(), 1, content.size(), static_cast<std::FILE*>(stream_));
  if (std::ferror(static_cast<std::FILE*>(stream_))) fail_read(errno_text(errno), path_);
  if (got > max_bytes) fail_read("File is larger than " + std::to_string(max_bytes) + " bytes", path_);
  content.resize(got);
  return content;
}

std::size_t RegularFile::read_at(std::uint64_t offset, std::string& text) {
  auto* stream = static_cast<std::FILE*>(stream_);
  if (_fseeki64(stream, static_cast<long long>(offset), SEEK_SET) != 0) fail_read(errno_text(errno), path_);
  const std::size_t got = std::fread(text.data(), 1, text.size(), stream);
  if (std::ferror(stream)) fail_read(errno_text(errno), path_);
  return got;
}

#else

RegularFile::RegularFile(const fs::path& path, bool refuse_links) : path_(path) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  if (refuse_links) flags |= O_NOFOLLOW;
  fd_ = ::open(path.c_str(), flags);
  if (fd_ < 0) {
    const int error = errno;
    if (error == ELOOP && refuse_links) fail_read("Not a regular file", path);
    fail_read(errno_text(error), path);
  }
  struct stat info {};
  if (::fstat(fd_, &info) != 0) {
    const int error = errno;
    ::close(fd_);
    fd_ = -1;
    fail_read(errno_text(error), path);
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    fail_read("Not a regular file", path);
  }
  size_ = static_cast<std::uintmax_t>(info.st_size);
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::string RegularFile::read_all(std::uintmax_t max_bytes) {
  // One byte past the ceiling tells a file that grew from one that fits.
  const std::uintmax_t wanted = std::min(size_, max_bytes) + 1;
  std::string content(static_cast<std::size_t>(wanted), '\0');
  std::size_t got = 0;
  while (got < content.size()) {
    const ssize_t n = ::read(fd_, content.data() + got, content.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail_read(errno_text(errno), path_);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    if (got == content.size() && got <= max_bytes) content.resize(std::min<std::uintmax_t>(got * 2, max_bytes + 1));
  }
  if (got > max_bytes) fail_read("File is larger than " + std::to_string(max_bytes) + " bytes", path_);
  content.resize(got);
  return content;
}

std::size_t RegularFile::read_at(std::uint64_t offset, std::string& text) {
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::pread(fd_, text.data() + got, text.size() - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      fail_read(errno_text(errno), path_);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

#endif

std::string read_regular_file(const fs::path& path, std::uintmax_t max_bytes, bool refuse_links) {
  RegularFile file(path, refuse_links);
  if (file.size() > max_bytes) {
    fail_read("File is larger than " + std::to_string(max_bytes) + " bytes", path);
  }
  return file.read_all(max_bytes);
}

void append_to_file(const fs::path& path, std::string_view content) {
#ifdef _WIN32
  std::ofstream out(path, std::ios::binary | std::ios::app);
  if (out) out.write(content.data(), static_cast<std::streamsize>(content.size()));
#else
  // Never waiting, never into anything but a regular file: a FIFO at the
  // log's name would hold every logged step until someone read it.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
  if (fd < 0) return;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return;
  }
  const char* data = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      break;
    }
    data += static_cast<std::size_t>(written);
    left -= static_cast<std::size_t>(written);
  }
  ::close(fd);
#endif
}

}  // namespace tovrin
