// Whether a window shows every text whole: each visible label, button, box
// and value at least as large as its text needs, and inside every widget
// that holds it.
#pragma once

#include <QWidget>

#include <string>
#include <vector>

namespace settings_ui::testing {

// One line for each visible text widget of `window` that cuts its text:
// the widget's name, its text, the size it needs and the size it has.
std::vector<std::string> ClippedTexts(const QWidget* window);

}  // namespace settings_ui::testing
