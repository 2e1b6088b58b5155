// The status queries: the last status number, the last error code, and the
// warm-up and calibration conditions they resolve with the device.
#include <chrono>
#include <thread>

#include "oemdriver/command/command_block.h"
#include "oemdriver/debuglog/debug_log.h"
#include "oemdriver/driver/driver_api.h"
#include "oemdriver/driver/export_frame.h"

namespace oem {

namespace {

constexpr std::uint8_t kLampStateType = 0xA0;
constexpr std::uint8_t kCalibrationStartType = 0x60;
constexpr std::uint8_t kLampReady = 1;
constexpr std::uint8_t kLampWarming = 2;
constexpr std::int32_t kWarmingCode = -2000;

// A failed resolution: the output and the status pair it read get the
// failure.
std::int32_t Failed(DriverState& state, StatusPair was, ErrorCode code) {
  state.ResolveStatus(was, StatusPairFor(code));
  return static_cast<std::int32_t>(code);
}

// Warm-up: the lamp state decides.
std::int32_t ResolveWarmUp(DriverState& state, StatusPair was) {
  if (state.current_io == nullptr) return Failed(state, was, kErrorNotFindScanner);
  IoObject& io = *state.current_io;
  std::uint8_t lamp = 0;
  {
    DeviceLockScope lock(io);
    if (!lock.held() || !io.Read10Plain(&lamp, 1, kLampStateType)) return Failed(state, was, lock.error());
  }
  if (lamp == kLampReady) {
    state.ResolveStatus(was, {});
    return 0;
  }
  if (lamp == kLampWarming) return kWarmingCode;
  // Any other state leaves the condition as it was.
  return static_cast<std::int32_t>(kErrorWarmUp);
}

// Calibration: started once, then its state polled until it reads idle. The
// poll pauses between reads and gives up after a limit, so that a device that
// never finishes cannot hold the caller and the lock for ever.
std::int32_t ResolveCalibration(DriverState& state, StatusPair was) {
  if (state.current_io == nullptr) return Failed(state, was, kErrorNotFindScanner);
  IoObject& io = *state.current_io;
  DeviceLockScope lock(io);
  if (!lock.held()) return Failed(state, was, lock.error());
  if (!state.CalibrationPollStarted) {
    const std::array<std::uint8_t, 4> zeros{};
    if (!io.Send10(zeros.data(), zeros.size(), kCalibrationStartType, kPlainQualifier)) {
      return Failed(state, was, io.GetErrorCode());
    }
  }
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(state.poll_timings.calibration_limit_ms);
  while (true) {
    std::array<std::uint8_t, 4> calibration{};
    if (!io.Read10Plain(calibration.data(), calibration.size(), data_type::kCalibrationState)) {
      return Failed(state, was, io.GetErrorCode());
    }
    if (calibration[0] == 0) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      DebugPrint(kLogLevelCalls, "Calibration state poll time out");
      return Failed(state, was, kErrorCalibrationFail);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(state.poll_timings.calibration_pause_ms));
  }
  state.CalibrationPollStarted = true;
  state.CalibrationDone = true;
  state.ResolveStatus(was, {});
  return 0;
}

// A query reads and resolves the device's pair.
std::int32_t Resolve(DriverState& state, std::int32_t code) {
  if (code == static_cast<std::int32_t>(kErrorWarmUp)) return ResolveWarmUp(state, state.Status());
  if (code == static_cast<std::int32_t>(kErrorCalibrating)) return ResolveCalibration(state, state.Status());
  return code;
}

std::int32_t ConsideredCode(const DriverState& state) {
  const std::int32_t code = state.Status().error_code;
  return code != 0 ? code : state.Message().code;
}

}  // namespace

namespace api {

int GetScannerStatus(std::uint8_t* status) {
  return GuardExport([&] {
    DebugPrint(kLogLevelCalls, "=> GetScannerStatus");
    int result = 0;
    if (status != nullptr) {
      const DriverState& state = Driver();
      const std::int32_t number = state.Status().status;
      *status = static_cast<std::uint8_t>(number != 0 ? number : state.Message().status);
      DebugPrint(kLogLevelCalls, "ErrorCode = %d", *status);
      result = 1;
    }
    DebugPrint(kLogLevelCalls, "<= GetScannerStatus ret = %d", result);
    return result;
  });
}

int GetScannerStatusEx(std::int32_t* code) {
  return GuardExport([&] {
    DebugPrint(kLogLevelCalls, "=> GetScannerStatusEx");
    if (code == nullptr) {
      DebugPrint(kLogLevelCalls, "<= GetScannerStatusEx ret = 0");
      return 0;
    }
    DriverState& state = Driver();
    *code = Resolve(state, ConsideredCode(state));
    DebugPrint(kLogLevelCalls, "ErrorCode = %d", *code);
    DebugPrint(kLogLevelCalls, "<= GetScannerStatusEx");
    return 1;
  });
}

int GetLastStatusCode(std::int32_t* code) {
  return GuardExport([&] {
    DebugPrint(kLogLevelCalls, "=> GetLastStatusCode");
    if (code == nullptr) {
      DebugPrint(kLogLevelCalls, "<= GetLastStatusCode ret = 0");
      return 0;
    }
    std::int32_t value = 0;
    GetScannerStatusEx(&value);
    // A query that itself failed with warm-up or calibration is resolved again.
    value = Resolve(Driver(), value);
    *code = value;
    DebugPrint(kLogLevelCalls, "Status = %d", value);
    DebugPrint(kLogLevelCalls, "<= GetLastStatusCode");
    return 1;
  });
}

}  // namespace api

}  // namespace oem
