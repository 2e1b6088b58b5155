// The sheet grows only as far as the page needs, and its buttons follow.
#include <gtest/gtest.h>

#include "settings_ui/sheet/sheet_fit.h"

namespace settings_ui {
namespace {

struct FitCase {
  const char* name;
  QRect tab;
  QSize qt;
  bool grow;
  int dx;
  int dy;
};

TEST(SheetFit, GrowsTheTabAndSheetByWhatThePageLacks) {
  // Page at (110, 130) inside a tab control at (105, 105): offsets 5 and 25.
  const QRect page(110, 130, 300, 200);
  const QRect sheet(100, 100, 420, 320);
  const FitCase cases[] = {
      {"fits", QRect(105, 105, 400, 300), QSize(300, 200), false, 0, 0},
      {"fits exactly", QRect(105, 105, 3 + 312 + 5, 3 + 232 + 25), QSize(300, 200), false, 0, 0},
      {"width only", QRect(105, 105, 300, 300), QSize(300, 200), true, 3 + 312 + 5 - 300, 0},
      {"height only", QRect(105, 105, 400, 200), QSize(300, 200), true, 0, 3 + 232 + 25 - 200},
      {"both", QRect(105, 105, 100, 100), QSize(300, 200), true, 220, 160},
  };
  for (const FitCase& c : cases) {
    SCOPED_TRACE(c.name);
    SheetRects rects{sheet, c.tab, QRect(QPoint(116, 136), c.qt), page, 3, 3, QRect(), QMargins(), 0};
    const SheetFit fit = FitSheet(rects);
    EXPECT_EQ(fit.pageSize, c.qt + QSize(12, 32));
    EXPECT_EQ(fit.qtPosition, QPoint(6, 6));
    EXPECT_EQ(fit.grow, c.grow);
    EXPECT_EQ(fit.dx, c.dx);
    EXPECT_EQ(fit.dy, c.dy);
    EXPECT_EQ(fit.tabSize, c.tab.size() + QSize(c.dx, c.dy));
    EXPECT_EQ(fit.sheetSize, sheet.size() + QSize(c.dx, c.dy));
  }
}

// On a screen too small for the grown sheet, the sheet takes the screen's
// size at most (with the window manager's frame) and the Qt window shows
// less, with room for the scroll bars it then needs; a sheet placed past
// the screen's edge moves onto it, and one that fits keeps its place.
TEST(SheetFit, HeldToTheScreenTheQtWindowScrolls) {
  const QRect page(110, 130, 300, 200);
  const QRect sheet(100, 100, 420, 320);
  const QRect tab(105, 105, 100, 100);
  const QMargins decoration(2, 20, 2, 2);
  constexpr int kBar = 16;
  struct Case {
    const char* name;
    QRect screen;
    QSize qt;
    QSize shown;      // the Qt window's new size
    QPoint position;  // the sheet's
  } cases[] = {
      {"no screen", QRect(), QSize(300, 700), QSize(300, 700), QPoint(100, 100)},
      {"fits", QRect(0, 0, 1280, 1024), QSize(300, 600), QSize(300, 600), QPoint(100, 100)},
      // The sheet is the Qt window's size and 340 x 280 more; the screen
      // leaves it 679 x 490 inside the frame. 316 wide with the scroll bar.
      {"too tall", QRect(0, 0, 683, 512), QSize(300, 700), QSize(316, 210), QPoint(25, 20)},
      {"too wide", QRect(0, 0, 600, 2000), QSize(700, 100), QSize(256, 116), QPoint(2, 100)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SheetRects rects{sheet, tab, QRect(QPoint(116, 136), c.qt), page, 3, 3, c.screen, decoration, kBar};
    const SheetFit fit = FitSheet(rects);
    EXPECT_EQ(fit.qtSize, c.shown);
    EXPECT_EQ(fit.pageSize, c.shown + QSize(12, 32));
    EXPECT_EQ(fit.sheetPosition, c.position);
    if (c.screen.isValid()) {
      const QRect framed = QRect(fit.sheetPosition, fit.sheetSize).marginsAdded(decoration);
      EXPECT_TRUE(c.screen.contains(framed)) << framed.width() << "x" << framed.height();
    }
  }
}

}  // namespace
}  // namespace settings_ui
