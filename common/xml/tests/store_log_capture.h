// The logging library's capture sink in a holder of its own, so a test reads
// a store's lines without starting the logging thread.
#pragma once

#include "common/logging/feature_table.h"
#include "common/logging/log_client.h"
#include "common/logging/log_interface.h"
#include "common/logging/tests/capture_sink.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace common::testing {

class StoreLogCapture {
 public:
  // `levels`: the flag word each feature gets when a class registers it.
  explicit StoreLogCapture(std::map<std::string, std::uint32_t> levels = {}) {
    auto sink = std::make_unique<CaptureSink>(std::move(levels));
    sink_ = sink.get();
    holder_.Publish(std::move(sink));
  }

  CLogInterfacePtr* holder() { return &holder_; }
  std::vector<CapturedLine> lines() const { return sink_->lines(); }
  std::vector<std::string> registrations() const { return sink_->registrations(); }

  // Changes a feature's live flag word, as a configuration change does.
  static void SetLevel(const std::string& feature, std::uint32_t level) { GetFeatureFlagPtr(feature)->store(level); }

 private:
  CLogInterfacePtr holder_;
  CaptureSink* sink_ = nullptr;  // owned by holder_
};

}  // namespace common::testing
