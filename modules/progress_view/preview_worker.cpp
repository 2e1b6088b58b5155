// The preview worker thread and its queue of block copies.
#include "modules/progress_view/preview_worker.h"

#include <chrono>
#include <system_error>

#include "modules/progress_view/com_adapters.h"
#include "platform/clock/layer_clock.h"

namespace progress_view {

using platform::ComPtr;
using platform::S_OK;

namespace {

// One mapped window of a queued copy, unmapped when it goes.
class ItemView {
 public:
  // The view stays empty for a zero length, one too large for size_t, or a failed mapping. It
  // holds no reference, so the item must outlive it.
  ItemView(memmgr::IPipelineDataObject* item, std::uint64_t length) : item_(item) {
    if (length == 0 || length > SIZE_MAX) return;
    std::uint8_t* address = nullptr;
    if (item_->MapView(0, length, &address) == S_OK && address != nullptr) {
      bytes_ = {address, static_cast<std::size_t>(length)};
    }
  }
  ~ItemView() {
    // An empty span means nothing was mapped, so there is nothing to undo.
    if (!bytes_.empty()) item_->UnmapView(bytes_.data());
  }
  ItemView(const ItemView&) = delete;
  ItemView& operator=(const ItemView&) = delete;
  std::span<std::uint8_t> Bytes() const { return bytes_; }

 private:
  memmgr::IPipelineDataObject* item_;
  std::span<std::uint8_t> bytes_;
};

}  // namespace

PreviewWorker::PreviewWorker(platform::ServerUsage& usage, std::uint64_t queueBytes)
    : hold_(usage), queue_(queueBytes), writer_(nullptr, quality_) {}

PreviewWorker::~PreviewWorker() {
  // Only reached once no thread runs: the thread holds the worker too.
  if (thread_.joinable()) thread_.detach();
}

void PreviewWorker::SetCallback(ComPtr<_IMRVPrgsViewCallback> callback) {
  {
    std::lock_guard<std::mutex> hold(callbackMutex_);
    callback_.swap(callback);
  }
  // `callback` now holds the old one: released outside the lock.
}

// Returns a reference of its own, so SetCallback can swap the client while an item is being
// written without taking it away from the worker.
ComPtr<_IMRVPrgsViewCallback> PreviewWorker::Callback() const {
  std::lock_guard<std::mutex> hold(callbackMutex_);
  return callback_;
}

void PreviewWorker::ReadImageQualityConfiguration(std::string_view settings) {
  // WriteItem holds the same lock while it writes, so the records don't change in the middle of an
  // item.
  std::lock_guard<std::mutex> hold(qualityMutex_);
  quality_.ReadImageQualityConfiguration(settings);
}

HRESULT PreviewWorker::Start() {
  std::lock_guard<std::mutex> hold(threadMutex_);
  // A second call does nothing, and a thread that has run to its end is not started again.
  if (thread_.joinable() || ended_) return S_OK;
  try {
    // The thread owns a share of the worker, which keeps the object alive even after EndThread
    // detaches. The worker must therefore be held by a shared_ptr.
    thread_ = std::thread([self = shared_from_this()] { self->PreviewWorkerThread(); });
  } catch (const std::system_error&) {
    KES_LOG_ERROR("Could not start the preview worker thread");
    return platform::E_OUTOFMEMORY;
  }
  return S_OK;
}

bool PreviewWorker::Started() const {
  std::lock_guard<std::mutex> hold(threadMutex_);
  return thread_.joinable();
}

bool PreviewWorker::EnqueueItem(BlockCopy copy) { return queue_.EnqueueItem(std::move(copy)); }

void PreviewWorker::PreviewWorkerThread() {
  while (std::optional<BlockCopy> copy = queue_.DequeueItem()) {
    // An exception leaving a thread function would end the process; caught here, it costs one item
    // and the loop goes on.
    try {
      WriteItem(copy->item.get());
    } catch (const std::exception& e) {
      KES_LOG_ERROR("Preview item not written: %s", e.what());
    } catch (...) {
      KES_LOG_ERROR("Preview item not written");
    }
    // Written and unmapped: the copy may carry a later block. The queue's
    // reference is released once, here or when the spares go.
    queue_.ReturnSpare(std::move(*copy));
  }
  std::lock_guard<std::mutex> hold(threadMutex_);
  ended_ = true;
  endedEvent_.notify_all();
}

void PreviewWorker::WriteItem(memmgr::IPipelineDataObject* item) {
  const platform::layer_clock::Span timed(platform::layer_clock::Slot::kViewWorker);
  auto descriptor = ComPtr<memmgr::IPipelineDataObject>(item).query<memmgr::IRasterBlockDescriptor>();
  BlockFields fields;
  HRESULT hr = descriptor ? ReadBlockFields(descriptor.get(), fields) : platform::E_NOINTERFACE;
  if (hr != S_OK) {
    KES_LOG_ERROR("Preview item without a readable descriptor: 0x%08X", static_cast<unsigned>(hr));
    return;
  }
  std::uint64_t length = 0;
  // Without a length the view is empty, but the writer still gets the block's fields.
  if (item->GetDataLength(&length) != S_OK) length = 0;
  ItemView view(item, length);

  ComPtr<_IMRVPrgsViewCallback> callback = Callback();
  ClientCallback client(callback);
  // Set anew for each item, so a replaced callback takes effect with the next one.
  writer_.SetCallback(callback ? &client : nullptr);
  {
    std::lock_guard<std::mutex> hold(qualityMutex_);
    writer_.WriteImageItem(fields, view.Bytes());
  }
  writer_.SetCallback(nullptr);
  // Checked after writing, so the block's own data comes before the page end. Level 3 ends the
  // page, level 2 does not.
  if (fields.boundaryLevel > 2) writer_.EndPage();
}

bool PreviewWorker::EndThread(std::uint32_t timeoutMs) {
  // Closing comes first: the worker writes what is queued and then leaves its loop, and producers
  // waiting for room are woken.
  queue_.Close();
  std::thread thread;
  {
    std::unique_lock<std::mutex> hold(threadMutex_);
    if (!thread_.joinable()) return true;
    // The wait gives up threadMutex_, which the worker needs to set ended_.
    const bool ended = endedEvent_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return ended_; });
    if (!ended) {
      KES_LOG_WARN("EndThread: the preview worker did not end within %u ms; it ends after its current call",
                   timeoutMs);
      // Dropping items can run arbitrary code, and the worker needs this mutex to finish, so it is
      // not held during the flush.
      hold.unlock();
      queue_.FlushQueue();
      hold.lock();
      thread_.detach();
      return false;
    }
    // Moved out so that the join runs without the mutex; ended_ is set, so little is left to wait
    // for.
    thread = std::move(thread_);
  }
  thread.join();
  return true;
}

}  // namespace progress_view
