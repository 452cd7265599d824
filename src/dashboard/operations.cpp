/*
 * Runs one change at a time under a single mutex and keeps an id and status for each recent one.
 * `run` makes the id, marks it running, calls the action, then stores the result and trims the
 * list before it returns or rethrows. `status` scans the same list under the same mutex. The two
 * private helpers take no lock and rely on `run` holding it, and because the mutex is not
 * recursive, an action must not call `run` or `status` on its own coordinator.
 */
#include "dashboard/operations.h"

#include <algorithm>

#include "common/hashing.h"
#include "common/text.h"

namespace tovrin {

namespace {

Json status_json(const std::string& id, const std::string& status) {
  Json json = Json::object();
  json["operation_id"] = id;
  json["status"] = status;
  return json;
}

}  // namespace

void MutationCoordinator::record(const std::string& id, const char* status) {
  const auto held =
      std::find_if(statuses_.begin(), statuses_.end(), [&](const auto& entry) { return entry.first == id; });
  if (held != statuses_.end()) {
    held->second = status;  // keeps its place
  } else {
    statuses_.emplace_back(id, status);
  }
}

void MutationCoordinator::forget_oldest() {
  // A run adds at most one entry, so erasing one is enough: the 101st entry pushes out the first
  // and leaves 100.
  if (statuses_.size() > MAX_OPERATION_STATUSES) statuses_.erase(statuses_.begin());
}

Json MutationCoordinator::run(const std::function<void()>& action) {
  const std::string id = new_uuid4();
  std::lock_guard lock(mutex_);
  record(id, "running");
  try {
    action();
  } catch (...) {
    record(id, "failed");
    forget_oldest();
    throw;
  }
  record(id, "completed");
  forget_oldest();
  return status_json(id, "completed");
}

std::optional<Json> MutationCoordinator::status(std::string_view operation_id) const {
  std::lock_guard lock(mutex_);
  for (const auto& [id, status] : statuses_) {
    if (id == operation_id) return status_json(id, status);
  }
  return std::nullopt;
}

// The prefix goes before the braces, so "urn:uuid:{...}" is accepted while "{urn:uuid:...}" fails
// at the "u".
bool reads_as_uuid(std::string_view text) {
  constexpr std::string_view urn = "urn:uuid:";
  if (text.size() >= urn.size() && lower(text.substr(0, urn.size())) == urn) text.remove_prefix(urn.size());
  if (text.size() >= 2 && text.front() == '{' && text.back() == '}') text = text.substr(1, text.size() - 2);
  std::size_t digits = 0;
  for (const char c : text) {
    if (c == '-') continue;
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
    ++digits;
  }
  return digits == 32;
}

}  // namespace tovrin
