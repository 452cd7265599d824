// The task queue: tasks added by running tasks run before run() returns,
// each once, on one worker in the order queued (add_first ahead); a task that throws neither
// stops the others nor leaves run() waiting, and its exception comes back.
#include "common/task_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/worker_count_test.h"

namespace tovrin {
namespace {

class TaskQueueTest : public testing::WorkerCountTest {};

// A tree of tasks, each adding its two children until `depth`: the last
// ones are added while nearly every other has finished, when an idle
// thread may already have found the queue empty.
TEST_F(TaskQueueTest, RunsEveryTaskOnceIncludingThoseAddedByTasks) {
  constexpr int DEPTH = 9;
  constexpr std::size_t NODES = (std::size_t{1} << (DEPTH + 1)) - 1;
  for (const std::size_t workers : {1, 2, 8}) {
    use_workers(workers);
    TaskQueue queue;
    std::vector<std::atomic<int>> runs(NODES);
    std::function<void(std::size_t)> node = [&](std::size_t index) {
      ++runs[index];
      for (const std::size_t child : {2 * index + 1, 2 * index + 2})
        if (child < NODES) queue.add([&node, child] { node(child); });
    };
    queue.add([&node] { node(0); });
    queue.run();
    for (std::size_t i = 0; i < NODES; ++i) ASSERT_EQ(runs[i].load(), 1) << "node " << i << ", workers " << workers;
  }
}

TEST_F(TaskQueueTest, OneWorkerRunsTheTasksInTheOrderQueuedThoseAddedFirstAhead) {
  use_workers(1);
  TaskQueue queue;
  std::vector<std::string> order;
  queue.add([&] {
    order.push_back("a");
    queue.add([&] { order.push_back("a-last"); });
    queue.add_first([&] { order.push_back("a-first"); });
  });
  queue.add([&] { order.push_back("b"); });
  queue.run();
  EXPECT_EQ(order, (std::vector<std::string>{"a", "a-first", "b", "a-last"}));
}

TEST_F(TaskQueueTest, AThrowingTaskLetsTheRestRunAndIsRethrownFirst) {
  for (const std::size_t workers : {1, 4}) {
    use_workers(workers);
    TaskQueue queue;
    std::atomic<int> ran{0};
    queue.add([&] {
      queue.add([&] { ++ran; });  // added by the task that then throws
      throw std::runtime_error("first");
    });
    for (int i = 0; i < 20; ++i) queue.add([&] { ++ran; });
    try {
      queue.run();
      ADD_FAILURE() << "no exception, workers " << workers;
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "first") << "workers " << workers;
    }
    EXPECT_EQ(ran.load(), 21) << "workers " << workers;
    // The queue is usable again once the failure has been handed back.
    queue.add([&] { ++ran; });
    EXPECT_NO_THROW(queue.run());
    EXPECT_EQ(ran.load(), 22);
  }
}

}  // namespace
}  // namespace tovrin
