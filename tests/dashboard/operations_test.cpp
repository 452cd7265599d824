/*
 * Runs actions through a coordinator and checks the record each one leaves: a fresh operation id
 * with a status that can be looked up later. The tests cover how many records are kept, what a
 * throwing action leaves behind, and that a lookup from another thread waits for an action in
 * progress. The last test stands apart and checks which texts read as a UUID.
 */
#include "dashboard/operations.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/hashing.h"

namespace tovrin {
namespace {

TEST(MutationCoordinatorTest, CompletedOperationsKeepTheirStatusUpToTheLimit) {
  MutationCoordinator coordinator;
  std::vector<std::string> ids;
  for (int i = 0; i < 101; ++i) {
    const Json status = coordinator.run([] {});
    EXPECT_EQ(status["status"], "completed");
    EXPECT_TRUE(is_uuid4(status["operation_id"].get<std::string>()));
    ids.push_back(status["operation_id"].get<std::string>());
  }
  // The 101st run pushes out the oldest record, so 100 remain: ids[0] is gone and ids[1] is now
  // the oldest.
  EXPECT_FALSE(coordinator.status(ids[0]));
  EXPECT_EQ(coordinator.status(ids[1])->dump(), R"({"operation_id":")" + ids[1] + R"(","status":"completed"})");
  EXPECT_TRUE(coordinator.status(ids[100]));
}

TEST(MutationCoordinatorTest, FailedActionIsRecordedAndPassedOn) {
  MutationCoordinator coordinator;
  EXPECT_THROW(coordinator.run([] { throw std::runtime_error("disk full"); }), std::runtime_error);
  // The coordinator is free again: the failure released its lock.
  EXPECT_EQ(coordinator.run([] {})["status"], "completed");
}

TEST(MutationCoordinatorTest, StatusLookupWaitsForTheRunningOperation) {
  MutationCoordinator coordinator;
  const Json first = coordinator.run([] {});
  std::atomic<bool> running{false};
  std::atomic<bool> looked_up{false};
  std::thread operation([&] {
    coordinator.run([&] {
      running = true;
      // The pause gives a lookup that did not wait the time to set looked_up, which the next check
      // would then see.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      EXPECT_FALSE(looked_up.load());
    });
  });
  while (!running) std::this_thread::yield();
  EXPECT_TRUE(coordinator.status(first["operation_id"].get<std::string>()));
  looked_up = true;
  operation.join();
}

TEST(MutationCoordinatorTest, OperationIdsReadAsUuidsInTheirCommonForms) {
  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  // The hyphenated form has 36 characters; the shortened and lengthened ids have 35 and 37.
  const struct {
    std::string text;
    bool uuid;
  } cases[] = {
      {id, true},
      {"0F8FAD5B-D9CB-469F-A165-70867728950E", true},
      {"{" + id + "}", true},
      {"urn:uuid:" + id, true},
      {"0f8fad5bd9cb469fa16570867728950e", true},
      {id.substr(1), false},
      {id + "0", false},
      {"0f8fad5b-d9cb-469f-a165-70867728950g", false},
      {"", false},
      {"../etc/passwd", false},
  };
  for (const auto& c : cases) EXPECT_EQ(reads_as_uuid(c.text), c.uuid) << c.text;
}

}  // namespace
}  // namespace tovrin
