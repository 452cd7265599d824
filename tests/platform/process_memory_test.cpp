#include "platform/process_memory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace tovrin::platform {
namespace {

TEST(ProcessMemory, MapsLinesBecomeWindowsRegions) {
  struct Case {
    std::string line;
    std::uint32_t state, protection, type;
  };
  // Permissions alone do not decide. [vvar] and /dev/dri/card0 are readable by their flags but
  // become PAGE_NOACCESS, which keeps a reader away from them, while /dev/shm stays readable. ---p
  // becomes reserved memory. A path makes a region mapped, except /dev/zero, which counts as
  // private like anonymous memory; the last row shows that a path may contain spaces.
  const Case cases[] = {
      {"7f0000000000-7f0000001000 rw-p 00000000 00:00 0 ", MEM_COMMIT, PAGE_READWRITE, MEM_PRIVATE},
      {"7f0000000000-7f0000001000 r--p 00000000 08:01 123 /usr/lib/libc.so.6", MEM_COMMIT, PAGE_READONLY, MEM_MAPPED},
      {"7f0000000000-7f0000001000 r-xp 00001000 08:01 123 /games/MTGA.exe", MEM_COMMIT, PAGE_EXECUTE_READ, MEM_MAPPED},
      {"7f0000000000-7f0000001000 rwxp 00000000 00:00 0 ", MEM_COMMIT, PAGE_EXECUTE_READWRITE, MEM_PRIVATE},
      {"7f0000000000-7f0000001000 ---p 00000000 00:00 0 ", MEM_RESERVE, PAGE_NOACCESS, MEM_PRIVATE},
      {"7ffd00000000-7ffd00004000 r--p 00000000 00:00 0                          [vvar]", MEM_COMMIT, PAGE_NOACCESS,
       MEM_PRIVATE},
      {"ffffffffff600000-ffffffffff601000 --xp 00000000 00:00 0                  [vsyscall]", MEM_COMMIT, PAGE_NOACCESS,
       MEM_PRIVATE},
      {"7f0000000000-7f0000001000 rw-s 00000000 00:05 9 /dev/dri/card0", MEM_COMMIT, PAGE_NOACCESS, MEM_MAPPED},
      {"7f0000000000-7f0000001000 rw-s 00000000 00:05 9 /dev/shm/wine-1 (deleted)", MEM_COMMIT, PAGE_READWRITE,
       MEM_MAPPED},
      {"7f0000000000-7f0000001000 rw-p 00000000 00:05 9 /dev/zero", MEM_COMMIT, PAGE_READWRITE, MEM_PRIVATE},
      {"7f0000000000-7f0000001000 rw-p 00000000 00:00 0 /path with spaces/x", MEM_COMMIT, PAGE_READWRITE, MEM_MAPPED},
  };
  for (const auto& c : cases) {
    const auto region = region_of_maps_line(c.line);
    ASSERT_TRUE(region) << c.line;
    EXPECT_EQ(region->state, c.state) << c.line;
    EXPECT_EQ(region->protection, c.protection) << c.line;
    EXPECT_EQ(region->memory_type, c.type) << c.line;
  }
  // The bounds are hexadecimal and the end is exclusive: 0x3000 minus 0x1000 gives a size of
  // 0x2000. The line also lacks the trailing space and path, which must not matter.
  const auto sized = region_of_maps_line("1000-3000 rw-p 00000000 00:00 0");
  ASSERT_TRUE(sized);
  EXPECT_EQ(sized->base_address, 0x1000u);
  EXPECT_EQ(sized->region_size, 0x2000u);
  // An empty line, a start that is not hexadecimal, an end below its start and a line without
  // permissions give no region instead of a wrong one.
  for (const char* bad : {"", "zz-10 rw-p", "3000-1000 rw-p 0 0:0 0", "1000-2000"}) {
    EXPECT_FALSE(region_of_maps_line(bad)) << bad;
  }
}

TEST(ProcessMemory, ProcessNamesUnderWine) {
  using namespace std::string_literals;
  // The s suffix keeps the zero bytes that separate arguments; a plain literal would be cut at the
  // first one. The name is the last part of the first argument, with backslashes accepted as
  // separators.
  EXPECT_EQ(linux_process_name("MTGA.exe", "C:\\Program Files\\Wizards of the Coast\\MTGA\\MTGA.exe\0"s), "MTGA.exe");
  // The short name is that of the Wine loader, so the command line has to win, and the later
  // argument must not become part of the name.
  EXPECT_EQ(linux_process_name("wine64-preload", "Z:\\games\\MTGA\\MTGA.exe\0--flag\0"s), "MTGA.exe");
  EXPECT_EQ(linux_process_name("bash", "/usr/bin/bash\0-l\0"s), "bash");
  // With an empty command line the short name is used whole: its slash is not treated as a path
  // separator.
  EXPECT_EQ(linux_process_name("kworker/0:1", ""), "kworker/0:1");
}

TEST(ProcessMemory, RefusesRightsBeyondReadingWithoutAskingTheSystem) {
  LinuxProcessBindings bindings;
  // The test's own process certainly exists, so the first two refusals come from the arguments and
  // not from a missing target.
  const auto self = static_cast<std::uint32_t>(::getpid());
  // One extra bit beside the two reading rights is enough for a refusal. Handle 0 means failure,
  // and the final count shows that none was registered.
  EXPECT_EQ(bindings.open_process(PROCESS_VM_READ | PROCESS_QUERY_INFORMATION | 0x0020, false, self), 0u);
  EXPECT_EQ(bindings.open_process(PROCESS_VM_READ, true, self), 0u);
  EXPECT_EQ(bindings.open_process(PROCESS_VM_READ, false, 0), 0u);
  EXPECT_EQ(bindings.open_handles(), 0u);
}

// The object of the process calls names the one reading call and none that
// writes to, attaches to or signals another process.
TEST(ProcessMemory, ObjectCallsNoWritingOrSignallingFunction) {
  // Follows CMake's object folder layout and the target name tovrin_platform. If either changes,
  // nm finds nothing and the test is skipped, not failed.
  const std::string object =
      std::string(TOVRIN_BUILD_DIR) + "/CMakeFiles/tovrin_platform.dir/src/platform/process_memory.cpp.o";
  // nm -u lists the undefined symbols, which are the functions the object takes from elsewhere.
  // Its error output is dropped, so a failure shows up as empty text.
  const std::string command = "nm -u '" + object + "' 2>/dev/null";
  // The deleter closes the pipe on every way out, including the skip below.
  std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), pclose);
  ASSERT_TRUE(pipe);
  std::string symbols;
  char line[512];
  while (fgets(line, sizeof line, pipe.get())) symbols += line;
  if (symbols.empty()) GTEST_SKIP() << "nm or the object file is not available: " << object;
  // Matches whole symbol names: a space or the start of the text before, and a newline, the end or
  // an @ version suffix after. A plain search for "kill" would also hit "tgkill"; here the g
  // before it rules that out and the search goes on.
  const auto names = [&](const std::string& symbol) {
    std::size_t pos = 0;
    while ((pos = symbols.find(symbol, pos)) != std::string::npos) {
      const bool starts = pos == 0 || symbols[pos - 1] == ' ';
      const std::size_t end = pos + symbol.size();
      const bool ends = end == symbols.size() || symbols[end] == '\n' || symbols[end] == '@';
      if (starts && ends) return true;
      pos = end;
    }
    return false;
  };
  // Also proves that the symbol search works: without one expected hit, the absences below could
  // come from a list that was misread.
  EXPECT_TRUE(names("process_vm_readv"));
  for (const char* forbidden : {"process_vm_writev", "ptrace", "kill", "tgkill", "pidfd_send_signal"}) {
    EXPECT_FALSE(names(forbidden)) << forbidden;
  }
}

}  // namespace
}  // namespace tovrin::platform
