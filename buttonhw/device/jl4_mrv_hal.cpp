// The scan model's command and scan tables and its operations on the wrapper.
#include "buttonhw/device/jl4_mrv_hal.h"

#include <cstdio>

#include "buttonhw/records/scan_info_buffers.h"

using platform::E_FAIL;
using platform::E_INVALIDARG;
using platform::E_POINTER;
using platform::HRESULT;
using platform::S_OK;

// The real device tree and a blocking wait are the defaults; SetDeviceLister and SetSleeper
// replace them.
CJL4MRVHAL::CJL4MRVHAL() : m_lister(MachineImagingDevices()), m_sleeper(ThreadSleeper()) {}

CJL4MRVHAL::~CJL4MRVHAL() = default;

// Unit 0 carries the bare model name, while number 2 gives the model name followed by " #2".
// IsInstalled compares this with the registry's FriendlyName, so the format has to agree with the
// one used at installation. The longest suffix, for a negative ten-digit number, takes 14 bytes
// with its terminator and fits the buffer.
std::string CJL4MRVHAL::UnitName() const {
  if (m_lUnitNumber == 0) return m_strModelName;
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, " #%i", static_cast<int>(m_lUnitNumber));
  return m_strModelName + suffix;
}

// The number has to be stored first, since both the shown name and the lookup derive from it
// through UnitName. The lookup runs for its side effect of replacing the stored paths; when the
// unit isn't found they end up empty.
void CJL4MRVHAL::SetFriendlyNumber(std::int32_t number) {
  m_lUnitNumber = number;
  std::optional<platform::Bstr> name = platform::Bstr::from_utf8(UnitName());
  if (name) m_bstrFriendlyName = std::move(*name);
  IsInstalled(nullptr);
}

// Commands that need a data source refuse to run before INITIALIZE made one.
_JLSTATUS CJL4MRVHAL::Initialize(_JLSCANINFO& info) {
  // The wrapper is created once and reused by later calls; Uninitialize does not destroy it.
  if (!m_pWrap) m_pWrap = std::make_unique<CTWAINwrap>();
  // The source scans the unit this module found installed, never another.
  m_pWrap->SetSourceUnit(m_strUnitFriendlyName);
  // The data source path comes from the last IsInstalled and is empty if that lookup found no
  // unit, so the lookup should run before this command.
  return m_pWrap->Initialize(info, m_strDsPath);
}

_JLSTATUS CJL4MRVHAL::Uninitialize(_JLSCANINFO& info) {
  return m_pWrap ? m_pWrap->Uninitialize(info) : JLHARDWARE_STATUS_FAIL;
}

_JLSTATUS CJL4MRVHAL::GetADFStatus() { return m_pWrap ? m_pWrap->GetADFStatus() : JLHARDWARE_STATUS_FAIL; }

// Turns the caller's window into the line count, pixel width and row size that the wrapper gets.
// xExtent and yExtent are taken as right and bottom edges, not as sizes: xPos 100 and xExtent 2650
// give 2550 pixels.
_JLSTATUS CJL4MRVHAL::Config(_JLSCANINFO& info) {
  m_bPageEndLatch = false;
  info.PagesScanned = 0;
  if (!m_pWrap) return JLHARDWARE_STATUS_FAIL;
  // Data-source mode leaves before the window is looked at, so the window need not be valid there
  // and the derived fields stay as the caller left them.
  if (info.DataType == JLSCANMODE_DSDATA) return m_pWrap->ConfigDSData(info);
  m_bDuplexRequested = info.Duplex != 0;
  // 64-bit arithmetic: a window from the caller may span the whole range.
  const std::int64_t lines = std::int64_t{info.Window.yExtent} - info.Window.yPos;
  const std::int64_t width = std::int64_t{info.Window.xExtent} - info.Window.xPos;
  // Empty or inverted windows fail. The width limit leaves room for 24 bits a pixel: 89478485
  // pixels make 2147483640 bits, and the 7 added for rounding just reach INT32_MAX.
  if (lines <= 0 || width <= 0 || lines > INT32_MAX || width > INT32_MAX / 24) return JLHARDWARE_STATUS_FAIL;
  info.Lines = static_cast<std::int32_t>(lines);
  info.WidthPixels = static_cast<std::int32_t>(width);
  // Any data type other than grey or colour is taken as one bit a pixel.
  info.PixelBits = info.DataType == JLSCANMODE_GREY ? 8 : info.DataType == JLSCANMODE_COLOR ? 24 : 1;
  // Rounds up to whole bytes: 2550 pixels at one bit are 318.75 bytes, so a row takes 319.
  info.WidthBytes = static_cast<std::int32_t>((width * info.PixelBits + 7) / 8);
  return m_pWrap->Config(info);
}

