/*
 * Grabs a key combination on a listener thread and tells the starting thread whether that worked.
 * start() obtains the grab and parses the shortcut before any thread exists, then waits on the
 * condition variable in Shared until the listener's ready callback records an outcome. Timeout and
 * late answer compete for one mutex, and the first to take it decides. stop(), which the
 * destructor also calls, ends the grab and joins the listener.
 */
#include "desktop/global_hotkey.h"

#include <condition_variable>

#include "desktop/shortcut_grammar.h"

namespace tovrin {

// Owned jointly by the GlobalHotkey and the listener's lambda, so it lasts until both have let go.
// The three flags are read and written under the mutex.
struct GlobalHotkey::Shared {
  std::mutex mutex;
  std::condition_variable answered;
  bool has_answer = false;
  bool waiter_gave_up = false;
  bool registered = false;
  std::string message;
  std::unique_ptr<platform::HotkeyGrab> grab;
};

HotkeyGrabFactory system_hotkey_grab_factory() {
  return [] { return platform::open_system_hotkey_grab(platform::system_environment()); };
}

GlobalHotkey::GlobalHotkey(std::string shortcut, std::function<void()> callback, bool enabled,
                           HotkeyGrabFactory grab_factory)
    : shortcut_(std::move(shortcut)),
      callback_(std::move(callback)),
      enabled_(enabled),
      grab_factory_(std::move(grab_factory)) {}

GlobalHotkey::~GlobalHotkey() { stop(); }

HotkeyStatus GlobalHotkey::start(std::chrono::milliseconds wait) {
  if (!enabled_) return {false, false, shortcut_, "The global Player Notes shortcut is disabled."};
  // shared_ is never reset, so one object starts at most one listener: after stop() or a timeout,
  // another start() only reports the stored state.
  if (shared_) return {true, registered(), shortcut_, shared_->message};
  std::unique_ptr<platform::HotkeyGrab> grab = grab_factory_ ? grab_factory_() : nullptr;
  if (!grab) return {true, false, shortcut_, "Global shortcuts are available only on Windows and X11 desktops."};
  ParsedShortcut parsed;
  try {
    parsed = parse_shortcut(shortcut_);
  } catch (const ShortcutError& error) {
    return {true, false, shortcut_, error.what()};
  }
  // Set only after the early returns, so a failed parse leaves stop() with nothing to do.
  shared_ = std::make_shared<Shared>();
  shared_->grab = std::move(grab);
  std::shared_ptr<Shared> shared = shared_;
  std::string shortcut = shortcut_;
  std::function<void()> callback = callback_;
  listener_ = std::thread([shared, shortcut, callback, parsed] {
    auto ready = [&](platform::HotkeyGrabResult result) {
      std::lock_guard lock(shared->mutex);
      if (shared->waiter_gave_up) return false;
      // Set for failures too, so a refused grab wakes the waiter at once instead of after the full
      // timeout.
      shared->has_answer = true;
      if (result == platform::HotkeyGrabResult::grabbed) {
        shared->registered = true;
        shared->message = shortcut + " is active system-wide.";
      } else if (result == platform::HotkeyGrabResult::in_use) {
        shared->message = shortcut + " is already in use. Choose another shortcut in Settings.";
      } else {
        shared->message = "Unable to register " + shortcut + ".";
      }
      shared->answered.notify_all();
      return shared->registered;
    };
    // The callback is the caller's code: whatever it throws must not end
    // the process from this thread.
    auto pressed = [&] {
      try {
        callback();
      } catch (...) {
      }
    };
    shared->grab->run(parsed.first, static_cast<char>(parsed.second), ready, pressed);
    // Reached when run() has returned for whatever reason, so registered() does not stay true
    // after the grab has ended.
    std::lock_guard lock(shared->mutex);
    shared->registered = false;
  });
  std::unique_lock lock(shared_->mutex);
  // The predicate covers spurious wake-ups and an answer given before the wait began.
  if (!shared_->answered.wait_for(lock, wait, [&] { return shared_->has_answer; })) {
    shared_->waiter_gave_up = true;
    shared_->message = "Unable to register " + shortcut_ + ".";
    // The listener may be waiting for this mutex in ready; once it gets it, it finds
    // waiter_gave_up set and returns false.
    lock.unlock();
    shared_->grab->stop();
    return {true, false, shortcut_, "Unable to register " + shortcut_ + "."};
  }
  return {true, shared_->registered, shortcut_, shared_->message};
}

void GlobalHotkey::stop() {
  if (!shared_) return;
  // The grab is stopped first, or join() would wait on a run() that goes on. The mutex is taken
  // only after the join because the listener locks it on its way out. The callback must not call
  // stop(), since a thread cannot join itself.
  shared_->grab->stop();
  if (listener_.joinable()) listener_.join();
  std::lock_guard lock(shared_->mutex);
  shared_->registered = false;
}

bool GlobalHotkey::registered() const {
  if (!shared_) return false;
  std::lock_guard lock(shared_->mutex);
  return shared_->registered;
}

}  // namespace tovrin
