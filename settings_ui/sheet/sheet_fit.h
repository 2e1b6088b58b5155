// How a property sheet grows to hold a Qt page: pure arithmetic over the
// rectangles taken before anything moves, so it can be checked without a
// window system. The sheet grows no larger than the screen it is on: the
// page then shows its Qt widget in part, scrolled.
#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

namespace settings_ui {

// Screen rectangles of the sheet, its tab control, the Qt widget and the
// page, and the dialog frame's width and height; the screen's available
// area (none: no limit), the window manager's frame around the sheet and
// the width of a scroll bar.
struct SheetRects {
  QRect sheet;
  QRect tab;
  QRect qt;
  QRect page;
  int frameX = 0;
  int frameY = 0;
  QRect screen;
  QMargins decoration;
  int scrollBarExtent = 0;
};

struct SheetFit {
  QSize pageSize;          // the page's new size
  QPoint qtPosition;       // the Qt window inside the page
  QSize qtSize;            // the Qt window's new size: its own, or less when it scrolls
  bool grow = false;       // whether the tab control, sheet and buttons change
  QSize tabSize;           // the tab control's new size (when growing)
  QSize sheetSize;         // the sheet's new size (when growing)
  int dx = 0;              // how far the buttons move
  int dy = 0;
  QPoint sheetPosition;    // the sheet's top-left corner, moved onto the screen when it must
};

// Margins around the Qt widget inside its page.
inline constexpr int kPageMarginX = 12;
inline constexpr int kPageMarginY = 32;
inline constexpr int kQtOffset = 6;
// The least of the Qt widget a sheet on a small screen still shows.
inline constexpr int kLeastQtShown = 80;

SheetFit FitSheet(const SheetRects& rects);

}  // namespace settings_ui
