// The scanner object's life, its lock rule, session notices and the
// background object's own connect and disconnect.
#include "hal/scanner/scanner_base.h"

#include "hal/interface/mrvhal_codes.h"
#include "hal/scanner/bstr_text.h"
#include "hal/scanner/xml_load.h"
#include "lld/util/lld_errors.h"
#include "platform/com/class_registry.h"
#include "platform/process/session.h"
#include "platform/text/utf.h"

namespace hal {

using platform::E_FAIL;
using platform::E_INVALIDARG;
using platform::S_OK;

// Opens, locks, unlocks and closes one device through the LLD adapter. The constructor only logs a
// failed bind, so the object exists either way and later calls test bound() before using the
// adapter. Lock state, client PID and device handle change under m_csLock, which has to be
// recursive: CloseDevice and the lock calls run ForgetLastRaster, which takes it again. Connect
// opens the handle that the other calls pass to the adapter, and CloseDevice undoes both lock and
// open for Disconnect and the destructor.
CMRVHALScannerBase::CMRVHALScannerBase(IHALScannerParent* pParent, BusyFlag& busy, std::string strSymbolicName,
                                       std::string strLLDName, std::string strFirmwareUpdater, bool bBackground)
    : m_pParent(pParent),
      m_Busy(busy),
      m_strSymbolicName(std::move(strSymbolicName)),
      m_strLLDName(std::move(strLLDName)),
      m_strFirmwareUpdater(std::move(strFirmwareUpdater)),
      m_bBackground(bBackground) {
  platform::CoFreeUnusedLibraries();
  KES_LOG_INFO("Attempting to load LLD named %s", m_strLLDName.c_str());
  LldAdapter::BindResult bound = m_Adapter.Bind(m_strLLDName);
  switch (bound.failure) {
    case LldAdapter::BindFailure::kNone:
      break;
    case LldAdapter::BindFailure::kLibrary:
      KES_LOG_ERROR("Failed to Load LLD Name: %s, GetLastError=0x%08X", m_strLLDName.c_str(), bound.error);
      break;
    case LldAdapter::BindFailure::kControlExport:
      KES_LOG_ERROR("Failed to import Control function, GetLastError=0x%08X", bound.error);
      break;
    case LldAdapter::BindFailure::kReadExport:
      KES_LOG_ERROR("Failed to import Read function, GetLastError=0x%08X", bound.error);
      break;
  }
  m_pOperationStore = std::make_unique<common::MSXML6StoreSTL>();
  m_pResultStore = std::make_unique<common::MSXML6StoreSTL>();
}

CMRVHALScannerBase::~CMRVHALScannerBase() {
  // Mappings still in the map here were not released earlier, so each is named in the log before
  // it is closed.
  for (auto& [name, mapping] : m_mapMMFiles) {
    KES_LOG_WARN("Closing orphaned MMFile: %s", name.c_str());
    mapping.close();
  }
  m_mapMMFiles.clear();
  m_pRasterBlocks = nullptr;
  m_pOperationStore.reset();
  m_pResultStore.reset();
  std::lock_guard lock(m_csLock);
  // Has to come before Unbind, because the unlock and close codes still go through the adapter. No
  // closing notice is sent on this path.
  CloseDevice(false);
  m_Adapter.Unbind();
}

// Empties both raster slots and the metadata slot, which drops this object's references to the
// buffers, and makes slot 0 the next to be replaced.
void CMRVHALScannerBase::ForgetLastRaster() {
  std::lock_guard lock(m_csLock);
  m_KeptRasters = {};
  m_nOlderRaster = 0;
  m_KeptMeta = {};
}

// The exchanges clear each flag as they test it, so a second call finds nothing to do and returns
// true. A failed unlock is logged but does not change the result; only a failed close returns
// false.
bool CMRVHALScannerBase::CloseDevice(bool notice) {
  platform::Bstr error;
  ForgetLastRaster();
  // The unlock comes before the close, while m_hDevice still holds the handle; the close below
  // sets it to 0.
  if (m_bLocked.exchange(false)) {
    m_Busy.ClearIfOwner(m_lClientPID.load());
    KES_LOG_INFO("Attempting to close the scanner: %s", m_strSymbolicName.c_str());
    if (!m_Adapter.Control(m_hDevice.load(), lld::LLD_CC_UNLOCK_SCANNER, nullptr, nullptr, nullptr, 0, nullptr,
                           nullptr, error)) {
      KES_LOG_ERROR("Failed to unlock scanner");
    }
    m_deadClientStop.Disarm();
  }
  bool closed = true;
  if (m_bConnected.exchange(false)) {
    KES_LOG_INFO("Attempting to close the scanner: %s", m_strSymbolicName.c_str());
    lld::LldHandle handle = m_hDevice.exchange(0);
    // Uses the local copy of the handle, since the member is already 0. The notice's result is
    // ignored and the close follows in either case.
    if (notice && handle != 0) {
      std::uint32_t event = lld::LLD_SESSION_DEVICE_CLOSING;
      m_Adapter.Control(handle, lld::LLD_CC_SESSION_STATE_CHANGED, nullptr, nullptr, &event, sizeof event, nullptr,
                        nullptr, error);
    }
    if (!m_Adapter.Control(handle, lld::LLD_CC_CLOSE_DEVICE, nullptr, nullptr, nullptr, 0, nullptr, nullptr, error)) {
      KES_LOG_ERROR("Failed to disconnect scanner: \"%s\"", Utf8Of(error).c_str());
      closed = false;
    }
  }
  return closed;
}

// Tests in a fixed order: no adapter fails, an object already locked succeeds without an adapter
// call, a client outside the console session gets kHalBusy, and only then is the adapter asked.
// Because the locked test comes first, a repeated lock succeeds even after the console has moved
// to another session.
HRESULT CMRVHALScannerBase::raw_LockScanner(std::int32_t lPID, std::int32_t* lpStatus, std::uint32_t dwTimeout) {
  if (lPID == 0 || lpStatus == nullptr) return E_INVALIDARG;
  std::lock_guard lock(m_csLock);
  // Past the argument check the status is 0 on every path, so only the HRESULT tells the outcome.
  HRESULT hr = E_FAIL;
  *lpStatus = 0;
  if (!m_Adapter.bound()) {
    hr = E_FAIL;
  } else if (m_bLocked.load()) {
    hr = S_OK;
    // If PID 100 held the lock and 200 now calls, 100's kept buffers are dropped before 200
    // becomes the client; the same PID keeps its buffers.
    if (m_lClientPID.load() != lPID) ForgetLastRaster();
    m_lClientPID = lPID;
  } else if (platform::active_console_session() != m_dwClientSession.load()) {
    // For example, a client in session 2 is refused while session 1 is at the console. The adapter
    // is not called.
    hr = kHalBusy;
  } else {
    platform::Bstr error;
    bool locked = m_Adapter.Control(m_hDevice.load(), lld::LLD_CC_LOCK_SCANNER, nullptr, nullptr, &dwTimeout,
                                    sizeof dwTimeout, nullptr, nullptr, error);
    m_bLocked = locked;
    if (locked) {
      hr = S_OK;
      m_lClientPID = lPID;
    } else {
      // Only LLD_ERR_IN_USE is reported as busy; another code, or error text without a readable
      // one, becomes E_FAIL.
      hr = ErrorCodeOf(error, 0) == lld::LLD_ERR_IN_USE ? kHalBusy : E_FAIL;
    }
  }
  // Runs after m_lClientPID is set, and also for a repeated lock.
  if (hr == S_OK) m_deadClientStop.Arm();
  KES_LOG_INFO("LockScanner Exit. lpStatus = [0x%08X]", static_cast<std::uint32_t>(*lpStatus));
  return hr;
}

// Unlocking an object that is not locked succeeds, but without an adapter the result is E_FAIL.
// The kept buffers are dropped in both cases.
HRESULT CMRVHALScannerBase::raw_UnlockScanner(std::int32_t* lpStatus) {
  if (lpStatus == nullptr) return E_INVALIDARG;
  std::lock_guard lock(m_csLock);
  HRESULT hr = E_FAIL;
  *lpStatus = 0;
  ForgetLastRaster();
  if (m_Adapter.bound()) {
    if (m_bLocked.load()) {
      m_Busy.ClearIfOwner(m_lClientPID.load());
      platform::Bstr error;
      hr = m_Adapter.Control(m_hDevice.load(), lld::LLD_CC_UNLOCK_SCANNER, nullptr, nullptr, nullptr, 0, nullptr,
                             nullptr, error)
               ? S_OK
               : E_FAIL;
      // Cleared whatever the adapter answered: after a refused unlock this call returns E_FAIL,
      // and the next one returns S_OK without asking the adapter.
      m_bLocked = false;
      m_deadClientStop.Disarm();
    } else {
      hr = S_OK;
    }
  }
  return hr;
}

// With no adapter or no open device there is nobody to tell, which counts as success.
// kHalAdapterFailed therefore means that the adapter itself refused the event.
HRESULT CMRVHALScannerBase::SessionStateChanged(std::uint32_t dwEventType) {
  if (!m_Adapter.bound()) return S_OK;
  std::lock_guard lock(m_csLock);
  lld::LldHandle handle = m_hDevice.load();
  if (handle == 0) return S_OK;
  platform::Bstr error;
  if (m_Adapter.Control(handle, lld::LLD_CC_SESSION_STATE_CHANGED, nullptr, nullptr, &dwEventType,
                        sizeof dwEventType, nullptr, nullptr, error)) {
    return S_OK;
  }
  KES_LOG_ERROR("ccSessionStateChanged Failed: \"%s\"", error.is_null() ? "NULL" : Utf8Of(error).c_str());
  return kHalAdapterFailed;
}

// Opens the device only when it is not yet connected and m_bModelScanner is set; otherwise it just
// returns the current state, so repeated calls do not open a second handle.
bool CMRVHALScannerBase::Connect() {
  std::lock_guard lock(m_csLock);
  // Without an adapter there is nothing to open (it may also have been given up).
  if (!m_Adapter.bound()) return false;
  if (!m_bConnected.load() && m_bModelScanner) {
    platform::Bstr name = platform::Bstr::from_utf8(m_strSymbolicName).value_or(platform::Bstr());
    lld::LldHandle handle = 0;
    std::uint32_t size = sizeof handle;
    platform::Bstr error;
    // Success with a zero handle counts as a failed open, since 0 stands for no device elsewhere
    // in this class. m_hDevice is written only for a real handle.
    bool opened = m_Adapter.Control(0, lld::LLD_CC_OPEN_DEVICE, name.get(), nullptr, nullptr, 0, &handle, &size,
                                    error) &&
                  handle != 0;
    if (opened) m_hDevice = handle;
    m_bConnected = opened;
  }
  return m_bConnected.load();
}

// Unlike the destructor, this asks for the closing notice. The handle is 0 afterwards even if the
// close failed.
void CMRVHALScannerBase::Disconnect() {
  std::lock_guard lock(m_csLock);
  if (m_bConnected.load() && m_bModelScanner) CloseDevice(true);
}

// Reads /Result/ErrorCode from the adapter's error XML: a value of 12 there returns 12. Empty
// text, XML that does not load and a missing code each give the fallback.
std::int32_t CMRVHALScannerBase::ErrorCodeOf(const platform::Bstr& error_xml, std::int32_t fallback) {
  std::string text = Utf8Of(error_xml);
  if (text.empty()) return fallback;
  common::MSXML6StoreSTL store;
  if (!LoadXmlText(store, text)) return fallback;
  return store.GetTextInt("/Result/ErrorCode", fallback);
}

}  // namespace hal
