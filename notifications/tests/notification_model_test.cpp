// The tray and dialog state machine, tick by tick.
#include "notifications/notification_model.h"

#include <gtest/gtest.h>

#include <vector>

namespace notifications {
namespace {

// Drives NotificationModel by hand, without a presenter or a clock. Each tick() gets the reported
// state and returns what the tray should show, whether the dialog goes and whether all is
// finished; tray events are fed in between ticks. The dialog has its own path, initial_dialog()
// and then dialog_tick(). A model carries its frame counter, balloon flag and final count from
// tick to tick, so the order of calls matters and independent cases each build a new one.
constexpr platform::LangId kEnglish = 0x0409;
constexpr platform::LangId kFrench = 0x040C;

// One tick: the state reported before it and what the tray shows after it.
struct TickCase {
  std::int32_t state;
  // Empty means that the tray is expected to show no icon at all.
  std::optional<int> icon;
  bool balloon;
  bool destroy_dialog = false;
  bool finished = false;
};

// All ticks go to the same model, so each row depends on the rows before it. The checks don't stop
// at a failure; the printed index tells which row went wrong.
void run_ticks(NotificationModel& model, const std::vector<TickCase>& ticks) {
  for (std::size_t i = 0; i < ticks.size(); ++i) {
    const TickCase& c = ticks[i];
    TickOutcome out = model.tick(c.state);
    EXPECT_EQ(out.tray.icon, c.icon) << "tick " << i;
    EXPECT_EQ(out.tray.show_balloon, c.balloon) << "tick " << i;
    EXPECT_EQ(out.destroy_dialog, c.destroy_dialog) << "tick " << i;
    EXPECT_EQ(out.finished, c.finished) << "tick " << i;
  }
}

TEST(NotificationModel, BalloonOnFirstTickAndOnEveryChangeAnimationWhileInstalling) {
  NotificationModel model(kEnglish, true);
  // Three installing ticks bring the frame counter to 3. The two ticks in state 1 leave it there,
  // so the return to 0 shows frame 4, icon 208. The second tick in state 7 has no balloon because
  // only a change of state arms it.
  run_ticks(model, {
                       {0, 205, true},   // first tick: the show flag starts set; frame 1
                       {0, 206, false},
                       {0, 207, false},
                       {1, 202, true},   // a change re-arms the balloon
                       {1, 202, false},
                       {0, 204 + 4 % 8, true},  // back to installing: the frame counter went on
                       {2, 203, true},
                       {7, std::nullopt, true},  // beyond 2: no icon
                       {7, std::nullopt, false},
                   });
}

TEST(NotificationModel, AnimationWrapsAfterEightFrames) {
  NotificationModel model(kEnglish, true);
  // Seventeen ticks pass the wrap twice: tick 7 shows 211, tick 8 is back at 204, and ticks 16 and
  // 17 show 204 and 205.
  for (int tick = 1; tick <= 17; ++tick) {
    EXPECT_EQ(model.tick(0).tray.icon, 204 + tick % 8) << tick;
  }
}

TEST(NotificationModel, SixteenthFinalTickDestroysTheDialogAndFinishes) {
  // Success, failure, an unknown number and a negative one all count as final here; only 0 means
  // installing.
  for (std::int32_t final_state : {1, 2, 5, -1}) {
    NotificationModel model(kEnglish, true);
    model.tick(0);
    // Fifteen final ticks must change nothing, which pins the limit to exactly the sixteenth.
    for (int tick = 1; tick <= 15; ++tick) {
      TickOutcome out = model.tick(final_state);
      ASSERT_FALSE(out.finished) << final_state << " tick " << tick;
      ASSERT_FALSE(out.destroy_dialog);
    }
    TickOutcome last = model.tick(final_state);
    EXPECT_TRUE(last.destroy_dialog) << final_state;
    EXPECT_TRUE(last.finished) << final_state;
    EXPECT_TRUE(model.finished());
    // Ticks after the end are allowed. They go on reporting finished, but ask for the dialog's
    // removal no more, so a caller doesn't destroy it twice.
    TickOutcome after = model.tick(final_state);
    EXPECT_FALSE(after.destroy_dialog) << "the dialog goes once";
    EXPECT_TRUE(after.finished);
  }
}

TEST(NotificationModel, InstallingAgainRestartsTheFinalCount) {
  NotificationModel model(kEnglish, true);
  // Fifteen final ticks are one short of the end. Without the reset by the tick in state 0, the
  // very next final tick would finish the model.
  for (int tick = 0; tick < 15; ++tick) model.tick(1);
  model.tick(0);
  // State 2 here and state 1 before it: the new count needs its full sixteen ticks, whichever
  // final state is reported.
  for (int tick = 0; tick < 15; ++tick) ASSERT_FALSE(model.tick(2).finished) << tick;
  EXPECT_TRUE(model.tick(2).finished);
}

TEST(NotificationModel, TitlesTextsAndBalloonIcons) {
  const struct {
    bool vista;
    std::int32_t state;
    const char* title;
    BalloonIcon balloon_icon;
    std::optional<int> user_icon;
    std::uint32_t timeout;
  } cases[] = {
      {true, 0, "Installing device driver software", BalloonIcon::kUser, 201, 0},
      {true, 1, "Your device is ready to use", BalloonIcon::kUser, 202, 0},
      {true, 2, "Device driver software was not successfully installed", BalloonIcon::kUser, 203, 0},
      {true, 3, "", BalloonIcon::kNone, std::nullopt, 0},
      {false, 0, "Installing device driver software", BalloonIcon::kInfo, std::nullopt, 20000},
      {false, 1, "Your device is ready to use", BalloonIcon::kInfo, std::nullopt, 20000},
      {false, 2, "Device driver software was not successfully installed", BalloonIcon::kError, std::nullopt, 20000},
      {false, 9, "", BalloonIcon::kInfo, std::nullopt, 20000},
  };
  for (const auto& c : cases) {
    // With true, the balloon carries a picture of its own and no time; with false, a standard
    // symbol and 20000 ms. A state beyond 2 empties the title in both, but only the first form
    // also drops the balloon's symbol.
    NotificationModel model(kEnglish, c.vista);
    TrayUpdate tray = model.tick(c.state).tray;
    EXPECT_EQ(tray.title, c.title) << c.state;
    EXPECT_EQ(tray.text, "Kestrelon Duneskipper 9X Imaging Device");
    EXPECT_EQ(tray.balloon_icon, c.balloon_icon) << c.vista << " " << c.state;
    EXPECT_EQ(tray.balloon_user_icon, c.user_icon);
    EXPECT_EQ(tray.balloon_timeout_ms, c.timeout);
  }
}

TEST(NotificationModel, MouseEventsRearmTheBalloonUnlessItIsVisible) {
  const TrayEvent rearming[] = {TrayEvent::kMouseMove,       TrayEvent::kLeftButtonDown,  TrayEvent::kLeftButtonUp,
                                TrayEvent::kLeftDoubleClick, TrayEvent::kRightButtonDown, TrayEvent::kRightButtonUp,
                                TrayEvent::kRightDoubleClick};
  for (TrayEvent event : rearming) {
    NotificationModel model(kEnglish, true);
    // The first tick uses up the balloon that every new model starts with, so a later one can come
    // only from the event.
    model.tick(0);
    model.on_tray_event(event);
    EXPECT_TRUE(model.tick(0).tray.show_balloon) << static_cast<int>(event);

    // While the balloon counts as shown, a mouse event arms nothing; otherwise moving over the
    // icon would bring the same balloon again and again.
    model.on_tray_event(TrayEvent::kBalloonShown);
    model.on_tray_event(event);
    EXPECT_FALSE(model.tick(0).tray.show_balloon) << "shown balloon " << static_cast<int>(event);
    // The time-out alone shows nothing. It only lets the next mouse event arm the balloon again.
    model.on_tray_event(TrayEvent::kBalloonTimedOut);
    model.on_tray_event(event);
    EXPECT_TRUE(model.tick(0).tray.show_balloon) << "after time-out " << static_cast<int>(event);
  }
  NotificationModel model(kEnglish, true);
  model.tick(0);
  model.on_tray_event(TrayEvent::kOther);
  // An event outside the list leaves the flag alone, so the second tick in the same state stays
  // silent.
  EXPECT_FALSE(model.tick(0).tray.show_balloon);
}

TEST(NotificationModel, ReshowOnClickOrBalloonClickRefusedAfterTheEnd) {
  NotificationModel model(kEnglish, true);
  model.tick(0);
  // The result tells the caller whether to show the dialog again. It is separate from arming the
  // balloon: a right click or a mouse move arms it, yet returns false.
  EXPECT_TRUE(model.on_tray_event(TrayEvent::kLeftButtonUp));
  EXPECT_TRUE(model.on_tray_event(TrayEvent::kBalloonClicked));
  EXPECT_FALSE(model.on_tray_event(TrayEvent::kRightButtonUp));
  EXPECT_FALSE(model.on_tray_event(TrayEvent::kMouseMove));
  for (int tick = 0; tick < kFinalTicks; ++tick) model.tick(1);
  ASSERT_TRUE(model.finished());
  // Once finished, the dialog has been given up, so the clicks that brought it back before are now
  // refused.
  EXPECT_FALSE(model.on_tray_event(TrayEvent::kLeftButtonUp));
  EXPECT_FALSE(model.on_tray_event(TrayEvent::kBalloonClicked));
}

TEST(NotificationModel, DialogFollowsTheStateWithItsOwnFrames) {
  NotificationModel model(kFrench, true);
  // Building the first view uses up no frame: it shows 204, and so does the first dialog_tick.
  DialogView first = model.initial_dialog();
  EXPECT_EQ(first, (DialogView{"Kestrelon Duneskipper 9X - périphérique d’acquisition d’images",
                               "Installation du pilote de périphérique", 204, "Fermer"}));
  const struct {
    std::int32_t state;
    std::optional<int> icon;
    const char* text;
  } ticks[] = {{0, 204, "Installation du pilote de périphérique"},
               {0, 205, "Installation du pilote de périphérique"},
               {1, 202, "Votre périphérique est prêt à être utilisé"},
               {0, 207, "Installation du pilote de périphérique"},
               {2, 203, "Le pilote de périphérique n’a pas pu être installé"},
               {4, std::nullopt, ""}};
  // The dialog's counter moves on in every state, unlike the tray's. The third tick shows 202 but
  // still counts, so the fourth shows 204 + 3 = 207.
  for (const auto& t : ticks) {
    DialogView view = model.dialog_tick(t.state);
    EXPECT_EQ(view.icon, t.icon) << t.state;
    EXPECT_EQ(view.text, t.text);
    // The caption names the device and stays the same, even in a state that has no icon and no
    // text.
    EXPECT_EQ(view.caption, first.caption);
  }
}

TEST(NotificationModel, TextsAreCutToTheirUnitsNeverInsideACharacter) {
  EXPECT_EQ(truncate_utf16("abcdef", 4), "abcd");
  EXPECT_EQ(truncate_utf16("abc", 63), "abc");
  // Counts UTF-16 units, not bytes: "aé" is three bytes of UTF-8 but two units.
  EXPECT_EQ(truncate_utf16("aé€", 2), "aé");
  // The "a" takes one unit and the pair needs two, which passes the limit of 2, so the whole
  // character goes. The literal is split before "b" because b is a hex digit and would be read as
  // part of the escape.
  EXPECT_EQ(truncate_utf16("a\xF0\x9F\x98\x80" "b", 2), "a") << "a surrogate pair takes two units";
  EXPECT_EQ(truncate_utf16("a\xF0\x9F\x98\x80" "b", 3), "a\xF0\x9F\x98\x80");
  // For plain ASCII one unit is one byte, so size() can be compared with the limit directly.
  EXPECT_EQ(truncate_utf16(std::string(300, 'x'), kMaxTextUnits).size(), kMaxTextUnits);
}

}  // namespace
}  // namespace notifications
