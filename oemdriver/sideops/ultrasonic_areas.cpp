// The ultrasonic multifeed concern areas, one record per sensor in the
// scanner's byte order, sent by the IO thread at the start of a job.
#include <cstring>
#include <new>

#include "oemdriver/debuglog/debug_log.h"
#include "oemdriver/driver/export_frame.h"
#include "oemdriver/sideops/sideops_api.h"
#include "oemdriver/system/byte_order.h"

namespace oem {

namespace {

// Positions are counted in 8 bits on the device: 127 items (254 positions).
constexpr std::uint16_t kMaxAreaItems = 127;

int Finish(int result) {
  DebugPrint(kLogLevelCalls, "<= SendUltraSonicConcernArea ret = %d", result);
  return result;
}

}  // namespace

namespace api {

int SendUltraSonicConcernArea(const std::uint8_t* record) {
  return GuardExport([&] {
    DebugPrint(kLogLevelCalls, "=> SendUltraSonicConcernArea");
    DriverState& state = Driver();
    auto& areas = state.device.ultrasonic_areas;
    std::uint16_t index = 0;
    std::uint16_t items = 0;
    if (record != nullptr) {
      std::memcpy(&index, record, 2);
      std::memcpy(&items, record + 2, 2);
    }
    // Only a device that keeps concern areas has a slot per sensor.
    if (record == nullptr || index >= areas.size() || items > kMaxAreaItems) {
      state.SetStatusFromCode(kErrorParameterCheck);
      return Finish(0);
    }
    std::vector<std::uint8_t>& stored = areas[index];
    const std::size_t new_size = items == 0 ? 0 : 8u * items + 4;
    DebugPrint(kLogLevelCalls, " NewBufferSize=%d OldBufferSize=%d", static_cast<int>(new_size),
               static_cast<int>(stored.size()));
    std::vector<std::uint8_t> block(new_size);
    if (new_size != 0) {
      WriteBigEndian16(block.data(), index);
      WriteBigEndian16(block.data() + 2, items);
      DebugPrint(kLogLevelCalls, " Index=%d", index);
      DebugPrint(kLogLevelCalls, " ItemCount=%d", items);
      for (std::size_t i = 0; i < 2u * items; ++i) {
        std::int32_t position = 0;
        std::memcpy(&position, record + 4 + 4 * i, 4);
        DebugPrint(kLogLevelCalls, " AreaPosition[%d]=%d", static_cast<int>(i), position);
        WriteBigEndian32(block.data() + 4 + 4 * i, static_cast<std::uint32_t>(position));
      }
    }
    stored = std::move(block);
    return Finish(1);
  });
}

}  // namespace api

}  // namespace oem
