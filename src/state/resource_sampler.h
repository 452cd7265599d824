// The resource sampler: how much processor time, memory and input/output a
// process of the program uses, and in which phase of its work it is, as one
// compact JSON line per interval appended to
// <data root>/Tovrin/logs/live_monitor_diagnostics.jsonl.  It records nothing
// else: no log content, no game data, no note text.
//
// A parse child runs one sampler with the role "parser" and registers it as
// the process's active sampler, so that the phases the parse command reports
// through runtime_phase reach it; the desktop process runs one with the role
// "interface" while live monitoring runs.  Sampling never fails its caller:
// a sample that cannot be written is dropped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "common/json.h"

namespace tovrin {

inline constexpr double DEFAULT_SAMPLE_INTERVAL_SECONDS = 2.0;
inline constexpr double MIN_SAMPLE_INTERVAL_SECONDS = 0.25;
inline constexpr double SAMPLER_STOP_WAIT_SECONDS = 3.0;
inline constexpr const char* INITIAL_SAMPLER_PHASE = "starting";

// One sample's record: timestamp, pid, role, phase, cpu_seconds and, when
// the platform can tell, working_set_bytes, read_bytes and write_bytes.
Json resource_sample(std::string_view role, std::string_view phase);

class RuntimeSampler {
 public:
  RuntimeSampler(std::filesystem::path path, std::string role,
                 double interval_seconds = DEFAULT_SAMPLE_INTERVAL_SECONDS);
  // Stops the thread (waiting as stop does); a thread that does not end in
  // time is left to end with the process, holding only its own state.
  ~RuntimeSampler();
  RuntimeSampler(const RuntimeSampler&) = delete;
  RuntimeSampler& operator=(const RuntimeSampler&) = delete;

  const std::filesystem::path& path() const;
  const std::string& role() const;
  double interval() const;
  std::string phase() const;

  // The phase of the samples written from now on.  It survives stop and
  // start.
  void set_phase(std::string_view phase);
  // Starts the sampling thread: one sample at once, one per interval, one
  // last when stopped.  false while a thread is still running.
  bool start();
  // Signals the thread and waits for it at most three seconds (not at all
  // when called on the sampling thread itself).
  void stop();
  bool running() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
  std::mutex thread_mutex_;
};

// The process-wide slot that runtime_phase reaches; nullptr empties it.
void set_active_sampler(std::shared_ptr<RuntimeSampler> sampler);
std::shared_ptr<RuntimeSampler> active_sampler();
// Sets the active sampler's phase; nothing when the slot is empty.
void runtime_phase(std::string_view phase);

}  // namespace tovrin
