// Demultiplexer and image thread loops (see image_threads.h).
#include "oemdriver/engine/image_threads.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "oemdriver/command/error_codes.h"
#include "oemdriver/debuglog/debug_log.h"

namespace oem {

namespace {

using oemdriver::imageproc::ImageProcessStageList;

// Ends the thread's part in the job when a pipe fails: nobody may wait on it.
struct PipeAbort {};

// Carries a job's packets from pipe to pipe: DeMuxThread splits interleaved two-sided image
// packets into a front and a rear stream, and ImageProcessThread runs stage lists over the image
// bytes. The loops read a header from the front input and then the bytes it stands for, so a
// dropped packet must still be read or the next header would be misplaced. Other packets go
// through ForwardPacket, which moves page counts and tells when the job is over. A failed pipe
// call throws PipeAbort, which unwinds to the thread body; that closes the inputs and finishes the
// outputs.
class PacketIo {
 public:
  explicit PacketIo(const ImageThreadContext& context) : c_(context) {}

  void ReadHeader(DataPipe* pipe, PacketHeader& header) {
    if (!pipe->Read(kPacketHeaderSize, &header)) throw PipeAbort{};
  }
  void Read(DataPipe* pipe, std::uint32_t count, void* to) {
    if (!pipe->Read(count, to)) throw PipeAbort{};
  }
  void Write(DataPipe* pipe, std::uint32_t count, const void* from) {
    if (!pipe->Write(count, from)) throw PipeAbort{};
  }
  void WriteHeader(DataPipe* pipe, const PacketHeader& header) { Write(pipe, kPacketHeaderSize, &header); }
  // Moves `count` bytes from one pipe to another through the buffer.
  void Copy(DataPipe* from, DataPipe* to, std::uint32_t count) {
    // Goes in pieces so that a payload larger than the buffer still passes: 250 bytes through a
    // buffer of 100 go as 100, 100 and 50. buffer_size must be above 0, or the count would never
    // shrink.
    while (count > 0) {
      std::uint32_t piece = std::min(count, c_.buffer_size);
      Read(from, piece, c_.buffer);
      Write(to, piece, c_.buffer);
      count -= piece;
    }
  }
  void Zeros(DataPipe* to, std::uint64_t count) {
    // At least 1, since a buffer_unit left at 0 would otherwise never bring the count down. The
    // buffer is overwritten with zeros, so output that still lies in it must be written before
    // calling this.
    std::uint32_t unit = std::max<std::uint32_t>(std::min(c_.buffer_unit, c_.buffer_size), 1);
    std::memset(c_.buffer, 0, unit);
    while (count > 0) {
      auto piece = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, unit));
      Write(to, piece, c_.buffer);
      count -= piece;
    }
  }
  bool Cancelled() const { return c_.cancel_requested && c_.cancel_requested(); }

 private:
  const ImageThreadContext& c_;
};

// Its readers take what the thread passed on and then learn that nothing
// more comes, however the thread ended.
void FinishOutputs(const ImageThreadContext& c) {
  for (DataPipe* pipe : {c.front_out, c.rear_out}) {
    if (pipe != nullptr) pipe->FinishWriting();
  }
}

// The thread gives up: its writers stop at once.
void Abandon(const ImageThreadContext& c) {
  for (DataPipe* pipe : {c.front_in, c.rear_in}) {
    if (pipe != nullptr) pipe->Close();
  }
  FinishOutputs(c);
}

// A page end moves one page from input to output, once per run of end
// packets. The output counts it before the packet is written, so that its
// reader never takes the page before it is counted.
bool HandsOver(std::uint32_t previous_type, std::uint32_t type) {
  return type == kPacketEndOfPage && previous_type != kPacketEndOfPage;
}

// Without a list the output is the input buffer itself, so the caller must write it out before
// reading anything else into that buffer.
bool RunList(ImageProcessStageList* list, const std::uint8_t* input, std::uint32_t size, const std::uint8_t** output,
             std::uint32_t* output_size) {
  if (list == nullptr) {
    *output = input;
    *output_size = size;
    return true;
  }
  return list->Process(input, size, output, output_size);
}

void BeginPage(ImageProcessStageList* list) {
  if (list != nullptr) list->BeginPage();
}

// Sizes of 0 tell the reader that no image bytes follow, on the front pipe or on the rear.
void Fail(PacketHeader& header, std::uint32_t status, std::uint32_t error) {
  header.dwSize = 0;
  header.dwEffectiveSize = 0;
  header.status = status;
  header.dwStatusLong = error;
}

