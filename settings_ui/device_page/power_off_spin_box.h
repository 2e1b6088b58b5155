// The power-off spin box: a typed time outside the range is corrected to
// the nearest time (never to "Never", which is had only by choosing it) and
// the correction is said in a tool tip at the box.
#pragma once

#include <QSpinBox>
#include <QString>

namespace settings_ui {

class PowerOffSpinBox : public QSpinBox {
  Q_OBJECT
 public:
  explicit PowerOffSpinBox(QWidget* parent = nullptr);

  // What the last correction said; empty once the user types or steps again.
  QString Correction() const { return m_Correction; }

  QValidator::State validate(QString& input, int& pos) const override;
  void fixup(QString& input) const override;

 protected:
  // A correction made as the focus leaves (Tab, a click elsewhere) is said too.
  void focusOutEvent(QFocusEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The typed text without the prefix and suffix.
  QString Clean(const QString& input) const;
  void Say(const QString& correction);
  void ShowTip();
  // Shows the correction again once the events under way are through.
  void SayAgainSoon();

  QString m_Correction;
  bool m_SayingLater = false;  // within focusOutEvent: the tip waits for the focus to move
};

}  // namespace settings_ui
