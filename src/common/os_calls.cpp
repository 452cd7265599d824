/*
 * Gives the program one set of file, lock, time, randomness and allocator calls, with the Windows
 * or POSIX branch chosen at build time. On POSIX a path is opened first and the open descriptor is
 * then examined, so the answer concerns the very file that will be read or written. FileDescriptor
 * owns a descriptor during those checks and closes it on an early return; release() hands it on to
 * a stream, a zip archive or a lock's holder. A failed open shows in the result, often with a text
 * in `failure`, but sync_directory and append_to_file report nothing and system_random_bytes
 * throws.
 */
#include "common/os_calls.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>  // renameat2
#include <cstring>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <openssl/rand.h>
#include <process.h>
#include <sys/stat.h>
#ifndef NOMINMAX
#define NOMINMAX  // std::min and std::max, not the macros
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#if defined(__GNUC__) && !defined(_WIN32)
// jemalloc's control call, present when the program links jemalloc (the
// programs do where it is installed; tests need not).
extern "C" int mallctl(const char* name, void* old_value, std::size_t* old_length, void* new_value,
                       std::size_t new_length) __attribute__((weak));
// Says only that the weak symbol is declared; whether jemalloc is really linked is known when the
// program runs, by testing the address of mallctl.
#define TOVRIN_HAS_MALLCTL 1
#endif

namespace tovrin {
namespace fs = std::filesystem;

std::optional<LocalCalendar> local_calendar(std::time_t when) {
  LocalCalendar out;
#ifdef _WIN32
  if (localtime_s(&out.tm, &when) != 0) return std::nullopt;
  std::tm utc{};
  gmtime_s(&utc, &when);
  // mktime reads both sets of fields as local time, so their difference is the offset from UTC:
  // local 14:00 against UTC 12:00 gives 7200. The daylight flag is copied so that both are read
  // under the same rule; otherwise the result could be an hour out.
  utc.tm_isdst = out.tm.tm_isdst;
  out.offset_seconds = static_cast<long>(std::difftime(std::mktime(&out.tm), std::mktime(&utc)));
  // mktime may rewrite the fields it is given, so they are filled afresh from `when`.
  localtime_s(&out.tm, &when);
#else
  if (localtime_r(&when, &out.tm) == nullptr) return std::nullopt;
  out.offset_seconds = out.tm.tm_gmtoff;
  if (out.tm.tm_zone) out.abbreviation = out.tm.tm_zone;
#endif
  return out;
}

long current_process_id() {
#ifdef _WIN32
  return static_cast<long>(::_getpid());
#else
  return static_cast<long>(::getpid());
#endif
}

// A value kept from before a fork differs from what the child gets here, which is how a child can
// be told from its parent. Windows has no fork, so a constant serves there.
long forkable_process_id() {
#ifdef _WIN32
  return 0;
#else
  return static_cast<long>(getpid());
#endif
}

void system_random_bytes(char* out, std::size_t count) {
#ifndef _WIN32
  // The system's own source, which OpenSSL's generator seeds from as well:
  // asking OpenSSL would load its provider machinery for a few bytes.
  for (std::size_t filled = 0; filled < count;) {
    // getrandom may give fewer bytes than asked for, or be interrupted by a signal, so the loop
    // goes on from `filled` until the whole buffer is written.
    const ssize_t got = getrandom(out + filled, count - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) throw std::runtime_error("The system's secure random source is unavailable.");
    filled += static_cast<std::size_t>(got);
  }
#else
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out), static_cast<int>(count)) != 1) {
    throw std::runtime_error("The system's secure random source is unavailable.");
  }
#endif
}

bool exchange_paths(const std::filesystem::path& first, const std::filesystem::path& second) noexcept {
#ifdef __linux__
  // The exchange is atomic and needs both paths to exist on one file system; on failure neither
  // name has changed.
  return ::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) == 0;
#else
  // Windows has no such call: the caller replaces the file instead.
  static_cast<void>(first);
  static_cast<void>(second);
  return false;
#endif
}

bool allocator_control(const char* name, void* old_value, std::size_t* old_length, void* new_value,
                       std::size_t new_length) noexcept {
#ifdef TOVRIN_HAS_MALLCTL
  // The address is tested first because calling an unresolved weak symbol would crash. mallctl
  // gives 0 on success.
  return mallctl != nullptr && mallctl(name, old_value, old_length, new_value, new_length) == 0;
#else
  static_cast<void>(name);
  static_cast<void>(old_value);
  static_cast<void>(old_length);
  static_cast<void>(new_value);
  static_cast<void>(new_length);
  return false;
#endif
}

