/*
 * Keeps a file's bytes readable in one of two forms: a private read-only mapping with its
 * descriptor left open, or a string. The POSIX constructor sets map_, map_size_ and fd_ together
 * once the mapping has succeeded, while the Windows one fills owned_. A null map_ tells the other
 * methods that there is no mapping to work on. bytes() returns a view into that storage, so the
 * view must not be used after the storage is released.
 */
#include "platform/mapped_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#ifdef _WIN32
#include <fstream>
#include <iterator>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tovrin::platform {

#ifdef _WIN32

MappedFile::MappedFile(const std::filesystem::path& path, Failure& failure, std::string& reason) {
  failure = Failure::none;
  reason.clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    failure = Failure::open;
    return;
  }
  owned_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

MappedFile::~MappedFile() = default;

void MappedFile::release_pages(std::uint64_t begin, std::uint64_t end) const {
  static_cast<void>(begin);
  static_cast<void>(end);
}

bool MappedFile::copy_bytes(std::uint64_t offset, std::size_t length, char* out) const {
  if (length == 0) return true;
  std::memcpy(out, owned_.data() + offset, length);
  return true;
}

#else

MappedFile::MappedFile(const std::filesystem::path& path, Failure& failure, std::string& reason) {
  failure = Failure::none;
  reason.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    failure = Failure::open;
    reason = std::strerror(errno);
    return;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    failure = Failure::not_regular;
    return;
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  // mmap refuses a length of zero, so an empty file gets no mapping: it ends with Failure::none,
  // no descriptor and an empty bytes().
  if (size > 0) {
    void* m = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (m == MAP_FAILED) {
      // Saved first, because close may overwrite errno before strerror reads it.
      const int err = errno;
      ::close(fd);
      failure = Failure::map;
      reason = std::strerror(err);
      return;
    }
    ::madvise(m, size, MADV_SEQUENTIAL);
    map_ = static_cast<const char*>(m);
    map_size_ = size;
    fd_ = fd;
    return;
  }
  ::close(fd);
}

MappedFile::~MappedFile() {
  if (map_ != nullptr) ::munmap(const_cast<char*>(map_), map_size_);
  if (fd_ >= 0) ::close(fd_);
}

bool MappedFile::copy_bytes(std::uint64_t offset, std::size_t length, char* out) const {
  if (map_ == nullptr) {
    if (length > 0) std::memcpy(out, owned_.data() + offset, length);
    return true;
  }
  // pread may return less than was asked, so the loop moves all three values on and asks for the
  // rest. A return of 0 means the file now ends before the range does.
  while (length > 0) {
    const ssize_t got = ::pread(fd_, out, length, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    offset += static_cast<std::uint64_t>(got);
    length -= static_cast<std::size_t>(got);
  }
  return true;
}

void MappedFile::release_pages(std::uint64_t begin, std::uint64_t end) const {
  if (map_ == nullptr) return;
  static const auto PAGE = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  end = std::min<std::uint64_t>(end, map_size_);
  // The mapping starts on a page, so a page within the range starts at a
  // multiple of the page size; the mapping's last page is the file's even
  // where the file ends within it.
  const std::uint64_t first = (begin + PAGE - 1) / PAGE * PAGE;
  // With 4096-byte pages and a file of 10000 bytes, [100, 9000) gives first 4096 and last 8192, so
  // one page goes. [100, 10000) reaches the end and gives last 12288, which takes in the partly
  // filled third page.
  const std::uint64_t last = end == map_size_ ? (end + PAGE - 1) / PAGE * PAGE : end / PAGE * PAGE;
  if (first < last) ::madvise(const_cast<char*>(map_) + first, last - first, MADV_DONTNEED);
}

#endif

MappedFile::MappedFile(MappedFile&& other) noexcept
    : map_(std::exchange(other.map_, nullptr)),
      map_size_(std::exchange(other.map_size_, 0)),
      fd_(std::exchange(other.fd_, -1)),
      owned_(std::move(other.owned_)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    // Takes over the present mapping and descriptor; its destructor frees them when this block
    // ends.
    MappedFile gone(std::move(*this));
    map_ = std::exchange(other.map_, nullptr);
    map_size_ = std::exchange(other.map_size_, 0);
    fd_ = std::exchange(other.fd_, -1);
    owned_ = std::move(other.owned_);
  }
  return *this;
}

std::string_view MappedFile::bytes() const {
  return map_ != nullptr ? std::string_view(map_, map_size_) : std::string_view(owned_);
}

}  // namespace tovrin::platform
