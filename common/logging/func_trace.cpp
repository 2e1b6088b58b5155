// The function tracer: entry and exit lines of a traced method.
#include "common/logging/func_trace.h"

#include <unistd.h>

#include <exception>
#include <stdexcept>

#include "common/logging/log_client.h"
#include "common/logging/log_timestamp.h"
#include "common/util/format.h"

namespace common {
namespace {

// One output parameter, read from the caller's variable per its type.
std::string FormatParam(const TraceParam& param) {
  // The value is read through the caller's pointer at this moment, so the line shows what the
  // variable holds when the traced scope ends. The stored type must match the real variable, since
  // the cast is unchecked.
  std::string text;
  const char* format = param.format;
  switch (param.type) {
    case kTraceUInt8:
    case kTraceByte:
      return FormatString(text, format, static_cast<int>(*static_cast<const std::uint8_t*>(param.value)));
    case kTraceInt8:
      return FormatString(text, format, static_cast<int>(*static_cast<const std::int8_t*>(param.value)));
    case kTraceUInt16:
      return FormatString(text, format, static_cast<int>(*static_cast<const std::uint16_t*>(param.value)));
    case kTraceInt16:
      return FormatString(text, format, static_cast<int>(*static_cast<const std::int16_t*>(param.value)));
    case kTraceInt32:
    case kTraceUInt32:
      // Signed and unsigned share one read because the bits are the same: -1 is read as
      // 0xFFFFFFFF, and the caller's %d or %u decides how it looks.
      return FormatString(text, format, *static_cast<const std::uint32_t*>(param.value));
    case kTraceFloat:
      return FormatString(text, format, static_cast<double>(*static_cast<const float*>(param.value)));
    case kTraceDouble:
      return FormatString(text, format, *static_cast<const double*>(param.value));
    case kTraceInt64:
    case kTraceUInt64:
    case kTraceSize:
      // All three are read as unsigned long long, so the caller's format needs an ll length, such
      // as %lld or %llu.
      return FormatString(text, format, *static_cast<const unsigned long long*>(param.value));
    case kTraceString:
      return FormatString(text, format, static_cast<const std::string*>(param.value)->c_str());
  }
  // Reached when the int given to AddOutputParams matches no enumerator, as the cast there does
  // not check it.
  return "[Unknown Param Type]";
}

}  // namespace

// Keeps the pointers it is given, not copies, so the names, the flags and the function text must
// outlive the tracer. A null function becomes an empty string because later code builds strings
// from it.
CFuncTrace::CFuncTrace(const char* function, CLogInterface* log, const std::string* featureName,
                       const FeatureFlag* featureFlag, const std::string* dataFeatureName, const FeatureFlag* dataFlag)
    : log_(log),
      feature_name_(featureName),
      data_feature_name_(dataFeatureName),
      feature_flag_(featureFlag),
      function_(function ? function : ""),
      data_flag_(dataFlag) {
  if (ReadFlag(feature_flag_) & kLogInfo) Write(kLogInfo, *feature_name_, std::string(function_) + " Entered.");
}

// Either flag is enough, so a tracer may exist for its data lines alone; the constructor then
// leaves out the entry line. The flags are tested before the log object is acquired, which keeps
// the untraced path short.
std::unique_ptr<CFuncTrace> CFuncTrace::Create(const char* function, CLogClient& block) {
  if (!((block._getFeatureFlag() & kLogInfo) || (block._getDataFlag() & kLogInfo))) return nullptr;
  std::shared_ptr<CLogInterface> log = block.AcquireLogObject();
  if (!log) return nullptr;
  auto trace = std::make_unique<CFuncTrace>(function, log.get(), &block.GetFeatureName(), block.FeatureFlagAddress(),
                                            &block.GetDataFeatureName(), block.DataFlagAddress());
  // The entry line is already written by now, with the local pointer holding the log object. From
  // here the tracer shares ownership, so the object lasts until the exit lines are out.
  trace->keep_ = std::move(log);
  return trace;
}

// Drops the line on any exception, so a logging failure does not reach the traced method. Building
// the arguments happens in the caller, outside this protection.
void CFuncTrace::Write(LogEntryClass level, const std::string& name, const std::string& text) noexcept {
  try {
    if (!log_) return;
    log_->Log(level, static_cast<std::uint32_t>(::getpid()), static_cast<std::uint32_t>(::gettid()),
              FormatLogTimestamp().c_str(), name.c_str(), text.c_str());
  } catch (...) {
  }
}

void CFuncTrace::LogParamsV(const char* format, va_list args) {
  // The flag is read afresh on each call, so a level changed during the method takes effect at its
  // next parameter line.
  if (!format || !(ReadFlag(data_flag_) & kLogInfo)) return;
  std::string text;
  FormatStringV(text, format, args);
  Write(kLogInfo, *data_feature_name_, std::string(function_) + ": " + text);
}

void CFuncTrace::LogParams(const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogParamsV(format, args);
  va_end(args);
}

// A macro because va_start must run in the variadic function itself. It relies on the parameter
// names result and format, and forms the whole body of each setter. The address is stored first,
// so a null format still records the return value and merely logs nothing.
#define DUNE9X_SET_RETURN_(slot)      \
  slot = result;                      \
  va_list args;                       \
  va_start(args, format);             \
  LogParamsV(format, args);           \
  va_end(args)

void CFuncTrace::SetReturnHR(const std::int32_t* result, const char* format, ...) { DUNE9X_SET_RETURN_(return_hr_); }
void CFuncTrace::SetReturnBool(const bool* result, const char* format, ...) { DUNE9X_SET_RETURN_(return_bool_); }
void CFuncTrace::SetReturnInt(const int* result, const char* format, ...) { DUNE9X_SET_RETURN_(return_int_); }
void CFuncTrace::SetReturnString(const std::string* result, const char* format, ...) {
  DUNE9X_SET_RETURN_(return_string_);
}
void CFuncTrace::SetReturnPtr(void* const* result, const char* format, ...) { DUNE9X_SET_RETURN_(return_ptr_); }
void CFuncTrace::SetReturnDword(const std::uint32_t* result, const char* format, ...) {
  DUNE9X_SET_RETURN_(return_dword_);
}
void CFuncTrace::SetReturnWord(const std::uint16_t* result, const char* format, ...) {
  DUNE9X_SET_RETURN_(return_word_);
}
void CFuncTrace::SetReturnFloat(const float* result, const char* format, ...) { DUNE9X_SET_RETURN_(return_float_); }

#undef DUNE9X_SET_RETURN_

// Walks the triples until a null format: ("a=%d", &a, kTraceInt32, "b=%s", &b, kTraceString,
// nullptr) fills positions 0 and 1. Numbering restarts at 0 on each call, so a second call
// replaces entries of the first. Formats and variables must live until the tracer ends.
void CFuncTrace::AddOutputParams(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int position = 0;
  for (const char* next = format; next; next = va_arg(args, const char*)) {
    const void* value = va_arg(args, const void*);
    const int type = va_arg(args, int);
    // Triples recorded before a null value are kept.
    if (!value) break;
    output_params_[position++] = TraceParam{next, static_cast<TraceParamType>(type), value};
  }
  va_end(args);
}

std::string CFuncTrace::FormatOutputParams() const {
  std::string text = std::string(function_) + ": ";
  try {
    bool first = true;
    for (const auto& [position, param] : output_params_) {
      if (!first) text += ", ";
      first = false;
      text += FormatParam(param);
    }
  } catch (...) {
    text += " Exception Caught.";
    // Carries the text built so far in the exception, so WriteExitLines can still log the
    // parameters formatted before the failure.
    throw std::runtime_error(text);
  }
  return text;
}

// The first pointer set, in this order, decides the text, and the result is read only now. An
// HRESULT of 0 gives ": (0x00000000)"; with no pointer set the line simply ends in a full stop.
std::string CFuncTrace::FormatReturn() const {
  std::string text;
  if (return_hr_) return FormatString(text, ": (0x%08X)", static_cast<unsigned>(*return_hr_));
  if (return_bool_) return FormatString(text, ": (%s)", *return_bool_ ? "TRUE" : "FALSE");
  if (return_int_) return FormatString(text, ": (%d)", *return_int_);
  if (return_string_) return FormatString(text, ": (%s)", return_string_->c_str());
  if (return_ptr_) {
    return FormatString(text, ": (0x%8llX)", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(*return_ptr_)));
  }
  if (return_dword_) return FormatString(text, ": (0x%8X)", static_cast<unsigned>(*return_dword_));
  if (return_word_) return FormatString(text, ": (0x%4X)", static_cast<unsigned>(*return_word_));
  if (return_float_) return FormatString(text, ": (%f)", static_cast<double>(*return_float_));
  return ".";
}

