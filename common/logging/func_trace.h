// The function tracer: entry and exit lines of a traced method, with its
// parameters and return value, made only while tracing is wanted.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "common/logging/log_interface.h"
#include "common/logging/log_levels.h"

namespace common {

class CLogClient;

// How an output parameter's value is read and handed to its format.
enum TraceParamType : int {
  kTraceUInt8 = 0,     // unsigned 8-bit, as int
  kTraceInt8 = 1,      // signed 8-bit, as int
  kTraceByte = 2,      // unsigned 8-bit, as int
  kTraceUInt16 = 3,    // unsigned 16-bit, as int
  kTraceInt32 = 4,     // 32-bit
  kTraceInt16 = 5,     // signed 16-bit, as int
  kTraceUInt32 = 6,    // 32-bit
  kTraceFloat = 7,     // float, as double
  kTraceDouble = 8,    // double
  kTraceInt64 = 9,     // 64-bit
  kTraceUInt64 = 10,   // 64-bit
  kTraceString = 11,   // std::string, as its characters
  kTraceSize = 12,     // 64-bit
};

struct TraceParam {
  const char* format;
  TraceParamType type;
  const void* value;  // read when the tracer ends
};

class CFuncTrace {
 public:
  // Writes "<function> Entered." when the feature flag has the information bit.
  CFuncTrace(const char* function, CLogInterface* log, const std::string* featureName, const FeatureFlag* featureFlag,
             const std::string* dataFeatureName, const FeatureFlag* dataFlag);
  // Writes the output-parameter line and "<function> Exited" with the first
  // return value that is set. Never throws.
  virtual ~CFuncTrace();
  CFuncTrace(const CFuncTrace&) = delete;
  CFuncTrace& operator=(const CFuncTrace&) = delete;

  // A tracer for a method of a class carrying `block`, or null while neither
  // flag has the information bit or no log object exists.
  static std::unique_ptr<CFuncTrace> Create(const char* function, CLogClient& block);

  __attribute__((format(printf, 2, 3))) void LogParams(const char* format, ...);
  __attribute__((format(printf, 2, 0))) void LogParamsV(const char* format, va_list args);

  // Each keeps the address of the method's result (read at the end) and, with
  // a format, logs the input parameters. The result variable must be declared
  // before the holder, so it is still alive when the tracer ends.
  __attribute__((format(printf, 3, 4))) void SetReturnHR(const std::int32_t* result, const char* format, ...);
  __attribute__((format(printf, 3, 4))) void SetReturnBool(const bool* result, const char* format, ...);
  __attribute__((format(printf, 3, 4))) void SetReturnInt(const int* result, const char* format, ...);
  __attribute__((format(printf, 3, 4))) void SetReturnString(const std::string* result, const char* format, ...);
  __attribute__((format(printf, 3, 4))) void SetReturnPtr(void* const* result, const char* format, ...);
  __attribute__((format(printf, 3, 4))) void SetReturnDword(const std::uint32_t* result, const char* format, ...);
  __attribute__((format(printf, 3, 4))) void SetReturnWord(const std::uint16_t* result, const char* format, ...);
  __attribute__((format(printf, 3, 4))) void SetReturnFloat(const float* result, const char* format, ...);

  // Records output parameters at positions 0, 1, 2 ...: repeated (format,
  // const void* value, TraceParamType) ending at a null format or value.
  void AddOutputParams(const char* format, ...);

 private:
  void Write(LogEntryClass level, const std::string& name, const std::string& text) noexcept;
  void WriteExitLines();
  std::string FormatOutputParams() const;
  std::string FormatReturn() const;

  CLogInterface* log_;
  // Keeps log_ alive for the tracer's life when it came from a holder.
  std::shared_ptr<CLogInterface> keep_;
  const std::string* feature_name_;
  const std::string* data_feature_name_;
  const FeatureFlag* feature_flag_;
  const char* function_;
  const FeatureFlag* data_flag_;
  const std::int32_t* return_hr_ = nullptr;
  const bool* return_bool_ = nullptr;
  const int* return_int_ = nullptr;
  const std::string* return_string_ = nullptr;
  void* const* return_ptr_ = nullptr;
  const std::uint32_t* return_dword_ = nullptr;
  const std::uint16_t* return_word_ = nullptr;
  const float* return_float_ = nullptr;
  std::map<int, TraceParam> output_params_;
};

// Owns the tracer of one traced method's scope; ending the scope writes the
// exit lines. Holds nothing while tracing is off.
class CFuncTraceHolder {
 public:
  CFuncTraceHolder() = default;
  explicit CFuncTraceHolder(std::unique_ptr<CFuncTrace> trace) : trace_(std::move(trace)) {}
  virtual ~CFuncTraceHolder() = default;
  CFuncTraceHolder(const CFuncTraceHolder&) = delete;
  CFuncTraceHolder& operator=(const CFuncTraceHolder&) = delete;

  void Set(std::unique_ptr<CFuncTrace> trace) { trace_ = std::move(trace); }
  CFuncTrace* get() const { return trace_.get(); }
  explicit operator bool() const { return trace_ != nullptr; }
  CFuncTrace* operator->() const { return trace_.get(); }

 private:
  std::unique_ptr<CFuncTrace> trace_;
};

}  // namespace common

// Traces the enclosing method of a class carrying DUNE9X_LOGGING_BLOCK:
//   HRESULT hr = S_OK;                 // results first: read at scope end
//   KES_TRACE_METHOD(trace, "CMRVHALScannerBase::raw_LockScanner");
//   if (trace) trace->SetReturnHR(&hr, "LONG lPID = 0x%08X", lPID);
#define KES_TRACE_METHOD(holder, function) \
  ::common::CFuncTraceHolder holder(::common::CFuncTrace::Create(function, LogBlock()))
