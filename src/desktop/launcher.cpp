/*
 * Checks the arguments against a fixed list of option names, then either prints the version to the
 * output stream or ends with exit code 2 and a message on the error stream. The check comes first,
 * so one unknown argument makes even --version fail.
 */
#include "desktop/launcher.h"

#include <ostream>
#include <string_view>

#include "common/version.h"

namespace tovrin {

namespace {

constexpr std::string_view USAGE =
    "usage: tovrin [--version | --diagnostics-json | --self-test | --dashboard |\n"
    "               --log <file> [--no-open] [--worker-result <file>] | --show]\n";

bool has_option(int argc, char** argv, std::string_view option) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == option) return true;
  }
  return false;
}

}  // namespace

int launcher_main(int argc, char** argv, std::ostream& out, std::ostream& err) {
  static constexpr std::string_view KNOWN[] = {"--version", "--diagnostics-json", "--self-test",
                                               "--dashboard", "--log", "--no-open",
                                               "--worker-result", "--show"};
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    bool known = false;
    for (auto option : KNOWN) known = known || arg == option;
    if (!known && (arg == "--log" || arg == "--worker-result")) known = true;
    // Whatever follows --log or --worker-result passes as its value, so `--log x.txt` is accepted
    // while a lone `x.txt` is refused.
    bool is_value = i > 1 && (std::string_view(argv[i - 1]) == "--log" ||
                              std::string_view(argv[i - 1]) == "--worker-result");
    if (!known && !is_value) {
      err << USAGE << "tovrin: error: unrecognized arguments: " << arg << "\n";
      return 2;
    }
  }
  if (has_option(argc, argv, "--version")) {
    out << APP_VERSION << "\n";
    return 0;
  }
  err << "The desktop application is not built yet.\n";
  return 2;
}

}  // namespace tovrin
