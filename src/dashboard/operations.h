// The operation coordinator of the dashboard server: every change the
// server makes (today: saving a recommendation dismissal) runs through
// `run`, one at a time under one lock, and leaves a status
// {operation_id, status} that GET /api/operations/<id> can read back.
//
// Statuses hold no private data, live only in memory and are bounded: the
// oldest is forgotten once more than MAX_OPERATION_STATUSES are held.  A
// status lookup takes the same lock, so it waits for a running operation
// and never sees "running".
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"

namespace tovrin {

inline constexpr std::size_t MAX_OPERATION_STATUSES = 100;

class MutationCoordinator {
 public:
  // Runs `action` under the lock with a new version-4 UUID and returns a
  // copy of its final status ("completed").  An error of the action is
  // recorded as "failed" and then passed on to the caller.
  Json run(const std::function<void()>& action);
  // The status held under exactly this text, or nullopt.
  std::optional<Json> status(std::string_view operation_id) const;

 private:
  void record(const std::string& id, const char* status);
  void forget_oldest();

  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> statuses_;  // oldest first
};

// Whether `text` reads as a UUID: 32 hexadecimal digits with hyphens
// anywhere, optionally in braces and optionally after "urn:uuid:".
bool reads_as_uuid(std::string_view text);

}  // namespace tovrin
