// The firmware download sequence.
#include "oemdriver/firmware/firmware_download.h"

#include <chrono>
#include <thread>

#include "oemdriver/debuglog/debug_log.h"
#include "oemdriver/system/byte_order.h"

namespace oem {

namespace {

// Sends an image chunk by chunk through a FirmwarePort, then the end block, and stops at the first
// failure. Each chunk waits for readiness, announces itself, sends its address, then its data, and
// is closed with the end request. The waits share one pattern: a steady-clock deadline taken at
// the start and a pause between tries, all set by FirmwareTimings. The first group of constants
// are get requests and the second set requests; 4, 5 and 6 occur in both with different meanings.
constexpr std::uint8_t kReadyPoll = 3, kChunkStatus = 4, kBeginChunk = 5, kEndChunk = 6;
constexpr std::uint8_t kSetAddress = 4, kSetData = 5, kSetEnd = 6;
constexpr std::size_t kFlagByte = 8;

using Clock = std::chrono::steady_clock;

void Pause(std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

Clock::time_point Deadline(std::uint32_t ms) { return Clock::now() + std::chrono::milliseconds(ms); }

// Polls until the device is ready; a failed poll ends at once.
FirmwareDownloadResult WaitReady(FirmwarePort& port, const FirmwareTimings& t) {
  const auto deadline = Deadline(t.ready_limit_ms);
  FirmwareReply reply{};
  for (std::uint32_t retries = 0;; ++retries) {
    DebugPrint(kLogLevelCalls, "pDownLoadFirmwareStage->VenderCmd_GetData %d", retries);
    if (!port.GetData(kReadyPoll, reply)) return FirmwareDownloadResult::kPollFailed;
    if (reply[kFlagByte] == 0) return FirmwareDownloadResult::kDone;
    // Checked after the poll, so the device is asked at least once even with a limit of 0.
    if (Clock::now() >= deadline) {
      DebugPrint(kLogLevelCalls, "retry > limit,pDownLoadFirmwareStage->VenderCmd_GetData %d", retries);
      // The chunk is closed even when giving up; the result no longer matters, since kNeverReady
      // is returned either way.
      port.GetData(kEndChunk, reply);
      return FirmwareDownloadResult::kNeverReady;
    }
    Pause(t.ready_pause_ms);
  }
}

// A chunk the bridge did not take at once counts only once the device
// reports it accepted (request 4, byte 8 = 1).
bool ChunkAccepted(FirmwarePort& port, const FirmwareTimings& t) {
  const auto deadline = Deadline(t.chunk_limit_ms);
  FirmwareReply reply{};
  while (Clock::now() < deadline) {
    // Pausing first gives the device time before the first status request; a limit of 0 returns
    // false without asking.
    Pause(t.chunk_pause_ms);
    const bool ok = port.GetData(kChunkStatus, reply);
    DebugPrint(kLogLevelCalls, "Update FW Data VenderCmd_SetData result = %d", ok ? 1 : 0);
    // Unlike in WaitReady, a failed request does not end the wait; it is tried again until the
    // deadline.
    if (ok && reply[kFlagByte] == 1) return true;
  }
  return false;
}

FirmwareDownloadResult SendChunk(FirmwarePort& port, const FirmwareChunk& chunk, const FirmwareTimings& t) {
  if (const auto ready = WaitReady(port, t); ready != FirmwareDownloadResult::kDone) return ready;
  FirmwareReply reply{};
  port.GetData(kBeginChunk, reply);
  std::array<std::uint8_t, 4> address{};
  // The most significant byte goes first: address 0x14000 is sent as 00 01 40 00.
  WriteBigEndian32(address.data(), chunk.address);
  DebugPrint(kLogLevelCalls, "Update FW %X %X %X %X %d", address[0], address[1], address[2], address[3],
             chunk.address);
  if (!port.SetData(kSetAddress, address)) return FirmwareDownloadResult::kAddressRefused;
  DebugPrint(kLogLevelCalls, "Update FW Start %d", chunk.address);
  // The status is polled only when SetData returns false; data taken at once skip ChunkAccepted
  // altogether.
  const bool taken = port.SetData(kSetData, chunk.data) || ChunkAccepted(port, t);
  DebugPrint(kLogLevelCalls, "Update FW Data %d", taken ? 1 : 0);
  // Sent for a refused chunk too, so a chunk whose data were tried is closed before the result is
  // returned.
  port.GetData(kEndChunk, reply);
  return taken ? FirmwareDownloadResult::kDone : FirmwareDownloadResult::kChunkRefused;
}

// Tries at least once, then repeats the same block until it is taken or the deadline has passed.
bool SendEnd(FirmwarePort& port, const FirmwareTimings& t) {
  std::array<std::uint8_t, 4> block{};
  WriteBigEndian32(block.data(), 1);
  const auto deadline = Deadline(t.end_limit_ms);
  for (;;) {
    const bool ok = port.SetData(kSetEnd, block);
    DebugPrint(kLogLevelCalls, "Update FW End %d", ok ? 1 : 0);
    if (ok) return true;
    if (Clock::now() >= deadline) return false;
    Pause(t.end_pause_ms);
  }
}

}  // namespace

const char* FirmwareDownloadResultText(FirmwareDownloadResult result) {
  switch (result) {
    case FirmwareDownloadResult::kDone: return "done";
    case FirmwareDownloadResult::kPollFailed: return "ready poll failed";
    case FirmwareDownloadResult::kNeverReady: return "device never ready";
    case FirmwareDownloadResult::kAddressRefused: return "chunk address refused";
    case FirmwareDownloadResult::kChunkRefused: return "chunk refused";
    case FirmwareDownloadResult::kEndRefused: return "end block refused";
  }
  return "?";
}

FirmwareDownloadResult DownloadFirmwareImage(FirmwarePort& port, const FirmwareImage& image,
                                             const FirmwareTimings& timings) {
  // The image must be usable: an unusable one has no chunks, and the end block alone would be
  // sent.
  for (const FirmwareChunk& chunk : image.Chunks()) {
    if (const auto result = SendChunk(port, chunk, timings); result != FirmwareDownloadResult::kDone) return result;
  }
  return SendEnd(port, timings) ? FirmwareDownloadResult::kDone : FirmwareDownloadResult::kEndRefused;
}

}  // namespace oem