bool allocator_control_available() noexcept {
#ifdef TOVRIN_HAS_MALLCTL
  return mallctl != nullptr;
#else
  return false;
#endif
}

std::size_t find_text(std::string_view text, std::string_view needle, std::size_t from) {
#ifdef _WIN32
  return text.find(needle, from);
#else
  // Past this test `from` lies inside the text, so text.size() - from cannot wrap round to a huge
  // length.
  if (from >= text.size()) return std::string_view::npos;
  const void* hit = memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
  // Measured from the start of the text, not from `from`: searching "abcabc" for "bc" from 2 gives
  // 4.
  return hit == nullptr ? std::string_view::npos
                        : static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
#endif
}

std::string errno_text(int error) {
  std::string text = std::generic_category().message(error);
#ifdef EDQUOT
  // A used-up quota reads to the user as a full disk; the system's own wording in brackets keeps
  // the two apart. Not every platform defines EDQUOT.
  if (error == EDQUOT) return "the disk is full (" + text + ")";
#endif
  if (error == ENOSPC) return "the disk is full (" + text + ")";
  return text;
}

namespace {

#ifdef _WIN32
int close_descriptor(int fd) { return ::_close(fd); }
#else
int close_descriptor(int fd) { return ::close(fd); }

// Whether the open `fd` is a regular file's (one the system cannot examine
// counts as not).
bool regular_descriptor(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}
#endif

}  // namespace

// Never throws for a failed open: the result then holds -1 and errno tells why, so read errno
// before making another call.
FileDescriptor FileDescriptor::open(const fs::path& path, Open how) {
#ifdef _WIN32
  int flags = _O_BINARY | _O_NOINHERIT;
  switch (how) {
    case Open::read: flags |= _O_RDONLY; break;
    case Open::rewrite: flags |= _O_WRONLY | _O_TRUNC; break;
    case Open::create_new: flags |= _O_WRONLY | _O_CREAT | _O_EXCL; break;
  }
  return FileDescriptor(::_wopen(path.c_str(), flags, _S_IREAD | _S_IWRITE));
#else
  int flags = O_CLOEXEC;
  switch (how) {
    case Open::read: flags |= O_RDONLY; break;
    // Without O_CREAT a missing file is an error here, whereas create_new fails when the name is
    // already taken. The mode 0644 therefore matters to create_new alone.
    case Open::rewrite: flags |= O_WRONLY | O_TRUNC; break;
    case Open::create_new: flags |= O_WRONLY | O_CREAT | O_EXCL; break;
  }
  return FileDescriptor(::open(path.c_str(), flags, 0644));
#endif
}

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) close_descriptor(fd_);
}

FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  // Without this test, moving an object onto itself would close the descriptor it is meant to
  // keep.
  if (this != &other) {
    if (fd_ >= 0) close_descriptor(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

// From here on the caller must close the descriptor; the destructor sees -1 and does nothing.
int FileDescriptor::release() { return std::exchange(fd_, -1); }

// One write may take only part of the bytes, so what was taken is cut off the front and the rest
// is tried again. After false, some of the bytes may already be in the file.
bool FileDescriptor::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
#ifdef _WIN32
    // _write takes an unsigned count and returns an int, so a call is held to 1 GiB; 2.5 GiB needs
    // at least three.
    const int written =
        ::_write(fd_, bytes.data(), static_cast<unsigned>(std::min<std::size_t>(bytes.size(), 1u << 30)));
#else
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
#endif
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

bool FileDescriptor::sync() {
#ifdef _WIN32
  return ::_commit(fd_) == 0;
#else
  return ::fsync(fd_) == 0;
#endif
}

// The descriptor is given up before the result is known, so even a failed close is not tried again
// by the destructor. A false can be the first sign of an earlier write that failed.
bool FileDescriptor::close() { return close_descriptor(release()) == 0; }

std::FILE* open_file_stream(const fs::path& path, const char* mode) {
#ifdef _WIN32
  const std::wstring wide_mode(mode, mode + std::strlen(mode));
  return ::_wfopen(path.c_str(), wide_mode.c_str());
#else
  return std::fopen(path.c_str(), mode);
#endif
}

std::FILE* open_regular_stream(const fs::path& path, bool write, std::string& failure) {
  errno = 0;
#ifdef _WIN32
  std::FILE* raw = open_file_stream(path, write ? "wb" : "rb");
  if (raw == nullptr) failure = errno_text(errno);
  return raw;
#else
  // O_NONBLOCK keeps the open itself from waiting on a FIFO, and O_NOCTTY keeps a terminal from
  // becoming the process's controlling one. The file's kind can only be checked after this.
  const int flags = (write ? O_WRONLY | O_CREAT | O_TRUNC : O_RDONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  FileDescriptor fd(::open(path.c_str(), flags, 0644));
  if (!fd) {
    // A FIFO that nobody reads refuses a writer that will not wait.
    failure = errno == ENXIO ? "Not a regular file" : errno_text(errno);
    return nullptr;
  }
  if (!regular_descriptor(fd.get())) {
    failure = "Not a regular file";
    return nullptr;
  }
  // A regular file never blocks; reads and writes go on as usual.
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  // `fd` still owns the descriptor here, so a failed fdopen leaves nothing open.
  std::FILE* file = ::fdopen(fd.get(), write ? "wb" : "rb");
  if (file == nullptr) {
    failure = errno_text(errno);
    return nullptr;
  }
  fd.release();  // the stream closes it now
  return file;
#endif
}

bool seek_file_stream(std::FILE* file, std::uint64_t offset) {
#ifdef _WIN32
  return ::_fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
  return ::fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

// Reaches only what the stream has already handed to the system: the caller must flush its buffer
// first.
bool sync_file_stream(std::FILE* file) {
#ifdef _WIN32
  return ::_commit(::_fileno(file)) == 0;
#else
  return ::fsync(::fileno(file)) == 0;
#endif
}

std::size_t read_file_stream_at(std::FILE* file, std::uint64_t offset, char* out, std::size_t length) {
#ifdef _WIN32
  // No positioned read on a stream here: one seek and read at a time.
  static std::mutex seeking;
  // One lock for all streams, held across seek and read, so that no other call here moves the
  // position in between.
  const std::lock_guard lock(seeking);
  if (!seek_file_stream(file, offset)) return 0;
  return std::fread(out, 1, length, file);
#else
  std::size_t got = 0;
  while (got < length) {
    // pread neither uses nor moves the stream's position, so no lock is needed. A short count
    // means the end of the file or an error, without telling which.
    const ssize_t read = ::pread(::fileno(file), out + got, length - got, static_cast<off_t>(offset + got));
    if (read < 0 && errno == EINTR) continue;
    if (read <= 0) break;
    got += static_cast<std::size_t>(read);
  }
  return got;
#endif
}

#ifdef _WIN32

RegularFileHandle::RegularFileHandle(const fs::path& path, bool refuse_links) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  if (error) {
    failure_ = error.message();
    return;
  }
  // symlink_status looks at the link itself and status at its target, so a link to a regular file
  // passes unless `refuse_links` is set.
  if ((refuse_links && fs::is_symlink(status)) || !fs::is_regular_file(fs::status(path, error))) {
    failure_ = "Not a regular file";
    return;
  }
  std::FILE* file = open_file_stream(path, "rb");
  if (!file) {
    failure_ = errno_text(errno);
    return;
  }
  size_ = fs::file_size(path, error);
  if (error) {
    std::fclose(file);
    failure_ = error.message();
    return;
  }
  // Set last, so is_open() is true only when every check has passed.
  stream_ = file;
}

RegularFileHandle::~RegularFileHandle() {
  if (stream_) std::fclose(stream_);
}

bool RegularFileHandle::is_open() const { return stream_ != nullptr; }

long long RegularFileHandle::read_next(char* out, std::size_t length) {
  const std::size_t got = std::fread(out, 1, length, stream_);
  return std::ferror(stream_) ? -1 : static_cast<long long>(got);
}

long long RegularFileHandle::read_at(std::uint64_t offset, char* out, std::size_t length) {
  // This moves the stream's position, so a read_next afterwards goes on from the end of these
  // bytes.
  if (!seek_file_stream(stream_, offset)) return -1;
  const std::size_t got = std::fread(out, 1, length, stream_);
  return std::ferror(stream_) ? -1 : static_cast<long long>(got);
}

#else

RegularFileHandle::RegularFileHandle(const fs::path& path, bool refuse_links) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  if (refuse_links) flags |= O_NOFOLLOW;
  FileDescriptor fd(::open(path.c_str(), flags));
  if (!fd) {
    // With O_NOFOLLOW, a link as the path's last part fails with ELOOP. Without it, ELOOP means
    // too many links in the path, and the system's text is kept.
    failure_ = errno == ELOOP && refuse_links ? "Not a regular file" : errno_text(errno);
    return;
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    failure_ = errno_text(errno);
    return;
  }
  if (!S_ISREG(info.st_mode)) {
    failure_ = "Not a regular file";
    return;
  }
  // The size at the time of opening; later growth does not show.
  size_ = static_cast<std::uintmax_t>(info.st_size);
  descriptor_ = std::move(fd);
}

RegularFileHandle::~RegularFileHandle() = default;

bool RegularFileHandle::is_open() const { return static_cast<bool>(descriptor_); }

// Makes a single successful read, which may give fewer bytes than asked for; 0 is the end of the
// file and -1 an error.
long long RegularFileHandle::read_next(char* out, std::size_t length) {
  while (true) {
    const ssize_t n = ::read(descriptor_.get(), out, length);
    if (n < 0 && errno == EINTR) continue;
    return static_cast<long long>(n);
  }
}

// Unlike read_next, goes on until `length` bytes are in or the file ends. An error gives -1 even
// when some bytes had already arrived.
long long RegularFileHandle::read_at(std::uint64_t offset, char* out, std::size_t length) {
  std::size_t got = 0;
  while (got < length) {
    const ssize_t n = ::pread(descriptor_.get(), out + got, length - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<long long>(got);
}

#endif

std::intptr_t lock_file_exclusively(const fs::path& lock_file, std::string& failure) {
#ifdef _WIN32
  HANDLE handle = ::CreateFileW(lock_file.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    failure = "opened";
    return -1;
  }
  // Offset zero with both halves of the length at their maximum covers the file whatever its size,
  // even when it is empty.
  OVERLAPPED whole{};
  if (!::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
    ::CloseHandle(handle);
    failure = "locked";
    return -1;
  }
  return reinterpret_cast<std::intptr_t>(handle);
#else
  FileDescriptor fd(::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!fd) {
    failure = "opened: " + errno_text(errno);
    return -1;
  }
  int result = 0;
  do {
    // Waits until any other holder lets go. The lock belongs to this open of the file, so a second
    // call in the same process waits as well.
    result = ::flock(fd.get(), LOCK_EX);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    failure = "locked: " + errno_text(errno);
    return -1;
  }
  // The lock lasts as long as the descriptor stays open, so it is passed to the caller, who ends
  // it with unlock_file.
  return fd.release();
#endif
}

void unlock_file(std::intptr_t handle) {
#ifdef _WIN32
  ::CloseHandle(reinterpret_cast<HANDLE>(handle));
#else
  // Closing the descriptor releases the lock.
  ::close(static_cast<int>(handle));
#endif
}

void sync_directory(const fs::path& folder) {
#ifndef _WIN32
  // A bare file name has an empty parent path, which stands for the current folder. Syncing the
  // folder makes a new or renamed entry in it durable, which syncing the file alone need not do.
  const fs::path dir = folder.empty() ? fs::path(".") : folder;
  FileDescriptor fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY));
  if (fd) fd.sync();
#else
  (void)folder;
#endif
}

void append_to_file(const fs::path& path, std::string_view content) {
#ifdef _WIN32
  std::ofstream out(path, std::ios::binary | std::ios::app);
  if (out) out.write(content.data(), static_cast<std::streamsize>(content.size()));
#else
  // Never waiting, never into anything but a regular file: a FIFO at the
  // log's name would hold every logged step until someone read it.
  FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644));
  // O_APPEND places each write at the file's current end, even with several writers. A failure is
  // dropped without a word, so a caller cannot rely on the text having arrived.
  if (fd && regular_descriptor(fd.get())) fd.write_all(content);
#endif
}

::zip* open_zip_for_reading(const fs::path& path, int& zip_code, std::string& failure) {
  // After a null result, a code still at 0 means the reason is in `failure`; any other value is
  // libzip's own error code.
  zip_code = 0;
#ifdef _WIN32
  return zip_open(path.string().c_str(), ZIP_RDONLY, &zip_code);
#else
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    failure = std::generic_category().message(errno);
    return nullptr;
  }
  if (!regular_descriptor(fd.get())) {
    failure = "Not a regular file";
    return nullptr;
  }
  // When libzip refuses the file it leaves the descriptor open, and `fd` closes it on return.
  zip_t* archive = zip_fdopen(fd.get(), 0, &zip_code);
  if (archive) fd.release();  // libzip closes it with the archive
  return archive;
#endif
}

}  // namespace tovrin
