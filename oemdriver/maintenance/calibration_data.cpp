// The calibration-data queries and the shading parameters. DoCalibrationData
// sends nothing: it reports whether the status poll has finished a
// calibration since the last reset, and otherwise leaves (254, 3011) so that
// the next status query runs that poll.
#include <array>

#include "oemdriver/debuglog/debug_log.h"
#include "oemdriver/general/general_api.h"
#include "oemdriver/maintenance/maintenance_api.h"
#include "oemdriver/maintenance/maintenance_blocks.h"
#include "oemdriver/maintenance/operation_support.h"
#include "oemdriver/system/byte_order.h"

namespace oem {

namespace {

constexpr std::uint8_t kCalibrationInfoType = 0xAD;
constexpr std::uint32_t kCalibrationInfoLength = 64;
constexpr std::size_t kCalibrationStoredByte = 25;
constexpr std::uint8_t kShadingParameterType = 0x93;
constexpr std::uint8_t kShadingOffsetType = 0x88;
constexpr std::int32_t kStatusCalibrationPending = 254;

}  // namespace

namespace api {

int IsCalibrationDataFileExist(std::uint8_t* exists) {
  return RunDeviceOperation("IsCalibrationDataFileExist", {}, [&](CurrentDevice& d) {
    if (exists == nullptr) RefuseParameter();
    std::array<std::uint8_t, kCalibrationInfoLength> info{};
    Check(d.io.Read10Plain(info.data(), kCalibrationInfoLength, kCalibrationInfoType));
    *exists = info[kCalibrationStoredByte];
    return true;
  });
}

int ResetCalibrationData(std::uint16_t* result) {
  DriverState& state = Driver();
  state.CalibrationPollStarted = false;
  state.CalibrationDone = false;
  if (result != nullptr) *result = 1;
  return 1;
}

int DoCalibrationData() {
  DebugPrint(kLogLevelCalls, "=> DoCalibrationData");
  DriverState& state = Driver();
  int result = 1;
  if (!state.CalibrationDone) {
    state.SetStatus({kStatusCalibrationPending, static_cast<std::int32_t>(kErrorCalibrating)});
    result = 0;
  }
  DebugPrint(kLogLevelCalls, "<= DoCalibrationData ret = %d", result);
  return result;
}

int ShadingCalibration(std::uint8_t mode) {
  DriverState& state = Driver();
  auto parameters = ShadingParameters(state.raw_data_control, mode);
  if (state.raw_data_control_mode) {
    // The raw-data routing takes the parameters through the raw exchange.
    std::array<std::uint8_t, 32> reply{};
    return SendControlRawData(parameters.data(), reply.data());
  }
  return RunDeviceOperation("ShadingCalibration", {}, [&](CurrentDevice& d) {
    const auto offset = ShadingOffsetBlock(state.raw_data_control);
    if (!offset) RefuseParameter();  // more than the 23-bit field holds
    ByteSwap16InPlace(parameters.data());
    Check(d.io.Send10(parameters.data(), kShadingBlockSize, kShadingParameterType, 0));
    return d.io.Send10(offset->data(), kShadingOffsetBlockSize, kShadingOffsetType, 0);
  });
}

}  // namespace api

}  // namespace oem
