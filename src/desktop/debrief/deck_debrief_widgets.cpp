/*
 * Small widget factories and a timestamp helper. The widgets come back without a parent, so the
 * caller's layout has to adopt them.
 */
#include "desktop/debrief/deck_debrief_widgets.h"

#include "common/clock.h"
#include "desktop/window_services.h"

namespace tovrin {

// Fractions of a second are dropped, so 12:00:01.9 is stamped 12:00:01Z.
std::string debrief_now_utc(DesktopContext& context) {
  return utc_iso_z(std::chrono::time_point_cast<std::chrono::seconds>(context.now()));
}

QPushButton* debrief_button(const char* text, const char* name, bool accent) {
  auto* b = new QPushButton(text);
  b->setObjectName(name);
  if (accent) {
    b->setStyleSheet(GOLD_BUTTON_STYLE);
    // The accent style drops the platform's button margins; keep the
    // label whole.
    b->setMinimumWidth(b->fontMetrics().horizontalAdvance(b->text()) + 28);
  }
  return b;
}

// The height is fixed: a line spacing of 15 px gives 15 * 4 + 12 = 72 px.
QPlainTextEdit* debrief_four_line_editor(const char* name) {
  auto* editor = new QPlainTextEdit;
  editor->setObjectName(name);
  editor->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  editor->setFixedHeight(editor->fontMetrics().lineSpacing() * 4 + 12);
  return editor;
}

}  // namespace tovrin
