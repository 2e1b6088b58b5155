// Loading, binding, selection and initialisation of the OEM library, its
// reference counts, and the error mapping after every failed call.
#include "lld/oem/tavrium_oem.h"

#include <cstring>

#include "common/logging/func_trace.h"
#include "lld/oem/device_selection.h"
#include "lld/oem/oem_error_map.h"
#include "lld/util/device_class_key.h"
#include "lld/util/device_on_event.h"
#include "platform/clock/clock.h"
#include "platform/files/known_folders.h"
#include "platform/text/last_error.h"

namespace lld {

CTavriumOEM g_TavriumOEMScanner;

namespace {

// The OEM error that stands for "the device is gone" when button reads fail.
constexpr std::int32_t kOemErrorNoDevice = 2023;
// PollButtons stores this code in place of kOemErrorNoDevice; both map to LLD_ERR_CONNECT.
constexpr std::int32_t kOemErrorNotConnected = 2019;
// GetScannerStatusEx answers a status number below this, an error code above.
constexpr std::uint32_t kFirstOemErrorCode = 2000;
// The flags byte holds the pressed bit, the long-press bit and, in its low six bits, a button
// count: 0xC2 is a long press with two buttons.
constexpr std::uint8_t kPressedFlag = 0x80;
constexpr std::uint8_t kLongPressFlag = 0x40;
constexpr std::uint8_t kButtonCountMask = 0x3F;
// Caps how many button bytes PollButtons reads from the record, whatever count the flags give.
constexpr std::uint8_t kMaxButtons = 5;

}  // namespace

CTavriumOEM::CTavriumOEM()
    : m_strSystemFolder(platform::known_folder_path(platform::KnownFolder::System)),
      m_TickSource(platform::tick_count) {
  // The debounce interval is measured from construction until a job end or a debounced poll
  // restarts it.
  m_dwDebounceStart.store(m_TickSource());
}

CTavriumOEM::~CTavriumOEM() {
  // No engine lock here: this runs while the adapter module is unloaded, with
  // the module loader's lock held, and no thread may still be inside the
  // adapter; loads take the two locks the other way round.
  if (Pin() == nullptr) {
    // The count can be above zero with no library loaded, for example after a forced UnloadLLD,
    // which frees the library but keeps the count.
    if (m_lLoadCount.load() > 0) --m_lLoadCount;
    return;
  }
  DropEngineInit();
  std::int32_t before = m_lLoadCount.load();
  // A count of 1 or less means the last user is leaving, so the driver is ended before its module
  // goes. With a higher count only the number drops.
  if (before == 1 || before - 1 < 0) {
    Terminate();
    FreeLibrary();
  }
  m_lLoadCount.store(before > 0 ? before - 1 : 0);
}

// Hands out a shared reference, or null when no library is loaded. A caller keeps its copy for as
// long as it uses the exports: their addresses are valid only while the module is loaded, and
// FreeLibrary may run on another thread in between.
OemLibraryPin CTavriumOEM::Pin() const {
  std::lock_guard<std::mutex> lock(m_LibraryMutex);
  return m_Library;
}

void CTavriumOEM::FreeLibrary() {
  // Declared outside the inner blocks so that the last reference is dropped after both mutexes are
  // released. Unloading a module runs its own code, which should not happen under these locks.
  OemLibraryPin dropped;
  {
    std::lock_guard<std::mutex> lock(m_LibraryMutex);
    dropped.swap(m_Library);
  }
  {
    // The next library selects whichever device loads it.
    std::lock_guard<std::mutex> turns(m_TurnMutex);
    m_strTurnDevice.clear();
  }
  // The module is freed here, or by the last thread still inside it.
}

// Undoes one Initialize; the count stops at zero. At zero the button setup is forgotten too, so
// the next PollButtons runs InitButtons again.
void CTavriumOEM::DropEngineInit() {
  std::int32_t count = m_lEngineInitCount.load();
  if (count > 0) --count;
  m_lEngineInitCount.store(count);
  if (count == 0) m_bButtonsInitialized.store(false);
}

// For use after a library call has failed. The status query may find nothing wrong, and LLD_OK
// would then stand beside a false return; the generic error takes its place.
void CTavriumOEM::FailWithLibraryError() {
  UpdateLastError();
  if (m_lLastLLDError.load() == LLD_OK) m_lLastLLDError.store(LLD_ERR_GENERIC);
}

void CTavriumOEM::SetDebounce(bool bEnabled, std::uint32_t dwIntervalMs) {
  m_bDebounceEnabled.store(bEnabled);
  m_dwDebounceInterval.store(dwIntervalMs);
}

// The next debounced PollPaperPresent that finds paper consumes the flag, hides that paper and
// starts the interval anew from that moment.
void CTavriumOEM::MarkJobEnded(std::uint32_t dwIntervalMs) {
  m_bJobEnded.store(true);
  m_dwDebounceStart.store(m_TickSource());
  m_dwDebounceInterval.store(dwIntervalMs);
}

// With a library already loaded this only adds a reference; otherwise it chooses a selection,
// loads and binds the module and brings the scanner up. Each success adds one to the load count
// unless bKeepCount is set. UnloadLLD takes one off again.
bool CTavriumOEM::LoadLLD(const std::string& strUniqueScannerName, const std::string& strLibraryFileName,
                          std::uint32_t dwVendorId, std::uint32_t dwProductId, bool bRearGamma, bool bKeepCount) {
  bool result = false;
  KES_TRACE_METHOD(trace, "LoadLLD");
  if (trace) trace->SetReturnBool(&result, "strUniqueScannerName = %s", strUniqueScannerName.c_str());
  std::lock_guard<std::recursive_mutex> lock(m_EngineLock);
  const std::int32_t countAtEntry = m_lLoadCount.load();

  const std::string registrySerial = ReadSerialNumber(strUniqueScannerName);
  // These members are set before the load because PrimarySelection and SelectDeviceBySerial build
  // their strings from the ids stored here.
  m_bRearGamma.store(bRearGamma);
  m_strLibraryFileName = strLibraryFileName;
  m_dwVendorId = dwVendorId;
  m_dwProductId = dwProductId;
  m_strDevicePath = strUniqueScannerName;
  const std::string unitPart = SelectionUnitPart(strUniqueScannerName).value_or("");
  m_strUnitPart = UpperAscii(unitPart);

  // A pending reload drops the old library first, so the code below finds none and makes a fresh
  // load. Terminate has to come before FreeLibrary, as it calls into the module.
  if (Pin() != nullptr && m_bReloadNeeded.load()) {
    DropEngineInit();
    Terminate();
    FreeLibrary();
    m_bReloadNeeded.store(false);
  }

  if (Pin() != nullptr) {
    ++m_lLoadCount;
    result = true;
  } else if (!IsDeviceOnEventSet(strUniqueScannerName)) {
    KES_LOG_ERROR("LoadLLD failed because the device %s is not attached", strUniqueScannerName.c_str());
    FailWith(LLD_ERR_CONNECT);
  } else {
    // The library finds the libraries it loads by name through the module
    // search list, which holds the system folder: no need to change the
    // process-wide current directory under other threads.
    std::optional<std::string> selection = PrimarySelection(strUniqueScannerName, registrySerial, unitPart);
    const std::string fullPath = m_strSystemFolder + "\\" + strLibraryFileName;
    if (!selection) {
      KES_LOG_ERROR("LoadLLD failed because the serial number of %s is not usable", strUniqueScannerName.c_str());
      FailWith(LLD_ERR_CONNECT);
    } else if (!LoadTavriumDLL(fullPath)) {
      KES_LOG_ERROR("LoadLLD failed because %s could not be loaded. GetLastError returns %d", fullPath.c_str(),
                    static_cast<int>(platform::get_last_error()));
      FailWith(LLD_ERR_CONNECT);
    } else {
      OemLibraryPin library = Pin();
      result = SelectAndInitialize(*library, *selection, registrySerial, unitPart);
      if (result) {
        // The device is noted under m_TurnMutex, the lock under which FreeLibrary clears it.
        std::lock_guard<std::mutex> turns(m_TurnMutex);
        m_strTurnDevice = strUniqueScannerName;
      } else {
        KES_LOG_ERROR("LoadLLD failed because some of the LLD functions are missing");
        // This clears the member only. The local pin still holds the module, which can go once
        // that pin leaves scope at the end of this block.
        FreeLibrary();
      }
    }
    if (result) ++m_lLoadCount;
  }
  // Takes back the increment made above, for callers that do not want this load counted.
  if (bKeepCount) m_lLoadCount.store(countAtEntry);
  return result;
}

// A colon in the serial text marks a network device. "AB12" gives a "usb:" selection from the ids,
// while "00:11:22" leads to a "tcpip:" selection from the address in the registry. Nullopt means
// that the serial or address was empty or unusable.
std::optional<std::string> CTavriumOEM::PrimarySelection(const std::string& strDevicePath,
                                                         const std::string& registrySerial,
                                                         const std::string& unitPart) {
  const std::string serialText = UpperAscii(registrySerial.empty() ? unitPart : registrySerial);
  return serialText.find(':') == std::string::npos ? UsbSelectionString(m_dwVendorId, m_dwProductId, serialText)
                                                   : NetworkSelectionString(ReadNetworkAddress(strDevicePath));
}

// Brings the library up in three steps: select the device, initialise the driver, initialise the
// scanner. Failure of the second or third step starts the retry stages. On true the driver and
// scanner are up; on false the last error is set, and the caller frees the library.
bool CTavriumOEM::SelectAndInitialize(const LoadedOemLibrary& library, const std::string& selection,
                                      const std::string& registrySerial, const std::string& unitPart) {
  const TavriumExports& x = library.exports;
  if (x.SelectDevice(selection.c_str()) == 0) {
    FailWithLibraryError();
    return false;
  }
  const std::array<SelectionStage, 4> stages = SelectionStages(registrySerial, unitPart);
  // When the first driver start fails, each stage selects again with another form of the serial
  // and retries the driver, up to the first that works.
  if (x.InitializeDriver() == 0) {
    bool driverUp = false;
    for (const SelectionStage& stage : stages) {
      if (SelectDeviceBySerial(stage.serial, stage.strip)) {
        driverUp = true;
        break;
      }
    }
    if (!driverUp) {
      // The error is fetched before Terminate, while the library can still be asked about the
      // failure.
      FailWithLibraryError();
      Terminate();
      return false;
    }
  }
  if (x.InitializeScanner() != 0) return true;
  // The scanner retries stop at the first stage that brings the scanner up,
  // as the driver retries do: initialising a running scanner again gains
  // nothing and could turn its success into a failure.
  Terminate();
  bool first = true;
  for (const SelectionStage& stage : stages) {
    // The first stage follows the Terminate above. Later stages may have left the driver running
    // after a scanner failure and need their own.
    if (!first) Terminate();
    first = false;
    if (SelectDeviceBySerial(stage.serial, stage.strip) && x.InitializeScanner() != 0) return true;
  }
  FailWithLibraryError();
  Terminate();
  return false;
}

// On success the device is selected and the driver is initialised as well. A false return sets no
// error; the caller fetches it once its stages are used up.
bool CTavriumOEM::SelectDeviceBySerial(const std::string& strSerial, bool bStrip) {
  OemLibraryPin library = Pin();
  if (library == nullptr || library->exports.SelectDevice == nullptr) return false;
  std::optional<std::string> selection = UsbSelectionString(m_dwVendorId, m_dwProductId, strSerial);
  // Stripping can shorten the serial, so that "A100" is offered as "A1".
  if (selection && bStrip) selection = StripSelectionString(std::move(*selection));
  if (!selection) return false;
  if (library->exports.SelectDevice(selection->c_str()) == 0) return false;
  return library->exports.InitializeDriver() != 0;
}

bool CTavriumOEM::LoadTavriumDLL(const std::string& strFullPath) {
  bool result = false;
  KES_TRACE_METHOD(trace, "LoadTavriumDLL");
  if (trace) trace->SetReturnBool(&result, "%s", strFullPath.c_str());
  platform::ModuleError error;
  std::optional<platform::Library> module = platform::Library::load(strFullPath, &error);
  if (!module) {
    // LoadLLD reads the last error again for its own log line, so the loader's code is stored
    // where that call finds it.
    platform::set_last_error(error.code);
    KES_LOG_ERROR("LoadLLD failed because %s could not be loaded. GetLastError returns %d", strFullPath.c_str(),
                  static_cast<int>(error.code));
    return result;
  }
  TavriumExports exports;
  std::string missing;
  if (!BindTavriumExports(*module, exports, &missing)) {
    platform::set_last_error(platform::kErrorProcNotFound);
    KES_LOG_ERROR("LoadLLD failed because some of the LLD functions are missing");
    return result;  // the module is freed as it goes out of scope
  }
  // Module and table go into one shared object, so the bound addresses last exactly as long as the
  // module they point into.
  auto loaded = std::make_shared<const LoadedOemLibrary>(LoadedOemLibrary{std::move(*module), exports});
  {
    std::lock_guard<std::mutex> lock(m_LibraryMutex);
    // The library is published only once it is fully bound. Another thread's Pin gets either null
    // or a complete table.
    m_Library = std::move(loaded);
  }
  result = true;
  return result;
}

std::string CTavriumOEM::ReadSerialNumber(const std::string& strDevicePath) {
  std::string serial = ReadDeviceClassString("SerialNumber", strDevicePath).value_or("");
  // The serial is cut at its first '_' and then at its first blank: "AB12_3" gives "AB12", and "AB
  // 12_3" gives "AB". A missing registry value gives an empty string, for which the unit part of
  // the device path stands in.
  serial = serial.substr(0, serial.find('_'));
  return serial.substr(0, serial.find(' '));
}

std::string CTavriumOEM::ReadNetworkAddress(const std::string& strDevicePath) {
  return ReadDeviceClassString("Net_IPAddress", strDevicePath).value_or("");
}

// Makes no call into the library, which LoadLLD has already brought up. It counts one more engine
// user, and UnloadLLD drops one through DropEngineInit.
bool CTavriumOEM::Initialize() {
  bool result = false;
  KES_TRACE_METHOD(trace, "CTavriumOEM::Initialize");
  if (trace) trace->SetReturnBool(&result, nullptr);
  if (Pin() == nullptr) {
    FailWith(LLD_ERR_CONNECT);
    return result;
  }
  // Only the first user resets the page and button state; a later one must not disturb a page in
  // progress.
  if (m_lEngineInitCount.load() == 0) {
    m_bPageInProgress.store(false);
    m_bButtonsInitialized.store(false);
  }
  ++m_lEngineInitCount;
  result = true;
  return result;
}

// Drops one engine user and one load reference. The library goes when the last reference does: a
// count of 2 becomes 1 and keeps it, a count of 1 frees it. With bForce it is freed at once.
bool CTavriumOEM::UnloadLLD(bool bForce) {
  std::lock_guard<std::recursive_mutex> lock(m_EngineLock);
  const std::int32_t before = m_lLoadCount.load();
  if (Pin() == nullptr) {
    if (before > 0) m_lLoadCount.store(before - 1);
    return true;
  }
  DropEngineInit();
  const std::int32_t after = before - 1;
  if (after <= 0 || bForce) {
    Terminate();
    FreeLibrary();
  }
  // A forced unload keeps the count as it was, since the holders of those references have not
  // released them.
  m_lLoadCount.store(bForce ? before : (after > 0 ? after : 0));
  return true;
}

// Replaces the loaded library without changing the load count. The engine lock is recursive, which
// lets UnloadLLD and LoadLLD take it again in here.
bool CTavriumOEM::ReloadLLD(const std::string& strUniqueScannerName, const std::string& strLibraryFileName,
                            std::uint32_t dwVendorId, std::uint32_t dwProductId, bool bRearGamma) {
  std::lock_guard<std::recursive_mutex> lock(m_EngineLock);
  if (Pin() == nullptr) return true;
  const std::int32_t saved = m_lLoadCount.load();
  // With a count of 1 the unforced unload is sure to free the library, however many references
  // there are. The real count is put back below.
  m_lLoadCount.store(1);
  UnloadLLD(false);
  LoadLLD(strUniqueScannerName, strLibraryFileName, dwVendorId, dwProductId, bRearGamma, false);
  // Makes up for the engine user that UnloadLLD dropped.
  Initialize();
  m_lLoadCount.store(saved);
  m_bReloadNeeded.store(false);
  return true;
}

// Does nothing without a library. It has to run before FreeLibrary, after which there is no export
// left to call.
bool CTavriumOEM::Terminate() {
  if (OemLibraryPin library = Pin()) library->exports.TerminateDriver();
  return true;
}

// Ends the unit by cancelling, where the library has DoCancel, and then stopping the scan. If the
// cancel fails with a real error, the method returns early: the page stays marked as in progress
// and StopScan is not called.
bool CTavriumOEM::ReleaseUnit() {
  OemLibraryPin library = Pin();
  if (library == nullptr) {
    m_bPageInProgress.store(false);
    FailWith(LLD_ERR_CONNECT);
    return false;
  }
  m_bJobEnded.store(false);
  if (library->exports.DoCancel != nullptr && library->exports.DoCancel() == 0) {
    // A cancel that fails while the library reports nothing wrong still ends the unit.
    UpdateLastError();
    if (m_lLastLLDError.load() != LLD_OK) return false;
  }
  m_bPageInProgress.store(false);
  library->exports.StopScan();
  return true;
}

bool CTavriumOEM::MediaCheck(std::unique_lock<std::recursive_mutex> held, std::uint8_t& byStatus) {
  // `held` is the caller's engine lock; it is left on every return.
  const std::unique_lock<std::recursive_mutex> engine = std::move(held);
  // The caller sees 0xFF when no library is loaded.
  byStatus = 0xFF;
  OemLibraryPin library = Pin();
  if (library == nullptr) {
    FailWith(LLD_ERR_CONNECT);
    return false;
  }
  if (library->exports.GetADFStatus == nullptr) {
    // A library without GetADFStatus is answered with 1, the bit that PollPaperPresent reads as
    // paper present.
    byStatus = 1;
    return true;
  }
  if (library->exports.GetADFStatus(&byStatus) == 0) {
    FailWithLibraryError();
    return false;
  }
  return true;
}

bool CTavriumOEM::PollPaperPresent(bool& bPresent) {
  std::lock_guard<std::recursive_mutex> lock(m_EngineLock);
  bPresent = false;
  OemLibraryPin library = Pin();
  if (library == nullptr) {
    FailWith(LLD_ERR_CONNECT);
    return false;
  }
  if (library->exports.GetADFStatus != nullptr) {
    std::uint8_t status = 0;
    if (library->exports.GetADFStatus(&status) == 0) {
      FailWithLibraryError();
      return false;
    }
    // Bit 0 of the status is the paper bit; the other bits are ignored here.
    bPresent = (status & 1) != 0;
  } else {
    bPresent = true;
  }
  // Debouncing hides paper for a while after a job ends. With a start of 1000 and an interval of
  // 500, paper seen at 1400 is reported as absent and at 1500 as present.
  if (m_bDebounceEnabled.load() && bPresent) {
    const std::uint32_t now = m_TickSource();
    // exchange reads and clears the flag in one step, so one job end restarts the interval once.
    if (m_bJobEnded.exchange(false)) {
      bPresent = false;
      m_dwDebounceStart.store(now);
    } else {
      const std::uint32_t start = m_dwDebounceStart.load();
      // A tick value below the start, as after the counter wraps, would make the unsigned
      // difference huge. The first test catches that, and the paper is then reported.
      if (now >= start && now - start < m_dwDebounceInterval.load()) bPresent = false;
    }
  }
  return true;
}

bool CTavriumOEM::LampControl(bool bOn) {
  OemLibraryPin library = Pin();
  if (library == nullptr) {
    FailWith(LLD_ERR_CONNECT);
    return false;
  }
  // Both lamp exports are optional, so the one chosen may be null.
  auto lamp = bOn ? library->exports.LampOn : library->exports.LampOff;
  if (lamp == nullptr) {
    FailWith(LLD_ERR_NOT_IMPLEMENTED);
    return false;
  }
  if (lamp() == 0) {
    FailWithLibraryError();
    return false;
  }
  return true;
}

bool CTavriumOEM::SetWindow(const OEM_WindowDescription& window) {
  OemLibraryPin library = Pin();
  if (library == nullptr) {
    FailWith(LLD_ERR_CONNECT);
    return false;
  }
  // The changes below go into this copy, while m_Window keeps the window just as the caller gave
  // it.
  OEM_WindowDescription local = window;
  {
    std::lock_guard<std::recursive_mutex> lock(m_EngineLock);
    m_Window = window;
  }
  // The flatbed method scans no background lines ahead of the page.
  if (local.scan_parameter.ScanMethod == 0) local.scan_parameter.byBackgroundLines = 0;
  if (library->exports.SetScanParameter(&local.scan_parameter) != 0) return true;
  // The library lights a lamp that was off and refuses the window as warming
  // up; a lamp ready at once leaves its status query with nothing to report.
  // That refusal is over, so the window is offered once more.
  UpdateLastError();
  // LLD_OK after a refusal means that nothing is wrong any more, which is the one case worth a
  // second try. Any other error is returned as it stands.
  if (m_lLastLLDError.load() == LLD_OK) {
    if (library->exports.SetScanParameter(&local.scan_parameter) != 0) return true;
    UpdateLastError();
  }
  if (m_lLastLLDError.load() == LLD_OK) m_lLastLLDError.store(LLD_ERR_GENERIC);
  return false;
}

bool CTavriumOEM::SendGammaTables(const std::uint8_t* first, const std::uint8_t* second, const std::uint8_t* third,
                                  std::uint16_t wEntries, bool bFront) {
  OemLibraryPin library = Pin();
  if (library == nullptr) {
    FailWith(LLD_ERR_CONNECT);
    return false;
  }
  // Tables are numbered 1 to 3 for the front and 0x11 to 0x13 for the rear. Without m_bRearGamma
  // the rear tables go out under the front numbers.
  const std::uint8_t base = (bFront || !m_bRearGamma.load()) ? 0x00 : 0x10;
  const std::uint8_t* tables[] = {first, second, third};
  for (std::uint8_t i = 0; i < 3; ++i) {
    // The first refusal ends the loop; tables sent before it are not taken back.
    if (library->exports.SetGammaTable(tables[i], static_cast<std::uint8_t>(base + i + 1), wEntries) == 0) {
      FailWithLibraryError();
      return false;
    }
  }
  return true;
}

bool CTavriumOEM::GetBackgroundRaster(std::uint8_t* pBuffer, std::uint32_t* pdwBytes) {
  OemLibraryPin library = Pin();
  if (library == nullptr) {
    FailWith(LLD_ERR_CONNECT);
    return false;
  }
  // The buffer, its size pointer and a size above zero are required. The size is passed by value,
  // so *pdwBytes is not updated with a length.
  if (pBuffer == nullptr || pdwBytes == nullptr || *pdwBytes == 0) {
    FailWith(LLD_ERR_WRONG_PARAMETER);
    return false;
  }
  if (library->exports.GetBackgroundRaster == nullptr) {
    FailWith(LLD_ERR_NOT_IMPLEMENTED);
    return false;
  }
  if (library->exports.GetBackgroundRaster(pBuffer, *pdwBytes, nullptr, nullptr) == 0) {
    FailWithLibraryError();
    return false;
  }
  return true;
}

bool CTavriumOEM::IsCalibrated(bool& /*bCalibrated*/) { return true; }

bool CTavriumOEM::DoCalibration() {
  OemLibraryPin library = Pin();
  if (library == nullptr) {
    FailWith(LLD_ERR_CONNECT);
    return false;
  }
  if (library->exports.DoCalibrationData == nullptr) {
    FailWith(LLD_ERR_NOT_IMPLEMENTED);
    return false;
  }
  if (library->exports.DoCalibrationData() != 0) return true;
  // The first pass reports "not calibrated" and the status query runs the
  // calibration: no error afterwards means it ended well.
  UpdateLastError();
  // LLD_OK counts as success here, so it is not turned into a generic error as
  // FailWithLibraryError would do.
  return m_lLastLLDError.load() == LLD_OK;
}

bool CTavriumOEM::InitButtons() {
  OemLibraryPin library = Pin();
  if (library == nullptr) {
    FailWith(LLD_ERR_CONNECT);
    return false;
  }
  OEM_InitialButton record{};
  // The button reset is tried only if the initial record was accepted. A failure of either leaves
  // the buttons uninitialised, and the next PollButtons tries again.
  if (library->exports.InitialButton(&record) == 0 || library->exports.ResetPushButton() == 0) {
    FailWithLibraryError();
    return false;
  }
  m_bButtonsInitialized.store(true);
  return true;
}

int CTavriumOEM::ReadPushButton(OEM_PushButtonStatus& record) {
  OemLibraryPin library = Pin();
  if (library == nullptr) {
    FailWith(LLD_ERR_CONNECT);
    return 0;
  }
  // Zero means failure, but no error is set for a failed library call; PollButtons fetches it.
  return library->exports.ReadPushButton(&record);
}

// nButton and bLongPress are written only when a press is reported, so the caller sets them
// beforehand. nFunction is written on each successful poll.
bool CTavriumOEM::PollButtons(int& nButton, bool& bLongPress, int& nFunction) {
  if (Pin() == nullptr) {
    FailWith(LLD_ERR_CONNECT);
    return false;
  }
  // The buttons are set up on the first poll, and again after DropEngineInit has cleared the flag.
  if (!m_bButtonsInitialized.load() && !InitButtons()) return false;
  OEM_PushButtonStatus record{};
  if (ReadPushButton(record) == 0) {
    if (Pin() == nullptr) return false;  // ReadPushButton named the reason
    UpdateLastError();
    if (m_lLastOEMError.load() == kOemErrorNoDevice) {
      m_lLastOEMError.store(kOemErrorNotConnected);
      m_lLastLLDError.store(MapOEMErrorToLLDError(kOemErrorNotConnected));
    }
    if (m_lLastLLDError.load() == LLD_OK) m_lLastLLDError.store(LLD_ERR_GENERIC);
    return false;
  }
  const std::uint8_t flags = record.bytes[OEM_PB_FLAGS];
  if ((flags & kPressedFlag) != 0) {
    std::uint8_t count = flags & kButtonCountMask;
    if (count > kMaxButtons) count = kMaxButtons;
    if (count == 0) {
      nButton = 0;
    } else {
      bool found = false;
      // The first non-zero button byte wins. Bytes 0, 3, 4 with a count of 3 give button 3.
      for (std::uint8_t i = 0; i < count && !found; ++i) {
        std::uint8_t button = record.bytes[OEM_PB_FIRST_BUTTON + i];
        if (button != 0) {
          nButton = button;
          found = true;
        }
      }
      // A pressed record without any button number turns a caller's -1 into 0; another value in
      // nButton is kept.
      if (!found && nButton == -1) nButton = 0;
    }
    bLongPress = (flags & kLongPressFlag) != 0;
    // The press is reset after it has been read, so that a later poll does not report it again.
    // The library is pinned anew because it may have been dropped since the read.
    if (OemLibraryPin library = Pin()) library->exports.ResetPushButton();
  }
  nFunction = record.bytes[OEM_PB_FUNCTION];
  return true;
}

bool CTavriumOEM::SendPowerSavingTime(std::uint16_t wMinutes) {
  OemLibraryPin library = Pin();
  if (library == nullptr) {
    FailWith(LLD_ERR_CONNECT);
    return false;
  }
  const TavriumExports& x = library->exports;
  // SetPowerSavingTime is optional; SetPowerSaveTime is required and so is there to fall back on.
  const std::int32_t ok = x.SetPowerSavingTime != nullptr ? x.SetPowerSavingTime(wMinutes) : x.SetPowerSaveTime(wMinutes);
  if (ok == 0) {
    FailWithLibraryError();
    return false;
  }
  return true;
}

bool CTavriumOEM::SendPowerOffTime(std::uint16_t wMinutes) {
  OemLibraryPin library = Pin();
  if (library == nullptr) {
    FailWith(LLD_ERR_CONNECT);
    return false;
  }
  // A library without this export counts as success, unlike the lamp calls, which report
  // LLD_ERR_NOT_IMPLEMENTED.
  if (library->exports.SendPowerOffTime == nullptr) return true;
  if (library->exports.SendPowerOffTime(wMinutes) == 0) {
    FailWithLibraryError();
    return false;
  }
  return true;
}

// Asks the library why a call failed and stores both the OEM error and the LLD error it maps to.
// The extended query is preferred over the plain one. The stored LLD error can be LLD_OK when the
// library reports nothing wrong, and callers handle that case themselves.
bool CTavriumOEM::UpdateLastError() {
  OemLibraryPin library = Pin();
  std::int32_t candidate = kOemErrorUnknown;
  bool statusRead = false;
  if (library != nullptr && library->exports.GetScannerStatusEx != nullptr) {
    std::uint8_t scratch[3] = {};
    std::int32_t code = kOemErrorUnknown;
    if (library->exports.GetScannerStatusEx(&scratch[0], &scratch[1], &scratch[2], &code) != 0) {
      statusRead = true;
      // A small value is a status number and is mapped first: 103 becomes 2013, a paper jam. 2009
      // is already an error code. The unsigned comparison makes negative codes such as -2000 very
      // large, so they pass through unchanged too.
      candidate = static_cast<std::uint32_t>(code) < kFirstOemErrorCode
                      ? MapStatusToOEMError(static_cast<std::uint8_t>(code & 0xFF))
                      : code;
    }
  } else if (library != nullptr && library->exports.GetScannerStatus != nullptr) {
    std::uint8_t status[4] = {};
    if (library->exports.GetScannerStatus(&status[0], &status[1], &status[2], &status[3]) != 0) {
      statusRead = true;
      // Only the fourth byte of the plain query is used as the status number.
      candidate = MapStatusToOEMError(status[3]);
    }
  } else {
    m_lLastOEMError.store(kOemErrorUnknown);
  }
  // If the query itself fails, the earlier OEM error stays and is mapped again below.
  if (statusRead) m_lLastOEMError.store(candidate);
  m_lLastLLDError.store(MapOEMErrorToLLDError(m_lLastOEMError.load()));
  return true;
}

}  // namespace lld