// The body runs before the members are destroyed, so keep_ still holds the log object while the
// exit lines are written.
CFuncTrace::~CFuncTrace() {
  try {
    WriteExitLines();
  } catch (...) {
    // Nothing leaves a destructor.
  }
}

void CFuncTrace::WriteExitLines() {
  // The flag is checked again here, so parameters recorded earlier are skipped if data tracing has
  // been switched off since.
  if ((ReadFlag(data_flag_) & kLogInfo) && !output_params_.empty()) {
    try {
      Write(kLogInfo, *data_feature_name_, FormatOutputParams());
    } catch (const std::exception& error) {
      // The text built so far, with the note, as an error line.
      Write(kLogError, *data_feature_name_, error.what());
    } catch (...) {
      Write(kLogError, *feature_name_, "Unhandled exception while trying to log output paramters");
    }
  }
  // Becomes, for example, "Foo Exited: (TRUE)" for a bool result, or "Foo Exited." when none was
  // set.
  std::string exit_line = std::string(function_) + " Exited";
  try {
    exit_line += FormatReturn();
  } catch (...) {
    // The append did not happen, so the line below still goes out as "Foo Exited" without a value.
    Write(kLogError, *feature_name_, "Unhandled exception while trying to log return code");
  }
  Write(kLogInfo, *feature_name_, exit_line);
}

}  // namespace common
