// The TWAIN session: loading the source, its states, and the operations
// that are no capability exchanges.
#include "buttonhw/session/twain_session.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>

#include "buttonhw/session/session_table.h"
#include "buttonhw/session/twain_units.h"
#include "platform/memory/global_memory.h"

using namespace twain;

namespace {

// A size of 0 gives null without touching the allocator. Other blocks are moveable and
// zero-filled, so the source gets a handle that it must pass to MemLock before it can use the
// memory.
TW_HANDLE MemAllocate(TW_UINT32 size) {
  return size == 0 ? nullptr : platform::global_alloc(platform::kGmemMoveable | platform::kGmemZeroInit, size);
}
void MemFree(TW_HANDLE handle) {
  if (handle != nullptr) platform::global_free(handle);
}
TW_MEMREF MemLock(TW_HANDLE handle) { return handle == nullptr ? nullptr : platform::global_lock(handle); }
void MemUnlock(TW_HANDLE handle) {
  if (handle != nullptr) platform::global_unlock(handle);
}

// TWRC_CHECKSTATUS counts as a failure here, so callers go on to fetch the condition code for it
// too. Other codes, such as TWRC_XFERDONE, pass through as plain answers.
bool IsFailure(std::uint16_t answer) { return answer == TWRC_FAILURE || answer == TWRC_CHECKSTATUS; }

// `units` is the unit negotiated at the open. The edge goes from TW_FIX32 to the session's own
// fixed-point value, is converted there, and goes back.
TW_FIX32 EdgeToInches(TW_FIX32 edge, std::uint16_t units) { return ToTwFix32(ToInches(FromTwFix32(edge), units)); }
TW_FIX32 EdgeFromInches(CFix32Value edge, std::uint16_t units) { return ToTwFix32(FromInches(edge, units)); }

}  // namespace

CTWAINSession::CTWAINSession()
    : m_hEvent(platform::Event::create(platform::EventReset::kAuto, false).object),
      m_calls(std::make_unique<SourceCalls>()) {}

CTWAINSession::~CTWAINSession() {
  // The owner closes first; a source still loaded is closed rather than
  // left running without its manager.
  if (m_hModule) CloseAndUnload();
}

// The key becomes the identity's Id, and LoadEntry later copies it into the source identity.
// DsmEntryCallback uses that Id to find this session, so the key must be the one the session is
// registered under in SessionTable.
TwStatus CTWAINSession::SetAppIdentity(int key, const TW_IDENTITY& identity) {
  if (m_state != 2) return kTwSeqError;
  // Announcements are signalled through the event, so a session whose event could not be created
  // never leaves state 2.
  if (!m_hEvent) return kTwLowMemory;
  m_appIdentity = identity;
  m_key = key;
  m_appIdentity.Id = static_cast<TW_UINT32>(key);
  m_appIdentity.ProductName[sizeof(TW_STR32) - 1] = 0;  // the record's last byte
  m_srcIdentity.Id = 0;
  m_hModule.reset();
  m_pDSEntry = nullptr;
  m_state = 3;
  return kTwOk;
}

TwStatus CTWAINSession::Reset() {
  if (m_state < 3) return kTwSeqError;
  // A source still open is closed, not left running without its manager.
  if (m_hModule) CloseAndUnload();
  m_appIdentity.Id = 0;
  m_state = 2;
  return kTwOk;
}

// With no entry point loaded this answers a plain TWRC_FAILURE instead of calling. Every call made
// here carries the application identity as its origin.
CTWAINSession::SourceAnswer CTWAINSession::CallSource(std::uint32_t group, std::uint16_t dat, std::uint16_t msg,
                                                      void* data, std::size_t record_size) {
  if (m_pDSEntry == nullptr) return {false, false, TWRC_FAILURE};
  SourceCalls::Answer answer = m_calls->Call(m_pDSEntry, m_appIdentity, group, dat, msg, data, record_size);
  return {answer.threw, answer.timed_out, answer.code};
}

