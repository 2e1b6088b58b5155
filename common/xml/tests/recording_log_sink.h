// A log sink for tests: flag words set per feature, lines kept in order.
#pragma once

#include "common/xml/xml_log_seam.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace common::testing {

// Keeps log calls in memory for a test to compare, and hands out flag words the test can change.
// Setting a flag and registering a feature reach the same word through one lookup, so either may
// come first.
class RecordingLogSink : public XmlLogSink {
 public:
  struct Line {
    XmlLogLevel level;
    std::string feature;
    std::string message;
  };

  void SetFlag(const std::string& feature, std::uint32_t value) { Flag(feature).store(value); }

  const std::atomic<std::uint32_t>* RegisterFeature(const std::string& feature) override {
    registered.push_back(feature);
    return &Flag(feature);
  }

  void Log(XmlLogLevel level, const std::string& feature, const std::string& message) override {
    lines.push_back({level, feature, message});
  }

  std::vector<std::string> registered;
  std::vector<Line> lines;

 private:
  std::atomic<std::uint32_t>& Flag(const std::string& feature) {
    auto& slot = flags_[feature];
    // The word starts at 0 on first use and is never replaced, so the pointer from RegisterFeature
    // stays valid while the sink lives.
    if (!slot) slot = std::make_unique<std::atomic<std::uint32_t>>(0);
    return *slot;
  }
  std::map<std::string, std::unique_ptr<std::atomic<std::uint32_t>>> flags_;
};

}  // namespace common::testing
