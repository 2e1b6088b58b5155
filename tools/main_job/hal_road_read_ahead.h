// The whole road's source one payload ahead of the progress view. A thread
// of its own has the in-process module fill the next payload (the HAL
// reading the scanner) while the view copies the last one out, so that the
// scanner is read on while the preview takes its copies; the view gets this
// object as its precursor, whose Produce hands it the payload already
// filled. Two payloads take turns. After a fill that failed (the scanner's
// error, a cancel, the feeder's end) nothing more is read until the host
// has decided, exactly as it would have without reading ahead.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "framework/memmgr/memmgr_interfaces.h"
#include "modules/inproc_hal/module_interfaces.h"
#include "platform/com/com_object.h"
#include "platform/com/com_ptr.h"
#include "client/layer_times.h"

namespace mainjob {

class HalReadAhead final : public platform::ComObject<HalReadAhead, inproc_hal::IMRVModule> {
 public:
  using Payloads = std::array<platform::ComPtr<memmgr::IRasterBlocks>, 2>;

  // `source` is configured; `activity` (the pipeline's) is asked to stop
  // before a fill once `cancel` (may be null) is set, also one set during
  // the fill's claim, and a cancel before the source was first asked ends
  // the reading without asking it at all; `times` (may be null)
  // gets the fills (Layer::kSource) and the view's waits for them
  // (Layer::kReadWait). `claim` (may be empty) is asked before each fill
  // that may feed a sheet, whether its page has where to go: false ends the
  // reading there, the fill answering E_ABORT with no sheet fed.
  // `fill` (may be empty) is told, on the reading thread, as the source
  // begins to fill a payload (its result still S_FALSE) and once it filled
  // it (with its result), before the view may have it.
  using FillWatch = std::function<void(memmgr::IRasterBlocks* payload, platform::HRESULT hr)>;
  HalReadAhead(platform::ComPtr<inproc_hal::IMRVModule> source, Payloads payloads,
               platform::ComPtr<memmgr::IActivityStatus> activity, const std::atomic<bool>* cancel, LayerTimes* times,
               std::function<bool()> claim = {}, FillWatch fill = {});
  ~HalReadAhead() override;

  // Starts reading into the first payload.
  void Start();
  // The payload the view is to produce next.
  memmgr::IRasterBlocks* Next() const { return payloads_[use_].get(); }
  // The view is done with the payload it produced last, which may be filled
  // again. After a failed fill the reading waits for this: `read_on` false
  // ends it for good.
  void Done(bool read_on);
  // The payload the view produced last could not be emptied for its fill
  // (before Done). Waits for a fill under way: the payload is then the
  // host's to look at.
  bool Unprepared();
  // No more fills: waits for one under way, then for the thread.
  void Stop();

  // As the view's precursor.
  platform::HRESULT Control(std::int32_t, platform::BSTR, platform::BSTR*, platform::VARIANT*,
                            platform::VARIANT*) noexcept override {
    return platform::E_NOTIMPL;
  }
  platform::HRESULT Configure(std::int32_t, platform::IUnknown*, platform::IUnknown*, platform::IUnknown*,
                              platform::BSTR) noexcept override {
    return platform::S_OK;
  }
  // Waits for the fill of the payload the view was given (Next()) and
  // answers with its result.
  platform::HRESULT Produce(platform::IUnknown* plData) noexcept override;

 private:
  enum class State { kFree, kFilling, kFilled };
  struct Slot {
    State state = State::kFree;
    platform::HRESULT hr = platform::S_OK;
    bool unprepared = false;
  };

  void Read();
  // A failed fill waits for the host's word (under the lock).
  bool Failed() const;

  const platform::ComPtr<inproc_hal::IMRVModule> source_;
  const Payloads payloads_;
  const platform::ComPtr<memmgr::IActivityStatus> activity_;
  const std::atomic<bool>* const cancel_;
  LayerTimes* const times_;
  const std::function<bool()> claim_;
  const FillWatch fill_watch_;
  bool claimed_ = false;  // a page is claimed for the next fill (the reader's own)

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::array<Slot, 2> slots_{};
  std::size_t fill_ = 0;  // the reader's next payload
  std::size_t use_ = 0;   // the view's next payload (the host's thread only)
  bool ended_ = false;    // the host ended the job: no more fills
  bool stopping_ = false;
  bool read_any_ = false;  // the reader's own: a fill was asked of the source
  std::thread reader_;
};

}  // namespace mainjob
