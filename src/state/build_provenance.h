// The build provenance that AI Analysis Packages and automatic coaching
// exports carry: product, version, source commit and state, distribution
// type.  The commit and state come from build_metadata.json among the
// program resources, and from git on the source folder only where that file
// lacks them.  Never fails: every problem ends in "Unknown".  Nothing is
// cached; each package asks again (one parse's coaching exports, built at
// the same moment, ask once for all of them).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "platform/environment.h"

namespace tovrin {

// Runs argv in a folder with a time-out in seconds; the standard output,
// or none when the command could not start, failed or ran too long.
using CommandRunner = std::function<std::optional<std::string>(const std::vector<std::string>& argv,
                                                               const std::filesystem::path& folder, int timeout)>;

inline constexpr int GIT_TIMEOUT_SECONDS = 3;

struct GitAnswer {
  std::string commit;  // 40 characters, else "Unknown"
  std::string state;   // "clean", "dirty" or "Unknown"
};

struct ProvenanceSources {
  std::filesystem::path resource_root;  // holds build_metadata.json
  std::filesystem::path source_folder;  // where git is asked
  bool frozen = false;
  std::filesystem::path install_root;
};

// The program's own sources of provenance.
ProvenanceSources program_provenance_sources();

// `git` as the PATH of `env` finds it.
std::optional<std::filesystem::path> find_program_on_path(const std::string& name, const platform::Environment& env);

// Runs `git -C <folder> rev-parse HEAD` and `git -C <folder> status
// --porcelain`; both answers are "Unknown" when either run fails.
GitAnswer ask_git(const std::filesystem::path& folder, const platform::Environment& env, const CommandRunner& run);

// TOVRIN_DISTRIBUTION_TYPE when exactly one of the four words; "Source"
// in development; "Installed" under ProgramFiles; else "Portable".
std::string distribution_type(bool frozen, const std::filesystem::path& install_root, const platform::Environment& env);

// product, product_version, source_commit, source_state, distribution_type.
Json package_provenance();
Json package_provenance(const ProvenanceSources& sources, const platform::Environment& env, const CommandRunner& run);

}  // namespace tovrin
