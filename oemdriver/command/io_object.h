// IoObject: the command layer of one scanner. It keeps a template per
// command, fills in each call's fields, hands the block to its transport's
// exchanges, turns sense data into internal error codes, reads the image
// blocks of one or two page sides, and holds the cross-process device lock.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "oemdriver/command/command_block.h"
#include "oemdriver/command/device_record.h"
#include "oemdriver/command/error_codes.h"
#include "oemdriver/command/io_timings.h"
#include "oemdriver/command/sense.h"
#include "platform/sync/kernel_objects.h"

namespace oem {

// A failure inside an exchange, thrown from the failing step to the
// operation that started it, which records its code and reports false.
struct IoFailure {
  ErrorCode code;
};

// The root of the library's device classes: the error code word and one
// word more, both cleared at construction. The job's IO thread and the
// caller's thread both use the object during a job, so the words are atomic.
class TRObj {
 protected:
  std::atomic<std::uint32_t> m_ErrorCode{0};
  std::atomic<std::uint32_t> m_Reserved{0};
};

// The outcome of starting a hold of the device lock: held, or the start's
// own failure code. A start that found the device busy leaves the object's
// error word alone: that word belongs to the holder.
struct LockResult {
  ErrorCode code = kErrorNone;
  explicit operator bool() const { return code == kErrorNone; }
};

// Hooks of transports other than USB (numbered as the operations they are).
enum class TransportHook : int {
  k23 = 23, k24, k25, k26, k27, k28, k29, k30, k31, k32, k33
};

inline constexpr std::size_t kButtonRecordSize = 16;
using ButtonRecord = std::array<std::uint8_t, kButtonRecordSize>;
inline constexpr std::size_t kInterfaceTextSize = 16;

class IoObject : public TRObj {
 public:
  IoObject();
  virtual ~IoObject();
  IoObject(const IoObject&) = delete;
  IoObject& operator=(const IoObject&) = delete;

  // Opening and closing the device.
  virtual bool InitializeDevice(const FullDeviceRecord& record);
  virtual void TerminateDevice();
  virtual bool CheckDevice() { return true; }

  // Commands; each returns true for success and otherwise leaves its error
  // code on the object.
  bool TestUnitReady(std::uint8_t control);
  bool TestUnitReady() { return TestUnitReady(0); }
  bool Inquiry(void* buffer, std::uint32_t length, std::uint32_t logical_unit);
  bool Inquiry(void* buffer, std::uint32_t length) { return Inquiry(buffer, length, 0); }
  bool RequestSense();
  bool MediaCheck(std::uint8_t code, std::uint32_t length, void* buffer);
  bool ReleaseUnit(std::uint8_t value);
  bool ReserveUnit();
  bool Scan(bool first_flag, bool second_flag);
  bool SetWindow(const void* descriptor, std::uint32_t length);
  bool Read10(void* buffer, std::uint32_t length, std::uint8_t type, std::uint16_t qualifier, std::uint8_t extra);
  bool Read10Plain(void* buffer, std::uint32_t length, std::uint8_t type, std::uint8_t extra = 0) {
    return Read10(buffer, length, type, kPlainQualifier, extra);
  }
  bool ReadImage(void* front, void* rear, std::uint32_t size, std::uint8_t type, std::uint32_t* out_size);
  bool Send10(const void* data, std::uint32_t length, std::uint8_t type, std::uint16_t qualifier);
  bool ObjectPosition(std::uint8_t code);
  virtual bool ProcessSense();
  bool ImageRead(void* buffer, std::uint32_t length, std::uint8_t type, std::uint16_t qualifier, std::uint8_t extra);
  bool ReadImageEx(void* front, void* rear, std::uint32_t size, std::uint8_t type, std::uint32_t* out_size);
  virtual bool ProcessEndoserData();
  // A transport's pass-through hook; the base has none.
  virtual std::int32_t CallTransportHook(TransportHook hook, std::span<std::uint8_t> buffer);
  // SEND(10) handed to hook 33 instead of the device (no transfer on USB).
  bool SecondarySend(std::uint8_t type, std::uint16_t qualifier, std::uint32_t length, const void* data);
  bool SecondarySend(std::uint8_t type, std::uint32_t length, const void* data) {
    return SecondarySend(type, 0, length, data);
  }

  // The exchanges of the transport: the command block with `send` bytes of
  // data, then `receive.size()` bytes of data in.
  virtual bool DoIo(const CommandBlock& command, std::span<std::uint8_t> receive,
                    std::span<const std::uint8_t> send) = 0;
  virtual bool DoImage(const CommandBlock& command, std::span<std::uint8_t> receive,
                       std::span<const std::uint8_t> send) = 0;
  virtual bool FilterAfterIo() { return true; }
  virtual bool GetButtonStatus(ButtonRecord& record) = 0;
  virtual bool PrepareReadImage();
  virtual bool FinishReadImage();

