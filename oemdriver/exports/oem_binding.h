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

  // True when every entry point was found; `missing` names the first that was not.
  bool Bind(const platform::Library& library, std::string* missing = nullptr) {
    bool ok = true;
    auto bind = [&](auto& entry, std::string_view name) {
      entry = library.function<std::remove_pointer_t<std::remove_reference_t<decltype(entry)>>>(name);
      if (entry == nullptr && ok) {
        ok = false;
        if (missing != nullptr) *missing = name;
      }
    };
    bind(GetLastStatusCode, "GetLastStatusCode");
    bind(GetScannerStatus, "GetScannerStatus");
    bind(GetScannerStatusEx, "GetScannerStatusEx");
    bind(GetDeviceList, "GetDeviceList");
    bind(DestroyDeviceList, "DestroyDeviceList");
    bind(SelectDevice, "SelectDevice");
    bind(InitializeDriver, "InitializeDriver");
    bind(InitializeScanner, "InitializeScanner");
    bind(TerminateDriver, "TerminateDriver");
    return ok;
  }

  // The device string of a handed-out record.
  static std::string DeviceString(const OEM_DeviceRecord& record) {
    const char* text = reinterpret_cast<const char*>(record.bytes);
    return std::string(text, strnlen(text, OEM_DEVICE_STRING_SIZE));
  }
};

}  // namespace oem
