// The HAL control codes that are handed on to the LLD adapter: the LLD code
// each is mapped onto, whether the device handle goes along, what goes in
// and comes out, and how the result is logged.
#pragma once

#include <cstdint>

namespace hal {

// What the call takes beside the device handle.
enum class ControlInput {
  kNoInput,
  kInString,              // strXMLIn
  kInUi4,                 // pvBufIn VT_UI4 (4 bytes), else E_FAIL
  kInStringAndUi4,        // strXMLIn and pvBufIn VT_UI4, else E_FAIL
  kInOptionalUi4,         // pvBufIn's 4 bytes only when it is VT_UI4
  kInI8,                  // pvBufIn VT_I8 (8 bytes), else E_FAIL
  kInByteArray,           // pvBufIn a byte array, else E_FAIL
  kInPassThrough,         // strXMLIn's three words and pvBufIn a byte array
};

// What comes back.
enum class ControlOutput {
  kNoOutput,
  kOutString,              // strXMLOut
  kOutNumber,              // pvBufOut's value field (4 bytes)
  kOutCheckedNumber,       // the same, pvBufOut VT_I4 or VT_UI4, else E_INVALIDARG
  kOutStringAndNumber,     // both
  kOutStringAndPassThrough // strXMLOut, and a byte array in pvBufOut when word 1 is 1
};

// What the success line shows after the name.
enum class ControlSuccessLog { kLogOutString, kLogNumber, kLogBareName, kLogErrorXml };

struct ForwardedControl {
  std::uint32_t code;
  const char* log_name;  // the name the log lines use
  std::uint32_t lld_code;
  bool device_handle;    // false: handle 0
  ControlInput input;
  ControlOutput output;
  ControlSuccessLog success_log;
};

// The entry of a forwarded code, or null for the codes the HAL answers itself.
const ForwardedControl* FindForwardedControl(std::uint32_t code);

// The code's name, for its log lines; "" for unnamed codes.
const char* ControlName(std::uint32_t code);

}  // namespace hal