void FailWithList(PacketHeader& header, ImageProcessStageList* list) {
  std::uint32_t status = list != nullptr && list->Status() != 0 ? list->Status() : 123;
  std::uint32_t error = list != nullptr && list->Error() != 0 ? list->Error() : kErrorUnknown;
  Fail(header, status, error);
}

// Passes a packet that is not image data on; true when it ended the job.
bool ForwardPacket(const ImageThreadContext& c, PacketIo& io, const PacketHeader& header, std::uint32_t previous,
                   bool& cancel_seen, const char* line) {
  DebugPrint(2, line, header.type);
  const bool hand_over = HandsOver(previous, header.type);
  if (hand_over) c.front_out->IncreasePageCount();
  io.WriteHeader(c.front_out, header);
  if (hand_over) c.front_in->DecreasePageCount();
  // The cancel request is looked at only here, so a cancel takes effect for the image packets
  // after a release-unit packet, and a later one that finds no request turns them on again.
  if (header.type == kPacketReleaseUnit) cancel_seen = io.Cancelled();
  io.Copy(c.front_in, c.front_out, header.dwSize);
  return header.type == kPacketReleaseUnit && header.last != 0;
}

void OneSidedLoop(const ImageThreadContext& c, PacketIo& io) {
  // Starts as if a page had just ended, so a leading end-of-page packet moves no page count and
  // the first image packet begins a page.
  std::uint32_t previous = kPacketEndOfPage;
  bool failed = false;
  bool cancel_seen = false;
  for (;;) {
    PacketHeader header;
    io.ReadHeader(c.front_in, header);
    if (!header.IsImage()) {
      if (ForwardPacket(c, io, header, previous, cancel_seen, "ImageProcessThread: Forward Packet (Type = %d)")) return;
    } else {
      if (previous != kPacketImage) BeginPage(c.front_list);
      DebugPrint(2, "ImageProcessThread : Get Image Packet size=%d", header.dwSize);
      // One failing header is enough: failed is never reset, so later image packets are read and
      // dropped while the other packets still go through.
      if (failed || cancel_seen) {
        io.Read(c.front_in, header.dwSize, nullptr);
      } else if (header.dwSize > c.buffer_size) {
        io.Read(c.front_in, header.dwSize, nullptr);
        Fail(header, 123, kErrorUnknown);
        io.WriteHeader(c.front_out, header);
        failed = true;
      } else {
        io.Read(c.front_in, header.dwSize, c.buffer);
        const std::uint8_t* output = nullptr;
        std::uint32_t output_size = 0;
        if (RunList(c.front_list, c.buffer, header.dwSize, &output, &output_size)) {
          header.dwSize = output_size;
          io.WriteHeader(c.front_out, header);
          io.Write(c.front_out, output_size, output);
        } else {
          FailWithList(header, c.front_list);
          io.WriteHeader(c.front_out, header);
          failed = true;
        }
      }
    }
    previous = header.type;
  }
}

// A page's sides leave equally long, whichever packet ends the page: the
// shorter side gets zeros. Front zeros travel in an image packet of their
// own, so that the rear page the reader counts from the front headers is
// exactly what the rear pipe holds.
void EqualiseSides(const ImageThreadContext& c, PacketIo& io, const PacketHeader& ending, std::uint64_t& front_total,
                   std::uint64_t& rear_total) {
  // Rear zeros need no header, because the front headers already stand for them: with 1000 front
  // and 800 rear bytes, 200 zeros go to the rear pipe. With the numbers the other way round, a
  // front packet of 200 is added.
  if (rear_total < front_total) {
    io.Zeros(c.rear_out, front_total - rear_total);
  } else if (front_total < rear_total) {
    PacketHeader pad;
    pad.type = kPacketImage;
    pad.bADFStatus = ending.bADFStatus;
    pad.dwSize = pad.dwEffectiveSize = static_cast<std::uint32_t>(rear_total - front_total);
    io.WriteHeader(c.front_out, pad);
    io.Zeros(c.front_out, pad.dwSize);
  }
  front_total = rear_total = std::max(front_total, rear_total);
}

bool EndsPage(const PacketHeader& header) {
  return header.type == kPacketEndOfPage || (header.type == kPacketImage && header.end_of_page != 0);
}