// The deadline is kept in the session as well, because Unload may replace m_calls and has to give
// the new object the same limit.
void CTWAINSession::SetCallDeadline(std::chrono::milliseconds deadline) {
  m_callDeadline = deadline;
  m_calls->SetDeadline(deadline);
}

// An exception becomes kTwBummer without asking the source anything further. A failure code costs
// a second call into the source for its condition, so this must run before any other triplet is
// sent.
TwStatus CTWAINSession::StatusOf(SourceAnswer answer) {
  if (answer.threw) return kTwBummer;
  if (IsFailure(answer.code)) return GetStatus(answer.code);
  return answer.code;
}

TwStatus CTWAINSession::GetStatus(std::uint16_t answer) {
  if (!IsFailure(answer)) return answer;
  // In state 3 or below no source is open to be asked. Open, which fails while still in state 3,
  // calls QuerySourceStatus directly for that reason.
  if (m_state <= 3) return kTwSeqError;
  return QuerySourceStatus(answer);
}

TwStatus CTWAINSession::QuerySourceStatus(std::uint16_t answer) {
  TW_STATUS status{};
  SourceAnswer asked = CallSource(DG_CONTROL, DAT_STATUS, MSG_GET, &status, sizeof status);
  if (asked.threw) return kTwBummer;
  // A status request that itself fails returns its raw code. Going through StatusOf here would ask
  // for the status of the status request, again and again.
  if (asked.code != TWRC_SUCCESS) return asked.code;
  // A failure whose condition reads TWCC_SUCCESS comes out as kTwOk, so callers that must not take
  // a refusal for success have to check for it, as Open does.
  if (status.ConditionCode == TWCC_SUCCESS) return kTwOk;
  return PackStatus(status.ConditionCode, answer);
}

// Runs the handshake in a fixed order: find DS_Entry, read the source's identity, check for
// DF_DS2, then hand over the callback and memory functions. On false the library stays loaded, and
// the caller must call Unload.
bool CTWAINSession::LoadEntry() {
  m_pDSEntry = m_hModule->function<std::remove_pointer_t<DSENTRYPROC>>("DS_Entry");
  if (m_pDSEntry == nullptr) return false;
  m_srcIdentity = TW_IDENTITY{};
  try {
    // Called directly because this request goes out with a null origin, while CallSource always
    // passes the application identity.
    if (m_pDSEntry(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_DS_IDENTITY, &m_srcIdentity) != TWRC_SUCCESS) return false;
    // Only a source that declares DF_DS2 is taken on, since the next step hands it an entry point
    // record in place of a source manager.
    if ((m_srcIdentity.SupportedGroups & DF_DS2) == 0) return false;
    TW_ENTRYPOINT entry{sizeof(TW_ENTRYPOINT), DsmEntryCallback, MemAllocate, MemFree, MemLock, MemUnlock};
    if (m_pDSEntry(&m_appIdentity, DG_CONTROL, DAT_ENTRYPOINT, MSG_SET, &entry) != TWRC_SUCCESS) return false;
  } catch (...) {
    return false;
  }
  // Done after the identity query, which overwrites the whole record. The source names this
  // identity as the destination of its announcements, and its Id leads them back to this session.
  m_srcIdentity.Id = m_appIdentity.Id;
  return true;
}

// The entry pointer is cleared first because it points into the library about to be released.
// m_state is left alone, so callers set it themselves.
void CTWAINSession::Unload() {
  m_pDSEntry = nullptr;
  if (m_calls->hung()) {
    // A call still inside the source keeps its library; the next source
    // loaded gets calls of its own.
    m_calls->Release(std::move(m_hModule));
    m_calls = std::make_unique<SourceCalls>();
    m_calls->SetDeadline(m_callDeadline);
  }
  m_hModule.reset();
}

