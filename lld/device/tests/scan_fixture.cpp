// The scan tests' device, window and chunk reads.
#include "lld/device/tests/scan_fixture.h"

#include <cstdio>

#include "lld/oem/tests/fake_oem/fake_side.h"
#include "platform/text/bstr.h"

namespace lld::testing {

// Gives a scan test its window, its reads and the bytes to compare them with. A window is built
// from a few numbers, stored in the settings of an open and locked device, and then read chunk by
// chunk until a boundary or a failure. The device replaces the metadata document with a short line
// made from the job's counters, so chunk order and offsets can be compared as text.
void ScanDevice::UseWindow(const WindowDescription& window) { UseWindows(window, window); }

void ScanDevice::UseWindows(const WindowDescription& first, const WindowDescription& second) {
  // Source 1 is filled first so that source 0 is the active one when the call returns.
  Settings().SetActiveSource(1);
  Settings().SetWindowDescription(second);
  Settings().SetActiveSource(0);
  Settings().SetWindowDescription(first);
}

bool ScanDevice::BuildBlockMetadata(const WindowDescription& /*window*/, std::uint32_t dwLines, bool bEndOfImage,
                                    platform::BSTR* pstrMetaData, const std::string& /*strSourceID*/) {
  if (m_bFailMetadata) return false;
  // The side just read: Read flips a duplex window's side after this.
  const std::uint32_t sideLines = m_job.bRearSide ? m_job.dwRearLines : m_job.dwFrontLines;
  // The side's count already includes this chunk, so subtracting its lines gives the offset: the
  // last chunk of a 25-line side has a count of 25 and 5 lines, and prints "o20 n5".
  char text[128];
  std::snprintf(text, sizeof text, "p%u i%u %s o%u n%u e%d", m_job.dwPageNumber, m_job.dwImageNumber,
                m_job.bRearSide ? "Back" : "Front", sideLines - dwLines, dwLines, bEndOfImage ? 1 : 0);
  *pstrMetaData = platform::Bstr::from_utf8(text)->release();
  return true;
}

WindowDescription ScanFixture::Window(std::uint8_t method, std::uint32_t bytesPerLine, std::uint32_t lines,
                                      std::uint32_t flags, std::uint32_t leading, std::uint32_t trailing) {
  WindowDescription window{};
  OEM_ScanParameter& scan = window.scan_parameter;
  scan.ScanMode = 2;
  scan.BitPerPixel = 8;
  scan.ScanMethod = method;
  // At 8 bits a pixel is one byte, so the pixel count equals the bytes per line.
  scan.PixelNum = static_cast<std::uint16_t>(bytesPerLine);
  // The line count is split over two 16-bit fields: 70000 is stored as 4464 here and 1 in the high
  // word.
  scan.LineNum = static_cast<std::uint16_t>(lines & 0xFFFF);
  scan.HiWordLineNum = static_cast<std::uint16_t>(lines >> 16);
  scan.XRes = scan.YRes = 300;
  SetWindowField(window, kBytesPerLineOffset, bytesPerLine);
  SetWindowField(window, kLinesToDeliverOffset, lines);
  SetWindowField(window, kWindowFlagsOffset, flags);
  SetWindowField(window, kLeadingExtraLinesOffset, leading);
  SetWindowField(window, kTrailingExtraLinesOffset, trailing);
  return window;
}

void ScanFixture::OpenLocked(ScanDevice& device, const WindowDescription& window) {
  ASSERT_EQ(device.OpenScanner(), LLD_OK);
  ASSERT_EQ(Lock(device, {0}), LLD_OK);
  device.UseWindow(window);
}

Chunk ScanFixture::ReadOnce(ScanDevice& device, std::size_t capacity) {
  Chunk chunk;
  chunk.data.assign(capacity, 0);
  chunk.bytes = capacity;
  platform::Bstr meta;
  chunk.result = device.Read(chunk.data.data(), &chunk.bytes, meta.put(), &chunk.boundary);
  // Read replaces the capacity with the count it delivered. The minimum keeps a larger count from
  // growing the data with bytes that were not read, while chunk.bytes still shows the count as
  // reported.
  chunk.data.resize(std::min(chunk.bytes, capacity));
  chunk.meta = meta.to_utf8().value_or("<not utf-16>");
  return chunk;
}

std::vector<Chunk> ScanFixture::ReadUntil(ScanDevice& device, std::size_t capacity, std::uint32_t stopAt) {
  std::vector<Chunk> chunks;
  // The guard ends a job that never reaches its boundary after 200 reads.
  for (int guard = 0; guard < 200; ++guard) {
    chunks.push_back(ReadOnce(device, capacity));
    const Chunk& last = chunks.back();
    // Result 68 marks an empty side with more of the page to come, so reading continues. A higher
    // boundary also stops: a page read ends on 6 as well as on 3.
    if (last.boundary >= stopAt || (last.result != LLD_OK && last.result != 68)) break;
  }
  return chunks;
}

std::vector<std::uint32_t> ScanFixture::Boundaries(const std::vector<Chunk>& chunks) {
  std::vector<std::uint32_t> out;
  for (const Chunk& chunk : chunks) out.push_back(chunk.boundary);
  return out;
}

std::vector<std::uint8_t> ScanFixture::SideBytes(std::uint32_t side, std::uint32_t first, std::uint32_t lines,
                                                 std::uint32_t bytesPerLine) {
  std::vector<std::uint8_t> bytes;
  for (std::uint32_t line = first; line < first + lines; ++line) {
    for (std::uint32_t b = 0; b < bytesPerLine; ++b) bytes.push_back(fake_side_byte(side, line, b));
  }
  return bytes;
}

}  // namespace lld::testing
