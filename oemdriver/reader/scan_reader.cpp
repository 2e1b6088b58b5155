// ReadScanEx2's loop, the page-mode and continuous packet readers, and the
// withdrawal of what a page leaves in the pipes.
#include "oemdriver/reader/scan_reader.h"

#include <algorithm>
#include <cstring>

#include "oemdriver/debuglog/debug_log.h"
#include "oemdriver/driver/driver_state.h"
#include "oemdriver/reader/raw_dump.h"

namespace oem {

namespace {

// Turns the packets of a scan job's read pipes into the bytes of a caller's buffer. A start or
// reset method sets the pipes and the state; ReadScanEx2 then loops, copying payload while
// packet_bytes_left_ lasts and calling NextPacket when it runs out. NextPacket runs the page-mode
// or the continuous reader, which set the byte count, packet types and pending message the loop
// acts on. A front page can also count the bytes of its rear page, so StartRearPageOn belongs
// after that front page and before the next StartFrontPageOn. WithdrawBuffer drops what was
// announced but not taken.
constexpr std::uint32_t kMultifeedCode = 3101;
// What a rear page reports for a multifeed passed on from its front page, as a message or as a
// status.
constexpr StatusPair kForwardedMultifeed{187, 3101};
// Page-mode values of read_state_. The continuous reader keeps its own stages 0 to 3 in the same
// field; both begin at 0, so one start method serves both.
constexpr int kStateFront = 0;
constexpr int kStateFrontEnded = 1;
constexpr int kStateRearNext = 4;
constexpr int kStateRearGiven = 5;

bool IsJpegMode(std::uint8_t scan_mode) { return scan_mode >= 7 && scan_mode <= 11; }
bool IsAdfMethod(std::uint8_t method) { return method == 1 || method == 4 || method == 5; }

void LogHeader(const PacketHeader& header) {
  DebugPrint(kLogLevelCalls, "Get Packet type = %d ", header.type);
  DebugPrint(kLogLevelCalls, "Get Packet dwSize = %d ", header.dwSize);
  DebugPrint(kLogLevelCalls, "Get Packet bADFStatus = %d ", header.bADFStatus);
  DebugPrint(kLogLevelCalls, "Get Packet dwStatusLong = %d ", header.dwStatusLong);
  DebugPrint(kLogLevelCalls, "Get Packet dwMessageStatusLong = %d ", header.dwMessageStatusLong);
}

// Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would shift
// into the sign. Bytes 78 56 34 12 give 0x12345678.
std::uint32_t Le32(const std::uint8_t* at) {
  return std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16 | std::uint32_t{at[3]} << 24;
}

// One destination of a call: where the next bytes go (null: dropped).
struct Destination {
  std::uint8_t* at = nullptr;
  // A null destination stays null, or the next step would take it for a real buffer.
  void Advance(std::uint32_t n) {
    if (at != nullptr) at += n;
  }
};

}  // namespace

// The returned pointer leads into the slot and the view refers to the pipe, so it holds until the
// slot is filled again and as long as the pipe lives.
ReadPipeView* ScanReader::View(DataPipe* pipe, std::optional<PipeView<DataPipe>>& slot) {
  if (pipe == nullptr) return nullptr;
  slot.emplace(*pipe);
  return &*slot;
}

void ScanReader::ResetForContinuous(DataPipe* front, DataPipe* rear, std::uint8_t adf_status) {
  ReadPipeView* front_view = View(front, front_view_);
  ResetForContinuousOn(front_view, View(rear, rear_view_), adf_status);
}

void ScanReader::StartFrontPage(DataPipe* front, DataPipe* rear, std::uint8_t adf_status) {
  ReadPipeView* front_view = View(front, front_view_);
  StartFrontPageOn(front_view, View(rear, rear_view_), adf_status);
}

void ScanReader::StartRearPage(DataPipe* rear, std::uint8_t adf_status) {
  StartRearPageOn(View(rear, rear_view_), adf_status);
}

void ScanReader::ResetForContinuousOn(ReadPipeView* front, ReadPipeView* rear, std::uint8_t adf_status) {
  StartFrontPageOn(front, rear, adf_status);
}

// Forgets everything of the sheet before, including the byte count and forwarded multifeed its
// rear page would need.
void ScanReader::StartFrontPageOn(ReadPipeView* front, ReadPipeView* rear, std::uint8_t adf_status) {
  DeleteReaderDumps(++dump_page_);
  read_pipe_ = front;
  read_pipe_rear_ = rear;
  read_state_ = kStateFront;
  packet_bytes_left_ = 0;
  // Starting from "end of page" makes the first image packet look like a change of type, which is
  // how ReadScanEx2 sees a page begin.
  previous_type_ = current_type_ = kPacketEndOfPage;
  last_adf_status_ = start_adf_status_ = adf_status;
  eop_reached_ = false;
  frame_filled_ = false;
  rear_page_bytes_ = 0;
  forward_ = Forward::kNone;
  forward_position_ = 0;
  forward_raised_ = 0;
  pending_message_ = {};
  consumed_release_.reset();
  stream_ended_ = false;
  rear_page_active_ = false;
  rear_page_pending_ = false;
}

// Leaves rear_page_bytes_ and the forward_ fields alone: the front page filled them in for this
// page.
void ScanReader::StartRearPageOn(ReadPipeView* rear, std::uint8_t adf_status) {
  DeleteReaderDumps(++dump_page_);
  // The rear page comes whole from the rear read pipe; its size is what the
  // front page delivered.
  read_pipe_ = rear;
  read_pipe_rear_ = nullptr;
  read_state_ = kStateRearNext;
  // The active flag lifts the empty-feeder check and widens WithdrawBuffer; the pending flag picks
  // the rear padding colour and holds back the "more" event at the page's end.
  rear_page_active_ = true;
  rear_page_pending_ = true;
  packet_bytes_left_ = 0;
  previous_type_ = current_type_ = kPacketEndOfPage;
  last_adf_status_ = start_adf_status_ = adf_status;
  eop_reached_ = false;
  pending_message_ = {};
}

// Hands the header out once; a second call, or a page that met no release packet, gives an empty
// result.
std::optional<PacketHeader> ScanReader::TakeConsumedRelease() {
  std::optional<PacketHeader> header = consumed_release_;
  consumed_release_.reset();
  return header;
}

// Keeps a job status that is already set, so the first error stands. Otherwise it takes the first
// failure of the two pipes, and a system error when neither names one. The result is false in each
// case, so callers can return it directly.
bool ScanReader::PipeFailed() {
  DebugPrint(kLogLevelCalls, "ReadScanEx2 : read pipe ended before the page");
  if (Driver().JobStatus().status == 0) {
    // A pipe that waited past its limit says so: a read time-out.
    StatusPair failure;
    for (const ReadPipeView* pipe : {read_pipe_, read_pipe_rear_}) {
      if (pipe != nullptr && failure == StatusPair{}) failure = pipe->Failure();
    }
    if (failure != StatusPair{}) {
      Driver().SetJobStatus(failure);
    } else {
      Driver().SetJobStatusFromCode(kErrorSystem);
    }
  }
  return false;
}

bool ScanReader::ReadHeader(PacketHeader& header) {
  if (read_pipe_ == nullptr) return PipeFailed();
  PacketHeader::Bytes bytes{};
  if (!read_pipe_->Read(kPacketHeaderSize, bytes.data())) return PipeFailed();
  header = PacketHeader::Decode(bytes);
  LogHeader(header);
  return true;
}

// Expects a pipe: both packet readers come here after ReadHeader, which has refused a null one.
bool ScanReader::ReadPayload(std::uint32_t size, void* destination) {
  if (!read_pipe_->Read(size, destination)) return PipeFailed();
  return true;
}

// A packet without a message leaves an earlier one waiting; a later message replaces it.
// ReadScanEx2 reports it at the end of its call.
void ScanReader::TakeMessage(const PacketHeader& header) {
  if (header.message == 0) return;
  pending_message_ = {static_cast<std::int32_t>(header.message), static_cast<std::int32_t>(header.dwMessageStatusLong)};
}

// False stops the caller's loop, but a packet that was read has still set the byte count and
// types, so its payload can be withdrawn later.
bool ScanReader::NextPacket() {
  DebugPrint(kLogLevelCalls, "=> GetImageToBuffer");
  const bool ok = job_.continuous ? ContinuousPacket() : PageModePacket();
  DebugPrint(kLogLevelCalls, "<= GetImageToBuffer Ret = %d", ok ? 1 : 0);
  return ok;
}

// Does one step of a sheet. The front state reads a packet from the pipe; the others read nothing
// and set the types and byte counts by themselves, since the rear bytes come without headers.
bool ScanReader::PageModePacket() {
  DebugPrint(kLogLevelCalls, "=> GetImageToBufferPageScan");
  // Set before the read: if that fails, both types are equal and no page event is raised.
  previous_type_ = current_type_;
  bool ok = true;
  switch (read_state_) {
    case kStateFront: {
      PacketHeader header;
      if (!ReadHeader(header)) {
        ok = false;
        break;
      }
      TakeMessage(header);
      const bool forwardable = RearServedApart() && header.dwMessageStatusLong == kMultifeedCode;
      if (header.message != 0 && forwardable &&
          (job_.duplex_multifeed_mode == 1 || job_.duplex_multifeed_mode == 2)) {
        DebugPrint(kLogLevelCalls, "Get Multi Feed Message: Forward multi feed message to rear");
        forward_ = Forward::kMessage;
        // The end of this packet, measured in rear bytes. With 1000 counted so far and a packet of
        // 1000, the rear page raises the message after its first 2000 bytes.
        forward_position_ = rear_page_bytes_ + header.dwSize;
        forward_raised_ = 0;
        // Mode 1 moves the message to the rear page; mode 2 reports it on both.
        if (job_.duplex_multifeed_mode == 1) {
          DebugPrint(kLogLevelCalls, "Get Multi Feed Message: Reset front message");
          pending_message_ = {};
        }
      }
      if (header.status != 0) {
        // A multifeed error is held for the rear page in mode 1 and the front page reads on; any
        // other status fails this call.
        if (RearServedApart() && header.dwStatusLong == kMultifeedCode && job_.duplex_multifeed_mode == 1) {
          DebugPrint(kLogLevelCalls, " Get Multi Feed error : Forward multi feed error to rear");
          forward_ = Forward::kStatus;
          forward_position_ = rear_page_bytes_ + header.dwSize;
          forward_raised_ = 0;
        } else {
          Driver().SetJobStatus({static_cast<std::int32_t>(header.status), static_cast<std::int32_t>(header.dwStatusLong)});
          ok = false;
        }
      }
      last_adf_status_ = header.bADFStatus;
      if (header.type == kPacketJpegInfo) {
        std::uint8_t payload[kJpegInfoSize] = {};
        // Keeps at most 140 bytes and drops the rest to stay at a packet boundary: a size of 200
        // is read as 140 and 60. A shorter payload leaves zeros behind it.
        const std::uint32_t take = std::min(header.dwSize, kJpegInfoSize);
        if (!ReadPayload(take, payload) || (header.dwSize > take && !ReadPayload(header.dwSize - take, nullptr))) {
          ok = false;
          break;
        }
        jpeg_info_.value_a = Le32(payload);
        jpeg_info_.result_length = Le32(payload + 4);
        jpeg_info_.value_c = Le32(payload + 8);
        std::memcpy(jpeg_info_.tables.data(), payload + 12, jpeg_info_.tables.size());
        // current_type_ is left as it was, so an information packet between image packets does not
        // look like a page boundary.
        packet_bytes_left_ = 0;
        break;
      }
      if (header.type == kPacketReleaseUnit) {
        // The page ended without its end-of-page packet; EndPage takes this
        // header rather than wait for one that has been read already.
        consumed_release_ = header;
        current_type_ = kPacketEndOfPage;
        packet_bytes_left_ = 0;
        read_state_ = kStateFrontEnded;
        break;
      }
      // Added after the forward positions were worked out, as those add this packet's size
      // themselves. Information and release packets have left the switch by now and are not
      // counted.
      if (RearServedApart()) rear_page_bytes_ += header.dwSize;
      current_type_ = header.type;
      packet_bytes_left_ = header.dwSize;
      if (header.type == kPacketEndOfPage) {
        NotePageEnd(header);
        read_state_ = kStateFrontEnded;
        read_pipe_->DecreasePageCount();
      }
      break;
    }
    // Reached when a page ended with no image packet before its end. The two types are set by
    // hand, so ReadScanEx2 still sees an image page end.
    case kStateFrontEnded:
      current_type_ = kPacketEndOfPage;
      previous_type_ = kPacketImage;
      packet_bytes_left_ = 0;
      eop_reached_ = true;
      read_state_ = RearServedApart() ? kStateRearNext : kStateFront;
      break;
    case kStateRearNext:
      current_type_ = kPacketImage;
      // Without a forwarded multifeed the whole rear page is one run of bytes.
      if (forward_ == Forward::kNone) {
        packet_bytes_left_ = rear_page_bytes_;
        rear_page_bytes_ = 0;
        read_state_ = kStateRearGiven;
      } else if (forward_raised_ == 0) {
        // The position may include an information packet that the rear count leaves out; without
        // the limit the subtraction below would take more than there is.
        const std::uint64_t position = std::min(forward_position_, rear_page_bytes_);
        packet_bytes_left_ = position;
        rear_page_bytes_ -= position;
        forward_raised_ = 1;
        DebugPrint(kLogLevelCalls, " Raise Forwarded message/status (1st time) : Not send error");
      } else {
        // The second part of a split page. Of 3000 bytes split at 2000, the last 1000 are
        // announced here together with the message or status.
        packet_bytes_left_ = rear_page_bytes_;
        rear_page_bytes_ = 0;
        read_state_ = kStateRearGiven;
        const Forward kind = forward_;
        // Cleared so that the multifeed is raised once.
        forward_ = Forward::kNone;
        if (kind == Forward::kMessage) {
          DebugPrint(kLogLevelCalls, " Raise forwarded message (2nd time) : set message");
          pending_message_ = {kForwardedMultifeed.status, kForwardedMultifeed.error_code};
        } else {
          DebugPrint(kLogLevelCalls, " Raise forwarded status (2nd time) : set status");
          Driver().SetJobStatus(kForwardedMultifeed);
          ok = false;
        }
      }
      break;
    // The rear bytes have no end-of-page packet after them; the end is made here once the counted
    // bytes are out.
    case kStateRearGiven:
    default:
      current_type_ = kPacketEndOfPage;
      previous_type_ = kPacketImage;
      eop_reached_ = true;
      packet_bytes_left_ = 0;
      read_state_ = kStateFront;
      break;
  }
  DebugPrint(kLogLevelCalls, "<= GetImageToBufferPageScan Ret = %d", ok ? 1 : 0);
  return ok;
}

// Reads one packet and sets its type and byte count the same way at every stage; the stage steers
// the page count and a log line.
bool ScanReader::ContinuousPacket() {
  DebugPrint(kLogLevelCalls, "=> GetImageToBufferContinuousScan");
  DebugPrint(kLogLevelCalls, "  Continous mode, entry stage=%d", read_state_);
  previous_type_ = current_type_;
  PacketHeader header;
  if (!ReadHeader(header)) return false;
  TakeMessage(header);
  bool ok = true;
  // The failing packet is still worked through, so the pipe and the state stay in step.
  if (header.status != 0) {
    Driver().SetJobStatus({static_cast<std::int32_t>(header.status), static_cast<std::int32_t>(header.dwStatusLong)});
    ok = false;
  }
  current_type_ = header.type;
  eop_reached_ = false;
  packet_bytes_left_ = header.dwSize;
  last_adf_status_ = header.bADFStatus;
  // Information packets carry no image bytes whatever the stage.
  if (header.type == kPacketJpegInfo || header.type == kPacketMicr) {
    std::uint8_t payload[kJpegInfoSize] = {};
    const std::uint32_t take = std::min<std::uint32_t>(header.dwSize, sizeof payload);
    if (!ReadPayload(take, payload) || (header.dwSize > take && !ReadPayload(header.dwSize - take, nullptr))) {
      return false;
    }
    if (header.type == kPacketJpegInfo) {
      jpeg_info_.value_a = Le32(payload);
      jpeg_info_.result_length = Le32(payload + 4);
      jpeg_info_.value_c = Le32(payload + 8);
      std::memcpy(jpeg_info_.tables.data(), payload + 12, jpeg_info_.tables.size());
    } else {
      DebugPrint(kLogLevelCalls, "AP get micr data ");
      DebugPrint(kLogLevelCalls, "RecordNo=%d", Le32(payload));
      DebugPrint(kLogLevelCalls, "FontType=%d", Le32(payload + 4));
    }
    packet_bytes_left_ = 0;
    // Undoes the type change, or the image packet that follows would not be compared with the last
    // image or page end.
    current_type_ = previous_type_;
  } else if (header.type == kPacketReleaseUnit) {
    // The stream's end: nothing follows it, so the reader stops here.
    consumed_release_ = header;
    stream_ended_ = true;
  }
  switch (read_state_) {
    case 0:
      if (header.type == kPacketEndOfPage) {
        read_state_ = 1;
        read_pipe_->DecreasePageCount();
      } else if (header.type != kPacketImage && header.type != kPacketJpegInfo && header.type != kPacketMicr) {
        DebugPrint(kLogLevelCalls, "  [Error] Continous image to %d Packet Type", header.type);
      }
      break;
    // After an end of page the stages run 1, 2, 3, 0 when the packet at stage 2 is an image, and
    // 1, 2, 0 when it is not. With continuous_skips_stage they run 1, 3, 0.
    case 1:
      read_state_ = job_.continuous_skips_stage ? 3 : 2;
      break;
    case 2:
      read_state_ = header.type == kPacketImage ? 3 : 0;
      break;
    default:
      read_state_ = 0;
      break;
  }
  DebugPrint(kLogLevelCalls, "  Continous mode, exit stage=%d", read_state_);
  DebugPrint(kLogLevelCalls, "<= GetImageToBufferContinuousScan Ret=%d", ok ? 1 : 0);
  return ok;
}

// Fills dwBufferSize bytes of each given destination and returns 1, or 0 when the job has failed
// or a message is reported. The buffer is filled in both cases, apart from a remainder shorter
// than a pixel after a page's end. A rear buffer must be as large as the front one.
int ScanReader::ReadScanEx2(OEM_IOStatus2& record, std::uint32_t* written) {
  std::uint32_t written_here = 0;
  if (written == nullptr) written = &written_here;
  *written = 0;
  DebugPrint(kLogLevelCalls, "=> ReadScanEx2");
  DebugPrint(kLogLevelCalls, "ReadScanEx2 : IOStatus2.dwSize = %d", record.dwSize);
  DebugPrint(kLogLevelCalls, "ReadScanEx2 : IOStatus2.dwFlags = %x", record.dwFlags);
  DebugPrint(kLogLevelCalls, "ReadScanEx2 : IOStatus2.pBuffer = %p", static_cast<void*>(record.pBuffer));
  DebugPrint(kLogLevelCalls, "ReadScanEx2 : IOStatus2.pBufferRear = %p", static_cast<void*>(record.pBufferRear));
  DebugPrint(kLogLevelCalls, "ReadScanEx2 : IOStatus2.dwBufferSize = %d", record.dwBufferSize);
  DebugPrint(kLogLevelCalls, "ReadScanEx2 : IOStatus2.status_func = %p",
             reinterpret_cast<void*>(record.status_func));
  // Events are only added below, so those of an earlier call have to go first.
  std::memset(record.bStatus, 0, sizeof record.bStatus);
  std::uint8_t& events = record.bStatus[0];

  Destination front;
  Destination rear;
  bool has_rear = false;
  if (!job_.transfer_both_sides) {
    front.at = record.pBuffer;
  } else if (job_.rear_only) {
    rear.at = record.pBuffer;
    has_rear = true;
  } else {
    front.at = record.pBuffer;
    // Without a rear buffer the rear bytes are taken and dropped: the front
    // bytes of the same step would overwrite them anyway.
    rear.at = record.pBufferRear;
    has_rear = true;
  }

  // Kept for the dump, because the destinations move with each step.
  const std::uint8_t* const front_start = front.at;
  const std::uint8_t* const rear_start = rear.at;
  const std::uint32_t size = record.dwBufferSize;
  std::uint32_t delivered = 0;
  std::uint32_t filler = 0;
  std::uint32_t page_start = 0;
  std::uint32_t page_bytes = 0;
  // An empty feeder means no page, except for a rear page: its sheet has
  // been scanned already, whatever the feeder holds now.
  bool zero_fill = stream_ended_ ||
                   (IsAdfMethod(job_.scan_method) && (last_adf_status_ & 0x01) == 0 && !rear_page_active_);
  // A job that has already failed skips the loop, and its whole buffer is zeroed further down.
  int result = Driver().JobStatus().status != 0 ? 0 : 1;

  while (result == 1 && delivered < size) {
    const std::uint32_t rest = size - delivered;
    std::uint32_t step = 0;
    // The filler leaves a remainder shorter than a pixel as it was.
    std::uint32_t untouched = 0;
    // Tested before zero_fill, so a finished page is padded in its colour even when the feeder is
    // empty.
    if (eop_reached_) {
      DebugPrint(kLogLevelCalls, "ReadScanEx2 : EOP padding to AP buffer size = %d", rest);
      std::size_t filled = rest;
      if (front.at != nullptr) {
        filled = FillEndOfPage({front.at, rest}, job_.scan_mode, job_.bit_per_pixel,
                               rear_page_pending_ ? rear_padding_ : front_padding_);
      }
      if (rear.at != nullptr) {
        filled = FillEndOfPage({rear.at, rest}, job_.scan_mode, job_.bit_per_pixel, rear_padding_);
      }
      step = rest;
      // 100 bytes at 24 bits: 99 are filled, and the one left is taken off the written count.
      untouched = rest - static_cast<std::uint32_t>(filled);
    } else if (zero_fill) {
      DebugPrint(kLogLevelCalls, "ReadScanEx2 : Do useless data padding to AP buffer size = %d", rest);
      if (front.at != nullptr) std::memset(front.at, 0, rest);
      if (rear.at != nullptr) std::memset(rear.at, 0, rest);
      step = rest;
      filler += rest;
    } else if (packet_bytes_left_ > 0) {
      // The 64-bit minimum comes first: a rear page's count may not fit 32 bits, but the result is
      // at most rest.
      const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(rest, packet_bytes_left_));
      DebugPrint(kLogLevelCalls, "ReadScanEx2 : Copy from pipe to AP buffer size = %d", n);
      bool ok = true;
      // Both pipes give the same n bytes, which keeps the two sides in step; packet headers come
      // from read_pipe_ alone.
      if (has_rear && read_pipe_rear_ != nullptr) ok = read_pipe_rear_->Read(n, rear.at);
      ok = ok && read_pipe_->Read(n, front.at);
      if (!ok) {
        PipeFailed();
        result = 0;
        // delivered has not moved, so the zeros after the loop also cover what a failed read may
        // have left.
        continue;
      }
      packet_bytes_left_ -= n;
      page_bytes += n;
      step = n;
    } else if (stream_ended_) {
      zero_fill = true;
    } else {
      result = NextPacket() ? 1 : 0;
      // Page events come from the change of type between two packets, not from a packet alone.
      if (previous_type_ == kPacketEndOfPage && current_type_ == kPacketImage) {
        events |= OEM_PAGE_EVENT | OEM_PAGE_BEGAN;
        if ((start_adf_status_ & 0x01) != 0) events |= OEM_PAGE_MORE;
        page_start = delivered;
        page_bytes = 0;
        // zero_fill lasts for this call. The new page's bytes stay in the pipe, and the next call
        // begins with them.
        if (job_.continuous && (record.dwFlags & OEM_READ_END_AT_NEW_PAGE) != 0 && delivered > 0) zero_fill = true;
      } else if (previous_type_ == kPacketImage && current_type_ == kPacketEndOfPage) {
        events |= OEM_PAGE_EVENT | OEM_PAGE_ENDED;
        if (job_.two_sides && !job_.transfer_both_sides && !rear_page_pending_) events |= OEM_PAGE_MORE;
        if (IsJpegMode(job_.scan_mode)) record.dwJPEGResultLength = jpeg_info_.result_length;
        if (job_.continuous) {
          if ((record.dwFlags & OEM_READ_END_AT_PAGE_END) != 0) zero_fill = true;
          if ((last_adf_status_ & 0x01) != 0) {
            events |= OEM_PAGE_MORE;
          } else {
            // A page that began in this same call may have set the bit.
            events &= static_cast<std::uint8_t>(~OEM_PAGE_MORE);
            zero_fill = true;
          }
        } else {
          // Stays set until the next page is started, so further calls get padding and read no
          // packet.
          eop_reached_ = true;
        }
      }
    }
    if (step > 0) {
      delivered += step;
      *written = delivered - untouched;
      front.Advance(step);
      rear.Advance(step);
      if ((record.dwFlags & OEM_READ_STATUS_CALLBACK) != 0 && record.status_func != nullptr) {
        // The callback gets the running total of the call, filler included.
        record.status_func(delivered);
      }
    }
  }

