// The pieces the writers and readers of common/files.h share between their
// source files: open files that close themselves, the exclusive creation of
// a temporary and its last write.
// Not for use outside those files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace tovrin::file_handles {

struct FileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileClose>;

// Creates `path` for reading and writing, never reusing an existing file;
// `error` receives errno when it cannot.
FileHandle create_exclusive(const std::filesystem::path& path, int& error);
// Writes all of `content`, flushes, syncs when asked and closes the file in
// every case: an empty text on success, else the reason.
std::string write_and_close(FileHandle file, std::string_view content, bool sync);
void remove_quietly(const std::filesystem::path& path);
// Ends the write of `temporary` (whose first failure so far is `failure`;
// `file` is null when it is closed already) and puts it in the place of
// `target` in one step, syncing when asked;
// throws FileWriteError, leaving no temporary, when either fails.
void replace_with_temporary(FileHandle file, const std::filesystem::path& temporary,
                            const std::filesystem::path& target, std::string failure, bool sync);

}  // namespace tovrin::file_handles
