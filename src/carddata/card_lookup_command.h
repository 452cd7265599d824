// The build command of the card lookup, `tovrin-build-card-lookup BULK
// [--output PATH]`: builds the lookup from one Scryfall bulk file (JSON
// Lines) with the default override table and prints its metadata.  A
// developer's tool; the program's own lookup in data/reference is made with
// it by tools/card_lookup/build_bundled_lookup.py.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace tovrin {

inline constexpr const char* DEFAULT_CARD_LOOKUP_OUTPUT = "data/reference/arena_card_lookup.json.gz";

// Returns the exit status: 0 built, 1 the build failed (its message on
// `err`), 2 a command line that does not fit.
int run_build_card_lookup_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace tovrin
