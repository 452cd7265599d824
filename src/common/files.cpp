#include "common/files.h"

#include "common/file_handles.h"
#include "common/hashing.h"
#include "common/os_calls.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <system_error>
#include <utility>

#ifdef __linux__
#include <unistd.h>  // copy_file_range
#endif

namespace tovrin {
namespace fs = std::filesystem;

namespace file_handles {

// Exclusive creation: an existing file of that name (another writer's
// temporary, or a leftover) is never reused or truncated.  Open for reading
// too, so that a content can copy from what it already holds.
FileHandle create_exclusive(const fs::path& path, int& error) {
  errno = 0;
  std::FILE* raw = open_file_stream(path, "w+bx");
  error = raw ? 0 : errno;
  return FileHandle(raw);
}

}  // namespace file_handles

using namespace file_handles;

// The random part of temporary_sibling's names: 12 lower-case hex digits.
constexpr std::size_t TEMPORARY_RANDOM_DIGITS = 12;

fs::path temporary_sibling(const fs::path& target) {
  // Random part as well as the process id: two threads of one process may
  // replace the same file at once.
  const std::string random = sha256_hex(secure_random_bytes(16)).substr(0, TEMPORARY_RANDOM_DIGITS);
  std::string suffix = ".";
  suffix += std::to_string(current_process_id());
  suffix += '.';
  suffix += random;
  suffix += ".tmp";
  fs::path name = target.filename();
  name += suffix;
  return target.parent_path() / name;
}

std::optional<long> temporary_owner(std::string_view name) {
  constexpr std::string_view suffix = ".tmp";
  if (!name.ends_with(suffix)) return std::nullopt;
  name.remove_suffix(suffix.size());
  const std::size_t random_dot = name.rfind('.');
  if (random_dot == std::string_view::npos || name.size() - random_dot - 1 != TEMPORARY_RANDOM_DIGITS) {
    return std::nullopt;
  }
  for (const char c : name.substr(random_dot + 1)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  name = name.substr(0, random_dot);
  const std::size_t pid_dot = name.rfind('.');
  if (pid_dot == std::string_view::npos || pid_dot == 0) return std::nullopt;
  const std::string_view digits = name.substr(pid_dot + 1);
  if (digits.empty() || digits.size() > 9) return std::nullopt;
  long pid = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  return pid;
}

void remove_abandoned_temporaries(const fs::path& folder, const std::function<bool(long pid)>& running,
                                  bool recursive) {
  std::error_code error;
  std::vector<fs::path> folders;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code entry_error;
    const fs::file_status status = it->symlink_status(entry_error);
    if (entry_error) continue;
    if (fs::is_directory(status)) {
      if (recursive) folders.push_back(it->path());
      continue;
    }
    if (!fs::is_regular_file(status)) continue;
    const std::optional<long> owner = temporary_owner(it->path().filename().string());
    if (owner && !running(*owner)) {
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }
  for (const fs::path& sub : folders) remove_abandoned_temporaries(sub, running, true);
}

namespace file_handles {

// Writes all of `content`, then flushes and optionally syncs; closes the
// file in every case.  Returns an empty text on success, the reason otherwise.
std::string write_and_close(FileHandle file, std::string_view content, bool sync) {
  if (!content.empty() && std::fwrite(content.data(), 1, content.size(), file.get()) != content.size()) {
    return errno_text(errno);
  }
  if (std::fflush(file.get()) != 0) return errno_text(errno);
  if (sync && !sync_file_stream(file.get())) return errno_text(errno);
  std::FILE* raw = file.release();
  if (std::fclose(raw) != 0) return errno_text(errno);
  return {};
}

// Copies what is left of `in` to `out` inside the kernel, where it can, so
// the bytes never pass through this process: a log of hundreds of megabytes
// is archived on every parse.  Counts the bytes into `copied`; stops quietly
// where the kernel cannot copy between the two (another kind of file
// system, an old kernel), leaving the rest to the caller's own copy.
// Returns 0, or the error that stopped the copy; `finished` says whether
// the kernel reached the end of `in`.
int copy_in_kernel(std::FILE* in, std::FILE* out, std::uintmax_t& copied, bool& finished) {
  finished = false;
#ifdef __linux__
  const int from = ::fileno(in);
  const int to = ::fileno(out);
  while (true) {
    const ssize_t got = ::copy_file_range(from, nullptr, to, nullptr, std::size_t{1} << 30, 0);
    if (got > 0) {
      copied += static_cast<std::uintmax_t>(got);
      continue;
    }
    if (got == 0) {
      finished = true;
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EBADF) return 0;
    return errno;
  }
#else
  (void)in;
  (void)out;
  (void)copied;
  return 0;
#endif
}

// Copies what is left of `in` to `out`, in the kernel where it can, and
// hands the last bytes to the system (so that a full disk shows here, not
// at a later close).  Counts the bytes into `copied`.  Returns an empty
// text, or the reason the copy stopped.
std::string copy_rest(std::FILE* in, std::FILE* out, const fs::path& source, std::uintmax_t& copied) {
  bool finished = false;
  if (const int copy_error = copy_in_kernel(in, out, copied, finished); copy_error != 0) return errno_text(copy_error);
  // The block is only for what the kernel left, and is never cleared: every
  // byte written from it was read into it first.
  constexpr std::size_t BLOCK_BYTES = std::size_t{1} << 20;
  const std::unique_ptr<char[]> block(finished ? nullptr : new char[BLOCK_BYTES]);
  while (!finished) {
    const std::size_t got = std::fread(block.get(), 1, BLOCK_BYTES, in);
    if (got > 0) {
      errno = 0;
      if (std::fwrite(block.get(), 1, got, out) != got) return errno_text(errno);
      copied += got;
    }
    if (got < BLOCK_BYTES) {
      if (std::ferror(in)) return "the source " + source.string() + " could not be read";
      break;
    }
  }
  if (std::fflush(out) != 0) return errno_text(errno);
  return {};
}

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

}  // namespace file_handles

namespace {

// Whether `path` holds exactly `content`; throws FileWriteError when it
// cannot be read, since then nothing can be decided safely.
bool holds_content(const fs::path& path, std::string_view content) {
  try {
    return read_file(path) == content;
  } catch (const std::exception&) {
    throw FileWriteError("The existing file " + path.string() +
                         " could not be read to compare it; nothing was written.");
  }
}

}  // namespace

namespace file_handles {

void replace_with_temporary(FileHandle file, const fs::path& temporary, const fs::path& target, std::string failure,
                            bool sync) {
  if (failure.empty() && file) failure = write_and_close(std::move(file), {}, sync);
  if (!failure.empty()) {
    file.reset();
    remove_quietly(temporary);
    throw FileWriteError("The file " + target.string() + " could not be written: " + failure + ".");
  }
  std::error_code rename_error;
  fs::rename(temporary, target, rename_error);
  if (rename_error) {
    remove_quietly(temporary);
    throw FileWriteError("The file " + target.string() + " could not be replaced: " + rename_error.message() + ".");
  }
  if (sync) sync_directory(target.parent_path());
}

}  // namespace file_handles

void atomic_replace_streamed(const fs::path& target, const std::function<void(const ContentSink&)>& write, bool sync) {
  const fs::path temporary = temporary_sibling(target);
  int error = 0;
  FileHandle file = create_exclusive(temporary, error);
  if (!file) {
    throw FileWriteError("The file " + target.string() + " could not be written: " + errno_text(error) + ".");
  }
  // A failed write stops the pieces that follow from being written; the
  // reason is the first failure's.
  std::string failure;
  const ContentSink append = [&](std::string_view piece) {
    if (failure.empty() && !piece.empty() && std::fwrite(piece.data(), 1, piece.size(), file.get()) != piece.size())
      failure = errno_text(errno);
  };
  try {
    write(append);
  } catch (...) {
    file.reset();
    remove_quietly(temporary);
    throw;
  }
  replace_with_temporary(std::move(file), temporary, target, failure, sync);
}

void atomic_replace(const fs::path& target, std::string_view content, bool sync) {
  atomic_replace_streamed(
      target, [content](const ContentSink& append) { append(content); }, sync);
}

void atomic_replace_with_copy(const fs::path& source, const fs::path& target, bool keep_time) {
  std::string failure;
  FileHandle in(open_regular_stream(source, false, failure));
  if (!in) {
    throw FileWriteError("The file " + target.string() + " could not be written: its source " + source.string() +
                         " could not be opened: " + failure + ".");
  }
  const fs::path temporary = temporary_sibling(target);
  int error = 0;
  FileHandle out = create_exclusive(temporary, error);
  if (!out) {
    throw FileWriteError("The file " + target.string() + " could not be written: " + errno_text(error) + ".");
  }
  std::uintmax_t copied = 0;
  failure = copy_rest(in.get(), out.get(), source, copied);
  if (failure.empty()) failure = write_and_close(std::move(out), {}, false);
  std::error_code fs_error;
  if (failure.empty() && keep_time) {
    fs::last_write_time(temporary, fs::last_write_time(source, fs_error), fs_error);
    if (fs_error) failure = fs_error.message();
  }
  if (failure.empty()) {
    fs::rename(temporary, target, fs_error);
    if (fs_error) failure = fs_error.message();
  }
  if (!failure.empty()) {
    out.reset();
    remove_quietly(temporary);
    throw FileWriteError("The file " + target.string() + " could not be written: " + failure + ".");
  }
}

ImmutableWrite write_immutable(const fs::path& target, std::string_view content) {
  std::error_code status_error;
  if (fs::exists(fs::symlink_status(target, status_error))) {
    if (holds_content(target, content)) return ImmutableWrite::identical_existing;
    throw FileWriteError("A different file already exists at " + target.string() + "; it was not overwritten.");
  }

  std::string suffix = ".";
  suffix += std::to_string(current_process_id());
  suffix += ".tmp";
  fs::path temporary = target;
  temporary += suffix;
  int error = 0;
  FileHandle file = create_exclusive(temporary, error);
  if (!file) {
    // A leftover under this process's temporary name (a write cut short
    // earlier, or a process of the same id before) is never reused, but it
    // goes with this failure, so that the next attempt can succeed.
    if (error == EEXIST) remove_quietly(temporary);
    throw FileWriteError("The file " + target.string() + " could not be written: " + errno_text(error) + ".");
  }
  const std::string failure = write_and_close(std::move(file), content, true);
  if (!failure.empty()) {
    remove_quietly(temporary);
    throw FileWriteError("The file " + target.string() + " could not be written: " + failure + ".");
  }

  // Linking fails when the name exists, so a record written meanwhile by
  // someone else is never replaced.
  std::error_code link_error;
  fs::create_hard_link(temporary, target, link_error);
  remove_quietly(temporary);
  if (link_error) {
    if (fs::exists(fs::symlink_status(target, status_error))) {
      if (holds_content(target, content)) return ImmutableWrite::identical_existing;
      throw FileWriteError("A different file already exists at " + target.string() + "; it was not overwritten.");
    }
    throw FileWriteError("The file " + target.string() + " could not be created: " + link_error.message() + ".");
  }
  sync_directory(target.parent_path());
  return ImmutableWrite::created;
}

PendingCopy::PendingCopy(fs::path source, fs::path first, fs::path temporary, std::FILE* out)
    : source_(std::move(source)), first_(std::move(first)), temporary_(std::move(temporary)), out_(out) {}

PendingCopy::PendingCopy(PendingCopy&& other) noexcept
    : source_(std::move(other.source_)),
      first_(std::move(other.first_)),
      temporary_(std::move(other.temporary_)),
      out_(other.out_),
      synced_(other.synced_) {
  other.out_ = nullptr;
  other.temporary_.clear();
}

PendingCopy::~PendingCopy() {
  if (out_ != nullptr) std::fclose(out_);
  if (!temporary_.empty()) remove_quietly(temporary_);
}

void PendingCopy::fail_with(const std::string& reason) {
  if (out_ != nullptr) std::fclose(out_);
  out_ = nullptr;
  remove_quietly(temporary_);
  temporary_.clear();
  throw FileWriteError("The file " + first_.string() + " could not be written: " + reason + ".");
}

PendingCopy start_copy_to_free_name(const fs::path& source, const fs::path& first) {
  std::string open_failure;
  FileHandle in(open_regular_stream(source, false, open_failure));
  if (!in) {
    throw FileWriteError("The file " + source.string() + " could not be opened for copying: " + open_failure + ".");
  }
  std::error_code size_error;
  const std::uintmax_t size_at_start = fs::file_size(source, size_error);
  const fs::path temporary = temporary_sibling(first);
  int error = 0;
  FileHandle out = create_exclusive(temporary, error);
  if (!out) {
    throw FileWriteError("The file " + first.string() + " could not be written: " + errno_text(error) + ".");
  }
  PendingCopy copy(source, first, temporary, out.release());
  std::uintmax_t copied = 0;
  if (const std::string failure = copy_rest(in.get(), copy.out_, source, copied); !failure.empty()) {
    copy.fail_with(failure);
  }
  in.reset();
  if (!size_error && copied < size_at_start) {
    copy.fail_with("the source " + source.string() + " became shorter while it was copied");
  }
  return copy;
}

void PendingCopy::sync() {
  if (const std::string failure = write_and_close(FileHandle(std::exchange(out_, nullptr)), {}, true);
      !failure.empty()) {
    fail_with(failure);
  }
  std::error_code time_error;
  fs::last_write_time(temporary_, fs::last_write_time(source_, time_error), time_error);
  synced_ = true;
}

fs::path PendingCopy::link(const std::function<fs::path(int)>& candidate) {
  if (!synced_) sync();
  // link_to_free_name removes the temporary in every case.
  const fs::path temporary = std::exchange(temporary_, fs::path());
  return link_to_free_name(temporary, candidate);
}

fs::path copy_to_free_name(const fs::path& source, const std::function<fs::path(int)>& candidate) {
  PendingCopy copy = start_copy_to_free_name(source, candidate(1));
  copy.sync();
  return copy.link(candidate);
}

fs::path link_to_free_name(const fs::path& temporary, const std::function<fs::path(int)>& candidate, bool sync_folder) {
  // A link fails when the name exists, so a file that another parse made
  // under the same name in the meantime stays as it is.
  const fs::path first = candidate(1);
  for (int attempt = 1;; ++attempt) {
    const fs::path target = attempt == 1 ? first : candidate(attempt);
    std::error_code link_error;
    fs::create_hard_link(temporary, target, link_error);
    if (!link_error) {
      remove_quietly(temporary);
      if (sync_folder) sync_directory(target.parent_path());
      return target;
    }
    if (link_error != std::errc::file_exists) {
      remove_quietly(temporary);
      throw FileWriteError("The file " + first.string() + " could not be written: " + link_error.message() + ".");
    }
  }
}

fs::path write_free_name_temporary(const fs::path& first, std::string_view content) {
  const fs::path temporary = temporary_sibling(first);
  int error = 0;
  FileHandle out = create_exclusive(temporary, error);
  if (!out) {
    throw FileWriteError("The file " + first.string() + " could not be written: " + errno_text(error) + ".");
  }
  if (const std::string failure = write_and_close(std::move(out), content, true); !failure.empty()) {
    remove_quietly(temporary);
    throw FileWriteError("The file " + first.string() + " could not be written: " + failure + ".");
  }
  return temporary;
}

std::string bounded_file_name(std::string_view name, std::size_t max_bytes) {
  if (name.size() <= max_bytes) return std::string(name);
  const std::string mark = "~" + sha256_hex(name).substr(0, 10);
  std::size_t keep = max_bytes > mark.size() ? max_bytes - mark.size() : 0;
  // Back to the first byte of a character: continuation bytes are 10xxxxxx.
  while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  std::string bounded(name.substr(0, keep));
  // A name may not end in a blank or a dot on Windows.
  while (!bounded.empty() && (bounded.back() == ' ' || bounded.back() == '.')) bounded.pop_back();
  return bounded + mark;
}

void create_parent_folder(const fs::path& target) {
  if (!target.has_parent_path()) return;
  std::error_code folder_error;
  fs::create_directories(target.parent_path(), folder_error);
  if (folder_error) {
    throw FileWriteError("The folder " + target.parent_path().string() +
                         " could not be created: " + folder_error.message() + ".");
  }
}

void write_file(const fs::path& target, std::string_view content) { write_file_pieces(target, {content}); }

void write_file_pieces(const fs::path& target, const std::vector<std::string_view>& pieces) {
  write_file_pieces(target, pieces.size(), [&pieces](std::size_t i) { return pieces[i]; });
}

void write_file_pieces(const fs::path& target, std::size_t count,
                       const std::function<std::string_view(std::size_t)>& piece) {
  create_parent_folder(target);
  std::string open_failure;
  FileHandle file(open_regular_stream(target, true, open_failure));
  if (!file) throw FileWriteError("The file " + target.string() + " could not be written: " + open_failure + ".");
  try {
    for (std::size_t i = 0; i < count; ++i) {
      const std::string_view bytes = piece(i);
      if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
        throw FileWriteError("The file " + target.string() + " could not be written: " + errno_text(errno) + ".");
      }
    }
  } catch (...) {
    // No torn report is left behind under the report's name.
    file.reset();
    std::error_code ignored;
    fs::remove(target, ignored);
    throw;
  }
  const std::string failure = write_and_close(std::move(file), {}, false);
  if (!failure.empty()) {
    throw FileWriteError("The file " + target.string() + " could not be written: " + failure + ".");
  }
}

ScratchFile::ScratchFile(fs::path path) : path_(std::move(path)) {
  errno = 0;
  file_ = open_file_stream(path_, "w+bx");
  if (file_ == nullptr) {
    throw FileWriteError("The scratch file " + path_.string() + " could not be created: " + errno_text(errno) + ".");
  }
}

ScratchFile::~ScratchFile() {
  std::fclose(file_);
  std::error_code ignored;
  fs::remove(path_, ignored);
}

std::uint64_t ScratchFile::append(std::string_view bytes) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const std::uint64_t at = end_;
  if (!seek_file_stream(file_, at) ||
      (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())) {
    throw FileWriteError("The scratch file " + path_.string() + " could not be written: " + errno_text(errno) + ".");
  }
  end_ += bytes.size();
  return at;
}

void ScratchFile::read_at(std::uint64_t offset, std::string& out) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (offset + out.size() > end_ || !seek_file_stream(file_, offset) ||
      std::fread(out.data(), 1, out.size(), file_) != out.size()) {
    throw FileReadError("The scratch file " + path_.string() + " could not be read back.");
  }
}

ExclusiveFileLock::ExclusiveFileLock(const fs::path& lock_file) {
  std::string failure;
  handle_ = lock_file_exclusively(lock_file, failure);
  if (handle_ == -1) throw FileWriteError("The lock file " + lock_file.string() + " could not be " + failure + ".");
}

ExclusiveFileLock::~ExclusiveFileLock() { unlock_file(handle_); }

}  // namespace tovrin
