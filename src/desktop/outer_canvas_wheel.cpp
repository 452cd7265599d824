/*
 * Redirects mouse wheel events with Qt event filters. Binding a window installs one shared filter
 * on it and its descendants, which turns wheel events into steps of the canvas. A text area can be
 * taken out of that binding and given its own filter, which moves the text first and the canvas
 * once the text is at its end. Bind the window first: a later binding would put the shared filter
 * back on the exempted widget.
 */
#include "desktop/outer_canvas_wheel.h"

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>

namespace tovrin {
namespace {

constexpr const char* FILTER_NAME = "_outer_canvas_wheel";

void step_canvas(QScrollArea* canvas, int delta) { step_scroll_bar(canvas->verticalScrollBar(), delta); }

class OuterCanvasWheel : public QObject {
 public:
  OuterCanvasWheel(QScrollArea* canvas, QObject* owner) : QObject(owner), canvas_(canvas) {
    setObjectName(FILTER_NAME);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::Wheel) return false;
    const int delta = static_cast<QWheelEvent*>(event)->angleDelta().y();
    if (canvas_ && delta != 0) step_canvas(canvas_, delta);
    // Consumed even when the vertical delta is zero or the canvas is gone, so the widget under the
    // pointer never handles the wheel itself.
    event->accept();
    return true;
  }

 private:
  QPointer<QScrollArea> canvas_;
};

class TextAreaFirstWheel : public QObject {
 public:
  TextAreaFirstWheel(QAbstractScrollArea* text_area, QScrollArea* canvas)
      : QObject(text_area), text_area_(text_area), canvas_(canvas) {}

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::Wheel) return false;
    const int delta = static_cast<QWheelEvent*>(event)->angleDelta().y();
    if (delta != 0 && text_area_) {
      QScrollBar* bar = text_area_->verticalScrollBar();
      const int before = bar->value();
      bar->setValue(before + (delta > 0 ? -1 : 1));
      // setValue clamps to the bar's range, so an unchanged value means the end was reached: at 0,
      // an upward step asks for -1 and stays at 0.
      if (bar->value() == before && canvas_) step_canvas(canvas_, delta);
    }
    event->accept();
    return true;
  }

 private:
  QPointer<QAbstractScrollArea> text_area_;
  QPointer<QScrollArea> canvas_;
};

}  // namespace

// Three lines a notch unless the desktop says otherwise, as the wheel moves
// any other scroll area.
void step_scroll_bar(QScrollBar* bar, int delta) {
  if (bar == nullptr || delta == 0) return;
  const int lines = std::max(1, QApplication::wheelScrollLines());
  // One notch of 120 with 3 lines and a single step of 20 gives 120 * 3 * 20 / 120 = 60 pixels.
  int pixels = delta * lines * bar->singleStep() / 120;
  if (pixels == 0) pixels = delta > 0 ? 1 : -1;
  bar->setValue(bar->value() - pixels);
}

void bind_outer_canvas_wheel(QWidget* window, QScrollArea* canvas) {
  if (window == nullptr || canvas == nullptr) return;
  auto* filter = new OuterCanvasWheel(canvas, window);
  window->installEventFilter(filter);
  for (QWidget* widget : window->findChildren<QWidget*>()) widget->installEventFilter(filter);
}

void let_widget_scroll_itself(QWidget* widget) {
  if (widget == nullptr) return;
  // A scrolling widget takes the wheel on its viewport, a child of its own.
  QList<QWidget*> bound = widget->findChildren<QWidget*>();
  bound.append(widget);
  // The filter is a direct child of the window it was bound to, which may be any ancestor, so each
  // level up is searched by the filter's object name.
  for (QWidget* owner = widget; owner != nullptr; owner = owner->parentWidget())
    for (QObject* filter : owner->findChildren<QObject*>(FILTER_NAME, Qt::FindDirectChildrenOnly))
      for (QWidget* each : bound) each->removeEventFilter(filter);
}

void scroll_text_area_before_canvas(QAbstractScrollArea* text_area, QScrollArea* canvas) {
  if (text_area == nullptr) return;
  let_widget_scroll_itself(text_area);
  auto* filter = new TextAreaFirstWheel(text_area, canvas);
  text_area->installEventFilter(filter);
  text_area->viewport()->installEventFilter(filter);
}

}  // namespace tovrin
