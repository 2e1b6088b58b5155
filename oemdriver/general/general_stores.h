// What GeneralOperation keeps in the library for the scan engine: the JPEG
// tables, the MICR enable byte, the endorser page settings and the queue of
// skew angles the IO thread appends one per page.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "oemdriver/general/jpeg_tables.h"

namespace oem {

// Angles in page order, oldest first. A full queue keeps its angles and
// refuses the new one, so angles never pair with the wrong page.
class SkewQueue {
 public:
  static constexpr std::size_t kCapacity = 100;
  static constexpr std::uint16_t kEmpty = 0xFFFF;

  bool Append(std::uint16_t angle);
  // The oldest angle, taken out; kEmpty when there is none.
  std::uint16_t TakeOldest();
  std::size_t Size() const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::array<std::uint16_t, kCapacity> angles_{};
  std::size_t first_ = 0;
  std::size_t count_ = 0;
};

class EndorserPageSettings {
 public:
  void Replace(std::span<const std::uint8_t> bytes);
  std::vector<std::uint8_t> Copy() const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::uint8_t> bytes_;
};

// The raw-data control request as sent (bytes 0-1 big-endian) and its reply
// (five words in host order).
struct RawDataExchange {
  std::array<std::uint8_t, 16> request{};
  std::array<std::uint8_t, 32> reply{};
};

struct GeneralStores {
  JpegTables jpeg;
  std::atomic<std::uint8_t> micr_enable{0};
  EndorserPageSettings endorser_settings;
  SkewQueue skew_angles;
  RawDataExchange raw;
};

}  // namespace oem
