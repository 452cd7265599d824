#include "common/written_texts.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "common/files.h"
#include "common/json.h"

#ifdef _WIN32
#include <stdio.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tovrin {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail_read_back(const fs::path& file, const std::string& reason) {
  throw WrittenTextsError("The texts written to " + file.string() + " could not be read back: " + reason + ".");
}

std::string errno_text(int error) { return std::generic_category().message(error); }

// The file opened for reading ranges at given offsets.
class RangeReader {
 public:
  explicit RangeReader(const fs::path& file) : file_(file) {
#ifdef _WIN32
    stream_ = _wfopen(file.c_str(), L"rb");
    if (stream_ == nullptr) fail_read_back(file_, errno_text(errno));
#else
    fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) fail_read_back(file_, errno_text(errno));
#endif
  }
  ~RangeReader() {
#ifdef _WIN32
    std::fclose(stream_);
#else
    ::close(fd_);
#endif
  }
  RangeReader(const RangeReader&) = delete;
  RangeReader& operator=(const RangeReader&) = delete;

  std::uint64_t size() const {
#ifdef _WIN32
    std::error_code error;
    const std::uintmax_t bytes = fs::file_size(file_, error);
    if (error) fail_read_back(file_, error.message());
    return bytes;
#else
    struct stat info {};
    if (::fstat(fd_, &info) != 0) fail_read_back(file_, errno_text(errno));
    return static_cast<std::uint64_t>(info.st_size);
#endif
  }

  // Exactly `text.size()` bytes from `offset` into `text`.
  void read(std::uint64_t offset, std::string& text) const {
    std::size_t got = 0;
#ifdef _WIN32
    if (_fseeki64(stream_, static_cast<long long>(offset), SEEK_SET) != 0) fail_read_back(file_, errno_text(errno));
    got = std::fread(text.data(), 1, text.size(), stream_);
    if (std::ferror(stream_)) fail_read_back(file_, errno_text(errno));
#else
    while (got < text.size()) {
      const ssize_t n = ::pread(fd_, text.data() + got, text.size() - got, static_cast<off_t>(offset + got));
      if (n < 0) {
        if (errno == EINTR) continue;
        fail_read_back(file_, errno_text(errno));
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
#endif
    if (got < text.size()) {
      fail_read_back(file_, "it ends before byte " + std::to_string(offset + text.size()));
    }
  }

 private:
  fs::path file_;
#ifdef _WIN32
  std::FILE* stream_ = nullptr;
#else
  int fd_ = -1;
#endif
};

}  // namespace

WrittenTexts WrittenTexts::write(const fs::path& target, const std::vector<std::string_view>& pieces,
                                 const std::vector<std::size_t>& places) {
  // The pieces stand one after another from the file's start.
  std::vector<std::uint64_t> offsets(pieces.size() + 1, 0);
  for (std::size_t i = 0; i < pieces.size(); ++i) offsets[i + 1] = offsets[i] + pieces[i].size();
  WrittenTexts written;
  written.ranges_.reserve(places.size());
  for (const std::size_t place : places) written.ranges_.push_back({offsets.at(place), pieces.at(place).size()});
  write_file_pieces(target, pieces);
  written.file_ = target;
  written.file_size_ = offsets.back();
  return written;
}

std::vector<std::string> WrittenTexts::read(const std::vector<std::size_t>& places) const {
  std::vector<std::string> texts;
  if (places.empty()) return texts;
  texts.reserve(places.size());
  const RangeReader reader(file_);
  const std::uint64_t bytes = reader.size();
  if (bytes != file_size_) {
    fail_read_back(file_, "it holds " + std::to_string(bytes) + " bytes, not the " + std::to_string(file_size_) +
                              " written");
  }
  for (const std::size_t place : places) {
    const Range& range = ranges_.at(place);
    std::string& text = texts.emplace_back(range.length, '\0');
    reader.read(range.offset, text);
  }
  return texts;
}

WrittenTexts write_report_json_list_texts(const fs::path& target, std::vector<std::string> items) {
  const std::vector<std::string_view> pieces = report_json_list_pieces({items.begin(), items.end()});
  // The items stand between the list's brackets and separators.
  std::vector<std::size_t> places(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) places[i] = 2 * i + 1;
  return WrittenTexts::write(target, pieces, places);
}

}  // namespace tovrin
