// The scan path on the fake OEM library: a locked device with a window of
// known geometry, chunks read with their boundaries, and the bytes the fake
// delivers for each side.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lld/device/tests/device_fixture.h"
#include "lld/settings/window_description.h"

namespace lld::testing {

// A device whose chunk metadata names the job's counters, so the tests see
// them without the metadata document.
class ScanDevice : public TestDevice {
 public:
  using TestDevice::TestDevice;
  void UseWindow(const WindowDescription& window);
  // The window of each source of a description with two.
  void UseWindows(const WindowDescription& first, const WindowDescription& second);
  const ScanJobState& Job() const { return m_job; }
  std::uint32_t ReadState() const { return m_dwReadState; }
  bool m_bFailMetadata = false;

 protected:
  bool BuildBlockMetadata(const WindowDescription& window, std::uint32_t dwLines, bool bEndOfImage,
                          platform::BSTR* pstrMetaData, const std::string& strSourceID) override;
};

struct Chunk {
  LLDError result = LLD_OK;
  std::size_t bytes = 0;
  std::uint32_t boundary = 0;
  std::string meta;  // "p<page> i<image> <side> o<offset> n<lines> e<end>"
  std::vector<std::uint8_t> data;
};

class ScanFixture : public DeviceFixture {
 public:
  // An 8-bit grey window of `bytesPerLine` pixels and `lines` lines.
  static WindowDescription Window(std::uint8_t method, std::uint32_t bytesPerLine, std::uint32_t lines,
                                  std::uint32_t flags = 0, std::uint32_t leading = 0, std::uint32_t trailing = 0);
  static Chunk ReadOnce(ScanDevice& device, std::size_t capacity);
  // Chunks up to the first boundary of at least `stopAt` or the first failure.
  static std::vector<Chunk> ReadUntil(ScanDevice& device, std::size_t capacity, std::uint32_t stopAt);
  static std::vector<Chunk> ReadJob(ScanDevice& device, std::size_t capacity) {
    return ReadUntil(device, capacity, LLD_BOUNDARY_JOB);
  }
  static std::vector<Chunk> ReadPage(ScanDevice& device, std::size_t capacity) {
    return ReadUntil(device, capacity, LLD_BOUNDARY_PAGE);
  }
  static std::vector<std::uint32_t> Boundaries(const std::vector<Chunk>& chunks);
  // The bytes the fake delivers for `lines` lines of side `side` from `first`.
  static std::vector<std::uint8_t> SideBytes(std::uint32_t side, std::uint32_t first, std::uint32_t lines,
                                             std::uint32_t bytesPerLine);

 protected:
  // Opens and locks the device and gives it the window.
  void OpenLocked(ScanDevice& device, const WindowDescription& window);
};

}  // namespace lld::testing
