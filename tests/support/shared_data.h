// What a test does when the shared real logs or card data it reads are
// absent: it skips, visibly in ctest, unless the build found them, in which
// case their absence is a fault and the test fails.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace tovrin::testing {

// Whether the build found the shared real logs (TOVRIN_SHARED_REQUIRED=1 in
// the test's environment, as in CI): a test that then finds its log or card
// table missing fails instead of skipping.
inline bool shared_data_required() {
  const char* set = std::getenv("TOVRIN_SHARED_REQUIRED");
  return set != nullptr && std::strcmp(set, "1") == 0;
}

inline ::testing::TestPartResult::Type shared_data_missing_result() {
  return shared_data_required() ? ::testing::TestPartResult::kFatalFailure : ::testing::TestPartResult::kSkip;
}

// Ends a test whose shared real logs or card data are absent: a skip that
// ctest shows, or a failure where they are required.  Takes a message with
// <<, as GTEST_SKIP does.
#define TOVRIN_SKIP_WITHOUT_SHARED_DATA()                                                                     \
  return GTEST_MESSAGE_(                                                                                      \
      ::tovrin::testing::shared_data_required() ? "Shared data that this build found is missing" : "Skipped", \
      ::tovrin::testing::shared_data_missing_result())

}  // namespace tovrin::testing
