// A presenter that shows nothing and records every call as one line of
// text, in memory and, when given a file, appended to it at once (so a test
// reads what another process presented). Its loop ticks on a timed wait and
// takes injected icon events between ticks.
#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "notifications/presenter.h"

namespace notifications {

class RecordingPresenter final : public NotificationPresenter {
 public:
  explicit RecordingPresenter(std::optional<std::filesystem::path> record_file = std::nullopt);

  void add_tray_icon(int icon_group) override;
  void update_tray_icon(const TrayUpdate& update) override;
  void remove_tray_icon() override;
  void create_dialog(const DialogView& view) override;
  void update_dialog(const DialogView& view) override;
  void show_dialog() override;
  void destroy_dialog() override;
  void run(TrayLoopHandler& handler, std::chrono::milliseconds tick) override;
  void quit() override;

  // A line of the program's own (who started, with what).
  void note(std::string line) { record(std::move(line)); }

  // An icon event, delivered by the loop before its next tick.
  void inject(TrayEvent event);

  std::vector<std::string> lines() const;

 private:
  void record(std::string line);

  std::optional<std::filesystem::path> record_file_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::string> lines_;
  std::deque<TrayEvent> events_;
  bool quit_ = false;
};

// The lines a recording presenter writes for these calls.
std::string describe(const TrayUpdate& update);
std::string describe(const DialogView& view);

}  // namespace notifications
