// tovrin-parse: parse one Arena log into a dated session folder.
#include <iostream>
#include <string>
#include <vector>

#include "analysis/parse_command.h"
#include "packages/parse_pipeline.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return tovrin::run_parse_command(args, std::cout, std::cerr, tovrin::parse_pipeline_stages());
}
