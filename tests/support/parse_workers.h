// Parses real logs with a given number of workers and reads back every
// file written, so a test can hold two worker counts' outputs side by side.
// Used by the parse tests of the analysis stages and of the whole pipeline.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/parse_command.h"
#include "common/build_config.h"
#include "common/files.h"

namespace tovrin::testing {

// Every file and link below `root` by its relative path: the bytes of a
// file, the target of a link.
inline std::map<std::string, std::string> tree_contents(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> contents;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string relative = fs::relative(it->path(), root).string();
    if (it->is_symlink()) {
      contents[relative] = "link to " + fs::read_symlink(it->path()).string();
      it.disable_recursion_pending();
    } else if (it->is_regular_file()) {
      contents[relative] = read_file(it->path());
    }
  }
  return contents;
}

// The options of parses into `work`: its own settings (deck logs and data
// below it), the program's card lookup and overrides, an archive folder in
// it, and one start time for every parse.
inline ParseOptions folder_parse_options(const std::filesystem::path& work, SystemTime start) {
  write_file(
      work / "settings.json",
      Json{{"deck_logs_root", (work / "Deck Logs").string()}, {"analysis_root", (work / "data").string()}}.dump());
  const std::filesystem::path resources = TOVRIN_SOURCE_RESOURCE_ROOT;
  ParseOptions options;
  options.config = work / "settings.json";
  options.cards = resources / "data" / "reference" / "arena_card_lookup.json.gz";
  options.overrides = resources / "card_overrides.json";
  options.archive = work / "archive";
  options.start_time = start;
  return options;
}

// Parses the logs, in order, into `dir`/work with `workers` workers
// (TOVRIN_WORKERS is left set), then moves that folder to `kept`; returns
// what was written.  Every parse has one start time, so folder names and
// dates are the same whatever the worker count.
inline std::map<std::string, std::string> parse_with_workers(const std::vector<std::filesystem::path>& logs,
                                                             const char* workers, const ParseStages& stages,
                                                             const std::filesystem::path& dir,
                                                             const std::filesystem::path& kept) {
  namespace fs = std::filesystem;
  setenv("TOVRIN_WORKERS", workers, 1);
  const fs::path work = dir / "work";
  fs::create_directories(work);
  ParseOptions options = folder_parse_options(work, SystemTime(std::chrono::seconds(1781870400)));
  for (const fs::path& log : logs) {
    options.log = log;
    std::ostringstream warnings;
    run_parse(options, stages, warnings);
  }
  fs::rename(work, kept);
  return tree_contents(kept);
}

}  // namespace tovrin::testing
