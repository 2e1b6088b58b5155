// Whether the HAL got on with a Read: the payload's mapping holds the
// blocks' records (their filled counts) in its first bytes, which the HAL
// writes as each scanner read lands, so a change there is data arriving.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/memmgr/memmgr_interfaces.h"

namespace inproc_hal {

class RasterProgress {
 public:
  // Takes the payload's state now; a payload that cannot be looked at
  // never counts as advancing.
  explicit RasterProgress(memmgr::IVBuffer* payload);
  // True when the payload changed since the last look (or the start).
  bool Advanced();

 private:
  std::vector<std::uint8_t> Look() const;

  memmgr::IVBuffer* payload_;
  std::uint64_t size_ = 0;
  std::vector<std::uint8_t> last_;
};

}  // namespace inproc_hal
