/*
 * Provides the helpers that windows share: placement, one open window per key, staying on top,
 * guarded callbacks and fonts. Open windows are remembered in a registry object attached to their
 * parent, and existing_window() finds one there and brings it forward. Staying on top combines a
 * lasting preference with temporary pins, both kept in one PinCounts store whose answer is then
 * applied to the window. These functions touch widgets and belong on the UI thread, except
 * post_to_ui(), which carries work there.
 */
#include "desktop/window_services.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMetaObject>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QWindow>
#include <map>

#include "desktop/parse_runner.h"
#include "desktop/pin_counts.h"

namespace tovrin {

namespace {

PinCounts& pin_counts() {
  static PinCounts counts;
  return counts;
}

PinCounts::WindowId id_of(const QWidget* window) { return reinterpret_cast<PinCounts::WindowId>(window); }

void apply_on_top(QWidget* window, bool on_top) {
  if (window == nullptr) return;
  // The native handle is null until the window has been created, so the flag is read and set on
  // the widget in that case.
  if (QWindow* native = window->windowHandle()) {
    if (native->flags().testFlag(Qt::WindowStaysOnTopHint) == on_top) return;
    // QWidget::setWindowFlag would re-create the native window (hiding it
    // for a moment); the native window changes in place and the widget is
    // only told.
    native->setFlag(Qt::WindowStaysOnTopHint, on_top);
    window->overrideWindowFlags(window->windowFlags().setFlag(Qt::WindowStaysOnTopHint, on_top));
  } else if (window->windowFlags().testFlag(Qt::WindowStaysOnTopHint) != on_top) {
    window->setWindowFlag(Qt::WindowStaysOnTopHint, on_top);  // not created yet: nothing to re-create
  }
}

// The bookkeeping of a window ends with it, so that a later window at the
// same address starts afresh.
void track(QWidget* window) {
  // The property marks a window as already connected, so repeated pins do not add further
  // destroyed handlers.
  if (window->property("tovrin_pins_tracked").toBool()) return;
  window->setProperty("tovrin_pins_tracked", true);
  PinCounts::WindowId id = id_of(window);
  QObject::connect(window, &QObject::destroyed, [id] { pin_counts().forget(id); });
}

// A child of the parent widget, so it is destroyed along with it. The guarded pointers turn null
// when a window is deleted, and the transparent comparator allows lookup by string_view without
// building a string.
class WindowRegistry : public QObject {
 public:
  explicit WindowRegistry(QObject* parent) : QObject(parent) { setObjectName(NAME); }
  static constexpr const char* NAME = "tovrin_window_registry";
  std::map<std::string, QPointer<QWidget>, std::less<>> windows_by_key;
};

// Lookups pass false for create, so merely asking about a window adds nothing to the parent.
WindowRegistry* registry_of(QWidget* parent, bool create) {
  if (parent == nullptr) return nullptr;
  for (QObject* child : parent->children()) {
    if (child->objectName() == WindowRegistry::NAME) {
      if (auto* registry = dynamic_cast<WindowRegistry*>(child)) return registry;
    }
  }
  return create ? new WindowRegistry(parent) : nullptr;
}

}  // namespace

std::string screen_safe_geometry(QWidget* window, WindowSize preferred, WindowSize minimum) {
  QScreen* screen = window && window->screen() ? window->screen() : QGuiApplication::primaryScreen();
  // Without any screen the preferred size stands in for one, and the percentage limits still
  // apply: 980 wide gives 882, unless the minimum is larger.
  QRect area = screen ? screen->geometry() : QRect(0, 0, preferred.width, preferred.height);
  WindowGeometry geometry = safe_window_geometry({area.width(), area.height()}, preferred, minimum);
  if (window != nullptr) {
    window->setMinimumSize(minimum.width, minimum.height);
    window->resize(geometry.width, geometry.height);
    // The screen's own origin is added, so on a second screen starting at x = 1920 an offset of
    // 470 becomes 2390.
    window->move(area.x() + geometry.x, area.y() + geometry.y);
  }
  return geometry.text();
}

bool restore_window(const QPointer<QWidget>& window) {
  if (window.isNull()) return false;
  QWidget* widget = window.data();
  if (widget->isMinimized()) widget->showNormal();
  widget->show();
  widget->raise();
  widget->activateWindow();
  widget->setFocus(Qt::ActiveWindowFocusReason);
  // The short pin lifts the window above others in case activation alone does not, and is released
  // after 150 ms.
  pin_on_top(widget);
  release_pin_later(window, 150);
  return true;
}

QWidget* registered_window(QWidget* parent, std::string_view key) {
  WindowRegistry* registry = registry_of(parent, false);
  if (registry == nullptr) return nullptr;
  auto slot = registry->windows_by_key.find(key);
  if (slot == registry->windows_by_key.end() || slot->second.isNull()) return nullptr;
  return slot->second.data();
}

QWidget* existing_window(QWidget* parent, std::string_view key) {
  QWidget* window = registered_window(parent, key);
  if (window != nullptr) restore_window(window);
  return window;
}

// A later window under the same key replaces the earlier entry. Deleting on close empties the
// entry, so the next lookup finds nothing and a new window can be built.
QWidget* register_window(QWidget* parent, std::string_view key, QWidget* window) {
  WindowRegistry* registry = registry_of(parent, true);
  if (registry == nullptr || window == nullptr) return window;
  registry->windows_by_key[std::string(key)] = window;
  window->setAttribute(Qt::WA_DeleteOnClose, true);
  return window;
}

void set_always_on_top(QWidget* window, bool on_top) {
  if (window == nullptr) return;
  track(window);
  // Applies the state that the store returns, not on_top itself, since pins may still count.
  apply_on_top(window, pin_counts().set_preference(id_of(window), on_top));
}

bool is_always_on_top(const QWidget* window) {
  if (window == nullptr) return false;
  if (const QWindow* native = window->windowHandle()) return native->flags().testFlag(Qt::WindowStaysOnTopHint);
  return window->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
}

// Hands the current state to the store along with the pin. Pair each call with
// release_pin_later(), as restore_window() does.
void pin_on_top(QWidget* window) {
  if (window == nullptr) return;
  track(window);
  apply_on_top(window, pin_counts().pin(id_of(window), is_always_on_top(window)));
}

void release_pin_later(const QPointer<QWidget>& window, int delay_ms) {
  if (window.isNull()) return;
  // With the window as context object, the callback is dropped if the window is destroyed before
  // the delay ends.
  QTimer::singleShot(delay_ms, window.data(), [window] {
    if (window.isNull()) return;
    apply_on_top(window.data(), pin_counts().release(id_of(window.data())));
  });
}

void close_on_escape(QWidget* window) {
  if (window == nullptr) return;
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), window);
  QObject::connect(escape, &QShortcut::activated, window, [window] {
    // An open popup, such as a combo box list, takes the first Escape; the window closes on the
    // next.
    QWidget* popup = QApplication::activePopupWidget();
    if (popup != nullptr) {
      popup->close();
      return;
    }
    window->close();
  });
}

