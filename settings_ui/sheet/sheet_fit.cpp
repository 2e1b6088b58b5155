#include "settings_ui/sheet/sheet_fit.h"

#include <algorithm>

namespace settings_ui {

SheetFit FitSheet(const SheetRects& rects) {
  SheetFit fit;
  fit.pageSize = QSize(rects.qt.width() + kPageMarginX, rects.qt.height() + kPageMarginY);
  fit.qtPosition = QPoint(kQtOffset, kQtOffset);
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

}  // namespace settings_ui
