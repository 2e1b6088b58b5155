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
// lock; an emptied sink is closed but kept until the holder ends, because a
// thread may still be inside a call on the address it fetched earlier.
class CLogInterfacePtr {
 public:
  CLogInterfacePtr() = default;
  ~CLogInterfacePtr();
  CLogInterfacePtr(const CLogInterfacePtr&) = delete;
  CLogInterfacePtr& operator=(const CLogInterfacePtr&) = delete;

  // The current sink, or null while none is published.
  CLogInterface* get() const noexcept { return current_.load(std::memory_order_acquire); }
  explicit operator bool() const noexcept { return get() != nullptr; }

  // Publishes a sink (replacing and closing any current one).
  void Publish(std::unique_ptr<CLogInterface> sink);
  // Empties the holder and closes the sink it held.
  void Empty();

 private:
  std::atomic<CLogInterface*> current_{nullptr};
  std::mutex mutex_;
  std::vector<std::unique_ptr<CLogInterface>> owned_;
};

// This module's holder.
CLogInterfacePtr* GetLogInterfacePtr();

}  // namespace common
