// The tray and dialog state machine.
#include "notifications/notification_model.h"

#include "notifications/notifier_text.h"
#include "platform/text/utf.h"

namespace notifications {

// Turns a polled installation state (0 installing, 1 ready, 2 failed) into descriptions of the
// tray icon, balloon and dialog, without touching a window itself. tick serves the tray and
// dialog_tick the dialog, each with a frame counter of its own. Tray events come back through
// on_tray_event, which tracks whether a balloon is visible and can arm another for the next tick.
NotificationModel::NotificationModel(platform::LangId language, bool vista_or_later)
    : language_(language), vista_or_later_(vista_or_later) {}

std::string NotificationModel::text(std::string_view english) const {
  return LocalizeNotifierText(english, language_);
}

std::string NotificationModel::status_text(std::int32_t state) const {
  switch (state) {
    case 0:
      return text(kTextInstalling);
    case 1:
      return text(kTextReady);
    case 2:
      return text(kTextFailed);
    default:
      return {};
  }
}

std::optional<int> NotificationModel::status_icon(std::int32_t state, int frame) {
  switch (state) {
    case 0:
      return kIconFirstFrame + frame % kAnimationFrames;
    case 1:
      return kIconReady;
    case 2:
      return kIconFailed;
    default:
      return std::nullopt;
  }
}

// Ticks in a nonzero state are counted, and a change from 1 to 2 does not restart the count; only
// state 0 does. finished_ is never cleared here, so destroy_dialog is given once while
// outcome.finished stays true on later ticks.
TickOutcome NotificationModel::tick(std::int32_t state) {
  TickOutcome outcome;
  if (state != last_state_) show_balloon_ = true;
  last_state_ = state;
  if (state != 0) {
    ++final_ticks_;
    if (final_ticks_ >= kFinalTicks && !finished_) {
      outcome.destroy_dialog = true;
      finished_ = true;
    }
  } else {
    ++animation_frame_;
    final_ticks_ = 0;
  }
  outcome.finished = finished_;

  TrayUpdate& tray = outcome.tray;
  tray.show_balloon = show_balloon_;
  tray.icon = status_icon(state, animation_frame_);
  tray.title = truncate_utf16(status_text(state), kMaxTitleUnits);
  tray.text = truncate_utf16(text(kTextDevice), kMaxTextUnits);
  if (!vista_or_later_) tray.balloon_timeout_ms = kLegacyBalloonTimeoutMs;
  if (show_balloon_) {
    if (vista_or_later_) {
      static constexpr int kBalloonIcons[] = {kIconBalloonInstalling, kIconReady, kIconFailed};
      // Keeps the index inside the three-entry table; another state still gets its balloon, but
      // without an icon chosen here.
      if (state >= 0 && state <= 2) {
        tray.balloon_icon = BalloonIcon::kUser;
        tray.balloon_user_icon = kBalloonIcons[state];
      }
    } else {
      tray.balloon_icon = state == 2 ? BalloonIcon::kError : BalloonIcon::kInfo;
    }
  }
  // Arming lasts for one tick, so it is cleared only after the update has taken it over.
  show_balloon_ = false;
  return outcome;
}

DialogView NotificationModel::initial_dialog() const {
  return DialogView{text(kTextDevice), text(kTextInstalling), kIconFirstFrame, text(kTextClose)};
}

DialogView NotificationModel::dialog_tick(std::int32_t state) {
  DialogView view{text(kTextDevice), status_text(state), status_icon(state, dialog_frame_), text(kTextClose)};
  ++dialog_frame_;
  return view;
}

void NotificationModel::rearm_balloon() {
  // While a balloon is visible nothing is armed, otherwise each mouse move over the icon would
  // raise it again.
  if (!balloon_visible_) show_balloon_ = true;
}

bool NotificationModel::on_tray_event(TrayEvent event) {
  switch (event) {
    case TrayEvent::kLeftButtonUp:
      rearm_balloon();
      return reshow();
    case TrayEvent::kMouseMove:
    case TrayEvent::kLeftButtonDown:
    case TrayEvent::kLeftDoubleClick:
    case TrayEvent::kRightButtonDown:
    case TrayEvent::kRightButtonUp:
    case TrayEvent::kRightDoubleClick:
      rearm_balloon();
      return false;
    case TrayEvent::kBalloonShown:
      balloon_visible_ = true;
      return false;
    case TrayEvent::kBalloonClicked:
      balloon_visible_ = false;
      return reshow();
    case TrayEvent::kBalloonTimedOut:
      balloon_visible_ = false;
      return false;
    case TrayEvent::kOther:
      break;
  }
  return false;
}

// Cuts before the first character that would pass the limit, so a surrogate pair is never split:
// "a" followed by U+1F600 with a limit of 2 gives "a", since 1 + 2 > 2.
std::string truncate_utf16(std::string_view text, std::size_t units) {
  std::size_t used = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = pos;
    std::optional<char32_t> code_point = platform::decode_utf8(text, pos);
    if (!code_point) {
      // Moves on when the decoder did not, or the loop would never end.
      if (pos == start) ++pos;  // a malformed byte counts as one unit
    }
    std::size_t width = code_point && *code_point > 0xFFFF ? 2 : 1;
    if (used + width > units) return std::string(text.substr(0, start));
    used += width;
  }
  return std::string(text);
}

}  // namespace notifications
