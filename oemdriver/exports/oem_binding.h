// The exports of an installed OEM library bound by name through the module
// loader, for programs that drive the library as its callers do.
#pragma once

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "oemdriver/exports/oem_api.h"
#include "platform/modules/module_loader.h"

namespace oem {

// Gives a program typed function pointers to the library's exports, looked up by name at run time.
// The fields start out null, Bind fills them from a loaded library, and the caller then calls
// through them. Bind must come first, and its result tells whether every field can be called.
// DeviceString reads the text out of a record that GetDeviceList returned.
struct OemLibraryBinding {
  GetLastStatusCode_t GetLastStatusCode = nullptr;
  GetScannerStatus_t GetScannerStatus = nullptr;
  GetScannerStatusEx_t GetScannerStatusEx = nullptr;
  GetDeviceList_t GetDeviceList = nullptr;
  DestroyDeviceList_t DestroyDeviceList = nullptr;
  SelectDevice_t SelectDevice = nullptr;
  InitializeDriver_t InitializeDriver = nullptr;
  InitializeScanner_t InitializeScanner = nullptr;
  TerminateDriver_t TerminateDriver = nullptr;
  GetScannerAbility_t GetScannerAbility = nullptr;
  GetLogicalScannerAbility_t GetLogicalScannerAbility = nullptr;
  GetScannerAbilityEx_t GetScannerAbilityEx = nullptr;
  GetLogicalScannerAbilityEx_t GetLogicalScannerAbilityEx = nullptr;
  InitialButton_t InitialButton = nullptr;
  CheckPushButton_t CheckPushButton = nullptr;
  ReadPushButton_t ReadPushButton = nullptr;
  ResetPushButton_t ResetPushButton = nullptr;
  SendRawDataControl_t SendRawDataControl = nullptr;
  ResetScanner_t ResetScanner = nullptr;
  ReadNVMData_t ReadNVMData = nullptr;
  WriteNVMData_t WriteNVMData = nullptr;
  SetNVRAMValue_t SetNVRAMValue = nullptr;
  TestNVM_t TestNVM = nullptr;
  InitializeNVM_t InitializeNVM = nullptr;
  CheckNVMData_t CheckNVMData = nullptr;
  SendEdgeData_t SendEdgeData = nullptr;
  ReadQENVMData_t ReadQENVMData = nullptr;
  WriteQENVMData_t WriteQENVMData = nullptr;
  ReadEndorserNVMData_t ReadEndorserNVMData = nullptr;
  GeneralOperation_t GeneralOperation = nullptr;
  SendControlRawData_t SendControlRawData = nullptr;
  ReadRawData_t ReadRawData = nullptr;

  // True when every entry point was found; `missing` names the first that was not.
  bool Bind(const platform::Library& library, std::string* missing = nullptr) {
    bool ok = true;
    // The lambda is generic because each field has its own pointer type, which auto& picks up.
    auto bind = [&](auto& entry, std::string_view name) {
      // The lookup wants a function type, so the reference and then the pointer are stripped: for
      // TestNVM, TestNVM_t& becomes int32_t(*)(void) and then int32_t(void).
      entry = library.function<std::remove_pointer_t<std::remove_reference_t<decltype(entry)>>>(name);
      // Testing ok keeps the first failure. If GetDeviceList and TestNVM are both absent, missing
      // holds "GetDeviceList", both fields are null and the remaining lookups still run. With
      // nothing absent, missing is left untouched.
      if (entry == nullptr && ok) {
        ok = false;
        if (missing != nullptr) *missing = name;
      }
    };
    // The compiler does not tie a field to its text, so a new export needs a field and a bind line
    // whose string matches the exported symbol exactly. The order of these lines decides which
    // absent name is reported.
    bind(GetLastStatusCode, "GetLastStatusCode");
    bind(GetScannerStatus, "GetScannerStatus");
    bind(GetScannerStatusEx, "GetScannerStatusEx");
    bind(GetDeviceList, "GetDeviceList");
    bind(DestroyDeviceList, "DestroyDeviceList");
    bind(SelectDevice, "SelectDevice");
    bind(InitializeDriver, "InitializeDriver");
    bind(InitializeScanner, "InitializeScanner");
    bind(TerminateDriver, "TerminateDriver");
    bind(GetScannerAbility, "GetScannerAbility");
    bind(GetLogicalScannerAbility, "GetLogicalScannerAbility");
    bind(GetScannerAbilityEx, "GetScannerAbilityEx");
    bind(GetLogicalScannerAbilityEx, "GetLogicalScannerAbilityEx");
    bind(InitialButton, "InitialButton");
    bind(CheckPushButton, "CheckPushButton");
    bind(ReadPushButton, "ReadPushButton");
    bind(ResetPushButton, "ResetPushButton");
    bind(SendRawDataControl, "SendRawDataControl");
    bind(ResetScanner, "ResetScanner");
    bind(ReadNVMData, "ReadNVMData");
    bind(WriteNVMData, "WriteNVMData");
    bind(SetNVRAMValue, "SetNVRAMValue");
    bind(TestNVM, "TestNVM");
    bind(InitializeNVM, "InitializeNVM");
    bind(CheckNVMData, "CheckNVMData");
    bind(SendEdgeData, "SendEdgeData");
    bind(ReadQENVMData, "ReadQENVMData");
    bind(WriteQENVMData, "WriteQENVMData");
    bind(ReadEndorserNVMData, "ReadEndorserNVMData");
    bind(GeneralOperation, "GeneralOperation");
    bind(SendControlRawData, "SendControlRawData");
    bind(ReadRawData, "ReadRawData");
    return ok;
  }

  // The device string of a handed-out record.
  static std::string DeviceString(const OEM_DeviceRecord& record) {
    const char* text = reinterpret_cast<const char*>(record.bytes);
    // The length stops at 256, so a string that fills its area without a terminator does not run
    // on into the vendor text at offset 256. The result is a copy and outlives the record.
    return std::string(text, strnlen(text, OEM_DEVICE_STRING_SIZE));
  }
};

}  // namespace oem
