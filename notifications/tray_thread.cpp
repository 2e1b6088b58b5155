// The tray thread's handling of ticks and icon events.
#include "notifications/tray_thread.h"

namespace notifications {

// Carries each loop callback from the model to the presenter: a tick reads the module's state,
// lets the model decide and then shows the result. The two flags record what is on screen, so that
// nothing is updated, shown or removed once it is gone.
TrayThread::TrayThread(CDUNE9XNotificationsWrapperModule& module, NotificationPresenter& presenter,
                       NotificationModel model)
    : module_(module), presenter_(presenter), model_(std::move(model)) {}

void TrayThread::on_start() {
  presenter_.add_tray_icon(kIconFirstFrame);
  icon_added_ = true;
  presenter_.create_dialog(model_.initial_dialog());
  dialog_exists_ = true;
}

void TrayThread::on_tick() {
  // Read once, so that icon and dialog show the same state within a tick even if a client changes
  // it meanwhile.
  const std::int32_t state = module_.state();
  TickOutcome outcome = model_.tick(state);
  // The dialog goes first, so the last tick still updates the icon but no longer the dialog.
  if (outcome.destroy_dialog && dialog_exists_) {
    presenter_.destroy_dialog();
    dialog_exists_ = false;
  }
  presenter_.update_tray_icon(outcome.tray);
  if (dialog_exists_) presenter_.update_dialog(model_.dialog_tick(state));
  // Comes last, so whoever waits for the end finds the dialog already gone.
  if (outcome.finished) module_.SetFinished();
}

void TrayThread::on_tray_event(TrayEvent event) {
  if (model_.on_tray_event(event) && dialog_exists_) presenter_.show_dialog();
}

void TrayThread::on_close() {
  if (icon_added_) presenter_.remove_tray_icon();
  icon_added_ = false;
  if (dialog_exists_) presenter_.destroy_dialog();
  dialog_exists_ = false;
}

}  // namespace notifications
