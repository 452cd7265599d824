#include "desktop/launcher.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/version.h"

namespace tovrin {
namespace {

int run(std::vector<std::string> args, std::string& out, std::string& err) {
  std::vector<char*> argv;
  std::string program = "tovrin";
  argv.push_back(program.data());
  for (auto& arg : args) argv.push_back(arg.data());
  std::ostringstream o, e;
  int code = launcher_main(static_cast<int>(argv.size()), argv.data(), o, e);
  out = o.str();
  err = e.str();
  return code;
}

TEST(Launcher, VersionPrintsTheVersion) {
  std::string out, err;
  EXPECT_EQ(run({"--version"}, out, err), 0);
  EXPECT_EQ(out, std::string(APP_VERSION) + "\n");
}

TEST(Launcher, UnknownOptionExitsTwoWithUsage) {
  std::string out, err;
  EXPECT_EQ(run({"--bogus"}, out, err), 2);
  EXPECT_NE(err.find("usage: tovrin"), std::string::npos);
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace tovrin
