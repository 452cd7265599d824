// Opening the user guide shipped among the program resources:
// docs/TOVRIN_USER_GUIDE.pdf when a build ships one, else
// docs/TOVRIN_USER_MANUAL.md.  The main window's help action calls
// open_user_guide with the desktop's open-with-default-application.
#pragma once

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

namespace tovrin {

// One line per candidate that failed ("Not found: <path>" or "Could not
// open <path>: <error>").
class UserGuideOpenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// (PDF path, text guide path) under `resource_root`/docs.
std::pair<std::filesystem::path, std::filesystem::path> guide_candidates(const std::filesystem::path& resource_root);

// Hands a path to the desktop; throws (any std::exception) when it could
// not be opened.
using GuideOpener = std::function<void(const std::string& path)>;

// The path of the first candidate that exists and opened.
std::filesystem::path open_user_guide(const std::filesystem::path& resource_root, const GuideOpener& opener);

}  // namespace tovrin
