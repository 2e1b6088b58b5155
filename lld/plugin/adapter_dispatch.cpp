// Control and Read: contracts, lookups, dispatch and the error XML.
#include "lld/plugin/adapter_dispatch.h"

#include <cstring>
#include <new>

#include "common/logging/diagnostics.h"
#include "common/logging/func_trace.h"
#include "common/logging/log_interface.h"
#include "lld/device/base_lld.h"
#include "lld/device/scanner_lld.h"
#include "lld/plugin/error_xml.h"
#include "lld/plugin/module_controls.h"
#include "lld/plugin/scanner_enum.h"
#include "lld/util/device_on_event.h"
#include "platform/text/bstr.h"
#include "platform/clock/layer_clock.h"

namespace lld {
namespace {

// Carries out Control and Read calls on devices and turns their failures, exceptions included,
// into a result code with error XML. Control codes flagged as needing a handle lock a device in
// the open-device list; the others are handled at module level, where opening a device adds it to
// that list. A lease keeps the device busy until its error text has been taken, and closing takes
// it off the list before it is destroyed. No exception leaves Control or Read.
constexpr std::uint32_t kHandleBytes = sizeof(LldHandle);

// Whether the arguments meet the contract bits 30, 29, 28 and 27 of the code.
bool ContractHolds(std::uint32_t code, LldBstr strIn, LldBstr* pstrOut, const void* bufIn, std::uint32_t sizeIn,
                   void* bufOut, const std::uint32_t* sizeOut) {
  // An argument whose bit is not set goes unchecked, so it may still be null when the code is
  // carried out. For an output buffer the size is also an input: it must point to a non-zero
  // capacity.
  if ((code & LLD_CC_STRING_IN) && strIn == nullptr) return false;
  if ((code & LLD_CC_STRING_OUT) && pstrOut == nullptr) return false;
  if ((code & LLD_CC_BUFFER_IN) && (bufIn == nullptr || sizeIn == 0)) return false;
  if ((code & LLD_CC_BUFFER_OUT) && (bufOut == nullptr || sizeOut == nullptr || *sizeOut == 0)) return false;
  return true;
}

// Takes the length from the BSTR itself, not from a terminator. Null text and text that fails to
// convert both come back empty, so callers can't tell them from an empty string.
std::string Utf8Of(LldBstr text) {
  if (text == nullptr) return {};
  platform::Bstr copy(std::u16string_view(text, platform::SysStringLen(text)));
  return copy.to_utf8().value_or("");
}

}  // namespace

CAdapterModule::CAdapterModule()
    : m_Factory([](const std::string& path) { return std::make_unique<CScannerLLD>(path); }),
      m_Resources(AdapterResources()) {}

CAdapterModule::~CAdapterModule() = default;

CAdapterModule& CAdapterModule::Instance() {
  static CAdapterModule module;
  return module;
}

// The caller owns the returned BSTR. Text that can't be converted throws the same exception as a
// failed allocation.
LldBstr CAdapterModule::NewBstr(const std::string& text) {
  std::optional<platform::Bstr> copy = platform::Bstr::from_utf8(text);
  if (!copy || copy->get() == nullptr) throw std::bad_alloc();
  return copy->release();
}

// *pstrOut is written only on success; a missing resource and a failed allocation both return
// false, and the caller keeps its original error.
bool CAdapterModule::DefaultSupported(LldBstr* pstrOut) {
  std::optional<std::u16string> text = LoadXmlResource(m_Resources, kSupportedSettingsResource);
  LldBstr copy = text ? platform::SysAllocStringLen(text->data(), static_cast<std::uint32_t>(text->size())) : nullptr;
  if (copy == nullptr) {
    KES_LOG_ERROR("default GetSupportedSettings GetXMLfromResources(IDR_XML_SUPPORTED_SETTINGS) failed");
    return false;
  }
  *pstrOut = copy;
  return true;
}

LldBool CAdapterModule::Control(LldHandle hDevice, std::uint32_t dwControlCode, LldBstr strIn, LldBstr* pstrOut,
                                const void* pvBufIn, std::uint32_t dwSizeIn, void* pvBufOut,
                                std::uint32_t* pdwSizeOut, LldBstr* pstrErrorOut) noexcept {
  if (pstrErrorOut == nullptr) return 0;
  *pstrErrorOut = nullptr;
  LLDError result = LLD_OK;
  std::string errorXml;
  try {
    result = DispatchControl({hDevice, dwControlCode, strIn, pstrOut, pvBufIn, dwSizeIn, pvBufOut, pdwSizeOut},
                             errorXml);
  } catch (const std::bad_alloc&) {
    result = LLD_ERR_OUT_OF_MEMORY;
    // The stack has unwound and any lease is gone, so the XML is rebuilt below from the error
    // number alone.
    errorXml.clear();
  } catch (...) {
    result = LLD_ERR_UNEXPECTED;
    errorXml.clear();
  }
  // Building the XML can itself throw, and an exception leaving a noexcept function would end the
  // process. A call whose XML can't be made answers 0 with a null pointer, whatever its result
  // was.
  try {
    if (errorXml.empty()) errorXml = BuildErrorXml(nullptr, result);
    *pstrErrorOut = NewBstr(errorXml);
  } catch (...) {
    *pstrErrorOut = nullptr;
    return 0;
  }
  return result == LLD_OK ? 1 : 0;
}

// The error XML is made while a looked-up device is still held: once it is
// released, another call may close it.
LLDError CAdapterModule::DispatchControl(const ControlCall& call, std::string& errorXml) {
  CMRVBaseLLD* device = nullptr;
  LLDError result = LLD_OK;
  if (call.code & LLD_CC_NEEDS_HANDLE) {
    result = m_Devices.Lock(call.handle, &device);
    if (result == LLD_ERR_INVALID_HANDLE) {
      KES_LOG_ERROR("LockScannerClass failed because pvDevHandle or  g_lst_Devices is empty= NULL");
    } else if (result == LLD_ERR_IN_USE) {
      KES_LOG_ERROR("LockScannerClass failed because device is used by other program");
    }
  }
  // A null device, after a failed or skipped lookup, makes the lease do nothing. It is declared
  // before the contract check so that every later return or exception clears the busy flag.
  DeviceLease lease(m_Devices, device);
  // Checked after the lookup, so a bad or busy handle is reported ahead of bad arguments.
  if (result == LLD_OK &&
      !ContractHolds(call.code, call.strIn, call.pstrOut, call.bufIn, call.sizeIn, call.bufOut, call.sizeOut)) {
    result = LLD_ERR_INVALID_PARAMETER;
  }
  if (result != LLD_OK) {
    // A caller without a usable device still learns what the model supports.
    if (call.code == LLD_CC_GET_SUPPORTED && call.pstrOut != nullptr && DefaultSupported(call.pstrOut)) {
      result = LLD_OK;
    }
    errorXml = BuildErrorXml(device, result);
    return result;
  }
  // The result is LLD_OK here, so a null device means the code has no handle bit.
  if (device == nullptr) return ModuleCode(call, errorXml);
  if (call.code == LLD_CC_CLOSE_DEVICE) {
    // Forgotten before closing because the device is destroyed there; a later unlock by that
    // address could clear the busy flag of a new device allocated at the same place.
    lease.Forget();
    result = CloseDevice(device);
    errorXml = BuildErrorXml(nullptr, result);
    return result;
  }
  // The device works with a size_t while the caller's field has 32 bits, so a copy goes in and
  // comes back capped: 0x100000000 would be stored as 0xFFFFFFFF instead of wrapping to 0.
  std::size_t size = call.sizeOut ? *call.sizeOut : 0;
  result = device->DoControlCode(call.code, call.strIn, call.pstrOut, call.bufIn, call.sizeIn, call.bufOut,
                                 call.sizeOut ? &size : nullptr);
  if (call.sizeOut) *call.sizeOut = static_cast<std::uint32_t>(std::min<std::size_t>(size, UINT32_MAX));
  errorXml = BuildErrorXml(device, result);
  return result;
}

LLDError CAdapterModule::ModuleCode(const ControlCall& call, std::string& errorXml) {
  LLDError result = LLD_OK;
  switch (call.code) {
    case LLD_CC_GET_DEVICE_LIST: {
      CScannerEnum scanners(kScannerVendorId, kScannerProductId, m_Interfaces);
      scanners.FindScanners();
      *call.pstrOut = NewBstr(DeviceListXml(scanners.Paths()));
      break;
    }
    case LLD_CC_GET_NAMESPACE_LIST:
      *call.pstrOut = NewBstr(NamespaceListXml());
      break;
    case LLD_CC_GET_SCHEMA: {
      std::optional<int> resource = SchemaResourceOf(Utf8Of(call.strIn));
      std::optional<std::u16string> text = resource ? LoadXmlResource(m_Resources, *resource) : std::nullopt;
      // An unknown namespace is the caller's error; a known one whose resource can't be loaded is
      // reported as unexpected.
      if (!resource) {
        result = LLD_ERR_INVALID_PARAMETER;
      } else if (!text) {
        result = LLD_ERR_UNEXPECTED;
      } else {
        *call.pstrOut = platform::SysAllocStringLen(text->data(), static_cast<std::uint32_t>(text->size()));
        if (*call.pstrOut == nullptr) result = LLD_ERR_OUT_OF_MEMORY;
      }
      break;
    }
    case LLD_CC_OPEN_DEVICE:
      return OpenDevice(call, errorXml);
    default:
      result = LLD_ERR_NOT_IMPLEMENTED;
  }
  errorXml = BuildErrorXml(nullptr, result);
  return result;
}

LLDError CAdapterModule::OpenDevice(const ControlCall& call, std::string& errorXml) {
  common::StartDiagnostics("Kestrelon", "DUNE9X");
  // The module's features register again with the sink that runs now.
  SetLogObject2(common::GetLogInterfacePtr());
  auto fail = [&](LLDError error) {
    errorXml = BuildErrorXml(nullptr, error);
    return error;
  };
  // The capacity is saved before the field is zeroed, so the failures below report zero bytes
  // written.
  std::uint32_t capacity = *call.sizeOut;
  *call.sizeOut = 0;
  if (capacity < kHandleBytes) return fail(LLD_ERR_INVALID_PARAMETER);
  // A failure after this point leaves a zero handle, which lookups reject.
  std::memset(call.bufOut, 0, kHandleBytes);
  std::string path = Utf8Of(call.strIn);
  if (!IsDeviceOnEventSet(path)) return fail(LLD_ERR_CONNECT);
  std::unique_ptr<CMRVBaseLLD> device = m_Factory ? m_Factory(path) : nullptr;
  if (!device) return fail(LLD_ERR_OUT_OF_MEMORY);
  LLDError result = device->OpenScanner();
  if (result != LLD_OK) {
    // Destroyed first: a failed open is described without a device.
    device.reset();
    return fail(result);
  }
  // Described before it is listed: from then on another call may close it.
  errorXml = BuildErrorXml(device.get(), LLD_OK);
  LldHandle handle = m_Devices.Add(std::move(device));
  std::memcpy(call.bufOut, &handle, kHandleBytes);
  *call.sizeOut = kHandleBytes;
  return LLD_OK;
}

// Takes the device off the list first, so no other call can look it up while it is being closed,
// and closes it without holding the list's mutex. Diagnostics stop after the destructor has run,
// and only if the removal left the list empty.
LLDError CAdapterModule::CloseDevice(CMRVBaseLLD* device) {
  bool nowEmpty = false;
  std::unique_ptr<CMRVBaseLLD> owned = m_Devices.Remove(device, &nowEmpty);
  if (!owned) return LLD_ERR_INVALID_HANDLE;
  owned->CloseScanner();
  owned.reset();
  if (nowEmpty) common::StopDiagnostics();
  return LLD_OK;
}

LldBool CAdapterModule::Read(LldHandle hDevice, std::uint8_t* pbyBuffer, std::uint32_t* pdwSize, LldBstr* pstrMetaOut,
                             std::uint32_t* pdwBoundary) noexcept {
  const platform::layer_clock::Span timed(platform::layer_clock::Slot::kAdapterRead);
  LLDError result = LLD_OK;
  std::string errorXml;
  if (pstrMetaOut != nullptr) *pstrMetaOut = nullptr;
  try {
    result = DispatchRead(hDevice, pbyBuffer, pdwSize, pstrMetaOut, pdwBoundary, errorXml);
  } catch (const std::bad_alloc&) {
    result = LLD_ERR_OUT_OF_MEMORY;
    errorXml.clear();
  } catch (...) {
    result = LLD_ERR_UNEXPECTED;
    errorXml.clear();
  }
  if (result != LLD_OK && pstrMetaOut != nullptr) {
    // Metadata the device stored with a failure gives way to the error XML.
    if (*pstrMetaOut != nullptr) {
      KES_LOG_ERROR("Read failed with err = %d, error string = %s", static_cast<int>(result),
                    Utf8Of(*pstrMetaOut).c_str());
      platform::SysFreeString(*pstrMetaOut);
      *pstrMetaOut = nullptr;
    }
    try {
      // Empty when the read was refused before reaching a device, or when an exception was caught.
      if (errorXml.empty()) errorXml = BuildErrorXml(nullptr, result);
      *pstrMetaOut = NewBstr(errorXml);
    } catch (...) {
      *pstrMetaOut = nullptr;
    }
  }
  return result == LLD_OK ? 1 : 0;
}

LLDError CAdapterModule::DispatchRead(LldHandle hDevice, std::uint8_t* pbyBuffer, std::uint32_t* pdwSize,
                                      LldBstr* pstrMetaOut, std::uint32_t* pdwBoundary, std::string& errorXml) {
  if (hDevice == 0) {
    KES_LOG_ERROR("Read failed because pvDevHandle = NULL");
    return LLD_ERR_INVALID_HANDLE;
  }
  // The order matters: the size is read only after its pointer is known to be non-null, and only
  // the first problem found is logged.
  const char* missing = pbyBuffer == nullptr    ? "Read failed because pbyBufferOut = NULL"
                        : pdwSize == nullptr     ? "Read failed because pstActualSizeOut = NULL"
                        : *pdwSize == 0          ? "Read failed because bufSize = 0"
                        : pstrMetaOut == nullptr ? "Read failed because pstrMetaOut = NULL"
                        : pdwBoundary == nullptr ? "Read failed because pdwBoundary = NULL"
                                                 : nullptr;
  if (missing != nullptr) {
    KES_LOG_ERROR("%s", missing);
    return LLD_ERR_INVALID_PARAMETER;
  }
  CMRVBaseLLD* device = nullptr;
  LLDError result = m_Devices.Lock(hDevice, &device);
  if (result != LLD_OK) {
    KES_LOG_ERROR("Read failed because pLLD = NULL");
    return result;
  }
  DeviceLease lease(m_Devices, device);
  std::size_t size = *pdwSize;
  // size carries the capacity in and the byte count out. The count is capped at the capacity: with
  // room for 4096, a device reporting 5000 is stored as 4096.
  result = device->Read(pbyBuffer, &size, pstrMetaOut, pdwBoundary);
  *pdwSize = static_cast<std::uint32_t>(std::min<std::size_t>(size, *pdwSize));
  if (result != LLD_OK) errorXml = BuildErrorXml(device, result);
  return result;
}

}  // namespace lld
