// The mouse wheel of windows whose content scrolls on one outer scroll
// area: over any widget of the window the wheel scrolls that area by the
// platform's wheel step, so a combo box or a text field under the pointer never swallows
// the wheel (or changes its value) while the player scrolls the page.
// Used by the Zira Rezed hub, the build request, confirmation and debrief
// windows.  UI thread only.
#pragma once

#include <QAbstractScrollArea>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>

namespace tovrin {

// Moves the bar by one wheel event of `delta` units (120 a notch): the
// platform's wheel step of its lines per notch, each one single step of
// the bar, up for a positive delta; at least one pixel for part of a notch.
void step_scroll_bar(QScrollBar* bar, int delta);

// Every widget of `window` that exists now, the window included, scrolls
// `canvas` by the platform's wheel step per notch (up for a positive
// delta, down for a negative one, nothing for zero) and handles the wheel no further.
// Widgets created later are not bound.
void bind_outer_canvas_wheel(QWidget* window, QScrollArea* canvas);

// Gives one bound widget its own wheel handling back (a text area that
// scrolls itself).
void let_widget_scroll_itself(QWidget* widget);

// A text area on the canvas scrolls itself first: one wheel step moves it
// by one line (up for a positive delta), and once it can move no further
// that way the step scrolls `canvas` instead.
void scroll_text_area_before_canvas(QAbstractScrollArea* text_area, QScrollArea* canvas);

}  // namespace tovrin
