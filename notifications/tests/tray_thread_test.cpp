// The tray thread over the recording presenter: what appears, follows the
// state, ends, and how icon events bring the dialog back.
#include "notifications/tray_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "notifications/recording_presenter.h"

namespace notifications {
namespace {

using std::chrono::milliseconds;

// The tests run the tray thread's handler in a real second thread, over a presenter that writes
// down each call as a line. The test thread steers it through the module's state, injected icon
// events and quit(), and waits on the module's finished event. The lines are compared as a whole
// only after the loop has been joined, when the close has been recorded too.
class TrayThreadTest : public ::testing::Test {
 protected:
  void start() {
    loop_ = std::thread([this] {
      // The handler lives on the loop thread's stack, while the module and the presenter belong to
      // the fixture and are shared by both threads.
      TrayThread tray(module_, presenter_, NotificationModel(0x0409, true));
      presenter_.run(tray, milliseconds(5));
    });
  }
  // May be called again after the loop has been joined; the joinable check makes the second call
  // harmless, which the destructor relies on.
  void stop() {
    presenter_.quit();
    if (loop_.joinable()) loop_.join();
  }
  // A failed assertion can leave a test with its loop still running. Joining here, before the
  // members go, keeps the thread from using a destroyed module or presenter and std::thread from
  // ending the program.
  ~TrayThreadTest() override { stop(); }

  bool finished_within(std::uint32_t ms) { return module_.finished_event().wait(ms) == platform::kWaitObject0; }

  std::size_t count(std::string_view prefix) {
    std::vector<std::string> lines = presenter_.lines();
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
  }

  CDUNE9XNotificationsWrapperModule module_;
  RecordingPresenter presenter_;
  std::thread loop_;
};

TEST_F(TrayThreadTest, FinalStateEndsAfterSixteenTicksAndTheIconGoesAtTheClose) {
  start();
  module_.SetState(1234, 2);
  ASSERT_TRUE(finished_within(60000));
  stop();
  std::vector<std::string> lines = presenter_.lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "tray add icon=204");
  EXPECT_TRUE(lines[1].starts_with("dialog create icon=204 caption=\"Kestrelon Duneskipper 9X Imaging Device\""));
  EXPECT_EQ(lines.back(), "tray delete");
  EXPECT_EQ(count("dialog destroy"), 1u);
  auto destroyed = std::find(lines.begin(), lines.end(), "dialog destroy");
  // The count starts at the "dialog destroy" line itself, so 1 means that no other dialog line
  // follows.
  EXPECT_EQ(std::count_if(destroyed, lines.end(), [](const std::string& l) { return l.starts_with("dialog"); }), 1)
      << "nothing of the dialog after it went";
  // On the 16th tick the dialog goes before the icon is updated, so 15 updates stand before that
  // line and one right after it.
  EXPECT_EQ(std::count_if(lines.begin(), destroyed, [](const std::string& l) { return l.starts_with("tray modify icon=203"); }),
            15)
      << "the 16th tick of the final state ends it";
  ASSERT_NE(destroyed + 1, lines.end());
  EXPECT_TRUE(destroyed[1].starts_with("tray modify icon=203")) << destroyed[1];
  EXPECT_EQ(module_.pid(), 1234);
}

TEST_F(TrayThreadTest, IconEventsShowTheDialogAgainUntilTheEnd) {
  start();
  presenter_.inject(TrayEvent::kLeftButtonUp);
  presenter_.inject(TrayEvent::kBalloonClicked);
  presenter_.inject(TrayEvent::kRightButtonUp);
  module_.SetState(0, 1);
  ASSERT_TRUE(finished_within(60000));
  // The finished event is set after the dialog was destroyed in the same tick, so these clicks are
  // sure to find no dialog.
  presenter_.inject(TrayEvent::kLeftButtonUp);
  presenter_.inject(TrayEvent::kBalloonClicked);
  stop();
  EXPECT_EQ(count("dialog show"), 2u) << "a left click and a balloon click show it; after the end neither does";
}

// No state is ever set, so the dialog still exists at the close and goes after the icon; the
// module isn't told of an end, because only a tick does that.
TEST_F(TrayThreadTest, ClosingBeforeTheEndRemovesIconAndDialog) {
  start();
  presenter_.quit();
  loop_.join();
  std::vector<std::string> lines = presenter_.lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "tray delete");
  EXPECT_EQ(lines.back(), "dialog destroy");
  EXPECT_FALSE(module_.finished());
}

}  // namespace
}  // namespace notifications
