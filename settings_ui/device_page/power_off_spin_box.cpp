#include "settings_ui/device_page/power_off_spin_box.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QLineEdit>
#include <QTimer>
#include <QToolTip>

#include <algorithm>

#include "settings_ui/device_page/power_off_rules.h"

namespace settings_ui {

PowerOffSpinBox::PowerOffSpinBox(QWidget* parent) : QSpinBox(parent) {
  connect(lineEdit(), &QLineEdit::textEdited, this, [this] { m_Correction.clear(); });
}

QString PowerOffSpinBox::Clean(const QString& input) const {
  QString text = input;
  if (!prefix().isEmpty() && text.startsWith(prefix())) text.remove(0, prefix().size());
  if (!suffix().isEmpty() && text.endsWith(suffix())) text.chop(suffix().size());
  return text.trimmed();
}

QValidator::State PowerOffSpinBox::validate(QString& input, int& pos) const {
  const QValidator::State state = QSpinBox::validate(input, pos);
  const QString text = Clean(input);
  const bool digits = !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); });
  // The bound that stands for "Never" is no time: typed as a number it is
  // below the shortest, and corrected like any other.
  if (state == QValidator::Acceptable && digits && !specialValueText().isEmpty() &&
      PowerOffMinutesFromText(text) == static_cast<unsigned>(minimum()))
    return QValidator::Intermediate;
  if (state != QValidator::Invalid) return state;
  // A time longer than the longest is let through while typed, so it is
  // corrected (and said) rather than refused key by key.
  return digits ? QValidator::Intermediate : state;
}

void PowerOffSpinBox::focusOutEvent(QFocusEvent* event) {
  const QString before = m_Correction;
  m_SayingLater = true;
  QSpinBox::focusOutEvent(event);
  m_SayingLater = false;
  // The widget that takes the focus would hide a tip shown now: it is shown
  // once the focus has moved.
  if (!m_Correction.isEmpty() && m_Correction != before) SayAgainSoon();
}

void PowerOffSpinBox::SayAgainSoon() {
  QTimer::singleShot(0, this, [this, said = m_Correction] {
    if (!said.isEmpty() && m_Correction == said) ShowTip();
  });
}

bool PowerOffSpinBox::eventFilter(QObject* watched, QEvent* event) {
  // The release of the key or button that made the correction hides every
  // tip: the correction is shown again once it is through.
  if (event->type() == QEvent::KeyRelease || event->type() == QEvent::MouseButtonRelease) {
    qApp->removeEventFilter(this);
    SayAgainSoon();
  }
  return QSpinBox::eventFilter(watched, event);
}

void PowerOffSpinBox::fixup(QString& input) const {
  const QString never = specialValueText();
  PowerOffRange range;
  range.never = !never.isEmpty();
  range.lower = minimum();
  range.upper = maximum();
  range.step = singleStep();
  const TypedPowerOff typed = TypedPowerOffFromText(Clean(input), never, range, value());
  input = range.never && typed.minutes == range.lower ? never : prefix() + textFromValue(typed.minutes) + suffix();
  if (!typed.corrected) return;
  // Said where the user typed it; fixup is const only by its signature.
  const int shortest = range.never ? range.lower + 1 : range.lower;
  const_cast<PowerOffSpinBox*>(this)->Say(
      QCoreApplication::translate("KHScannerQTModule",
                                  "The power off time is from %1 to %2 minutes: it was corrected to %3 minutes.")
          .arg(shortest)
          .arg(range.upper)
          .arg(typed.minutes));
}

void PowerOffSpinBox::Say(const QString& correction) {
  m_Correction = correction;
  if (!m_SayingLater) ShowTip();
  qApp->removeEventFilter(this);
  qApp->installEventFilter(this);
}

void PowerOffSpinBox::ShowTip() { QToolTip::showText(mapToGlobal(QPoint(0, height())), m_Correction, this); }

}  // namespace settings_ui
