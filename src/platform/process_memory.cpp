/*
 * Offers Linux processes through calls and error codes in the style of the Windows process API,
 * built on the text files in /proc and on process_vm_readv. A caller lists processes from a
 * snapshot or opens one by its id, uses the handle to query and read, and gives it back with
 * close_handle. The Linux class keeps snapshots and open processes in two tables behind one mutex,
 * and checks a process's start time on later use so that a reused pid is not taken for the old
 * process. The fake answers the same calls from scripted data and logs them in `calls`.
 */
#include "platform/process_memory.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <dirent.h>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

namespace tovrin::platform {
namespace {

// open_process refuses a request with a bit outside this mask; asking for just one of the two
// rights is accepted.
constexpr std::uint32_t READ_AND_QUERY = PROCESS_VM_READ | PROCESS_QUERY_INFORMATION;
constexpr std::size_t MAX_CMDLINE_BYTES = 4096;
// A maps text that reaches this size counts as cut off, and query_regions throws rather than
// return a list that merely looks complete.
constexpr std::size_t MAX_MAPS_BYTES = 64u * 1024u * 1024u;

// Reads at most `limit` bytes of a /proc file; nullopt when it cannot be
// opened.  /proc files report no size, so they are read until their end.
std::optional<std::string> read_proc_file(const std::string& path, std::size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char block[8192];
  while (text.size() < limit) {
    // The smaller of the two sizes keeps the last block from carrying the text past the limit.
    const ssize_t got = ::read(fd, block, std::min(sizeof block, limit - text.size()));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(block, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

std::string base_name(const std::string& path) {
  // Both separators count, since a command line may hold a Windows path: "C:\g\app.exe" gives
  // "app.exe". A path that ends in a separator gives an empty name.
  const auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool ends_with_exe(const std::string& name) {
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  // tolower is undefined for negative values, so a char is made unsigned first.
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".exe";
}

bool same_name_ignoring_case(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Field 22 of /proc/<pid>/stat: the start time in clock ticks since boot.
// The command name (field 2) may hold blanks and parentheses, so fields are
// counted after its last ")".
std::optional<std::string> start_time_of(const std::string& proc_root, std::uint32_t pid) {
  const auto stat = read_proc_file(proc_root + "/" + std::to_string(pid) + "/stat", 4096);
  if (!stat) return std::nullopt;
  const auto close_paren = stat->rfind(')');
  if (close_paren == std::string::npos) return std::nullopt;
  std::size_t pos = close_paren + 1;
  // Counting starts at the command name, so in "7 (a b) S 1" the token "S" becomes field 3.
  int field = 2;
  std::string value;
  while (pos < stat->size()) {
    while (pos < stat->size() && (*stat)[pos] == ' ') ++pos;
    const auto end = stat->find(' ', pos);
    const std::string token = stat->substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    ++field;
    // Left as text, because callers compare start times for equality and do no arithmetic with
    // them.
    if (field == 22) return token;
    if (end == std::string::npos) break;
    pos = end;
  }
  return std::nullopt;
}

std::string process_name_of(const std::string& proc_root, std::uint32_t pid) {
  const std::string folder = proc_root + "/" + std::to_string(pid);
  // A file that cannot be opened counts as empty, so a process that ends during the listing yields
  // an empty or partial name instead of an error.
  std::string comm = read_proc_file(folder + "/comm", 256).value_or("");
  while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\r')) comm.pop_back();
  const std::string cmdline = read_proc_file(folder + "/cmdline", MAX_CMDLINE_BYTES).value_or("");
  return linux_process_name(comm, cmdline);
}

// 0 stands for an error with no counterpart here; fail_read then throws without a code.
std::uint32_t windows_code_of_errno(int error) {
  switch (error) {
    case EPERM:
    case EACCES: return ERROR_ACCESS_DENIED;
    case ESRCH: return ERROR_INVALID_HANDLE;
    case EFAULT: return ERROR_INVALID_ADDRESS;
    case EIO: return ERROR_NOACCESS;
    default: return 0;
  }
}

[[noreturn]] void fail_read(int error) {
  const std::uint32_t code = windows_code_of_errno(error);
  throw NativeCallError("process_vm_readv failed", code ? std::optional<std::uint32_t>(code) : std::nullopt);
}

}  // namespace

// The kernel cuts comm to 15 characters, so "LongGameName.exe" arrives as "LongGameName.ex" and
// fails the first test; its full name then comes from argv[0]. A process with an empty command
// line, such as a kernel thread, keeps its comm.
std::string linux_process_name(const std::string& comm, const std::string& cmdline) {
  if (ends_with_exe(comm)) return comm;
  const std::string argv0 = cmdline.substr(0, cmdline.find('\0'));
  const std::string from_argv = base_name(argv0);
  if (!from_argv.empty()) return from_argv;
  return comm;
}

// Translates one line of a maps file into Windows terms. "00400000-00452000 r-xp 00000000 08:02 17
// /usr/bin/app" gives base 0x400000, size 0x52000, committed, PAGE_EXECUTE_READ and MEM_MAPPED. A
// line that does not parse gives nullopt.
std::optional<MemoryRegion> region_of_maps_line(const std::string& line) {
  // start-end perms offset dev inode [path]
  const auto dash = line.find('-');
  const auto space = line.find(' ');
  // The first dash has to lie inside the address range; one found after the first blank belongs to
  // the permissions or a later field.
  if (dash == std::string::npos || space == std::string::npos || dash > space) return std::nullopt;
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
  if (std::from_chars(line.data(), line.data() + dash, start, 16).ec != std::errc{}) return std::nullopt;
  if (std::from_chars(line.data() + dash + 1, line.data() + space, end, 16).ec != std::errc{}) return std::nullopt;
  // The length test guarantees the four permission characters that are indexed below. The end
  // address is exclusive, so equal addresses give a size of 0.
  if (end < start || line.size() < space + 5) return std::nullopt;
  const std::string perms = line.substr(space + 1, 4);
  std::size_t pos = space + 5;
  for (int skip = 0; skip < 3; ++skip) {  // offset, device, inode
    while (pos < line.size() && line[pos] == ' ') ++pos;
    while (pos < line.size() && line[pos] != ' ') ++pos;
  }
  while (pos < line.size() && line[pos] == ' ') ++pos;
  const std::string path = line.substr(pos);

  MemoryRegion region;
  region.base_address = start;
  region.region_size = end - start;
  const bool r = perms[0] == 'r';
  const bool w = perms[1] == 'w';
  const bool x = perms[2] == 'x';
  const bool shared = perms[3] == 's';
  // A mapping with no rights at all is address space set aside, which is reported as reserved
  // rather than committed.
  if (!r && !w && !x) {
    region.state = MEM_RESERVE;
    region.protection = PAGE_NOACCESS;
  } else {
    region.state = MEM_COMMIT;
    if (r && w) region.protection = x ? PAGE_EXECUTE_READWRITE : PAGE_READWRITE;
    else if (r) region.protection = x ? PAGE_EXECUTE_READ : PAGE_READONLY;
    else if (x) region.protection = PAGE_EXECUTE;
    else region.protection = PAGE_NOACCESS;  // write-only has no Windows form
  }
  const bool kernel_page = path == "[vvar]" || path == "[vvar_vclock]" || path == "[vsyscall]";
  // Reading device memory may fail or have side effects, so such mappings are reported as not
  // accessible whatever their permissions say. /dev/zero and /dev/shm are left out because they
  // hold ordinary memory.
  const bool device = path.rfind("/dev/", 0) == 0 && path.rfind("/dev/zero", 0) != 0 && path.rfind("/dev/shm/", 0) != 0;
  // Comes after the permissions were translated, so it overrides them; the state stays as it was.
  if (kernel_page || device) region.protection = PAGE_NOACCESS;
  // Bracketed names such as [heap] and [stack] have no file behind them and count as anonymous.
  // Private memory must be both anonymous and unshared, so a private mapping of a file is still
  // MEM_MAPPED.
  const bool anonymous = path.empty() || path.front() == '[' || path.rfind("/dev/zero", 0) == 0;
  region.memory_type = (anonymous && !shared) ? MEM_PRIVATE : MEM_MAPPED;
  return region;
}

LinuxProcessBindings::LinuxProcessBindings(std::string proc_root) : proc_root_(std::move(proc_root)) {}

// Closes the descriptors of handles that were not given back; snapshots hold plain memory and need
// no such step.
LinuxProcessBindings::~LinuxProcessBindings() {
  for (auto& [handle, process] : processes_) {
    if (process.mem_fd >= 0) ::close(process.mem_fd);
  }
}

NativeHandle LinuxProcessBindings::create_process_snapshot(std::uint32_t flags) {
  if (!(flags & TH32CS_SNAPPROCESS)) return INVALID_HANDLE_VALUE;
  DIR* dir = ::opendir(proc_root_.c_str());
  if (!dir) return INVALID_HANDLE_VALUE;
  std::vector<NativeProcessEntry> entries;
  while (const dirent* entry = ::readdir(dir)) {
    std::uint32_t pid = 0;
    const char* name = entry->d_name;
    const char* name_end = name + std::strlen(name);
    // The whole name has to be a number: "123" passes, while "self" and "12a" are skipped. A
    // number too large for the type leaves pid at 0 and is skipped too.
    if (std::from_chars(name, name_end, pid).ptr != name_end || pid == 0) continue;
    NativeProcessEntry row{pid, process_name_of(proc_root_, pid)};
    entries.push_back(std::move(row));
  }
  ::closedir(dir);
  // Taken after the walk through /proc, so that slow part does not hold up other threads.
  std::lock_guard lock(mutex_);
  // Snapshots and processes draw from the same counter, so a number names one or the other, and
  // close_handle can search both tables without confusion.
  const NativeHandle handle = next_handle_++;
  snapshots_[handle] = std::move(entries);
  return handle;
}

std::vector<NativeProcessEntry> LinuxProcessBindings::process_entries(NativeHandle snapshot) {
  std::lock_guard lock(mutex_);
  const auto found = snapshots_.find(snapshot);
  if (found == snapshots_.end()) throw NativeCallError("no such snapshot", ERROR_INVALID_HANDLE);
  return found->second;
}

NativeHandle LinuxProcessBindings::open_process(std::uint32_t desired_access, bool inherit_handle,
                                                std::uint32_t process_id) {
  // Only the rights to read and to query are ever granted, and no handle is
  // inheritable: a capture must not be able to write to the game.
  if ((desired_access & ~READ_AND_QUERY) != 0 || inherit_handle || process_id == 0) return 0;
  // The start time is read on both sides of the open. If the process ended and its pid went to
  // another in between, the values differ and the descriptor is dropped; without the second
  // reading the handle could pair one process's identity with another's memory file.
  const auto start_time = start_time_of(proc_root_, process_id);
  if (!start_time) return 0;
  const std::string mem = proc_root_ + "/" + std::to_string(process_id) + "/mem";
  // The kernel checks our right to access the process when this file is opened, so a refusal shows
  // here as a null handle and not at the first read.
  const int fd = ::open(mem.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  if (start_time_of(proc_root_, process_id) != start_time) {
    ::close(fd);
    return 0;
  }
  std::lock_guard lock(mutex_);
  const NativeHandle handle = next_handle_++;
  processes_[handle] = OpenProcess{process_id, *start_time, process_name_of(proc_root_, process_id), fd};
  return handle;
}

// Finds the entry for a handle and confirms that the same process still runs. The reference points
// into the table and is used after the lock is released, so a handle must not be closed while
// another call is working with it.
const LinuxProcessBindings::OpenProcess& LinuxProcessBindings::process_of(NativeHandle handle) {
  std::lock_guard lock(mutex_);
  const auto found = processes_.find(handle);
  if (found == processes_.end()) throw NativeCallError("no such process handle", ERROR_INVALID_HANDLE);
  // A process that is gone has no stat file, and the missing value differs from the stored one. A
  // reused pid gives a different start time, so both cases end in the same error.
  if (start_time_of(proc_root_, found->second.process_id) != found->second.start_time) {
    throw NativeCallError("the process ended", ERROR_INVALID_HANDLE);
  }
  return found->second;
}

std::vector<MemoryRegion> LinuxProcessBindings::query_regions(NativeHandle process) {
  const OpenProcess& target = process_of(process);
  const auto maps = read_proc_file(proc_root_ + "/" + std::to_string(target.process_id) + "/maps", MAX_MAPS_BYTES);
  if (!maps) throw NativeCallError("maps unreadable", ERROR_ACCESS_DENIED);
  if (maps->size() >= MAX_MAPS_BYTES) throw NativeCallError("maps too large", std::nullopt);
  std::vector<MemoryRegion> regions;
  std::size_t pos = 0;
  while (pos < maps->size()) {
    auto end = maps->find('\n', pos);
    // The last line may come without a newline; it then runs to the end of the text.
    if (end == std::string::npos) end = maps->size();
    if (auto region = region_of_maps_line(maps->substr(pos, end - pos))) regions.push_back(*region);
    pos = end + 1;
  }
  return regions;
}

// On success the buffer holds exactly `size` bytes. When an exception is thrown from the loop or
// after it, the buffer has been cut to the bytes that did arrive, so its size tells a caller how
// much is usable.
void LinuxProcessBindings::read_process_memory(NativeHandle process, std::uintptr_t base_address, std::size_t size,
                                               std::vector<unsigned char>& buffer) {
  const OpenProcess& target = process_of(process);
  buffer.resize(size);
  std::size_t done = 0;
  while (done < size) {
    iovec local{buffer.data() + done, size - done};
    iovec remote{reinterpret_cast<void*>(base_address + done), size - done};
    const ssize_t got = ::process_vm_readv(static_cast<pid_t>(target.process_id), &local, 1, &remote, 1, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Kept before the resize and the throw, which may change errno.
      const int error = errno;
      buffer.resize(done);
      // If 4096 of 8192 bytes have arrived and the next call faults, the caller gets those 4096
      // and ERROR_PARTIAL_COPY. A fault before the first byte goes to fail_read and becomes
      // ERROR_INVALID_ADDRESS.
      if (done > 0 && error == EFAULT) throw NativeCallError("partial read", ERROR_PARTIAL_COPY);
      fail_read(error);
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  buffer.resize(done);
  if (done < size) throw NativeCallError("partial read", ERROR_PARTIAL_COPY);
}

std::string LinuxProcessBindings::query_process_image_path(NativeHandle process) {
  const OpenProcess& target = process_of(process);
  const std::string folder = proc_root_ + "/" + std::to_string(target.process_id);
  const auto maps = read_proc_file(folder + "/maps", MAX_MAPS_BYTES);
  if (!maps) throw NativeCallError("maps unreadable", ERROR_ACCESS_DENIED);
  // Wine maps the game's PE file into the process: the one file mapping of
  // that name is the image.
  std::vector<std::string> images;
  std::size_t pos = 0;
  while (pos < maps->size()) {
    auto end = maps->find('\n', pos);
    if (end == std::string::npos) end = maps->size();
    const std::string line = maps->substr(pos, end - pos);
    pos = end + 1;
    // The fields before the path hold no slash, so the first blank followed by one marks where it
    // starts. The rest of the line is taken whole, which keeps blanks inside the path.
    const auto slash = line.find(" /");
    if (slash == std::string::npos) continue;
    const std::string path = line.substr(line.find_first_not_of(' ', slash));
    if (!same_name_ignoring_case(base_name(path), target.name)) {
      // The kernel adds this 10-character ending when a mapped file has been unlinked. A deleted
      // image is reported at once, as its path no longer leads to the file that is running.
      if (path.size() > 10 && path.compare(path.size() - 10, 10, " (deleted)") == 0 &&
          same_name_ignoring_case(base_name(path.substr(0, path.size() - 10)), target.name)) {
        throw NativeCallError("the image file was deleted", std::nullopt);
      }
      continue;
    }
    // A file usually has several lines, one for each part mapped with its own permissions, so
    // equal paths are counted once.
    if (std::find(images.begin(), images.end(), path) == images.end()) images.push_back(path);
  }
  if (images.size() == 1) return images.front();
  if (images.size() > 1) throw NativeCallError("more than one image file", std::nullopt);
  std::error_code error;
  // Reached when no mapping bears the process's name. The link is accepted only if its file name
  // matches, because it may lead to a loader that runs the image instead of the image itself.
  const auto exe = std::filesystem::read_symlink(folder + "/exe", error);
  if (error) throw NativeCallError("no image file", ERROR_ACCESS_DENIED);
  const std::string exe_path = exe.string();
  if (!same_name_ignoring_case(base_name(exe_path), target.name)) {
    throw NativeCallError("no image file", std::nullopt);
  }
  return exe_path;
}

bool LinuxProcessBindings::close_handle(NativeHandle handle) {
  std::lock_guard lock(mutex_);
  if (snapshots_.erase(handle)) return true;
  const auto found = processes_.find(handle);
  if (found == processes_.end()) return false;
  // Copied out first, since erasing the entry destroys it. The handle is gone from the table even
  // if close then reports an error.
  const int fd = found->second.mem_fd;
  processes_.erase(found);
  return ::close(fd) == 0;
}

std::size_t LinuxProcessBindings::open_handles() {
  std::lock_guard lock(mutex_);
  return snapshots_.size() + processes_.size();
}

// ---- Fake ---------------------------------------------------------------

NativeHandle FakeProcessBindings::create_process_snapshot(std::uint32_t flags) {
  // Logged before the scripted failure is looked at, so a refused call appears in `calls` as well.
  calls.push_back("create_process_snapshot " + std::to_string(flags));
  if (snapshot_fails) return INVALID_HANDLE_VALUE;
  return snapshot_handle;
}

std::vector<NativeProcessEntry> FakeProcessBindings::process_entries(NativeHandle snapshot) {
  calls.push_back("process_entries " + std::to_string(snapshot));
  if (entries_fail) throw std::runtime_error("scripted enumeration failure");
  std::vector<NativeProcessEntry> entries;
  for (const auto& process : processes) entries.push_back({process.process_id, process.executable_name});
  return entries;
}

NativeHandle FakeProcessBindings::open_process(std::uint32_t desired_access, bool inherit_handle,
                                               std::uint32_t process_id) {
  calls.push_back("open_process " + std::to_string(desired_access) + " " + (inherit_handle ? "1" : "0") + " " +
                  std::to_string(process_id));
  if (open_returns_null) return 0;
  for (const auto& process : processes) {
    if (process.process_id == process_id) {
      // Opening the same process twice gives two handles, which have to be closed one by one.
      const NativeHandle handle = next_handle_++;
      open_[handle] = process_id;
      return handle;
    }
  }
  return 0;
}

// Looks the process up afresh by its id, so one that a test removes from `processes` after it was
// opened gives null, as if it had ended.
const FakeProcessBindings::Process* FakeProcessBindings::process_of(NativeHandle handle) const {
  const auto found = open_.find(handle);
  if (found == open_.end()) return nullptr;
  for (const auto& process : processes) {
    if (process.process_id == found->second) return &process;
  }
  return nullptr;
}

std::vector<MemoryRegion> FakeProcessBindings::query_regions(NativeHandle process) {
  calls.push_back("query_regions " + std::to_string(process));
  const Process* target = process_of(process);
  if (regions_fail || !target) throw NativeCallError("scripted region failure", std::nullopt);
  return target->regions;
}

void FakeProcessBindings::read_process_memory(NativeHandle process, std::uintptr_t base_address, std::size_t size,
                                              std::vector<unsigned char>& buffer) {
  calls.push_back("read_process_memory " + std::to_string(base_address) + " " + std::to_string(size));
  const Process* target = process_of(process);
  if (!target) throw NativeCallError("scripted invalid handle", ERROR_INVALID_HANDLE);
  // Matched by the exact start address of the read; an address inside a longer read does not
  // trigger it.
  if (const auto failing = failing_reads.find(base_address); failing != failing_reads.end()) {
    buffer.clear();
    throw NativeCallError("scripted read failure", failing->second);
  }
  std::size_t length = size;
  if (const auto short_read = short_reads.find(base_address); short_read != short_reads.end()) {
    // A scripted length greater than the request has no effect. A short read returns normally with
    // a smaller buffer, where the Linux class would throw ERROR_PARTIAL_COPY.
    length = std::min(size, short_read->second);
  }
  // Bytes that no scripted content covers take the low byte of the start address: a read at 0x1234
  // is filled with 0x34.
  buffer.assign(length, static_cast<unsigned char>(base_address & 0xFF));
  for (const auto& [region_base, bytes] : target->contents) {
    // Copies just the overlap. A read of 16 bytes at 0x1000 against 4 bytes of content at 0x1008
    // gives first 0x1008 and last 0x100C, so the 4 bytes land at offset 8.
    const std::uintptr_t first = std::max(base_address, region_base);
    const std::uintptr_t last = std::min(base_address + length, region_base + bytes.size());
    if (first < last) {
      std::memcpy(buffer.data() + (first - base_address), bytes.data() + (first - region_base), last - first);
    }
  }
  // Runs once the buffer is complete, so a change it makes to the scripted processes affects the
  // next read and not this one.
  if (after_read) after_read(base_address);
}

std::string FakeProcessBindings::query_process_image_path(NativeHandle process) {
  calls.push_back("query_process_image_path " + std::to_string(process));
  const Process* target = process_of(process);
  if (image_path_fails || !target) throw NativeCallError("scripted image failure", std::nullopt);
  return image_path_override.value_or(target->image_path);
}

bool FakeProcessBindings::close_handle(NativeHandle handle) {
  calls.push_back("close_handle " + std::to_string(handle));
  if (handle == snapshot_handle) return !snapshot_close_fails;
  // The handle is forgotten even when a failed close is scripted, so a second attempt returns
  // false as an unknown handle.
  if (!open_.erase(handle)) return false;
  return !process_close_fails;
}

}  // namespace tovrin::platform
