/*
 * Puts an address into a small HTML page that is created readable by the current user alone.
 * forwarding_folder picks the place, using private_subfolder to create or tighten it and
 * private_folder to check the outcome. write_forwarding_page then takes a folder and does not
 * check its owner or mode itself, so callers should pass it the path forwarding_folder returned.
 * Failures that stop the work are thrown as ForwardingPageError.
 */
#include "dashboard/forwarding_page.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "common/hashing.h"
#include "dashboard/report_shell.h"

namespace tovrin {
namespace fs = std::filesystem;

namespace {

constexpr mode_t PRIVATE_FOLDER = 0700;
constexpr mode_t PRIVATE_FILE = 0600;

// A folder of this user's that no one else may enter, not a link.
bool private_folder(const fs::path& folder) {
  struct stat status {};
  return ::lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() &&
         (status.st_mode & 077) == 0;
}

// `folder`, created 0700 when missing; one of ours that others may enter
// is closed to them first.
fs::path private_subfolder(const fs::path& folder) {
  if (::mkdir(folder.c_str(), PRIVATE_FOLDER) != 0 && errno != EEXIST) {
    throw ForwardingPageError("Tovrin could not create its private folder " + folder.string() + ": " +
                              std::strerror(errno) + ".");
  }
  struct stat status {};
  // lstat does not follow a link, so the mode is changed only on a real folder of this user's.
  // With 0755, the mask 077 leaves 055 and the folder is set to 0700; with 0700 it leaves 0.
  if (::lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() &&
      (status.st_mode & 077) != 0) {
    ::chmod(folder.c_str(), PRIVATE_FOLDER);
  }
  if (!private_folder(folder)) {
    throw ForwardingPageError("The folder " + folder.string() + " is not private to this user.");
  }
  return folder;
}

}  // namespace

fs::path forwarding_folder(const platform::Environment& env, const fs::path& fallback) {
  const std::optional<std::string> runtime = platform::non_empty(env, "XDG_RUNTIME_DIR");
  if (runtime && fs::path(*runtime).is_absolute() && private_folder(*runtime)) {
    return private_subfolder(fs::path(*runtime) / "tovrin");
  }
  std::error_code error;
  // An error here is not examined because mkdir in private_subfolder creates one level only:
  // without the parent it fails and throws.
  fs::create_directories(fallback, error);
  return private_subfolder(fallback / "run");
}

fs::path write_forwarding_page(const fs::path& folder, const std::string& address) {
  const std::string target = html_escape(address);
  const std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"referrer\" content=\"no-referrer\">\n"
      "<meta http-equiv=\"refresh\" content=\"0; url=" +
      target +
      "\">\n<title>Tovrin dashboard</title>\n</head>\n<body>\n"
      "<p>Opening the Tovrin dashboard. If nothing happens, <a href=\"" +
      target + "\">open it here</a>.</p>\n</body>\n</html>\n";
  // Nine random bytes encode to exactly twelve characters.
  const fs::path path = folder / ("dashboard-" + base64url_unpadded(secure_random_bytes(9)) + ".html");
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, PRIVATE_FILE);
  if (fd < 0) {
    throw ForwardingPageError(
        "Tovrin could not write the page that opens the dashboard: " + std::string(std::strerror(errno)) + ".");
  }
  // The mode is the point of the file: a umask may only narrow it, but say
  // it outright.
  bool written = ::fchmod(fd, PRIVATE_FILE) == 0;
  // A write may take only part of the page, so `sent` marks where the next one resumes.
  for (std::size_t sent = 0; written && sent < page.size();) {
    const ssize_t n = ::write(fd, page.data() + sent, page.size() - sent);
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) sent += static_cast<std::size_t>(n);
  }
  // close stands first so that the descriptor is released even after a failed write.
  written = ::close(fd) == 0 && written;
  if (!written) {
    ::unlink(path.c_str());
    throw ForwardingPageError("Tovrin could not write the page that opens the dashboard.");
  }
  return path;
}

}  // namespace tovrin
