/*
 * Finds the widgets of the sheet around a page and resizes them so that an embedded widget fits.
 * FitSheetAround measures everything in screen coordinates, hands the rectangles to FitSheet and
 * applies the result from the inside out: page, embedded widget, tab control, sheet, buttons. The
 * lookups pass null through, so they can be chained without a test in between.
 */
#include "settings_ui/sheet/sheet_window.h"

#include <QScreen>
#include <QScrollArea>
#include <QStyle>

#include "settings_ui/sheet/sheet_fit.h"

namespace settings_ui {
namespace {

QRect ScreenRect(const QWidget* widget) {
  return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

}  // namespace

QString DialogItemName(int id) { return QStringLiteral("dlgItem%1").arg(id); }

// window() of a widget without a parent is the widget itself, so a page outside any sheet is its
// own sheet; FitSheetAround tests sheet != page for that case.
QWidget* SheetOf(QWidget* page) { return page == nullptr ? nullptr : page->window(); }

QTabWidget* SheetTabControl(QWidget* sheet) {
  return sheet == nullptr ? nullptr : sheet->findChild<QTabWidget*>();
}

QWidget* SheetDialogItem(QWidget* sheet, int id) {
  return sheet == nullptr ? nullptr : sheet->findChild<QWidget*>(DialogItemName(id));
}

void FitSheetAround(QWidget* page, QWidget* qt) {
  QWidget* sheet = SheetOf(page);
  QTabWidget* tab = SheetTabControl(sheet);
  SheetRects rects;
  rects.qt = ScreenRect(qt);
  rects.page = ScreenRect(page);
  rects.sheet = sheet == nullptr ? QRect() : ScreenRect(sheet);
  // A page outside any sheet only takes its own size.
  rects.tab = tab == nullptr ? rects.page : ScreenRect(tab);
  rects.frameX = kDialogFrame;
  rects.frameY = kDialogFrame;
  // No larger than the screen the sheet is on: the page scrolls instead.
  if (sheet != page && sheet->screen() != nullptr) {
    rects.screen = sheet->screen()->availableGeometry();
    const QRect frame = sheet->frameGeometry();
    const QRect client = sheet->geometry();
    // right() and bottom() are inclusive in both rectangles, so the differences are plain border
    // widths.
    rects.decoration = QMargins(client.left() - frame.left(), client.top() - frame.top(),
                                frame.right() - client.right(), frame.bottom() - client.bottom());
    rects.scrollBarExtent = sheet->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, sheet);
  }
  const SheetFit fit = FitSheet(rects);
  sheet->setUpdatesEnabled(false);
  page->resize(fit.pageSize);
  qt->move(fit.qtPosition);
  qt->resize(fit.qtSize);
  if (auto* scroll = qt->findChild<QScrollArea*>(QString(), Qt::FindDirectChildrenOnly)) scroll->resize(fit.qtSize);
  qt->show();
  if (fit.grow && tab != nullptr && sheet != page) {
    tab->resize(fit.tabSize);
    sheet->resize(fit.sheetSize);
    for (int id : kSheetButtonIds) {
      if (QWidget* button = SheetDialogItem(sheet, id)) button->move(button->pos() + QPoint(fit.dx, fit.dy));
    }
  }
  if (sheet != page && fit.sheetPosition != rects.sheet.topLeft()) {
    // pos() of a window counts its frame, rects.sheet starts at the client area: only the
    // difference may be applied.
    sheet->move(sheet->pos() + (fit.sheetPosition - rects.sheet.topLeft()));
  }
  sheet->setUpdatesEnabled(true);
  sheet->update();
}

}  // namespace settings_ui
