// The adapter module behind the exports Control and Read: the argument
// contracts of the control codes, the open-device list, the module-level
// codes and the error XML of every call.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/logging/log_client.h"
#include "lld/interface/lld_adapter_abi.h"
#include "lld/plugin/open_device_list.h"
#include "lld/plugin/still_image_interfaces.h"
#include "lld/resources/xml_resources.h"
#include "lld/util/lld_errors.h"

namespace lld {

class CMRVBaseLLD;

// Makes the device object for a device path (not yet opened).
using DeviceFactory = std::function<std::unique_ptr<CMRVBaseLLD>(const std::string& devicePath)>;

class CAdapterModule {
  DUNE9X_LOGGING_BLOCK("DUNE9X LLD API")

  CAdapterModule();
  virtual ~CAdapterModule();
  CAdapterModule(const CAdapterModule&) = delete;
  CAdapterModule& operator=(const CAdapterModule&) = delete;

  // The process's module.
  static CAdapterModule& Instance();

  LldBool Control(LldHandle hDevice, std::uint32_t dwControlCode, LldBstr strIn, LldBstr* pstrOut,
                  const void* pvBufIn, std::uint32_t dwSizeIn, void* pvBufOut, std::uint32_t* pdwSizeOut,
                  LldBstr* pstrErrorOut) noexcept;
  LldBool Read(LldHandle hDevice, std::uint8_t* pbyBuffer, std::uint32_t* pdwSize, LldBstr* pstrMetaOut,
               std::uint32_t* pdwBoundary) noexcept;

  // Seams: what a device path becomes, where scanners are found, and the
  // module's resources.
  void SetDeviceFactory(DeviceFactory factory) { m_Factory = std::move(factory); }
  void SetInterfaceSource(InterfaceSource source) { m_Interfaces = std::move(source); }
  void SetResources(ResourceModule resources) { m_Resources = resources; }
  OpenDeviceList& Devices() { return m_Devices; }

 private:
  struct ControlCall {
    LldHandle handle;
    std::uint32_t code;
    LldBstr strIn;
    LldBstr* pstrOut;
    const void* bufIn;
    std::uint32_t sizeIn;
    void* bufOut;
    std::uint32_t* sizeOut;
  };
  // Each sets the call's error XML (or leaves it empty for "describe without a device").
  LLDError DispatchControl(const ControlCall& call, std::string& errorXml);
  LLDError ModuleCode(const ControlCall& call, std::string& errorXml);
  LLDError OpenDevice(const ControlCall& call, std::string& errorXml);
  LLDError CloseDevice(CMRVBaseLLD* device);
  LLDError DispatchRead(LldHandle hDevice, std::uint8_t* pbyBuffer, std::uint32_t* pdwSize, LldBstr* pstrMetaOut,
                        std::uint32_t* pdwBoundary, std::string& errorXml);
  // A new BSTR with the UTF-8 text; throws std::bad_alloc when it can't be made.
  static LldBstr NewBstr(const std::string& text);
  bool DefaultSupported(LldBstr* pstrOut);

  OpenDeviceList m_Devices;
  DeviceFactory m_Factory;
  InterfaceSource m_Interfaces = StillImageInterfacePath;
  ResourceModule m_Resources;
};

}  // namespace lld
