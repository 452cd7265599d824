// Reading the running game's memory read-only, in bounded chunks, for the
// collection capture.  Two layers: Win32KernelApi turns every failure of the
// native calls (platform/process_memory) into one of its own errors with a
// fixed message; WindowsReadOnlyMemory chooses the readable regions of one
// process and hands each chunk to a visitor, keeping nothing after it
// returns, under a byte ceiling, a time limit and cancellation.  No message
// carries an address, process bytes or text from the system.
//
// The guarded acquisition drives the reader; the capture composition builds
// both through create_native_win32_kernel_api.
#pragma once

#include "platform/process_memory.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace tovrin {

using platform::MemoryRegion;
using platform::NativeHandle;

inline constexpr std::uint32_t PROCESS_VM_READ = platform::PROCESS_VM_READ;
inline constexpr std::uint32_t PROCESS_QUERY_INFORMATION = platform::PROCESS_QUERY_INFORMATION;
inline constexpr std::uint32_t READ_ONLY_PROCESS_ACCESS = PROCESS_VM_READ | PROCESS_QUERY_INFORMATION;

struct ProcessDescriptor {
  std::int64_t process_id = 0;
  std::string executable_name;
  bool operator==(const ProcessDescriptor&) const = default;
};

// A failure of enumeration, process access, region query or image
// identification.
class Win32ApiError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A failed memory read, with its reason category ("access_denied",
// "invalid_handle", "partial_copy", "invalid_address", "page_inaccessible"
// or "other").
class Win32ReadError : public Win32ApiError {
 public:
  explicit Win32ReadError(std::string reason);
  std::string reason;
};

// The reason category of a Windows error code.
std::string read_failure_reason(std::optional<std::uint32_t> windows_error_code);

// What the reader needs of the kernel.
class WindowsKernelApi {
 public:
  virtual ~WindowsKernelApi() = default;
  virtual std::vector<ProcessDescriptor> enumerate_processes() = 0;
  virtual NativeHandle open_process(std::uint32_t desired_access, bool inherit_handle, std::int64_t process_id) = 0;
  virtual std::vector<MemoryRegion> query_regions(NativeHandle process) = 0;
  virtual void read_process_memory(NativeHandle process, std::uintptr_t base_address, std::size_t size,
                                   std::vector<unsigned char>& buffer) = 0;
  virtual std::string query_process_image_path(NativeHandle process) = 0;
  virtual bool close_handle(NativeHandle handle) = 0;
};

class Win32KernelApi : public WindowsKernelApi {
 public:
  explicit Win32KernelApi(std::shared_ptr<platform::Win32Bindings> bindings);

  // Processes in snapshot order, without the idle process and nameless rows.
  std::vector<ProcessDescriptor> enumerate_processes() override;
  // A valid handle; only the read and query rights, never inheritable.
  NativeHandle open_process(std::uint32_t desired_access, bool inherit_handle, std::int64_t process_id) override;
  std::vector<MemoryRegion> query_regions(NativeHandle process) override;
  void read_process_memory(NativeHandle process, std::uintptr_t base_address, std::size_t size,
                           std::vector<unsigned char>& buffer) override;
  // An absolute path.
  std::string query_process_image_path(NativeHandle process) override;
  // Never fails: a failure counts as false.
  bool close_handle(NativeHandle handle) override;

 private:
  std::shared_ptr<platform::Win32Bindings> bindings_;
};

// A new adapter over the system's own process calls.
std::unique_ptr<Win32KernelApi> create_native_win32_kernel_api();

struct MemoryChunk {
  std::uintptr_t base_address = 0;
  std::vector<unsigned char> data;
};

// Every failure of a pass: a sentence, progress counts where they are known
// and the read's reason category.
class MemoryReadError : public std::runtime_error {
 public:
  explicit MemoryReadError(const std::string& sentence, std::optional<std::string> reason = std::nullopt,
                           std::optional<std::int64_t> bytes_read = std::nullopt,
                           std::optional<std::int64_t> chunks_read = std::nullopt,
                           std::optional<std::int64_t> regions_visited = std::nullopt);
  std::optional<std::int64_t> bytes_read;
  std::optional<std::int64_t> chunks_read;
  std::optional<std::int64_t> regions_visited;
  std::optional<std::string> reason;
};

// The memory reader's own configuration errors.
class MemoryReaderConfigError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

using RegionPredicate = std::function<bool(const MemoryRegion&)>;
using ChunkVisitor = std::function<void(std::span<const unsigned char>)>;

struct ReadOnlyMemoryConfig {
  std::int64_t max_bytes = 0;
  std::int64_t max_region_bytes = 0;  // a larger region is read as windows of at most this
  std::int64_t chunk_bytes = 0;
  double timeout_seconds = 0;
  std::function<double()> clock;    // monotonic seconds; default the steady clock
  std::function<bool()> cancelled;  // default never
  RegionPredicate region_filter;    // default every region
  std::int64_t overlap_bytes = 0;
  std::function<std::uintptr_t(const MemoryRegion&)> region_order_key;  // default query order
  bool stop_at_byte_ceiling = false;
  bool tolerate_unreadable_chunks = false;
};

// The bounds the collection capture reads with.
ReadOnlyMemoryConfig capture_memory_config();

bool writable_region(const MemoryRegion& region);
bool private_readwrite_region(const MemoryRegion& region);

class WindowsReadOnlyMemory {
 public:
  WindowsReadOnlyMemory(WindowsKernelApi& kernel, ReadOnlyMemoryConfig config);

  // Processes whose executable name equals `executable_name` under Unicode
  // case folding, in enumeration order.
  std::vector<ProcessDescriptor> find_exact_processes(const std::string& executable_name);

  // One streaming pass; the visitor sees each chunk's bytes only.  Returns
  // the bytes handed to it.
  std::int64_t visit_regions(const ProcessDescriptor& process, const ChunkVisitor& visitor);

  // The collecting pass: every chunk with its address, always strict.
  std::vector<MemoryChunk> read_regions(const ProcessDescriptor& process);

  WindowsKernelApi& kernel;

 private:
  struct Pass;
  template <typename OnChunk>
  void run_pass(const ProcessDescriptor& process, bool strict, Pass& pass, const OnChunk& on_chunk);
  bool eligible(const MemoryRegion& region) const;
  // The region, or its consecutive windows within max_region_bytes.
  std::vector<MemoryRegion> windows_of(const MemoryRegion& region) const;
  ReadOnlyMemoryConfig config_;
};

}  // namespace tovrin
