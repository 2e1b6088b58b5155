// A sink for tests: keeps every line and gives registered features the levels
// the test chose.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/logging/feature_table.h"
#include "common/logging/log_interface.h"

namespace common::testing {

// Keeps logged lines as owned copies, so a test can inspect them after the callers' buffers are
// gone. CaptureSink sets a feature's flag word at registration from the map given at construction;
// Log itself filters nothing and records whatever reaches it. One mutex guards both lists, and
// readers receive copies.
struct CapturedLine {
  LogEntryClass level;
  std::uint32_t process_id;
  std::uint32_t thread_id;
  std::string timestamp;
  std::string feature;
  std::string message;
  // Tells a null message from an empty one, since both are stored as "".
  bool null_message;
};

class CaptureSink final : public CLogInterface {
 public:
  explicit CaptureSink(std::map<std::string, std::uint32_t> levels = {}) : levels_(std::move(levels)) {}

  void Log(LogEntryClass level, std::uint32_t processId, std::uint32_t threadId, const char* timestamp,
           const char* feature, const char* message) override {
    std::lock_guard lock(mutex_);
    lines_.push_back(CapturedLine{level, processId, threadId, timestamp ? timestamp : "", feature ? feature : "",
                                  message ? message : "", message == nullptr});
  }

  FeatureFlag* RegisterFeature(const std::string& name) override {
    FeatureFlag* flag = GetFeatureFlagPtr(name);
    const auto it = levels_.find(name);
    // A name missing from the map is set to 0, not left at its previous level.
    flag->store(it == levels_.end() ? 0 : it->second);
    std::lock_guard lock(mutex_);
    registrations_.push_back(name);
    return flag;
  }

  std::vector<CapturedLine> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::vector<std::string> registrations() const {
    std::lock_guard lock(mutex_);
    return registrations_;
  }

 private:
  // Not changed after construction, so RegisterFeature reads it without the lock.
  std::map<std::string, std::uint32_t> levels_;
  mutable std::mutex mutex_;
  std::vector<CapturedLine> lines_;
  std::vector<std::string> registrations_;
};

}  // namespace common::testing