TwStatus CTWAINSession::Open(const std::optional<std::string>& path) {
  // The path is stored before the state is checked, so even a refused call changes what a later
  // Open without a path will load.
  if (path) m_dsPath = *path;
  if (m_state < 3) return kTwSeqError;
  // Already open: asking without a path is a harmless repeat and answers kTwOk, while naming a
  // path is refused, as the loaded source is not swapped.
  if (m_state > 3) return path ? kTwSeqError : kTwOk;
  m_hModule = platform::Library::load(m_dsPath);
  if (!m_hModule) return kTwSeqError;
  if (!LoadEntry()) {
    Unload();
    return kTwSeqError;
  }
  if (!m_unitName.empty()) {
    // The field is zeroed first and at most its size less one byte is copied, so a long name is
    // cut and the last byte stays 0. This must come after LoadEntry, which fills the identity, and
    // before MSG_OPENDS, which passes it on.
    std::memset(m_srcIdentity.ProductName, 0, sizeof m_srcIdentity.ProductName);
    std::memcpy(m_srcIdentity.ProductName, m_unitName.data(),
                std::min(m_unitName.size(), sizeof m_srcIdentity.ProductName - 1));
  }
  SourceAnswer opened = CallSource(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &m_srcIdentity, sizeof m_srcIdentity);
  if (opened.threw) {
    // The state is still 3 here, so Close would refuse; CloseAndUnload works in any state.
    CloseAndUnload();
    return kTwBummer;
  }
  if (IsFailure(opened.code)) {
    // Ask the source why while it is still loaded (busy, not found, ...):
    // in state 3 the session could no longer reach it.
    TwStatus why = QuerySourceStatus(opened.code);
    CloseAndUnload();
    // A refusal whose condition reads as success is still a refusal.
    return why == kTwOk ? kTwBummer : why;
  }
  // State 4 has to be set before negotiating, because the failure paths there use Close, which
  // refuses anything below 4.
  m_state = 4;
  return NegotiateOpen();
}

// Each setting is written and then read back, since a source may accept a value without using it.
// Any failure closes the source and returns the session to state 3, so Open never leaves a
// half-negotiated source behind.
TwStatus CTWAINSession::NegotiateOpen() {
  // No progress indicators of the source's own.
  TwStatus set = SetCapability(CAP_INDICATORS, TWTY_BOOL, TWON_ONEVALUE, false, CFix32Value::Integer(0));
  if (set == kTwOk) {
    auto back = GetCapability(CAP_INDICATORS);
    if (!back.ok() || back.value.item_type != TWTY_BOOL || back.value.value.value != 0) {
      Close();
      return back.ok() ? kTwBummer : back.status;
    }
  } else if (set != kTwCapUnsupported) {
    Close();
    return set;
  }
  set = SetCapability(ICAP_XFERMECH, TWTY_UINT16, TWON_ONEVALUE, false, CFix32Value::Integer(TWSX_NATIVE));
  // A failed set is carried over as a failed read, so both cases share the one exit below.
  auto mech = set == kTwOk ? GetCapability(ICAP_XFERMECH) : TwResult<CapabilityValue>::failed(set);
  if (!mech.ok()) {
    Close();
    return mech.status;
  }
  if (mech.value.item_type != TWTY_UINT16 || mech.value.value.value != TWSX_NATIVE) {
    Close();
    return kTwBummer;
  }
  return NegotiateUnits();
}

// Tries inches first, then falls back to another physical unit. Pixels are refused throughout,
// because layout edges are converted to and from inches and pixels have no fixed length.
TwStatus CTWAINSession::NegotiateUnits() {
  TwStatus set = SetCapability(ICAP_UNITS, TWTY_UINT16, TWON_ONEVALUE, false, CFix32Value::Integer(TWUN_INCHES));
  if (set == kTwBummer) {
    Close();
    return kTwBummer;
  }
  if (set != kTwOk) {
    // No inches: the first unit the source offers that is not pixels.
    auto offered = GetCapabilityValues(ICAP_UNITS);
    if (!offered.ok()) {
      Close();
      return offered.status;
    }
    std::optional<CFix32Value> unit;
    // The source's own order decides: an offer of pixels, then centimeters, then picas picks
    // centimeters. An empty or pixels-only list leaves `unit` unset, which becomes kTwBummer
    // below.
    for (const CFix32Value& value : offered.value.values) {
      if (ToInteger(value) != TWUN_PIXELS) {
        unit = value;
        break;
      }
    }
    set = unit ? SetCapability(ICAP_UNITS, TWTY_UINT16, TWON_ONEVALUE, false, CFix32Value::Integer(ToInteger(*unit)))
               : kTwBummer;
    if (set != kTwOk) {
      Close();
      return set;
    }
  }
  // Read back even after a successful set: m_units must hold what the source really uses, or every
  // frame edge would be scaled wrongly.
  auto units = GetCapability(ICAP_UNITS);
  if (!units.ok()) {
    Close();
    return units.status;
  }
  if (units.value.item_type != TWTY_UINT16 || units.value.value.value == TWUN_PIXELS) {
    Close();
    return kTwBummer;
  }
  m_units = static_cast<std::uint16_t>(units.value.value.value);
  return kTwOk;
}

