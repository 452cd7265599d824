/*
 * Runs one registered operation on a JSON argument file and prints its result as indented JSON on
 * standard output. Areas must be registered before main looks them up in the shared registry.
 * Usage and errors go to standard error, with exit code 2 for a bad command line and 1 for an
 * exception.
 */
#include "dev_command.h"

#include <exception>
#include <iostream>

namespace tovrin::dev {

namespace {
std::map<std::string, DevOperations>& registry() {
  // Built on first use, so a registration during another file's static initialisation finds a
  // constructed map.
  static std::map<std::string, DevOperations> areas;
  return areas;
}
}  // namespace

bool register_area(const std::string& area, DevOperations operations) {
  auto& operations_of_area = registry()[area];
  // Registering an area twice merges its operations; a repeated name takes the later one.
  for (auto& [name, operation] : operations) operations_of_area[name] = std::move(operation);
  return true;
}

const std::map<std::string, DevOperations>& areas() { return registry(); }

const Json& required_arg(const Json& args, const std::string& key) {
  if (!args.is_object() || !args.contains(key)) {
    throw DevArgumentError("ARGS.json needs the key \"" + key + "\".");
  }
  // The reference points into args and must not outlive it.
  return args.at(key);
}

}  // namespace tovrin::dev

namespace {

void print_usage() {
  std::cerr << "usage: tovrin-dev <area> <operation> ARGS.json\n";
  for (const auto& [area, operations] : tovrin::dev::areas()) {
    std::cerr << "  " << area << ":";
    for (const auto& [name, operation] : operations) std::cerr << " " << name;
    std::cerr << "\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tovrin;
  if (argc != 4) {
    print_usage();
    return 2;
  }
  const auto& all = dev::areas();
  const auto area = all.find(argv[1]);
  if (area == all.end() || !area->second.contains(argv[2])) {
    std::cerr << "Unknown area or operation: " << argv[1] << " " << argv[2] << "\n";
    print_usage();
    return 2;
  }
  try {
    const Json args = read_json_file(argv[3]);
    const Json result = area->second.at(argv[2])(args);
    std::cout << write_json(result, JsonWriteOptions{.indent = 2}) << "\n";
    return 0;
  } catch (const std::exception& error) {
    std::cerr << error.what() << "\n";
    return 1;
  }
}
