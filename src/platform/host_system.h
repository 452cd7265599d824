// The conventions of the system this program runs on, and the few calls
// whose form differs between Windows and a POSIX system: the path-list
// separator and program file names of PATH, the line end of text files,
// whether a folder is writable or a file can be started, a thread's name
// and a private temporary folder.  On Linux, where Arena runs under Wine or
// Proton, the POSIX forms apply.  Read by the data-root rules, the program
// lookup on PATH, the read-only database URIs, the session files, the
// report line ends, the resource sampler and the parser worker's runner.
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

// Creates a new, empty folder that only this user may enter, under the
// system's temporary folder, named `prefix` followed by six random
// characters, for `user` ("the parser worker", as the errors name it).
// Throws std::filesystem::filesystem_error when it cannot, and
// std::runtime_error where the system has no such call.
std::filesystem::path create_private_temporary_folder(const std::string& prefix, const std::string& user);

}  // namespace tovrin::platform