// Stops exceptions from travelling through Qt's event loop. An empty function is caught too, as
// calling it throws std::bad_function_call.
void run_guarded(const std::function<void()>& work) noexcept {
  try {
    work();
  } catch (const std::exception& error) {
    app_log(LogLevel::error, "Unhandled error in the desktop interface\n" + exception_trace(error));
  } catch (...) {
    app_log(LogLevel::error, "Unhandled error in the desktop interface");
  }
}

// The queued call returns at once and runs later in the context's thread, so it may come from a
// worker thread. If the context is destroyed first, the work is discarded.
void post_to_ui(QObject* context, std::function<void()> work) {
  if (context == nullptr) return;
  QMetaObject::invokeMethod(
      context, [work = std::move(work)] { run_guarded(work); }, Qt::QueuedConnection);
}

QFont desktop_font(int point_size, bool bold) {
  QFont font;
  font.setFamilies({QStringLiteral("Segoe UI"), QStringLiteral("DejaVu Sans")});
  font.setPointSize(point_size);
  font.setBold(bold);
  return font;
}

// Measures by the digit zero: at 8 pixels each, 22 characters give 176. A null widget falls back
// to the desktop font.
int character_width(const QWidget* widget, int characters) {
  QFontMetrics metrics = widget ? widget->fontMetrics() : QFontMetrics(desktop_font());
  return metrics.horizontalAdvance(QLatin1Char('0')) * characters;
}

}  // namespace tovrin
