// The page the player's browser is handed instead of the dashboard
// server's address.  Every account on the machine can read a running
// program's command line (/proc/<pid>/cmdline), so the address that holds
// the server's capability never goes on the browser's: it goes into a
// small page that only the player can read (mode 0600, in a folder of the
// player's runtime folder that only the player may enter), which forwards
// the browser to it.  The browser's command line names only that file.
//
// The launcher's dashboard_url writes one when it starts the process's
// server and removes it when the server stops; tovrin-dashboard-serve
// does the same for the page tests.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

#include "platform/environment.h"

namespace tovrin {

class ForwardingPageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The folder for the player's forwarding pages, created with mode 0700
// when missing: "tovrin" in XDG_RUNTIME_DIR when that names an absolute
// folder of the player's own that no one else may enter, else "run" in
// `fallback`.  Throws ForwardingPageError when the folder is not the
// player's alone (another owner, a link, access for others).
std::filesystem::path forwarding_folder(const platform::Environment& env, const std::filesystem::path& fallback);

// Writes a new page that forwards to `address` into `folder` (a fresh
// name, mode 0600, never over an existing file) and returns its path.
// Throws ForwardingPageError.
std::filesystem::path write_forwarding_page(const std::filesystem::path& folder, const std::string& address);

}  // namespace tovrin
