// The pieces the plan-aware debrief window and its amendment dialog share:
// their buttons (the saving ones in the gold accent), the four-line editor
// for the player's explanations and the current time as the debrief
// records stamp it.  UI thread only.
#pragma once

#include <QPlainTextEdit>
#include <QPushButton>
#include <string>

#include "desktop/desktop_context.h"

namespace tovrin {

// The context's clock as UTC "YYYY-MM-DDTHH:MM:SSZ".
std::string debrief_now_utc(DesktopContext& context);

// A button named `name`; `accent` gives it the gold style, wide enough for
// its whole label.
QPushButton* debrief_button(const char* text, const char* name, bool accent = false);

// A wrapping editor four lines high.
QPlainTextEdit* debrief_four_line_editor(const char* name);

}  // namespace tovrin
