// A bridge library loaded by path with its 13 entry points bound by name, as
// the host side binds them. For the main job's device listing and the tests.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/usb_bridge/nvusb_abi.h"

namespace emulator {

struct BridgeEntryPoints {
  NvUSB_EnumAvailableDevice_t EnumAvailableDevice = nullptr;
  NvUSB_GetFirstAvailableDevice_t GetFirstAvailableDevice = nullptr;
  NvUSB_ConnectToDevice_t ConnectToDevice = nullptr;
  NvUSB_DisconnectDevice_t DisconnectDevice = nullptr;
  NvUSB_ConnectIsAvailable_t ConnectIsAvailable = nullptr;
  NvUSB_VenderCmd_GetData_t GetData = nullptr;
  NvUSB_VenderCmd_SetData_t SetData = nullptr;
  NvUSB_MemoryWrite_t MemoryWrite = nullptr;
  NvUSB_MemoryRead_t MemoryRead = nullptr;
  NvUSB_GetProcAddress_t GetProcAddress = nullptr;
  NvUSB_Call_t Call = nullptr;
  NvUSB_Cfg_DeviceTimeOutGet_t DeviceTimeOutGet = nullptr;
  NvUSB_Cfg_DeviceTimeOutSet_t DeviceTimeOutSet = nullptr;
};

class LoadedBridge {
 public:
  // Loads the library; a file that is missing or not loadable leaves the
  // object unloaded (loaded() false, error() says why).
  explicit LoadedBridge(const std::filesystem::path& library);
  ~LoadedBridge();
  LoadedBridge(const LoadedBridge&) = delete;
  LoadedBridge& operator=(const LoadedBridge&) = delete;

  bool loaded() const { return module_ != nullptr; }
  const std::string& error() const { return error_; }
  // Names of the entry points the library does not export.
  const std::vector<std::string>& missing() const { return missing_; }
  // True when every entry point the host needs is there.
  bool complete() const;

  const BridgeEntryPoints& api() const { return api_; }
  // Any other export of the library, or null.
  void* symbol(const char* name) const;

 private:
  void* module_ = nullptr;
  std::string error_;
  std::vector<std::string> missing_;
  BridgeEntryPoints api_;
};

}  // namespace emulator
