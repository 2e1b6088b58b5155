// Thread message queues and the waits that watch them.
#include "platform/sync/message_queue.h"

#include <pthread.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/sync/futex.h"
#include "platform/sync/holder_identity.h"
#include "platform/sync/wait_engine.h"

namespace platform {

namespace {

using namespace sync_detail;

struct ThreadQueue {
  std::mutex mutex;
  std::deque<Message> messages;
  // Bumped by every post; the futex word message waits sleep on.
  std::atomic<std::uint32_t> input_sequence{0};
  std::uint32_t seen_sequence = 0;  // under mutex: input the thread has looked at
  // Under mutex: the thread's receivers of dispatched messages, oldest first.
  std::vector<std::pair<std::uint64_t, std::function<bool(const Message&)>>> receivers;
  std::uint64_t next_receiver = 1;
};

// Every live queue of this process, by thread id.
struct QueueDirectory {
  std::mutex mutex;
  std::unordered_map<std::uint32_t, std::shared_ptr<ThreadQueue>> queues;
};

QueueDirectory& directory() {
  static QueueDirectory* instance = [] {
    auto* d = new QueueDirectory;  // outlives every thread's queue owner
    ::pthread_atfork([] { directory().mutex.lock(); }, [] { directory().mutex.unlock(); },
                     [] {
                       directory().mutex.unlock();
                       // Only the forking thread lives on in the child.
                       directory().queues.clear();
                     });
    return d;
  }();
  return *instance;
}

// The calling thread's queue, removed from the directory when the thread ends.
struct QueueOwner {
  std::shared_ptr<ThreadQueue> queue;
  std::uint32_t tid = 0;
  ~QueueOwner() {
    if (!queue) return;
    QueueDirectory& d = directory();
    std::lock_guard<std::mutex> hold(d.mutex);
    auto it = d.queues.find(tid);
    if (it != d.queues.end() && it->second == queue) d.queues.erase(it);
  }
};

std::shared_ptr<ThreadQueue> current_queue_shared() {
  thread_local QueueOwner owner;
  std::uint32_t tid = current_tid();
  if (!owner.queue || owner.tid != tid) {
    owner.queue = std::make_shared<ThreadQueue>();
    owner.tid = tid;
    QueueDirectory& d = directory();
    std::lock_guard<std::mutex> hold(d.mutex);
    d.queues[tid] = owner.queue;
  }
  return owner.queue;
}

ThreadQueue& current_queue() { return *current_queue_shared(); }

std::uint32_t now_ms() { return static_cast<std::uint32_t>(now_ns() / 1000000); }

}  // namespace

std::uint32_t message_thread_id() { return current_tid(); }

void ensure_message_queue() { (void)current_queue(); }

Win32Error post_thread_message(std::uint32_t thread_id, std::uint32_t message, std::uintptr_t wparam,
                               std::intptr_t lparam) {
  if (thread_id == 0) return kErrorInvalidThreadId;
  std::shared_ptr<ThreadQueue> queue;
  {
    QueueDirectory& d = directory();
    std::lock_guard<std::mutex> hold(d.mutex);
    auto it = d.queues.find(thread_id);
    if (it == d.queues.end()) return kErrorInvalidThreadId;
    queue = it->second;
  }
  {
    std::lock_guard<std::mutex> hold(queue->mutex);
    if (queue->messages.size() >= kMaxQueuedMessages) return kErrorNotEnoughQuota;
    queue->messages.push_back(Message{message, wparam, lparam, now_ms()});
    queue->input_sequence.fetch_add(1, std::memory_order_release);
  }
  futex_wake_all(queue->input_sequence);
  return kErrorSuccess;
}

bool peek_message(Message& out, PeekRemove remove) {
  ThreadQueue& queue = current_queue();
  std::lock_guard<std::mutex> hold(queue.mutex);
  queue.seen_sequence = queue.input_sequence.load(std::memory_order_acquire);
  if (queue.messages.empty()) return false;
  out = queue.messages.front();
  if (remove == PeekRemove::kRemove) queue.messages.pop_front();
  return true;
}

bool get_message(Message& out) {
  while (!peek_message(out, PeekRemove::kRemove)) {
    msg_wait_for_multiple_objects({}, false, kWaitForever, kQsAllInput);
  }
  return out.message != kWmQuit;
}

void dispatch_message(const Message& message) {
  ThreadQueue& queue = current_queue();
  // A receiver may dispatch again (a nested pump) or come and go meanwhile:
  // each is called from a copy, outside the lock.
  std::vector<std::function<bool(const Message&)>> receivers;
  {
    std::lock_guard<std::mutex> hold(queue.mutex);
    for (auto it = queue.receivers.rbegin(); it != queue.receivers.rend(); ++it) receivers.push_back(it->second);
  }
  for (const auto& receive : receivers) {
    if (receive(message)) return;
  }
}

ThreadMessageReceiver::ThreadMessageReceiver(std::function<bool(const Message&)> receive) {
  std::shared_ptr<ThreadQueue> queue = current_queue_shared();
  std::lock_guard<std::mutex> hold(queue->mutex);
  id_ = queue->next_receiver++;
  queue->receivers.emplace_back(id_, std::move(receive));
  queue_ = std::move(queue);
}

ThreadMessageReceiver::~ThreadMessageReceiver() {
  auto* queue = static_cast<ThreadQueue*>(queue_.get());
  std::lock_guard<std::mutex> hold(queue->mutex);
  std::erase_if(queue->receivers, [this](const auto& entry) { return entry.first == id_; });
}

WaitCode msg_wait_for_multiple_objects(std::span<const WaitHandle* const> handles, bool wait_all,
                                       std::uint32_t timeout_ms, std::uint32_t wake_mask) {
  if (handles.size() > kMaximumWaitObjects - 1) return kWaitFailed;
  if (wait_all && handles.size() > 1) return kWaitFailed;
  std::vector<ObjectRecord*> records;
  records.reserve(handles.size());
  for (const WaitHandle* handle : handles) {
    if (handle == nullptr || !handle->valid()) return kWaitFailed;
    records.push_back(handle->record());
  }
  ThreadQueue& queue = current_queue();
  ExtraWake extra;
  extra.word = &queue.input_sequence;
  extra.ready = [&queue](std::uint32_t& observed) {
    std::lock_guard<std::mutex> hold(queue.mutex);
    observed = queue.input_sequence.load(std::memory_order_acquire);
    return observed != queue.seen_sequence;
  };
  bool watch_messages = (wake_mask & kQsPostMessage) != 0;
  if (records.empty() && !watch_messages && timeout_ms == kWaitForever) return kWaitFailed;  // would never end
  return wait_any(records, watch_messages ? &extra : nullptr, timeout_ms);
}

WaitCode wait_multiple_with_message_pump(std::span<const WaitHandle* const> handles, std::uint32_t timeout_ms) {
  const WaitCode input = kWaitObject0 + static_cast<WaitCode>(handles.size());
  // The caller's time-out ends the wait even while messages keep coming (the
  // calls of other clients of a server, served during a lock wait): it is
  // not stretched by them, and 0 looks once.
  const bool bounded = timeout_ms != kWaitForever;
  const std::int64_t deadline = now_ns() + std::int64_t{timeout_ms} * 1000000;
  for (;;) {
    std::uint32_t left = timeout_ms;
    if (bounded) {
      const std::int64_t rest = deadline - now_ns();
      left = rest <= 0 ? 0 : static_cast<std::uint32_t>((rest + 999999) / 1000000);
    }
    const WaitCode result = msg_wait_for_multiple_objects(handles, false, left, kQsAllInput);
    if (result != input) return result;
    // At least one message a look, so a wait of 0 serves the input it found.
    Message message;
    bool in_time = true;
    while (in_time && peek_message(message, PeekRemove::kRemove)) {
      dispatch_message(message);
      in_time = !bounded || now_ns() < deadline;
    }
    if (bounded && now_ns() >= deadline) {
      // Time is up; what the messages did may have signalled a handle.
      return msg_wait_for_multiple_objects(handles, false, 0, 0);
    }
  }
}

WaitCode wait_with_message_pump(const WaitHandle& handle, std::uint32_t timeout_ms) {
  const WaitHandle* one[] = {&handle};
  return wait_multiple_with_message_pump(one, timeout_ms);
}

}  // namespace platform
