// The modal month-grid date picker of the date fields (the builder's and
// the storage window's date ranges).  The calendar arithmetic is in
// month_grid.h; this is only its dialog.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QLineEdit>
#include <QString>

#include "desktop/month_grid.h"

namespace tovrin {

// Today in local time.
CalendarDate local_today();

// Opens the picker over `parent` at the month of the ISO date in
// `variable` (today's month when it holds none) and returns the dialog at
// once; pressing a day writes it to `variable` as YYYY-MM-DD and closes
// the dialog.  Controls: "date_picker_previous", "date_picker_next",
// "date_picker_heading", "date_picker_day_<n>".
// The picture of the buttons that open the picker: a leaf of a wall
// calendar, drawn here because few fonts have the calendar glyph and a
// missing one shows as an empty box.
QIcon calendar_icon();
inline constexpr QRgb CALENDAR_ICON_HEADER = 0xffd64541;

QDialog* choose_date(QWidget* parent, QLineEdit* variable, const QString& title = QStringLiteral("Choose Date"),
                     CalendarDate today = local_today());

}  // namespace tovrin
