/*
 * Reads another process's memory through a layer of native bindings and hands it on in bounded,
 * overlapping chunks. The lower half wraps the bindings, so that what they throw comes out under a
 * fixed sentence with the original nested inside. The upper half opens the process, filters and
 * orders its regions, cuts large ones into windows and reads until the regions, the byte ceiling,
 * the time limit or a cancellation ends the pass. visit_regions and read_regions share run_pass,
 * which scrubs its buffer and closes its handle before an error leaves it. Progress counts travel
 * in a Pass that the caller owns.
 */
#include "deckworks/capture/memory_reader.h"

#include "common/error_cause.h"
#include "common/unicode_text.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace tovrin {
namespace {

using platform::INVALID_HANDLE_VALUE;
using platform::MEM_COMMIT;
using platform::MEM_PRIVATE;
using platform::PAGE_GUARD;
using platform::PAGE_NOACCESS;

// The sentence of a Win32ReadError is the same for each failure; what tells failures apart is the
// reason field.
constexpr const char* READ_FAILED = "Windows process read failed safely.";

// Two values mean "no handle": Windows snapshot calls report failure with INVALID_HANDLE_VALUE,
// while opening a process reports it with zero.
bool valid_handle(NativeHandle handle) { return handle != 0 && handle != INVALID_HANDLE_VALUE; }

// Accepts a POSIX root, a drive letter followed by a separator, and a path that starts with two
// backslashes. "C:\x" passes, but "C:x" does not, because a drive without a separator is relative
// to that drive's current directory.
bool is_absolute_path(const std::string& path) {
  if (!path.empty() && path.front() == '/') return true;
  if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
      (path[2] == '\\' || path[2] == '/')) {
    return true;
  }
  return path.rfind("\\\\", 0) == 0;
}

// The steady clock keeps a change of the system time from shortening or stretching a running time
// limit.
double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Scrubs the pass's buffer: process bytes never outlive the pass.
void scrub(std::vector<unsigned char>& buffer) {
  // Growing to the full capacity first brings leftovers of an earlier, longer chunk into reach:
  // after a 32 MiB chunk and a final 1 MiB one, size() covers just the last. The size never passes
  // the capacity, so nothing is reallocated.
  buffer.resize(buffer.capacity());
  // Volatile writes must be carried out; plain ones could be dropped as dead stores, since the
  // buffer is cleared right after.
  volatile unsigned char* bytes = buffer.data();
  for (std::size_t i = 0; i < buffer.size(); ++i) bytes[i] = 0;
  buffer.clear();
}

// Counts are appended when all three are present and not negative; otherwise the sentence stands
// alone, so a message never shows partial progress.
std::string progress_message(const std::string& sentence, std::optional<std::int64_t> bytes,
                             std::optional<std::int64_t> chunks, std::optional<std::int64_t> regions) {
  if (!bytes || !chunks || !regions || *bytes < 0 || *chunks < 0 || *regions < 0) return sentence;
  return sentence + " Read " + std::to_string(*bytes) + " bytes across " + std::to_string(*chunks) + " chunks and " +
         std::to_string(*regions) + " eligible regions.";
}

}  // namespace

// ---- Kernel adapter ------------------------------------------------------

Win32ReadError::Win32ReadError(std::string reason) : Win32ApiError(READ_FAILED), reason(std::move(reason)) {}

// A missing code and an unlisted one both become "other", so a caller deals with a fixed set of
// words and not with raw system numbers.
std::string read_failure_reason(std::optional<std::uint32_t> code) {
  if (!code) return "other";
  switch (*code) {
    case platform::ERROR_ACCESS_DENIED: return "access_denied";
    case platform::ERROR_INVALID_HANDLE: return "invalid_handle";
    case platform::ERROR_PARTIAL_COPY: return "partial_copy";
    case platform::ERROR_INVALID_ADDRESS: return "invalid_address";
    case platform::ERROR_NOACCESS: return "page_inaccessible";
    default: return "other";
  }
}

