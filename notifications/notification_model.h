// What the tray and the installation dialog show, tick by tick: the state
// machine of the tray window's one-second timer, of the dialog's own timer
// and of the tray icon's mouse and balloon events. Pure: the tray thread
// feeds it the reported state and hands what it returns to a presenter.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/process/ui_language.h"

namespace notifications {

// Icon groups of the server's resources.
inline constexpr int kIconBalloonInstalling = 201;
inline constexpr int kIconReady = 202;
inline constexpr int kIconFailed = 203;
inline constexpr int kIconFirstFrame = 204;  // 204 to 211: the installing animation
inline constexpr int kAnimationFrames = 8;

// Consecutive ticks a final state is shown before the process ends.
inline constexpr int kFinalTicks = 16;
inline constexpr std::size_t kMaxTitleUnits = 63;
inline constexpr std::size_t kMaxTextUnits = 255;
inline constexpr std::uint32_t kLegacyBalloonTimeoutMs = 20000;

enum class BalloonIcon { kNone, kInfo, kError, kUser };

// One notification-icon change (the shell's modify call).
struct TrayUpdate {
  std::optional<int> icon;  // icon group; none for an unknown state
  bool show_balloon = false;
  std::string title;  // at most 63 UTF-16 units
  std::string text;   // at most 255 UTF-16 units
  BalloonIcon balloon_icon = BalloonIcon::kNone;
  std::optional<int> balloon_user_icon;  // the group of a kUser balloon icon
  std::uint32_t balloon_timeout_ms = 0;  // before Vista only

  friend bool operator==(const TrayUpdate&, const TrayUpdate&) = default;
};

struct TickOutcome {
  TrayUpdate tray;
  bool destroy_dialog = false;  // the final state has been shown long enough
  bool finished = false;        // the process ends
};

// The installation dialog's caption, status text and status icon.
struct DialogView {
  std::string caption;
  std::string text;
  std::optional<int> icon;
  std::string close_button;

  friend bool operator==(const DialogView&, const DialogView&) = default;
};

// Mouse and balloon events of the notification icon.
enum class TrayEvent {
  kMouseMove,
  kLeftButtonDown,
  kLeftButtonUp,
  kLeftDoubleClick,
  kRightButtonDown,
  kRightButtonUp,
  kRightDoubleClick,
  kBalloonShown,
  kBalloonClicked,
  kBalloonTimedOut,
  kOther,
};

class NotificationModel {
 public:
  NotificationModel(platform::LangId language, bool vista_or_later);

  // The tray timer's tick with the state last reported.
  TickOutcome tick(std::int32_t state);
  // The dialog timer's tick: what the dialog shows now.
  DialogView dialog_tick(std::int32_t state);
  // What the dialog shows when it is created.
  DialogView initial_dialog() const;

  // An event of the icon; true when the dialog is to be shown again.
  bool on_tray_event(TrayEvent event);

  bool finished() const { return finished_; }

 private:
  std::string text(std::string_view english) const;
  std::string status_text(std::int32_t state) const;
  static std::optional<int> status_icon(std::int32_t state, int frame);
  // Shown again, unless the final state has closed the dialog.
  bool reshow() const { return !finished_; }
  void rearm_balloon();

  platform::LangId language_;
  bool vista_or_later_;
  std::int32_t last_state_ = 0;
  int final_ticks_ = 0;
  int animation_frame_ = 0;
  int dialog_frame_ = 0;
  bool show_balloon_ = true;
  bool balloon_visible_ = false;
  bool finished_ = false;
};

// `text` cut to at most `units` UTF-16 units, never inside a character.
std::string truncate_utf16(std::string_view text, std::size_t units);

}  // namespace notifications
