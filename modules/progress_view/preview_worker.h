// The preview worker: the thread that turns queued block copies into BMP
// page images for the client, with everything it uses. The worker's thread
// holds the state as well as the object does, so a thread that outlives
// its time-out never runs on freed memory.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "common/logging/log_client.h"
#include "modules/progress_view/bmp_page.h"
#include "modules/progress_view/block_copy.h"
#include "modules/progress_view/image_quality_config.h"
#include "modules/progress_view/prgsview_interfaces.h"
#include "platform/com/server_module.h"

namespace progress_view {

class PreviewWorker : public std::enable_shared_from_this<PreviewWorker> {
  DUNE9X_LOGGING_BLOCK("CMRVPrgsView")

 public:
  PreviewWorker(platform::ServerUsage& usage, std::uint64_t queueBytes);
  virtual ~PreviewWorker();
  PreviewWorker(const PreviewWorker&) = delete;
  PreviewWorker& operator=(const PreviewWorker&) = delete;

  void SetCallback(platform::ComPtr<_IMRVPrgsViewCallback> callback);
  void ReadImageQualityConfiguration(std::string_view settings);

  // Starts the thread once; later calls change nothing. The HRESULT of a
  // thread that can't be made.
  HRESULT Start();
  bool Started() const;
  // Waits while the queue is full; false once the worker is ending.
  bool EnqueueItem(BlockCopy copy);
  // A written copy to fill again (see PreviewQueue::TakeSpare).
  BlockCopy TakeSpare(std::uint64_t bytes) { return queue_.TakeSpare(bytes); }

  // Lets the worker write what is queued, then end, waiting up to
  // `timeoutMs`. True when the thread ended and was joined. Otherwise the
  // rest of the queue is dropped and the thread ends on its own after the
  // call it is in.
  bool EndThread(std::uint32_t timeoutMs);

  std::size_t QueuedItems() const { return queue_.Size(); }

 private:
  void PreviewWorkerThread();
  void WriteItem(memmgr::IPipelineDataObject* item);
  platform::ComPtr<_IMRVPrgsViewCallback> Callback() const;

  // Keeps the module loaded while a thread of its runs.
  platform::ServerUsageHold hold_;
  PreviewQueue queue_;
  mutable std::mutex callbackMutex_;
  platform::ComPtr<_IMRVPrgsViewCallback> callback_;
  // Held by Configure while reading and by the worker while writing a block.
  std::mutex qualityMutex_;
  ImageQualityConfiguration quality_;
  // The worker thread's alone.
  BmpPageWriter writer_;

  mutable std::mutex threadMutex_;
  std::condition_variable endedEvent_;
  bool ended_ = false;
  std::thread thread_;
};

}  // namespace progress_view
