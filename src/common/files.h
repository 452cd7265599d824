// Writing files without leaving a torn one behind.
//
// Atomic replace: the whole content goes to a uniquely named temporary
// sibling (optionally flushed and synced), which then replaces the target
// in one rename.  Immutable records: an exclusive `<name>.<pid>.tmp`,
// flushed and synced, then hard-linked to the final name, which fails when
// the name exists; identical existing content is accepted, other content is
// refused before anything is written, and the temporary is always removed,
// a leftover of that name too (that write then fails, the next succeeds).
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// sync_directory and append_to_file, and the system calls the file services
// are built on.
#include "common/os_calls.h"

namespace tovrin {

class FileWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws FileWriteError on failure; the target is then left as it was and
// no temporary remains.  The folder must exist.  `sync` flushes the file
// and its folder entry to the disk before returning.
void atomic_replace(const std::filesystem::path& target, std::string_view content, bool sync = false);

// The same for a content made piece by piece: `write` hands each piece to
// the function it is given, so a large file never has to exist whole in
// memory.  When `write` throws, the temporary is removed, the target is left
// as it was and the exception propagates.
using ContentSink = std::function<void(std::string_view piece)>;
void atomic_replace_streamed(const std::filesystem::path& target, const std::function<void(const ContentSink&)>& write,
                             bool sync = false);

// The same for a content most of whose bytes another file already holds
// (the previous version of a large file): pieces of text, and byte ranges
// of open files or of the content itself, copied by the system where it
// can, so that those bytes never pass through this process.  A range that
// cannot be read whole fails the write as any other failure does.  Unless
// `sync` is asked for, the new file swaps names with a previous one, which
// is then removed, where the system can: its bytes reach the disk at the
// system's pace, and a crash before they do can leave the file short, so
// its readers must check it.
class SplicedContent {
 public:
  virtual ~SplicedContent() = default;
  virtual void append(std::string_view piece) = 0;
  // `length` bytes of `source` (open for reading) from `offset`.
  virtual void append_range(std::FILE* source, std::uint64_t offset, std::uint64_t length) = 0;
  // `length` bytes that this content already holds from `offset`.
  virtual void append_own_range(std::uint64_t offset, std::uint64_t length) = 0;
  // The bytes of the content so far.
  virtual std::uint64_t size() const = 0;
};
void atomic_replace_spliced(const std::filesystem::path& target, const std::function<void(SplicedContent&)>& write,
                            bool sync = false);

// The same with a copy of the regular file `source` as the content, copied
// by the system without reading it into memory where it can, and with the
// source's modification time when `keep_time`.  Throws FileWriteError naming
// the target and the system's reason when the source cannot be read or the
// copy fails (a full disk: "the disk is full (No space left on device)").
void atomic_replace_with_copy(const std::filesystem::path& source, const std::filesystem::path& target,
                              bool keep_time = false);

enum class ImmutableWrite { created, identical_existing };

// Throws FileWriteError when a different file of that name exists (or it
// cannot be read to compare); always synced.  The folder must exist.
ImmutableWrite write_immutable(const std::filesystem::path& target, std::string_view content);

// Copies `source` with its modification time under the first name of
// candidate(1), candidate(2), ... that nobody holds yet, and returns it.
// The bytes go to a uniquely named temporary beside candidate(1), synced,
// which is then linked to the free name, so a name taken meanwhile by
// another process is never overwritten and a crash or a full disk never
// leaves a torn copy under a real name.  A source that turns out shorter
// than it was when the copy began (a log cut meanwhile) is refused.  Throws
// FileWriteError with the system's reason ("the disk is full (No space left
// on device)"); the temporary is then removed.  The folder must exist.
std::filesystem::path copy_to_free_name(const std::filesystem::path& source,
                                        const std::function<std::filesystem::path(int)>& candidate);
// The same in two steps, for bytes in memory: `content` goes to a synced,
// uniquely named temporary beside `first` (candidate(1)), which
// link_to_free_name then links to the first free name and removes, also
// when linking fails.  Both throw FileWriteError.  The link is synced to
// the folder unless `sync_folder` is false: a caller that links several
// syncs the folder once (sync_directory) before it relies on any of them.
std::filesystem::path write_free_name_temporary(const std::filesystem::path& first, std::string_view content);
std::filesystem::path link_to_free_name(const std::filesystem::path& temporary,
                                        const std::function<std::filesystem::path(int)>& candidate,
                                        bool sync_folder = true);
// copy_to_free_name in three steps, so that the copy's bytes can be read
// from its temporary while they are synced: start_copy_to_free_name copies
// (and refuses a source that got shorter) without syncing, sync() syncs the
// temporary and gives it the source's modification time, and link() links
// it to the first free name.  Each throws FileWriteError as
// copy_to_free_name does, having removed the temporary; the temporary of a
// copy that is never linked goes with it.  sync() may run on another
// thread than the other steps, never beside them.
class PendingCopy {
 public:
  PendingCopy(PendingCopy&& other) noexcept;
  PendingCopy& operator=(PendingCopy&&) = delete;
  PendingCopy(const PendingCopy&) = delete;
  PendingCopy& operator=(const PendingCopy&) = delete;
  ~PendingCopy();

  // The copy's bytes: the very file that link() names.
  const std::filesystem::path& temporary() const { return temporary_; }
  void sync();
  std::filesystem::path link(const std::function<std::filesystem::path(int)>& candidate);

 private:
  friend PendingCopy start_copy_to_free_name(const std::filesystem::path& source, const std::filesystem::path& first);
  PendingCopy(std::filesystem::path source, std::filesystem::path first, std::filesystem::path temporary,
              std::FILE* out);
  void fail_with(const std::string& reason);

