// The scanner's intelligent-multifeed learning data: reset, read or written
// whole, and saved. A failed command gives 0 with the status pair.
#include <array>
#include <cstring>
#include <vector>

#include "oemdriver/debuglog/debug_log.h"
#include "oemdriver/maintenance/operation_support.h"
#include "oemdriver/sideops/sideops_api.h"
#include "oemdriver/system/byte_order.h"

namespace oem {

namespace {

constexpr std::uint8_t kResetType = 0xA5;
constexpr std::uint8_t kSaveType = 0xAB;
constexpr std::uint8_t kDataType = 0x8D;
constexpr std::uint8_t kModeRead = 0;
constexpr std::uint8_t kModeWrite = 1;
// A size word of 4 or less names no data.
constexpr std::uint32_t kEmptySizeWord = 4;

int SendZeros(const char* name, std::uint8_t type, std::uint16_t qualifier) {
  const std::array<std::uint8_t, 8> zeros{};
  return SendBlockOperation(name, type, qualifier, zeros.data(), zeros.size());
}

}  // namespace

namespace api {

int ResetIntelligentMultiFeedData() { return SendZeros("ResetIntelligentMultiFeedData", kResetType, 0); }

int SaveIntelligentMultiFeedState() { return SendZeros("SaveIntelligentMultiFeedState", kSaveType, 1); }

int ManageIntelligentMultiFeedData(std::uint8_t mode, std::uint32_t size, std::uint32_t* buffer) {
  DebugPrint(kLogLevelCalls, "Mode = %d Size = %d", mode, size);
  return RunDeviceOperation("ManageIntelligentMultiFeedData", {}, [&](CurrentDevice& d) {
    if (mode != kModeRead && mode != kModeWrite) return true;
    RequireBuffer(buffer, size);
    auto* bytes = reinterpret_cast<std::uint8_t*>(buffer);
    if (mode == kModeRead) {
      if (size != 0) std::memset(bytes, 0, size);
      Check(d.io.Read10Plain(bytes, size, kDataType));
      if (size >= 4) {
        std::uint32_t value = ReadBigEndian32(bytes);
        if (value <= kEmptySizeWord) value = 0;
        std::memcpy(bytes, &value, 4);
        DebugPrint(kLogLevelCalls, "Read Size = %d", value);
      }
      return true;
    }
    // The caller's buffer is input: its size word goes out big-endian from a copy.
    std::vector<std::uint8_t> copy(bytes, bytes + size);
    if (size >= 4) ByteSwap32InPlace(copy.data());
    return d.io.Send10(copy.data(), size, kDataType, 0);
  });
}

}  // namespace api

}  // namespace oem
