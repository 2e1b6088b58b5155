// The installation dialog's widgets.
#include "notifications/install_dialog.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include "notifications/notification_model.h"
#include "notifications/notifier_icons.h"

namespace notifications {

namespace {

// Dialog 103's 320 by 76 units at the usual 8-point dialog font.
constexpr int kWidth = 480;
constexpr int kHeight = 124;
constexpr int kIconSize = 48;

}  // namespace

InstallDialog::InstallDialog(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      icon_(new QLabel(this)),
      status_(new QLabel(this)),
      close_(new QPushButton(this)) {
  setFixedSize(kWidth, kHeight);
  // QRect::right() is the last pixel inside, 17 + 48 - 1 = 64. The status line therefore starts at
  // 64 + 1 + 16 = 81 and is 480 - 81 - 10 = 389 wide, which leaves a right margin of 10.
  icon_->setGeometry(17, 23, kIconSize, kIconSize);
  // The status line starts 16 pixels right of the icon.
  status_->setGeometry(icon_->geometry().right() + 1 + 16, 23, kWidth - (icon_->geometry().right() + 17) - 10, 42);
  status_->setWordWrap(true);
  QFont font = status_->font();
  font.setPixelSize(16);
  status_->setFont(font);
  QPalette palette = status_->palette();
  palette.setColor(QPalette::WindowText, QColor(0, 0, 80));
  status_->setPalette(palette);
  close_->setGeometry(389, 83, 75, 23);
  connect(close_, &QPushButton::clicked, this, &QDialog::hide);
}

void InstallDialog::show_view(const DialogView& view) {
  setWindowTitle(QString::fromStdString(view.caption));
  status_->setText(QString::fromStdString(view.text));
  // A view without an icon sets an empty pixmap, so the previous picture does not stay.
  icon_->setPixmap(view.icon ? notifier_pixmap(*view.icon, kIconSize) : QPixmap());
  close_->setText(QString::fromStdString(view.close_button));
  update();
}

// With the icon at (17, 23) and 48 pixels square, the frame starts at (13, 17) and is 58 by 58.
QRect InstallDialog::icon_frame() const { return icon_->geometry().adjusted(-4, -6, 6, 4); }

void InstallDialog::paintEvent(QPaintEvent* event) {
  QDialog::paintEvent(event);
  QPainter painter(this);
  painter.setPen(QPen(QColor(0, 0, 128), 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(icon_frame());
}

// Closing the window only hides it: the icon can show it again.
void InstallDialog::closeEvent(QCloseEvent* event) {
  event->ignore();
  hide();
}

// Escape ends up here. Not calling QDialog::reject() means that no result is set and no rejected
// or finished signal is sent.
void InstallDialog::reject() { hide(); }

}  // namespace notifications
