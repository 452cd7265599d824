// gzip and ZIP over zlib and libzip.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin {

class ArchiveError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string gzip_compress(std::string_view bytes);
// Throws ArchiveError on corrupt or truncated input or when output exceeds
// max_bytes.  Concatenated members read as one stream.
std::string gzip_decompress(std::string_view bytes, std::size_t max_bytes = SIZE_MAX);
std::string read_gzip_file(const std::filesystem::path& path, std::size_t max_bytes = SIZE_MAX);

// gzip data inflated a piece at a time into the caller's buffer, with the
// errors gzip_decompress gives, for a reader that never needs the whole
// text at once.  `next_input` gives the data's next bytes, empty at its
// end; each piece must stay valid until it is called again.
class GzipReader {
 public:
  explicit GzipReader(std::function<std::string_view()> next_input, std::size_t max_bytes = SIZE_MAX);
  // Over bytes held in memory, which must outlive the reader.
  explicit GzipReader(std::string_view bytes, std::size_t max_bytes = SIZE_MAX);
  ~GzipReader();
  GzipReader(const GzipReader&) = delete;
  GzipReader& operator=(const GzipReader&) = delete;

  // Fills `out` with up to `capacity` bytes of the text, fewer only where
  // the text ends (0 after it).  Throws ArchiveError.
  std::size_t read(char* out, std::size_t capacity);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A GzipReader over bytes held in memory, inflating on a thread of its own
// a few pieces ahead of the caller, so that the caller's work on one piece
// and the inflating of the next overlap.  The caller sees the same text
// and the same ArchiveError (at the first read that reaches it) as from
// GzipReader.  The bytes must outlive the reader.
class GzipReadAhead {
 public:
  explicit GzipReadAhead(std::string_view bytes);
  ~GzipReadAhead();
  GzipReadAhead(const GzipReadAhead&) = delete;
  GzipReadAhead& operator=(const GzipReadAhead&) = delete;

  std::size_t read(char* out, std::size_t capacity);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

struct ZipMember {
  std::string name;
  std::uint64_t index = 0;
  std::uint64_t declared_size = 0;
  std::uint64_t compressed_size = 0;
  bool encrypted = false;
  bool is_directory = false;
};

class ZipReader {
 public:
  // Throws ArchiveError; a name that is no regular file (a FIFO, a device,
  // a folder) is refused without blocking.
  explicit ZipReader(const std::filesystem::path& path);
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  // Members in archive order.
  const std::vector<ZipMember>& members() const { return members_; }
  // Reads a member; throws ArchiveError when it inflates past max_bytes or
  // past its declared size.
  std::string read(const ZipMember& member, std::uint64_t max_bytes) const;
  // Hands a member's bytes to `sink` piece by piece with the same limits,
  // for a caller that only hashes them: nothing is held whole.
  void stream(const ZipMember& member, std::uint64_t max_bytes,
              const std::function<void(std::string_view)>& sink) const;
  // Streams a member into `target` with the same limits.  The target is
  // created exclusively (an existing file is never overwritten) and removed
  // again when extraction fails part-way; a directory member creates the
  // folder.  Encrypted members are refused.  One reader is not for
  // concurrent use from several threads.
  void extract_to(const ZipMember& member, const std::filesystem::path& target, std::uint64_t max_bytes) const;

 private:
  void* archive_ = nullptr;
  std::vector<ZipMember> members_;
};

struct ZipEntry {
  std::string name;
  std::string content;
};

// The deflate level of every ZIP the program writes: zlib's default.  On
// the coaching exports' JSON the best level (9) took almost four times as
// long for archives a tenth smaller.
inline constexpr int ZIP_DEFLATE_LEVEL = 6;

// Writes a deflate ZIP of `entries` in their order (a name ending in "/" is
// a folder), at ZIP_DEFLATE_LEVEL; names are UTF-8 and must be unique.
// Throws ArchiveError.
void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries);
// The bytes write_zip would write for `entries`, built in memory, for a
// caller that decides afterwards where they go.  Throws ArchiveError.
std::string zip_bytes(const std::vector<ZipEntry>& entries);

// One member of an existing ZIP under a new name, with new bytes, or both.
struct ZipMemberChange {
  std::string name;
  std::string new_name;                // empty: the name stays
  std::optional<std::string> content;  // absent: the bytes stay as stored
};
// Changes the members of the ZIP at `path` in place; every other member is
// copied as stored.  libzip writes the new archive beside the file and puts
// it in the file's place in one step, so the file is the old archive or
// the new one, never a mix.  Throws ArchiveError (a member that is not
// there included).
void change_zip_members(const std::filesystem::path& path, const std::vector<ZipMemberChange>& changes);

}  // namespace tovrin
