// The installation dialog: an always-on-top tool window with a status icon
// in a frame, a status line and a Close button that only hides it.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace notifications {

struct DialogView;

class InstallDialog final : public QDialog {
  Q_OBJECT

 public:
  explicit InstallDialog(QWidget* parent = nullptr);

  void show_view(const DialogView& view);

  QLabel* icon_label() const { return icon_; }
  QLabel* status_label() const { return status_; }
  QPushButton* close_button() const { return close_; }
  // The icon's frame: its area enlarged by 4 left, 6 up, 6 right, 4 down.
  QRect icon_frame() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  QLabel* icon_;
  QLabel* status_;
  QPushButton* close_;
};

}  // namespace notifications
