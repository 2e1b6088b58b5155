// Lines of a settings operation under its object's logging block, for the
// helpers that do the work on the object's behalf.
#pragma once

#include <cstdarg>

#include "common/logging/log_client.h"

namespace lld {

class SettingsLog {
 public:
  SettingsLog(common::CLogClient& block, const char* operation) : block_(block), operation_(operation) {}

  __attribute__((format(printf, 2, 3))) void Error(const char* format, ...) {
    if (!Enabled(common::kLogError)) return;
    va_list args;
    va_start(args, format);
    block_.LogFmtV(common::kLogError, false, operation_, format, args);
    va_end(args);
  }

  __attribute__((format(printf, 2, 3))) void Info(const char* format, ...) {
    if (!Enabled(common::kLogInfo)) return;
    va_list args;
    va_start(args, format);
    block_.LogFmtV(common::kLogInfo, false, operation_, format, args);
    va_end(args);
  }

 private:
  bool Enabled(std::uint32_t bit) { return (block_._getFeatureFlag() & bit) != 0 && block_.GetLogObject() != nullptr; }

  common::CLogClient& block_;
  const char* operation_;
};

}  // namespace lld
