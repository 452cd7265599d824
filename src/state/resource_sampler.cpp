/*
 * Runs a background thread that appends one JSON line about the process's resource use to a file
 * at each interval until told to stop. RuntimeSampler starts and stops that thread, and the two
 * meet only in a jointly owned Shared, whose mutex guards the phase and the run state. A phase
 * reported through runtime_phase goes to the sampler in the process-wide slot and from there into
 * Shared, where the next sample picks it up.
 */
#include "state/resource_sampler.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <system_error>
#include <utility>

#include "common/clock.h"
#include "common/files.h"
#include "platform/host_system.h"
#include "platform/process.h"
#include "platform/process_stats.h"

namespace tovrin {
namespace fs = std::filesystem;

struct RuntimeSampler::Shared {
  // Path, role and interval are set in the constructor before a thread exists and never change, so
  // they are read without the mutex.
  fs::path path;
  std::string role;
  double interval = DEFAULT_SAMPLE_INTERVAL_SECONDS;

  mutable std::mutex mutex;
  std::condition_variable wake;      // the stop signal
  std::condition_variable finished;  // the thread has written its last sample
  std::string phase = INITIAL_SAMPLER_PHASE;
  bool stop_requested = false;
  bool alive = false;
  std::thread::id sampling_thread;
};

namespace {

// One line in one append, so that the lines of the desktop process and of
// parse children writing the same file never interleave.
void append_line(const fs::path& path, const std::string& line) {
  std::error_code ignored;
  fs::create_directories(path.parent_path(), ignored);
  append_to_file(path, line);
}

void write_sample(const RuntimeSampler::Shared& shared) {
  std::string phase;
  {
    // The phase is copied out so that the mutex is not held during file work; a slow disk then
    // does not block set_phase or stop.
    std::lock_guard lock(shared.mutex);
    phase = shared.phase;
  }
  try {
    JsonWriteOptions options;
    options.compact = true;
    options.ensure_ascii = true;
    append_line(shared.path, write_json(resource_sample(shared.role, phase), options) + "\n");
  } catch (const std::exception&) {
    // A sample that cannot be formed or written is dropped; sampling never
    // disturbs the work it watches.
  }
}

void name_thread(const std::string& role) { platform::name_current_thread("TovrinDiagnostics-" + role); }

void sampling_loop(const std::shared_ptr<RuntimeSampler::Shared>& shared) {
  name_thread(shared->role);
  write_sample(*shared);
  const auto interval = std::chrono::duration<double>(shared->interval);
  for (;;) {
    bool stopping = false;
    {
      std::unique_lock lock(shared->mutex);
      // The predicate catches a stop requested before the wait began and ignores spurious wakeups.
      // With an interval of 2.0, a stop 0.5 seconds into the wait ends it at once with true; a
      // timeout gives false.
      stopping = shared->wake.wait_for(lock, interval, [&] { return shared->stop_requested; });
    }
    // Must run with the lock released, since write_sample takes the same non-recursive mutex.
    write_sample(*shared);
    if (stopping) break;
  }
  std::lock_guard lock(shared->mutex);
  shared->alive = false;
  shared->finished.notify_all();
}

std::mutex active_mutex;
std::shared_ptr<RuntimeSampler> active;

}  // namespace

Json resource_sample(std::string_view role, std::string_view phase) {
  const platform::ProcessStats stats = platform::process_stats();
  Json sample = Json::object();
  sample["timestamp"] = local_iso_with_offset(std::chrono::system_clock::now());
  sample["pid"] = current_process_id();
  sample["role"] = std::string(role);
  sample["phase"] = std::string(phase);
  sample["cpu_seconds"] = round_half_even(stats.cpu_seconds, 4);
  // Figures the platform cannot give are left out, not written as 0, so readers must accept
  // missing keys.
  if (stats.memory_known) sample["working_set_bytes"] = stats.resident_bytes;
  if (stats.io_known) {
    sample["read_bytes"] = stats.read_bytes;
    sample["write_bytes"] = stats.write_bytes;
  }
  return sample;
}

// An interval of 0.1 is raised to 0.25, while 2.0 stays as it is.
RuntimeSampler::RuntimeSampler(fs::path path, std::string role, double interval_seconds)
    : shared_(std::make_shared<Shared>()) {
  shared_->path = std::move(path);
  shared_->role = std::move(role);
  // NaN fails every comparison and would make the wait meaningless.
  shared_->interval = interval_seconds >= MIN_SAMPLE_INTERVAL_SECONDS ? interval_seconds : MIN_SAMPLE_INTERVAL_SECONDS;
}

RuntimeSampler::~RuntimeSampler() {
  stop();
  std::lock_guard lock(thread_mutex_);
  // Destroying a joinable std::thread terminates the program, so each path here joins or detaches.
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      bool alive = false;
      {
        std::lock_guard state(shared_->mutex);
        alive = shared_->alive;
      }
      if (alive) {
        thread_.detach();
      } else {
        thread_.join();
      }
    }
  }
}

const fs::path& RuntimeSampler::path() const { return shared_->path; }
const std::string& RuntimeSampler::role() const { return shared_->role; }
double RuntimeSampler::interval() const { return shared_->interval; }

std::string RuntimeSampler::phase() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->phase;
}

// Does not wake the thread: a phase replaced before the next sample never reaches the file.
void RuntimeSampler::set_phase(std::string_view phase) {
  std::lock_guard lock(shared_->mutex);
  shared_->phase = std::string(phase);
}

bool RuntimeSampler::running() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->alive;
}

bool RuntimeSampler::start() {
  // Held throughout, so two concurrent starts cannot both find no live thread.
  std::lock_guard thread_lock(thread_mutex_);
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->alive) return false;
  }
  // A thread that has ended is joined before its successor starts.
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
  {
    std::lock_guard lock(shared_->mutex);
    // Left set by the previous stop, this flag would end the new thread after two samples.
    shared_->stop_requested = false;
    shared_->alive = true;
  }
  // The thread captures this copy and not the sampler, which it may outlive.
  std::shared_ptr<Shared> shared = shared_;
  try {
    thread_ = std::thread([shared] { sampling_loop(shared); });
  } catch (const std::system_error&) {
    std::lock_guard lock(shared_->mutex);
    // Without this reset every later start would return false.
    shared_->alive = false;
    return false;
  }
  std::lock_guard lock(shared_->mutex);
  shared_->sampling_thread = thread_.get_id();
  return true;
}

void RuntimeSampler::stop() {
  std::unique_lock lock(shared_->mutex);
  shared_->stop_requested = true;
  shared_->wake.notify_all();
  if (!shared_->alive || shared_->sampling_thread == std::this_thread::get_id()) return;
  // The wait releases the mutex, which the thread needs to finish; after a timeout running() still
  // returns true.
  shared_->finished.wait_for(lock, std::chrono::duration<double>(SAMPLER_STOP_WAIT_SECONDS),
                             [&] { return !shared_->alive; });
}

void set_active_sampler(std::shared_ptr<RuntimeSampler> sampler) {
  std::lock_guard lock(active_mutex);
  active = std::move(sampler);
}

std::shared_ptr<RuntimeSampler> active_sampler() {
  std::lock_guard lock(active_mutex);
  return active;
}

void runtime_phase(std::string_view phase) {
  // This copy keeps the sampler alive during the call even if the slot is replaced meanwhile.
  const std::shared_ptr<RuntimeSampler> sampler = active_sampler();
  if (sampler) sampler->set_phase(phase);
}

}  // namespace tovrin
