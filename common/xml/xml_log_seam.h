// The XML store's narrow logging door: the sink its lines go to and the
// per-class logging block each store class carries.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <string>

namespace common {

// Levels as the diagnostics core numbers them; a flag word holds them as bits.
enum class XmlLogLevel : std::uint32_t { Error = 1, Warning = 2, Info = 4 };

// When the diagnostics library's logging block is in the tree, the block
// replaces XmlLogBlock in DUNE9X_XML_LOG_BLOCK, its sink holder replaces
// XmlLogSink*, and XmlLogClient becomes its declaration of the block's
// operations; the store's call sites stay as they are.

// Where the store's lines go. The process's logging sink takes this place;
// without one (a null sink) nothing is logged and every flag reads 0.
class XmlLogSink {
 public:
  virtual ~XmlLogSink() = default;
  // The feature's live flag word; valid for as long as the sink lives.
  virtual const std::atomic<std::uint32_t>* RegisterFeature(const std::string& feature) = 0;
  virtual void Log(XmlLogLevel level, const std::string& feature, const std::string& message) = 0;
};

// One class's logging block: its own feature name, flag words and sink.
// Registration happens on the first look-up that finds a sink.
class XmlLogBlock {
 public:
  explicit XmlLogBlock(const char* feature_literal) : literal_(feature_literal) {}

  void SetLogObject2(XmlLogSink* sink);
  XmlLogSink* GetLogObject();
  std::uint32_t _getFeatureFlag();
  std::uint32_t _getDataFlag();
  const std::string& GetFeatureName() const { return feature_name_; }
  const std::string& GetDataFeatureName() const { return data_feature_name_; }
  // One printf-style line under the feature (data = false) or the data feature.
  void LogV(XmlLogLevel level, bool data, const char* format, va_list args);

 private:
  const char* literal_;
  XmlLogSink* sink_ = nullptr;
  std::uint32_t default_flag_ = 0;
  const std::atomic<std::uint32_t>* feature_flag_ = nullptr;
  const std::atomic<std::uint32_t>* data_flag_ = nullptr;
  std::string feature_name_;
  std::string data_feature_name_;
  bool registered_ = false;
};

// The logging operations a logging class offers; each class implements them
// with its own block (DUNE9X_XML_LOG_BLOCK). Callers test the flag bit and the
// log object before formatting a line.
class XmlLogClient {
 public:
  virtual ~XmlLogClient() = default;
  virtual void SetLogObject2(XmlLogSink* sink) = 0;
  __attribute__((format(printf, 2, 3))) virtual void _LogFmtError(const char* format, ...) = 0;
  __attribute__((format(printf, 2, 3))) virtual void _LogFmtWarn(const char* format, ...) = 0;
  __attribute__((format(printf, 2, 3))) virtual void _LogFmtInfo(const char* format, ...) = 0;
  __attribute__((format(printf, 2, 3))) virtual void _LogDataFmtInfo(const char* format, ...) = 0;
  virtual std::uint32_t _getFeatureFlag() = 0;
  virtual std::uint32_t _getDataFlag() = 0;
  virtual XmlLogSink* GetLogObject() = 0;
  virtual const std::string& GetFeatureName() const = 0;
  virtual const std::string& GetDataFeatureName() const = 0;
};

}  // namespace common

// The logging operations every store class declares, forwarded to its own
// block, so the most derived class's feature name is the one in force.
#define DUNE9X_XML_LOG_BLOCK(feature_literal)                                              \
 public:                                                                                   \
  void SetLogObject2(::common::XmlLogSink* sink) override { log_block_.SetLogObject2(sink); } \
  __attribute__((format(printf, 2, 3))) void _LogFmtError(const char* format, ...) override { \
    va_list args;                                                                          \
    va_start(args, format);                                                                \
    log_block_.LogV(::common::XmlLogLevel::Error, false, format, args);                    \
    va_end(args);                                                                          \
  }                                                                                        \
  __attribute__((format(printf, 2, 3))) void _LogFmtWarn(const char* format, ...) override { \
    va_list args;                                                                          \
    va_start(args, format);                                                                \
    log_block_.LogV(::common::XmlLogLevel::Warning, false, format, args);                  \
    va_end(args);                                                                          \
  }                                                                                        \
  __attribute__((format(printf, 2, 3))) void _LogFmtInfo(const char* format, ...) override { \
    va_list args;                                                                          \
    va_start(args, format);                                                                \
    log_block_.LogV(::common::XmlLogLevel::Info, false, format, args);                     \
    va_end(args);                                                                          \
  }                                                                                        \
  __attribute__((format(printf, 2, 3))) void _LogDataFmtInfo(const char* format, ...) override { \
    va_list args;                                                                          \
    va_start(args, format);                                                                \
    log_block_.LogV(::common::XmlLogLevel::Info, true, format, args);                      \
    va_end(args);                                                                          \
  }                                                                                        \
  std::uint32_t _getFeatureFlag() override { return log_block_._getFeatureFlag(); }       \
  std::uint32_t _getDataFlag() override { return log_block_._getDataFlag(); }             \
  ::common::XmlLogSink* GetLogObject() override { return log_block_.GetLogObject(); }     \
  const std::string& GetFeatureName() const override { return log_block_.GetFeatureName(); } \
  const std::string& GetDataFeatureName() const override {                                \
    return log_block_.GetDataFeatureName();                                                \
  }                                                                                        \
                                                                                           \
 private:                                                                                  \
  ::common::XmlLogBlock log_block_{feature_literal};