Win32KernelApi::Win32KernelApi(std::shared_ptr<platform::Win32Bindings> bindings) : bindings_(std::move(bindings)) {}

// Errors are parked in `failure` so that the snapshot is closed on the failing paths too. A failed
// close outranks an earlier error, which is then passed along as its cause.
std::vector<ProcessDescriptor> Win32KernelApi::enumerate_processes() {
  NativeHandle snapshot = 0;
  std::vector<platform::NativeProcessEntry> rows;
  std::exception_ptr failure;
  try {
    snapshot = bindings_->create_process_snapshot(platform::TH32CS_SNAPPROCESS);
    if (!valid_handle(snapshot)) throw Win32ApiError("Windows process enumeration was unavailable.");
    rows = bindings_->process_entries(snapshot);
  } catch (...) {
    failure = std::current_exception();
  }
  // When creating the snapshot threw, the handle is still 0 and there is nothing to close.
  if (valid_handle(snapshot)) {
    bool closed = false;
    try {
      closed = bindings_->close_handle(snapshot);
    } catch (...) {
      closed = false;
    }
    if (!closed) throw_caused_by(Win32ApiError("The process-enumeration handle did not close safely."), failure);
  }
  if (failure) {
    // An error of the adapter's own type leaves unchanged; a foreign one is nested, which keeps
    // its text out of the outer message.
    try {
      std::rethrow_exception(failure);
    } catch (const Win32ApiError&) {
      throw;
    } catch (...) {
      std::throw_with_nested(Win32ApiError("Windows process enumeration failed safely."));
    }
  }
  std::vector<ProcessDescriptor> processes;
  for (const auto& row : rows) {
    if (row.process_id > 0 && !row.executable_name.empty()) {
      processes.push_back({static_cast<std::int64_t>(row.process_id), row.executable_name});
    }
  }
  return processes;
}

// One bit outside READ_ONLY_PROCESS_ACCESS is enough for a refusal, while asking for fewer rights
// passes. The upper bound on process_id protects the later cast to 32 bits: 0x100000001 would
// otherwise open process 1.
NativeHandle Win32KernelApi::open_process(std::uint32_t desired_access, bool inherit_handle, std::int64_t process_id) {
  // Rights beyond reading and querying, or an inheritable handle, are never
  // asked of the system: nothing here may write to or outlive its target.
  if ((desired_access & ~READ_ONLY_PROCESS_ACCESS) != 0 || inherit_handle || process_id <= 0 ||
      process_id > 0xFFFFFFFFLL) {
    throw Win32ApiError("Windows denied process access.");
  }
  NativeHandle handle = 0;
  try {
    handle = bindings_->open_process(desired_access, false, static_cast<std::uint32_t>(process_id));
  } catch (...) {
    std::throw_with_nested(Win32ApiError("Windows denied process access."));
  }
  if (!valid_handle(handle)) throw Win32ApiError("Windows denied process access.");
  return handle;
}

std::vector<MemoryRegion> Win32KernelApi::query_regions(NativeHandle process) {
  try {
    return bindings_->query_regions(process);
  } catch (...) {
    std::throw_with_nested(Win32ApiError("Windows memory-region query failed safely."));
  }
}

// Both handlers end in a Win32ReadError, the one type that run_pass can skip over in a tolerant
// pass. An error of another type would end the pass.
void Win32KernelApi::read_process_memory(NativeHandle process, std::uintptr_t base_address, std::size_t size,
                                         std::vector<unsigned char>& buffer) {
  try {
    bindings_->read_process_memory(process, base_address, size, buffer);
  } catch (const platform::NativeCallError& error) {
    std::throw_with_nested(Win32ReadError(read_failure_reason(error.error_code)));
  } catch (...) {
    std::throw_with_nested(Win32ReadError("other"));
  }
}

