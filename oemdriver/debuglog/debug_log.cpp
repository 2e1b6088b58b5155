// The process-wide debug log state and its print, dump and file functions.
#include "oemdriver/debuglog/debug_log.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "oemdriver/debuglog/cpu_frequency.h"
#include "oemdriver/debuglog/debug_settings.h"
#include "oemdriver/debuglog/debug_start.h"
#include "oemdriver/debuglog/log_file.h"
#include "oemdriver/debuglog/log_writer.h"
#include "platform/files/path_mapping.h"
#include "platform/text/format_text.h"

namespace oem {

namespace {

struct DebugLogState {
  // Exclusive while the log opens or closes; shared while a line is written.
  std::shared_mutex mutex;
  std::atomic<std::uint32_t> level{0};
  std::string folder;                 // Windows form, ending in "\"
  std::filesystem::path log_file;     // host form; empty when the folder can't be mapped
  double mhz = 0;                     // measured once per process, when first needed
  bool open = false;
  std::unique_ptr<LogWriter> writer;  // none when closed or when it could not be created
};

DebugLogState& State() {
  static DebugLogState state;
  return state;
}

std::filesystem::path HostPath(const std::string& windows_path) {
  platform::MappedPath mapped = platform::map_windows_path(windows_path);
  return mapped ? mapped.host() : std::filesystem::path();
}

// Writes one formatted message; the caller holds the state lock.
int WriteMessageLocked(DebugLogState& state, std::uint32_t level, const std::string& message) {
  if (state.level.load(std::memory_order_relaxed) < level) return 0;
  if (state.writer) return static_cast<int>(state.writer->WriteLine(level, message));
  if (state.log_file.empty()) return 0;
  std::string line = message.substr(0, kMaxLogLineBytes - 2) + "\r\n";
  return AppendToHostFile(state.log_file, line.data(), line.size(), kAppendOpenAlways) ? static_cast<int>(line.size()) : 0;
}

void DeleteOldLog(const DebugLogState& state, std::uint32_t days) {
  std::int64_t created = 0;
  if (state.log_file.empty() || !FileCreationTime(state.log_file, created)) return;
  // Whole days between the UTC dates of creation and today.
  std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
  if (now / 86400 - created / 86400 >= static_cast<std::int64_t>(days)) {
    std::error_code ignored;
    std::filesystem::remove(state.log_file, ignored);
  }
}

}  // namespace

void OpenDebugLog() {
  DebugLogState& state = State();
  std::unique_lock lock(state.mutex);
  if (state.open) return;
  DebugSettings settings = ReadDebugSettings();
  state.folder = settings.folder;
  state.log_file = HostPath(settings.folder + kDebugLogFileName);
  if (settings.delete_log_days != 0 && settings.level != 0) DeleteOldLog(state, settings.delete_log_days);
  // The frequency only serves the time prefix: without a log there is no
  // reason to keep a processor busy for half a second.
  if (settings.level != 0 && state.mhz == 0) state.mhz = MeasureCpuFrequency();
  state.level.store(settings.level, std::memory_order_relaxed);
  try {
    LogWriter::Options options;
    options.level = settings.level;
    options.flags = settings.buffered ? kBufferedLogOptions : kUnbufferedLogOptions;
    options.file = state.log_file;
    double mhz = state.mhz;
    options.time_ms = [mhz] { return GetTimeMs(mhz); };
    state.writer = std::make_unique<LogWriter>(std::move(options));
  } catch (...) {
    state.writer.reset();  // lines then go straight to the file
  }
  for (const std::string& line : DebugStartBlock(state.mhz)) WriteMessageLocked(state, kLogLevelCalls, line);
  state.open = true;
}

void CloseDebugLog() {
  DebugLogState& state = State();
  std::unique_lock lock(state.mutex);
  state.writer.reset();
  state.open = false;
}

bool IsDebugLogOpen() {
  DebugLogState& state = State();
  std::shared_lock lock(state.mutex);
  return state.open;
}

std::uint32_t DebugLevel() { return State().level.load(std::memory_order_relaxed); }

std::string DebugLogFolder() {
  DebugLogState& state = State();
  std::shared_lock lock(state.mutex);
  return state.folder;
}

int DebugPrintV(std::uint32_t level, const char* format, va_list args) {
  DebugLogState& state = State();
  // One relaxed load decides for every line below the level.
  if (state.level.load(std::memory_order_relaxed) < level || format == nullptr) return 0;
  std::string message = platform::vformat_text(format, args);
  std::shared_lock lock(state.mutex);
  return WriteMessageLocked(state, level, message);
}

int DebugPrint(std::uint32_t level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int written = DebugPrintV(level, format, args);
  va_end(args);
  return written;
}

void DebugHexDump(std::uint32_t level, const void* data, std::size_t length) {
  if (DebugLevel() < level || data == nullptr) return;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  for (std::size_t offset = 0; offset < length; offset += 16) {
    std::string line = platform::format_text("%04x : ", static_cast<unsigned>(offset));
    for (std::size_t i = offset; i < length && i < offset + 16; ++i) line += platform::format_text("%02x ", bytes[i]);
    DebugPrint(level, "%s", line.c_str());
  }
}

void RegisterLogThread(std::uint64_t thread_id) {
  DebugLogState& state = State();
  std::shared_lock lock(state.mutex);
  if (state.writer) state.writer->RegisterThread(thread_id);
}

void UnregisterLogThread(std::uint64_t thread_id) {
  DebugLogState& state = State();
  std::shared_lock lock(state.mutex);
  if (state.writer) state.writer->UnregisterThread(thread_id);
}

bool AppendToFile(const char* path, const void* data, std::size_t length, unsigned mode) {
  if (path == nullptr || (data == nullptr && length != 0)) return false;
  std::string windows_path = path;
  if ((mode & kAppendPrefixFolder) != 0) windows_path = DebugLogFolder() + windows_path;
  std::filesystem::path host = HostPath(windows_path);
  return !host.empty() && AppendToHostFile(host, data, length, mode);
}

bool DumpToFile(const char* name, const void* data, std::size_t length) {
  return AppendToFile(name, data, length, kAppendOpenAlways | kAppendPrefixFolder);
}

bool DeleteDumpFile(const char* name) {
  if (name == nullptr) return false;
  std::filesystem::path host = HostPath(DebugLogFolder() + name);
  std::error_code ignored;
  return !host.empty() && std::filesystem::remove(host, ignored);
}

}  // namespace oem
