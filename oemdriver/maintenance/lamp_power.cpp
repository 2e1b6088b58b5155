// Lamp control and state, power-saving and power-off times, and the scanner
// clock. A failed command gives 0 with the status pair, the lamp operations
// included: their callers treat 0 as the failure.
#include <array>
#include <ctime>

#include "oemdriver/debuglog/debug_log.h"
#include "oemdriver/maintenance/maintenance_api.h"
#include "oemdriver/maintenance/maintenance_blocks.h"
#include "oemdriver/maintenance/operation_support.h"
#include "oemdriver/system/byte_order.h"

namespace oem {

namespace {

// One code serves both directions: SendLamp writes one byte under it, and GetLightStatus reads
// two.
constexpr std::uint8_t kLampType = 0xA0;
constexpr std::uint8_t kPowerSaveType = 0xA2;
constexpr std::uint8_t kPowerOffType = 0xA9;
constexpr std::uint8_t kClockType = 0xA8;
constexpr std::uint32_t kClockFeature = 59;
constexpr std::uint32_t kLampStateLength = 2;

int SendLamp(const char* name, std::uint8_t value) {
  const std::array<std::uint8_t, 1> block{value};
  return SendBlockOperation(name, kLampType, 0, block.data(), 1);
}

// The minutes go out high byte first: 300 becomes 01 2C.
int SendMinutes(const char* name, std::uint8_t type, std::uint16_t minutes) {
  std::array<std::uint8_t, 2> block{};
  WriteBigEndian16(block.data(), minutes);
  return SendBlockOperation(name, type, 0, block.data(), 2);
}

std::tm LocalNow() {
  // A source set in the driver state takes the place of the system clock, so SendDateTime sends
  // whatever time it returns.
  const auto& source = Driver().local_time;
  if (source) return source();
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r fills the local structure rather than the library's shared one, so another
  // thread's conversion can't overwrite it.
  localtime_r(&now, &local);
  return local;
}

}  // namespace

namespace api {

int GetLightStatus(std::uint8_t* state) {
  return RunDeviceOperation("GetLightStatus", {}, [&](CurrentDevice& d) {
    // Refused before the read, so a null pointer costs no device command.
    if (state == nullptr) RefuseParameter();
    std::array<std::uint8_t, kLampStateLength> reply{};
    // The caller's byte stays as it was when the read fails.
    Check(d.io.Read10Plain(reply.data(), kLampStateLength, kLampType));
    *state = reply[0];
    return true;
  });
}

// The three lamp calls differ only in the byte sent: 1, 0 or 5.
int LampOn() { return SendLamp("LampOn", 1); }
int LampOff() { return SendLamp("LampOff", 0); }
int LampDim() { return SendLamp("LampDim", 5); }

// Sends nothing to the device and reports success each time.
int FlatbedTransLightSwitch() {
  DebugPrint(kLogLevelCalls, "=> FlatbedTransLightSwitch");
  DebugPrint(kLogLevelCalls, "<= FlatbedTransLightSwitch ret = %d", 1);
  return 1;
}

// SetPowerSavingTime sends the same command; only the name given to the operation differs.
int SetPowerSaveTime(std::uint16_t minutes) { return SendMinutes("SetPowerSaveTime", kPowerSaveType, minutes); }

int SetPowerSavingTime(std::uint16_t minutes) { return SendMinutes("SetPowerSavingTime", kPowerSaveType, minutes); }

int SendPowerOffTime(std::uint16_t minutes) {
  // Logs the value with its bytes exchanged, so 15 (0x000F) shows as 3840 (0x0F00); the next line
  // logs it plainly.
  DebugPrint(kLogLevelCalls, "wData=%d", ByteSwap16(minutes));
  DebugPrint(kLogLevelCalls, "Time=%d", minutes);
  return SendMinutes("SendPowerOffTime", kPowerOffType, minutes);
}

int SendDateTime() {
  FrameOptions options;
  options.feature = kClockFeature;
  options.skip_line = "Current scanner can not receieve SendDateTime. Skip this command.";
  return RunDeviceOperation("SendDateTime", options, [](CurrentDevice& d) {
    // The clock is read inside the operation, just before sending, so the block holds the time of
    // the command.
    const auto block = ClockBlock(LocalNow());
    return d.io.Send10(block.data(), kClockBlockSize, kClockType, 0);
  });
}

}  // namespace api

}  // namespace oem
