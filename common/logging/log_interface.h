// The logging sink interface and the holder through which a module finds its
// current sink.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/logging/log_levels.h"

namespace common {

class CLogInterface {
 public:
  virtual ~CLogInterface() = default;
  // Writes one line; texts are UTF-8, message may be null. Called on any thread.
  virtual void Log(LogEntryClass level, std::uint32_t processId, std::uint32_t threadId, const char* timestamp,
                   const char* feature, const char* message) = 0;
  // The live flag word of a feature (GetFeatureFlagPtr); sinks also set its level.
  virtual FeatureFlag* RegisterFeature(const std::string& name);
  // Ends the sink's work: later lines are dropped. The object itself stays
  // valid, since other threads may still hold its address.
  virtual void Close() {}
};

// Owns the sinks published in it. Readers fetch the current sink without a
// lock. An emptied sink is closed at once and freed once nothing uses it: the
// logging block and the tracer hold it through Acquire while they use it, and
// the sink emptied last is kept one more publish or empty for callers that
// still use an address fetched with get() a moment earlier.
class CLogInterfacePtr {
 public:
  CLogInterfacePtr() = default;
  ~CLogInterfacePtr();
  CLogInterfacePtr(const CLogInterfacePtr&) = delete;
  CLogInterfacePtr& operator=(const CLogInterfacePtr&) = delete;

  // The current sink, or null while none is published.
  CLogInterface* get() const noexcept { return current_.load(std::memory_order_acquire); }
  explicit operator bool() const noexcept { return get() != nullptr; }
  // The current sink, kept alive for as long as the result is held.
  std::shared_ptr<CLogInterface> Acquire() const noexcept {
    std::lock_guard lock(shared_mutex_);
    return shared_;
  }

  // Publishes a sink (replacing and closing any current one).
  void Publish(std::unique_ptr<CLogInterface> sink);
  // Empties the holder and closes the sink it held.
  void Empty();

  // Sinks emptied but not yet freed (held by a tracer, or the last one).
  std::size_t RetiredCount() const;

 private:
  void Replace(std::shared_ptr<CLogInterface> sink);

  std::atomic<CLogInterface*> current_{nullptr};
  // Held only to copy or swap shared_: a few instructions per line logged.
  mutable std::mutex shared_mutex_;
  std::shared_ptr<CLogInterface> shared_;
  // Serialises Publish and Empty and guards retired_.
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<CLogInterface>> retired_;
};

// This module's holder.
CLogInterfacePtr* GetLogInterfacePtr();

}  // namespace common
