// Compares each text widget's size hint with its geometry and its parents'.
#include "settings_ui/tests/text_fit.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLabel>

namespace settings_ui::testing {

namespace {

QString ShownText(const QWidget* widget) {
  if (const auto* label = qobject_cast<const QLabel*>(widget)) return label->text();
  if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) return button->text();
  if (const auto* spin = qobject_cast<const QAbstractSpinBox*>(widget)) return spin->text();
  if (const auto* combo = qobject_cast<const QComboBox*>(widget)) return combo->currentText();
  return {};
}

bool IsTextWidget(const QWidget* widget) {
  return qobject_cast<const QLabel*>(widget) || qobject_cast<const QAbstractButton*>(widget) ||
         qobject_cast<const QAbstractSpinBox*>(widget) || qobject_cast<const QComboBox*>(widget);
}

// A word-wrapped label needs the height its text takes at its width; any
// other widget needs its size hint.
bool TextFits(const QWidget* widget) {
  const auto* label = qobject_cast<const QLabel*>(widget);
  if (label != nullptr && label->wordWrap()) return label->heightForWidth(label->width()) <= label->height();
  const QSize hint = widget->sizeHint();
  return hint.width() <= widget->width() && hint.height() <= widget->height();
}

// The part of the widget that its parents up to the window leave visible.
bool InsideParents(const QWidget* widget, const QWidget* window) {
  QRect rect(widget->mapTo(window, QPoint(0, 0)), widget->size());
  for (const QWidget* parent = widget->parentWidget(); parent != nullptr; parent = parent->parentWidget()) {
    const QRect area(parent == window ? QPoint(0, 0) : parent->mapTo(window, QPoint(0, 0)), parent->size());
    if (!area.contains(rect)) return false;
    if (parent == window) break;
  }
  return true;
}

std::string Describe(const QWidget* widget, const char* why) {
  const QString text = ShownText(widget);
  return QStringLiteral("%1 \"%2\" %3: needs %4x%5, has %6x%7")
      .arg(widget->objectName(), text, QLatin1String(why))
      .arg(widget->sizeHint().width())
      .arg(widget->sizeHint().height())
      .arg(widget->width())
      .arg(widget->height())
      .toStdString();
}

}  // namespace

std::vector<std::string> ClippedTexts(const QWidget* window) {
  std::vector<std::string> clipped;
  for (const QWidget* widget : window->findChildren<QWidget*>()) {
    if (!IsTextWidget(widget) || !widget->isVisibleTo(window)) continue;
    // A picture scaled into its label has no text to cut.
    const auto* label = qobject_cast<const QLabel*>(widget);
    if (label != nullptr && !label->pixmap(Qt::ReturnByValue).isNull()) continue;
    if (ShownText(widget).isEmpty() && qobject_cast<const QLabel*>(widget)) continue;
    if (!TextFits(widget)) clipped.push_back(Describe(widget, "is cut"));
    if (!InsideParents(widget, window)) clipped.push_back(Describe(widget, "reaches past its parent"));
  }
  return clipped;
}

}  // namespace settings_ui::testing