TwStatus CTWAINSession::Close() {
  if (m_state < 4) return kTwSeqError;
  CloseAndUnload();
  m_state = 3;
  return kTwOk;
}

void CTWAINSession::CloseAndUnload() {
  // A source lost inside a call is not called again, only let go.
  if (m_pDSEntry != nullptr && !m_calls->hung()) {
    CallSource(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &m_srcIdentity, sizeof m_srcIdentity);
  }
  Unload();
}

TwStatus CTWAINSession::Enable(platform::Event* event) {
  if (m_state != 4) return kTwSeqError;
  // The last message and the event are cleared before the source is enabled, so an announcement
  // left from an earlier run cannot be taken for a new page.
  m_lastMessage = 0;
  m_hEvent.reset();
  if (event != nullptr) *event = m_hEvent;
  // Enabled before the call: a source that announces its page during
  // MSG_ENABLEDS moves the session on to 6, and that must stay.
  m_state = 5;
  TW_USERINTERFACE ui{kFalse, kFalse, m_hParent};
  TwStatus status = StatusOf(CallSource(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui, sizeof ui));
  // A refused enable returns to 4 even if an announcement had already moved the state to 6.
  if (status != kTwOk) m_state = 4;
  return status;
}

TwStatus CTWAINSession::Disable() {
  if (m_state < 5) return kTwSeqError;
  // Set before the call, so the session counts as disabled even when the source answers with a
  // failure.
  m_state = 4;
  TW_USERINTERFACE ui{kFalse, kFalse, m_hParent};
  return StatusOf(CallSource(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui, sizeof ui));
}

TwStatus CTWAINSession::SendPrivateUIMessage(std::uint16_t message, std::uint32_t value) {
  if (m_state <= 3) return kTwSeqError;
  // The source takes the value itself in place of a record's address.
  void* carried = reinterpret_cast<void*>(static_cast<std::uintptr_t>(value));
  return StatusOf(CallSource(DG_CONTROL, DAT_USERINTERFACE, message, carried, 0));
}

TwStatus CTWAINSession::SetCustomDSData(std::uint32_t length, TW_HANDLE data) {
  if (m_state != 4) return kTwSeqError;
  // The source reads `length` bytes of the block: it must hold them.
  if (length > platform::global_size(data)) return kTwBadValue;
  TW_CUSTOMDSDATA custom{length, data};
  return StatusOf(CallSource(DG_CONTROL, DAT_CUSTOMDSDATA, MSG_SET, &custom, sizeof custom));
}

TwStatus CTWAINSession::SendResponse(std::uint16_t dat, std::span<const TW_ELEMENT8> elements) {
  if (m_state != 4) return kTwSeqError;
  if (elements.size() != 256) return kTwBadValue;
  // The elements are copied because the source takes a writable address, while the caller's span
  // is read-only.
  std::array<TW_ELEMENT8, 256> table;
  std::memcpy(table.data(), elements.data(), sizeof table);
  return StatusOf(CallSource(DG_IMAGE, dat, MSG_SET, table.data(), sizeof table));
}

TwStatus CTWAINSession::SetGrayResponse(std::span<const TW_ELEMENT8> elements) {
  return SendResponse(DAT_GRAYRESPONSE, elements);
}

