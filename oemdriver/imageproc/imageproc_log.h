// Where the image stages send their log lines. The library's debug log
// installs itself as the sink; without one nothing is formatted or written.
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

// Installs the process's sink (null removes it). The sink must outlive every
// list that may log; the debug log owns it.
void SetImageProcLogSink(ImageProcLogSink* sink);

// printf-style line at `level`; nothing happens without a sink that wants it.
void ImageProcLog(std::uint32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Level of the stages' per-packet lines ("BytesPerLine = %d").
inline constexpr std::uint32_t kImageProcPacketLogLevel = 2;

}  // namespace oemdriver::imageproc
