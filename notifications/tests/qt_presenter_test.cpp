// The Qt presenter in a real X server: the dialog with its icon, text,
// caption and frame, hidden by Close and shown again; the loop's ticks.
#include "notifications/qt_presenter.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include "notifications/install_dialog.h"

namespace notifications {
namespace {

// The tests drive the presenter directly, without a server process, and look at the Qt widgets it
// made. One goes through the life of the dialog: create, update, hide, show and destroy. The other
// lets the presenter's loop call a small handler, which in turn calls the presenter back from
// inside the callbacks.
class QtPresenterTest : public ::testing::Test {
 protected:
  // Qt's application object keeps referring to argc and argv for its whole life, so they are
  // members declared before the presenter: built earlier and destroyed later.
  int argc_ = 1;
  // A writable array, since argv takes char* and a string literal can't be given for that.
  char name_[16] = "notifications";
  char* argv_[2] = {name_, nullptr};
  QtPresenter presenter_{argc_, argv_};
};

TEST_F(QtPresenterTest, DialogShowsItsIconTextAndCaptionAndCloseOnlyHidesIt) {
  presenter_.create_dialog(DialogView{"Kestrelon Duneskipper 9X Imaging Device", "Installing device driver software",
                                      204, "Close"});
  InstallDialog* dialog = presenter_.dialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_TRUE(dialog->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(dialog->windowTitle(), "Kestrelon Duneskipper 9X Imaging Device");
  EXPECT_EQ(dialog->status_label()->text(), "Installing device driver software");
  EXPECT_EQ(dialog->icon_label()->pixmap(Qt::ReturnByValue).size(), QSize(48, 48));
  EXPECT_EQ(dialog->status_label()->font().pixelSize(), 16);
  // QRect's right() is the last column inside the rectangle, left + width - 1, hence the + 1
  // before the gap of 16. For a left edge of 20 and a width of 48 it is 67, and the text starts at
  // 84.
  EXPECT_EQ(dialog->status_label()->geometry().left(), dialog->icon_label()->geometry().right() + 1 + 16);
  // The frame reaches 4 left, 6 above, 6 right and 4 below the icon, so it is 10 pixels wider and
  // 10 higher than the label.
  EXPECT_EQ(dialog->icon_frame(), dialog->icon_label()->geometry().adjusted(-4, -6, 6, 4));
  EXPECT_EQ(dialog->close_button()->text(), "Close");

  presenter_.update_dialog(DialogView{"Kestrelon Duneskipper 9X - périphérique d’acquisition d’images",
                                      "Le pilote de périphérique n’a pas pu être installé", 203, "Fermer"});
  EXPECT_EQ(dialog->status_label()->text(), QString::fromUtf8("Le pilote de périphérique n’a pas pu être installé"));
  EXPECT_EQ(dialog->close_button()->text(), "Fermer");
  // A view without an icon must clear the old one, not leave it standing.
  presenter_.update_dialog(DialogView{"Kestrelon Duneskipper 9X Imaging Device", "", std::nullopt, "Close"});
  EXPECT_TRUE(dialog->icon_label()->pixmap(Qt::ReturnByValue).isNull());

  dialog->close_button()->click();
  EXPECT_FALSE(dialog->isVisible());
  presenter_.show_dialog();
  EXPECT_TRUE(dialog->isVisible());
  dialog->close();
  EXPECT_FALSE(dialog->isVisible()) << "the window's close hides it";
  // Hiding keeps the same object, so the pointer taken at the start stays usable up to
  // destroy_dialog(), after which dialog() is null.
  EXPECT_EQ(presenter_.dialog(), dialog) << "and keeps it";
  presenter_.destroy_dialog();
  EXPECT_EQ(presenter_.dialog(), nullptr);
}

// A handler that quits the loop from its own third tick and cleans up in on_close(). It holds only
// a reference, so the presenter has to outlive it.
class CountingHandler final : public TrayLoopHandler {
 public:
  explicit CountingHandler(QtPresenter& presenter) : presenter_(presenter) {}
  void on_start() override {
    presenter_.add_tray_icon(204);
    presenter_.create_dialog(DialogView{"caption", "text", 204, "Close"});
  }
  void on_tick() override {
    TrayUpdate update;
    update.icon = 202;
    update.show_balloon = true;
    update.title = "Your device is ready to use";
    update.balloon_icon = BalloonIcon::kUser;
    update.balloon_user_icon = 202;
    presenter_.update_tray_icon(update);
    // The quit comes from inside a tick, and the test expects exactly 3 ticks, so no further tick
    // may follow it.
    if (++ticks == 3) presenter_.quit();
  }
  void on_tray_event(TrayEvent) override {}
  void on_close() override {
    // Icon and dialog are both taken down here, which is why tray() is null once run() has
    // returned.
    presenter_.remove_tray_icon();
    presenter_.destroy_dialog();
    closed = true;
  }
  int ticks = 0;
  bool closed = false;

 private:
  QtPresenter& presenter_;
};

TEST_F(QtPresenterTest, LoopTicksUntilQuitAndAQuitBeforeTheLoopStillEndsIt) {
  CountingHandler handler(presenter_);
  presenter_.run(handler, std::chrono::milliseconds(10));
  EXPECT_EQ(handler.ticks, 3);
  EXPECT_TRUE(handler.closed);
  EXPECT_EQ(presenter_.tray(), nullptr);

  // The same presenter runs a second loop with a fresh handler, so nothing of the first quit or
  // close may get in its way.
  CountingHandler early(presenter_);
  presenter_.quit();
  presenter_.run(early, std::chrono::milliseconds(10));
  EXPECT_TRUE(early.closed);
}

}  // namespace
}  // namespace notifications
