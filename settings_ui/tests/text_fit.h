// Whether a window shows every text whole: each visible label, button, box
// and value at least as large as its text needs, and inside every widget
// that holds it; every tab of a tab bar shown, none behind scroll arrows;
// and whether the window fits a small screen.
#pragma once

#include <QWidget>

#include <optional>
#include <string>
#include <vector>

namespace settings_ui::testing {

// One line for each visible text widget of `window` that cuts its text:
// the widget's name, its text, the size it needs and the size it has.
std::vector<std::string> ClippedTexts(const QWidget* window);

// Why `window` does not fit a screen of `screen` device pixels (its size at
// the screen's scale factor); nullopt when it fits.
std::optional<std::string> PastScreen(const QWidget* window, const QSize& screen);

// One line for each way `window` keeps a user from a button: the window
// past its screen, a button cut off by the widgets that hold it (a scroll
// area's content is reached by scrolling) or past the screen.
std::vector<std::string> OutOfReach(const QWidget* window);

}  // namespace settings_ui::testing
