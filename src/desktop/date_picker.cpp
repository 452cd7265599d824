/*
 * Shows one month at a time as a grid of day buttons and writes the pressed day into a line edit
 * as an ISO date. The dialog keeps only the shown month: the arrows step it and rebuild the grid,
 * and a press joins the day to it, fills the field and closes. The opening function picks the
 * first month, places the dialog and returns without waiting, so the result arrives through the
 * field. The local date and the button icon are made here too.
 */
#include "desktop/date_picker.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <ctime>

#include "desktop/window_services.h"

namespace tovrin {

namespace {

class DatePicker : public QDialog {
 public:
  DatePicker(QWidget* parent, QLineEdit* variable, CalendarMonth month)
      : QDialog(parent), variable_(variable), month_(month) {
    setObjectName("date_picker");
    setFont(desktop_font());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSizeConstraint(QLayout::SetFixedSize);  // not resizable

    auto* navigation = new QHBoxLayout;
    auto* previous = new QPushButton(QStringLiteral("\u2039"), this);
    previous->setObjectName("date_picker_previous");
    heading_ = new QLabel(this);
    heading_->setObjectName("date_picker_heading");
    heading_->setAlignment(Qt::AlignCenter);
    auto* next = new QPushButton(QStringLiteral("\u203a"), this);
    next->setObjectName("date_picker_next");
    for (QPushButton* button : {previous, next}) button->setFixedWidth(button_width());
    navigation->addWidget(previous);
    navigation->addWidget(heading_, 1);
    navigation->addWidget(next);
    layout->addLayout(navigation);

    // Holds the place under the arrows, so that each new grid lands where the old one was.
    grid_holder_ = new QVBoxLayout;
    layout->addLayout(grid_holder_);
    connect(previous, &QPushButton::clicked, this, [this] { show_month(previous_month(month_)); });
    connect(next, &QPushButton::clicked, this, [this] { show_month(next_month(month_)); });
    // Needs heading_ and grid_holder_, so it comes after both are made.
    show_month(month_);
  }

 private:
  int button_width() const { return character_width(this, 3) + 16; }

  // Makes `month` the current one and builds its grid from nothing; choose() later reads month_,
  // so the two must change together.
  void show_month(CalendarMonth month) {
    month_ = month;
    heading_->setText(QString::fromStdString(month_heading(month)));
    // Takes the old day buttons and their connections with it; on the first call the pointer is
    // null and nothing happens. The arrows that lead here are outside the grid, so no button is
    // deleted during its own click.
    delete grid_;
    grid_ = new QWidget(this);
    auto* grid = new QGridLayout(grid_);
    grid->setContentsMargins(0, 6, 0, 0);
    grid->setSpacing(2);
    static constexpr const char* DAYS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    for (int column = 0; column < 7; ++column) {
      auto* label = new QLabel(QString::fromLatin1(DAYS[column]), grid_);
      label->setAlignment(Qt::AlignCenter);
      label->setMinimumWidth(character_width(this, 4));
      grid->addWidget(label, 0, column);
    }
    int row = 1;
    for (const auto& week : month_grid(month.year, month.month)) {
      for (int column = 0; column < 7; ++column) {
        // A 0 gets no button but its column still counts: a week of 0, 0, 0, 1, 2, 3, 4 puts day 1
        // under Wed.
        if (week[column] == 0) continue;
        int day = week[column];
        auto* button = new QPushButton(QString::number(day), grid_);
        button->setObjectName(QStringLiteral("date_picker_day_%1").arg(day));
        button->setFixedWidth(button_width());
        connect(button, &QPushButton::clicked, this, [this, day] { choose(day); });
        grid->addWidget(button, row, column);
      }
      ++row;
    }
    grid_holder_->addWidget(grid_);
  }

  // Accepting also deletes the dialog, because choose_date sets WA_DeleteOnClose.
  void choose(int day) {
    if (!variable_.isNull()) {
      variable_->setText(QString::fromStdString(iso_calendar_date({month_.year, month_.month, day})));
    }
    accept();
  }

  // Turns null if the field is destroyed while the picker is open, and choose() then only closes.
  QPointer<QLineEdit> variable_;
  CalendarMonth month_;
  QLabel* heading_ = nullptr;
  QVBoxLayout* grid_holder_ = nullptr;
  QWidget* grid_ = nullptr;
};

}  // namespace

// tm_year counts from 1900 and tm_mon from 0, so 125 and 0 become 2025 and 1.
CalendarDate local_today() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

// Draws the leaf once for each size rather than scaling one picture. Coordinates are in sixteenths
// of the side: at 24 pixels a unit is 1.5, and the page starts at (1.5, 3) and measures 21 by
// 19.5.
QIcon calendar_icon() {
  QIcon icon;
  for (const int side : {16, 20, 24, 32}) {
    QPixmap leaf(side, side);
    leaf.fill(Qt::transparent);
    QPainter painter(&leaf);
    const qreal unit = side / 16.0;
    const QRectF page(1 * unit, 2 * unit, 14 * unit, 13 * unit);
    painter.setPen(QPen(QColor(0x55, 0x55, 0x55), unit));
    painter.setBrush(Qt::white);
    painter.drawRect(page);
    painter.fillRect(QRectF(page.left(), page.top(), page.width(), 4 * unit), QColor::fromRgb(CALENDAR_ICON_HEADER));
    // The two rings that hold the leaves, and three rows of days.
    painter.fillRect(QRectF(4 * unit, 1 * unit, 1.5 * unit, 3 * unit), QColor(0x55, 0x55, 0x55));
    painter.fillRect(QRectF(10.5 * unit, 1 * unit, 1.5 * unit, 3 * unit), QColor(0x55, 0x55, 0x55));
    // The last mark starts at (12, 12.6) and ends at (13.6, 14), inside the page edge at 15.
    for (int row = 0; row < 3; ++row)
      for (int day = 0; day < 4; ++day)
        painter.fillRect(QRectF((3 + day * 3) * unit, (8 + row * 2.3) * unit, 1.6 * unit, 1.4 * unit),
                         QColor(0x70, 0x70, 0x70));
    // Painting must end before the pixmap is handed to the icon.
    painter.end();
    icon.addPixmap(leaf);
  }
  return icon;
}

// A field that is null, empty or not an ISO date leaves the month of `today`.
QDialog* choose_date(QWidget* parent, QLineEdit* variable, const QString& title, CalendarDate today) {
  CalendarMonth month{today.year, today.month};
  if (variable != nullptr) {
    if (auto written = parse_iso_calendar_date(variable->text().trimmed().toStdString())) {
      month = {written->year, written->month};
    }
  }
  auto* dialog = new DatePicker(parent, variable, month);
  // The dialog frees itself on closing, so the returned pointer must not be used after that.
  dialog->setAttribute(Qt::WA_DeleteOnClose, true);
  dialog->setWindowTitle(title);
  dialog->setWindowModality(Qt::ApplicationModal);
  // Settles the width that the centring below reads.
  dialog->adjustSize();
  if (parent != nullptr) {
    QRect owner = parent->frameGeometry();
    // Centred over the owner, but never starting left of it: with the owner at x 100, a 300 wide
    // dialog goes to 150 over a width of 400, and to 100 over a width of 200, where centring alone
    // would give 50.
    int x = std::max(owner.x(), owner.x() + (owner.width() - dialog->width()) / 2);
    dialog->move(x, owner.y() + 80);
  }
  dialog->show();
  dialog->raise();
  dialog->activateWindow();
  return dialog;
}

}  // namespace tovrin
