// How a property sheet grows to hold a Qt page: pure arithmetic over the
// rectangles taken before anything moves, so it can be checked without a
// window system.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

namespace settings_ui {

// Screen rectangles of the sheet, its tab control, the Qt widget and the
// page, and the dialog frame's width and height.
struct SheetRects {
  QRect sheet;
  QRect tab;
  QRect qt;
  QRect page;
  int frameX = 0;
  int frameY = 0;
};

struct SheetFit {
  QSize pageSize;          // the page's new size
  QPoint qtPosition;       // the Qt window inside the page
  bool grow = false;       // whether the tab control, sheet and buttons change
  QSize tabSize;           // the tab control's new size (when growing)
  QSize sheetSize;         // the sheet's new size (when growing)
  int dx = 0;              // how far the buttons move
  int dy = 0;
};

// Margins around the Qt widget inside its page.
inline constexpr int kPageMarginX = 12;
inline constexpr int kPageMarginY = 32;
inline constexpr int kQtOffset = 6;

SheetFit FitSheet(const SheetRects& rects);

}  // namespace settings_ui
