// The command operations, sense evaluation and device lock of IoObject.
#include "oemdriver/command/io_object.h"

#include <algorithm>
#include <cstring>

#include "oemdriver/debuglog/debug_log.h"

namespace oem {

namespace {

// Builds each scanner command in a template kept on the object and passes it to the transport's
// DoIo or DoImage, which do the actual transfer. Template bytes and window flags outlive a call,
// so an earlier command can shape a later one: SetWindow and Scan together decide how much
// RequestSense asks for. ProcessSense turns the sense bytes into the error code and sizes that the
// image reads use. The commands take no lock themselves; callers bracket them with a lock start
// and its matching end, after InitializeDevice has made the lock event.
constexpr std::uint32_t kInquiryHeadLength = 5;
constexpr std::uint32_t kMaxInquiryLength = 255;
// The unit number goes into the top three bits of byte 1, which hold 0 to 7.
constexpr std::uint32_t kMaxLogicalUnit = 7;
constexpr std::uint32_t kBounceLength = 2;
// SET WINDOW descriptor bytes that select the long sense and the multifeed mode.
constexpr std::size_t kLongSenseByte = 40;
constexpr std::size_t kMultifeedByte = 65;
constexpr std::uint8_t kMultifeedContinueBit = 0x40;

// The transfer length a read puts into its block: reads shorter than 2 bytes
// go through a 2-byte bounce buffer.
std::uint32_t WireLength(std::uint32_t length) { return std::max(length, kBounceLength); }

}  // namespace

platform::Event CreateOrOpenLockEvent(const std::string& name) {
  auto created = platform::Event::create(platform::EventReset::kAuto, true, name, platform::ObjectFlags::kLockObject);
  if (created.ok()) return std::move(created.object);
  DebugPrint(kLogLevelCalls, "Create fail try to open event (%s)", name.c_str());
  auto opened = platform::Event::open(name);
  if (opened.ok()) return std::move(opened.object);
  return {};
}

IoObject::IoObject() {
  SetInterfaceText(0, "Unknown");
  SetInterfaceText(1, "Unknown");
}

IoObject::~IoObject() {
  // This has to come before close(): a hold that is left is given back by signalling the event,
  // which needs the event still open.
  DropLock();
  m_LockEvent.close();
  m_ErrorCode = 0;
  m_Reserved = 0;
}

std::string IoObject::InterfaceText(int index) const {
  // at() throws for an index other than 0 or 1; a negative one becomes a huge unsigned value and
  // throws too.
  const auto& text = m_InterfaceText.at(static_cast<std::size_t>(index));
  return std::string(text.data(), std::find(text.begin(), text.end(), '\0'));
}

void IoObject::SetInterfaceText(int index, std::string_view text) {
  auto& field = m_InterfaceText.at(static_cast<std::size_t>(index));
  field.fill('\0');
  // At most 15 characters are copied, so the fill above leaves a terminating zero; a 20-character
  // text keeps its first 15.
  std::memcpy(field.data(), text.data(), std::min(text.size(), field.size() - 1));
}

bool IoObject::InitializeDevice(const FullDeviceRecord& record) {
  DebugPrint(kLogLevelCalls, "=> IoObject::InitializeDevice");
  // The caller may pass the object's own record, as DeviceRecord() returns it; then there is
  // nothing to copy.
  if (&record != &m_DeviceRecord) m_DeviceRecord = record;
  const std::string name = m_DeviceRecord.LockName();
  DebugPrint(kLogLevelCalls, "Try to create event (%s)", name.c_str());
  m_LockEvent = CreateOrOpenLockEvent(name);
  const bool ok = m_LockEvent.valid();
  if (!ok) {
    // The code is recorded before the clean-up, so that IoLockStartOnce can pass it on after this
    // returns false.
    m_ErrorCode = kErrorSystem;
    TerminateDevice();
  }
  DebugPrint(kLogLevelCalls, "<= IoObject::InitializeDevice ret = %d", ok ? 1 : 0);
  return ok;
}

void IoObject::TerminateDevice() {
  DebugPrint(kLogLevelCalls, "=> IoObject::TerminateDevice");
  // A closed device is held by nobody.
  DropLock();
  m_LockEvent.close();
  DebugPrint(kLogLevelCalls, "<= IoObject::TerminateDevice");
}

bool IoObject::TestUnitReady(std::uint8_t control) {
  m_TestUnitReady[5] = control;
  return DoIo(m_TestUnitReady, {}, {});
}

bool IoObject::Inquiry(void* buffer, std::uint32_t length, std::uint32_t logical_unit) {
  DebugPrint(kLogLevelCalls, "=> IoObject::Inquiry");
  bool ok = false;
  if (buffer == nullptr || length == 0 || length > kMaxInquiryLength || logical_unit > kMaxLogicalUnit) {
    Fail(kErrorParameterCheck);
  } else {
    // First the header alone, for the length the device has; then that much,
    // at most what the caller can take.
    std::array<std::uint8_t, kInquiryHeadLength> head{};
    // Unit 3, for example, gives 0x60.
    m_Inquiry[1] = static_cast<std::uint8_t>(logical_unit << 5);
    m_Inquiry[4] = kInquiryHeadLength;
    if (DoIo(m_Inquiry, head, {})) {
      // Byte 4 of the header counts the bytes after the header. With 31 there the device has 36
      // bytes: a caller's 96-byte buffer gets 36, a 20-byte one gets 20. The sum can reach 260,
      // but length is at most 255, so the result fits the single length byte of the block.
      const std::uint32_t full = std::min<std::uint32_t>(head[4] + kInquiryHeadLength, length);
      m_Inquiry[4] = static_cast<std::uint8_t>(full);
      ok = DoIo(m_Inquiry, {static_cast<std::uint8_t*>(buffer), full}, {});
      if (ok) {
        DebugPrint(kLogLevelCalls, "Dump Inquiry");
        DebugHexDump(2, buffer, full);
      }
    }
  }
  DebugPrint(kLogLevelCalls, "<= IoObject::Inquiry ret = %d", ok ? 1 : 0);
  return ok;
}

bool IoObject::RequestSense() {
  // The long form needs both a window that selects it and a scan that was started; after
  // ReleaseUnit or a failed Scan the short form is asked for again.
  const std::uint32_t length = m_LongSenseWindow && m_ScanRunning ? kLongSenseLength : kShortSenseLength;
  // A short reply must not leave the values A, B and C of an earlier long one.
  m_Sense.fill(0);
  m_RequestSense[4] = static_cast<std::uint8_t>(length);
  // When the exchange itself fails, ProcessSense is not run, so the EOP size and the values A, B
  // and C stay as an earlier evaluation left them.
  if (!DoIo(m_RequestSense, {m_Sense.data(), length}, {})) return false;
  return ProcessSense();
}

bool IoObject::MediaCheck(std::uint8_t code, std::uint32_t length, void* buffer) {
  // The length has one byte in the block, hence the limit of 255. A length of 0 is accepted: 2
  // bytes are requested and none is stored.
  if (buffer == nullptr || length > 0xFF) return Fail(kErrorParameterCheck);
  m_MediaCheck[3] = code;
  m_MediaCheck[4] = static_cast<std::uint8_t>(WireLength(length));
  return ReadThrough(false, m_MediaCheck, static_cast<std::uint8_t*>(buffer), length);
}

bool IoObject::ReleaseUnit(std::uint8_t value) {
  // Cleared before the exchange, so the scan counts as over even when the release fails.
  m_ScanRunning = false;
  m_ReleaseUnit[5] = value;
  return DoIo(m_ReleaseUnit, {}, {});
}

bool IoObject::ReserveUnit() { return DoIo(m_ReserveUnit, {}, {}); }

bool IoObject::Scan(bool first_flag, bool second_flag) {
  m_Scan[5] = static_cast<std::uint8_t>((first_flag ? 0x80 : 0) + (second_flag ? 0x40 : 0));
  // A failed start also clears the flag that an earlier successful one set.
  m_ScanRunning = DoIo(m_Scan, {}, {});
  return m_ScanRunning;
}

bool IoObject::SetWindow(const void* descriptor, std::uint32_t length) {
  if (descriptor == nullptr || length > kMaxTransferLength) return Fail(kErrorParameterCheck);
  const auto* bytes = static_cast<const std::uint8_t*>(descriptor);
  // Only bytes the descriptor has are looked at.
  m_LongSenseWindow = length > kLongSenseByte && (bytes[kLongSenseByte] == 2 || bytes[kLongSenseByte] == 3);
  // Byte 65 exists only from a length of 66 on; a shorter descriptor switches the flag off. Both
  // flags are set before the exchange and stay set if it fails. ReadImage later uses this one to
  // decide whether a multifeed fails the read.
  m_MultifeedContinue = length > kMultifeedByte && (bytes[kMultifeedByte] & kMultifeedContinueBit) != 0;
  WriteBigEndian24(&m_SetWindow[6], length);
  return DoIo(m_SetWindow, {}, {bytes, length});
}

bool IoObject::ReadThrough(bool image, const CommandBlock& command, std::uint8_t* buffer, std::uint32_t length) {
  // The caller has already put WireLength(length) into the block, so the size asked of the device
  // and the size of the receiving span agree on both paths.
  if (length >= kBounceLength) {
    return image ? DoImage(command, {buffer, length}, {}) : DoIo(command, {buffer, length}, {});
  }
  std::array<std::uint8_t, kBounceLength> bounce{};
  const bool ok = image ? DoImage(command, bounce, {}) : DoIo(command, bounce, {});
  // For a length of 1 the second byte is dropped; for 0 the caller's buffer is not touched.
  if (ok && length == 1) buffer[0] = bounce[0];
  return ok;
}

bool IoObject::Read10(void* buffer, std::uint32_t length, std::uint8_t type, std::uint16_t qualifier,
                      std::uint8_t extra) {
  if (buffer == nullptr || length > kMaxTransferLength) return Fail(kErrorParameterCheck);
  // Once the calibration state has been read, every later READ(10) of this
  // object carries 1 in byte 1.
  if (type == data_type::kCalibrationState) m_Read10[1] = 1;
  m_Read10[2] = type;
  m_Read10[3] = extra;
  WriteBigEndian16(&m_Read10[4], qualifier);
  WriteBigEndian24(&m_Read10[6], WireLength(length));
  return ReadThrough(false, m_Read10, static_cast<std::uint8_t*>(buffer), length);
}

bool IoObject::ImageRead(void* buffer, std::uint32_t length, std::uint8_t type, std::uint16_t qualifier,
                         std::uint8_t extra) {
  if (buffer == nullptr || length > kMaxTransferLength) return Fail(kErrorParameterCheck);
  // This is the same template that Read10 fills, so byte 1 keeps the 1 that a calibration state
  // read put there.
  m_Read10[2] = type;
  m_Read10[3] = extra;
  WriteBigEndian16(&m_Read10[4], qualifier);
  WriteBigEndian24(&m_Read10[6], WireLength(length));
  return ReadThrough(true, m_Read10, static_cast<std::uint8_t*>(buffer), length);
}

bool IoObject::Send10(const void* data, std::uint32_t length, std::uint8_t type, std::uint16_t qualifier) {
  // Unlike reads, a send has no 2-byte minimum: a length of 0 or 1 goes into the block as it is.
  if (data == nullptr || length > kMaxTransferLength) return Fail(kErrorParameterCheck);
  m_Send10[2] = type;
  WriteBigEndian16(&m_Send10[4], qualifier);
  WriteBigEndian24(&m_Send10[6], length);
  return DoIo(m_Send10, {}, {static_cast<const std::uint8_t*>(data), length});
}

bool IoObject::ObjectPosition(std::uint8_t code) {
  if (code > 7) return Fail(kErrorParameterCheck);
  m_ObjectPosition[1] = code;
  return DoIo(m_ObjectPosition, {}, {});
}

bool IoObject::ProcessSense() {
  DebugPrint(kLogLevelCalls, "=> IoObject::ProcessSense()");
  const SenseEvaluation sense = EvaluateSense(m_Sense);
  // The mask drops the top bit, so 0x70 and 0xF0 both match, as do 0x7F and 0xFF. The test only
  // decides whether the key and ASC/ASCQ are logged.
  if ((m_Sense[0] & 0x7F) == 0x70 || (m_Sense[0] & 0x7F) == 0x7F) {
    DebugPrint(kLogLevelCalls, "bSenseKey=%d", sense.sense_key);
    DebugPrint(kLogLevelCalls, "ASCnASCQ=%d", sense.asc_ascq);
  }
  // Code and sizes are replaced together from one evaluation: ReadImageSides takes m_EopSize as
  // belonging to the end-of-page code it finds beside it.
  m_ErrorCode = sense.code;
  m_EopSize = sense.eop_size;
  m_SenseValueA = sense.value_a;
  m_SenseValueB = sense.value_b;
  m_SenseValueC = sense.value_c;
  DebugPrint(kLogLevelCalls, "Sense data -- ASC & ASCQ = %x sense errorcode = %d long-error = %i", sense.asc_ascq,
             m_Sense[0], static_cast<int>(sense.code));
  DebugPrint(kLogLevelCalls, "<= IoObject::ProcessSense() ret = %d", sense.ok() ? 1 : 0);
  return sense.ok();
}

bool IoObject::ProcessEndoserData() {
  DebugPrint(kLogLevelCalls, "=> IoObject::ProcessEndoserData");
  DebugPrint(kLogLevelCalls, "<= IoObject::ProcessEndoserData ret = 1");
  return true;
}

std::int32_t IoObject::CallTransportHook(TransportHook, std::span<std::uint8_t>) { return 0; }

bool IoObject::SecondarySend(std::uint8_t type, std::uint16_t qualifier, std::uint32_t length, const void* data) {
  if (data == nullptr && length != 0) return Fail(kErrorParameterCheck);
  m_Send10[2] = type;
  WriteBigEndian16(&m_Send10[4], qualifier);
  // A length that is too large is cut to the maximum here, where Send10 refuses it.
  WriteBigEndian24(&m_Send10[6], std::min(length, kMaxTransferLength));
  // The hook sees the block; what it does with the data is the transport's.
  std::array<std::uint8_t, kCommandBlockSize> block = m_Send10;
  // The hook gets a copy of the block, so it cannot change the shared template. The base hook
  // returns 0, which makes this false.
  return CallTransportHook(TransportHook::k33, block) != 0;
}

bool IoObject::PrepareReadImage() {
  DebugPrint(kLogLevelCalls, "=> IoObject::PrepareReadImage");
  DebugPrint(kLogLevelCalls, "<= IoObject::PrepareReadImage ret = 1");
  return true;
}

bool IoObject::FinishReadImage() {
  DebugPrint(kLogLevelCalls, "=> IoObject::FinishReadImage");
  DebugPrint(kLogLevelCalls, "<= IoObject::FinishReadImage ret = 1");
  return true;
}

LockResult IoObject::IoLockStart() {
  DebugPrint(kLogLevelCalls, "=> IoObject::IoLockStart");
  const LockResult result = IoLockStartOnce(LockHolder::kCall, true);
  DebugPrint(kLogLevelCalls, "<= IoObject::IoLockStart");
  return result;
}

LockResult IoObject::IoJobLockStart() {
  DebugPrint(kLogLevelCalls, "=> IoObject::IoLockStart");
  const LockResult result = IoLockStartOnce(LockHolder::kJob, true);
  DebugPrint(kLogLevelCalls, "<= IoObject::IoLockStart");
  return result;
}

bool IoObject::LockHeld() const {
  // The answer is a snapshot: another thread can take or end the hold as soon as the guard is
  // gone.
  std::lock_guard guard(m_LockStateMutex);
  return m_LockHeld;
}

bool IoObject::OwnsLock() const {
  std::lock_guard guard(m_LockStateMutex);
  return m_LockHeld && !m_LockHeldByJob && m_LockOwner == std::this_thread::get_id();
}

bool IoObject::JobHoldsLock() const {
  std::lock_guard guard(m_LockStateMutex);
  return m_LockHeld && m_LockHeldByJob;
}

bool IoObject::ReenterOwnLock() {
  std::lock_guard guard(m_LockStateMutex);
  // Test and count happen under one guard, so a DropLock from another thread cannot fall between
  // them.
  if (!m_LockHeld || m_LockHeldByJob || m_LockOwner != std::this_thread::get_id()) return false;
  ++m_LockDepth;
  return true;
}

void IoObject::TakeLock(LockHolder holder) {
  // Call this only after the wait on the event has succeeded: it overwrites the owner and depth
  // without looking at them.
  std::lock_guard guard(m_LockStateMutex);
  m_LockHeld = true;
  m_LockHeldByJob = holder == LockHolder::kJob;
  m_LockOwner = holder == LockHolder::kJob ? std::thread::id{} : std::this_thread::get_id();
  m_LockDepth = 1;
}

void IoObject::EndHold(LockHolder holder) {
  bool release = false;
  {
    std::lock_guard guard(m_LockStateMutex);
    const bool ours = holder == LockHolder::kJob
                          ? m_LockHeld && m_LockHeldByJob
                          : m_LockHeld && !m_LockHeldByJob && m_LockOwner == std::this_thread::get_id();
    // The depth is touched only for the holder's own kind and thread, so a stray end changes
    // nothing. With two nested starts the first end takes 2 to 1 and keeps the lock; the second
    // reaches 0 and releases it.
    if (ours && --m_LockDepth == 0) {
      m_LockHeld = false;
      m_LockHeldByJob = false;
      m_LockOwner = {};
      release = true;
    }
  }
  // The event is signalled only after the state is cleared. The other way round, a thread woken by
  // it could run TakeLock and have its new hold wiped.
  if (release) m_LockEvent.set();
}

void IoObject::DropLock() {
  bool release = false;
  {
    std::lock_guard guard(m_LockStateMutex);
    release = m_LockHeld;
    m_LockHeld = false;
    m_LockHeldByJob = false;
    m_LockOwner = {};
    m_LockDepth = 0;
  }
  // Signalled only if there was a hold: an extra signal would let a second holder in beside a
  // current one.
  if (release) m_LockEvent.set();
}

LockResult IoObject::IoLockStartOnce(LockHolder holder, bool may_reopen) {
  const bool reentered = holder == LockHolder::kCall && ReenterOwnLock();
  // A closed device has no event to wait on and goes on to the reopening below. Any wait result
  // but success, not just a time-out, counts as busy.
  if (m_LockEvent.valid() && !reentered) {
    // Another holder, in this process or another, is waited for. A busy
    // start leaves the error word alone: the holder may be between a failed
    // command and reading its code.
    if (m_LockEvent.wait(m_Timings.lock_wait_ms) != platform::kWaitObject0) return {kErrorDriverBusy};
    TakeLock(holder);
  }
  m_ErrorCode = 0;
  const bool connected = CheckDevice();
  if (connected && m_LockEvent.valid()) return {};
  if (!connected) {
    // This ends one level of the hold; the base TerminateDevice then drops any levels that are
    // left and closes the event.
    EndHold(holder);
    TerminateDevice();
  }
  // One reopening per call: a device that keeps dropping its connection
  // fails the call instead of reopening without end.
  if (!may_reopen) {
    EndHold(holder);
    Fail(kErrorNotFindScanner);
    return {kErrorNotFindScanner};
  }
  const FullDeviceRecord record = m_DeviceRecord;
  if (!InitializeDevice(record)) {
    EndHold(holder);
    const ErrorCode code = m_ErrorCode;
    // The fallback matters because a code of 0 would make the LockResult read as a lock that is
    // held.
    return {code != kErrorNone ? code : kErrorSystem};
  }
  // Counted as soon as the device is open again, even if the second attempt then fails.
  ++m_Reconnections;
  // The new event is waited for afresh, so one call can wait up to twice lock_wait_ms.
  return IoLockStartOnce(holder, false);
}

void IoObject::IoLockEnd() {
  DebugPrint(kLogLevelCalls, "=> IoObject::IoLockEnd");
  EndHold(LockHolder::kCall);
  DebugPrint(kLogLevelCalls, "<= IoObject::IoLockEnd");
}

void IoObject::IoJobLockEnd() {
  DebugPrint(kLogLevelCalls, "=> IoObject::IoLockEnd");
  EndHold(LockHolder::kJob);
  DebugPrint(kLogLevelCalls, "<= IoObject::IoLockEnd");
}

}  // namespace oem
