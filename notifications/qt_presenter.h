// The presenter for people: a system-tray icon with balloon messages and the
// installation dialog, on a Qt application the presenter owns. Its loop is
// the application's, so it runs on the thread that created it.
#pragma once

#include <QObject>
#include <atomic>
#include <memory>

#include "notifications/presenter.h"

class QApplication;
class QSystemTrayIcon;
class QTimer;

namespace notifications {

class InstallDialog;

class QtPresenter final : public QObject, public NotificationPresenter {
  Q_OBJECT

 public:
  // Uses the running application, or makes one from argc/argv.
  QtPresenter(int& argc, char** argv);
  ~QtPresenter() override;

  void add_tray_icon(int icon_group) override;
  void update_tray_icon(const TrayUpdate& update) override;
  void remove_tray_icon() override;
  void create_dialog(const DialogView& view) override;
  void update_dialog(const DialogView& view) override;
  void show_dialog() override;
  void destroy_dialog() override;
  void run(TrayLoopHandler& handler, std::chrono::milliseconds tick) override;
  void quit() override;

  InstallDialog* dialog() const { return dialog_.get(); }
  QSystemTrayIcon* tray() const { return tray_.get(); }

 private:
  void deliver(TrayEvent event);

  std::unique_ptr<QApplication> own_application_;
  std::unique_ptr<QSystemTrayIcon> tray_;
  std::unique_ptr<InstallDialog> dialog_;
  std::unique_ptr<QTimer> balloon_timer_;
  TrayLoopHandler* handler_ = nullptr;
  std::atomic<bool> quit_requested_{false};
};

}  // namespace notifications
