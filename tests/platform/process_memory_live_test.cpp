// The real process calls against a child that looks like the game under
// Wine: it names itself "MTGA.exe", maps a file of that name and holds a
// marker in its memory.
#include "deckworks/capture/memory_reader.h"
#include "platform/process_memory.h"
#include "support/fake_arena_game.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tovrin {
namespace {

namespace fs = std::filesystem;

// Records every read the reader asks for.
struct RecordingBindings : platform::LinuxProcessBindings {
  // Start addresses in call order, without sizes; the test compares them with the inaccessible
  // regions at the end.
  std::vector<std::uintptr_t> reads;
  void read_process_memory(NativeHandle process, std::uintptr_t base, std::size_t size,
                           std::vector<unsigned char>& buffer) override {
    // Noted before the call is passed on, so a read that fails is recorded as well.
    reads.push_back(base);
    LinuxProcessBindings::read_process_memory(process, base, size, buffer);
  }
};

using testing::GameLookalike;

TEST(ProcessMemoryLive, ReadsAGameLookalikeReadOnly) {
  // The process id in the name keeps test runs at the same time apart.
  const fs::path folder = fs::temp_directory_path() / ("tovrin-live-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path image = folder / "MTGA.exe";
  {
    // The two letters and 8190 zero bytes make 8192 bytes, two pages of 4096, so there is a whole
    // file to map.
    std::ofstream(image, std::ios::binary) << "MZ" << std::string(8190, '\0');
    const std::string marker = "TOVRIN-LIVE-MARKER-" + std::to_string(::getpid());
    // The block around the game ends before the folder is removed, so the object that uses the
    // image is destroyed first.
    GameLookalike game(image, std::vector<unsigned char>(marker.begin(), marker.end()));
    ASSERT_TRUE(game.ready());
    auto bindings = std::make_shared<RecordingBindings>();
    Win32KernelApi kernel(bindings);
    WindowsReadOnlyMemory reader(kernel, capture_memory_config());

    std::vector<ProcessDescriptor> found;
    // Other processes may carry the same name, such as a parallel run, so the result is narrowed
    // to this child's id.
    for (const auto& process : reader.find_exact_processes("MTGA.exe")) {
      if (process.process_id == game.pid()) found.push_back(process);
    }
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].executable_name, "MTGA.exe");

    const NativeHandle handle = kernel.open_process(READ_ONLY_PROCESS_ACCESS, false, game.pid());
    // The path reported has its links resolved, so the expected one must be made canonical too:
    // the temporary folder may be reached through a link.
    EXPECT_EQ(fs::path(kernel.query_process_image_path(handle)), fs::canonical(image));
    // The region list is taken before the scan and its handle closed at once, so the count of open
    // handles at the end tells whether the reader left one behind.
    const auto regions = kernel.query_regions(handle);
    EXPECT_TRUE(kernel.close_handle(handle));

    bool found_marker = false;
    try {
      reader.visit_regions(found[0], [&](std::span<const unsigned char> chunk) {
        const std::string_view bytes(reinterpret_cast<const char*>(chunk.data()), chunk.size());
        // The marker must lie within one chunk to be found, as chunks are searched separately.
        if (bytes.find(marker) != std::string_view::npos) found_marker = true;
      });
    } catch (const MemoryReadError& error) {
      // Some systems forbid reading even a child's memory. That says nothing about the reader, so
      // just this reason skips the test; others are thrown on and fail it.
      if (error.reason == "access_denied") GTEST_SKIP() << "the kernel refuses to read a child here: " << error.what();
      throw;
    }
    EXPECT_TRUE(found_marker);
    for (const auto& region : regions) {
      // The low byte holds the basic protection in the Windows constants, and higher bits are
      // modifiers, so the mask is applied before comparing.
      if ((region.protection & 0xFF) == platform::PAGE_NOACCESS) {
        for (const auto address : bindings->reads) {
          // The end is exclusive: a read that starts exactly where the region ends belongs to the
          // next one.
          EXPECT_FALSE(address >= region.base_address && address < region.base_address + region.region_size)
              << "read of an inaccessible region at " << std::hex << address;
        }
      }
    }
    EXPECT_EQ(bindings->open_handles(), 0u);
  }
  fs::remove_all(folder);
}

}  // namespace
}  // namespace tovrin
