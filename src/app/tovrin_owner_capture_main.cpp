// tovrin-owner-capture: the maintainer's one-off collection capture from a
// running game, for reviewing a game build.  No part of the program starts
// it and it is not installed.
#include <iostream>
#include <string>
#include <vector>

#include "deckworks/capture/owner_research.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return tovrin::run_owner_capture_command(args, std::cout, std::cerr);
}
