// tovrin-ai-package: build one AI Analysis Package from stored files.
#include <iostream>
#include <string>
#include <vector>

#include "packages/ai_package_command.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return tovrin::run_ai_package_command(args, std::cout, std::cerr);
}
