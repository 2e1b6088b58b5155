// Where the image stages send their log lines: the library's debug log, or a
// sink installed in its place (tests).
#pragma once

#include <cstdint>

namespace oemdriver::imageproc {

class ImageProcLogSink {
 public:
  virtual ~ImageProcLogSink() = default;
  // True when lines of this level are written, so callers format only then.
  virtual bool Wants(std::uint32_t level) const = 0;
  virtual void Write(std::uint32_t level, const char* line) = 0;
};

// Installs a sink in place of the debug log (null goes back to the debug
// log). The sink must outlive every list that may log.
void SetImageProcLogSink(ImageProcLogSink* sink);

// printf-style line at `level`; nothing is formatted below the level in force.
void ImageProcLog(std::uint32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Level of the stages' per-packet lines ("BytesPerLine = %d").
inline constexpr std::uint32_t kImageProcPacketLogLevel = 2;

}  // namespace oemdriver::imageproc
