/*
 * Runs the kernel adapter and the memory reader against a fake process table, so no real process
 * is opened. Each test fills the fake with processes, regions and scripted failures, then lets the
 * reader open the process, choose regions, cut them into windows and chunks and pass these to a
 * visitor. The fake also records its calls as text, from which the tests recover the address and
 * size of reads. Many tests end by checking that no handle is left open, on success and on
 * failure.
 */
#include "deckworks/capture/memory_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace tovrin {
namespace {

using platform::FakeProcessBindings;
using platform::MEM_COMMIT;
using platform::MEM_PRIVATE;
using platform::MEM_RESERVE;

constexpr std::int64_t MiB = 1024 * 1024;

// Committed private memory; the default protection 0x04 is the Windows read-write page. Tests pass
// another value to make a region that has to be skipped or judged differently.
MemoryRegion rw_region(std::uintptr_t base, std::uintptr_t size, std::uint32_t protection = 0x04) {
  return MemoryRegion{base, size, MEM_COMMIT, protection, MEM_PRIVATE};
}

struct ReaderRig {
  // Declared before the kernel because members are initialised in this order and the kernel is
  // built from this pointer. Tests change the fake afterwards and the kernel sees the change.
  std::shared_ptr<FakeProcessBindings> fake = std::make_shared<FakeProcessBindings>();
  Win32KernelApi kernel{fake};
  ReaderRig() { fake->processes.push_back({4242, "MTGA.exe", {}, "C:\\Games\\MTGA.exe", {}}); }
  // The front row is the game as long as a test adds others behind it. The reference points into a
  // vector, so it must not be kept across an insertion.
  FakeProcessBindings::Process& game() { return fake->processes.front(); }
  std::vector<std::string> reads() const {
    std::vector<std::string> out;
    for (const auto& call : fake->calls) {
      // The call name has 19 characters and a space follows, so cutting 20 leaves the address and
      // the size in decimal, as in "8192 4096".
      if (call.rfind("read_process_memory", 0) == 0) out.push_back(call.substr(20));
    }
    return out;
  }
};

// The default ceiling for a whole pass is 1 TiB, far above what most tests read, so a test about
// chunks or failures does not run into it by accident. Fields not set here keep the defaults of
// the struct.
ReadOnlyMemoryConfig config(std::int64_t max_bytes = 1LL << 40) {
  ReadOnlyMemoryConfig c;
  c.max_bytes = max_bytes;
  c.max_region_bytes = 512 * MiB;
  c.chunk_bytes = 32 * MiB;
  c.timeout_seconds = 300;
  return c;
}

const ProcessDescriptor ARENA_PROCESS{4242, "MTGA.exe"};

// ---- adapter ----

TEST(Win32KernelApi, EnumerationDropsIdleAndNamelessRowsAndClosesTheSnapshot) {
  ReaderRig rig;
  // One row has a name but process id 0, the other an id but no name. Both must go, leaving the
  // game alone.
  rig.fake->processes.insert(rig.fake->processes.begin(), {0, "System Idle Process", {}, "", {}});
  rig.fake->processes.push_back({77, "", {}, "", {}});
  const auto processes = rig.kernel.enumerate_processes();
  ASSERT_EQ(processes.size(), 1u);
  EXPECT_EQ(processes[0], ARENA_PROCESS);
  // The last recorded call shows that the snapshot handle is closed after the rows have been read.
  EXPECT_EQ(rig.fake->calls.back(), "close_handle 16");
}

TEST(Win32KernelApi, EnumerationFailuresHaveTheirOwnSentences) {
  struct Case {
    bool snapshot_fails, entries_fail, close_fails;
    std::string message;
  };
  // When reading the entries and closing the snapshot both fail, the sentence about the close
  // wins, as the last row shows.
  const Case cases[] = {
      {true, false, false, "Windows process enumeration was unavailable."},
      {false, true, false, "Windows process enumeration failed safely."},
      {false, false, true, "The process-enumeration handle did not close safely."},
      {false, true, true, "The process-enumeration handle did not close safely."},
  };
  for (const auto& c : cases) {
    ReaderRig rig;
    rig.fake->snapshot_fails = c.snapshot_fails;
    rig.fake->entries_fail = c.entries_fail;
    rig.fake->snapshot_close_fails = c.close_fails;
    try {
      rig.kernel.enumerate_processes();
      ADD_FAILURE() << c.message;
    } catch (const Win32ApiError& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

TEST(Win32KernelApi, ReadFailuresCarryTheirReasonCategory) {
  const std::pair<std::optional<std::uint32_t>, std::string> cases[] = {
      {5, "access_denied"},       {6, "invalid_handle"}, {299, "partial_copy"},  {487, "invalid_address"},
      {998, "page_inaccessible"}, {8, "other"},          {std::nullopt, "other"}};
  // Error codes are folded into a few named categories. Code 8 has no category of its own and a
  // failure without a code has nothing to map, so both become "other".
  for (const auto& [code, reason] : cases) {
    ReaderRig rig;
    rig.fake->failing_reads[0x1000] = code;
    const auto handle = rig.kernel.open_process(READ_ONLY_PROCESS_ACCESS, false, 4242);
    std::vector<unsigned char> buffer;
    try {
      rig.kernel.read_process_memory(handle, 0x1000, 16, buffer);
      ADD_FAILURE();
    } catch (const Win32ReadError& error) {
      EXPECT_EQ(error.reason, reason);
      EXPECT_STREQ(error.what(), "Windows process read failed safely.");
    }
  }
}

TEST(Win32KernelApi, OpensOnlyForReadingAndNeverReturnsANullHandle) {
  ReaderRig rig;
  EXPECT_THROW(rig.kernel.open_process(0x1F0FFF, false, 4242), Win32ApiError);                           // all access
  // A single extra right on top of the permitted set is enough for a refusal. The next call asks
  // for the permitted rights but an inheritable handle, and is refused too.
  EXPECT_THROW(rig.kernel.open_process(READ_ONLY_PROCESS_ACCESS | 0x0020, false, 4242), Win32ApiError);  // VM_WRITE
  EXPECT_THROW(rig.kernel.open_process(READ_ONLY_PROCESS_ACCESS, true, 4242), Win32ApiError);
  EXPECT_TRUE(rig.fake->calls.empty()) << "refused rights are never asked of the system";
  // From here the rights are acceptable and the system itself says no. The null handle has to
  // become an exception, so that callers need not test for it.
  rig.fake->open_returns_null = true;
  try {
    rig.kernel.open_process(READ_ONLY_PROCESS_ACCESS, false, 4242);
    ADD_FAILURE();
  } catch (const Win32ApiError& error) {
    EXPECT_STREQ(error.what(), "Windows denied process access.");
  }
}

TEST(Win32KernelApi, ImagePathMustBeAbsoluteAndCloseNeverFails) {
  ReaderRig rig;
  const auto handle = rig.kernel.open_process(READ_ONLY_PROCESS_ACCESS, false, 4242);
  EXPECT_EQ(rig.kernel.query_process_image_path(handle), "C:\\Games\\MTGA.exe");
  // Without the drive the path is relative and could not identify one program file, so it is
  // refused even though the query itself succeeded.
  rig.fake->image_path_override = "Games\\MTGA.exe";
  try {
    rig.kernel.query_process_image_path(handle);
    ADD_FAILURE();
  } catch (const Win32ApiError& error) {
    EXPECT_STREQ(error.what(), "Windows returned an invalid process-image identity.");
  }
  rig.fake->process_close_fails = true;
  // A failed close is reported by the return value, not thrown, which leaves the caller to decide
  // which failure to report.
  EXPECT_FALSE(rig.kernel.close_handle(handle));
}

// ---- reader ----

TEST(WindowsReadOnlyMemory, ChunksRegionsWithOverlap) {
  ReaderRig rig;
  auto c = config();
  // With chunks of 32 MiB each next chunk starts 31 MiB later. The 80 MiB region is therefore read
  // at 0, 31 and 62 MiB, the last chunk having the 18 MiB that remain.
  c.overlap_bytes = 1 * MiB;
  rig.game().regions = {rw_region(0x10000000, 80 * MiB), rw_region(0x20000000, 32 * MiB),
                        rw_region(0x30000000, 33 * MiB), rw_region(0x40000000, 512 * MiB)};
  WindowsReadOnlyMemory reader(rig.kernel, c);
  std::int64_t visited = 0;
  const auto bytes =
      reader.visit_regions(ARENA_PROCESS, [&](std::span<const unsigned char> chunk) { visited += chunk.size(); });
  const auto reads = rig.reads();
  ASSERT_GE(reads.size(), 6u);
  EXPECT_EQ(reads[0], std::to_string(0x10000000) + " " + std::to_string(32 * MiB));
  EXPECT_EQ(reads[1], std::to_string(0x10000000 + 31 * MiB) + " " + std::to_string(32 * MiB));
  EXPECT_EQ(reads[2], std::to_string(0x10000000 + 62 * MiB) + " " + std::to_string(18 * MiB));
  EXPECT_EQ(reads[3], std::to_string(0x20000000) + " " + std::to_string(32 * MiB));
  EXPECT_EQ(reads[4], std::to_string(0x30000000) + " " + std::to_string(32 * MiB));
  EXPECT_EQ(reads[5], std::to_string(0x30000000 + 31 * MiB) + " " + std::to_string(2 * MiB));
  // The 512 MiB region takes 17 chunks: sixteen steps of 31 MiB lead to 496 MiB, where 16 MiB are
  // left. The 32 MiB region takes a single chunk, with no further read of just its overlap.
  EXPECT_EQ(reads.size(), 6u + 17u);
  // Overlapped bytes count each time they are read: 80 becomes 82, 33 becomes 34, and 512 becomes
  // 528 through sixteen overlaps. The byte ceiling must be judged against this larger sum.
  EXPECT_EQ(bytes, (82 + 32 + 34 + 528) * MiB);
  EXPECT_EQ(visited, bytes);
  EXPECT_EQ(rig.fake->open_handles(), 0u);
}

TEST(WindowsReadOnlyMemory, ChoosesOnlyCommittedReadableRegionsWithinTheCeiling) {
  ReaderRig rig;
  // Protection values may carry modifier bits above the access value. The guard bit 0x100 rules a
  // page out, while the no-cache bit 0x200 leaves it readable.
  rig.game().regions = {
      rw_region(0x1000, 4096, 0x104),  // guard page
      rw_region(0x2000, 4096, 0x204),  // no-cache read-write: read
      rw_region(0x3000, 4096, 0x01),   // no access
      rw_region(0x4000, 4096, 0x10),   // execute only
      MemoryRegion{0x5000, 4096, MEM_RESERVE, 0x04, MEM_PRIVATE},
      rw_region(0x6000, 0),                         // empty
      rw_region(0x10000000, 512 * MiB + 1),         // one byte beyond the region ceiling: two windows
      rw_region(0x40000000, 512 * MiB, 0x02),       // exactly the ceiling
      rw_region(0x100000000000, (1ULL << 40) + 1),  // beyond the whole pass's ceiling: a reservation
  };
  WindowsReadOnlyMemory reader(rig.kernel, config());
  reader.visit_regions(ARENA_PROCESS, [](std::span<const unsigned char>) {});
  const auto reads = rig.reads();
  // One read for the no-cache page, 16 chunks of 32 MiB for the first window of the oversized
  // region, 1 read for its last byte, and 16 for the region exactly at the ceiling. The region
  // larger than the whole pass adds none.
  ASSERT_EQ(reads.size(), 1u + 16u + 1u + 16u);
  EXPECT_EQ(reads[0], "8192 4096");
  EXPECT_EQ(reads[1], std::to_string(0x10000000) + " " + std::to_string(32 * MiB));
  EXPECT_EQ(reads[17], std::to_string(0x10000000 + 512 * MiB) + " 1");
  EXPECT_EQ(reads[18].substr(0, reads[18].find(' ')), std::to_string(0x40000000));
}

// Three adjacent heaps that the maps file shows as one region beyond the
// cap: every heap is read, in windows of at most the cap, with the chunk
// overlap across window borders, so patterns in the last heap and across a
// border are seen.
TEST(WindowsReadOnlyMemory, ReadsAnOversizedRegionAsConsecutiveWindowsWithinTheCap) {
  ReaderRig rig;
  auto c = config();
  c.max_region_bytes = 8 * MiB;
  c.chunk_bytes = 2 * MiB;
  // Chunks advance by 1.75 MiB within a window, and each new window begins 256 KiB before the end
  // of the previous one.
  c.overlap_bytes = MiB / 4;
  const std::uintptr_t base = 0x10000000;
  rig.game().regions = {rw_region(base, 3 * 7 * MiB)};
  const std::vector<unsigned char> marker = {'C', 'O', 'L', 'L', 'E', 'C', 'T', 'I', 'O', 'N'};
  const std::uintptr_t in_last_heap = base + 20 * MiB + 12345;
  // The first window holds just the first 4 of the 10 marker bytes. The second starts at 7.75 MiB
  // and sees them all; without overlap between windows the marker would be cut in two and missed.
  const std::uintptr_t across_border = base + 8 * MiB - 4;  // the first window ends at 8 MiB
  rig.game().contents = {{in_last_heap, marker}, {across_border, marker}};
  WindowsReadOnlyMemory reader(rig.kernel, c);
  int seen = 0;
  reader.visit_regions(ARENA_PROCESS, [&](std::span<const unsigned char> chunk) {
    // Counts chunks that contain the marker, not markers. One lying in an overlap may be counted
    // twice, hence the check for at least two below.
    seen += static_cast<int>(std::search(chunk.begin(), chunk.end(), marker.begin(), marker.end()) != chunk.end());
  });
  EXPECT_GE(seen, 2);

  // Windows of 8 MiB starting every 8 MiB - 256 KiB; inside each the chunks
  // of 2 MiB with their overlap; nothing beyond the region.
  std::uint64_t covered_to = base;
  for (const std::string& read : rig.reads()) {
    const std::uint64_t address = std::stoull(read.substr(0, read.find(' ')));
    const std::uint64_t size = std::stoull(read.substr(read.find(' ') + 1));
    EXPECT_LE(size, static_cast<std::uint64_t>(c.chunk_bytes)) << read;
    // Reads come in rising order, so a start beyond the end covered so far would mean bytes that
    // no chunk contains.
    EXPECT_LE(address, covered_to) << "a gap before " << read;
    covered_to = std::max(covered_to, address + size);
  }
  // Equality checks both ends of the rule: the last heap is read to its final byte and nothing
  // past the region is asked for.
  EXPECT_EQ(covered_to, base + 21 * MiB);
  const auto reads = rig.reads();
  ASSERT_GE(reads.size(), 6u);
  // The fifth read is the rest of the first window, from 7 to 8 MiB. It is cut to 1 MiB so that
  // the window keeps within its cap, and the sixth read then opens the second window.
  EXPECT_EQ(reads[4], std::to_string(base + 7 * MiB) + " " + std::to_string(MiB));
  EXPECT_EQ(reads[5], std::to_string(base + 8 * MiB - MiB / 4) + " " + std::to_string(2 * MiB));
}

TEST(WindowsReadOnlyMemory, RegionPredicates) {
  // 0x08 is write-copy: it counts as writable, but not as private read-write, which the last check
  // of this test confirms. Image memory can be writable as well, while mapped memory fails the
  // private test even with 0x04.
  EXPECT_TRUE(writable_region(rw_region(0, 1, 0x08)));
  EXPECT_TRUE(writable_region(MemoryRegion{0, 1, MEM_COMMIT, 0x40, platform::MEM_IMAGE}));
  EXPECT_FALSE(writable_region(rw_region(0, 1, 0x02)));
  EXPECT_FALSE(writable_region(rw_region(0, 1, 0x104)));
  EXPECT_TRUE(private_readwrite_region(rw_region(0, 1, 0x04)));
  EXPECT_FALSE(private_readwrite_region(MemoryRegion{0, 1, MEM_COMMIT, 0x04, platform::MEM_MAPPED}));
  EXPECT_FALSE(private_readwrite_region(rw_region(0, 1, 0x08)));
}

TEST(WindowsReadOnlyMemory, RefusesBadConfiguration) {
  ReaderRig rig;
  const auto refused = [&](ReadOnlyMemoryConfig c, const std::string& message) {
    try {
      WindowsReadOnlyMemory reader(rig.kernel, c);
      ADD_FAILURE() << message;
    } catch (const MemoryReaderConfigError& error) {
      EXPECT_EQ(std::string(error.what()), message);
    }
  };
  auto c = config();
  c.chunk_bytes = 0;
  refused(c, "Memory byte ceilings must be positive integers.");
  c = config();
  c.timeout_seconds = 0;
  refused(c, "timeout_seconds must be positive.");
  c = config();
  // An overlap as large as the chunk would leave a step of zero and the pass would stay at one
  // address. One byte less still advances, by a single byte each time, and is accepted.
  c.overlap_bytes = c.chunk_bytes;
  refused(c, "overlap_bytes must be a non-negative integer smaller than chunk_bytes.");
  c.overlap_bytes = c.chunk_bytes - 1;
  EXPECT_NO_THROW(WindowsReadOnlyMemory(rig.kernel, c));
  WindowsReadOnlyMemory reader(rig.kernel, config());
  EXPECT_THROW(reader.visit_regions(ARENA_PROCESS, nullptr), MemoryReaderConfigError);
  try {
    reader.visit_regions({0, "MTGA.exe"}, [](std::span<const unsigned char>) {});
    ADD_FAILURE();
  } catch (const MemoryReadError& error) {
    EXPECT_STREQ(error.what(), "The process identity was invalid.");
  }
  // The bad configurations, the null visitor and the zero process id are all turned away before
  // the system is asked for anything.
  EXPECT_TRUE(rig.fake->calls.empty());
}

TEST(WindowsReadOnlyMemory, ByteCeilingEndsOrFailsThePass) {
  for (const bool stop : {true, false}) {
    ReaderRig rig;
    rig.game().regions = {rw_region(0x1000, 64), rw_region(0x2000, 64), rw_region(0x3000, 64)};
    // The first 64 bytes fit under 100, and a second chunk would make 128. The chunk is not
    // shortened to the 36 bytes left: the pass either ends with 64 or fails, depending on the stop
    // flag.
    auto c = config(100);
    c.stop_at_byte_ceiling = stop;
    WindowsReadOnlyMemory reader(rig.kernel, c);
    if (stop) {
      EXPECT_EQ(reader.visit_regions(ARENA_PROCESS, [](std::span<const unsigned char>) {}), 64);
      EXPECT_EQ(reader.read_regions(ARENA_PROCESS).size(), 1u);
    } else {
      try {
        reader.visit_regions(ARENA_PROCESS, [](std::span<const unsigned char>) {});
        ADD_FAILURE();
      } catch (const MemoryReadError& error) {
        EXPECT_STREQ(error.what(), "The process read exceeded its byte ceiling.");
      }
    }
    EXPECT_EQ(rig.fake->open_handles(), 0u);
  }
}

TEST(WindowsReadOnlyMemory, TolerantPassSkipsUnreadableAndTinyChunks) {
  ReaderRig rig;
  rig.game().regions = {rw_region(0x1000, 64), rw_region(0x2000, 64), rw_region(0x3000, 64)};
  rig.fake->failing_reads[0x1000] = 299;
  // A read that succeeds but brings just 4 of 64 bytes is dropped like the failed one. Neither
  // reaches the visitor or the byte total, so 64 comes from the third region alone.
  rig.fake->short_reads[0x2000] = 4;
  auto c = config();
  c.tolerate_unreadable_chunks = true;
  WindowsReadOnlyMemory reader(rig.kernel, c);
  std::vector<std::size_t> sizes;
  EXPECT_EQ(
      reader.visit_regions(ARENA_PROCESS, [&](std::span<const unsigned char> chunk) { sizes.push_back(chunk.size()); }),
      64);
  EXPECT_EQ(sizes, std::vector<std::size_t>{64});
}

TEST(WindowsReadOnlyMemory, TolerantPassThatReadsNothingFailsWithTheFirstReason) {
  ReaderRig rig;
  rig.game().regions = {rw_region(0x1000, 64), rw_region(0x2000, 64)};
  // The two regions fail for different reasons, so the check on access_denied shows that the first
  // one is kept. Returning zero bytes instead would make a refused process look like an empty one.
  rig.fake->failing_reads[0x1000] = 5;
  rig.fake->failing_reads[0x2000] = 487;
  auto c = config();
  c.tolerate_unreadable_chunks = true;
  WindowsReadOnlyMemory reader(rig.kernel, c);
  try {
    reader.visit_regions(ARENA_PROCESS, [](std::span<const unsigned char>) {});
    ADD_FAILURE();
  } catch (const MemoryReadError& error) {
    EXPECT_STREQ(error.what(), "The process read failed safely.");
    EXPECT_EQ(error.reason, "access_denied");
  }
  EXPECT_EQ(rig.fake->open_handles(), 0u);
}

TEST(WindowsReadOnlyMemory, StrictFailuresAndTheHandleAlwaysClose) {
  {
    ReaderRig rig;
    rig.game().regions = {rw_region(0x1000, 64)};
    // In the strict pass 10 bytes out of 64 end the read, and the reason is partial_copy although
    // no error code was scripted.
    rig.fake->short_reads[0x1000] = 10;
    WindowsReadOnlyMemory reader(rig.kernel, config());
    try {
      reader.visit_regions(ARENA_PROCESS, [](std::span<const unsigned char>) {});
      ADD_FAILURE();
    } catch (const MemoryReadError& error) {
      EXPECT_STREQ(error.what(), "A process-memory read was partial or interrupted.");
      EXPECT_EQ(error.reason, "partial_copy");
    }
    EXPECT_EQ(rig.fake->open_handles(), 0u);
  }
  {
    ReaderRig rig;
    rig.game().regions = {rw_region(0x1000, 64), rw_region(0x2000, 64), rw_region(0x3000, 64)};
    WindowsReadOnlyMemory reader(rig.kernel, config());
    int seen = 0;
    try {
      reader.visit_regions(ARENA_PROCESS, [&](std::span<const unsigned char>) {
        // Throwing on the second of three chunks shows that the pass stops there: the counter
        // stays at 2 and the third region is not visited.
        if (++seen == 2) throw std::runtime_error("visitor broke");
      });
      ADD_FAILURE();
    } catch (const MemoryReadError& error) {
      EXPECT_STREQ(error.what(), "The process read failed safely.");
      // The failure came from the visitor and not from a read, so there is no reason category. The
      // original exception travels nested inside the reader's own.
      EXPECT_FALSE(error.reason.has_value());
      try {
        std::rethrow_if_nested(error);
        ADD_FAILURE() << "the visitor's failure is attached";
      } catch (const std::runtime_error& cause) {
        EXPECT_STREQ(cause.what(), "visitor broke");
      }
    }
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(rig.fake->open_handles(), 0u);
  }
  {
    ReaderRig rig;
    rig.game().regions = {rw_region(0x1000, 64)};
    // The reads themselves succeed here. A handle that does not close still turns the pass into a
    // failure, so a caller cannot take its result as complete.
    rig.fake->process_close_fails = true;
    WindowsReadOnlyMemory reader(rig.kernel, config());
    try {
      reader.visit_regions(ARENA_PROCESS, [](std::span<const unsigned char>) {});
      ADD_FAILURE();
    } catch (const MemoryReadError& error) {
      EXPECT_STREQ(error.what(), "The process handle did not close safely.");
    }
  }
}

TEST(WindowsReadOnlyMemory, RefusedOpenSaysWhy) {
  ReaderRig rig;
  rig.fake->open_returns_null = true;
  WindowsReadOnlyMemory reader(rig.kernel, config());
  try {
    reader.visit_regions(ARENA_PROCESS, [](std::span<const unsigned char>) {});
    ADD_FAILURE();
  } catch (const MemoryReadError& error) {
    EXPECT_STREQ(error.what(), "Windows denied read-only process access.");
    EXPECT_EQ(error.reason, "access_denied");
  }
}

TEST(WindowsReadOnlyMemory, TimeLimitAndCancellationCarryProgress) {
  ReaderRig rig;
  rig.game().regions = {rw_region(0x10000000, 32 * MiB), rw_region(0x20000000, 32 * MiB),
                        rw_region(0x30000000, 32 * MiB)};
  double now = 0;
  auto c = config();
  // The clock is a reference to a local variable, so the test moves time by hand without waiting.
  // The variable has to outlive the reader.
  c.clock = [&] { return now; };
  WindowsReadOnlyMemory reader(rig.kernel, c);
  int chunks = 0;
  try {
    reader.visit_regions(ARENA_PROCESS, [&](std::span<const unsigned char>) {
      // 301 passes the limit of 300 while the second chunk is being visited. The pass notices
      // before the third read, which is why the message has 2 chunks and 67108864 bytes, twice 32
      // MiB, but already counts the third region.
      if (++chunks == 2) now = 301;
    });
    ADD_FAILURE();
  } catch (const MemoryReadError& error) {
    EXPECT_STREQ(error.what(),
                 "The process read timed out. Read 67108864 bytes across 2 chunks and 3 eligible regions.");
  }
  bool cancel = false;
  auto c2 = config();
  c2.cancelled = [&] { return cancel; };
  WindowsReadOnlyMemory cancellable(rig.kernel, c2);
  try {
    // The flag is set during the first chunk and seen before the second read, so one chunk is
    // reported with two regions.
    cancellable.visit_regions(ARENA_PROCESS, [&](std::span<const unsigned char>) { cancel = true; });
    ADD_FAILURE();
  } catch (const MemoryReadError& error) {
    EXPECT_STREQ(error.what(),
                 "The process read was cancelled. Read 33554432 bytes across 1 chunks and 2 eligible regions.");
  }
  EXPECT_EQ(rig.fake->open_handles(), 0u);
}

TEST(WindowsReadOnlyMemory, FindsProcessesUnderCaseFoldingAndCollectsChunks) {
  ReaderRig rig;
  rig.fake->processes.push_back({99, "mtga.EXE", {rw_region(0x1000, 16)}, "/x/MTGA.exe", {{0x1000, {1, 2, 3}}}});
  WindowsReadOnlyMemory reader(rig.kernel, config());
  const auto found = reader.find_exact_processes("MTGA.exe");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[1].process_id, 99);
  const auto chunks = reader.read_regions(found[1]);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].base_address, 0x1000u);
  EXPECT_EQ(chunks[0].data[2], 3);
  // The adapter's own sentence about enumeration is replaced by the reader's, so callers of the
  // reader have one error type to handle.
  rig.fake->entries_fail = true;
  try {
    reader.find_exact_processes("MTGA.exe");
    ADD_FAILURE();
  } catch (const MemoryReadError& error) {
    EXPECT_STREQ(error.what(), "Process discovery failed safely.");
  }
}

}  // namespace
}  // namespace tovrin
