// The two optional threads between the IO thread and the reader: the
// demultiplexer that splits an interleaved two-sided stream, and the image
// thread that runs each side's stage list over every image packet.
#pragma once

#include <cstdint>
#include <functional>

#include "oemdriver/engine/packet_header.h"
#include "oemdriver/imageproc/image_process_stage_list.h"
#include "oemdriver/pipes/data_pipe.h"

namespace oem {

// Everything a thread of this kind reads from its job. Rear pipes carry raw
// bytes only: each front image packet of dwSize bytes stands for dwSize rear
// bytes.
struct ImageThreadContext {
  DataPipe* front_in = nullptr;
  DataPipe* rear_in = nullptr;  // two-sided image thread only
  DataPipe* front_out = nullptr;
  DataPipe* rear_out = nullptr;
  // The thread's area of the transfer buffer: one packet fits.
  std::uint8_t* buffer = nullptr;
  std::uint32_t buffer_size = 0;
  std::uint32_t buffer_unit = 0;  // zero padding goes out in pieces of this size
  // Stage lists; null or empty passes bytes through.
  oemdriver::imageproc::ImageProcessStageList* front_list = nullptr;
  oemdriver::imageproc::ImageProcessStageList* rear_list = nullptr;
  bool two_sides = false;
  // Reads the job's cancel request (under the engine lock).
  std::function<bool()> cancel_requested;
  // Demultiplexer: bytes of one side per piece, duplex transfer mode 1-3,
  // open page length, rear piece first.
  std::uint32_t interleave_unit = 0;
  std::uint32_t duplex_mode = 1;
  bool open_length = false;
  bool swap_sides = false;
};

// Thread bodies. Each returns after passing on the job's last release-unit
// packet, or when a pipe fails, is closed or its writer is gone; then it
// closes its inputs and finishes its outputs, so that nobody waits on it.
void DeMuxThread(const ImageThreadContext& context);
void ImageProcessThread(const ImageThreadContext& context);

// The pieces of one interleaved packet: per side `bytes` after the split,
// each pair (front offset, rear offset, length) inside the packet. False when
// a piece would lie past `packet_size` (sizes come from the device).
struct DemuxPiece {
  std::uint32_t front_offset;
  std::uint32_t rear_offset;
  std::uint32_t length;
};
struct DemuxState {
  std::uint32_t unit = 0;
  std::uint32_t gap = 0;
};
bool PlanDemuxPieces(std::uint32_t side_bytes, std::uint32_t packet_size, bool end_of_page,
                     const ImageThreadContext& context, DemuxState& state, std::vector<DemuxPiece>& pieces);

}  // namespace oem
