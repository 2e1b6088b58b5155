// The source's calls on their own thread, with copies the frames own.
#include "buttonhw/session/source_calls.h"

#include <cstring>
#include <vector>

#include "platform/sync/message_queue.h"

using namespace twain;

// Runs calls into the source on one worker thread and waits for each with a deadline. Call copies
// the caller's data into a Frame, queues it in Shared and sleeps until Work has stored the answer,
// then copies the results back. Both threads hold Frame and Shared by shared pointer, so a worker
// still stuck in the source keeps valid memory after the caller has given up. The first missed
// deadline sets hung_, and from then on no further call is queued.
struct SourceCalls::Frame {
  DSENTRYPROC entry = nullptr;
  TW_IDENTITY origin{};
  TW_UINT32 group = 0;
  TW_UINT16 dat = 0;
  TW_UINT16 msg = 0;
  void* carried = nullptr;
  std::vector<std::byte> record;
  std::vector<std::byte> memory;  // an event's message
  std::shared_ptr<std::vector<std::byte>> block;  // a transfer's memory
  bool done = false;
  Answer answer;
};

// State used by both threads. The mutex guards the queue, stop, library and a frame's done and
// answer. The one condition variable signals new work and finished calls alike, so each waiter
// tests its own predicate.
struct SourceCalls::Shared {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::shared_ptr<Frame>> queue;
  bool stop = false;
  // Kept loaded while this thread may still be inside the source.
  std::optional<platform::Library> library;
};

SourceCalls::SourceCalls() : shared_(std::make_shared<Shared>()) {}

SourceCalls::~SourceCalls() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stop = true;
  }
  shared_->changed.notify_all();
  if (!worker_.joinable()) return;
  // A join would wait for a source that may never return. The detached thread has its own
  // reference to Shared.
  if (hung_) {
    worker_.detach();
  } else {
    worker_.join();
  }
}

void SourceCalls::Work(std::shared_ptr<Shared> shared) {
  for (;;) {
    std::shared_ptr<Frame> frame;
    {
      std::unique_lock lock(shared->mutex);
      shared->changed.wait(lock, [&] { return shared->stop || !shared->queue.empty(); });
      // stop alone does not end the loop: frames still queued are run first.
      if (shared->queue.empty()) return;
      frame = std::move(shared->queue.front());
      shared->queue.pop_front();
    }
    void* data = frame->record.empty() ? frame->carried : frame->record.data();
    Answer answer;
    // An exception that left the thread's function would terminate the process, so it becomes a
    // flag in the answer.
    try {
      answer.code = frame->entry(&frame->origin, frame->group, frame->dat, frame->msg, data);
    } catch (...) {
      answer.threw = true;
    }
    {
      std::lock_guard lock(shared->mutex);
      frame->answer = answer;
      frame->done = true;
    }
    shared->changed.notify_all();
  }
}

SourceCalls::Answer SourceCalls::Call(DSENTRYPROC entry, const TW_IDENTITY& origin, TW_UINT32 group, TW_UINT16 dat,
                                      TW_UINT16 msg, void* data, std::size_t record_size) {
  // A refused call reports threw as well; timed_out tells a lost source from a null entry.
  if (hung_ || entry == nullptr) return {true, hung_, TWRC_FAILURE};
  auto frame = std::make_shared<Frame>();
  frame->entry = entry;
  frame->origin = origin;
  frame->group = group;
  frame->dat = dat;
  frame->msg = msg;
  frame->carried = data;
  if (data != nullptr && record_size != 0) {
    frame->record.resize(record_size);
    std::memcpy(frame->record.data(), data, record_size);
  }
  // Addresses inside the record point into the frame's own copies.
  TW_IMAGEMEMXFER* block = nullptr;
  TW_EVENT* event = nullptr;
  if (dat == DAT_IMAGEMEMXFER && record_size == sizeof(TW_IMAGEMEMXFER)) {
    block = reinterpret_cast<TW_IMAGEMEMXFER*>(frame->record.data());
    if (block->Memory.TheMem != nullptr) {
      // The last transfer's memory, when its call came back: a page is
      // hundreds of blocks, each made afresh otherwise.
      frame->block = spare_block_ ? std::move(spare_block_) : std::make_shared<std::vector<std::byte>>();
      frame->block->resize(block->Memory.Length);
      block->Memory.TheMem = frame->block->data();
    }
  } else if (dat == DAT_EVENT && record_size == sizeof(TW_EVENT)) {
    event = reinterpret_cast<TW_EVENT*>(frame->record.data());
    if (event->pEvent != nullptr) {
      frame->memory.resize(sizeof(platform::Message));
      std::memcpy(frame->memory.data(), event->pEvent, sizeof(platform::Message));
      event->pEvent = frame->memory.data();
    }
  }
  {
    std::lock_guard lock(shared_->mutex);
    if (!worker_.joinable()) worker_ = std::thread(Work, shared_);
    shared_->queue.push_back(frame);
  }
  shared_->changed.notify_all();
  {
    std::unique_lock lock(shared_->mutex);
    // The predicate is tested once more at the deadline, so an answer that arrives just in time
    // still counts.
    if (!shared_->changed.wait_for(lock, deadline_, [&] { return frame->done; })) {
      // Given up on: the frame stays with the worker, the source is lost.
      hung_ = true;
      return {true, true, TWRC_FAILURE};
    }
  }
  if (!frame->record.empty()) {
    if (block != nullptr) {
      auto* caller = static_cast<TW_IMAGEMEMXFER*>(data);
      // The copy below overwrites the caller's whole record, including TheMem, which in the
      // frame's copy is the frame's own address. The caller's pointer and length are saved here
      // and put back after it.
      void* memory = caller->Memory.TheMem;
      const TW_UINT32 length = caller->Memory.Length;
      std::memcpy(data, frame->record.data(), record_size);
      caller->Memory.TheMem = memory;
      caller->Memory.Length = length;
      if (memory != nullptr && frame->block) {
        std::memcpy(memory, frame->block->data(), std::min<std::size_t>(frame->block->size(), length));
      }
    } else if (event != nullptr) {
      auto* caller = static_cast<TW_EVENT*>(data);
      // Only TWMessage goes back, since pEvent in the copy points into the frame.
      caller->TWMessage = event->TWMessage;
    } else {
      std::memcpy(data, frame->record.data(), record_size);
    }
  }
  // Reached only once the frame is done, so the block of a timed-out call is never reused.
  if (frame->block) spare_block_ = std::move(frame->block);
  return frame->answer;
}

void SourceCalls::Release(std::optional<platform::Library> library) {
  if (!hung_) return;  // freed by the caller as it goes
  std::lock_guard lock(shared_->mutex);
  // The worker's reference keeps Shared alive, so the library is not unloaded before the thread
  // lets go of it.
  shared_->library = std::move(library);
}