TwStatus CTWAINSession::SetRGBResponse(std::span<const TW_ELEMENT8> elements) {
  return SendResponse(DAT_RGBRESPONSE, elements);
}

TwStatus CTWAINSession::GetImageInfo(TW_IMAGEINFO& info) {
  if (m_state < 6) return kTwSeqError;
  info = TW_IMAGEINFO{};
  return StatusOf(CallSource(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info, sizeof info));
}

TwStatus CTWAINSession::GetPrivateImageData(std::span<std::byte> record) {
  if (m_state < 6) return kTwSeqError;
  TW_UINT32 count = 0;
  if (record.size() < sizeof count) return kTwBadValue;
  std::memcpy(&count, record.data(), sizeof count);
  // Dividing the space after the header by the entry size, rather than multiplying the count,
  // keeps a huge count from overflowing past the check. A record whose count claims more entries
  // than it has room for never reaches the source.
  if (count > (record.size() - offsetof(TW_EXTIMAGEINFO, Info)) / sizeof(TW_INFO)) return kTwBadValue;
  return StatusOf(CallSource(DG_IMAGE, DAT_DS_EXTIMAGEINFO, MSG_GET, record.data(), record.size()));
}

TwStatus CTWAINSession::GetImageLayout(TW_IMAGELAYOUT& layout) {
  if (m_state < 4 || m_state > 6) return kTwSeqError;
  layout = TW_IMAGELAYOUT{};
  TwStatus status = StatusOf(CallSource(DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET, &layout, sizeof layout));
  // Edges are converted only on success; after a failure the layout holds the zeros set above or
  // whatever the source wrote over them.
  if (status == kTwOk) {
    TW_FRAME& frame = layout.Frame;
    frame = {EdgeToInches(frame.Left, m_units), EdgeToInches(frame.Top, m_units),
             EdgeToInches(frame.Right, m_units), EdgeToInches(frame.Bottom, m_units)};
  }
  return status;
}

TwStatus CTWAINSession::SetImageLayout(CFix32Value left, CFix32Value top, CFix32Value right, CFix32Value bottom,
                                       std::uint32_t document, std::uint32_t page, std::uint32_t frame) {
  if (m_state != 4) return kTwSeqError;
  // The edges arrive in inches and are sent in the negotiated unit: with centimeters, 8.5 inches
  // goes out as about 21.59.
  TW_IMAGELAYOUT layout{{EdgeFromInches(left, m_units), EdgeFromInches(top, m_units),
                         EdgeFromInches(right, m_units), EdgeFromInches(bottom, m_units)},
                        document, page, frame};
  return StatusOf(CallSource(DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &layout, sizeof layout));
}

TwStatus CTWAINSession::TransferMemory(TW_IMAGEMEMXFER& block) {
  if (m_state < 6) return kTwSeqError;
  SourceAnswer answer = CallSource(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &block, sizeof block);
  // TWRC_XFERDONE marks the last block and moves to 7, where EndTransfer is due. TWRC_SUCCESS
  // leaves the state as it is, and the caller asks for the next block.
  if (!answer.threw && answer.code == TWRC_XFERDONE) m_state = 7;
  // No more bytes can have arrived than the buffer holds: a source that
  // says otherwise has a block nobody can trust.
  if (block.BytesWritten > block.Memory.Length) {
    // With a Length of 65536, a BytesWritten of 70000 becomes 65536 and the call answers
    // kTwBadValue. After an exception the count is clamped too, but the answer stays kTwBummer.
    block.BytesWritten = block.Memory.Length;
    if (!answer.threw) return kTwBadValue;
  }
  return StatusOf(answer);
}

TwStatus CTWAINSession::GetSetupMemXfer(TW_SETUPMEMXFER& setup) {
  if (m_state < 4 || m_state > 6) return kTwSeqError;
  setup = TW_SETUPMEMXFER{};
  return StatusOf(CallSource(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup, sizeof setup));
}

