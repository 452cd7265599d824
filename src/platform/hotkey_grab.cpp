/*
 * Holds one key combination system-wide and reports its presses from a blocking loop.
 * open_system_hotkey_grab connects to the X server and hands the connection and an eventfd to
 * X11HotkeyGrab. Its run() translates key and modifiers to X terms, takes the grabs, reports the
 * result through ready, then sleeps in poll() until the server sends something or stop() writes to
 * the eventfd. FakeHotkeyGrab follows the same order with a mutex and a condition variable in
 * place of the server.
 */
#include "platform/hotkey_grab.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <array>
#include <cstdlib>
#include <thread>
#include <vector>

namespace tovrin::platform {

namespace {

constexpr xcb_keysym_t NUM_LOCK_KEYSYM = 0xff7f;
// The X error code for a grab that another client already holds, which is how in_use is told from
// failed.
constexpr std::uint8_t BAD_ACCESS = 10;

bool is_wayland_session(const Environment& env) {
  auto wayland = env.get("WAYLAND_DISPLAY");
  if (wayland && !wayland->empty()) return true;
  auto type = env.get("XDG_SESSION_TYPE");
  return type && *type == "wayland";
}

// Alt is Mod1 and Win (Super) Mod4 under every common X keymap.
std::uint16_t x11_modifiers(unsigned modifiers) {
  std::uint16_t mask = 0;
  if (modifiers & HOTKEY_ALT) mask |= XCB_MOD_MASK_1;
  if (modifiers & HOTKEY_CONTROL) mask |= XCB_MOD_MASK_CONTROL;
  if (modifiers & HOTKEY_SHIFT) mask |= XCB_MOD_MASK_SHIFT;
  if (modifiers & HOTKEY_WIN) mask |= XCB_MOD_MASK_4;
  return mask;
}

// Owns the connection and the eventfd and releases both in its destructor, so run() must have
// returned, and stop() must no longer be called, before it is destroyed.
class X11HotkeyGrab : public HotkeyGrab {
 public:
  X11HotkeyGrab(xcb_connection_t* connection, xcb_window_t root, int wake_fd)
      : connection_(connection), root_(root), wake_fd_(wake_fd) {}
  ~X11HotkeyGrab() override {
    xcb_disconnect(connection_);
    ::close(wake_fd_);
  }

  void run(unsigned modifiers, char key, const std::function<bool(HotkeyGrabResult)>& ready,
           const std::function<void()>& pressed) override {
    xcb_keycode_t keycode = keycode_of(key);
    if (keycode == 0) {
      ready(HotkeyGrabResult::failed);
      return;
    }
    std::uint16_t num_lock = num_lock_mask();
    std::uint16_t wanted = x11_modifiers(modifiers);
    // A passive grab matches its modifiers exactly, so the combination is
    // grabbed once for every state of Caps Lock and Num Lock.
    std::vector<std::uint16_t> masks{wanted, static_cast<std::uint16_t>(wanted | XCB_MOD_MASK_LOCK)};
    // With Control and Alt wanted is 4 | 8 = 12. Caps Lock is 2 and Num Lock on Mod2 is 16, so the
    // masks are 12, 14, 28 and 30.
    if (num_lock != 0) {
      masks.push_back(static_cast<std::uint16_t>(wanted | num_lock));
      masks.push_back(static_cast<std::uint16_t>(wanted | num_lock | XCB_MOD_MASK_LOCK));
    }
    HotkeyGrabResult result = HotkeyGrabResult::grabbed;
    std::vector<std::uint16_t> held;
    for (std::uint16_t mask : masks) {
      xcb_void_cookie_t cookie =
          xcb_grab_key_checked(connection_, 1, root_, mask, keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
      // The check waits for the server's answer to this one grab. The first refusal ends the loop,
      // and held then lists just the masks that must be released.
      if (xcb_generic_error_t* error = xcb_request_check(connection_, cookie)) {
        result = error->error_code == BAD_ACCESS ? HotkeyGrabResult::in_use : HotkeyGrabResult::failed;
        std::free(error);
        break;
      }
      held.push_back(mask);
    }
    // On success ready is called here, and a false answer gives the grabs back. On failure the
    // short circuit skips this call, and ready hears of it below, after the partial grabs are
    // released.
    if (result != HotkeyGrabResult::grabbed || !ready(result)) {
      ungrab(keycode, held);
      if (result != HotkeyGrabResult::grabbed) ready(result);
      return;
    }
    std::uint16_t ignored = static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK | num_lock);
    std::array<pollfd, 2> fds{pollfd{xcb_get_file_descriptor(connection_), POLLIN, 0}, pollfd{wake_fd_, POLLIN, 0}};
    while (!xcb_connection_has_error(connection_)) {
      // Drains xcb's own queue before sleeping: events it has already read from the socket would
      // not wake poll().
      while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        // The top bit only marks events sent by another client, so it is masked off before the
        // type is compared.
        if ((event->response_type & 0x7f) == XCB_KEY_PRESS) {
          auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
          // The lock bits are removed from the state, and 0xff drops the mouse button bits above
          // the modifiers. With Control, Alt and both locks on, 30 without 18 gives 12, which
          // equals wanted.
          if (press->detail == keycode && (press->state & 0xff & ~ignored) == wanted) pressed();
        }
        std::free(event);
      }
      // A signal may interrupt the wait; that is no reason to give up the grab.
      if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
      if (fds[1].revents & POLLIN) break;
    }
    ungrab(keycode, held);
  }

