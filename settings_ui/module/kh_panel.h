// A plain panel that tells its owner when it is shown, hidden or resized.
#pragma once

#include <QWidget>

namespace settings_ui {

class KHPanel : public QWidget {
  Q_OBJECT
 public:
  explicit KHPanel(QWidget* parent = nullptr, Qt::WindowFlags flags = {});

 signals:
  void shown();
  void hidden();
  void viewChanged(bool visible);
  void resized();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
};

}  // namespace settings_ui