  // The failure path: what is missing becomes zeros and counts as filler.
  if (result == 0 && delivered < size) {
    const std::uint32_t rest = size - delivered;
    DebugPrint(kLogLevelCalls, "ReadScanEx2 : Do useless data padding to AP buffer size = %d", rest);
    if (front.at != nullptr) std::memset(front.at, 0, rest);
    if (rear.at != nullptr) std::memset(rear.at, 0, rest);
    delivered += rest;
    filler += rest;
    *written = delivered;
  }
  // Zeros are taken off, page padding is not. With a size of 10000 and 6000 image bytes, a failed
  // read returns 6000 and a page that ended returns 10000.
  record.dwReturnsize = delivered - filler;
  DumpReaderBytes(dump_page_, front_start, rear_start, delivered);
  // The number moves on after the dump, so a call that crosses a page end is written whole under
  // the old page.
  if (job_.continuous && (events & OEM_PAGE_EVENT) != 0 && (events & OEM_PAGE_ENDED) != 0) {
    DeleteReaderDumps(++dump_page_);
  }
  // Describes the last page begun in this call: 4000 bytes of an old page and 6000 of a new one
  // give offset 4000 and size 6000.
  if ((record.dwFlags & OEM_READ_REPORT_EFFECTIVE) != 0 && page_bytes > 0) {
    record.dwEffectiveSize = page_bytes;
    record.dwEffectiveOffset = page_start;
  }
  if (pending_message_.status != 0) {
    DebugPrint(kLogLevelCalls, "ReadScanEx2 : Have Message = %d", pending_message_.status);
    Driver().SetMessage(pending_message_);
    pending_message_ = {};
    // The bytes have been delivered and counted by now; the 0 tells the caller to look at the
    // message.
    result = 0;
  }
  DebugPrint(kLogLevelCalls, "ReadScanEx2 : pStatus->dwReturnsize = %d", record.dwReturnsize);
  DebugPrint(kLogLevelCalls, "ReadScanEx2 : pStatus->dwEffectiveSize = %d", record.dwEffectiveSize);
  DebugPrint(kLogLevelCalls, "ReadScanEx2 : pStatus->dwEffectiveOffset = %d", record.dwEffectiveOffset);
  DebugPrint(kLogLevelCalls, "ReadScanEx2 : pStatus->bStatus[0] = %X", record.bStatus[0]);
  DebugPrint(kLogLevelCalls, "ReadScanEx2 : pStatus->dwJPEGResultLength = %X", record.dwJPEGResultLength);
  DebugPrint(kLogLevelCalls, "<= ReadScanEx2 ret = %d", result);
  return result;
}

