// What the page manager needs of the sheet that hosts its pages: on Linux
// window handles are widgets; the sheet is the page's top-level window, its
// tab control its QTabWidget and its buttons are found by dialog item id.
#pragma once

#include <QTabWidget>
#include <QWidget>

namespace settings_ui {

// The sheet's buttons that move when it grows: OK, Cancel, Apply, Help.
inline constexpr int kSheetButtonIds[] = {1, 2, 0x3021, 9};
// The dialog frame of the sheet (the platform's dialog frame metrics).
inline constexpr int kDialogFrame = 3;

QString DialogItemName(int id);
QWidget* SheetOf(QWidget* page);
QTabWidget* SheetTabControl(QWidget* sheet);
QWidget* SheetDialogItem(QWidget* sheet, int id);

// Grows the sheet of `page` so that `qt` fits, as FitSheet computes.
void FitSheetAround(QWidget* page, QWidget* qt);

}  // namespace settings_ui
