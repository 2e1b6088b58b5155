// The recording presenter.
#include "notifications/recording_presenter.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace notifications {

namespace {

// Turns presenter calls into lines of text and runs a loop without any window. The describe
// functions build the lines, and record() adds them to memory and, if a path was given, to the
// file. One mutex guards the lines, the injected events and the quit flag, so other threads may
// inject, quit or read while run() works. Since every recording call takes that mutex, the loop
// must let go of it before it calls the handler.
std::string icon_text(const std::optional<int>& icon) { return icon ? std::to_string(*icon) : "none"; }

const char* balloon_icon_text(BalloonIcon icon) {
  switch (icon) {
    case BalloonIcon::kInfo:
      return "info";
    case BalloonIcon::kError:
      return "error";
    case BalloonIcon::kUser:
      return "user";
    case BalloonIcon::kNone:
      break;
  }
  return "none";
}

}  // namespace

// An update with icon 205 and a user balloon 201 starts "icon=205 balloon=user:201", then title
// and text follow. Quotes inside the texts are not escaped.
std::string describe(const TrayUpdate& update) {
  std::string line = "icon=" + icon_text(update.icon);
  if (update.show_balloon) {
    line += " balloon=" + std::string(balloon_icon_text(update.balloon_icon));
    if (update.balloon_user_icon) line += ":" + std::to_string(*update.balloon_user_icon);
  }
  // Stands outside the balloon test, so a time of 20000 is written even for an update that shows
  // no balloon.
  if (update.balloon_timeout_ms != 0) line += " timeout=" + std::to_string(update.balloon_timeout_ms);
  return line + " title=\"" + update.title + "\" text=\"" + update.text + "\"";
}

std::string describe(const DialogView& view) {
  return "icon=" + icon_text(view.icon) + " caption=\"" + view.caption + "\" text=\"" + view.text + "\" close=\"" +
         view.close_button + "\"";
}

RecordingPresenter::RecordingPresenter(std::optional<std::filesystem::path> record_file)
    : record_file_(std::move(record_file)) {}

void RecordingPresenter::record(std::string line) {
  // Held during the file write too, so the file and lines_ get their lines in the same order.
  std::lock_guard<std::mutex> hold(mutex_);
  if (record_file_) {
    // One write per line with O_APPEND: a reader never sees half a line.
    int fd = ::open(record_file_->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    // If the file can't be opened, the line is still kept in memory.
    if (fd >= 0) {
      std::string whole = line + "\n";
      if (::write(fd, whole.data(), whole.size()) < 0) {
        // A record that can't be written is lost; the server goes on.
      }
      ::close(fd);
    }
  }
  lines_.push_back(std::move(line));
}

void RecordingPresenter::add_tray_icon(int icon_group) { record("tray add icon=" + std::to_string(icon_group)); }
void RecordingPresenter::update_tray_icon(const TrayUpdate& update) { record("tray modify " + describe(update)); }
void RecordingPresenter::remove_tray_icon() { record("tray delete"); }
void RecordingPresenter::create_dialog(const DialogView& view) { record("dialog create " + describe(view)); }
void RecordingPresenter::update_dialog(const DialogView& view) { record("dialog update " + describe(view)); }
void RecordingPresenter::show_dialog() { record("dialog show"); }
void RecordingPresenter::destroy_dialog() { record("dialog destroy"); }

void RecordingPresenter::inject(TrayEvent event) {
  // Events queue in the order they were injected. One injected before run() waits there, because
  // the loop looks at the queue before it sleeps.
  std::lock_guard<std::mutex> hold(mutex_);
  events_.push_back(event);
  wake_.notify_all();
}

void RecordingPresenter::quit() {
  std::lock_guard<std::mutex> hold(mutex_);
  quit_ = true;
  wake_.notify_all();
}

// Each pass handles one thing: the quit, one event or one tick. While events wait, a due tick is
// put off until the queue is empty.
void RecordingPresenter::run(TrayLoopHandler& handler, std::chrono::milliseconds tick) {
  handler.on_start();
  auto next_tick = std::chrono::steady_clock::now() + tick;
  for (;;) {
    std::optional<TrayEvent> event;
    bool ticks = false;
    {
      std::unique_lock<std::mutex> hold(mutex_);
      wake_.wait_until(hold, next_tick, [this] { return quit_ || !events_.empty(); });
      // Quit comes before waiting events, which then stay undelivered. Leaving the block also
      // frees the lock, so on_close may record.
      if (quit_) break;
      if (!events_.empty()) {
        event = events_.front();
        events_.pop_front();
      } else if (std::chrono::steady_clock::now() >= next_tick) {
        ticks = true;
      }
    }
    // Handlers record, which takes the lock: they run outside it.
    if (event) handler.on_tray_event(*event);
    // With a 500 ms tick due at 1000 and handled at 1300, the next is due at 1500. Handled at
    // 3200, it is due at 3200: the ticks of 1500 to 3000 shrink into one that comes at once.
    if (ticks) {
      // A late tick is not made up for, as a window timer's isn't.
      next_tick = std::max(next_tick + tick, std::chrono::steady_clock::now());
      // The next due time is set before this call, so time spent in the handler counts towards the
      // next interval.
      handler.on_tick();
    }
  }
  handler.on_close();
}

// Returns a copy made under the lock, so the caller may read it while the loop goes on recording.
std::vector<std::string> RecordingPresenter::lines() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return lines_;
}

}  // namespace notifications
