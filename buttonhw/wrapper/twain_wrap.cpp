// The wrapper's life: opening the source under a new session and closing it.
#include "buttonhw/wrapper/twain_wrap.h"

#include <cstdio>

#include "buttonhw/session/session_table.h"
#include "buttonhw/session/twain_session.h"

using namespace twain;

namespace {

// Text too long for the field is cut to fit and still terminated.
void CopyText(TW_STR32& target, const char* text) { std::snprintf(target, sizeof(TW_STR32), "%s", text); }

// The key serves as Id and as the ending of ProductName, so sessions with different keys present
// themselves as different applications.
TW_IDENTITY ApplicationIdentity(int key) {
  TW_IDENTITY identity{};
  identity.Id = static_cast<TW_UINT32>(key);
  identity.Version = {5, 1, TWLG_ENGLISH_USA, TWCY_USA, {}};
  CopyText(identity.Version.Info, "5.1 JL4onTWAIN");
  identity.ProtocolMajor = 2;
  identity.ProtocolMinor = 2;
  identity.SupportedGroups = DF_APP2 | DG_IMAGE | DG_CONTROL;
  CopyText(identity.Manufacturer, "Kestrelon");
  CopyText(identity.ProductFamily, "JL4onTWAIN");
  std::snprintf(identity.ProductName, sizeof(TW_STR32), "%s%d", "JL4onTWAIN", key);
  return identity;
}

}  // namespace

CTWAINwrap::~CTWAINwrap() {
  _JLSCANINFO unused{};
  CTWAINwrap::Uninitialize(unused);
}

// Callers hold the shared pointer for the length of their work, so the session outlives its
// removal from the table in the meantime.
std::shared_ptr<CTWAINSession> CTWAINwrap::Session() const {
  return m_lSessionKey == 0 ? nullptr : SessionTable::Instance().Find(m_lSessionKey);
}

// Removes the session from the table and forgets its key; a second call does nothing. In TWAIN's
// numbering a source is open from state 4 and the source manager from state 3, and the state is
// read again after closing because closing may change it.
void CTWAINwrap::DropSession(bool close_source) {
  if (m_lSessionKey == 0) return;
  if (auto session = Session()) {
    if (close_source && session->state() >= 4) session->CloseAndUnload();
    if (session->state() >= 3) session->Reset();
  }
  SessionTable::Instance().Remove(m_lSessionKey);
  m_lSessionKey = 0;
}

_JLSTATUS CTWAINwrap::Initialize(_JLSCANINFO& info, const std::string& ds_path) {
  // A second open would leave the first source open with nobody to close it.
  if (m_lSessionKey != 0) Uninitialize(info);
  int key = SessionTable::Instance().ReserveKey();
  if (key == 0) return JLHARDWARE_STATUS_OUT_OF_MEMORY;
  auto session = std::make_shared<CTWAINSession>();
  session->SetCallDeadline(m_sourceDeadline);
  // Published before the steps that can fail, because DropSession finds the session through the
  // table.
  SessionTable::Instance().Publish(key, session);
  m_lSessionKey = key;
  if (session->SetAppIdentity(key, ApplicationIdentity(key)) != kTwOk) {
    DropSession(false);
    return JLHARDWARE_STATUS_FAIL;
  }
  session->SetSourceUnit(m_sourceUnit);
  TwStatus opened = session->Open(ds_path);
  if (opened != kTwOk) {
    DropSession(false);
    if (opened == PackStatus(TWCC_MAXCONNECTIONS, TWRC_FAILURE)) return JLHARDWARE_STATUS_DRIVERBUSY;
    if (opened == PackStatus(TWCC_CHECKDEVICEONLINE, TWRC_FAILURE)) return JLHARDWARE_STATUS_NOTFOUND;
    return JLHARDWARE_STATUS_FAIL;
  }
  // The feeder and medium sensing on; a source without them still scans.
  for (TW_UINT16 cap : {CAP_FEEDERENABLED, CAP_AUTOMATICSENSEMEDIUM}) {
    if (session->SetCapability(cap, TWTY_BOOL, TWON_ONEVALUE, false, CFix32Value::Integer(1)) == kTwBummer) {
      // The source is open by now, so it has to be closed as well, unlike in the failures above.
      DropSession(true);
      return JLHARDWARE_STATUS_FAIL;
    }
  }
  return JLHARDWARE_STATUS_OK;
}

// Winds the source down from transfer to closed, then drops the session, where DropSession closes
// again only if the state still shows an open source. Without a session only the batch flags are
// cleared, so the destructor may call it after an earlier close.
_JLSTATUS CTWAINwrap::Uninitialize(_JLSCANINFO& /*info*/) {
  m_bEnabled = false;
  m_bJobEnded = false;
  m_bMorePending = false;
  if (m_lSessionKey == 0) return JLHARDWARE_STATUS_OK;
  if (auto session = Session()) {
    bool more = false;
    std::uint32_t end_of_job = 0;
    session->EndTransfer(more, end_of_job);
    session->ResetTransfers();
    session->Disable();
    session->Close();
  }
  DropSession(true);
  return JLHARDWARE_STATUS_OK;
}