std::string Win32KernelApi::query_process_image_path(NativeHandle process) {
  std::string path;
  try {
    path = bindings_->query_process_image_path(process);
  } catch (...) {
    std::throw_with_nested(Win32ApiError("Windows process-image identification failed safely."));
  }
  // This check stands outside the try block; inside it, the catch-all would wrap this error a
  // second time.
  if (!is_absolute_path(path)) throw Win32ApiError("Windows returned an invalid process-image identity.");
  return path;
}

// Turning an exception into false lets cleanup code call this while another failure is pending and
// decide itself what to report.
bool Win32KernelApi::close_handle(NativeHandle handle) {
  try {
    return bindings_->close_handle(handle);
  } catch (...) {
    return false;
  }
}

// Behind the Windows-shaped interface stand the Linux bindings, so the page kinds and error codes
// used here are the platform layer's own constants.
std::unique_ptr<Win32KernelApi> create_native_win32_kernel_api() {
  return std::make_unique<Win32KernelApi>(std::make_shared<platform::LinuxProcessBindings>());
}

// ---- Bounded reader -------------------------------------------------------

MemoryReadError::MemoryReadError(const std::string& sentence, std::optional<std::string> reason,
                                 std::optional<std::int64_t> bytes, std::optional<std::int64_t> chunks,
                                 std::optional<std::int64_t> regions)
    : std::runtime_error(progress_message(sentence, bytes, chunks, regions)),
      bytes_read(bytes),
      chunks_read(chunks),
      regions_visited(regions),
      reason(std::move(reason)) {}

// In binary units: 6 GiB in total, windows of 512 MiB, chunks of 32 MiB overlapping by 1 MiB, and
// 300 seconds. A full window takes 17 chunks, at offsets 0, 31, 62 and so on to 496 MiB, and
// counts as 528 MiB because the shared bytes are counted twice.
ReadOnlyMemoryConfig capture_memory_config() {
  ReadOnlyMemoryConfig config;
  config.max_bytes = 6442450944LL;
  config.max_region_bytes = 536870912LL;
  config.chunk_bytes = 33554432LL;
  config.overlap_bytes = 1048576LL;
  config.timeout_seconds = 300;
  config.region_filter = writable_region;
  config.stop_at_byte_ceiling = true;
  config.tolerate_unreadable_chunks = true;
  return config;
}

// The low byte of the protection holds the page kind and modifiers such as PAGE_GUARD lie above
// it, so the mask lets kinds be compared without them. Copy-on-write kinds count as writable.
bool writable_region(const MemoryRegion& region) {
  const std::uint32_t low = region.protection & 0xFF;
  return region.state == MEM_COMMIT && !(region.protection & PAGE_GUARD) &&
         (low == platform::PAGE_READWRITE || low == platform::PAGE_WRITECOPY ||
          low == platform::PAGE_EXECUTE_READWRITE || low == platform::PAGE_EXECUTE_WRITECOPY);
}

// Narrower than writable_region: mapped files, copy-on-write pages and executable pages are left
// out.
bool private_readwrite_region(const MemoryRegion& region) {
  return region.state == MEM_COMMIT && region.memory_type == MEM_PRIVATE && !(region.protection & PAGE_GUARD) &&
         (region.protection & 0xFF) == platform::PAGE_READWRITE;
}

// The limits are checked once here, so run_pass can do its arithmetic without testing them again.
WindowsReadOnlyMemory::WindowsReadOnlyMemory(WindowsKernelApi& kernel_api, ReadOnlyMemoryConfig config)
    : kernel(kernel_api), config_(std::move(config)) {
  if (config_.max_bytes <= 0 || config_.max_region_bytes <= 0 || config_.chunk_bytes <= 0) {
    throw MemoryReaderConfigError("Memory byte ceilings must be positive integers.");
  }
  // The negated form also refuses NaN, for which a plain `<= 0` test would be false.
  if (!(config_.timeout_seconds > 0)) throw MemoryReaderConfigError("timeout_seconds must be positive.");
  // run_pass advances by chunk size less overlap. With the two equal it would stand still, and
  // with a larger overlap the unsigned step would wrap.
  if (config_.overlap_bytes < 0 || config_.overlap_bytes >= config_.chunk_bytes) {
    throw MemoryReaderConfigError("overlap_bytes must be a non-negative integer smaller than chunk_bytes.");
  }
  // Empty functions get defaults so that the pass can call them without a test. region_order_key
  // stays empty and is tested before use.
  if (!config_.region_filter) config_.region_filter = [](const MemoryRegion&) { return true; };
  if (!config_.clock) config_.clock = steady_seconds;
  if (!config_.cancelled) config_.cancelled = [] { return false; };
}

