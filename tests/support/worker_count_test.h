// A test fixture for code that reads its worker count from TOVRIN_WORKERS:
// a test sets the count it wants, and the value it found is put back after.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace tovrin::testing {

class WorkerCountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* value = std::getenv("TOVRIN_WORKERS")) saved_ = value;
  }
  void TearDown() override {
    if (saved_) setenv("TOVRIN_WORKERS", saved_->c_str(), 1);
    else unsetenv("TOVRIN_WORKERS");
  }
  static void use_workers(std::size_t workers) { setenv("TOVRIN_WORKERS", std::to_string(workers).c_str(), 1); }

 private:
  std::optional<std::string> saved_;
};

}  // namespace tovrin::testing
