// The conventions of the system this program runs on, and the few calls
// whose form differs between Windows and a POSIX system: the path-list
// separator and program file names of PATH, the line end of text files,
// whether a folder is writable or a file can be started, and a thread's
// name.  On Linux, where Arena runs under Wine or Proton, the POSIX forms
// apply.  Read by the data-root rules, the program lookup on PATH, the
// read-only database URIs, the session files and the resource sampler.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tovrin::platform {

#ifdef _WIN32
inline constexpr bool WINDOWS_HOST = true;
#else
inline constexpr bool WINDOWS_HOST = false;
#endif

// The separator of a folder list such as PATH.
inline constexpr char PATH_LIST_SEPARATOR = WINDOWS_HOST ? ';' : ':';

// The line end of text files on this system.
inline constexpr const char* TEXT_LINE_END = WINDOWS_HOST ? "\r\n" : "\n";

// The file names program `name` may have in a PATH folder, in the order
// they are looked for: "name.exe" before "name" on Windows.
std::vector<std::string> program_file_names(const std::string& name);

// Whether `folder` is a folder this process may create files in.
bool writable_folder(const std::filesystem::path& folder);

// Whether `path` is a regular file this process could start: any regular
// file on Windows, one with an execute permission elsewhere.
bool executable_file(const std::filesystem::path& path);

// Names the calling thread for the system's tools (the kernel keeps 15
// characters of it); does nothing where threads have no names.
void name_current_thread(const std::string& name);

}  // namespace tovrin::platform
