// What the tray thread shows through: the notification icon with its
// balloon, and the installation dialog. One implementation records every
// call for tests; the Qt one shows a tray icon and a dialog to people.
#pragma once

#include <chrono>

#include "notifications/notification_model.h"

namespace notifications {

// The tray thread's side of the presenter's event loop.
class TrayLoopHandler {
 public:
  virtual void on_start() = 0;                   // the hidden window's creation
  virtual void on_tick() = 0;                    // every tick of the timer
  virtual void on_tray_event(TrayEvent event) = 0;
  virtual void on_close() = 0;                   // the loop is about to end

 protected:
  ~TrayLoopHandler() = default;
};

class NotificationPresenter {
 public:
  virtual ~NotificationPresenter() = default;

  // The notification icon: added, changed, removed.
  virtual void add_tray_icon(int icon_group) = 0;
  virtual void update_tray_icon(const TrayUpdate& update) = 0;
  virtual void remove_tray_icon() = 0;

  // The installation dialog: created topmost and shown, changed, shown again
  // after the user hid it, destroyed. Its Close button hides it.
  virtual void create_dialog(const DialogView& view) = 0;
  virtual void update_dialog(const DialogView& view) = 0;
  virtual void show_dialog() = 0;
  virtual void destroy_dialog() = 0;

  // Runs the calling thread's event loop: on_start once, then on_tick every
  // `tick`, and the icon's events as they come, until quit(); on_close last.
  virtual void run(TrayLoopHandler& handler, std::chrono::milliseconds tick) = 0;
  // Ends run() soon; from any thread, also before run() started.
  virtual void quit() = 0;
};

}  // namespace notifications
