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
    SheetRects rects{sheet, c.tab, QRect(QPoint(116, 136), c.qt), page, 3, 3};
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

}  // namespace
}  // namespace settings_ui
