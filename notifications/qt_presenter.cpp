// The Qt presenter.
#include "notifications/qt_presenter.h"

#include <QApplication>
#include <QSystemTrayIcon>
#include <QTimer>

#include "notifications/install_dialog.h"
#include "notifications/notifier_icons.h"

namespace notifications {

namespace {

// How long Qt shows a balloon when the update names no time.
constexpr int kBalloonShownMs = 10000;

}  // namespace

// Puts the notifications on a real desktop through Qt and turns what the user does there into
// TrayEvents. Calls from the handler change the icon, balloon and dialog; clicks and the balloon
// timer come back through deliver(), which passes them to the handler only while run() holds one.
// The balloon timer stands in for the closing signal Qt lacks. The quit flag covers a quit asked
// before the event loop starts. The application has to exist before the first timer or widget, and
// must outlive them all.
QtPresenter::QtPresenter(int& argc, char** argv) {
  if (QApplication::instance() == nullptr) own_application_ = std::make_unique<QApplication>(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  balloon_timer_ = std::make_unique<QTimer>();
  balloon_timer_->setSingleShot(true);
  connect(balloon_timer_.get(), &QTimer::timeout, this, [this] { deliver(TrayEvent::kBalloonTimedOut); });
}

// Widgets and timers must go while the application still lives, so they are dropped here by hand.
// own_application_ is the first member declared and so the last one destroyed.
QtPresenter::~QtPresenter() {
  dialog_.reset();
  tray_.reset();
  balloon_timer_.reset();
}

// Outside run() there is no handler, and the event is dropped, not kept for later.
void QtPresenter::deliver(TrayEvent event) {
  if (handler_ != nullptr) handler_->on_tray_event(event);
}

void QtPresenter::add_tray_icon(int icon_group) {
  tray_ = std::make_unique<QSystemTrayIcon>(notifier_icon(icon_group));
  connect(tray_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
      case QSystemTrayIcon::Trigger:
        deliver(TrayEvent::kLeftButtonUp);
        break;
      case QSystemTrayIcon::DoubleClick:
        deliver(TrayEvent::kLeftDoubleClick);
        break;
      case QSystemTrayIcon::Context:
        deliver(TrayEvent::kRightButtonUp);
        break;
      default:
        deliver(TrayEvent::kOther);
        break;
    }
  });
  connect(tray_.get(), &QSystemTrayIcon::messageClicked, this, [this] {
    // Stopped before the click is delivered, so that no time-out follows for a balloon the click
    // has already ended.
    balloon_timer_->stop();
    deliver(TrayEvent::kBalloonClicked);
  });
  tray_->show();
}

void QtPresenter::update_tray_icon(const TrayUpdate& update) {
  if (!tray_) return;
  // An update without an icon sets an empty QIcon and does not keep the previous picture.
  tray_->setIcon(update.icon ? notifier_icon(*update.icon) : QIcon());
  tray_->setToolTip(QString::fromStdString(update.title));
  // The icon and tooltip are already changed here. Without a balloon, no kBalloonShown is sent and
  // a running balloon timer goes on.
  if (!update.show_balloon || !QSystemTrayIcon::supportsMessages()) return;
  // Zero means no time was given: 0 becomes 10000 ms, while 20000 is used as it is.
  const int shown = update.balloon_timeout_ms != 0 ? static_cast<int>(update.balloon_timeout_ms) : kBalloonShownMs;
  const QString title = QString::fromStdString(update.title);
  const QString text = QString::fromStdString(update.text);
  switch (update.balloon_icon) {
    case BalloonIcon::kUser:
      tray_->showMessage(title, text, notifier_icon(update.balloon_user_icon.value_or(kIconBalloonInstalling)), shown);
      break;
    case BalloonIcon::kError:
      tray_->showMessage(title, text, QSystemTrayIcon::Critical, shown);
      break;
    case BalloonIcon::kInfo:
      tray_->showMessage(title, text, QSystemTrayIcon::Information, shown);
      break;
    case BalloonIcon::kNone:
      tray_->showMessage(title, text, QSystemTrayIcon::NoIcon, shown);
      break;
  }
  // Qt tells of no balloon's coming and going: it counts as shown until its time is up.
  deliver(TrayEvent::kBalloonShown);
  // Starting a running timer begins its time anew, so a second balloon pushes back the time-out of
  // the first.
  balloon_timer_->start(shown);
}

void QtPresenter::remove_tray_icon() {
  if (tray_) tray_->hide();
  tray_.reset();
}

void QtPresenter::create_dialog(const DialogView& view) {
  dialog_ = std::make_unique<InstallDialog>();
  // Filled before it is shown, so the window never appears empty.
  dialog_->show_view(view);
  dialog_->show();
  dialog_->raise();
}

void QtPresenter::update_dialog(const DialogView& view) {
  if (dialog_) dialog_->show_view(view);
}

void QtPresenter::show_dialog() {
  if (!dialog_) return;
  dialog_->show();
  dialog_->raise();
}

void QtPresenter::destroy_dialog() {
  if (dialog_) dialog_->hide();
  dialog_.reset();
}

void QtPresenter::run(TrayLoopHandler& handler, std::chrono::milliseconds tick) {
  // Set before on_start, so events caused by the handler's own first calls already reach it.
  handler_ = &handler;
  handler.on_start();
  QTimer ticks;
  // A tick already due when a quit was asked is not delivered: the handler
  // has ended its work.
  connect(&ticks, &QTimer::timeout, this, [this, &handler] {
    if (!quit_requested_.load()) handler.on_tick();
  });
  ticks.start(static_cast<int>(tick.count()));
  // A quit asked before this point skips the loop, but on_start has run and on_close still
  // follows.
  if (!quit_requested_.load()) QApplication::exec();
  ticks.stop();
  handler.on_close();
  handler_ = nullptr;
}

void QtPresenter::quit() {
  // Set before the queued call, so run() sees the request even when its loop has not begun.
  // Nothing clears it again.
  quit_requested_.store(true);
  // Queued: a quit from another thread, or one before exec(), still lands in the loop.
  QMetaObject::invokeMethod(QCoreApplication::instance(), "quit", Qt::QueuedConnection);
}

}  // namespace notifications
