/*
 * Splits the arguments into two options and four paths, reads the inputs and builds one package,
 * whose result goes to `out` as JSON; refusals and errors go to `err`.
 */
#include "packages/ai_package_command.h"

#include <optional>

#include "packages/ai_package.h"

namespace tovrin {

namespace {

constexpr const char* USAGE =
    "usage: tovrin-ai-package <dashboard_data.json> <player_notes.json> <export folder> <request.json> "
    "[--at <ISO time>] [--cards <lookup>]\n";

}  // namespace

int run_ai_package_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::vector<std::string> positional;
  std::optional<std::string> at, cards;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // An option given last has no value and falls to the next branch, so a trailing `--at` prints
    // the usage and returns 2.
    if ((args[i] == "--at" || args[i] == "--cards") && i + 1 < args.size()) {
      (args[i] == "--at" ? at : cards) = args[i + 1];
      ++i;
    } else if (args[i].rfind("--", 0) == 0) {
      err << USAGE;
      return 2;
    } else {
      positional.push_back(args[i]);
    }
  }
  if (positional.size() != 4) {
    err << USAGE;
    return 2;
  }
  try {
    PackageBuildOptions options;
    if (at) {
      // A time that parses but gives no instant is refused too, before any file is read.
      const auto parsed = parse_iso_date_time(*at);
      if (!parsed || !parsed->instant()) {
        err << "The generation time must be an ISO 8601 time with its offset: " << *at << "\n";
        return 2;
      }
      options.generated_at = *parsed->instant();
    }
    if (cards) options.cards.lookup_file = *cards;
    const Json data = read_json_file(positional[0], JsonReadLimits{1024u * 1024u * 1024u, 256});
    const NoteStore notes(positional[1]);
    const Json request = read_json_file(positional[3]);
    // The export folder is first used here, so an exception while reading the inputs leaves it
    // untouched.
    const Json result = build_package(data, notes, positional[2], request, options);
    out << report_json(result, false) << "\n";
    return 0;
  } catch (const std::exception& error) {
    err << error.what() << "\n";
    return 1;
  }
}

}  // namespace tovrin