_JLSTATUS CJL4MRVHAL::Start(_JLSCANINFO& info) {
  m_bPageEndLatch = false;
  return m_pWrap ? m_pWrap->Start(info) : JLHARDWARE_STATUS_FAIL;
}

// A return of 0 with an OK status tells the caller that the page has ended. When the wrapper
// delivers the last bytes together with the end of the page, those bytes go out first and the
// latch makes the next call return the 0.
std::uint32_t CJL4MRVHAL::Read(_JLSCANINFO& info, void* buffer, std::int32_t size, _JLSTATUS& status) {
  status = JLHARDWARE_STATUS_OK;
  // Cleared as it is used, so the end is reported once and the call after it reads from the
  // wrapper again.
  if (m_bPageEndLatch) {
    m_bPageEndLatch = false;
    m_lLastStatus = JLHARDWARE_STATUS_OK;
    return 0;
  }
  if (!m_pWrap) {
    status = JLHARDWARE_STATUS_FAIL;
    m_lLastStatus = status;
    return 0;
  }
  bool end_of_page = false;
  const std::uint32_t bytes = m_pWrap->Read(info, buffer, size, status, end_of_page);
  // An end of page without bytes needs no latch, because this call already returns 0.
  if (end_of_page && bytes != 0) m_bPageEndLatch = true;
  // The back side status is an ordinary step of a duplex scan, so it reaches the caller but does
  // not replace the last recorded status.
  if (status != JLHARDWARE_STATUS_OK && status != JLHARDWARE_STATUS_BACKSIDE) m_lLastStatus = status;
  return bytes;
}

// Dropping the latch keeps an end of page that was never collected from cutting off the first read
// of the next page.
_JLSTATUS CJL4MRVHAL::Finish(_JLSCANINFO& info) {
  info.LinesScanned = 0;
  m_bPageEndLatch = false;
  return m_pWrap ? m_pWrap->Finish(info) : JLHARDWARE_STATUS_FAIL;
}

_JLSTATUS CJL4MRVHAL::CancelScan() { return m_pWrap ? m_pWrap->CancelScan() : JLHARDWARE_STATUS_FAIL; }

_JLSTATUS CJL4MRVHAL::CustomizeEvent(std::int32_t text_token, _JLSCANINFO& info) {
  // The text comes through a registered buffer, bounded and NUL-terminated.
  std::optional<std::string> text = ReadValueText(text_token);
  if (!text) return JLHARDWARE_STATUS_OK;
  // The comparison is exact and case-sensitive; other text is ignored and still answers OK.
  if (*text == "DUPLEX") {
    // A duplex value that is already non-zero is kept, since it may carry more than plain on.
    if (info.Duplex == 0) info.Duplex = 1;
  } else if (*text == "SIMPLEX") {
    info.Duplex = 0;
  }
  return JLHARDWARE_STATUS_OK;
}

