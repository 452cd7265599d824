/*
 * Puts system-dependent calls behind plain functions, choosing by the preprocessor where a call
 * exists on one system alone and by WINDOWS_HOST where both branches compile. The folder and file
 * checks answer false when a path cannot be examined, while creating the temporary folder throws.
 */
#include "platform/host_system.h"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#else
#include <pthread.h>
#include <unistd.h>
#endif

namespace tovrin::platform {

namespace fs = std::filesystem;

std::vector<std::string> program_file_names(const std::string& name) {
  if (WINDOWS_HOST) return {name + ".exe", name};
  return {name};
}

bool writable_folder(const fs::path& folder) {
  std::error_code error;
  if (!fs::is_directory(folder, error)) return false;
#ifdef _WIN32
  return ::_waccess(folder.c_str(), 2) == 0;
#else
  return ::access(folder.c_str(), W_OK) == 0;
#endif
}

bool executable_file(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (error || !fs::is_regular_file(status)) return false;
  if (WINDOWS_HOST) return true;
  // One execute bit of the three is enough: mode 0644 gives false, 0744 true.
  return (status.permissions() & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec)) !=
         fs::perms::none;
}

void name_current_thread(const std::string& name) {
#if defined(__linux__)
  // Linux refuses a name longer than 16 bytes with its terminator, so a longer one is cut instead
  // of being lost.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
#else
  static_cast<void>(name);
#endif
}

fs::path create_private_temporary_folder(const std::string& prefix, const std::string& user) {
  std::string pattern = (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
#ifdef _WIN32
  throw std::runtime_error("Temporary folders for " + user + " are not available on this platform.");
#else
  // mkdtemp replaces the six X characters inside pattern itself, which is why pattern is the
  // result.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw fs::filesystem_error("Could not create a temporary folder for " + user, fs::path(pattern),
                               std::error_code(errno, std::generic_category()));
  }
#endif
  return pattern;
}

}  // namespace tovrin::platform
