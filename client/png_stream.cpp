// PNG chunks with their CRCs, and the image data deflated by igzip at its
// fastest level: on scanned lines several times faster than zlib at its
// fastest, for a stream about as large (up to a fifth larger on fine grain).
#include "client/png_stream.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <cerrno>
#include <cstring>

#include "platform/memory/map_in.h"

namespace mainjob {

namespace {

constexpr std::size_t kFrame = 8;  // length and type before a chunk's data

void PutU32(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value >> 24);
  at[1] = static_cast<std::uint8_t>(value >> 16);
  at[2] = static_cast<std::uint8_t>(value >> 8);
  at[3] = static_cast<std::uint8_t>(value);
}

std::string WriteError() { return std::strerror(errno != 0 ? errno : EIO); }

}  // namespace

// Neither buffer is cleared: igzip sets up its room itself at each stream's
// start, and a chunk's bytes are written before they are read. Made afresh
// for each side, they would be faulted in (and were cleared) side after side.
struct PngStream::Room {
  std::unique_ptr<isal_zstream> stream = std::make_unique<isal_zstream>();
  std::unique_ptr<std::uint8_t[]> level = std::make_unique_for_overwrite<std::uint8_t[]>(ISAL_DEF_LVL1_DEFAULT);
  std::unique_ptr<std::uint8_t[]> chunk = std::make_unique_for_overwrite<std::uint8_t[]>(kFrame + kChunkData + 4);
};

void PngStream::KeepRoom() {
  if (KeptRoom()) return;
  auto room = std::make_unique<Room>();
  platform::map_in(room->level.get(), ISAL_DEF_LVL1_DEFAULT);
  platform::map_in(room->chunk.get(), kFrame + kChunkData + 4);
  KeptRoom() = std::move(room);
}

// The room the thread's last stream left; a stream made while another of
// the thread's is open makes its own.
std::unique_ptr<PngStream::Room>& PngStream::KeptRoom() {
  thread_local std::unique_ptr<Room> kept;
  return kept;
}

PngStream::PngStream(std::FILE* file)
    : file_(file),
      room_(KeptRoom() ? std::move(KeptRoom()) : std::make_unique<Room>()),
      chunk_(room_->chunk.get()) {
  stream_ = std::move(room_->stream);
  isal_deflate_init(stream_.get());
  stream_->level = 1;
  stream_->level_buf = room_->level.get();
  stream_->level_buf_size = ISAL_DEF_LVL1_DEFAULT;
  stream_->gzip_flag = IGZIP_ZLIB;
  stream_->flush = NO_FLUSH;
}

PngStream::~PngStream() {
  room_->stream = std::move(stream_);
  if (!KeptRoom()) KeptRoom() = std::move(room_);
}

std::string PngStream::PutChunk(const char* type, std::size_t length) {
  std::uint8_t* chunk = chunk_;
  PutU32(chunk, static_cast<std::uint32_t>(length));
  std::memcpy(chunk + 4, type, 4);
  // The CRC covers the type and the data.
  PutU32(chunk + kFrame + length, crc32_gzip_refl(0, chunk + 4, length + 4));
  const std::size_t size = kFrame + length + 4;
  errno = 0;
  return std::fwrite(chunk, 1, size, file_) == size ? std::string() : WriteError();
}

std::string PngStream::Begin(const PngHeader& header) {
  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  errno = 0;
  if (std::fwrite(kSignature, 1, sizeof kSignature, file_) != sizeof kSignature) return WriteError();
  std::uint8_t* data = chunk_ + kFrame;
  PutU32(data, header.width);
  PutU32(data + 4, header.height);
  data[8] = header.depth;
  data[9] = header.colour;
  data[10] = 0;  // deflate
  data[11] = 0;  // adaptive filters, one type a line
  data[12] = 0;  // not interlaced
  std::string problem = PutChunk("IHDR", 13);
  if (!problem.empty()) return problem;
  PutU32(data, header.pixels_per_metre);
  PutU32(data + 4, header.pixels_per_metre);
  data[8] = 1;  // the unit is the metre
  return PutChunk("pHYs", 9);
}

std::string PngStream::Write(std::span<std::uint8_t> lines, bool last) {
  isal_zstream& stream = *stream_;
  stream.next_in = lines.data();
  stream.avail_in = static_cast<std::uint32_t>(lines.size());
  stream.end_of_stream = last ? 1 : 0;
  for (;;) {
    stream.next_out = chunk_ + kFrame + filled_;
    stream.avail_out = static_cast<std::uint32_t>(kChunkData - filled_);
    const std::uint32_t had_in = stream.avail_in;
    const std::uint32_t had_out = stream.avail_out;
    const int result = isal_deflate(&stream);
    if (result != COMP_OK) return "the image data cannot be compressed (igzip " + std::to_string(result) + ")";
    filled_ = kChunkData - stream.avail_out;
    const bool done = stream.avail_in == 0 && (!last || stream.internal_state.state == ZSTATE_END);
    if (filled_ == kChunkData || (done && last && filled_ > 0)) {
      std::string problem = PutChunk("IDAT", filled_);
      if (!problem.empty()) return problem;
      filled_ = 0;
    } else if (!done && stream.avail_in == had_in && stream.avail_out == had_out) {
      return "the image data cannot be compressed (igzip made no progress)";
    }
    if (done) break;
  }
  return last ? PutChunk("IEND", 0) : std::string();
}

}  // namespace mainjob
