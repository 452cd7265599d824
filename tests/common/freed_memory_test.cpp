#include "common/freed_memory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// Frees `count` blocks of `size` bytes, each written through so that its
// pages are the process's own.
void free_touched_blocks(std::size_t count, std::size_t size) {
  std::vector<std::unique_ptr<char[]>> blocks;
  for (std::size_t i = 0; i < count; ++i) {
    blocks.emplace_back(new char[size]);
    std::memset(blocks.back().get(), 1, size);
  }
}

TEST(FreedMemoryWatch, HandsBackWhatPassesItsLimitAndStopsWithItsOwner) {
  if (!held_freed_bytes()) GTEST_SKIP() << "the program does not allocate through jemalloc";
  hand_back_freed_memory();
  ASSERT_LT(*held_freed_bytes(), 1u << 20);

  FreedMemoryWatch watch(4u << 20, 1ms);
  ASSERT_TRUE(watch.watching());
  // Blocks this large bypass the per-thread caches, so their pages are
  // held by the arena the watch looks at.
  free_touched_blocks(32, 512u << 10);
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (watch.hand_backs() == 0 && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(1ms);
  EXPECT_GE(watch.hand_backs(), 1u);
  EXPECT_LE(*held_freed_bytes(), 4u << 20);
}

TEST(FreedMemoryWatch, LeavesWhatStaysUnderItsLimit) {
  if (!held_freed_bytes()) GTEST_SKIP() << "the program does not allocate through jemalloc";
  hand_back_freed_memory();
  FreedMemoryWatch watch(64u << 20, 1ms);
  free_touched_blocks(8, 512u << 10);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(watch.hand_backs(), 0u);
  EXPECT_GE(*held_freed_bytes(), 2u << 20);
}

}  // namespace
}  // namespace tovrin
