// The whole road's reading one payload ahead of the view: never more than
// one fill ahead, never into the payload the view holds, nothing after a
// failed fill until the host decides, a cancel passed on before the next
// fill (and one before the first fill, or during its claim, asks nothing),
// and a stop that waits for the fill under way. A scripted source on the
// reader's thread, real payloads and a real activity status.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <vector>

#include "framework/memmgr/memmgr_objects.h"
#include "platform/testing/temp_machine_root.h"
#include "tools/main_job/hal_road_read_ahead.h"

namespace {

using mainjob::HalReadAhead;
using platform::ComPtr;
using platform::HRESULT;
using platform::S_OK;

constexpr auto kPatience = std::chrono::seconds(20);

// A source whose fills are held until the test lets each one end, with the
// result the script gives it; it notes what each fill saw.
class ScriptedSource final : public platform::ComObject<ScriptedSource, inproc_hal::IMRVModule> {
 public:
  struct Fill {
    platform::IUnknown* payload = nullptr;
    bool stop_requested = false;  // the pipeline asked to stop before it began
  };

  ScriptedSource(ComPtr<memmgr::IActivityStatus> activity, std::vector<HRESULT> script)
      : activity_(std::move(activity)), script_(std::move(script)) {}

  HRESULT Control(std::int32_t, platform::BSTR, platform::BSTR*, platform::VARIANT*,
                  platform::VARIANT*) noexcept override {
    return platform::E_NOTIMPL;
  }
  HRESULT Configure(std::int32_t, platform::IUnknown*, platform::IUnknown*, platform::IUnknown*,
                    platform::BSTR) noexcept override {
    return S_OK;
  }
  HRESULT Produce(platform::IUnknown* plData) noexcept override {
    platform::VARIANT_BOOL stop = 0;
    activity_->ShouldStop(&stop);
    std::unique_lock lock(mutex_);
    const std::size_t index = fills_.size();
    fills_.push_back({plData, stop != 0});
    if (plData == viewed_) ++overwrites_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_ > index; });
    ++ended_;
    changed_.notify_all();
    return index < script_.size() ? script_[index] : S_OK;
  }

  // Lets the fills up to `count` end.
  void LetEnd(std::size_t count) {
    std::lock_guard lock(mutex_);
    released_ = count;
    changed_.notify_all();
  }
  bool WaitForFills(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return fills_.size() >= count; });
  }
  bool WaitForEnded(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return ended_ >= count; });
  }
  // The payload the view copies from now (null: none).
  void Viewing(platform::IUnknown* payload) {
    std::lock_guard lock(mutex_);
    viewed_ = payload;
  }
  std::vector<Fill> Fills() {
    std::lock_guard lock(mutex_);
    return fills_;
  }
  std::size_t Ended() {
    std::lock_guard lock(mutex_);
    return ended_;
  }
  int Overwrites() {
    std::lock_guard lock(mutex_);
    return overwrites_;
  }

 private:
  const ComPtr<memmgr::IActivityStatus> activity_;
  const std::vector<HRESULT> script_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Fill> fills_;
  std::size_t released_ = 0;
  std::size_t ended_ = 0;
  platform::IUnknown* viewed_ = nullptr;
  int overwrites_ = 0;
};

class ReadAhead : public platform::testing::MachineRootTest {
 protected:
  // Two payloads as the main job makes them (`ready` false: the second one
  // is never set up, so it cannot be emptied for a fill).
  HalReadAhead::Payloads Payloads(bool ready = true) {
    HalReadAhead::Payloads made{memmgr::make_raster_blocks(), memmgr::make_raster_blocks()};
    EXPECT_EQ(made[0]->Init(1 << 16, 2), S_OK);
    if (ready) {
      EXPECT_EQ(made[1]->Init(1 << 16, 2), S_OK);
    }
    return made;
  }
  void Start(std::vector<HRESULT> script, bool ready = true, const std::atomic<bool>* cancel = nullptr,
             std::function<bool()> claim = {}) {
    activity_ = memmgr::make_activity_status();
    source_ = platform::make_com_object<ScriptedSource>(activity_, std::move(script));
    ahead_ = platform::make_com_object<HalReadAhead>(ComPtr<inproc_hal::IMRVModule>(source_.get()), Payloads(ready),
                                                     activity_, cancel, nullptr, std::move(claim));
    ahead_->Start();
  }
  // What the view does with one payload: asks its precursor for it, then
  // holds it for its copies until Done.
  HRESULT View() {
    const HRESULT hr = ahead_->Produce(ahead_->Next());
    source_->Viewing(ahead_->Next());
    return hr;
  }
  void ViewDone(bool read_on) {
    source_->Viewing(nullptr);
    ahead_->Done(read_on);
  }

  ComPtr<memmgr::IActivityStatus> activity_;
  ComPtr<ScriptedSource> source_;
  ComPtr<HalReadAhead> ahead_;
};