void TwoSidedLoop(const ImageThreadContext& c, PacketIo& io) {
  std::uint32_t previous = kPacketEndOfPage;
  bool failed = false;
  bool cancel_seen = false;
  std::uint64_t front_total = 0;
  std::uint64_t rear_total = 0;
  for (;;) {
    PacketHeader header;
    io.ReadHeader(c.front_in, header);
    if (!header.IsImage()) {
      // A page may end on a packet without image bytes (the scanner told the
      // end on a read that brought none).
      if (EndsPage(header) && !failed && !cancel_seen) EqualiseSides(c, io, header, front_total, rear_total);
      // The totals are cleared only after EqualiseSides has used them, and the end packet is
      // forwarded last, so that the zeros still belong to the page it ends.
      if (header.type == kPacketEndOfPage) {
        BeginPage(c.front_list);
        BeginPage(c.rear_list);
        front_total = rear_total = 0;
      }
      if (ForwardPacket(c, io, header, previous, cancel_seen, "ImageProcessThread: Forward Packet (Type = %d)")) return;
      previous = header.type;
      continue;
    }
    if (previous != kPacketImage) {
      BeginPage(c.front_list);
      BeginPage(c.rear_list);
      front_total = rear_total = 0;
    }
    DebugPrint(2, "ImageProcessThread : Get Image Packet size=%d", header.dwSize);
    const std::uint32_t size = header.dwSize;
    if (failed || cancel_seen || size > c.buffer_size) {
      io.Read(c.rear_in, size, nullptr);
      io.Read(c.front_in, size, nullptr);
      if (!failed && !cancel_seen) {
        Fail(header, 123, kErrorUnknown);
        io.WriteHeader(c.front_out, header);
        failed = true;
      }
    } else {
      const std::uint8_t* output = nullptr;
      std::uint32_t output_size = 0;
      // The rear goes first: both sides share one buffer, so its output must be written before the
      // front is read in, and its bytes are then in the pipe before the front header that
      // announces them.
      io.Read(c.rear_in, size, c.buffer);
      if (!RunList(c.rear_list, c.buffer, size, &output, &output_size)) {
        io.Read(c.front_in, size, nullptr);
        FailWithList(header, c.rear_list);
        io.WriteHeader(c.front_out, header);
        failed = true;
      } else {
        io.Write(c.rear_out, output_size, output);
        rear_total += output_size;
        io.Read(c.front_in, size, c.buffer);
        if (!RunList(c.front_list, c.buffer, size, &output, &output_size)) {
          FailWithList(header, c.front_list);
          io.WriteHeader(c.front_out, header);
          failed = true;
        } else {
          front_total += output_size;
          header.dwSize = output_size;
          if (header.end_of_page != 0 && front_total < rear_total) {
            // The front came out shorter: its packet carries the zeros.
            std::uint64_t pad = rear_total - front_total;
            header.dwSize = static_cast<std::uint32_t>(output_size + pad);
            io.WriteHeader(c.front_out, header);
            io.Write(c.front_out, output_size, output);
            io.Zeros(c.front_out, pad);
          } else {
            io.WriteHeader(c.front_out, header);
            io.Write(c.front_out, output_size, output);
            if (header.end_of_page != 0 && rear_total < front_total) io.Zeros(c.rear_out, front_total - rear_total);
          }
        }
      }
    }
    previous = header.type;
  }
}

}  // namespace

// Walks the packet pair by pair, one side's piece and then the other's: with a unit of 100 and no
// gap, pairs lie at 0 and 100, then 200 and 300. False can leave pieces and state half worked out,
// so they are of use only after true.
bool PlanDemuxPieces(std::uint32_t side_bytes, std::uint32_t packet_size, bool end_of_page,
                     const ImageThreadContext& c, DemuxState& state, std::vector<DemuxPiece>& pieces) {
  pieces.clear();
  if (state.unit == 0) return side_bytes == 0;
  std::uint64_t position = 0;
  std::uint32_t left = side_bytes;
  while (left > 0) {
    // The last block of a page may be short. With 50 bytes left of a unit of 100 at position 400,
    // mode 2 puts the second piece right behind the first, at 450; mode 3 sets a gap of 50, so it
    // starts at 500 as after a full unit.
    if ((c.duplex_mode == 2 || c.duplex_mode == 3) && end_of_page && left < state.unit) {
      state.gap = c.duplex_mode == 3 ? c.interleave_unit - left : 0;
      state.unit = left;
    }
    const std::uint32_t take = std::min(state.unit, left);
    const std::uint64_t first = position;
    const std::uint64_t second = position + state.unit + state.gap;
    if (second + take > packet_size) return false;
    const auto f = static_cast<std::uint32_t>(first);
    const auto s = static_cast<std::uint32_t>(second);
    pieces.push_back(c.swap_sides ? DemuxPiece{s, f, take} : DemuxPiece{f, s, take});
    position = second + take;
    left -= take;
  }
  return true;
}