  // The device lock: waits for the device's lock event (reopening the
  // device once when its connection was lost) and gives it back.
  // A call's hold: the calls nested inside one call on its thread enter
  // again without waiting (each start is matched by one end), and the
  // outermost end gives the event back.
  LockResult IoLockStart();
  void IoLockEnd();
  // A job's hold: it belongs to the job, not to a thread. Any thread ends
  // it; no call enters it, not even one on the thread that started the job:
  // a call during the job waits its bounded time and fails busy, and so
  // never sends a command into the job's exchange.
  LockResult IoJobLockStart();
  void IoJobLockEnd();

  ErrorCode GetErrorCode() const { return m_ErrorCode; }
  void SetErrorCode(ErrorCode code) { m_ErrorCode = code; }
  const SenseData& Sense() const { return m_Sense; }
  std::uint32_t EopSize() const { return m_EopSize; }
  std::uint32_t SenseValueA() const { return m_SenseValueA; }
  std::uint32_t SenseValueB() const { return m_SenseValueB; }
  std::uint32_t SenseValueC() const { return m_SenseValueC; }
  std::uint32_t LastTransferSize() const { return m_LastTransferSize; }
  // How often a lost device was opened again: a device that came back has
  // lost the window and tables it was sent.
  std::uint32_t Reconnections() const { return m_Reconnections.load(); }
  bool LongSenseWindow() const { return m_LongSenseWindow; }
  bool ScanRunning() const { return m_ScanRunning; }
  bool MultifeedContinue() const { return m_MultifeedContinue; }
  // Held by anybody; held by a call on the calling thread; held by a job.
  bool LockHeld() const;
  bool OwnsLock() const;
  bool JobHoldsLock() const;
  bool HasLockEvent() const { return m_LockEvent.valid(); }
  const FullDeviceRecord& DeviceRecord() const { return m_DeviceRecord; }
  std::string InterfaceText(int index) const;

  const IoTimings& Timings() const { return m_Timings; }
  void SetTimings(const IoTimings& timings) { m_Timings = timings; }

 protected:
  // Records the code and reports failure.
  bool Fail(ErrorCode code) {
    m_ErrorCode = code;
    return false;
  }
  void SetInterfaceText(int index, std::string_view text);
  // Runs the template through DoIo and its data through a 2-byte bounce
  // buffer when fewer than 2 bytes are read.
  bool ReadThrough(bool image, const CommandBlock& command, std::uint8_t* buffer, std::uint32_t length);

  FullDeviceRecord m_DeviceRecord;
  std::array<std::array<char, kInterfaceTextSize>, 2> m_InterfaceText{};
  SenseData m_Sense{};
  std::uint32_t m_EopSize = 0;
  std::uint32_t m_SenseValueA = 0;
  std::uint32_t m_SenseValueB = 0;
  std::uint32_t m_SenseValueC = 0;
  std::uint32_t m_LastTransferSize = 0;
  std::atomic<std::uint32_t> m_Reconnections{0};
  bool m_LongSenseWindow = false;
  bool m_ScanRunning = false;
  bool m_MultifeedContinue = false;

  CommandBlock m_TestUnitReady = MakeTemplate(scsi_opcode::kTestUnitReady);
  CommandBlock m_RequestSense = MakeTemplate(scsi_opcode::kRequestSense);
  CommandBlock m_MediaCheck = MakeTemplate(scsi_opcode::kMediaCheck);
  CommandBlock m_Inquiry = MakeTemplate(scsi_opcode::kInquiry);
  CommandBlock m_ReserveUnit = MakeTemplate(scsi_opcode::kReserveUnit);
  CommandBlock m_ReleaseUnit = MakeTemplate(scsi_opcode::kReleaseUnit);
  CommandBlock m_Scan = MakeTemplate(scsi_opcode::kScan);
  CommandBlock m_SetWindow = MakeTemplate(scsi_opcode::kSetWindow);
  CommandBlock m_Read10 = MakeTemplate(scsi_opcode::kRead10);
  CommandBlock m_Send10 = MakeTemplate(scsi_opcode::kSend10);
  CommandBlock m_ObjectPosition = MakeTemplate(scsi_opcode::kObjectPosition);

  platform::Event m_LockEvent;
  IoTimings m_Timings;

 private:
  enum class ImageReadForm { kPlain, kImage };
  bool ReadImageSides(ImageReadForm form, void* front, void* rear, std::uint32_t size, std::uint8_t type,
                      std::uint32_t* out_size);
  enum class LockHolder { kCall, kJob };
  LockResult IoLockStartOnce(LockHolder holder, bool may_reopen);
  // Enters the lock again when a call of the calling thread holds it.
  bool ReenterOwnLock();
  void TakeLock(LockHolder holder);
  // Ends one hold of the given holder; the event goes back at its last end.
  void EndHold(LockHolder holder);
  // Ends the hold whoever has it: the device is being closed.
  void DropLock();

  mutable std::mutex m_LockStateMutex;
  bool m_LockHeld = false;
  bool m_LockHeldByJob = false;
  std::thread::id m_LockOwner;
  std::uint32_t m_LockDepth = 0;
};

// Creates the named lock event of a device (auto-reset, signalled, given back
// when a holder dies) or opens it when it exists; invalid when neither works.
platform::Event CreateOrOpenLockEvent(const std::string& name);

}  // namespace oem