  void stop() override {
    // An eventfd takes an 8-byte count. run() does not read it back, so it stays readable, and a
    // stop() that comes before poll() is not lost.
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(wake_fd_, &one, sizeof one);
  }

 private:
  xcb_keycode_t keycode_of(char key) {
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(connection_);
    if (symbols == nullptr) return 0;
    // Letters carry their lower-case keysym on the unshifted level; the
    // keysyms of A-Z, a-z and 0-9 are their ASCII codes.
    xcb_keysym_t keysym =
        (key >= 'A' && key <= 'Z') ? static_cast<xcb_keysym_t>(key - 'A' + 'a') : static_cast<xcb_keysym_t>(key);
    xcb_keycode_t keycode = 0;
    if (xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, keysym)) {
      // The list of keycodes ends with XCB_NO_SYMBOL, so a first entry of that value means no key
      // carries the keysym. run() takes 0 as failure.
      keycode = codes[0] == XCB_NO_SYMBOL ? 0 : codes[0];
      std::free(codes);
    }
    xcb_key_symbols_free(symbols);
    return keycode;
  }

  // The modifier that Num Lock sets in this keymap (usually Mod2).
  std::uint16_t num_lock_mask() {
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(connection_);
    if (symbols == nullptr) return 0;
    std::vector<xcb_keycode_t> num_lock_codes;
    if (xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, NUM_LOCK_KEYSYM)) {
      for (xcb_keycode_t* code = codes; *code != XCB_NO_SYMBOL; ++code) num_lock_codes.push_back(*code);
      std::free(codes);
    }
    xcb_key_symbols_free(symbols);
    std::uint16_t mask = 0;
    xcb_get_modifier_mapping_reply_t* mapping =
        xcb_get_modifier_mapping_reply(connection_, xcb_get_modifier_mapping(connection_), nullptr);
    if (mapping == nullptr) return 0;
    const xcb_keycode_t* keycodes = xcb_get_modifier_mapping_keycodes(mapping);
    int per_modifier = mapping->keycodes_per_modifier;
    // The reply is a flat table of eight rows, one per modifier, each per_modifier keycodes wide.
    // A Num Lock keycode in row 4 gives 1 << 4 = 16, which is Mod2.
    for (int modifier = 0; modifier < 8 && mask == 0; ++modifier) {
      for (int i = 0; i < per_modifier; ++i) {
        xcb_keycode_t code = keycodes[modifier * per_modifier + i];
        for (xcb_keycode_t wanted : num_lock_codes) {
          // Unused places in a row hold keycode 0 and must not match.
          if (code != 0 && code == wanted) mask = static_cast<std::uint16_t>(1u << modifier);
        }
      }
    }
    std::free(mapping);
    return mask;
  }

  void ungrab(xcb_keycode_t keycode, const std::vector<std::uint16_t>& masks) {
    for (std::uint16_t mask : masks) xcb_ungrab_key(connection_, keycode, root_, mask);
    // xcb buffers requests, so without the flush the ungrabs could wait unsent.
    xcb_flush(connection_);
  }

  xcb_connection_t* connection_;
  xcb_window_t root_;
  int wake_fd_;
};

}  // namespace

