// The logging block every logging class carries: its feature and data feature
// with their live flag words, formatted lines at three levels, and dump files
// for texts too large for a line.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "common/logging/log_interface.h"
#include "common/logging/log_levels.h"

namespace common {

// The block's members and work. A class carries its own copy through
// DUNE9X_LOGGING_BLOCK, which adds the block's 15 operations to the class.
// Safe to use from several threads: registration, the dump counter and the
// dump prefix are guarded, the flag words are read without a lock.
class CLogClient {
 public:
  explicit CLogClient(const char* featureLiteral);
  CLogClient(const CLogClient&) = delete;
  CLogClient& operator=(const CLogClient&) = delete;

  void SetLogObject2(CLogInterfacePtr* holder);
  // One line under the feature (or, with `data`, the data feature). `operation`
  // names the caller in the report of an exception, which never propagates.
  void LogFmtV(LogEntryClass level, bool data, const char* operation, const char* format, va_list args) noexcept
      __attribute__((format(printf, 5, 0)));
  std::uint32_t _getFeatureFlag();
  std::uint32_t _getDataFlag() const;
  CLogInterface* GetLogObject();
  // GetLogObject, with the log object kept alive while the result is held.
  std::shared_ptr<CLogInterface> AcquireLogObject();
  const std::string& GetFeatureName() const;
  const std::string& GetDataFeatureName() const;
  void _LogLargeFile(const char* tag, const char* text, const char* extension, LogEntryClass level) noexcept;

  // The live flag words, or the default flag word while none is registered.
  const FeatureFlag* FeatureFlagAddress() const;
  const FeatureFlag* DataFlagAddress() const;

 private:
  void Register(CLogInterface* log);
  void LogFmtV2(LogEntryClass level, bool data, const char* operation, const char* format, ...) noexcept
      __attribute__((format(printf, 5, 6)));

  const char* const literal_;
  std::atomic<CLogInterfacePtr*> holder_;
  FeatureFlag default_flag_{0};
  std::atomic<FeatureFlag*> feature_flag_{nullptr};
  std::atomic<FeatureFlag*> data_flag_{nullptr};
  // Written once, before the first registration completes; never changed after.
  std::string feature_name_;
  std::string data_feature_name_;
  std::atomic<bool> names_set_{false};
  std::atomic<int> dump_counter_{0};
  std::mutex mutex_;  // registration and the dump folder and time
  std::string dump_folder_;
  std::string dump_time_;
  bool dump_ready_ = false;
  std::atomic<bool> registered_{false};
};

}  // namespace common

