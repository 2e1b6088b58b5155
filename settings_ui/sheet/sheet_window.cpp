#include "settings_ui/sheet/sheet_window.h"

#include "settings_ui/sheet/sheet_fit.h"

namespace settings_ui {
namespace {

QRect ScreenRect(const QWidget* widget) {
  return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

}  // namespace

QString DialogItemName(int id) { return QStringLiteral("dlgItem%1").arg(id); }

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
  const SheetFit fit = FitSheet(rects);
  sheet->setUpdatesEnabled(false);
  page->resize(fit.pageSize);
  qt->move(fit.qtPosition);
  qt->show();
  if (fit.grow && tab != nullptr && sheet != page) {
    tab->resize(fit.tabSize);
    sheet->resize(fit.sheetSize);
    for (int id : kSheetButtonIds) {
      if (QWidget* button = SheetDialogItem(sheet, id)) button->move(button->pos() + QPoint(fit.dx, fit.dy));
    }
  }
  sheet->setUpdatesEnabled(true);
  sheet->update();
}

}  // namespace settings_ui
