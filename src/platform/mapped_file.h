// A file's bytes held read-only for the log reader: mapped where the system
// maps files, so that a log of hundreds of megabytes stays in the page
// cache, is read ahead in order and hands back the pages already read;
// read whole into memory on Windows.  Read by the log snapshot, which
// indexes the bytes once and releases the pages of the games it is done
// with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tovrin::platform {

class MappedFile {
 public:
  // What stopped the mapping.
  enum class Failure {
    none,
    open,         // the file could not be opened
    not_regular,  // it is no regular file, or could not be examined
    map,          // the system refused to map it
  };

  MappedFile() = default;
  // Maps `path` whole; on failure the object holds no bytes, `failure` says
  // which step failed and `reason` the system's text (empty where the
  // system gives none).
  MappedFile(const std::filesystem::path& path, Failure& failure, std::string& reason);
  ~MappedFile();
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  std::string_view bytes() const;
  // Whether the bytes are a mapping, whose pages release_pages can hand
  // back.
  bool mapped() const { return map_ != nullptr; }
  // Hands back to the system the resident pages that lie wholly within
  // [begin, end) of the bytes, the last page too when `end` reaches the
  // end; the next read of them comes from the page cache or the disk.
  // Nothing where the bytes are not mapped.
  void release_pages(std::uint64_t begin, std::uint64_t end) const;
  // Copies `length` of the bytes from `offset` into `out`, read from the
  // file rather than through the mapping, so that none of the mapping's
  // pages is touched; false when the file no longer holds them all (it
  // was cut short) or the system could not read them.  The range must lie
  // within bytes().
  bool copy_bytes(std::uint64_t offset, std::size_t length, char* out) const;

 private:
  const char* map_ = nullptr;
  std::size_t map_size_ = 0;
  int fd_ = -1;        // the mapped file, kept open for copy_bytes
  std::string owned_;  // the bytes where they are not mapped
};

}  // namespace tovrin::platform