// Whole names are compared, so "Game.EXE" matches "game.exe" but "game.exe.bak" does not. No match
// gives an empty list and is not an error.
std::vector<ProcessDescriptor> WindowsReadOnlyMemory::find_exact_processes(const std::string& executable_name) {
  std::vector<ProcessDescriptor> all;
  try {
    all = kernel.enumerate_processes();
  } catch (...) {
    std::throw_with_nested(MemoryReadError("Process discovery failed safely."));
  }
  const std::string wanted = case_folded(executable_name);
  std::vector<ProcessDescriptor> found;
  for (auto& process : all) {
    if (case_folded(process.executable_name) == wanted) found.push_back(std::move(process));
  }
  return found;
}

// The configured filter is asked last, so it can narrow the choice but not widen it. Under the
// capture bounds a mapping of 8 GiB is dropped whole, while one of exactly 6 GiB stays and is cut
// into windows later.
bool WindowsReadOnlyMemory::eligible(const MemoryRegion& region) const {
  const std::uint32_t low = region.protection & 0xFF;
  const bool readable = low == platform::PAGE_READONLY || low == platform::PAGE_READWRITE ||
                        low == platform::PAGE_WRITECOPY || low == platform::PAGE_EXECUTE_READ ||
                        low == platform::PAGE_EXECUTE_READWRITE || low == platform::PAGE_EXECUTE_WRITECOPY;
  // A region beyond the whole pass's ceiling could never be read to its end
  // and would spend the pass on one mapping: such a mapping is an address
  // space reservation (a sanitizer's shadow memory is terabytes), not a heap.
  return region.region_size > 0 && region.state == MEM_COMMIT && !(region.protection & PAGE_GUARD) &&
         low != PAGE_NOACCESS && readable && region.region_size <= static_cast<std::uint64_t>(config_.max_bytes) &&
         config_.region_filter(region);
}

std::vector<MemoryRegion> WindowsReadOnlyMemory::windows_of(const MemoryRegion& region) const {
  // Adjacent mappings of one kind merge into one line of /proc/<pid>/maps
  // (three 500 MiB heaps show as one of 1,500 MiB), so a region beyond the
  // cap is no sign of anything unusual: it is read as consecutive windows
  // within the cap, each bounded like a region of its own.  Consecutive
  // windows share the chunk overlap, so a pattern across a window border
  // still appears whole in one chunk.
  const auto cap = static_cast<std::uint64_t>(config_.max_region_bytes);
  if (region.region_size <= cap) return {region};
  const auto overlap = static_cast<std::uint64_t>(config_.overlap_bytes);
  // The overlap is held below the chunk size, not below the cap. Where it reaches the cap, the
  // windows simply adjoin, since the difference would be zero or wrap.
  const std::uint64_t step = cap > overlap ? cap - overlap : cap;
  std::vector<MemoryRegion> windows;
  for (std::uint64_t offset = 0;; offset += step) {
    MemoryRegion window = region;
    window.base_address = region.base_address + offset;
    window.region_size = std::min(cap, region.region_size - offset);
    windows.push_back(window);
    // Leaving before the step keeps `region_size - offset` from wrapping. A region of 1,500 MiB
    // with a cap of 512 and an overlap of 1 gives windows at 0, 511 and 1,022 MiB, the last 478
    // MiB long.
    if (offset + window.region_size >= region.region_size) break;
  }
  return windows;
}