// The HRESULT only reports a missing `status`; a command's own failure is found in `*status`.
// Commands not listed in the switch answer OK and do nothing.
HRESULT CJL4MRVHAL::ScanCommand(_JLSCANCOMMAND cmd, _JLSCANINFO* info, _JLSTATUS* status) {
  if (status == nullptr) return E_POINTER;
  *status = JLHARDWARE_STATUS_OK;
  _JLSTATUS result = JLHARDWARE_STATUS_OK;
  // Commands that read or answer through the description need one.
  auto needs_info = [&]() {
    // Records the failure itself, so a case can skip its work and still report the right status.
    if (info != nullptr) return true;
    result = JLHARDWARE_STATUS_FAIL;
    return false;
  };
  switch (cmd) {
    case JLSCAN_INITIALIZE:
      if (needs_info()) result = Initialize(*info);
      break;
    case JLSCAN_UNINITIALIZE:
      if (needs_info()) result = Uninitialize(*info);
      break;
    case JLSCAN_GETADFSTATUS:
    case JLSCAN_GETADFSTATUSEX:
      result = GetADFStatus();
      break;
    case JLSCAN_CANCELSCAN:
      result = CancelScan();
      break;
    case JLSCAN_CUSTOMIZE_EVENT:
      if (needs_info()) result = CustomizeEvent(info->Value, *info);
      break;
    case JLSCAN_GETBORDERFILLSUPPORT:
    case JLSCAN_ISBORDERFILLENABLED:
    case JLSCAN_CONTROLBORDERFILL:
      if (needs_info()) info->Value = 0;
      break;
    case JLSCAN_GETMINHEIGHT:
      if (needs_info()) info->Value = m_lMinHeight;
      break;
    case JLSCAN_GETMINWIDTH:
      if (needs_info()) info->Value = m_lMinWidth;
      break;
    case JLSCAN_GET_MIN_ADF_LONG_DOC_LIMIT:
      if (needs_info()) info->Value = m_lMinAdfLongDocLimit;
      break;
    case JLSCAN_GET_SCANNER_TYPE:
      // The answer is 2 once IsInstalled has matched a unit by the alternative hardware id.
      if (needs_info()) info->Value = m_bAltModel ? 2 : 1;
      break;
    case JLSCAN_PUT_LIST_IN_FRIENDLY_NAME:
      PutListInFriendlyName();
      break;
    case JLSCAN_SET_FRIENDLY_NUMBER:
      // A missing description is passed over here and the command still reports OK, unlike the
      // cases that use needs_info.
      if (info != nullptr) SetFriendlyNumber(info->Value);
      break;
    default:
      break;
  }
  *status = result;
  m_lLastStatus = result;
  return S_OK;
}

// The meaning of `*written` depends on the command: CONFIG stores its status there, START and SCAN
// the bytes read, FINISH 0.
HRESULT CJL4MRVHAL::Scan(_JLSCANCOMMAND cmd, _JLSCANINFO* info, std::int32_t size, std::uint8_t* buffer,
                         std::int32_t* written) {
  const bool known = cmd == JLSCAN_CONFIG || cmd == JLSCAN_START || cmd == JLSCAN_SCAN || cmd == JLSCAN_FINISH;
  // Tested before the pointers, so an unknown command succeeds even with null arguments and leaves
  // `*written` alone.
  if (!known) return S_OK;
  if (info == nullptr || written == nullptr) return E_POINTER;
  switch (cmd) {
    case JLSCAN_CONFIG: {
      m_lScanStatus = JLHARDWARE_STATUS_OK;
      const _JLSTATUS s = Config(*info);
      *written = static_cast<std::int32_t>(s);
      // A lamp that is still warming up is no failure of the call; the caller sees it in
      // `*written` and can try again.
      return jl_status_is_error(s) && s != JLHARDWARE_STATUS_LAMPWARMUP ? E_FAIL : S_OK;
    }
    case JLSCAN_START:
    case JLSCAN_SCAN: {
      // A size the buffer can't hold would let the source write past it.
      if (buffer == nullptr || size <= 0) return E_INVALIDARG;
      // START begins the page and then goes on to the read below, so its call already returns the
      // first block. SCAN fetches the blocks after it.
      if (cmd == JLSCAN_START) {
        m_lScanStatus = JLHARDWARE_STATUS_OK;
        const _JLSTATUS s = Start(*info);
        if (jl_status_is_error(s)) {
          m_lScanStatus = s;
          return static_cast<HRESULT>(s);
        }
      }
      _JLSTATUS status = JLHARDWARE_STATUS_OK;
      *written = static_cast<std::int32_t>(Read(*info, buffer, size, status));
      if (jl_status_is_error(status)) {
        // Kept until the next CONFIG or START, so that FINISH can still tell why the page failed.
        m_lScanStatus = status;
        return static_cast<HRESULT>(status);
      }
      return S_OK;
    }
    default: {
      *written = 0;
      const _JLSTATUS s = Finish(*info);
      if (!jl_status_is_error(s)) return S_OK;
      // When finishing fails after a skewed document, the skew is reported, as it is the earlier
      // cause. A finish that succeeds returns S_OK above whatever the scan met.
      return static_cast<HRESULT>(m_lScanStatus == JLHARDWARE_STATUS_DOCSKEW ? JLHARDWARE_STATUS_DOCSKEW : s);
    }
  }
}
