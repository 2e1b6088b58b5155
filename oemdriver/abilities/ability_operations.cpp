// The ability records of the current device, the button exports, the raw-data
// control record and ResetScanner.
#include <algorithm>
#include <cstring>

#include "oemdriver/abilities/ability_api.h"
#include "oemdriver/abilities/inquiry_ability.h"
#include "oemdriver/debuglog/debug_log.h"
#include "oemdriver/driver/driver_api.h"
#include "oemdriver/driver/export_frame.h"
#include "oemdriver/nvm/nvm_record.h"

namespace oem {

namespace {

// These exports fill caller-supplied byte records from the current device, or take one in. The
// ability exports share one path: zero the record, gather the inputs inside a device operation,
// convert them and copy the result out. The button exports ask the device directly, while the
// raw-data record is only stored in the driver state together with a mode flag. Failures inside a
// device operation leave by exception through the frame around it.
constexpr std::uint32_t kRawDataControlFeature = 37;
constexpr std::size_t kButtonsByte = 50;
constexpr std::uint8_t kButtonsBit = 0x40;
constexpr std::size_t kButtonCountByte = 92;
constexpr std::size_t kNoSpeedByte = 94;
constexpr std::size_t kClearedByte = 53;

// Throws instead of returning a result, so it can stand in the middle of an operation's lambda and
// nothing after it runs.
[[noreturn]] void Refuse() { throw IoFailure{kErrorParameterCheck}; }

// What the conversion reads: INQUIRY of the unit (the stored data for unit 0),
// under the device lock held by the frame.
AbilityInputs Inputs(CurrentDevice& d, std::uint32_t logical_unit) {
  DriverState& state = Driver();
  AbilityInputs in;
  if (logical_unit == 0) {
    // The conversion clears byte 53 of the data it reads when byte 94 says so.
    if ((state.device.inquiry[kNoSpeedByte] & 0x80) != 0) state.device.inquiry[kClearedByte] = 0;
    in.inquiry = state.device.inquiry;
  } else {
    Check(d.io.Inquiry(in.inquiry.data(), kInquiryDataSize, logical_unit));
    if ((in.inquiry[kNoSpeedByte] & 0x80) != 0) in.inquiry[kClearedByte] = 0;
  }
  // Only the INQUIRY data depends on the unit; the extended data, the name and the count below
  // come from the stored state whichever unit was asked for.
  in.extended = state.device.extended_inquiry;
  const CScanner& model = d.model;
  // Holds a reference to the model, so the inputs may only be used within the operation that made
  // them.
  in.feature = [&model](std::uint32_t bit) { return model.IsFeatureSupported(bit); };
  const auto* name = state.device.nvm.data() + nvm_offset::kFormalName;
  // The name ends at the first zero byte, or after kNvmNameSize bytes if it fills the whole field.
  in.formal_name.assign(name, std::find(name, name + kNvmNameSize, std::uint8_t{0}));
  in.interface_text1 = d.io.InterfaceText(0);
  in.interface_text2 = d.io.InterfaceText(1);
  in.ultrasonic_count = state.device.ultrasonic_count;
  return in;
}

template <std::size_t kSize, typename Convert>
int Ability(const char* name, std::uint8_t* record, std::uint32_t logical_unit, Convert convert) {
  // Cleared before the operation starts, so a caller whose call fails finds zeros and not old
  // contents.
  if (record != nullptr) std::memset(record, 0, kSize);
  return RunDeviceOperation(name, {}, [&](CurrentDevice& d) {
    // A null record is refused inside the operation, so that the failure takes the same way out as
    // a device error.
    if (record == nullptr) Refuse();
    const auto converted = convert(Inputs(d, logical_unit));
    // The record is written only after the conversion has succeeded, so it never holds a partial
    // result.
    std::memcpy(record, converted.data(), kSize);
    return true;
  });
}

}  // namespace

namespace api {

int GetLogicalScannerAbility(std::uint8_t* record, std::uint32_t logical_unit) {
  return Ability<kScannerAbilitySize>("GetLogicalScannerAbility", record, logical_unit, InquiryToAbility);
}

int GetLogicalScannerAbilityEx(std::uint8_t* record, std::uint32_t logical_unit) {
  return Ability<kScannerAbilityExSize>("GetLogicalScannerAbilityEx", record, logical_unit, InquiryToAbilityEx);
}

// Unit 0 by definition, so the stored INQUIRY data is used and no INQUIRY is sent for it.
int GetScannerAbility(std::uint8_t* record) {
  return Ability<kScannerAbilitySize>("GetScannerAbility", record, 0, InquiryToAbility);
}

int GetScannerAbilityEx(std::uint8_t* record) {
  return Ability<kScannerAbilityExSize>("GetScannerAbilityEx", record, 0, InquiryToAbilityEx);
}

int InitialButton(std::uint8_t* record) {
  if (record != nullptr) std::memset(record, 0, kInitialButtonSize);
  return RunDeviceOperation("InitialButton", {}, [&](CurrentDevice& d) {
    if (record == nullptr) Refuse();
    std::array<std::uint8_t, kInquiryDataSize> inquiry{};
    Check(d.io.Inquiry(inquiry.data(), kInquiryDataSize, 0));
    // Without this bit the call still succeeds and the record stays all zero.
    if ((inquiry[kButtonsByte] & kButtonsBit) != 0) {
      const std::uint32_t kind = 3;
      const std::uint16_t buttons = inquiry[kButtonCountByte];
      std::memcpy(record, &kind, sizeof kind);
      // The count is one byte in the INQUIRY data and two in the record, at offset 4. With 5
      // buttons a little-endian machine writes 03 00 00 00 05 00, and the other 18 bytes stay
      // zero.
      std::memcpy(record + 4, &buttons, sizeof buttons);
    }
    return true;
  });
}

int ReadPushButton(std::uint8_t* record) {
  if (record != nullptr) std::memset(record, 0, kButtonStatusSize);
  FrameOptions options;
  options.lock = false;  // GetButtonStatus takes it
  return RunDeviceOperation("ReadPushButton", options, [&](CurrentDevice& d) {
    // Checked before the job test, so a null record fails even while a job is running.
    if (record == nullptr) Refuse();
    // A running job owns the device; the buttons read as untouched.
    if (JobRunning()) return true;
    ButtonRecord buttons{};
    Check(d.io.GetButtonStatus(buttons));
    // Only the first 8 of the record's 16 bytes are filled; the rest keep the zeros from above.
    std::memcpy(record, buttons.data(), 8);
    return true;
  });
}

// Answers 1 without asking the device or looking at the driver state.
int CheckPushButton() {
  DebugPrint(kLogLevelCalls, "=> CheckPushButton");
  DebugPrint(kLogLevelCalls, "<= CheckPushButton ret = %d", 1);
  return 1;
}

int ResetPushButton() {
  DebugPrint(kLogLevelCalls, "=> ResetPushButton");
  DebugPrint(kLogLevelCalls, "<= ResetPushButton ret = %d", 1);
  return 1;
}

int SendRawDataControl(const std::uint8_t* record) {
  return GuardExport([&] {
    DebugPrint(kLogLevelCalls, "=> SendRawDataControl");
    DriverState& state = Driver();
    int result = 1;
    // A null record sets the status and leaves the record stored earlier, and its mode, as they
    // were.
    if (record == nullptr) {
      state.SetStatusFromCode(kErrorParameterCheck);
      result = 0;
    } else {
      std::memcpy(state.raw_data_control.data(), record, kRawDataControlSize);
      // The record is kept whatever the model is; the mode is on only if a model is current and
      // supports the feature.
      state.raw_data_control_mode =
          state.current_model != nullptr && state.current_model->IsFeatureSupported(kRawDataControlFeature);
    }
    DebugPrint(kLogLevelCalls, "<= SendRawDataControl");
    return result;
  });
}

int ResetScanner() {
  return GuardExport([] {
    DebugPrint(kLogLevelCalls, "=> ResetScanner");
    int result = TerminateDriver();
    // Each step runs only if the one before returned non-zero, and the result is that of the last
    // step run. If InitializeDriver gives 0, InitializeScanner is skipped and 0 is returned.
    if (result != 0) result = InitializeDriver();
    if (result != 0) result = InitializeScanner();
    DebugPrint(kLogLevelCalls, "<= ResetScanner ret = %d", result);
    return result;
  });
}

}  // namespace api

}  // namespace oem