// Progress of one pass, kept outside run_pass so that visit_regions can read it afterwards. The
// region counts are of windows, not of whole mappings, and overlapping bytes are counted each time
// they are read.
struct WindowsReadOnlyMemory::Pass {
  std::int64_t bytes = 0;
  std::int64_t chunks = 0;
  std::int64_t regions = 0;
  std::size_t eligible_regions = 0;
  std::optional<std::string> first_failure_reason;
  bool any_failure = false;
  std::vector<unsigned char> buffer;
};

// on_chunk sees the pass's own buffer, which the next read overwrites, so it must copy what it
// wants to keep. What it throws goes through the same cleanup as a read error. With `strict` a
// failed or short read ends the pass.
template <typename OnChunk>
void WindowsReadOnlyMemory::run_pass(const ProcessDescriptor& process, bool strict, Pass& pass,
                                     const OnChunk& on_chunk) {
  if (process.process_id <= 0) throw MemoryReadError("The process identity was invalid.");
  // The clock starts before the process is opened, so opening and the region query count towards
  // the time limit.
  const double started = config_.clock();
  NativeHandle handle = 0;
  try {
    handle = kernel.open_process(READ_ONLY_PROCESS_ACCESS, false, process.process_id);
  } catch (const Win32ApiError&) {
    std::throw_with_nested(MemoryReadError("Windows denied read-only process access.", "access_denied"));
  }
  if (!valid_handle(handle)) throw MemoryReadError("Windows denied read-only process access.");

  // Runs between reads and cannot cut one short, so the limit may be overrun by the chunk in
  // progress. Cancellation is tested first and wins when both apply.
  const auto interrupted = [&] {
    if (config_.cancelled()) {
      throw MemoryReadError("The process read was cancelled.", std::nullopt, pass.bytes, pass.chunks, pass.regions);
    }
    if (config_.clock() - started > config_.timeout_seconds) {
      throw MemoryReadError("The process read timed out.", std::nullopt, pass.bytes, pass.chunks, pass.regions);
    }
  };

  std::exception_ptr failure;
  try {
    std::vector<MemoryRegion> chosen;
    for (const auto& region : kernel.query_regions(handle)) {
      if (eligible(region)) chosen.push_back(region);
    }
    // Sorting comes before cutting, which keeps the windows of one region together and in address
    // order; equal keys keep the query order. The order matters under a byte ceiling, because it
    // decides what is read before the pass stops.
    if (config_.region_order_key) {
      std::stable_sort(chosen.begin(), chosen.end(), [&](const MemoryRegion& a, const MemoryRegion& b) {
        return config_.region_order_key(a) < config_.region_order_key(b);
      });
    }
    std::vector<MemoryRegion> regions;
    for (const auto& region : chosen) {
      for (const auto& window : windows_of(region)) regions.push_back(window);
    }
    pass.eligible_regions = regions.size();
    const auto chunk_bytes = static_cast<std::uint64_t>(config_.chunk_bytes);
    const auto overlap = static_cast<std::uint64_t>(config_.overlap_bytes);
    bool ceiling_reached = false;
    for (const auto& region : regions) {
      ++pass.regions;
      interrupted();
      std::uint64_t offset = 0;
      while (offset < region.region_size) {
        interrupted();
        const std::uint64_t size = std::min<std::uint64_t>(chunk_bytes, region.region_size - offset);
        // The planned size is tested before the read, and a chunk that would cross the ceiling is
        // not trimmed to fit. With a ceiling of 100, chunks of 40 and no overlap, the pass stops
        // at 80.
        if (static_cast<std::uint64_t>(pass.bytes) + size > static_cast<std::uint64_t>(config_.max_bytes)) {
          if (config_.stop_at_byte_ceiling) {
            // The break leaves just the chunk loop; the flag carries the stop to the region loop.
            ceiling_reached = true;
            break;
          }
          throw MemoryReadError("The process read exceeded its byte ceiling.");
        }
        const std::uintptr_t address = region.base_address + offset;
        if (strict) {
          kernel.read_process_memory(handle, address, size, pass.buffer);
          // A short buffer without an exception would leave a silent gap in a pass that promises
          // complete chunks.
          if (pass.buffer.size() != size) {
            throw MemoryReadError("A process-memory read was partial or interrupted.", "partial_copy");
          }
          // The counts rise after the callback returns, so they cover chunks it has fully
          // accepted.
          on_chunk(address, pass.buffer);
          pass.bytes += static_cast<std::int64_t>(size);
          ++pass.chunks;
        } else {
          bool read = true;
          try {
            kernel.read_process_memory(handle, address, size, pass.buffer);
          } catch (const Win32ReadError& error) {
            // The offset still advances as planned, and the next chunk may yet recover the bytes
            // it shares with this one.
            read = false;
            if (!pass.any_failure) pass.first_failure_reason = error.reason;
            pass.any_failure = true;
          }
          // A shorter result is left out of the counts; a partial one of at least 8 bytes goes on
          // with its real length.
          if (read && pass.buffer.size() >= 8) {
            on_chunk(address, pass.buffer);
            pass.bytes += static_cast<std::int64_t>(pass.buffer.size());
            ++pass.chunks;
          }
        }
        // With a region of 100, chunks of 40 and an overlap of 10, the offsets are 0, 30 and 60.
        // Without this exit a further chunk at 90 would hold 10 bytes, advance by zero and repeat
        // forever.
        if (offset + size >= region.region_size) break;
        offset += size - overlap;
      }
      if (ceiling_reached) break;
    }
    // A tolerant pass that read nothing at all from readable regions found
    // nothing because it could not look, not because nothing was there.
    if (!strict && !ceiling_reached && pass.eligible_regions > 0 && pass.bytes == 0) {
      // The reason is that of the first failed read, and is absent when reads merely came back too
      // short.
      throw MemoryReadError("The process read failed safely.", pass.first_failure_reason);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Scrubbing and closing come before the rethrow, so they happen whatever ended the pass. A
  // normal return therefore also tells the caller that the handle was closed.
  scrub(pass.buffer);
  if (!kernel.close_handle(handle)) {
    throw_caused_by(MemoryReadError("The process handle did not close safely."), failure);
  }
  if (!failure) return;
  try {
    // A MemoryReadError keeps its counts and reason by passing unchanged. Win32ReadError needs its
    // own handler ahead of the general one, or its reason would be lost from the outer error.
    std::rethrow_exception(failure);
  } catch (const MemoryReadError&) {
    throw;
  } catch (const Win32ReadError& error) {
    std::throw_with_nested(MemoryReadError("The process read failed safely.", error.reason));
  } catch (...) {
    std::throw_with_nested(MemoryReadError("The process read failed safely."));
  }
}

// Whether unreadable chunks are skipped follows the configuration here. The span points into the
// pass's buffer and is valid only during the call.
std::int64_t WindowsReadOnlyMemory::visit_regions(const ProcessDescriptor& process, const ChunkVisitor& visitor) {
  if (!visitor) throw MemoryReaderConfigError("Memory chunk visitor must be callable.");
  Pass pass;
  run_pass(process, !config_.tolerate_unreadable_chunks, pass,
           [&](std::uintptr_t, const std::vector<unsigned char>& bytes) {
             visitor(std::span<const unsigned char>(bytes.data(), bytes.size()));
           });
  return pass.bytes;
}

// Strict whatever tolerate_unreadable_chunks says, though stop_at_byte_ceiling can still end the
// list early. The chunks are copies that belong to the caller, and bytes in an overlap appear in
// both neighbours, each with its own base address.
std::vector<MemoryChunk> WindowsReadOnlyMemory::read_regions(const ProcessDescriptor& process) {
  Pass pass;
  std::vector<MemoryChunk> chunks;
  run_pass(process, true, pass, [&](std::uintptr_t address, const std::vector<unsigned char>& bytes) {
    chunks.push_back({address, bytes});
  });
  return chunks;
}

}  // namespace tovrin
