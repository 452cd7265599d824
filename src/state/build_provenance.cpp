/*
 * Assembles the provenance record by taking commit and state from the build metadata, filling
 * whichever is absent from git, and then checking both before they are stored. Git is located by a
 * walk over PATH and started by its full path through a runner that the caller supplies. A program
 * that is not found or a command that gives no output value turns into the word "Unknown", so the
 * record has the same five keys either way.
 */
#include "state/build_provenance.h"

#include <system_error>

#include "common/build_paths.h"
#include "common/text.h"
#include "platform/host_system.h"
#include "platform/process.h"
#include "state/app_paths.h"
#include "state/path_rules.h"
#include "state/settings_writer.h"

namespace tovrin {

namespace fs = std::filesystem;

namespace {

const char* const UNKNOWN = "Unknown";

// Changes only A to Z, whatever the locale, and leaves the bytes of other UTF-8 characters as they
// are.
std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The text of a metadata key; empty when absent or null.  Other values are
// taken in their JSON form, which then fails the length or word test.
std::string metadata_text(const Json& metadata, const char* key) {
  auto found = metadata.find(key);
  if (found == metadata.end() || found->is_null()) return {};
  if (found->is_string()) return found->get<std::string>();
  // The result is not empty, so git is not asked for this field: a commit given as the number 7
  // becomes "7" and ends as "Unknown".
  return found->dump();
}

}  // namespace

// A packaged program in "/opt/t/bin" would have git asked about "/opt/t".
ProvenanceSources program_provenance_sources() {
  ProvenanceSources sources;
  sources.resource_root = bundle_root();
  sources.frozen = frozen();
  sources.install_root = install_root();
  // In development git is asked about the source tree; a packaged program
  // has build_metadata.json, and asks the folder above its own otherwise.
  sources.source_folder = sources.frozen ? sources.install_root.parent_path() : path_from_text(source_resource_root());
  return sources;
}

std::optional<fs::path> find_program_on_path(const std::string& name, const platform::Environment& env) {
  auto value = platform::non_empty(env, "PATH");
  if (!value) return std::nullopt;
  const std::vector<std::string> names = platform::program_file_names(name);
  std::size_t start = 0;
  // The bound includes the size because the last entry has no separator after it. With ":" as
  // separator, "/a:/b" has size 5: the entries start at 0 and 3, then start becomes 6 and the loop
  // ends.
  while (start <= value->size()) {
    std::size_t end = value->find(platform::PATH_LIST_SEPARATOR, start);
    if (end == std::string::npos) end = value->size();
    const std::string folder = value->substr(start, end - start);
    // An empty entry would mean the working folder, which is exactly where
    // a planted program must not be picked up from.
    if (!folder.empty() && is_absolute_path(folder, native_path_style())) {
      // Each file name is tried in this folder before the next folder, so the order of PATH
      // outranks the order of the names.
      for (const std::string& file : names) {
        const fs::path candidate = path_from_text(folder) / file;
        if (platform::executable_file(candidate)) return candidate;
      }
    }
    start = end + 1;
  }
  return std::nullopt;
}

GitAnswer ask_git(const fs::path& folder, const platform::Environment& env, const CommandRunner& run) {
  const GitAnswer unknown{UNKNOWN, UNKNOWN};
  const auto git = find_program_on_path("git", env);
  if (!git) return unknown;
  const std::string git_text = path_text(*git);
  const std::string folder_text = path_text(folder);
  const auto head = run({git_text, "-C", folder_text, "rev-parse", "HEAD"}, folder, GIT_TIMEOUT_SECONDS);
  if (!head) return unknown;
  // If this second command fails, the commit already obtained is dropped too, so commit and state
  // come from a pair of successful runs.
  const auto status = run({git_text, "-C", folder_text, "status", "--porcelain"}, folder, GIT_TIMEOUT_SECONDS);
  if (!status) return unknown;
  GitAnswer answer;
  // Git ends the hash with a line break; untrimmed, a 40-character hash would measure 41 and be
  // rejected.
  const std::string commit = trimmed(*head);
  answer.commit = commit.size() == 40 ? commit : UNKNOWN;
  // The porcelain listing is empty when git has no change to report, so any remaining text means
  // "dirty".
  answer.state = trimmed(*status).empty() ? "clean" : "dirty";
  return answer;
}

std::string distribution_type(bool frozen, const fs::path& install_root, const platform::Environment& env) {
  if (auto value = env.get("TOVRIN_DISTRIBUTION_TYPE")) {
    for (const char* word : {"Source", "Unknown", "Portable", "Installed"}) {
      // The match is exact, so "portable" in lower case is ignored and the type is worked out
      // below.
      if (*value == word) return *value;
    }
  }
  if (!frozen) return "Source";
  const std::string install = ascii_lower(path_text(install_root));
  for (const char* name : {"ProgramFiles", "ProgramFiles(x86)"}) {
    auto folder = platform::non_empty(env, name);
    // Both sides are lowered because Windows paths ignore case: "c:\program files\Tovrin" still
    // matches "C:\Program Files". Where neither variable is set, the result is "Portable".
    if (folder && install.rfind(ascii_lower(*folder), 0) == 0) return "Installed";
  }
  return "Portable";
}

Json package_provenance(const ProvenanceSources& sources, const platform::Environment& env, const CommandRunner& run) {
  const Json metadata = read_object_or_empty(sources.resource_root / "build_metadata.json");
  std::string commit = metadata_text(metadata, "source_commit");
  std::string state = metadata_text(metadata, "source_state");
  // One missing field is enough to run git, but a value from the metadata is kept and only the
  // empty one is filled.
  if (commit.empty() || state.empty()) {
    const GitAnswer git = ask_git(sources.source_folder, env, run);
    if (commit.empty()) commit = git.commit;
    if (state.empty()) state = git.state;
  }
  Json provenance = Json::object();
  provenance["product"] = "Tovrin";
  provenance["product_version"] = std::string(VERSION);
  // Checked here as well because metadata values have not passed through the checks in ask_git.
  // The state must match in case, so "Clean" becomes "Unknown".
  provenance["source_commit"] = commit.size() == 40 ? commit : UNKNOWN;
  provenance["source_state"] = (state == "clean" || state == "dirty") ? state : UNKNOWN;
  provenance["distribution_type"] = distribution_type(sources.frozen, sources.install_root, env);
  return provenance;
}

Json package_provenance() {
  // Adapts the platform call to the runner type; the other overload takes its sources, environment
  // and runner as arguments and can be run with substitutes.
  const CommandRunner run = [](const std::vector<std::string>& argv, const fs::path& folder, int timeout) {
    return platform::capture_command(argv, folder, timeout);
  };
  return package_provenance(program_provenance_sources(), platform::system_environment(), run);
}

}  // namespace tovrin
