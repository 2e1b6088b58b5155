// A PNG file written chunk by chunk into a stdio file: the signature and
// header chunks, the filtered lines deflated by igzip into IDAT chunks of
// bounded size, and the end chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

struct isal_zstream;

namespace mainjob {

struct PngHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t depth = 8;   // bits a sample
  std::uint8_t colour = 0;  // PNG colour type: 0 gray, 2 RGB
  std::uint32_t pixels_per_metre = 0;
};

class PngStream {
 public:
  // Image data a chunk holds at most.
  static constexpr std::size_t kChunkData = 256 * 1024;

  // Its deflate state and chunk buffer come from the thread's last file, or
  // are made here.
  explicit PngStream(std::FILE* file);
  // Makes the calling thread's room for its files now, its pages in, unless
  // it has one: an encoder that makes it at its first side faults it in
  // (hundreds of pages) while the scan goes on.
  static void KeepRoom();
  ~PngStream();
  PngStream(const PngStream&) = delete;
  PngStream& operator=(const PngStream&) = delete;

  // The signature, IHDR and pHYs. Empty, or the cause.
  std::string Begin(const PngHeader& header);
  // Deflates the next filtered lines (each behind its filter byte); `last`
  // ends the stream, its last IDAT chunk and the file's IEND. Empty, or the
  // cause: the system's text for a failed write.
  std::string Write(std::span<std::uint8_t> lines, bool last);

 private:
  // Frames the chunk buffer's first `length` data bytes as a `type` chunk
  // and writes it.
  std::string PutChunk(const char* type, std::size_t length);

  // The deflate state, its room and the chunk buffer (length and type, up
  // to kChunkData of data, room for the CRC), kept by the thread from one
  // file to the next.
  struct Room;
  static std::unique_ptr<Room>& KeptRoom();

  std::FILE* file_;
  std::unique_ptr<isal_zstream> stream_;
  std::unique_ptr<Room> room_;
  std::uint8_t* chunk_;
  std::size_t filled_ = 0;
};

}  // namespace mainjob
