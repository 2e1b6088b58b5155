// The TWAIN wrapper: maps the button application's scan description onto
// one TWAIN data source, opened through a session of SessionTable, and runs
// the page transfers into the application's buffer.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "buttonhw/records/jl_scan_records.h"
#include "buttonhw/session/twain_session.h"
#include "buttonhw/session/twain_status.h"
#include "common/logging/log_client.h"

class CTWAINSession;

// How long the page wait may last before it gives up.
inline constexpr std::uint32_t kDefaultPageIdleLimitMs = 30000;

class CTWAINwrap {
  DUNE9X_LOGGING_BLOCK("CTWAINwrap Interface")

  CTWAINwrap() = default;
  virtual ~CTWAINwrap();
  CTWAINwrap(const CTWAINwrap&) = delete;
  CTWAINwrap& operator=(const CTWAINwrap&) = delete;

  // Opens the source at `ds_path` under a new session.
  virtual _JLSTATUS Initialize(_JLSCANINFO& info, const std::string& ds_path);
  virtual _JLSTATUS Uninitialize(_JLSCANINFO& info);
  virtual _JLSTATUS GetADFStatus();
  // Negotiates the source's capabilities from the description and its
  // option text; may change Duplex, the window, WidthPixels, WidthBytes, Lines.
  virtual _JLSTATUS Config(_JLSCANINFO& info);
  // Reads back what custom data made the source decide.
  virtual _JLSTATUS ConfigDSData(_JLSCANINFO& info);
  // Enables the source (first page of a batch), waits for the page and
  // describes it in `info`.
  virtual _JLSTATUS Start(_JLSCANINFO& info);
  // One block of whole rows into `buffer` (of `size` bytes); the bytes
  // written. `status` and `end_of_page` are answers.
  virtual std::uint32_t Read(_JLSCANINFO& info, void* buffer, std::int32_t size, _JLSTATUS& status,
                             bool& end_of_page);
  virtual _JLSTATUS Finish(_JLSCANINFO& info);
  virtual _JLSTATUS CancelScan();
  // A tone table of 256 8-bit or 65536 16-bit entries (little-endian) in
  // `table`; false for fewer than 256 entries or a table too small.
  virtual bool BuildGammaTable(int channel, const _JLSCANINFO& info, std::span<std::uint8_t> table,
                               std::uint32_t entries);
  virtual _JLSTATUS MapTWAINStatus(TwStatus packed);

  // The page wait's limit (tests shorten it).
  void SetPageIdleLimit(std::uint32_t milliseconds) { m_idleLimitMs = milliseconds; }
  // How long one call into the source may take (tests shorten it); taken
  // by the next Initialize.
  void SetSourceDeadline(std::chrono::milliseconds deadline) { m_sourceDeadline = deadline; }
  // The scanner the next Initialize binds its source to (its friendly name).
  void SetSourceUnit(std::string unit) { m_sourceUnit = std::move(unit); }
  int session_key() const { return m_lSessionKey; }

 private:
  friend class ConfigRun;
  friend class DSDataRun;

  std::shared_ptr<CTWAINSession> Session() const;
  // Closes and unloads the source and drops the session (failed set-ups).
  void DropSession(bool close_source);
  // Page number and side from the source's extended information.
  void ReadExtendedInfo(_JLSCANINFO& info);
  _JLSTATUS EnableAndWait(CTWAINSession& session, _JLSCANINFO& info);
  _JLSTATUS DescribePage(CTWAINSession& session, _JLSCANINFO& info);
  // The block just delivered, laid out in rows of WidthBytes; its bytes.
  std::optional<std::uint64_t> PlaceRows(const _JLSCANINFO& info, std::uint8_t* buffer, std::size_t size,
                                         std::uint32_t written, std::uint32_t source_row);

  std::uint64_t m_ulBytesRead = 0;
  std::uint64_t m_ulPageBytes = 0;
  bool m_bPageLengthKnown = true;  // false: the page ends on XFERDONE only
  bool m_bPageCompressed = false;
  bool m_bPageDone = false;
  std::uint32_t m_ulSourceRowBytes = 0;  // learnt from the page's first block
  bool m_bEnabled = false;
  bool m_bJobEnded = false;
  bool m_bMorePending = false;
  int m_lSessionKey = 0;
  _JLSTATUS m_lLastReadStatus = JLHARDWARE_STATUS_OK;
  std::uint32_t m_idleLimitMs = kDefaultPageIdleLimitMs;
  std::chrono::milliseconds m_sourceDeadline = kDefaultSourceCallDeadline;
  std::string m_sourceUnit;
};

// Its tone table is the identity.
class CTWAINwrapOver : public CTWAINwrap {
 public:
  bool BuildGammaTable(int channel, const _JLSCANINFO& info, std::span<std::uint8_t> table,
                       std::uint32_t entries) override;
};

// With HKLM "...\Global\TuneGammaForVRS" "Enabled" 1 (64-bit view), every
// entry through the tone curve at the description's brightness and contrast.
void TuneGammaForVRS(std::int32_t intensity, std::int32_t contrast, std::span<std::uint8_t, 256> table);
