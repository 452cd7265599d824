// Slow work off the UI thread: a BackgroundTask runs its work once on a
// thread of its own and keeps the single outcome until the UI thread
// polls it (the storage window polls every 100 ms).  The worker never
// touches widgets.  Whatever the work throws, an ordinary error or not,
// becomes the error outcome: nothing escapes the worker thread, where it
// would end the process.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

namespace tovrin {

class BackgroundTaskError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

template <typename Result>
struct BackgroundOutcome {
  bool success = false;
  std::optional<Result> result;  // when success
  std::exception_ptr error;      // when not
  std::string error_text;        // the error's message ("Unknown error." when it has none)
};

template <typename Result>
class BackgroundTask {
 public:
  explicit BackgroundTask(std::function<Result()> work) : state_(std::make_shared<State>()) {
    state_->work = std::move(work);
  }

  // Starts the worker; the task may be destroyed (or the process end)
  // before the work finishes, which then finishes alone.
  BackgroundTask& start() {
    std::lock_guard lock(state_->mutex);
    if (state_->started) throw BackgroundTaskError("Background task has already been started.");
    state_->started = true;
    state_->running = true;
    std::thread([state = state_] { run(*state); }).detach();
    return *this;
  }

  bool running() const {
    std::lock_guard lock(state_->mutex);
    return state_->running;
  }

  // The outcome once, without waiting; nullopt before it and after it.
  std::optional<BackgroundOutcome<Result>> poll() {
    std::lock_guard lock(state_->mutex);
    std::optional<BackgroundOutcome<Result>> outcome = std::move(state_->outcome);
    state_->outcome.reset();
    return outcome;
  }

 private:
  struct State {
    std::mutex mutex;
    std::function<Result()> work;
    bool started = false;
    bool running = false;
    std::optional<BackgroundOutcome<Result>> outcome;
  };

  static void run(State& state) {
    BackgroundOutcome<Result> outcome;
    try {
      outcome.result.emplace(state.work());
      outcome.success = true;
    } catch (const std::exception& error) {
      outcome.error = std::current_exception();
      outcome.error_text = error.what();
    } catch (...) {
      outcome.error = std::current_exception();
      outcome.error_text = "Unknown error.";
    }
    std::lock_guard lock(state.mutex);
    state.work = nullptr;
    state.outcome = std::move(outcome);
    state.running = false;
  }

  std::shared_ptr<State> state_;
};

}  // namespace tovrin
