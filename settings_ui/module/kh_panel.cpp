// KHPanel's view signals.
#include "settings_ui/module/kh_panel.h"

namespace settings_ui {

// Passes show, hide and resize events to QWidget first and emits the signals afterwards, so
// directly connected slots run once the base handler is done.
KHPanel::KHPanel(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags) {}

void KHPanel::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  emit shown();
  emit viewChanged(true);
}

void KHPanel::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  emit hidden();
  emit viewChanged(false);
}

void KHPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  emit resized();
}

}  // namespace settings_ui
