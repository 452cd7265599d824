// The members of a ZIP the program wrote, in archive order, for tests that
// look inside exports and packages.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/archive.h"

namespace tovrin::testing {

inline std::vector<std::pair<std::string, std::string>> zip_members(const std::filesystem::path& zip) {
  const ZipReader reader(zip);
  std::vector<std::pair<std::string, std::string>> members;
  for (const ZipMember& member : reader.members()) members.emplace_back(member.name, reader.read(member, 1u << 28));
  return members;
}

}  // namespace tovrin::testing
