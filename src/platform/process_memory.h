// The operating-system calls behind the read-only collection capture: list
// processes, open one for reading, walk its address space, read bytes, name
// its executable file and close handles.  Nothing here writes to, stops,
// signals or attaches to another process.
//
// The vocabulary is Windows' (the game is a Windows program): handles,
// MEMORY_BASIC_INFORMATION-style regions and Windows error codes, so the
// adapter above (deckworks/memory_reader) reads the same on every system.
// LinuxProcessBindings serves a game that runs under Wine or Proton as a
// Linux process (/proc and process_vm_readv); FakeProcessBindings scripts
// processes and faults for tests and records every call.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tovrin::platform {

using NativeHandle = std::uintptr_t;  // 0 is the null handle

inline constexpr NativeHandle INVALID_HANDLE_VALUE = ~NativeHandle{0};
inline constexpr std::uint32_t TH32CS_SNAPPROCESS = 2;

inline constexpr std::uint32_t PROCESS_VM_READ = 0x0010;
inline constexpr std::uint32_t PROCESS_QUERY_INFORMATION = 0x0400;

inline constexpr std::uint32_t MEM_COMMIT = 0x1000;
inline constexpr std::uint32_t MEM_RESERVE = 0x2000;
inline constexpr std::uint32_t MEM_FREE = 0x10000;
inline constexpr std::uint32_t MEM_PRIVATE = 0x20000;
inline constexpr std::uint32_t MEM_MAPPED = 0x40000;
inline constexpr std::uint32_t MEM_IMAGE = 0x1000000;

inline constexpr std::uint32_t PAGE_NOACCESS = 0x01;
inline constexpr std::uint32_t PAGE_READONLY = 0x02;
inline constexpr std::uint32_t PAGE_READWRITE = 0x04;
inline constexpr std::uint32_t PAGE_WRITECOPY = 0x08;
inline constexpr std::uint32_t PAGE_EXECUTE = 0x10;
inline constexpr std::uint32_t PAGE_EXECUTE_READ = 0x20;
inline constexpr std::uint32_t PAGE_EXECUTE_READWRITE = 0x40;
inline constexpr std::uint32_t PAGE_EXECUTE_WRITECOPY = 0x80;
inline constexpr std::uint32_t PAGE_GUARD = 0x100;

// Windows error codes that a failed read carries.
inline constexpr std::uint32_t ERROR_ACCESS_DENIED = 5;
inline constexpr std::uint32_t ERROR_INVALID_HANDLE = 6;
inline constexpr std::uint32_t ERROR_PARTIAL_COPY = 299;
inline constexpr std::uint32_t ERROR_INVALID_ADDRESS = 487;
inline constexpr std::uint32_t ERROR_NOACCESS = 998;

struct NativeProcessEntry {
  std::uint32_t process_id = 0;
  std::string executable_name;  // file name without folder
};

struct MemoryRegion {
  std::uintptr_t base_address = 0;
  std::uintptr_t region_size = 0;
  std::uint32_t state = 0;
  std::uint32_t protection = 0;
  std::uint32_t memory_type = 0;  // 0 when the system does not report it
  bool operator==(const MemoryRegion&) const = default;
};

// A native call that failed, with the Windows error code when there is one.
class NativeCallError : public std::runtime_error {
 public:
  NativeCallError(const std::string& what, std::optional<std::uint32_t> error_code)
      : std::runtime_error(what), error_code(error_code) {}
  std::optional<std::uint32_t> error_code;
};

// One native call per operation; plain values out, NativeCallError on a
// failure.  `open_process` returns 0 when the system refuses.
class Win32Bindings {
 public:
  virtual ~Win32Bindings() = default;
  virtual NativeHandle create_process_snapshot(std::uint32_t flags) = 0;
  virtual std::vector<NativeProcessEntry> process_entries(NativeHandle snapshot) = 0;
  virtual NativeHandle open_process(std::uint32_t desired_access, bool inherit_handle, std::uint32_t process_id) = 0;
  virtual std::vector<MemoryRegion> query_regions(NativeHandle process) = 0;
  // Reads `size` bytes at `base_address` into `buffer` (resized to the bytes
  // read).  A read of fewer bytes than asked fails with ERROR_PARTIAL_COPY,
  // as Windows' ReadProcessMemory does.
  virtual void read_process_memory(NativeHandle process, std::uintptr_t base_address, std::size_t size,
                                   std::vector<unsigned char>& buffer) = 0;
  virtual std::string query_process_image_path(NativeHandle process) = 0;
  virtual bool close_handle(NativeHandle handle) = 0;
};

