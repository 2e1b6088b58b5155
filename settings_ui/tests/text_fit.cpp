// Compares each text widget's size hint with its geometry and its parents'.
#include "settings_ui/tests/text_fit.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLabel>
#include <QScreen>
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

// The scroll area whose viewport `widget` is, if it is one.
const QAbstractScrollArea* ScrolledBy(const QWidget* widget) {
  const auto* area = qobject_cast<const QAbstractScrollArea*>(widget->parentWidget());
  return area != nullptr && area->viewport() == widget ? area : nullptr;
}

// Whether the widget is whole inside its parents up to the window; what a
// scroll area holds is reached by scrolling it, so from there on the scroll
// area itself must be.
bool InsideParents(const QWidget* widget, const QWidget* window) {
  QRect rect(widget->mapTo(window, QPoint(0, 0)), widget->size());
  for (const QWidget* parent = widget->parentWidget(); parent != nullptr; parent = parent->parentWidget()) {
    const QRect area(parent == window ? QPoint(0, 0) : parent->mapTo(window, QPoint(0, 0)), parent->size());
    if (const QAbstractScrollArea* scroll = ScrolledBy(parent); scroll != nullptr && parent != window) {
      rect = QRect(scroll->mapTo(window, QPoint(0, 0)), scroll->size());
      continue;
    }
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

// Whether a scroll area holds the widget (it is then reached by scrolling).
bool ScrolledAway(const QWidget* widget, const QWidget* window) {
  for (const QWidget* parent = widget->parentWidget(); parent != nullptr && parent != window;
       parent = parent->parentWidget()) {
    if (ScrolledBy(parent) != nullptr) return true;
  }
  return false;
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

std::vector<std::string> OutOfReach(const QWidget* window) {
  std::vector<std::string> out;
  const QRect screen = window->screen() != nullptr ? window->screen()->geometry() : QRect();
  const QRect frame = window->frameGeometry();
  const QString name =
      window->objectName().isEmpty() ? QLatin1String(window->metaObject()->className()) : window->objectName();
  if (screen.isValid() && !screen.contains(frame)) {
    out.push_back(QStringLiteral("%1 at %2,%3 %4x%5 is past the %6x%7 screen")
                      .arg(name)
                      .arg(frame.x())
                      .arg(frame.y())
                      .arg(frame.width())
                      .arg(frame.height())
                      .arg(screen.width())
                      .arg(screen.height())
                      .toStdString());
  }
  for (const QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
    if (button->window() != window || !button->isVisibleTo(window)) continue;
    const QString label = button->text().isEmpty() ? button->objectName() : button->text();
    const QRect global(button->mapToGlobal(QPoint(0, 0)), button->size());
    if (!InsideParents(button, window)) {
      out.push_back(QStringLiteral("button \"%1\" is cut off by its parents").arg(label).toStdString());
    } else if (screen.isValid() && !ScrolledAway(button, window) && !screen.contains(global)) {
      out.push_back(QStringLiteral("button \"%1\" is past the screen").arg(label).toStdString());
    }
  }
  return out;
}

}  // namespace settings_ui::testing
