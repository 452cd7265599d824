// Throughput of one read-only capture pass over a child process that holds
// 512 MiB of anonymous memory, beside a plain memcpy of 512 MiB in the same
// run.  The capture's own bounds are used (32 MiB chunks, 1 MiB overlap,
// writable regions, tolerant reads); the goal is at most 4 times the copy.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench_timing.h"
#include "deckworks/capture/memory_reader.h"

namespace {

constexpr std::size_t SIZE = 512u * 1024u * 1024u;

}  // namespace

int main() {
  using namespace tovrin;
  using bench::best_seconds;
  int ready[2];
  int hold[2];
  if (::pipe(ready) != 0 || ::pipe(hold) != 0) return 1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    ::close(hold[1]);
    auto* memory =
        static_cast<unsigned char*>(::mmap(nullptr, SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (memory == MAP_FAILED) ::_exit(1);
    for (std::size_t i = 0; i < SIZE; i += 4096) memory[i] = static_cast<unsigned char>(i >> 12);
    const char ok = '1';
    (void)!::write(ready[1], &ok, 1);
    char byte;
    (void)!::read(hold[0], &byte, 1);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(hold[0]);
  char ok = '0';
  (void)!::read(ready[0], &ok, 1);

  std::vector<unsigned char> from(SIZE, 1);
  std::vector<unsigned char> to(SIZE, 0);
  const double copy = best_seconds([&] { std::memcpy(to.data(), from.data(), SIZE); });

  auto kernel = create_native_win32_kernel_api();
  WindowsReadOnlyMemory reader(*kernel, capture_memory_config());
  std::int64_t bytes = 0;
  std::uint64_t checksum = 0;
  const double pass = best_seconds([&] {
    bytes = reader.visit_regions({child, "bench"}, [&](std::span<const unsigned char> chunk) { checksum += chunk[0]; });
  });
  ::close(hold[1]);
  int status = 0;
  ::waitpid(child, &status, 0);

  std::printf(
      "memory_reader_bench: memcpy of 512 MiB %.3f s; capture pass %.3f s over %.1f MiB of the child's "
      "memory (%.0f MiB/s); ratio %.2f (goal <= 4) [%llu]\n",
      copy, pass, static_cast<double>(bytes) / (1024.0 * 1024.0), static_cast<double>(bytes) / (1024.0 * 1024.0) / pass,
      pass / copy, static_cast<unsigned long long>(checksum & 1));
  return 0;
}