  std::filesystem::path source_;
  std::filesystem::path first_;
  std::filesystem::path temporary_;
  std::FILE* out_ = nullptr;  // open until synced
  bool synced_ = false;
};
PendingCopy start_copy_to_free_name(const std::filesystem::path& source, const std::filesystem::path& first);

// A name beside `target` that no other process or thread picks:
// `<name>.<pid>.<random>.tmp`.
std::filesystem::path temporary_sibling(const std::filesystem::path& target);

// The process id in a name that temporary_sibling made, or none for any
// other name.
std::optional<long> temporary_owner(std::string_view file_name);

// Removes the temporaries temporary_sibling named in `folder` (and in the
// folders below it when `recursive`) whose owner process `running` says is
// gone: what a writer that was killed left, up to a log's size each.  Those
// of a running process, and every other file, stay.  Never follows a link;
// never fails.
void remove_abandoned_temporaries(const std::filesystem::path& folder, const std::function<bool(long pid)>& running,
                                  bool recursive = false);

// The longest folder or file name, in bytes, made from a name the player
// or the game chose (a deck or commander name).  File systems stop at 255
// bytes a name, Windows paths at 260 characters in all.
inline constexpr std::size_t MAX_CHOSEN_NAME_BYTES = 80;

// `name` unchanged when it fits in `max_bytes`; otherwise cut on a UTF-8
// character boundary and followed by "~" and 10 hex characters of the whole
// name's SHA-256, so two long names that begin alike stay apart.
std::string bounded_file_name(std::string_view name, std::size_t max_bytes = MAX_CHOSEN_NAME_BYTES);

// Creates the folder `target` goes in, with its parents, when missing;
// throws FileWriteError naming it otherwise.
void create_parent_folder(const std::filesystem::path& target);

// Writes a file directly (reports, pages), creating parent folders.
void write_file(const std::filesystem::path& target, std::string_view content);
// The same for content held in pieces, written one after another: a large
// report joined from texts kept elsewhere is never copied into one text.
void write_file_pieces(const std::filesystem::path& target, const std::vector<std::string_view>& pieces);
// The same for `count` pieces handed over one at a time: piece(i) is asked
// for only once the piece before is written, and its view need last only
// until the next call, so that the caller holds one piece at a time.  What
// the callback throws goes through unchanged, and the file is then removed.
void write_file_pieces(const std::filesystem::path& target, std::size_t count,
                       const std::function<std::string_view(std::size_t)>& piece);

// The end of every lock file's name ("history.json.lock", "Dashboard.lock"):
// storage cleanup never offers such a file, since deleting one while a
// holder waits would let the next process lock another file of that name.
inline constexpr std::string_view LOCK_FILE_SUFFIX = ".lock";

// An exclusive lock held on a lock file (created when missing, never
// removed) from construction to destruction, across processes.  Several
// parses that read, change and replace one shared file take it around the
// whole read-change-replace, so that none loses another's change.  Waits
// for the holder; throws FileWriteError when the lock file cannot be opened.
class ExclusiveFileLock {
 public:
  explicit ExclusiveFileLock(const std::filesystem::path& lock_file);
  ~ExclusiveFileLock();
  ExclusiveFileLock(const ExclusiveFileLock&) = delete;
  ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;

 private:
  std::intptr_t handle_ = -1;  // lock_file_exclusively's
};

// Reads a whole file as bytes, opened as RegularFile opens it: a FIFO, a
// device or a folder at the name is refused without waiting or reading.
// Throws FileReadError (a std::runtime_error) naming the file.
std::string read_file(const std::filesystem::path& path);

// A file that could not be read; the message is the system's reason and the
// path ("No such file or directory: /data/current.json"), for callers to put
// after a sentence of their own.
class FileReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One regular file opened for a bounded read of stored or chosen input.
// Opening never blocks and never reads: a FIFO, a device, a socket or a
// folder at the name is refused ("Not a regular file"), so a name that was
// tampered with cannot hang the program or feed it endless bytes.  With
// `refuse_links` a symbolic link at the name is refused as well, for files
// the program wrote itself.  Throws FileReadError.
class RegularFile {
 public:
  explicit RegularFile(const std::filesystem::path& path, bool refuse_links = false);
  ~RegularFile();
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;

  // The size when the file was opened.
  std::uintmax_t size() const { return file_.size(); }
  // Every byte; a file that has grown past `max_bytes` meanwhile is refused
  // rather than read on.
  std::string read_all(std::uintmax_t max_bytes);
  // Up to `text.size()` bytes from `offset` into `text`; the number read,
  // fewer only where the file ends.
  std::size_t read_at(std::uint64_t offset, std::string& text);

 private:
  std::filesystem::path path_;
  RegularFileHandle file_;
};

// A file of the program's own bytes, appended to and read back by their
// offset from any thread, for bytes that are better kept in the page cache
// than in memory until they are written where they belong.  It is created
// new (never an existing file) and removed when the object goes.
class ScratchFile {
 public:
  // Throws FileWriteError when the file cannot be created.
  explicit ScratchFile(std::filesystem::path path);
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Appends `bytes` and gives the offset they start at.  Throws
  // FileWriteError.
  std::uint64_t append(std::string_view bytes);
  // Fills `out`, at its size, from `offset`.  Throws FileReadError when the
  // bytes cannot all be read.
  void read_at(std::uint64_t offset, std::string& out) const;

 private:
  std::filesystem::path path_;
  std::FILE* file_ = nullptr;
  std::uint64_t end_ = 0;
  mutable std::mutex mutex_;
};

// The bytes of a regular file of at most `max_bytes` (a larger one is
// refused before anything is read: "File is larger than <n> bytes").
std::string read_regular_file(const std::filesystem::path& path, std::uintmax_t max_bytes, bool refuse_links = false);

}  // namespace tovrin