// `more` and `end_of_job` are written only on TWRC_SUCCESS, so the caller must check the status
// before reading them. On any other answer the session stays in state 6.
TwStatus CTWAINSession::EndTransfer(bool& more, std::uint32_t& end_of_job) {
  if (m_state < 5) return kTwSeqError;
  m_state = 6;
  TW_PENDINGXFERS pending{};
  SourceAnswer answer = CallSource(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending, sizeof pending);
  if (!answer.threw && answer.code == TWRC_SUCCESS) {
    more = pending.Count != 0;
    end_of_job = pending.EOJ;
    // A Count of 2 means further pages wait and keeps state 6; a Count of 0 returns to 5, enabled
    // with nothing to transfer.
    m_state = more ? 6 : 5;
  }
  return StatusOf(answer);
}

TwStatus CTWAINSession::ResetTransfers() {
  if (m_state < 5) return kTwSeqError;
  // All pending pages are dropped as far as the session is concerned, whatever the source answers.
  m_state = 5;
  TW_PENDINGXFERS pending{};
  return StatusOf(CallSource(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending, sizeof pending));
}

TwStatus CTWAINSession::ProcessEvent(const platform::Message& message, bool& handled, std::uint16_t& source_message) {
  handled = false;
  if (m_state < 5) return kTwSeqError;
  // The source gets a writable copy, so it cannot alter the caller's message.
  platform::Message copy = message;
  TW_EVENT event{&copy, MSG_NULL};
  SourceAnswer answer = CallSource(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event, sizeof event);
  if (answer.threw || IsFailure(answer.code)) return StatusOf(answer);
  // The message was not meant for the source: `handled` stays false, `source_message` is
  // untouched, and the caller dispatches it as usual.
  if (answer.code == TWRC_NOTDSEVENT) return kTwOk;
  handled = true;
  source_message = event.TWMessage;
  if (event.TWMessage == MSG_XFERREADY) m_state = 6;
  return kTwOk;
}

// May run on a thread of the source's while another thread uses the session, hence the atomics.
// Message and state are stored before the event is set, so whoever wakes on it finds both up to
// date.
void CTWAINSession::OnSourceMessage(std::uint16_t message) {
  m_lastMessage = message;
  if (message == MSG_XFERREADY) {
    // Only an enabled source can have a page ready; an announcement at any
    // other time must not move a closed session into the transfer states.
    int enabled = 5;
    // Moves 5 to 6 in one step. In any other state, say 4 after Disable, the exchange fails and
    // the state is kept, though the message is still recorded and the event set.
    m_state.compare_exchange_strong(enabled, 6);
  }
  m_hEvent.set();
}

// Takes an announcement in two forms: DAT_NULL with the message as `msg`, or DAT_CALLBACK with the
// message inside a TW_CALLBACK record. Anything else is answered with TWRC_FAILURE.
TW_UINT16 DsmEntryCallback(TW_IDENTITY* origin, TW_IDENTITY* dest, TW_UINT32 /*group*/, TW_UINT16 dat,
                           TW_UINT16 msg, TW_MEMREF data) {
  if (origin == nullptr || dest == nullptr) return TWRC_FAILURE;
  std::uint16_t message = 0;
  if (dat == DAT_NULL) {
    message = msg;
  } else if (dat == DAT_CALLBACK && msg == MSG_INVOKE_CALLBACK && data != nullptr) {
    std::memcpy(&message, static_cast<const std::byte*>(data) + offsetof(TW_CALLBACK, Message), sizeof message);
  } else {
    return TWRC_FAILURE;
  }
  try {
    TW_UINT32 id = 0;
    // Reads the Id from the start of the record, where TW_IDENTITY keeps it.
    std::memcpy(&id, dest, sizeof id);
    // Session keys are ints, so an Id such as 0x80000000 would turn negative and is not looked up.
    // An Id without a session is ignored, and the source still gets TWRC_SUCCESS.
    if (id <= static_cast<TW_UINT32>(INT32_MAX)) {
      if (auto session = SessionTable::Instance().Find(static_cast<int>(id))) session->OnSourceMessage(message);
    }
  } catch (...) {
    // Nothing may unwind into the source.
  }
  return TWRC_SUCCESS;
}
