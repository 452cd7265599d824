#include "common/files.h"

#include "common/hashing.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tovrin {
namespace fs = std::filesystem;

namespace {

struct FileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileClose>;

long process_id() {
#ifdef _WIN32
  return static_cast<long>(_getpid());
#else
  return static_cast<long>(::getpid());
#endif
}

std::string errno_text(int error) { return std::generic_category().message(error); }

// Exclusive creation: an existing file of that name (another writer's
// temporary, or a leftover) is never reused or truncated.
FileHandle create_exclusive(const fs::path& path, int& error) {
  errno = 0;
#ifdef _WIN32
  std::FILE* raw = _wfopen(path.c_str(), L"wbx");
#else
  std::FILE* raw = std::fopen(path.c_str(), "wbx");
#endif
  error = raw ? 0 : errno;
  return FileHandle(raw);
}

bool sync_file(std::FILE* file) {
#ifdef _WIN32
  return _commit(_fileno(file)) == 0;
#else
  return ::fsync(::fileno(file)) == 0;
#endif
}

// After a rename or link the new directory entry itself must reach the disk
// too, or a power cut can bring back the old name.
void sync_directory(const fs::path& folder) {
#ifndef _WIN32
  const fs::path dir = folder.empty() ? fs::path(".") : folder;
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
#else
  (void)folder;
#endif
}

// Writes all of `content`, then flushes and optionally syncs; closes the
// file in every case.  Returns an empty text on success, the reason otherwise.
std::string write_and_close(FileHandle file, std::string_view content, bool sync) {
  if (!content.empty() && std::fwrite(content.data(), 1, content.size(), file.get()) != content.size()) {
    return errno_text(errno);
  }
  if (std::fflush(file.get()) != 0) return errno_text(errno);
  if (sync && !sync_file(file.get())) return errno_text(errno);
  std::FILE* raw = file.release();
  if (std::fclose(raw) != 0) return errno_text(errno);
  return {};
}

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

fs::path temporary_sibling(const fs::path& target) {
  // Random part as well as the process id: two threads of one process may
  // replace the same file at once.
  const std::string random = sha256_hex(secure_random_bytes(16)).substr(0, 12);
  std::string suffix = ".";
  suffix += std::to_string(process_id());
  suffix += '.';
  suffix += random;
  suffix += ".tmp";
  fs::path name = target.filename();
  name += suffix;
  return target.parent_path() / name;
}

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

void atomic_replace(const fs::path& target, std::string_view content, bool sync) {
  const fs::path temporary = temporary_sibling(target);
  int error = 0;
  FileHandle file = create_exclusive(temporary, error);
  if (!file) {
    throw FileWriteError("The file " + target.string() + " could not be written: " + errno_text(error) +
                         ".");
  }
  const std::string failure = write_and_close(std::move(file), content, sync);
  if (!failure.empty()) {
    remove_quietly(temporary);
    throw FileWriteError("The file " + target.string() + " could not be written: " + failure + ".");
  }
  std::error_code rename_error;
  fs::rename(temporary, target, rename_error);
  if (rename_error) {
    remove_quietly(temporary);
    throw FileWriteError("The file " + target.string() + " could not be replaced: " +
                         rename_error.message() + ".");
  }
  if (sync) sync_directory(target.parent_path());
}

ImmutableWrite write_immutable(const fs::path& target, std::string_view content) {
  std::error_code status_error;
  if (fs::exists(fs::symlink_status(target, status_error))) {
    if (holds_content(target, content)) return ImmutableWrite::identical_existing;
    throw FileWriteError("A different file already exists at " + target.string() +
                         "; it was not overwritten.");
  }

  std::string suffix = ".";
  suffix += std::to_string(process_id());
  suffix += ".tmp";
  fs::path temporary = target;
  temporary += suffix;
  int error = 0;
  FileHandle file = create_exclusive(temporary, error);
  if (!file) {
    throw FileWriteError("The file " + target.string() + " could not be written: " + errno_text(error) +
                         ".");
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
      throw FileWriteError("A different file already exists at " + target.string() +
                           "; it was not overwritten.");
    }
    throw FileWriteError("The file " + target.string() + " could not be created: " + link_error.message() +
                         ".");
  }
  sync_directory(target.parent_path());
  return ImmutableWrite::created;
}

void create_parent_folder(const fs::path& target) {
  if (!target.has_parent_path()) return;
  std::error_code folder_error;
  fs::create_directories(target.parent_path(), folder_error);
  if (folder_error) {
    throw FileWriteError("The folder " + target.parent_path().string() + " could not be created: " +
                         folder_error.message() + ".");
  }
}

void write_file(const fs::path& target, std::string_view content) {
  create_parent_folder(target);
  errno = 0;
#ifdef _WIN32
  FileHandle file(_wfopen(target.c_str(), L"wb"));
#else
  FileHandle file(std::fopen(target.c_str(), "wb"));
#endif
  if (!file) {
    throw FileWriteError("The file " + target.string() + " could not be written: " + errno_text(errno) +
                         ".");
  }
  const std::string failure = write_and_close(std::move(file), content, false);
  if (!failure.empty()) {
    throw FileWriteError("The file " + target.string() + " could not be written: " + failure + ".");
  }
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::error_code ignored;
  if (!in || fs::is_directory(path, ignored)) {
    throw std::runtime_error("The file " + path.string() + " could not be opened for reading.");
  }
  std::string content;
  const auto size = fs::file_size(path, ignored);
  if (!ignored) content.reserve(static_cast<std::size_t>(size));
  std::string block(1 << 16, '\0');
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    content.append(block.data(), static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) {
    throw std::runtime_error("The file " + path.string() + " could not be read.");
  }
  return content;
}

void append_to_file(const fs::path& path, std::string_view content) {
#ifdef _WIN32
  std::ofstream out(path, std::ios::binary | std::ios::app);
  if (out) out.write(content.data(), static_cast<std::streamsize>(content.size()));
#else
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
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
