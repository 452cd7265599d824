// What of a window a player cannot read or reach at its present size: its
// visible labels and buttons that are cut by their own size (a button
// narrower than its text, a label shorter or narrower than its text needs)
// or that lie, wholly or in part, outside what the window shows or its
// scroll areas can scroll into view.  For the tests of windows at their
// minimum size.
#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>
#include <string>
#include <vector>

namespace tovrin::testing {

inline std::string widget_name(const QWidget* widget) {
  if (!widget->objectName().isEmpty()) return widget->objectName().toStdString();
  if (const auto* label = qobject_cast<const QLabel*>(widget))
    return "label \"" + label->text().left(40).toStdString() + "\"";
  if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
    return "button \"" + button->text().toStdString() + "\"";
  return widget->metaObject()->className();
}

// Whether `widget` lies whole inside every parent up to `top` (the window,
// or the content of its scroll area, which may be larger than the view).
inline bool inside_parents(const QWidget* widget, const QWidget* top) {
  QRect rect = widget->rect();
  const QWidget* child = widget;
  for (const QWidget* parent = widget->parentWidget(); parent != nullptr; parent = parent->parentWidget()) {
    rect.translate(child->pos());
    if (!parent->rect().contains(rect)) return false;
    if (parent == top) return true;
    child = parent;
  }
  return true;
}

// The scroll area whose content holds `widget`, or none.
inline const QScrollArea* scroll_area_of(const QWidget* widget, const QWidget* window) {
  for (const QWidget* parent = widget->parentWidget(); parent != nullptr && parent != window;
       parent = parent->parentWidget())
    if (const auto* area = qobject_cast<const QScrollArea*>(parent)) return area;
  return nullptr;
}

inline bool cut_by_its_size(const QWidget* widget) {
  if (const auto* label = qobject_cast<const QLabel*>(widget)) {
    if (label->text().isEmpty() || !label->pixmap().isNull()) return false;
    if (label->wordWrap()) return label->height() + 1 < label->heightForWidth(label->width());
    return label->width() + 1 < label->sizeHint().width();
  }
  if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
    return button->width() + 1 < button->minimumSizeHint().width();
  return false;
}

inline std::vector<std::string> unreachable_widgets(QWidget* window) {
  std::vector<std::string> found;
  for (QWidget* widget : window->findChildren<QWidget*>()) {
    if (qobject_cast<QLabel*>(widget) == nullptr && qobject_cast<QAbstractButton*>(widget) == nullptr) continue;
    if (!widget->isVisibleTo(window) || widget->window() != window) continue;
    // The buttons of a scroll bar or a drop-down are parts of those.
    if (qobject_cast<QScrollBar*>(widget->parentWidget()) != nullptr) continue;
    const QScrollArea* area = scroll_area_of(widget, window);
    bool reachable = true;
    if (area != nullptr && area->widget() != nullptr) {
      const QWidget* content = area->widget();
      reachable = inside_parents(widget, content);
      // Without a horizontal scroll bar only the width of the view shows.
      if (reachable && area->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff) {
        const QRect shown = QRect(widget->mapTo(content, QPoint(0, 0)), widget->size());
        reachable = shown.right() <= area->viewport()->width();
      }
      reachable = reachable && inside_parents(area, window);
    } else {
      reachable = inside_parents(widget, window);
    }
    if (!reachable) found.push_back(widget_name(widget) + " lies outside what can be shown");
    else if (cut_by_its_size(widget)) found.push_back(widget_name(widget) + " is cut by its size");
  }
  return found;
}

}  // namespace tovrin::testing
