// The operating-system calls the common services need, each with its
// Windows and POSIX forms in this one place: the local calendar time with
// its offset and zone name, this process's id, the system's secure random
// bytes, jemalloc's control call, and the file calls whose form differs
// between the systems (opening without waiting, positioned reads, syncing,
// swapping two names, locking, appending,
// descriptors that close themselves).  Everything above common reaches the
// system through src/platform or through these calls; common lies below
// platform, so what it needs of the system is kept here.  The file services
// of common/files.h and the archive reader are built on them; a writer above
// common that wants a descriptor of its own takes FileDescriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

struct zip;  // libzip's archive (zip_t)

namespace tovrin {

// A calendar time in the C library's local zone (TZ as the player's system
// sees it): its fields, its offset from UTC and, where the C library names
// it, the zone's abbreviation.
struct LocalCalendar {
  std::tm tm{};
  long offset_seconds = 0;
  std::string abbreviation;
};

// `when` in the local zone; none when the C library cannot place it.
std::optional<LocalCalendar> local_calendar(std::time_t when);

// This process's id, as the names of its temporaries and its resource
// samples carry it.
long current_process_id();

// The id that tells a fork() child from its parent; 0 where there is no
// fork().
long forkable_process_id();

// Fills `out` with `count` bytes from the system's secure random source;
// throws std::runtime_error when it is unavailable.
void system_random_bytes(char* out, std::size_t count);

// Swaps the two existing paths in one step, each then naming the other's
// file.  False, with nothing changed, where either is missing or the system
// or its file system cannot swap names.
bool exchange_paths(const std::filesystem::path& first, const std::filesystem::path& second) noexcept;

// jemalloc's mallctl, where the program links jemalloc; false (and nothing
// done) without it, or when the call fails.
bool allocator_control(const char* name, void* old_value, std::size_t* old_length, void* new_value,
                       std::size_t new_length) noexcept;

// Whether the program links jemalloc, so allocator_control can succeed.
bool allocator_control_available() noexcept;

// The first place of `needle` in `text` at or after `from`, or npos: the C
// library's memmem where it has one, which skips ahead far faster than a
// plain find over text that holds the needle's first byte everywhere.
std::size_t find_text(std::string_view text, std::string_view needle, std::size_t from);

// The system's reason for the error number `error`; a full disk (or quota)
// also says so in plain words, since "No space left on device" is not how a
// player thinks of it.
std::string errno_text(int error);

// A file descriptor of the system's (a C runtime descriptor on Windows),
// closed when it goes, on every path.
class FileDescriptor {
 public:
  // How a descriptor is opened; none of them follows a terminal.
  enum class Open {
    read,        // reading, from the start
    rewrite,     // writing an existing file from the start, emptied first
    create_new,  // writing a file made now; an existing one is an error
  };
  // Opens `path`; a closed descriptor (errno says why) when it cannot.
  static FileDescriptor open(const std::filesystem::path& path, Open how);

  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor();
  FileDescriptor(FileDescriptor&& other) noexcept;
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  explicit operator bool() const { return fd_ >= 0; }
  int get() const { return fd_; }
  // Hands the descriptor over to whoever closes it next.
  int release();
  // Writes every byte, going on after an interrupted write; false (errno
  // says why) when the system refuses one or writes nothing.
  bool write_all(std::string_view bytes);
  // Brings what was written to the disk; false (errno says why) when not.
  bool sync();
  // Closes now; false (errno says why) when the system reports a failure on
  // the way, as some file systems report a write that did not reach the
  // disk only then.  Closed in either case.
  bool close();

 private:
  int fd_ = -1;
};

// std::fopen of `path` with `mode` ("rb", "w+bx"), the path handed over in
// the system's own form (UTF-16 on Windows, where a narrow name would lose
// characters of the player's folder names).
std::FILE* open_file_stream(const std::filesystem::path& path, const char* mode);

// Opens a regular file for reading, or for writing from the start (created
// when missing), as a C stream; none, with `failure` the reason, when not.
// Opening never waits: a FIFO at a report's or a copied log's name would
// otherwise hold the program until some other process opened its other
// end, and a device would be written or read for ever.
std::FILE* open_regular_stream(const std::filesystem::path& path, bool write, std::string& failure);

// Moves `file` to `offset` from its start, past 2 GiB as well.
bool seek_file_stream(std::FILE* file, std::uint64_t offset);

// Brings what `file` has handed to the system (flushed) to the disk.
bool sync_file_stream(std::FILE* file);

// Up to `length` bytes of `file` from `offset` into `out`, fewer only where
// the file ends or a read fails (errno then says why), without the stream's
// own position counting: several threads may read one stream at once.
std::size_t read_file_stream_at(std::FILE* file, std::uint64_t offset, char* out, std::size_t length);

// A regular file open for reading by the system's own handle (a descriptor;
// a C stream on Windows), closed when it goes: what RegularFile reads
// through.  Opening never blocks and never reads: a FIFO, a device, a
// socket or a folder at the name is refused ("Not a regular file"); with
// `refuse_links` a symbolic link at the name is too.
class RegularFileHandle {
 public:
  // Closed, with failure() the reason, when the file cannot be opened.
  RegularFileHandle(const std::filesystem::path& path, bool refuse_links);
  ~RegularFileHandle();
  RegularFileHandle(const RegularFileHandle&) = delete;
  RegularFileHandle& operator=(const RegularFileHandle&) = delete;

  bool is_open() const;
  const std::string& failure() const { return failure_; }
  // The size when the file was opened.
  std::uintmax_t size() const { return size_; }
  // Up to `length` more bytes into `out`: 0 at the end, -1 when the system
  // fails (errno says why).
  long long read_next(char* out, std::size_t length);
  // Up to `length` bytes from `offset` into `out`, fewer only where the
  // file ends; -1 when the system fails (errno says why).
  long long read_at(std::uint64_t offset, char* out, std::size_t length);

 private:
  std::string failure_;
  std::uintmax_t size_ = 0;
  FileDescriptor descriptor_;    // POSIX systems
  std::FILE* stream_ = nullptr;  // Windows
};

// Opens the lock file `lock_file` (created when missing) and locks it
// exclusively, waiting for the holder, across processes.  The handle to
// give unlock_file; -1 when it cannot, with `failure` saying which step
// failed and, where the system gives one, why ("opened: Permission
// denied", "locked").
std::intptr_t lock_file_exclusively(const std::filesystem::path& lock_file, std::string& failure);
// Releases what lock_file_exclusively took, closing the file.
void unlock_file(std::intptr_t handle);

// After a rename or link the new directory entry itself must reach the disk
// too, or a power cut can bring back the old name.
void sync_directory(const std::filesystem::path& folder);

// Appends `content` in one open with O_APPEND, so that several processes
// appending records to the same file never interleave within a record.
// Creates the file, not its folder.  Silent on failure: it serves diagnostic
// logs, whose writing must never stop the work being logged.
void append_to_file(const std::filesystem::path& path, std::string_view content);

// The archive at `path` opened for reading by libzip, a regular file only
// and without waiting: a FIFO at the name (a tampered path) is refused
// before libzip reads from it.  None when it cannot: `failure` then says
// why, or, when libzip refused the file, stays empty and `zip_code` holds
// libzip's code.
::zip* open_zip_for_reading(const std::filesystem::path& path, int& zip_code, std::string& failure);

}  // namespace tovrin
