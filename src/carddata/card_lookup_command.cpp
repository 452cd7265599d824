/*
 * Turns a command line into one card lookup build: the arguments are scanned once from left to
 * right, the build runs only when a bulk file was named, and the metadata of its payload goes to
 * `out` while usage errors and failure messages go to `err`.
 */
#include "carddata/card_lookup_command.h"

#include <exception>
#include <optional>
#include <ostream>

#include "carddata/card_lookup.h"

namespace tovrin {
namespace {

constexpr const char* USAGE = "usage: tovrin-build-card-lookup [-h] [--output OUTPUT] bulk_file\n";
constexpr const char* DESCRIPTION = "Build the MTG Arena ID lookup from Scryfall Default Cards JSONL.";

}  // namespace

int run_build_card_lookup_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::optional<std::string> bulk;
  std::string output = DEFAULT_CARD_LOOKUP_OUTPUT;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Help ends the scan where it stands, so a misfit before it still returns 2 and anything after
    // it is not looked at.
    if (arg == "-h" || arg == "--help") {
      out << USAGE << "\n"
          << DESCRIPTION << "\n\npositional arguments:\n  bulk_file\n\noptions:\n"
          << "  -h, --help       show this help message and exit\n  --output OUTPUT\n";
      return 0;
    }
    if (arg == "--output") {
      if (i + 1 == args.size()) {
        err << USAGE << "tovrin-build-card-lookup: error: argument --output: expected one argument\n";
        return 2;
      }
      output = args[++i];
    } else if (arg.rfind("--output=", 0) == 0) {
      // The prefix is nine characters long: "--output=a.gz" leaves "a.gz". With several --output
      // options the last one wins.
      output = arg.substr(9);
    } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
      err << USAGE << "tovrin-build-card-lookup: error: unrecognized arguments: " << arg << "\n";
      return 2;
    } else if (bulk) {
      err << USAGE << "tovrin-build-card-lookup: error: unrecognized arguments: " << arg << "\n";
      return 2;
    } else {
      bulk = arg;
    }
  }
  if (!bulk) {
    err << USAGE << "tovrin-build-card-lookup: error: the following arguments are required: bulk_file\n";
    return 2;
  }
  try {
    const Json payload = build_card_lookup(*bulk, output);
    out << report_json(payload["metadata"]) << "\n";
    return 0;
  } catch (const std::exception& e) {
    err << e.what() << "\n";
    return 1;
  }
}

}  // namespace tovrin
