// Compares each text widget's size hint with its geometry and its parents'.
#include "settings_ui/tests/text_fit.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLabel>
#include <QTabBar>
#include <QToolButton>

#include <algorithm>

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

std::string DescribeTabs(const QTabBar* bar, const QString& what) {
  QStringList texts;
  for (int tab = 0; tab < bar->count(); ++tab) texts << bar->tabText(tab);
  return QStringLiteral("tab bar \"%1\" %2: needs %3x%4, has %5x%6")
      .arg(texts.join(QLatin1String("\", \"")), what)
      .arg(bar->sizeHint().width())
      .arg(bar->sizeHint().height())
      .arg(bar->width())
      .arg(bar->height())
      .toStdString();
}

// A tab bar shows every tab whole: each tab inside the bar, the bar as large
// as its tabs need and inside its tab control, and no scroll arrows that
// would hide some tabs behind them.
void CheckTabBar(const QTabBar* bar, const QWidget* window, std::vector<std::string>& clipped) {
  if (bar->count() == 0) return;
  for (int tab = 0; tab < bar->count(); ++tab) {
    if (bar->isTabVisible(tab) && !bar->rect().contains(bar->tabRect(tab))) {
      clipped.push_back(DescribeTabs(bar, QStringLiteral("has \"%1\" past its end").arg(bar->tabText(tab))));
    }
  }
  const QSize hint = bar->sizeHint();
  if (hint.width() > bar->width() || hint.height() > bar->height()) {
    clipped.push_back(DescribeTabs(bar, QStringLiteral("squeezes its tabs")));
  }
  const QList<QToolButton*> arrows = bar->findChildren<QToolButton*>(QString(), Qt::FindDirectChildrenOnly);
  if (std::any_of(arrows.begin(), arrows.end(), [&](const QToolButton* arrow) { return arrow->isVisibleTo(window); })) {
    clipped.push_back(DescribeTabs(bar, QStringLiteral("scrolls its tabs")));
  }
  if (!InsideParents(bar, window)) clipped.push_back(DescribeTabs(bar, QStringLiteral("reaches past its parent")));
}

}  // namespace

std::vector<std::string> ClippedTexts(const QWidget* window) {
  std::vector<std::string> clipped;
  for (const QWidget* widget : window->findChildren<QWidget*>()) {
    // A box shown over the window is a window of its own, checked apart.
    if (widget->window() != window || !widget->isVisibleTo(window)) continue;
    if (const auto* bar = qobject_cast<const QTabBar*>(widget)) CheckTabBar(bar, window, clipped);
    // A tab bar's scroll arrows have no text; that they show is the fault.
    if (!IsTextWidget(widget) || qobject_cast<const QTabBar*>(widget->parentWidget())) continue;
    // A picture scaled into its label has no text to cut.
    const auto* label = qobject_cast<const QLabel*>(widget);
    if (label != nullptr && !label->pixmap(Qt::ReturnByValue).isNull()) continue;
    if (ShownText(widget).isEmpty() && qobject_cast<const QLabel*>(widget)) continue;
    if (!TextFits(widget)) clipped.push_back(Describe(widget, "is cut"));
    if (!InsideParents(widget, window)) clipped.push_back(Describe(widget, "reaches past its parent"));
  }
  return clipped;
}

std::optional<std::string> PastScreen(const QWidget* window, const QSize& screen) {
  // The window's pixels on the screen, at the screen's scale.
  const QSize shown = window->frameGeometry().size() * window->devicePixelRatioF();
  if (shown.width() <= screen.width() && shown.height() <= screen.height()) return std::nullopt;
  return QStringLiteral("%1 is %2x%3 pixels, larger than a %4x%5 screen")
      .arg(window->objectName().isEmpty() ? QLatin1String(window->metaObject()->className()) : window->objectName())
      .arg(shown.width())
      .arg(shown.height())
      .arg(screen.width())
      .arg(screen.height())
      .toStdString();
}

}  // namespace settings_ui::testing