void DeMuxThread(const ImageThreadContext& c) {
  PacketIo io(c);
  DemuxState state{c.interleave_unit, 0};
  // Once false it stays so for the job: one failing header has gone out, and later image packets
  // are dropped while the others are still forwarded.
  bool rear_on = true;
  bool cancel_seen = false;
  std::uint32_t previous = kPacketEndOfPage;
  std::vector<DemuxPiece> pieces;
  try {
    for (;;) {
      PacketHeader header;
      io.ReadHeader(c.front_in, header);
      if (!header.IsImage()) {
        if (ForwardPacket(c, io, header, previous, cancel_seen, "DeMuxThread: Forward Packet (Type=%d)")) break;
        if (header.type == kPacketEndOfPage) state = {c.interleave_unit, 0};
      } else {
        DebugPrint(2, "DeMuxThread: Get Image Packet size=%d", header.dwSize);
        const std::uint32_t size = header.dwSize;
        if (cancel_seen || !rear_on || size > c.buffer_size) {
          // After a cancel or once the rear side was lost, image data is
          // dropped: no header announces rear bytes that will not come.
          io.Read(c.front_in, size, nullptr);
          if (!cancel_seen && rear_on) {
            Fail(header, 123, kErrorUnknown);
            io.WriteHeader(c.front_out, header);
            rear_on = false;
          }
        } else {
          io.Read(c.front_in, size, c.buffer);
          // Half the effective size, held to what was read, since the split must stay inside the
          // packet. An odd byte is left out: 1001 gives 500 a side.
          const std::uint32_t side = std::min(header.dwEffectiveSize, size) / 2;
          header.dwSize = header.dwEffectiveSize = side;
          if (c.open_length) {
            // Grows the rear pipe until it no longer reports itself full for one unit. When it
            // cannot grow, the rear side is given up and the packet turns into a memory failure.
            while (c.rear_out->IsBufferFull(state.unit)) {
              if (!c.rear_out->EnlargeBuffer()) {
                rear_on = false;
                break;
              }
            }
          }
          // Planned on a copy, because PlanDemuxPieces may shrink the unit before it refuses a
          // packet.
          DemuxState planned = state;
          if (!rear_on) {
            Fail(header, 127, kErrorAllocateMemory);
            io.WriteHeader(c.front_out, header);
          } else if (!PlanDemuxPieces(side, size, header.end_of_page != 0, c, planned, pieces)) {
            Fail(header, 123, kErrorUnknown);
            io.WriteHeader(c.front_out, header);
            rear_on = false;
          } else {
            state = planned;
            if (c.swap_sides) DebugPrint(2, "DeMuxThread: Exchanging Front and Rear");
            // Written only once the whole plan has held, since this header promises one side's
            // bytes on each pipe.
            io.WriteHeader(c.front_out, header);
            for (const DemuxPiece& piece : pieces) {
              // Pieces go out in the order they lie in the packet; when swapped, the rear one
              // comes first.
              if (c.swap_sides) io.Write(c.rear_out, piece.length, c.buffer + piece.rear_offset);
              io.Write(c.front_out, piece.length, c.buffer + piece.front_offset);
              if (!c.swap_sides) io.Write(c.rear_out, piece.length, c.buffer + piece.rear_offset);
            }
          }
          // A short last block changed unit and gap, so the next page must start with the full
          // unit again.
          if (header.end_of_page != 0) state = {c.interleave_unit, 0};
        }
      }
      previous = header.type;
    }
  } catch (const PipeAbort&) {
    Abandon(c);
  }
  FinishOutputs(c);
}

void ImageProcessThread(const ImageThreadContext& c) {
  PacketIo io(c);
  try {
    if (c.two_sides) {
      TwoSidedLoop(c, io);
    } else {
      OneSidedLoop(c, io);
    }
  } catch (const PipeAbort&) {
    Abandon(c);
  }
  FinishOutputs(c);
}

}  // namespace oem
