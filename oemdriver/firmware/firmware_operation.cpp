// DownLoadFirmware: the image checked before anything is sent, then sent
// through a bridge connection of its own while the device lock keeps every
// other caller (the HAL's poll thread included) off the device.
#include "oemdriver/command/asic_io.h"
#include "oemdriver/debuglog/debug_log.h"
#include "oemdriver/driver/export_frame.h"
#include "oemdriver/firmware/bridge_firmware_port.h"
#include "oemdriver/firmware/firmware_api.h"

namespace oem {

namespace {

// Runs the firmware download export: checks the path and image, then the current scanner, then the
// device lock, and only then connects and sends. Each refusal sets the driver status and returns
// 0; success returns 1 with the status cleared at the start. This pair serves both an unreadable
// file and a failed transfer, while an empty or oversized image counts as a parameter error.
constexpr StatusPair kDownloadFailed{kStatusAllocationFailed, static_cast<std::int32_t>(kErrorAllocateMemory)};

// An io object that is not a CAsicIO has no handle to ask for, so the last opened one is used.
std::int32_t DeviceHandleOf(IoObject& io) {
  if (auto* asic = dynamic_cast<CAsicIO*>(&io)) return asic->DeviceHandle();
  return CAsicIO::LastOpenedDeviceHandle();
}

int Run(const char* path) {
  DriverState& state = Driver();
  state.SetStatus({});
  if (path == nullptr) {
    state.SetStatusFromCode(kErrorParameterCheck);
    return 0;
  }
  const FirmwareImage image = FirmwareImage::Load(path);
  if (image.error() == FirmwareImageError::kUnreadable) {
    DebugPrint(kLogLevelCalls, "Open File False");
    state.SetStatus(kDownloadFailed);
    return 0;
  }
  if (!image.usable()) {
    DebugPrint(kLogLevelCalls, "Firmware image refused: %llu bytes", static_cast<unsigned long long>(image.size()));
    state.SetStatusFromCode(kErrorParameterCheck);
    return 0;
  }
  if (!state.HasCurrent()) {
    state.SetStatusFromCode(kErrorNotFindScanner);
    return 0;
  }
  IoObject& io = *state.current_io;
  // Held until Run returns. The port is declared later and so destroyed first, which keeps its
  // whole lifetime under the lock.
  DeviceLockScope lock(io);
  if (!lock.held()) {
    state.SetStatusFromCode(lock.error());
    return 0;
  }
  BridgeFirmwarePort port(DeviceHandleOf(io));
  const FirmwareDownloadResult result =
      port.connected() ? DownloadFirmwareImage(port, image, state.firmware_timings) : FirmwareDownloadResult::kPollFailed;
  if (result != FirmwareDownloadResult::kDone) {
    DebugPrint(kLogLevelCalls, "Firmware download failed: %s", FirmwareDownloadResultText(result));
    state.SetStatus(kDownloadFailed);
    return 0;
  }
  return 1;
}

}  // namespace

namespace api {

int DownLoadFirmware(const char* path) {
  return GuardExport([&] {
    DebugPrint(kLogLevelCalls, "=> DownLoadFirmware");
    const int result = Run(path);
    DebugPrint(kLogLevelCalls, "<= DownLoadFirmware ret=%d", result);
    return result;
  });
}

}  // namespace api

}  // namespace oem
