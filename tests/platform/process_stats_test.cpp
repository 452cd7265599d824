/*
 * Takes a snapshot with process_stats, does a known amount of work in this same process, takes a
 * second snapshot and compares the two. Processor time, resident memory and transfer counts are
 * driven in turn by a long loop, a large filled block and a temporary file. The checks are lower
 * bounds, since other activity in the process can add to the figures.
 */
#include "platform/process_stats.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace tovrin::platform {
namespace {

TEST(ProcessStats, ProcessorTimeGrowsWithWork) {
  ProcessStats before = process_stats();
  // volatile keeps the compiler from dropping a loop whose result is not used.
  volatile std::uint64_t sink = 0;
  for (std::uint64_t i = 0; i < 200'000'000u; ++i) sink = sink + i * i;
  ProcessStats after = process_stats();
  EXPECT_GT(after.cpu_seconds, before.cpu_seconds);
}

TEST(ProcessStats, ResidentMemoryCountsTouchedPages) {
  ProcessStats before = process_stats();
  ASSERT_TRUE(before.memory_known);
  std::vector<char> block(64u * 1024u * 1024u);
  std::memset(block.data(), 1, block.size());
  ProcessStats after = process_stats();
  // Asking for 60 of the 64 MiB leaves room for pages the process gives back meanwhile.
  EXPECT_GE(after.resident_bytes, before.resident_bytes + 60u * 1024u * 1024u);
  EXPECT_EQ(block[12345], 1);
}

TEST(ProcessStats, TransferCountsFollowReadsAndWrites) {
  ProcessStats before = process_stats();
  if (!before.io_known) GTEST_SKIP() << "This kernel does not report input/output counts.";
  char name[] = "/tmp/tovrin-stats-XXXXXX";
  int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  std::string data(1u << 20, 'x');
  ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  // The write left the offset at the end of the file, where a read would return 0.
  ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
  ASSERT_EQ(read(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  close(fd);
  unlink(name);
  ProcessStats after = process_stats();
  // Reading the counts reads /proc itself, so only lower bounds hold.
  EXPECT_GE(after.write_bytes - before.write_bytes, data.size());
  EXPECT_GE(after.read_bytes - before.read_bytes, data.size());
}

}  // namespace
}  // namespace tovrin::platform
