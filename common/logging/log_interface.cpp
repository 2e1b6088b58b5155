// The logging sink interface and the holder of a module's current sink.
#include "common/logging/log_interface.h"

#include "common/logging/feature_table.h"
#include "common/logging/diagnostics_state.h"

namespace common {

FeatureFlag* CLogInterface::RegisterFeature(const std::string& name) { return GetFeatureFlagPtr(name); }

CLogInterfacePtr::~CLogInterfacePtr() { current_.store(nullptr, std::memory_order_release); }

void CLogInterfacePtr::Publish(std::unique_ptr<CLogInterface> sink) { Replace(std::move(sink)); }

void CLogInterfacePtr::Empty() { Replace(nullptr); }

void CLogInterfacePtr::Replace(std::shared_ptr<CLogInterface> sink) {
  std::lock_guard lock(mutex_);
  current_.store(sink.get(), std::memory_order_release);
  std::shared_ptr<CLogInterface> previous = std::move(sink);
  {
    std::lock_guard swap_lock(shared_mutex_);
    shared_.swap(previous);
  }
  // Earlier sinks that nothing else holds any more are freed here, on the
  // publishing thread; the one just emptied waits one more turn.
  std::erase_if(retired_, [](const std::shared_ptr<CLogInterface>& retired) { return retired.use_count() == 1; });
  if (previous) {
    previous->Close();
    retired_.push_back(std::move(previous));
  }
}

std::size_t CLogInterfacePtr::RetiredCount() const {
  std::lock_guard lock(mutex_);
  return retired_.size();
}

CLogInterfacePtr* GetLogInterfacePtr() { return &ModuleDiagnostics().holder; }

}  // namespace common