void ScanReader::WithdrawBuffer() {
  DebugPrint(kLogLevelCalls, "=> ReadScanWithdrawBuffer");
  // On a rear page everything not yet handed out goes, also the part kept
  // back for a forwarded multifeed, so the next sheet's rear page starts clean.
  std::uint64_t left = packet_bytes_left_;
  // For a rear page of 3000 bytes split at 2000 and stopped after 500, 1500 are left of the first
  // part and 1000 of the second, so 2500 go.
  if (rear_page_active_) {
    left += rear_page_bytes_;
    rear_page_bytes_ = 0;
  }
  if (left > 0) {
    // The rear read pipe is paired with the front one only where the reader
    // takes both sides in one call (rear-only jobs included); a page-mode
    // duplex sheet keeps its rear bytes for the rear page.
    const bool rear = job_.transfer_both_sides && read_pipe_rear_ != nullptr;
    DebugPrint(kLogLevelCalls, "Skip pipe: Front = %d Rear = %d Size = %d", 1, rear ? 1 : 0,
               static_cast<std::uint32_t>(left));
    if (rear) read_pipe_rear_->Read(static_cast<std::uint32_t>(left), nullptr);
    if (read_pipe_ != nullptr) read_pipe_->Read(static_cast<std::uint32_t>(left), nullptr);
  }
  // Cleared whether or not the pipes could still deliver; later packets of the page are not
  // touched here.
  packet_bytes_left_ = 0;
  DebugPrint(kLogLevelCalls, "<= ReadScanWithdrawBuffer");
}

}  // namespace oem
