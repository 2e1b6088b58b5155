// Forwarding of stage log lines to the library's debug log.
#include "oemdriver/imageproc/imageproc_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "oemdriver/debuglog/debug_log.h"

namespace oemdriver::imageproc {

namespace {
std::atomic<ImageProcLogSink*> g_sink{nullptr};
}

void SetImageProcLogSink(ImageProcLogSink* sink) { g_sink.store(sink, std::memory_order_release); }

void ImageProcLog(std::uint32_t level, const char* format, ...) {
  ImageProcLogSink* sink = g_sink.load(std::memory_order_acquire);
  // Without a sink of its own the stage writes to the library's debug log.
  if (sink != nullptr ? !sink->Wants(level) : oem::DebugLevel() < level) return;
  char line[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (sink != nullptr) {
    sink->Write(level, line);
  } else {
    oem::DebugPrint(level, "%s", line);
  }
}

}  // namespace oemdriver::imageproc