TEST_F(ReadAhead, FillsOnePayloadAheadOfTheViewAndNeverTheOneItCopies) {
  Start({});
  ASSERT_TRUE(source_->WaitForFills(1));
  source_->LetEnd(1);
  ASSERT_EQ(View(), S_OK);
  // While the view copies the first payload the second one is filled...
  ASSERT_TRUE(source_->WaitForFills(2));
  source_->LetEnd(2);
  ASSERT_TRUE(source_->WaitForEnded(2));
  // ...and no third fill starts while the view holds the first.
  EXPECT_EQ(source_->Fills().size(), 2u);
  ViewDone(true);
  for (std::size_t fill = 3; fill <= 6; ++fill) {
    ASSERT_EQ(View(), S_OK);
    ASSERT_TRUE(source_->WaitForFills(fill));
    source_->LetEnd(fill);
    ASSERT_TRUE(source_->WaitForEnded(fill));
    EXPECT_EQ(source_->Fills().size(), fill) << "one fill ahead at most";
    ViewDone(true);
  }
  source_->LetEnd(7);
  ahead_->Stop();
  const std::vector<ScriptedSource::Fill> fills = source_->Fills();
  for (std::size_t i = 2; i < fills.size(); ++i) EXPECT_EQ(fills[i].payload, fills[i - 2].payload) << i;
  EXPECT_NE(fills[0].payload, fills[1].payload);
  EXPECT_EQ(source_->Overwrites(), 0);
}

// A failure, the scanner gone, a cancel or the feeder's end: the failed fill
// is the last until the host says to read on (an empty side), or ever.
TEST_F(ReadAhead, AFailedFillIsTheLastUntilTheHostReadsOn) {
  for (const HRESULT failure : {platform::E_FAIL, platform::E_ABORT, platform::RPC_E_DISCONNECTED}) {
    Start({S_OK, failure, S_OK, failure});
    source_->LetEnd(4);
    ASSERT_EQ(View(), S_OK);
    ViewDone(true);
    EXPECT_EQ(View(), failure);
    ASSERT_TRUE(source_->WaitForEnded(2));
    EXPECT_EQ(source_->Fills().size(), 2u) << "nothing read past the failure";
    EXPECT_FALSE(ahead_->Unprepared());
    ViewDone(true);
    ASSERT_EQ(View(), S_OK);
    ASSERT_TRUE(source_->WaitForFills(4));
    ViewDone(true);
    EXPECT_EQ(View(), failure);
    ViewDone(false);
    ahead_->Stop();
    EXPECT_EQ(source_->Fills().size(), 4u) << "the host ended the job";
  }
}

TEST_F(ReadAhead, APayloadThatCannotBeEmptiedIsNotFilledAndSaysSo) {
  Start({}, /*ready=*/false);
  source_->LetEnd(1);
  ASSERT_EQ(View(), S_OK);
  ViewDone(true);
  EXPECT_NE(View(), S_OK);
  EXPECT_TRUE(ahead_->Unprepared());
  ViewDone(false);
  ahead_->Stop();
  EXPECT_EQ(source_->Fills().size(), 1u);
}

// A cancel that comes while the next payload is being filled reaches the
// source before the fill after it, as the host's own check would have.
TEST_F(ReadAhead, ACancelIsPassedOnBeforeTheNextFill) {
  std::atomic<bool> cancel{false};
  Start({}, true, &cancel);
  source_->LetEnd(1);
  ASSERT_EQ(View(), S_OK);
  ASSERT_TRUE(source_->WaitForFills(2));
  cancel = true;
  source_->LetEnd(3);
  ViewDone(true);
  ASSERT_EQ(View(), S_OK);
  ASSERT_TRUE(source_->WaitForFills(3));
  ViewDone(false);
  ahead_->Stop();
  const std::vector<ScriptedSource::Fill> fills = source_->Fills();
  ASSERT_EQ(fills.size(), 3u) << "the view ended the job while the third payload was filled";
  EXPECT_FALSE(fills[1].stop_requested);
  EXPECT_TRUE(fills[2].stop_requested);
}

// A cancel before the first fill, also one that comes while the fill's page
// is claimed: the source, whose read picks the sheet, is never asked; the
// view gets the cancel, and nothing more is read.
TEST_F(ReadAhead, ACancelBeforeTheFirstFillAsksTheSourceNothing) {
  for (const bool during_claim : {false, true}) {
    SCOPED_TRACE(during_claim ? "during the claim" : "before the start");
    std::atomic<bool> cancel{!during_claim};
    Start({}, true, &cancel, [&] {
      cancel = true;
      return true;
    });
    source_->LetEnd(1);  // a fill asked for all the same ends, and is seen
    EXPECT_EQ(View(), platform::E_ABORT);
    ViewDone(false);
    ahead_->Stop();
    EXPECT_TRUE(source_->Fills().empty());
  }
}

// The host ends while a fill is under way (its view failed on its own):
// the stop returns only after that fill, and the payload is the host's
// again only after it too.
TEST_F(ReadAhead, TheStopAndTheHandBackWaitForTheFillUnderWay) {
  Start({});
  source_->LetEnd(1);
  ASSERT_EQ(View(), S_OK);
  ASSERT_TRUE(source_->WaitForFills(2));
  ViewDone(false);
  std::future<bool> unprepared = std::async(std::launch::async, [&] { return ahead_->Unprepared(); });
  std::future<void> stopped = std::async(std::launch::async, [&] { ahead_->Stop(); });
  source_->LetEnd(2);
  stopped.get();
  EXPECT_EQ(source_->Ended(), 2u) << "the stop came back before the fill under way ended";
  EXPECT_FALSE(unprepared.get());
  EXPECT_EQ(source_->Fills().size(), 2u);
}

TEST_F(ReadAhead, AnotherPayloadThanTheNextIsRefused) {
  Start({});
  ComPtr<memmgr::IRasterBlocks> other = memmgr::make_raster_blocks();
  EXPECT_EQ(ahead_->Produce(other.get()), platform::E_INVALIDARG);
  // The first fill's end may start the second before the stop comes, and a
  // stop waits for the fill under way: both may end.
  source_->LetEnd(2);
  ahead_->Stop();
}

}  // namespace
