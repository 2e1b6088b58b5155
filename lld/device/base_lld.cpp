// Construction, semaphore, resources, base control codes and power limits
// of the base device object.
#include "lld/device/base_lld.h"

#include <cstring>
#include <new>

#include "common/logging/func_trace.h"
#include "common/util/message_wait.h"
#include "lld/device/power_limits.h"
#include "lld/device/scanner_semaphore.h"
#include "lld/oem/oem_error_map.h"
#include "lld/util/adapter_utils.h"
#include "lld/util/device_class_key.h"
#include "lld/util/msxml6_store_bstr.h"
#include "platform/base/bitness.h"
#include "platform/modules/module_loader.h"
#include "platform/process/system_info.h"
#include "platform/registry/registry_key.h"
#include "platform/text/last_error.h"
#include "platform/text/utf.h"

namespace lld {
namespace {

// Geographical ids where power-off may be switched off entirely.
bool AllowsZeroOffMinimum(std::uint32_t geoId) { return geoId == 39 || geoId == 166 || geoId == 244; }

// An attribute as minutes, or the fallback when absent or out of range.
std::uint16_t MinutesAttribute(MSXML6StoreBSTR& store, const char16_t* name, std::uint16_t fallback) {
  // The fallback serves twice, for a missing attribute and for a value outside 0 to 65535. With a
  // fallback of 4320, a value of 70000 gives 4320, where a bare cast would give 4464.
  int value = store.GetAttributeInt(name, fallback);
  return value >= 0 && value <= 0xFFFF ? static_cast<std::uint16_t>(value) : fallback;
}

}  // namespace

// Both versions start as unknown and stay so when no file is found to read them from. The device
// path is set first because the registry reads below need it.
CMRVBaseLLD::CMRVBaseLLD(const std::string& strDevicePath, ResourceModule resources)
    : m_strDevicePath(strDevicePath),
      m_strTwainDsVersion(kUnknownFileVersion),
      m_strDriverVersion(kUnknownFileVersion),
      m_Resources(resources) {
  // The two bitnesses have separate registry values, so the version read belongs to the data
  // source this process could load.
  const char* twainValue = platform::process_bitness() == platform::Bitness::X64 ? "TWAIN_64_PATH" : "TWAIN_DS_PATH";
  std::string twainPath = ReadDeviceClassValue(twainValue, m_strDevicePath);
  if (!twainPath.empty()) m_strTwainDsVersion = GetFileVersionString(twainPath);
  m_strFriendlyName = ReadDeviceClassValue("FriendlyName", m_strDevicePath);
  m_strHalModel = ReadDeviceClassValue("HAL_MODEL", m_strDevicePath);
  // Only the address of this variable matters: it lies inside this module, so the lookup finds the
  // adapter's own file and not the host program's.
  static const int kInThisModule = 0;
  if (std::optional<std::filesystem::path> self = platform::host_file_containing(&kInThisModule)) {
    m_strDriverVersion = GetFileVersionStringOfHostFile(*self);
  }
}

CMRVBaseLLD::~CMRVBaseLLD() = default;

LLDError CMRVBaseLLD::DoControlCode(std::uint32_t dwControlCode, platform::BSTR /*strIn*/, platform::BSTR* pstrOut,
                                    const void* /*pvBufIn*/, std::size_t /*stSizeIn*/, void* pvBufOut,
                                    std::size_t* pstOutBuffSize) {
  switch (dwControlCode) {
    case LLD_CC_GET_FIRMWARE_VERSION:
      return GetFirmwareVersion(pstrOut);
    case LLD_CC_GET_BACKGROUND_DATA: {
      // The code's contract does not promise a size pointer: check it first.
      if (pstOutBuffSize == nullptr) return LLD_ERR_INVALID_PARAMETER;
      // The size goes through a local copy that is written back on failure too. That is how a
      // caller with too small a buffer learns the size it needs.
      std::size_t capacity = *pstOutBuffSize;
      LLDError result = GetBackgroundData(pvBufOut, &capacity, pstrOut);
      *pstOutBuffSize = capacity;
      return result;
    }
    default:
      return LLD_ERR_NOT_IMPLEMENTED;
  }
}

LLDError CMRVBaseLLD::Read(std::uint8_t*, std::size_t*, platform::BSTR*, std::uint32_t*) {
  return LLD_ERR_NOT_IMPLEMENTED;
}

bool CMRVBaseLLD::ReservedQuery() { return true; }

std::string CMRVBaseLLD::GetLastErrorString(LLDError error) { return GetOEMErrorText(error); }

// Opens the scanner's named semaphore, or creates it with a count of 1 when the name doesn't exist
// yet. Processes that use the same prefix and unit therefore share one lock.
LLDError CMRVBaseLLD::CreateScannerSemaphore(const std::string& strPrefix) {
  std::optional<std::string> unit = SemaphoreUnitPart(m_strDevicePath);
  // The empty substitute only serves the log line below; without a unit nothing is opened.
  std::string name = strPrefix + unit.value_or("");
  if (!unit) {
    // Without an instance part every such path would share one lock.
    KES_LOG_ERROR("OpenScanner failed to create named semaphore - %s", name.c_str());
    return LLD_ERR_OUT_OF_MEMORY;
  }
  // Set before the open, so GetUnit() knows the unit even if the semaphore can't be had.
  m_strUnit = *unit;
  platform::Created<platform::Semaphore> opened = platform::Semaphore::open(name);
  if (opened.error == platform::kErrorFileNotFound || opened.error == platform::kErrorPathNotFound) {
    // A lock object: a holder that dies gives its count back by dying. The
    // object is open to the machine's own user and group only.
    opened = platform::Semaphore::create(1, 1, name, platform::ObjectFlags::kLockObject);
    // Another process may have created the name since the failed open, with rights too narrow for
    // a create. A plain open can still succeed then.
    if (opened.error == platform::kErrorAccessDenied) opened = platform::Semaphore::open(name);
  }
  if (!opened.ok()) {
    KES_LOG_ERROR("OpenScanner failed to create named semaphore - %s", name.c_str());
    return LLD_ERR_OUT_OF_MEMORY;
  }
  m_hSemaphore = std::move(opened.object);
  return LLD_OK;
}

// Creates the semaphore on first use and keeps the handle after a successful wait. A failed wait
// closes it, so the next call starts again with CreateScannerSemaphore.
LLDError CMRVBaseLLD::ReserveSemaphore(std::uint32_t dwTimeoutMs) {
  if (!m_hSemaphore.valid()) {
    LLDError created = CreateScannerSemaphore(m_strSemaphorePrefix);
    if (created != LLD_OK) return created;
  }
  platform::WaitCode waited = common::WaitWithMessagePump(m_hSemaphore, dwTimeoutMs);
  if (waited == platform::kWaitObject0) return LLD_OK;
  // Read before the close, which could overwrite the thread's last error.
  const platform::Win32Error lastError = platform::get_last_error();
  m_hSemaphore.close();
  if (waited == platform::kWaitTimedOut) {
    KES_LOG_ERROR("OpenScanner failed to reserve the semaphore because is in use");
    return LLD_ERR_IN_USE;
  }
  KES_LOG_ERROR("OpenScanner failed to reserve semaphore. GetLastError()=0x%X", static_cast<unsigned>(lastError));
  return LLD_ERR_OUT_OF_MEMORY;
}

// Only the count goes back; the handle stays open for the next ReserveSemaphore. Without a handle
// the result is false.
bool CMRVBaseLLD::ReleaseScannerSemaphore() {
  return m_hSemaphore.valid() && m_hSemaphore.release(1) == platform::kErrorSuccess;
}

// Writes *pOut only on success, and the caller then owns the string and must free it.
bool CMRVBaseLLD::GetXMLfromResources(ResourceModule module, platform::BSTR* pOut, int nResourceId) {
  if (pOut == nullptr) return false;
  std::optional<std::u16string> text = LoadXmlResource(module, nResourceId);
  if (!text) return false;
  platform::BSTR copy = platform::SysAllocStringLen(text->data(), static_cast<std::uint32_t>(text->size()));
  if (copy == nullptr) return false;
  *pOut = copy;
  return true;
}

LLDError CMRVBaseLLD::GetFirmwareVersion(platform::BSTR* pstrOut) {
  LLDError result = LLD_OK;
  KES_TRACE_METHOD(trace, "GetFirmwareVersion");
  // The trace holds the address of result, so each exit stores its code there before returning.
  // Declared before the trace, result also outlives it.
  if (trace) trace->SetReturnInt(&result, "pstrOut = 0x%p", static_cast<void*>(pstrOut));
  if (pstrOut == nullptr) {
    result = LLD_ERR_INVALID_PARAMETER;
    return result;
  }
  std::optional<platform::Bstr> version = platform::Bstr::from_utf8(m_strFirmwareVersion);
  if (!version) {
    result = LLD_ERR_OUT_OF_MEMORY;
    return result;
  }
  *pstrOut = version->release();
  return result;
}

LLDError CMRVBaseLLD::GetBackgroundData(void* pvBufOut, std::size_t* pstOutBuffSize, platform::BSTR* pstrOut) {
  LLDError result = LLD_OK;
  KES_TRACE_METHOD(trace, "GetBackgroundData");
  if (trace) {
    trace->SetReturnInt(&result, "pOut = 0x%p, *pstOutBuffSize = %zu", pvBufOut,
                        pstOutBuffSize != nullptr ? *pstOutBuffSize : 0);
  }
  // Tested before the arguments, so without a captured background even null pointers give
  // LLD_ERR_WRONG_SEQUENCE.
  if (m_BackgroundMeta.is_null() || m_Background.empty()) {
    KES_LOG_ERROR("GetBackgroundData failed because ");
    result = LLD_ERR_WRONG_SEQUENCE;
    return result;
  }
  if (pvBufOut == nullptr || pstOutBuffSize == nullptr || pstrOut == nullptr) {
    result = LLD_ERR_INVALID_PARAMETER;
    return result;
  }
  // For 4000 bytes and a capacity of 1000, the call fails and sets the size to 4000. Asking for
  // the size still takes a non-null buffer, since null was refused above.
  if (*pstOutBuffSize < m_Background.size()) {
    *pstOutBuffSize = m_Background.size();
    KES_LOG_ERROR("GetBackgroundData failed because ");
    result = LLD_ERR_INVALID_PARAMETER;
    return result;
  }
  // Allocated before any output is written, so running out of memory leaves the caller's buffer,
  // size and string as they were.
  platform::BSTR meta = platform::SysAllocStringLen(m_BackgroundMeta.get(), m_BackgroundMeta.length());
  if (meta == nullptr) {
    result = LLD_ERR_OUT_OF_MEMORY;
    return result;
  }
  *pstOutBuffSize = m_Background.size();
  std::memcpy(pvBufOut, m_Background.data(), m_Background.size());
  *pstrOut = meta;
  return result;
}

// Bytes and metadata are replaced together, so they belong to the same capture. If either is
// empty, GetBackgroundData reports that there is none.
void CMRVBaseLLD::SetBackgroundData(std::vector<std::uint8_t> bytes, platform::Bstr metadata) {
  m_Background = std::move(bytes);
  m_BackgroundMeta = std::move(metadata);
}

std::uint32_t CMRVBaseLLD::GetPowerTimeoutLimits() {
  platform::Bstr xml;
  if (!GetXMLfromResources(m_Resources, xml.put(), kSupportedSettingsResource)) return 0;
  std::uint32_t flags = 0;
  // Starting from the limits in force keeps the values of a time-out the XML doesn't list.
  PowerTimeoutLimits limits = GetPowerLimits();
  MSXML6StoreBSTR store;
  if (store.LoadXML(xml.get())) {
    if (store.SelectNode(u"//HardwareSettings/OffTimeout/Range/Value")) {
      // The XML gives only the off maximum; the minimum depends on the region and the default is
      // fixed.
      limits.offMinimum = AllowsZeroOffMinimum(platform::system_geo_id()) ? 0 : 30;
      limits.offDefault = 240;
      limits.offMaximum = MinutesAttribute(store, u"Maximum", 4320);
      flags |= 1;
    }
    // The leading // searches from the document root, so the node selected above doesn't narrow
    // this search.
    if (store.SelectNode(u"//HardwareSettings/SleepTimeout/Range/Value")) {
      limits.sleepMinimum = MinutesAttribute(store, u"Minimum", 0);
      limits.sleepMaximum = MinutesAttribute(store, u"Maximum", 240);
      limits.sleepDefault = MinutesAttribute(store, u"Default", 15);
      flags |= 2;
    }
  }
  platform::RegistryKey sleepKey;
  // Registry values override the XML's sleep range, and apply even when the XML has none; the
  // flags don't show this.
  if (!m_strHalModel.empty() &&
      platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
          .open("Software\\Kestrelon\\" + m_strHalModel + "\\SleepTime",
                platform::kKeyQueryValue | platform::kKeyWow64_32Key, sleepKey) == platform::kErrorSuccess) {
    std::uint32_t maximum = 0;
    std::uint32_t minimum = 0;
    // The pair is taken whole or not at all. The order and the upper bound also make both casts
    // below lossless.
    if (sleepKey.get_dword("Max", maximum) == platform::kErrorSuccess &&
        sleepKey.get_dword("Min", minimum) == platform::kErrorSuccess && minimum <= maximum && maximum <= 0xFFFF) {
      limits.sleepMaximum = static_cast<std::uint16_t>(maximum);
      limits.sleepMinimum = static_cast<std::uint16_t>(minimum);
    }
  }
  // The registry may have moved the range away from the default. A default of 15 becomes 20 for a
  // range of 20 to 60, and 10 for 1 to 10.
  if (limits.sleepDefault < limits.sleepMinimum) limits.sleepDefault = limits.sleepMinimum;
  if (limits.sleepDefault > limits.sleepMaximum) limits.sleepDefault = limits.sleepMaximum;
  SetPowerLimits(limits);
  return flags;
}

}  // namespace lld
