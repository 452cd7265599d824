#include "common/freed_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace tovrin {
namespace {

// Frees `count` blocks of `size` bytes, each written through so that its
// pages are the process's own.
void free_touched_blocks(std::size_t count, std::size_t size) {
  std::vector<std::unique_ptr<char[]>> blocks;
  for (std::size_t i = 0; i < count; ++i) {
    blocks.emplace_back(new char[size]);
    std::memset(blocks.back().get(), 1, size);
  }
}

TEST(FreedMemory, HandingBackLeavesNoneOfWhatWasFreedHeld) {
  if (!held_freed_bytes()) GTEST_SKIP() << "the program does not allocate through jemalloc";
  hand_back_freed_memory();
  // Blocks this large bypass the per-thread caches, so their pages are
  // held by the arena whose statistics are read.  The allocator's own
  // hand-back waits far longer than this test takes.
  free_touched_blocks(32, 512u << 10);
  ASSERT_GE(*held_freed_bytes(), 4u << 20);
  hand_back_freed_memory();
  EXPECT_LT(*held_freed_bytes(), 1u << 20);
}

}  // namespace
}  // namespace tovrin
