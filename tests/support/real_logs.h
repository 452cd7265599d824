// Arena's own logs and card ids from the shared folder, for tests that check
// the reconstruction against real play. Tests skip when they are absent.
#pragma once

#include <cctype>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "common/archive.h"
#include "common/files.h"
#include "reconstruction/card_index.h"
#include "support/shared_data.h"

namespace tovrin::testing {

// The folder of the compressed real logs (<name>.log.gz).
inline std::filesystem::path real_logs_folder() { return std::filesystem::path(TOVRIN_SHARED_DIR) / "real-logs"; }
inline const std::filesystem::path REAL_LOGS = real_logs_folder();

// Every compressed real log, sorted by file name; empty when the folder is absent.
std::vector<std::filesystem::path> real_log_archives();

// The named real log (file name without ".log.gz") decompressed once into this
// process's temporary folder (removed when the process ends, so that parallel
// test programs never share a decompressed log), or empty when it is absent.
// Tests only read it.
std::filesystem::path real_log(const std::string& name);

// Whether `test` (its ctest name, "reconstruction/real_logs_zones"), one of
// the tests that each go through every real log, runs the real log `log`
// (file name without ".log.gz") in this tree: always in the plain tree; in
// the sanitized tree only when `log` is in its share (sanitized_tree.h).
// A test that has no share set throws, so a new one cannot run nothing.
bool real_log_in_this_tree(std::string_view test, std::string_view log);

// The logs of `logs` that `test` runs in this tree, in their order.
std::vector<std::string> real_log_cases_in_this_tree(std::string_view test, const std::vector<std::string>& logs);

// The cases of `cases` (each naming its log in `file`) that `test` runs in
// this tree, in their order.
template <class Case>
std::vector<Case> real_log_cases_in_this_tree(std::string_view test, const std::vector<Case>& cases) {
  std::vector<Case> kept;
  for (const Case& c : cases) {
    if (real_log_in_this_tree(test, c.file)) kept.push_back(c);
  }
  return kept;
}

// The real card ids as the card lookup's build makes them from the shared
// table and the parse reads them; an empty index when the table is absent.
// The lookup is the one ctest built for its run (TOVRIN_REAL_CARD_LOOKUP),
// or else built once per test process into its temporary folder.
const CardIndex& real_card_table();

// Ends a test (a skip, or a failure where the build found the real logs)
// when the named real log is absent.  Takes a message with <<.
#define TOVRIN_SKIP_WITHOUT_REAL_LOG(name)       \
  if (::tovrin::testing::real_log(name).empty()) \
  TOVRIN_SKIP_WITHOUT_SHARED_DATA() << "Real log " << name << " is not available."

// A test over the real logs in a fresh folder of its own, `dir_`: named
// `<prefix><random number>` under the temporary folder and removed after
// the test.  The test skips (or fails, where the build found them) when
// the real logs are absent.  `Base` is ::testing::Test or a TestWithParam.
template <class Base = ::testing::Test>
class RealLogsInAFolder : public Base {
 protected:
  explicit RealLogsInAFolder(std::string prefix) : prefix_(std::move(prefix)) {}
  void SetUp() override {
    if (!std::filesystem::is_directory(real_logs_folder())) {
      TOVRIN_SKIP_WITHOUT_SHARED_DATA() << "No real logs at " << real_logs_folder() << "; skipped.";
    }
    dir_ = std::filesystem::temp_directory_path() / (prefix_ + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  std::filesystem::path dir_;

 private:
  std::string prefix_;
};

// The name of a parameterised case over the real log `file`: the file name
// with every character but a letter or digit turned into '_', as GoogleTest
// allows no other in a name.
struct RealLogCaseName {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    std::string name = info.param.file;
    for (char& ch : name) {
      if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return name;
  }
};

}  // namespace tovrin::testing
