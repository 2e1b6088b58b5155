// The three exchange forms over the bridge: a command with its data, an
// image block announced by the information record, and the single exchange
// of enumeration and opening. Every step is tried a bounded number of times
// and every poll has a pause and a deadline.
#include <algorithm>
#include <cstring>

#include "oemdriver/command/asic_io.h"
#include "oemdriver/debuglog/debug_log.h"
#include "platform/clock/clock.h"

namespace oem {

namespace {

constexpr int kTries = 3;
constexpr std::uint32_t kStatusWordSize = 4;

std::uint32_t StatusWordValue(const std::array<std::uint8_t, kStatusWordSize>& bytes) {
  return ReadLittleEndian32(bytes.data());
}

void LogSystemError(const CNT96226& transport) {
  DebugPrint(kLogLevelCalls, "System return error code = %d", static_cast<int>(transport.LastSystemError()));
}

// Fetches and logs the sense after a nonzero status word of a single
// exchange: the condition is cleared on the device, the exchange goes on.
void FetchSenseForSimpleIo(CNT96226& transport, std::int32_t handle) {
  CommandBlock request = MakeTemplate(scsi_opcode::kRequestSense);
  request[4] = kShortSenseLength;
  SenseData sense{};
  if (!CAsicIO::DoSimpleIo(transport, handle, request, {sense.data(), kShortSenseLength})) return;
  const SenseEvaluation evaluation = EvaluateSense(sense);
  DebugPrint(kLogLevelCalls, "Sense data -- ASC & ASCQ = %x sense errorcode = %d long-error = %i",
             evaluation.asc_ascq, sense[0], static_cast<int>(evaluation.code));
}

}  // namespace

template <typename Step>
bool CAsicIO::Tries(Step step, const char* error_line, bool throw_on_failure) {
  for (int attempt = 1; attempt <= kTries; ++attempt) {
    if (step()) return true;
    DebugPrint(kLogLevelCalls, "%s%d", error_line, attempt);
    if (attempt < kTries) platform::sleep_ms(m_Timings.retry_pause_ms);
  }
  if (throw_on_failure) {
    LogSystemError(*m_Transport);
    throw IoFailure{kErrorSystem};
  }
  return false;
}

std::uint32_t CAsicIO::ReadStatusWord(const char* error_line) {
  std::array<std::uint8_t, kStatusWordSize> word{};
  Tries([&] { return m_Transport->VenderCmd_GetData(m_DeviceHandle, NVUSB_CMD_STATUS, word.data(), kStatusWordSize); },
        error_line, true);
  return StatusWordValue(word);
}

void CAsicIO::EvaluateStatusWord(const CommandBlock& command) {
  // REQUEST SENSE itself never asks for the sense again.
  if (m_StatusWord == 0 || command[0] == scsi_opcode::kRequestSense) return;
  if (!RequestSense()) throw IoFailure{m_ErrorCode};
}

bool CAsicIO::DoIo(const CommandBlock& command, std::span<std::uint8_t> receive,
                   std::span<const std::uint8_t> send) {
  DebugPrint(kLogLevelCalls, "=> CAsicIO::DoIo code = 0x%02X - 0x%02X", command[0], command[2]);
  DebugPrint(kLogLevelCalls, "IO Send command 10 bytes");
  bool ok = true;
  try {
    // One buffer for the block and its data, kept between commands.
    m_SendBuffer.assign(command.begin(), command.end());
    m_SendBuffer.insert(m_SendBuffer.end(), send.begin(), send.end());
    const auto size = static_cast<std::uint32_t>(m_SendBuffer.size());
    bool failed = !Tries(
        [&] { return m_Transport->VenderCmd_SetData(m_DeviceHandle, NVUSB_CMD_TRANSFER, m_SendBuffer.data(), size); },
        "DoIo Send scsi command error(A)", false);
    if (!failed) {
      DebugPrint(kLogLevelCalls, "System send command 10 bytes + data %d bytes", static_cast<int>(send.size()));
      if (!receive.empty()) {
        const auto length = static_cast<std::uint32_t>(receive.size());
        DebugPrint(kLogLevelCalls, "IO total need to receive data %d bytes", static_cast<int>(length));
        failed = !Tries(
            [&] { return m_Transport->VenderCmd_GetData(m_DeviceHandle, NVUSB_CMD_TRANSFER, receive.data(), length); },
            "DoIo Read get data error(A)", false);
        if (!failed) DebugPrint(kLogLevelCalls, "System total receive data %d bytes", static_cast<int>(length));
      }
    }
    if (failed) LogSystemError(*m_Transport);
    m_StatusWord = ReadStatusWord("DoIo Read status error(A)");
    EvaluateStatusWord(command);
    // A failed transfer without a sense to report is a system error.
    if (failed) throw IoFailure{kErrorSystem};
  } catch (const IoFailure& failure) {
    m_ErrorCode = failure.code;
    ok = false;
  }
  DebugPrint(kLogLevelCalls, "<= CAsicIO::DoIo ret = %d", ok ? 1 : 0);
  return ok;
}

bool CAsicIO::DoImage(const CommandBlock& command, std::span<std::uint8_t> receive,
                      std::span<const std::uint8_t> send) {
  m_Transport->DeviceTimeOutSet(m_DeviceHandle, m_Timings.image_time_out);
  DebugPrint(kLogLevelCalls, "=> CAsicIO::DoImage code = 0x%02X - 0x%02X", command[0], command[2]);
  bool ok = true;
  std::uint64_t known_size = 0;
  try {
    m_SendBuffer.assign(command.begin(), command.end());
    m_SendBuffer.insert(m_SendBuffer.end(), send.begin(), send.end());
    const auto size = static_cast<std::uint32_t>(m_SendBuffer.size());
    Tries([&] { return m_Transport->VenderCmd_SetData(m_DeviceHandle, NVUSB_CMD_TRANSFER, m_SendBuffer.data(), size); },
          "Send scsi command error(A)", true);

    // Poll the information record: paused, and never past the deadline.
    const std::uint64_t deadline = platform::tick_count64() + m_Timings.info_poll_limit_ms;
    std::uint32_t pause = m_Timings.info_poll_pause_ms;
    std::uint64_t count = 0;
    ImageDataInformation info;
    for (;;) {
      ImageInfoBytes raw{};
      Tries([&] {
        raw.fill(0);
        return m_Transport->VenderCmd_GetData(m_DeviceHandle, NVUSB_CMD_IMAGE_INFO, raw.data(), NVUSB_INFO_SIZE);
      }, "Read data information error(A)", true);
      info = ParseImageDataInformation(raw);
      m_Transport->Information() = info;
      if (info.Status == NVUSB_INFO_NOT_READY) {
        DebugPrint(kLogLevelCalls, "Information.Status = %d", info.Status);
        if (platform::tick_count64() >= deadline) {
          DebugPrint(kLogLevelCalls, "Read data information time out");
          throw IoFailure{kErrorReadDataTimeOut};
        }
        platform::sleep_ms(pause);
        pause = std::min(pause * 2, m_Timings.info_poll_longest_pause_ms);
        continue;
      }
      if (info.Status == NVUSB_INFO_READY) {
        DebugPrint(kLogLevelCalls, "Information.Status = %d, Information.Addr = %d", info.Status, info.Addr);
        if (info.Addr == 0) {
          DebugPrint(kLogLevelCalls, "Read data information error(A) Information.Addr = %d", info.Addr);
        } else {
          count = info.ByteCount();
        }
        break;
      }
      if (info.Status == NVUSB_INFO_ABORTED) {
        DebugPrint(kLogLevelCalls, "Information.Status = %d", info.Status);
        throw IoFailure{kErrorReadAbort};
      }
      if (info.Status == NVUSB_INFO_END_OF_PAGE) {
        DebugPrint(kLogLevelCalls, "EOP_Information.Status = %d, Information.Addr = %d", info.Status, info.Addr);
        // The size the device names, never more than the buffer holds.
        known_size = std::min<std::uint64_t>(info.ByteCount(), receive.size());
        throw IoFailure{kErrorEndOfPage};
      }
      DebugPrint(kLogLevelCalls, "Information.Status = %d", info.Status);
      throw IoFailure{kErrorUnknown};
    }

    if (count > receive.size()) {
      // A device announcing more than was asked: nothing is read into the
      // buffer. The status word ends the exchange on the device's side.
      DebugPrint(kLogLevelCalls, "Read data information error(A) block of %I64u bytes exceeds %d bytes",
                 static_cast<unsigned long long>(count), static_cast<int>(receive.size()));
      std::array<std::uint8_t, kStatusWordSize> word{};
      m_Transport->VenderCmd_GetData(m_DeviceHandle, NVUSB_CMD_STATUS, word.data(), kStatusWordSize);
      throw IoFailure{kErrorSystem};
    }
    if (count > 0) {
      const auto length = static_cast<std::uint32_t>(count);
      // Not cleared first: the bridge's read fills all `length` bytes or
      // fails, and a failed read hands no byte on (its transfer size is 0).
      Tries([&] { return m_Transport->MemoryRead(m_DeviceHandle, info.Addr, length, receive.data()); },
            "Read data error(A)", true);
    }
    known_size = count;
    m_LastTransferSize = static_cast<std::uint32_t>(count);
    DebugPrint(kLogLevelCalls, "System total receive data %d bytes", static_cast<int>(count));

    m_StatusWord = ReadStatusWord("Read status error(A)");
    EvaluateStatusWord(command);
  } catch (const IoFailure& failure) {
    m_ErrorCode = failure.code;
    ok = false;
    m_LastTransferSize = static_cast<std::uint32_t>(known_size);
    DebugPrint(kLogLevelCalls, "System total receive data %d bytes", static_cast<int>(known_size));
  }
  m_Transport->DeviceTimeOutSet(m_DeviceHandle, m_Timings.normal_time_out);
  DebugPrint(kLogLevelCalls, "<= CAsicIO::DoImage ret = %d", ok ? 1 : 0);
  return ok;
}

bool CAsicIO::DoSimpleIo(CNT96226& transport, std::int32_t handle, const CommandBlock& command,
                         std::span<std::uint8_t> receive, std::span<const std::uint8_t> send) {
  DebugPrint(kLogLevelCalls, "=> CAsicIO::DoSimpleIo code = 0x%02X - 0x%02X", command[0], command[2]);
  DebugPrint(kLogLevelCalls, "IO Send command 10 bytes");
  bool ok = transport.VenderCmd_SetData(handle, NVUSB_CMD_TRANSFER, command.data(), kCommandBlockSize);
  const bool sent = ok;
  if (!ok) {
    DebugPrint(kLogLevelCalls, "Send scsi command error(A)");
  } else if (!receive.empty()) {
    ok = transport.VenderCmd_GetData(handle, NVUSB_CMD_TRANSFER, receive.data(),
                                     static_cast<std::uint32_t>(receive.size()));
    if (!ok) DebugPrint(kLogLevelCalls, "Read data error(A)");
  } else if (!send.empty()) {
    ok = transport.VenderCmd_SetData(handle, NVUSB_CMD_TRANSFER, send.data(), static_cast<std::uint32_t>(send.size()));
    if (!ok) DebugPrint(kLogLevelCalls, "Send data error(A)");
  }
  if (sent) {
    // The status word is read after a failed data phase too, so that a
    // condition the device flagged is fetched and cleared here, not by the
    // next command.
    std::array<std::uint8_t, kStatusWordSize> word{};
    if (!transport.VenderCmd_GetData(handle, NVUSB_CMD_STATUS, word.data(), kStatusWordSize)) {
      DebugPrint(kLogLevelCalls, "Read status error(A)");
      ok = false;
    } else if (StatusWordValue(word) != 0 && command[0] != scsi_opcode::kRequestSense) {
      FetchSenseForSimpleIo(transport, handle);
    }
  }
  if (!ok) LogSystemError(transport);
  DebugPrint(kLogLevelCalls, "<= CAsicIO::DoSimpleIo ret = %d", ok ? 1 : 0);
  return ok;
}

}  // namespace oem
