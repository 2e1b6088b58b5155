// The tray thread's work: at its start the notification icon and the
// installation dialog appear; every tick they follow the module's state
// through the model; icon events may show the dialog again; when the final
// state has been shown long enough the dialog goes and the module is told;
// at the end the icon is removed.
#pragma once

#include "notifications/notification_model.h"
#include "notifications/notifications_module.h"
#include "notifications/presenter.h"

namespace notifications {

class TrayThread final : public TrayLoopHandler {
 public:
  TrayThread(CDUNE9XNotificationsWrapperModule& module, NotificationPresenter& presenter, NotificationModel model);

  void on_start() override;
  void on_tick() override;
  void on_tray_event(TrayEvent event) override;
  void on_close() override;

 private:
  CDUNE9XNotificationsWrapperModule& module_;
  NotificationPresenter& presenter_;
  NotificationModel model_;
  bool dialog_exists_ = false;
  bool icon_added_ = false;
};

}  // namespace notifications