// /proc and process_vm_readv.  A process handle binds the process id and
// its start time, so a process that ended and whose id was reused is never
// read; the handle keeps /proc/<pid>/mem open read-only, which proves read
// access without attaching to or stopping the process.
class LinuxProcessBindings : public Win32Bindings {
 public:
  explicit LinuxProcessBindings(std::string proc_root = "/proc");
  ~LinuxProcessBindings() override;

  NativeHandle create_process_snapshot(std::uint32_t flags) override;
  std::vector<NativeProcessEntry> process_entries(NativeHandle snapshot) override;
  NativeHandle open_process(std::uint32_t desired_access, bool inherit_handle, std::uint32_t process_id) override;
  std::vector<MemoryRegion> query_regions(NativeHandle process) override;
  void read_process_memory(NativeHandle process, std::uintptr_t base_address, std::size_t size,
                           std::vector<unsigned char>& buffer) override;
  std::string query_process_image_path(NativeHandle process) override;
  bool close_handle(NativeHandle handle) override;

  // Handles given out and not yet closed (snapshots and processes).
  std::size_t open_handles();

 private:
  struct OpenProcess {
    std::uint32_t process_id = 0;
    std::string start_time;
    std::string name;
    int mem_fd = -1;
  };
  const OpenProcess& process_of(NativeHandle handle);
  std::string proc_root_;
  std::mutex mutex_;
  NativeHandle next_handle_ = 0x100;
  std::map<NativeHandle, std::vector<NativeProcessEntry>> snapshots_;
  std::map<NativeHandle, OpenProcess> processes_;
};

// The process name /proc gives: `comm` when it is an ".exe" name (Wine
// names the game "MTGA.exe"), else the base name of argv[0] (either slash),
// else `comm`.
std::string linux_process_name(const std::string& comm, const std::string& cmdline);

// The Windows region of one /proc/<pid>/maps line; nullopt for a line that
// does not parse.
std::optional<MemoryRegion> region_of_maps_line(const std::string& line);

// Scripted processes and faults; every call is appended to `calls` as
// "<operation> <argument>".
class FakeProcessBindings : public Win32Bindings {
 public:
  struct Process {
    std::uint32_t process_id = 0;
    std::string executable_name;
    std::vector<MemoryRegion> regions;
    std::string image_path;
    // Bytes of a region by its base; absent bytes read as the region's
    // base address repeated.
    std::map<std::uintptr_t, std::vector<unsigned char>> contents;
  };

  std::vector<Process> processes;
  std::vector<std::string> calls;

  // Faults.
  bool snapshot_fails = false;
  NativeHandle snapshot_handle = 0x10;
  bool entries_fail = false;
  bool snapshot_close_fails = false;
  bool open_returns_null = false;
  bool process_close_fails = false;
  bool regions_fail = false;
  std::optional<std::string> image_path_override;
  bool image_path_fails = false;
  // Reads at these addresses fail with the code (nullopt: no code).
  std::map<std::uintptr_t, std::optional<std::uint32_t>> failing_reads;
  // Reads at these addresses return only this many bytes (no failure).
  std::map<std::uintptr_t, std::size_t> short_reads;
  // Called after each read, e.g. to change the scripted processes.
  std::function<void(std::uintptr_t)> after_read;

  std::size_t open_handles() const { return open_.size(); }

  NativeHandle create_process_snapshot(std::uint32_t flags) override;
  std::vector<NativeProcessEntry> process_entries(NativeHandle snapshot) override;
  NativeHandle open_process(std::uint32_t desired_access, bool inherit_handle, std::uint32_t process_id) override;
  std::vector<MemoryRegion> query_regions(NativeHandle process) override;
  void read_process_memory(NativeHandle process, std::uintptr_t base_address, std::size_t size,
                           std::vector<unsigned char>& buffer) override;
  std::string query_process_image_path(NativeHandle process) override;
  bool close_handle(NativeHandle handle) override;

 private:
  const Process* process_of(NativeHandle handle) const;
  NativeHandle next_handle_ = 0x1000;
  std::map<NativeHandle, std::uint32_t> open_;
};

}  // namespace tovrin::platform
