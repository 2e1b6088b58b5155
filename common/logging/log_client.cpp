// The logging block every logging class carries.
#include "common/logging/log_client.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <exception>
#include <string>

#include "common/logging/dump_file.h"
#include "common/logging/log_timestamp.h"
#include "common/util/format.h"
#include "common/util/vendor_folders.h"

namespace common {
namespace {

// The debugger output stand-in.
void ReportToDebugger(const char* operation) noexcept {
  std::fprintf(stderr, "Unhandled exception in %s\n", operation);
}

// Gives the name getters something to refer to before the names exist. The object is static
// because they return references, and a local string would be gone by the time the caller reads
// it.
const std::string& EmptyName() {
  static const std::string empty;
  return empty;
}

constexpr std::size_t kNameBufferSize = 2048;

}  // namespace

// Starts on the module's own holder. Nothing is registered here: the first GetLogObject call that
// finds a sink does it.
CLogClient::CLogClient(const char* featureLiteral) : literal_(featureLiteral), holder_(GetLogInterfacePtr()) {}

// Clearing registered_ makes the next GetLogObject register the features again with the sink of
// the new holder. The names built by an earlier registration stay as they are.
void CLogClient::SetLogObject2(CLogInterfacePtr* holder) {
  std::lock_guard lock(mutex_);
  holder_.store(holder, std::memory_order_release);
  registered_.store(false, std::memory_order_release);
}

// Registers on demand: the check without a lock keeps the usual path cheap, and Register repeats
// it under the mutex. Returns null while the holder is null or empty.
CLogInterface* CLogClient::GetLogObject() {
  CLogInterfacePtr* holder = holder_.load(std::memory_order_acquire);
  CLogInterface* log = holder ? holder->get() : nullptr;
  if (log && !registered_.load(std::memory_order_acquire)) Register(log);
  return log;
}

// Calls GetLogObject first for its registration, then takes a shared reference. The holder may be
// emptied between the two steps, so the result can still be null and callers must test it.
std::shared_ptr<CLogInterface> CLogClient::AcquireLogObject() {
  if (!GetLogObject()) return nullptr;
  CLogInterfacePtr* holder = holder_.load(std::memory_order_acquire);
  return holder ? holder->Acquire() : nullptr;
}

void CLogClient::Register(CLogInterface* log) {
  std::lock_guard lock(mutex_);
  // Another thread may have completed the registration while this one waited for the mutex.
  if (registered_.load(std::memory_order_relaxed)) return;
  // The getters hand out references to these strings without a lock, so a later registration must
  // not rewrite them. The release store comes after both strings are complete.
  if (!names_set_.load(std::memory_order_relaxed)) {
    feature_name_ = literal_;
    data_feature_name_ = feature_name_ + ".Data";
    names_set_.store(true, std::memory_order_release);
  }
  feature_flag_.store(log->RegisterFeature(feature_name_), std::memory_order_release);
  data_flag_.store(log->RegisterFeature(data_feature_name_), std::memory_order_release);

  std::string folder;
  // Without a folder the registration still completes; lines are logged, but _LogLargeFile returns
  // early while dump_ready_ is false.
  if (GetCommonAppDataVendorFolder(kVendorCompany, "Diagnostics\\LOGDATA", folder, false, true)) {
    // Dump names carry the registration time in UTC.
    const std::time_t now = std::time(nullptr);
    std::tm utc {};
    gmtime_r(&now, &utc);
    char time[kNameBufferSize];
    // tm counts years from 1900 and months from 0, hence the additions. 06:48:15 on 13 December
    // 2026 becomes "2026-12-13 06.48.15".
    FormatBufferC(time, sizeof time, "%04d-%02d-%02d %02d.%02d.%02d", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    dump_folder_ = folder;
    dump_time_ = time;
    dump_ready_ = true;
  }
  // Stored last, so a thread that sees it true also sees the names, flag words and dump prefix
  // written above.
  registered_.store(true, std::memory_order_release);
}

std::uint32_t CLogClient::_getFeatureFlag() {
  if (const FeatureFlag* flag = feature_flag_.load(std::memory_order_acquire)) {
    return flag->load(std::memory_order_relaxed);
  }
  if (GetLogObject()) {
    if (const FeatureFlag* flag = feature_flag_.load(std::memory_order_acquire)) {
      if (const std::uint32_t value = flag->load(std::memory_order_relaxed)) return value;
    }
  }
  return default_flag_.load(std::memory_order_relaxed);
}

// Unlike _getFeatureFlag this never triggers a registration; until one has happened it reads the
// default word.
std::uint32_t CLogClient::_getDataFlag() const { return ReadFlag(DataFlagAddress()); }

const FeatureFlag* CLogClient::FeatureFlagAddress() const {
  const FeatureFlag* flag = feature_flag_.load(std::memory_order_acquire);
  return flag ? flag : &default_flag_;
}

const FeatureFlag* CLogClient::DataFlagAddress() const {
  const FeatureFlag* flag = data_flag_.load(std::memory_order_acquire);
  return flag ? flag : &default_flag_;
}

const std::string& CLogClient::GetFeatureName() const {
  return names_set_.load(std::memory_order_acquire) ? feature_name_ : EmptyName();
}

const std::string& CLogClient::GetDataFeatureName() const {
  return names_set_.load(std::memory_order_acquire) ? data_feature_name_ : EmptyName();
}

void CLogClient::LogFmtV(LogEntryClass level, bool data, const char* operation, const char* format,
                         va_list args) noexcept {
  try {
    std::string text;
    FormatStringV(text, format, args);
    const std::shared_ptr<CLogInterface> log = AcquireLogObject();
    if (!log) return;
    // Must follow AcquireLogObject, whose registration sets the names; before that the getters
    // return an empty string.
    const std::string& name = data ? GetDataFeatureName() : GetFeatureName();
    log->Log(level, static_cast<std::uint32_t>(::getpid()), static_cast<std::uint32_t>(::gettid()),
             FormatLogTimestamp().c_str(), name.c_str(), text.c_str());
  } catch (...) {
    ReportToDebugger(operation);
  }
}

// Writes the text to a numbered file and logs its name under the data feature. A null argument
// ends the call silently. Empty text creates no file, so the closing line carries an empty name.
void CLogClient::_LogLargeFile(const char* tag, const char* text, const char* extension,
                               LogEntryClass level) noexcept {
  try {
    if (!tag || !text || !extension) return;
    std::string folder;
    std::string time;
    {
      // Copies the prefix so that the mutex is free during file output and logging. GetLogObject
      // below may enter Register, which locks this same non-recursive mutex.
      std::lock_guard lock(mutex_);
      if (!dump_ready_) return;
      folder = dump_folder_;
      time = dump_time_;
    }
    std::string file_name;
    if (*text) {
      // Concurrent dumps each get their own number; only the atomic increment matters, so relaxed
      // order is enough.
      const int number = dump_counter_.fetch_add(1, std::memory_order_relaxed);
      const std::string name = DumpFileName(time, number, GetFeatureName().c_str(), tag, extension);
      // The line names the file written; when none could be, the name tried.
      file_name = WriteDumpFile(folder, name, text).value_or(folder + name);
    } else if ((_getFeatureFlag() & kLogInfo) && GetLogObject()) {
      LogFmtV2(kLogInfo, false, "_LogFmtInfo", "%s", "<NULLSTRING>");
    }
    switch (level) {
      case kLogError:
        LogFmtV2(kLogError, true, "_LogDataFmtError", "LARGE FILE %s", file_name.c_str());
        break;
      case kLogWarning:
        LogFmtV2(kLogWarning, true, "_LogDataFmtWarn", "LARGE FILE %s", file_name.c_str());
        break;
      case kLogInfo:
        LogFmtV2(kLogInfo, true, "_LogDataFmtInfo", "LARGE FILE %s", file_name.c_str());
        break;
    }
  } catch (...) {
    ReportToDebugger("_LogLargeFile");
  }
}

// Turns variable arguments into the va_list that LogFmtV takes. LogFmtV lets no exception out, so
// va_end is reached.
void CLogClient::LogFmtV2(LogEntryClass level, bool data, const char* operation, const char* format, ...) noexcept {
  va_list args;
  va_start(args, format);
  LogFmtV(level, data, operation, format, args);
  va_end(args);
}

}  // namespace common
