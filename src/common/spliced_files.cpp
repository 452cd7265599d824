#include "common/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include "common/file_handles.h"
#include "common/os_calls.h"

#ifdef __linux__
#include <unistd.h>  // copy_file_range
#endif

namespace tovrin {
namespace fs = std::filesystem;
using namespace file_handles;

namespace {

// The spliced content of one temporary: pieces through the stream, ranges
// by the system where it can (the stream is flushed first and told of the
// new end after), else read and written here.  A range that continues the
// one before it in the same file joins it, so that a long run of unchanged
// bytes is one copy, not one a piece: the system copies whole pages faster
// than many ranges that end inside them.  The first failure stops
// everything after it.
class SplicedTemporary final : public SplicedContent {
 public:
  explicit SplicedTemporary(std::FILE* out) : out_(out) {}

  void append(std::string_view piece) override {
    if (!failure.empty() || piece.empty()) return;
    copy_waiting();
    if (failure.empty() && std::fwrite(piece.data(), 1, piece.size(), out_) != piece.size())
      failure = errno_text(errno);
    if (failure.empty()) size_ += piece.size();
  }

  void append_range(std::FILE* source, std::uint64_t offset, std::uint64_t length) override {
    if (!failure.empty() || length == 0) return;
    if (waiting_.source == source && waiting_.offset + waiting_.length == offset) {
      waiting_.length += length;
      return;
    }
    copy_waiting();
    waiting_ = {source, offset, length};
  }

  void append_own_range(std::uint64_t offset, std::uint64_t length) override {
    if (!failure.empty() || length == 0) return;
    // What it copies must be in the file already.
    copy_waiting();
    if (failure.empty() && offset + length > size_) failure = "a range past the content's end was asked for";
    if (failure.empty()) copy_range(out_, offset, length);
  }

  std::uint64_t size() const override { return size_ + waiting_.length; }

  // Copies the range still waiting; the content is then whole in the file.
  void finish() { copy_waiting(); }

  std::string failure;

 private:
  struct Range {
    std::FILE* source = nullptr;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
  };

  void copy_waiting() {
    const Range range = waiting_;
    waiting_ = {};
    if (failure.empty() && range.length > 0) copy_range(range.source, range.offset, range.length);
  }

  void copy_range(std::FILE* source, std::uint64_t offset, std::uint64_t length) {
    if (std::fflush(out_) != 0) {
      failure = errno_text(errno);
      return;
    }
    std::uint64_t copied = copy_range_in_kernel(source, offset, length);
    if (failure.empty() && copied < length) copy_range_here(source, offset + copied, length - copied);
    if (failure.empty() && std::fseek(out_, 0, SEEK_END) != 0) failure = errno_text(errno);
    if (failure.empty()) size_ += length;
  }

  std::uint64_t copy_range_in_kernel(std::FILE* source, std::uint64_t offset, std::uint64_t length) {
    std::uint64_t copied = 0;
#ifdef __linux__
    loff_t from = static_cast<loff_t>(offset);
    while (copied < length) {
      const ssize_t got = ::copy_file_range(::fileno(source), &from, ::fileno(out_), nullptr,
                                            static_cast<std::size_t>(length - copied), 0);
      if (got > 0) {
        copied += static_cast<std::uint64_t>(got);
        continue;
      }
      if (got == 0) {
        failure = "the source ended before the range it was asked for";
        break;
      }
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP && errno != EBADF)
        failure = errno_text(errno);
      break;
    }
#else
    (void)source;
    (void)offset;
    (void)length;
#endif
    return copied;
  }

  void copy_range_here(std::FILE* source, std::uint64_t offset, std::uint64_t length) {
    std::string block(std::min<std::uint64_t>(length, std::uint64_t{1} << 20), '\0');
    while (length > 0 && failure.empty()) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, block.size()));
      const std::size_t got = read_file_stream_at(source, offset, block.data(), want);
      if (got == 0) {
        failure = "the source ended before the range it was asked for";
        break;
      }
      if (std::fwrite(block.data(), 1, got, out_) != got) {
        failure = errno_text(errno);
        break;
      }
      offset += got;
      length -= got;
    }
    if (failure.empty() && std::fflush(out_) != 0) failure = errno_text(errno);
  }

  std::FILE* out_;
  std::uint64_t size_ = 0;  // the bytes in the file
  Range waiting_;           // a range not copied yet, which the next may continue
};

}  // namespace

void atomic_replace_spliced(const fs::path& target, const std::function<void(SplicedContent&)>& write, bool sync) {
  const fs::path temporary = temporary_sibling(target);
  int error = 0;
  FileHandle file = create_exclusive(temporary, error);
  if (!file) {
    throw FileWriteError("The file " + target.string() + " could not be written: " + errno_text(error) + ".");
  }
  SplicedTemporary content(file.get());
  try {
    write(content);
    content.finish();
  } catch (...) {
    file.reset();
    remove_quietly(temporary);
    throw;
  }
  if (!sync && content.failure.empty()) {
    // A rename over the previous file has the system start writing the
    // new one's bytes at once, and every later sync of this process (any
    // small file's) then waits for all of them to reach the disk.  The
    // two names swap instead, and the previous file's goes: the bytes
    // reach the disk at the system's own pace.  A crash before they do
    // leaves the file short, which its readers take for a damaged file
    // and make again.  Anything but a file in the target's place is left
    // to the rename, which refuses it.
    const std::string failure = write_and_close(std::move(file), {}, false);
    std::error_code unknown;
    if (failure.empty() && fs::is_regular_file(fs::symlink_status(target, unknown)) &&
        exchange_paths(temporary, target)) {
      remove_quietly(temporary);
      return;
    }
    replace_with_temporary(nullptr, temporary, target, failure, false);
    return;
  }
  replace_with_temporary(std::move(file), temporary, target, content.failure, sync);
}

}  // namespace tovrin
