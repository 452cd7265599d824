// The status page behind GET /app: which version runs, where its data
// lies, whether the game database and the dashboard exist, and a link to
// the dashboard that the authorisation script carries the capability onto.
// Built anew for every request by the dashboard server.
#pragma once

#include <filesystem>
#include <string>

namespace tovrin {

// The page as UTF-8 bytes.  `data_folder` is the folder of the game
// database; the dashboard is "Available" when its folder holds index.html.
std::string build_status_page(const std::filesystem::path& data_folder, const std::filesystem::path& db_path,
                              const std::filesystem::path& dashboard_root);

}  // namespace tovrin