// Inserts the logging block into a class: its own copy of the block's members
// (feature name `featureLiteral`) and the 15 operations, virtual and in this
// order, so the most derived class's block is the one in force. Leaves the
// class in public access.
#define DUNE9X_LOGGING_BLOCK(featureLiteral)                                                                  \
 private:                                                                                                     \
  ::common::CLogClient dune9x_log_block_{featureLiteral};                                                     \
                                                                                                              \
 public:                                                                                                      \
  virtual void SetLogObject2(::common::CLogInterfacePtr* holder) { dune9x_log_block_.SetLogObject2(holder); } \
  __attribute__((format(printf, 2, 3))) virtual void _LogFmtError(const char* format, ...) {                 \
    DUNE9X_LOG_BLOCK_FORWARD_(::common::kLogError, false, "_LogFmtError");                                    \
  }                                                                                                           \
  __attribute__((format(printf, 2, 3))) virtual void _LogFmtWarn(const char* format, ...) {                  \
    DUNE9X_LOG_BLOCK_FORWARD_(::common::kLogWarning, false, "_LogFmtWarn");                                   \
  }                                                                                                           \
  __attribute__((format(printf, 2, 3))) virtual void _LogFmtInfo(const char* format, ...) {                  \
    DUNE9X_LOG_BLOCK_FORWARD_(::common::kLogInfo, false, "_LogFmtInfo");                                      \
  }                                                                                                           \
  __attribute__((format(printf, 2, 3))) virtual void _LogDataFmtError(const char* format, ...) {             \
    DUNE9X_LOG_BLOCK_FORWARD_(::common::kLogError, true, "_LogDataFmtError");                                 \
  }                                                                                                           \
  __attribute__((format(printf, 2, 3))) virtual void _LogDataFmtWarn(const char* format, ...) {              \
    DUNE9X_LOG_BLOCK_FORWARD_(::common::kLogWarning, true, "_LogDataFmtWarn");                                \
  }                                                                                                           \
  __attribute__((format(printf, 2, 3))) virtual void _LogDataFmtInfo(const char* format, ...) {              \
    DUNE9X_LOG_BLOCK_FORWARD_(::common::kLogInfo, true, "_LogDataFmtInfo");                                   \
  }                                                                                                           \
  virtual std::uint32_t _getFeatureFlag() { return dune9x_log_block_._getFeatureFlag(); }                     \
  virtual std::uint32_t _getDataFlag() { return dune9x_log_block_._getDataFlag(); }                           \
  virtual ::common::CLogInterface* GetLogObject() { return dune9x_log_block_.GetLogObject(); }                \
  virtual const std::string& GetFeatureName() { return dune9x_log_block_.GetFeatureName(); }                  \
  virtual const std::string& GetDataFeatureName() { return dune9x_log_block_.GetDataFeatureName(); }          \
  virtual void _LogLargeFile(const char* tag, const char* text, const char* extension,                        \
                             ::common::LogEntryClass level) {                                                 \
    dune9x_log_block_._LogLargeFile(tag, text, extension, level);                                             \
  }                                                                                                           \
  virtual void _LogDataFile(const char* tag, const char* text, ::common::LogEntryClass level) {               \
    _LogLargeFile(tag, text, "txt", level);                                                                   \
  }                                                                                                           \
  virtual void _LogDataFileXML(const char* tag, const char* text, ::common::LogEntryClass level) {            \
    _LogLargeFile(tag, text, "xml", level);                                                                   \
  }                                                                                                           \
  /* The block in force, for the tracer: virtual, so a base-class method     */                                \
  /* traced on a derived object uses the most derived class's block.         */                                \
  virtual ::common::CLogClient& LogBlock() { return dune9x_log_block_; }

#define DUNE9X_LOG_BLOCK_FORWARD_(level, data, operation)                   \
  va_list args;                                                             \
  va_start(args, format);                                                   \
  dune9x_log_block_.LogFmtV(level, data, operation, format, args);          \
  va_end(args)

// The call-site rule: test the flag bit and the log object before anything is
// formatted, so a switched-off feature costs one flag read.
#define KES_LOG_IF_(flag, bit, call)                        \
  do {                                                      \
    if (((flag) & (bit)) && GetLogObject()) call;           \
  } while (0)
#define KES_LOG_ERROR(...) KES_LOG_IF_(_getFeatureFlag(), ::common::kLogError, _LogFmtError(__VA_ARGS__))
#define KES_LOG_WARN(...) KES_LOG_IF_(_getFeatureFlag(), ::common::kLogWarning, _LogFmtWarn(__VA_ARGS__))
#define KES_LOG_INFO(...) KES_LOG_IF_(_getFeatureFlag(), ::common::kLogInfo, _LogFmtInfo(__VA_ARGS__))
#define KES_LOG_DATA_ERROR(...) KES_LOG_IF_(_getDataFlag(), ::common::kLogError, _LogDataFmtError(__VA_ARGS__))
#define KES_LOG_DATA_WARN(...) KES_LOG_IF_(_getDataFlag(), ::common::kLogWarning, _LogDataFmtWarn(__VA_ARGS__))
#define KES_LOG_DATA_INFO(...) KES_LOG_IF_(_getDataFlag(), ::common::kLogInfo, _LogDataFmtInfo(__VA_ARGS__))
