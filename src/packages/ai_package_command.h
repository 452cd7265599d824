// tovrin-ai-package <dashboard_data.json> <player_notes.json> <export folder>
// <request.json> [--at <ISO time>] [--cards <lookup>]: builds one AI
// Analysis Package from stored files and prints its AnalysisPackageResult
// as JSON.  A development program: the package builder window is the
// player's way to the same build.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace tovrin {

// Returns the exit status: 0 built, 1 refused or failed (the message on
// `err`), 2 wrong arguments.
int run_ai_package_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace tovrin
