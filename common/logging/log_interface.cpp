// The logging sink interface and the holder of a module's current sink.
#include "common/logging/log_interface.h"

#include "common/logging/feature_table.h"
#include "common/logging/diagnostics_state.h"

namespace common {

FeatureFlag* CLogInterface::RegisterFeature(const std::string& name) { return GetFeatureFlagPtr(name); }

CLogInterfacePtr::~CLogInterfacePtr() { current_.store(nullptr, std::memory_order_release); }

void CLogInterfacePtr::Publish(std::unique_ptr<CLogInterface> sink) {
  std::lock_guard lock(mutex_);
  CLogInterface* previous = current_.exchange(sink.get(), std::memory_order_acq_rel);
  if (previous) previous->Close();
  owned_.push_back(std::move(sink));
}

void CLogInterfacePtr::Empty() {
  std::lock_guard lock(mutex_);
  CLogInterface* previous = current_.exchange(nullptr, std::memory_order_acq_rel);
  if (previous) previous->Close();
}

CLogInterfacePtr* GetLogInterfacePtr() { return &ModuleDiagnostics().holder; }

}  // namespace common
