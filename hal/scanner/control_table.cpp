// The table of forwarded HAL control codes.
#include "hal/scanner/control_table.h"

#include <array>

#include "hal/interface/mrvhal_codes.h"
#include "lld/interface/lld_adapter_abi.h"

namespace hal {
namespace {

using enum ControlInput;
using enum ControlOutput;
using enum ControlSuccessLog;

// Codes 10 and 22 log under the names of 9 and 13, as the HAL always has.
constexpr std::array kForwarded = {
    ForwardedControl{MRVHAL_CC_GET_SCANNERS, "MRVHAL_CC_GET_SCANNERS", lld::LLD_CC_GET_DEVICE_LIST, false, kNoInput, kOutString, kLogOutString},
    ForwardedControl{MRVHAL_CC_STATUS, "MRVHAL_CC_STATUS", lld::LLD_CC_GET_STATUS, true, kNoInput, kOutNumber, kLogNumber},
    ForwardedControl{MRVHAL_CC_INFO, "MRVHAL_CC_INFO", lld::LLD_CC_GET_INFO, true, kNoInput, kOutString, kLogOutString},
    ForwardedControl{MRVHAL_CC_POLL_SENSOR, "MRVHAL_CC_POLL_SENSOR", lld::LLD_CC_POLL_SENSOR, true, kInString, kOutCheckedNumber, kLogNumber},
    ForwardedControl{MRVHAL_CC_GET_SUPPORTED, "MRVHAL_CC_GET_SUPPORTED", lld::LLD_CC_GET_SUPPORTED, true, kNoInput, kOutString, kLogOutString},
    ForwardedControl{MRVHAL_CC_GET_CURRENT, "MRVHAL_CC_GET_CURRENT", lld::LLD_CC_GET_CURRENT, true, kNoInput, kOutString, kLogOutString},
    ForwardedControl{MRVHAL_CC_SET_CURRENT, "MRVHAL_CC_SET_CURRENT", lld::LLD_CC_SET_CURRENT, true, kInString, kOutString, kLogOutString},
    ForwardedControl{MRVHAL_CC_RESET_SETTINGS, "MRVHAL_CC_RESET_SETTINGS", lld::LLD_CC_RESET_SETTINGS, true, kNoInput, kOutString, kLogOutString},
    ForwardedControl{MRVHAL_CC_RESET_HARDWARE, "MRVHAL_CC_RESET_SETTINGS", lld::LLD_CC_RESET_HARDWARE, true, kNoInput, kNoOutput, kLogBareName},
    ForwardedControl{MRVHAL_CC_CANCEL_OPERATION, "MRVHAL_CC_CANCEL_OPERATION", lld::LLD_CC_CANCEL_OPERATION, true, kNoInput, kNoOutput, kLogBareName},
    ForwardedControl{MRVHAL_CC_GET_FIRMWARE_VERSION, "MRVHAL_CC_GET_FIRMWARE_VERSION", lld::LLD_CC_GET_FIRMWARE_VERSION, true, kNoInput, kOutString, kLogOutString},
    ForwardedControl{MRVHAL_CC_WRITE_FIRMWARE, "MRVHAL_CC_WRITE_FIRMWARE", lld::LLD_CC_WRITE_FIRMWARE, true, kInString, kOutString, kLogOutString},
    ForwardedControl{MRVHAL_CC_CONTROL, "MRVHAL_CC_CONTROL", lld::LLD_CC_EXEC_CONTROL, true, kInStringAndUi4, kOutString, kLogOutString},
    ForwardedControl{MRVHAL_CC_RESET_SCANNER_COUNTER, "MRVHAL_CC_RESET_SCANNER_COUNTER", lld::LLD_CC_RESET_SCANNER_COUNTER, true, kInStringAndUi4, kOutString, kLogOutString},
    ForwardedControl{MRVHAL_CC_FIRMWARE_2, "MRVHAL_CC_WRITE_FIRMWARE", lld::LLD_CC_FIRMWARE_2, true, kNoInput, kNoOutput, kLogErrorXml},
    ForwardedControl{MRVHAL_CC_START_CALIBRATION, "MRVHAL_CC_START_CALIBRATION", lld::LLD_CC_START_CALIBRATION, true, kNoInput, kOutString, kLogOutString},
    ForwardedControl{MRVHAL_CC_GET_CALIBRATION_STATUS, "MRVHAL_CC_GET_CALIBRATION_STATUS", lld::LLD_CC_GET_CALIBRATION_STATUS, true, kInUi4, kOutStringAndNumber, kLogOutString},
    ForwardedControl{MRVHAL_CC_START_CLEANING, "MRVHAL_CC_START_CLEANING", lld::LLD_CC_START_CLEANING, true, kNoInput, kOutString, kLogOutString},
    ForwardedControl{MRVHAL_CC_GET_CLEANING_STATUS, "MRVHAL_CC_GET_CLEANING_STATUS", lld::LLD_CC_GET_CLEANING_STATUS, true, kInUi4, kOutStringAndNumber, kLogOutString},
    ForwardedControl{MRVHAL_CC_LCD_SPLASH, "MRVHAL_CC_LCD_SPLASH", lld::LLD_CC_LCD_SPLASH, true, kNoInput, kNoOutput, kLogErrorXml},
    ForwardedControl{MRVHAL_CC_SET_LCD_COLORS, "MRVHAL_CC_SET_LCD_COLORS", lld::LLD_CC_SET_LCD_COLORS, true, kInI8, kNoOutput, kLogErrorXml},
    ForwardedControl{MRVHAL_CC_WRITE_TO_LCD, "MRVHAL_CC_WRITE_TO_LCD", lld::LLD_CC_WRITE_TO_LCD, true, kInByteArray, kNoOutput, kLogErrorXml},
    ForwardedControl{MRVHAL_CC_PASS_THROUGH, "MRVHAL_CC_PASS_THROUGH", lld::LLD_CC_PASS_THROUGH, true, kInPassThrough, kOutStringAndPassThrough, kLogErrorXml},
    ForwardedControl{MRVHAL_CC_POLL_BUTTON, "MRVHAL_CC_POLL_BUTTON", lld::LLD_CC_POLL_BUTTON, true, kInString, kOutCheckedNumber, kLogNumber},
    ForwardedControl{MRVHAL_CC_POLL_BUTTONS, "MRVHAL_CC_POLL_BUTTONS", lld::LLD_CC_POLL_BUTTONS, true, kInOptionalUi4, kOutString, kLogOutString},
};

}  // namespace

// Keeps the table that tells ForwardControl how to run each forwarded code: the adapter's code,
// whether the device handle goes along, the shapes of input and output, and what is logged on
// success. A row for MRVHAL_CC_POLL_SENSOR, for example, sends a string, demands a number type in
// pvBufOut and logs the number. Lookups go by code through FindForwardedControl, which ControlName
// also uses after its own list of the codes that raw_Control answers itself. The rows are constant
// and live as long as the program, so a returned pointer stays valid.
const ForwardedControl* FindForwardedControl(std::uint32_t code) {
  for (const ForwardedControl& entry : kForwarded) {
    // The first match wins, so a second row with the same code would never be reached.
    if (entry.code == code) return &entry;
  }
  // Null is an ordinary answer that callers must check: raw_Control turns it into S_OK without
  // doing anything, and ControlName into an empty name.
  return nullptr;
}

// Expects the bare code that control_code takes out of the control word; a word with bits set
// above the code byte would match nothing. The name is meant for logs and does not identify a
// code: MRVHAL_CC_RESET_HARDWARE comes back as "MRVHAL_CC_RESET_SETTINGS", because the table's log
// name is used.
const char* ControlName(std::uint32_t code) {
  switch (code) {
    // These nine codes have no row in the table, so they are named here. A further code answered
    // inside raw_Control needs a case of its own, or it would come back without a name.
    case MRVHAL_CC_CONNECT: return "MRVHAL_CC_CONNECT";
    case MRVHAL_CC_DISCONNECT: return "MRVHAL_CC_DISCONNECT";
    case MRVHAL_CC_ALLOCATE_RBLOCKS: return "MRVHAL_CC_ALLOCATE_RBLOCKS";
    case MRVHAL_CC_RELEASE_RBLOCKS: return "MRVHAL_CC_RELEASE_RBLOCKS";
    case MRVHAL_CC_ALLOCATEVBUFF: return "MRVHAL_CC_ALLOCATEVBUFF";
    case MRVHAL_CC_RELEASEVBUFF: return "MRVHAL_CC_RELEASEVBUFF";
    case MRVHAL_CC_DISABLE_BUTTON_THREAD: return "MRVHAL_CC_DISABLE_BUTTON_THREAD";
    case MRVHAL_CC_ENABLE_BUTTON_THREAD: return "MRVHAL_CC_ENABLE_BUTTON_THREAD";
    case MRVHAL_CC_SET_PROCESS_ID: return "MRVHAL_CC_SET_PROCESS_ID";
    default: break;
  }
  const ForwardedControl* entry = FindForwardedControl(code);
  // The result is never null, so it can go straight into a "%s". An unknown code gives an empty
  // string, and the names are constants that the caller must not free.
  return entry != nullptr ? entry->log_name : "";
}

}  // namespace hal
