// The main function of every test program.  One program holds the test
// files of one layer; ctest runs it once per file with
// `--tovrin-test-file=<layer>/<feature>_test.cpp`, so a failure still names
// its feature and one file's tests never share a process with another's.
//
// A file whose tests all ran but some skipped exits with 77, which ctest
// reports as skipped rather than passed; a file selector that matches no
// test fails, so a renamed file cannot pass by running nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view FILE_OPTION = "--tovrin-test-file=";
constexpr int SKIPPED_EXIT = 77;

bool ends_with_path(std::string_view file, std::string_view wanted) {
  if (file.size() < wanted.size()) return false;
  if (file.substr(file.size() - wanted.size()) != wanted) return false;
  return file.size() == wanted.size() || file[file.size() - wanted.size() - 1] == '/';
}

// The gtest filter naming every test defined in `wanted`, or empty.
std::string filter_for_file(std::string_view wanted) {
  std::string filter;
  const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
  for (int s = 0; s < unit.total_test_suite_count(); ++s) {
    const ::testing::TestSuite& suite = *unit.GetTestSuite(s);
    for (int t = 0; t < suite.total_test_count(); ++t) {
      const ::testing::TestInfo& info = *suite.GetTestInfo(t);
      if (!ends_with_path(info.file(), wanted)) continue;
      if (!filter.empty()) filter += ':';
      filter += std::string(info.test_suite_name()) + "." + info.name();
    }
  }
  return filter;
}

// Counts the tests that skipped, once every test has ended.
class SkipCounter : public ::testing::EmptyTestEventListener {
 public:
  void OnTestEnd(const ::testing::TestInfo& info) override {
    if (info.result()->Skipped()) ++skipped;
  }
  int skipped = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::string wanted;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.substr(0, FILE_OPTION.size()) == FILE_OPTION) wanted = std::string(arg.substr(FILE_OPTION.size()));
    else argv[kept++] = argv[i];
  }
  argc = kept;
  argv[argc] = nullptr;
  ::testing::InitGoogleTest(&argc, argv);
  if (!wanted.empty()) {
    const std::string filter = filter_for_file(wanted);
    if (filter.empty()) {
      std::cerr << "No test is defined in " << wanted << ".\n";
      return 1;
    }
    // A filter given on the command line narrows the file's tests further.
    const std::string given = GTEST_FLAG_GET(filter);
    GTEST_FLAG_SET(filter, given == "*" || given.empty() ? filter : given);
    if (given != "*" && !given.empty()) {
      std::cerr << "Running " << given << " (the file selector is ignored when --gtest_filter is given).\n";
    }
  }
  auto* counter = new SkipCounter;
  ::testing::UnitTest::GetInstance()->listeners().Append(counter);
  const int result = RUN_ALL_TESTS();
  if (result == 0 && counter->skipped > 0) {
    std::cout << counter->skipped << " test(s) skipped: reported to ctest as skipped.\n";
    return SKIPPED_EXIT;
  }
  return result;
}
