// tovrin-build-card-lookup: build the card lookup from a Scryfall bulk file.
#include <iostream>
#include <string>
#include <vector>

#include "carddata/card_lookup_command.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return tovrin::run_build_card_lookup_command(args, std::cout, std::cerr);
}
