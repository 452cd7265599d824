// The Session Game field of the Player Notes window: a spin box whose
// arrows count from 1 to 9999 but whose text stays the player's own, so
// that " 7 " can be read as 7 and "4a" refused with a message instead of
// being silently corrected (QSpinBox would do either).  UI thread only.
#pragma once

#include <QAbstractSpinBox>
#include <QString>

namespace tovrin {

inline constexpr int SESSION_GAME_MAX = 9999;

class SessionGameField : public QAbstractSpinBox {
 public:
  explicit SessionGameField(QWidget* parent = nullptr);

  QString text_value() const;
  void set_text_value(const QString& text);

  void stepBy(int steps) override;

 protected:
  StepEnabled stepEnabled() const override;
};

}  // namespace tovrin
