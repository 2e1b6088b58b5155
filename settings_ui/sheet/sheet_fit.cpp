#include "settings_ui/sheet/sheet_fit.h"

#include <algorithm>

namespace settings_ui {

namespace {

// The sheet around a Qt window of `qt`'s size.
SheetFit Around(const SheetRects& rects, QSize qt) {
  SheetFit fit;
  fit.qtSize = qt;
  fit.pageSize = QSize(qt.width() + kPageMarginX, qt.height() + kPageMarginY);
  fit.qtPosition = QPoint(kQtOffset, kQtOffset);
  fit.sheetPosition = rects.sheet.topLeft();
  // The page sits inside the tab control at an offset; the tab must reach
  // past the page's far edges, so the offset adds to what it needs.
  const int neededWidth = rects.frameX + fit.pageSize.width() + (rects.page.left() - rects.tab.left());
  const int neededHeight = rects.frameY + fit.pageSize.height() + (rects.page.top() - rects.tab.top());
  if (rects.tab.width() >= neededWidth && rects.tab.height() >= neededHeight) {
    fit.tabSize = rects.tab.size();
    fit.sheetSize = rects.sheet.size();
    return fit;
  }
  fit.grow = true;
  fit.tabSize = QSize(std::max(rects.tab.width(), neededWidth), std::max(rects.tab.height(), neededHeight));
  // The tab control keeps its top-left corner, so its right and bottom
  // edges move by the growth.
  fit.dx = fit.tabSize.width() - rects.tab.width();
  fit.dy = fit.tabSize.height() - rects.tab.height();
  fit.sheetSize = QSize(rects.sheet.width() + fit.dx, rects.sheet.height() + fit.dy);
  return fit;
}

}  // namespace

SheetFit FitSheet(const SheetRects& rects) {
  const QSize whole = rects.qt.size();
  SheetFit fit = Around(rects, whole);
  if (!rects.screen.isValid()) return fit;
  // The most the sheet's window, with the frame the window manager puts
  // around it, may take of the screen.
  const QSize most(rects.screen.width() - rects.decoration.left() - rects.decoration.right(),
                   rects.screen.height() - rects.decoration.top() - rects.decoration.bottom());
  // A scroll bar one way takes room the other way, which may call for the
  // second one: two rounds settle it.
  bool vertical = false;
  bool horizontal = false;
  for (int round = 0; round < 2; ++round) {
    const SheetFit tried = Around(rects, whole + QSize(vertical ? rects.scrollBarExtent : 0,
                                                        horizontal ? rects.scrollBarExtent : 0));
    vertical = vertical || tried.sheetSize.height() > most.height();
    horizontal = horizontal || tried.sheetSize.width() > most.width();
  }
  if (vertical || horizontal) {
    QSize shown = whole + QSize(vertical ? rects.scrollBarExtent : 0, horizontal ? rects.scrollBarExtent : 0);
    const SheetFit tried = Around(rects, shown);
    if (vertical) shown.setHeight(std::max(kLeastQtShown, shown.height() - (tried.sheetSize.height() - most.height())));
    if (horizontal) shown.setWidth(std::max(kLeastQtShown, shown.width() - (tried.sheetSize.width() - most.width())));
    fit = Around(rects, shown);
  }
  // Moved only as far as it takes for the whole sheet to be on the screen.
  const int left = rects.screen.left() + rects.decoration.left();
  const int top = rects.screen.top() + rects.decoration.top();
  const int right = rects.screen.left() + rects.screen.width() - rects.decoration.right() - fit.sheetSize.width();
  const int bottom = rects.screen.top() + rects.screen.height() - rects.decoration.bottom() - fit.sheetSize.height();
  fit.sheetPosition = QPoint(std::max(left, std::min(rects.sheet.left(), right)),
                             std::max(top, std::min(rects.sheet.top(), bottom)));
  return fit;
}

}  // namespace settings_ui