std::unique_ptr<HotkeyGrab> open_system_hotkey_grab(const Environment& env) {
  if (is_wayland_session(env)) return nullptr;
  auto display = env.get("DISPLAY");
  if (!display || display->empty()) return nullptr;
  int screen_number = 0;
  xcb_connection_t* connection = xcb_connect(display->c_str(), &screen_number);
  if (connection == nullptr || xcb_connection_has_error(connection)) {
    if (connection != nullptr) xcb_disconnect(connection);
    return nullptr;
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  // xcb_connect took the screen number from the display name; its root window is the one to grab
  // on.
  for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) {
    xcb_disconnect(connection);
    return nullptr;
  }
  int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0) {
    xcb_disconnect(connection);
    return nullptr;
  }
  // From here the grab object owns the connection and the eventfd; the earlier exits had to
  // disconnect themselves.
  return std::make_unique<X11HotkeyGrab>(connection, screens.data->root, wake_fd);
}

void FakeHotkeyGrab::run(unsigned modifiers, char key, const std::function<bool(HotkeyGrabResult)>& ready,
                         const std::function<void()>& pressed) {
  std::unique_lock lock(mutex_);
  modifiers_ = modifiers;
  key_ = key;
  // A slow display server: the answer comes after the delay, stopped or not.
  if (answer_delay_.count() > 0) {
    lock.unlock();
    std::this_thread::sleep_for(answer_delay_);
    lock.lock();
  }
  // Set before ready is called, so a press() made during that callback is counted and delivered
  // afterwards if the listener keeps the grab.
  holding_ = result_ == HotkeyGrabResult::grabbed;
  // The mutex is not recursive, so it is released around ready and pressed to let them call
  // press(), stop() or the getters without a deadlock.
  lock.unlock();
  bool keep = ready(result_);
  lock.lock();
  answered_ = true;
  kept_ = keep;
  while (keep && holding_ && !stopped_) {
    wake_.wait(lock, [&] { return stopped_ || pending_presses_ > 0; });
    // Presses are counted, so three quick press() calls give three callbacks. A stop() drops those
    // still waiting.
    while (pending_presses_ > 0 && !stopped_) {
      --pending_presses_;
      lock.unlock();
      pressed();
      lock.lock();
    }
  }
  holding_ = false;
}

bool FakeHotkeyGrab::kept_after_answer() const {
  std::lock_guard lock(mutex_);
  return answered_ && kept_;
}

bool FakeHotkeyGrab::answered() const {
  std::lock_guard lock(mutex_);
  return answered_;
}

void FakeHotkeyGrab::stop() {
  std::lock_guard lock(mutex_);
  // Not reset anywhere, so a later run() still answers through ready but then returns at once.
  stopped_ = true;
  wake_.notify_all();
}

bool FakeHotkeyGrab::press() {
  std::lock_guard lock(mutex_);
  if (!holding_ || stopped_) return false;
  ++pending_presses_;
  wake_.notify_all();
  return true;
}

bool FakeHotkeyGrab::holding() const {
  std::lock_guard lock(mutex_);
  return holding_;
}
unsigned FakeHotkeyGrab::modifiers() const {
  std::lock_guard lock(mutex_);
  return modifiers_;
}
char FakeHotkeyGrab::key() const {
  std::lock_guard lock(mutex_);
  return key_;
}

}  // namespace tovrin::platform
