// The information windows: their texts, the list filled once, one list
// window at a time (a second call while it is open returns at once), and the
// next call after it closed showing again.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "oemdriver/driver/driver_state.h"
#include "oemdriver/infowindows/info_texts.h"
#include "oemdriver/infowindows/info_windows.h"
#include "oemdriver/infowindows/window_host.h"

namespace oem::testing {
namespace {

// A host whose list window stays open until the test closes it.
class HeldHost : public WindowHost {
 public:
  int ShowMessageBox(void*, const std::string& caption, const std::string& text) override {
    std::lock_guard lock(mutex_);
    boxes_.push_back(caption + "|" + text);
    return kMessageBoxOk;
  }
  void RunListWindow(ListWindow& window) override {
    window.OnShow();
    window.OnShow();  // shown again (restored): nothing added
    std::unique_lock lock(mutex_);
    lines_ = *window.ListBox();
    ++open_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return close_; });
    close_ = false;
    --open_;
  }
  void WaitOpen() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return open_ > 0; });
  }
  void Close() {
    std::lock_guard lock(mutex_);
    close_ = true;
    changed_.notify_all();
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::vector<std::string> boxes() {
    std::lock_guard lock(mutex_);
    return boxes_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int open_ = 0;
  bool close_ = false;
  std::vector<std::string> lines_;
  std::vector<std::string> boxes_;
};

class InfoWindows : public ::testing::Test {
 protected:
  void SetUp() override { SetWindowHost(host_); }
  void TearDown() override { SetWindowHost(nullptr); }
  std::shared_ptr<HeldHost> host_ = std::make_shared<HeldHost>();
};

TEST(InfoTexts, AttachCountBuildDateAndTheSupportedModels) {
  EXPECT_EQ(AttachInfoText(2, "Feb 25 2015", "14:34:25"), "Attached process:2\nCompileDate:Feb 25 2015 14:34:25");
  EXPECT_EQ(SupportedDeviceLines(),
            (std::vector<std::string>{"1: USB E7A2:04DD(CDuneskipper9X)", " Total Item = 1"}));
}

TEST_F(InfoWindows, ShowInfoAsksTheHostForAMessageBox) {
  Driver().AttachCounter = 3;
  EXPECT_EQ(api::ShowInfo(nullptr), kMessageBoxOk);
  ASSERT_EQ(host_->boxes().size(), 1u);
  EXPECT_EQ(host_->boxes()[0].rfind("Info|Attached process:3\nCompileDate:", 0), 0u);
  Driver().AttachCounter = 0;
}

TEST_F(InfoWindows, OneListWindowAtATime) {
  int first = -1;
  std::thread shower([&] { first = api::ShowSupportDevices(); });
  host_->WaitOpen();
  EXPECT_EQ(api::ShowSupportDevices(), 0) << "a second call while it is open returns at once";
  EXPECT_EQ(host_->lines(), (std::vector<std::string>{"1: USB E7A2:04DD(CDuneskipper9X)", " Total Item = 1"}));
  host_->Close();
  shower.join();
  EXPECT_EQ(first, 0);
  // Closed: the next call shows the window again.
  std::thread again([&] { api::ShowSupportDevices(); });
  host_->WaitOpen();
  host_->Close();
  again.join();
}

TEST(TerminalHost, WritesTheListAndClosesAtOnce) {
  SetWindowHost(nullptr);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(api::ShowSupportDevices(), 0);
  const std::string text = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(text, "[Supported Device List]\n1: USB E7A2:04DD(CDuneskipper9X)\n Total Item = 1\n");
}

}  // namespace
}  // namespace oem::testing
