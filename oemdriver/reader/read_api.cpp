// ReadScan, ReadScanEx and ReadScanEx2 over the job's reader; none of them
// takes the device lock: they only drain the read pipes.
#include "oemdriver/reader/read_api.h"

#include <cstring>

#include "oemdriver/debuglog/debug_log.h"
#include "oemdriver/driver/driver_state.h"
#include "oemdriver/driver/export_frame.h"
#include "oemdriver/reader/scan_reader.h"

namespace oem {

ScanReader& JobReader() {
  static ScanReader reader;
  return reader;
}

namespace api {

namespace {

static_assert(sizeof(OEM_IOStatus2) <= OEM_IOSTATUS2_CALLER_SIZE);
#if UINTPTR_MAX > 0xFFFFFFFFu
static_assert(offsetof(OEM_IOStatus2, pBufferRear) == 16 && offsetof(OEM_IOStatus2, status_func) == 40 &&
              offsetof(OEM_IOStatus2, bStatus) == 48 && offsetof(OEM_IOStatus2, dwJPEGResultLength) == 52);
static_assert(offsetof(OEM_ReadScanExRequest, dwRequested) == 8 && offsetof(OEM_ReadScanExRequest, dwBytes) == 16);
#else
static_assert(offsetof(OEM_IOStatus2, pBufferRear) == 12 && offsetof(OEM_IOStatus2, status_func) == 32 &&
              offsetof(OEM_IOStatus2, bStatus) == 36 && offsetof(OEM_IOStatus2, dwJPEGResultLength) == 40);
static_assert(offsetof(OEM_ReadScanExRequest, dwRequested) == 4 && offsetof(OEM_ReadScanExRequest, dwBytes) == 12);
#endif

// The record ReadScan and ReadScanEx build: cleared, with the size callers
// give it.
OEM_IOStatus2 CallerRecord(std::uint8_t* buffer, std::uint32_t count, std::uint32_t flags) {
  OEM_IOStatus2 record{};
  record.dwSize = OEM_IOSTATUS2_CALLER_SIZE;
  record.dwFlags = flags;
  record.pBuffer = buffer;
  record.dwBufferSize = count;
  return record;
}

int Refuse(const char* why) {
  DebugPrint(kLogLevelCalls, "%s", why);
  Driver().SetStatus({kStatusParameterCheck, static_cast<std::int32_t>(kErrorParameterCheck)});
  return 0;
}

int ReadInto(OEM_IOStatus2& record, std::uint32_t* written = nullptr) {
  if (record.pBuffer == nullptr && record.dwBufferSize > 0) return Refuse("ReadScanEx2 : no buffer");
  return JobReader().ReadScanEx2(record, written);
}

// ReadScanEx's caller finds 0xAA in every byte of the requested count the
// read did not write, however the read ended. Filled afterwards, not before:
// the read writes nearly all of them, and the caller's buffer is the size of
// its request.
class UnwrittenMark {
 public:
  UnwrittenMark(std::uint8_t* buffer, std::uint32_t requested) : buffer_(buffer), requested_(requested) {}
  ~UnwrittenMark() {
    if (buffer_ != nullptr && written_ < requested_) std::memset(buffer_ + written_, 0xAA, requested_ - written_);
  }
  UnwrittenMark(const UnwrittenMark&) = delete;
  UnwrittenMark& operator=(const UnwrittenMark&) = delete;
  std::uint32_t* Written() { return &written_; }

 private:
  std::uint8_t* buffer_;
  std::uint32_t requested_;
  std::uint32_t written_ = 0;
};

}  // namespace

int ReadScan(std::uint8_t* buffer, std::uint32_t count) {
  DebugPrint(kLogLevelCalls, "=> ReadScan");
  DebugPrint(kLogLevelCalls, "Count = %d, Ptr = %p", count, static_cast<void*>(buffer));
  const int result = GuardExport([&] {
    OEM_IOStatus2 record = CallerRecord(buffer, count, 0);
    return ReadInto(record);
  });
  DebugPrint(kLogLevelCalls, "<= ReadScan ret = %d", result);
  return result;
}

int ReadScanEx(OEM_ReadScanExRequest* request) {
  DebugPrint(kLogLevelCalls, "=> ReadScanEx");
  const int result = GuardExport([&] {
    if (request == nullptr) return Refuse("ReadScanEx : no request");
    DebugPrint(kLogLevelCalls, "ReadScanEx Count = %d, Ptr = %p", request->dwRequested,
               static_cast<void*>(request->pBuffer));
    UnwrittenMark mark(request->pBuffer, request->dwRequested);
    ScanReader& reader = JobReader();
    const bool continuous = reader.Job().continuous;
    OEM_IOStatus2 record =
        CallerRecord(request->pBuffer, request->dwRequested, continuous ? 0 : OEM_READ_REPORT_EFFECTIVE);
    const int ok = ReadInto(record, mark.Written());
    request->dwBytes = continuous ? request->dwRequested : record.dwEffectiveSize;
    // Windows narrower than a byte have no whole line to count.
    const std::uint32_t line = reader.CallerLineBytes();
    request->dwLines = line == 0 ? 0 : request->dwBytes / line;
    return ok;
  });
  DebugPrint(kLogLevelCalls, "<= ReadScanEx ret = %d", result);
  return result;
}

int ReadScanEx2(OEM_IOStatus2* record) {
  const int result = GuardExport([&] {
    if (record == nullptr) return Refuse("ReadScanEx2 : no record");
    // The results reach up to dwJPEGResultLength; a smaller record would be
    // written past its end.
    if (record->dwSize < OEM_IOSTATUS2_SIZE) return Refuse("ReadScanEx2 : record too small");
    return ReadInto(*record);
  });
  return result;
}

int GetEOPStatus() {
  DebugPrint(kLogLevelCalls, "=> GetEOPStatus");
  const int result = JobReader().EOPReached() ? 1 : 0;
  DebugPrint(kLogLevelCalls, "<= GetEOPStatus ret = %d", result);
  return result;
}

int GetPageEndStatus(std::uint32_t* status) {
  if (status == nullptr) return 0;
  *status = JobReader().FrameFilled() ? OEM_PAGE_END_FRAME_FILLED : 0;
  return 1;
}

}  // namespace api
}  // namespace oem
