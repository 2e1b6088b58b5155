// Where the device object stands in the current scan job: the counters and
// flags that the read path advances and the block metadata reports.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace lld {

// Bytes a resize leaves as they are: lines held back are read over whole,
// and clearing their room first would cost as much as reading them.
template <class T>
struct UnclearedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UnclearedAllocator<U>;
  };
  UnclearedAllocator() = default;
  template <class U>
  UnclearedAllocator(const UnclearedAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* at) noexcept {
    ::new (static_cast<void*>(at)) U;
  }
  template <class U, class... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
};
using HeldBytes = std::vector<std::uint8_t, UnclearedAllocator<std::uint8_t>>;

struct ScanJobState {
  std::uint32_t dwImageNumber = 1;
  std::uint32_t dwPageNumber = 1;
  bool bFeederReady = false;
  std::uint32_t dwFeederReadyPages = 0;
  bool bRearSide = false;
  std::uint32_t dwFrontLines = 0;
  std::uint32_t dwRearLines = 0;
  bool bTrimActive = false;
  // Content length of each side found by FindLastContentLine.
  std::uint32_t dwFrontContentLines = 0;
  std::uint32_t dwRearContentLines = 0;
  // With length detection, the current side's last lines wait here until
  // the next read shows whether they were the sheet's or the backing's.
  HeldBytes heldLines;
  // The scanner has ended the side; what is held is all that is left of it.
  bool bHeldSideEnded = false;
  // Mean level of the captured background of each side.
  std::uint8_t byFrontBackgroundLevel = 0;
  std::uint8_t byRearBackgroundLevel = 0;
};

}  // namespace lld
