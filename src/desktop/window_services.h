// Services every desktop window uses, so that all windows behave alike:
// screen-safe placement, restoring and raising, the registry that keeps
// one window of each kind per parent, the counted always-on-top pins, the
// hand-off of work to the UI thread, and the program's font.  UI thread
// only.
#pragma once

#include <QCoreApplication>
#include <QFont>
#include <QPointer>
#include <QWidget>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "desktop/window_placement.h"

namespace tovrin {

// Registry keys, one per kind of window.
inline constexpr std::string_view NOTES_WINDOW_KEY = "_notes_window";
inline constexpr std::string_view BUILDER_WINDOW_KEY = "_builder_window";
inline constexpr std::string_view PACKAGE_CONFIRMATION_KEY = "_package_confirmation";
inline constexpr std::string_view WHAT_CAN_I_BUILD_WINDOW_KEY = "_what_can_i_build_window";
inline constexpr std::string_view DECK_REQUEST_WINDOW_KEY = "_deck_request_window";
inline constexpr std::string_view DECK_PACKAGE_REVIEW_WINDOW_KEY = "_deck_package_review_window";
inline constexpr std::string_view DECK_RESPONSE_REVIEW_WINDOW_KEY = "_deck_response_review_window";
inline constexpr std::string_view DECK_SELECTION_REVIEW_WINDOW_KEY = "_deck_selection_review_window";
inline constexpr std::string_view SAVED_DECK_BRIEFING_WINDOW_KEY = "_saved_deck_briefing_window";
inline constexpr std::string_view DECK_DEBRIEF_WINDOW_KEY = "_deck_debrief_window";
inline constexpr std::string_view SETTINGS_WINDOW_KEY = "_settings_window";
inline constexpr std::string_view PROFILE_WINDOW_KEY = "_profile_window";
inline constexpr std::string_view RENAME_WINDOW_KEY = "_rename_window";
inline constexpr std::string_view STORAGE_WINDOW_KEY = "_storage_window";

// Places and sizes the window on its screen (the primary one when it has
// none yet) and returns "<width>x<height>+<x>+<y>".
std::string screen_safe_geometry(QWidget* window, WindowSize preferred = DEFAULT_PREFERRED_SIZE,
                                 WindowSize minimum = DEFAULT_MINIMUM_SIZE);

// Shows (also when hidden or minimised), raises and focuses the window,
// pinned above other applications for 150 ms.  false when there is no
// window or it is gone.
bool restore_window(const QPointer<QWidget>& window);

// The parent's window of that kind, restored; nullptr when the slot is
// empty or its window is gone.
QWidget* existing_window(QWidget* parent, std::string_view key);
// The same window left as it is (for windows that decide themselves
// whether a call shows or hides them); nullptr when there is none.
QWidget* registered_window(QWidget* parent, std::string_view key);
// Puts the window in the parent's slot; its close button empties the slot
// and destroys it.  Returns the window.
QWidget* register_window(QWidget* parent, std::string_view key, QWidget* window);

// Always-on-top.  The window's own preference (a window's "Always on
// top" choice) goes through set_always_on_top; pins are the program's
// temporary raises, counted per window (pin_counts.h).  The flag is
// changed on the window's native window in place, so it is neither
// hidden nor re-created.
void set_always_on_top(QWidget* window, bool on_top);
bool is_always_on_top(const QWidget* window);
void pin_on_top(QWidget* window);
void release_pin_later(const QPointer<QWidget>& window, int delay_ms);

// Escape anywhere in the window closes it, except while a drop-down list
// or another popup of the window is open: then it closes only that popup.
// A window-wide shortcut takes the key before the popup would see it.
void close_on_escape(QWidget* window);

// Runs `work` on the UI thread (from any thread), after the events
// already queued; dropped when `context` is destroyed first.  Nothing it
// throws leaves it: errors go to the application log.
void post_to_ui(QObject* context, std::function<void()> work);
// Runs `work` and logs instead of letting an exception escape into Qt.
void run_guarded(const std::function<void()>& work) noexcept;

// Runs `work` on a short-lived thread of its own and hands its result, or
// its error's message, to `done` on the UI thread.  `done` is made on the
// UI thread and checks there that its window still exists: the hand-off
// goes through the application object, which outlives every window, so a
// window closed in the meantime is never touched from the worker.
template <typename Result>
void run_in_background(std::function<Result()> work,
                       std::function<void(std::optional<Result>, const std::string&)> done) {
  std::thread([work = std::move(work), done = std::move(done)]() mutable {
    std::optional<Result> result;
    std::string error;
    try {
      result.emplace(work());
    } catch (const std::exception& failure) {
      error = failure.what();
    } catch (...) {
      error = "Unknown error.";
    }
    post_to_ui(QCoreApplication::instance(), [done = std::move(done), result = std::move(result),
                                              error = std::move(error)]() mutable { done(std::move(result), error); });
  }).detach();
}

// The gold of the program's main action buttons, paler while disabled.
inline constexpr const char* GOLD_BUTTON_STYLE =
    "QPushButton { background: #d6aa50; color: #111; padding: 3px 8px; } "
    "QPushButton:disabled { background: #e8dcc0; color: #8a8a8a; }";

// "Segoe UI" first, DejaVu Sans where it is missing.
QFont desktop_font(int point_size = 10, bool bold = false);
// The width of `characters` average characters ("0") in the widget's font.
int character_width(const QWidget* widget, int characters);

}  // namespace tovrin
