#include "desktop/outer_canvas_wheel.h"

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QScrollBar>
#include <QWheelEvent>

namespace tovrin {
namespace {

constexpr const char* FILTER_NAME = "_outer_canvas_wheel";

class OuterCanvasWheel : public QObject {
 public:
  OuterCanvasWheel(QScrollArea* canvas, QObject* owner) : QObject(owner), canvas_(canvas) {
    setObjectName(FILTER_NAME);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::Wheel) return false;
    const int delta = static_cast<QWheelEvent*>(event)->angleDelta().y();
    if (canvas_ && delta != 0) {
      QScrollBar* bar = canvas_->verticalScrollBar();
      bar->setValue(bar->value() + (delta > 0 ? -bar->singleStep() : bar->singleStep()));
    }
    event->accept();
    return true;
  }

 private:
  QPointer<QScrollArea> canvas_;
};

}  // namespace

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
  for (QWidget* owner = widget; owner != nullptr; owner = owner->parentWidget())
    for (QObject* filter : owner->findChildren<QObject*>(FILTER_NAME, Qt::FindDirectChildrenOnly))
      for (QWidget* each : bound) each->removeEventFilter(filter);
}

}  // namespace tovrin
