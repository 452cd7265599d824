/*
 * A spin box over free text: whatever is set stays as typed, and stepping reads it as a number, or
 * as 1 when it is none.
 */
#include "desktop/notes/session_game_field.h"

#include <QLineEdit>
#include <algorithm>

#include "desktop/notes/notes_model.h"

namespace tovrin {

SessionGameField::SessionGameField(QWidget* parent) : QAbstractSpinBox(parent) {
  setAccelerated(true);
  set_text_value(QStringLiteral("1"));
}

QString SessionGameField::text_value() const { return lineEdit()->text(); }

void SessionGameField::set_text_value(const QString& text) { lineEdit()->setText(text); }

void SessionGameField::stepBy(int steps) {
  const std::int64_t current = session_game_number(text_value().toStdString()).value_or(1);
  // Clamped at both ends: ten steps down from 3 give -7, which becomes 1.
  const std::int64_t next = std::clamp<std::int64_t>(current + steps, 1, SESSION_GAME_MAX);
  set_text_value(QString::number(next));
}

QAbstractSpinBox::StepEnabled SessionGameField::stepEnabled() const {
  // Read as in stepBy, so the arrows match what a step would do.
  const std::int64_t current = session_game_number(text_value().toStdString()).value_or(1);
  StepEnabled enabled = StepNone;
  if (current < SESSION_GAME_MAX) enabled |= StepUpEnabled;
  if (current > 1) enabled |= StepDownEnabled;
  return enabled;
}

}  // namespace tovrin
