// The demultiplexer and the image thread fed with scripted packets: how the
// sides are split, page counts handed on, failures and padding reported.
#include "oemdriver/engine/image_threads.h"

#include <gtest/gtest.h>

#include <thread>

#include "oemdriver/engine/tests/scripted_job.h"

namespace oem {
namespace {

constexpr std::int64_t kNoLimit = std::int64_t{1} << 40;

struct Packet {
  PacketHeader header;
  std::vector<std::uint8_t> data;
};

void Put(DataPipe& pipe, PacketHeader header, const std::vector<std::uint8_t>& data = {}) {
  header.dwSize = static_cast<std::uint32_t>(data.size());
  if (header.dwEffectiveSize == 0) header.dwEffectiveSize = header.dwSize;
  if (header.type == kPacketEndOfPage) pipe.IncreasePageCount();
  ASSERT_TRUE(pipe.Write(kPacketHeaderSize, &header));
  ASSERT_TRUE(pipe.Write(header.dwSize, data.data()));
}

Packet Take(DataPipe& pipe) {
  Packet p;
  EXPECT_TRUE(pipe.Read(kPacketHeaderSize, &p.header));
  p.data.resize(p.header.dwSize);
  EXPECT_TRUE(pipe.Read(p.header.dwSize, p.data.data()));
  return p;
}

std::vector<std::uint8_t> Bytes(DataPipe& pipe, std::size_t n) {
  std::vector<std::uint8_t> out(n);
  EXPECT_TRUE(pipe.Read(static_cast<std::uint32_t>(n), out.data()));
  return out;
}

PacketHeader Image(bool end_of_page = false) {
  PacketHeader h;
  h.type = kPacketImage;
  h.end_of_page = end_of_page ? 1 : 0;
  return h;
}

PacketHeader Of(std::uint32_t type, bool last = false) {
  PacketHeader h;
  h.type = type;
  h.last = last ? 1 : 0;
  return h;
}

// A job's pipes and buffer around one thread.
struct Rig {
  DataPipe front_in{0, 0, kNoLimit}, rear_in{0, 0, kNoLimit};
  DataPipe front_out{0, 0, kNoLimit}, rear_out{0, 0, kNoLimit};
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(64 * 1024);
  ImageThreadContext context;
  Rig() {
    context.front_in = &front_in;
    context.front_out = &front_out;
    context.rear_out = &rear_out;
    context.buffer = buffer.data();
    context.buffer_size = static_cast<std::uint32_t>(buffer.size());
    context.buffer_unit = 1000;
  }
};

// Interleaved bytes: pieces of `unit` front then `unit` rear.
std::vector<std::uint8_t> Interleave(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b,
                                     std::size_t unit) {
  std::vector<std::uint8_t> out;
  for (std::size_t at = 0; at < a.size(); at += unit) {
    std::size_t n = std::min(unit, a.size() - at);
    out.insert(out.end(), a.begin() + at, a.begin() + at + n);
    out.insert(out.end(), b.begin() + at, b.begin() + at + n);
  }
  return out;
}

TEST(DeMux, SplitsInUnitsFrontFirstOrRearFirstWithTheSwapFlag) {
  for (bool swap : {false, true}) {
    Rig rig;
    rig.context.interleave_unit = 100;
    rig.context.duplex_mode = 1;
    rig.context.swap_sides = swap;
    auto front = test::SideBytes(1, false, 1000);
    auto rear = test::SideBytes(1, true, 1000);
    auto stream = swap ? Interleave(rear, front, 100) : Interleave(front, rear, 100);
    std::thread demux([&] { DeMuxThread(rig.context); });
    Put(rig.front_in, Image(true), stream);
    Put(rig.front_in, Of(kPacketEndOfPage));
    Put(rig.front_in, Of(kPacketReleaseUnit, true));
    Packet image = Take(rig.front_out);
    EXPECT_EQ(image.header.dwSize, 1000u);
    EXPECT_EQ(image.header.dwEffectiveSize, 1000u);
    EXPECT_EQ(image.data, front);
    EXPECT_EQ(Bytes(rig.rear_out, 1000), rear);
    EXPECT_EQ(Take(rig.front_out).header.type, kPacketEndOfPage);
    EXPECT_EQ(Take(rig.front_out).header.last, 1);
    demux.join();
    EXPECT_EQ(rig.front_in.CurrentPageCount(), 0u);
    EXPECT_EQ(rig.front_out.CurrentPageCount(), 1u);
  }
}

// The last packet of a page with fewer bytes than a unit: mode 3 skips the
// rest of the unit before the rear piece, modes 2 and 1 do not.
TEST(DeMux, LastPieceOfAPageByDuplexMode) {
  struct Case {
    std::uint32_t mode;
    std::vector<std::uint32_t> front_offsets, rear_offsets;
  } cases[] = {
      {1, {0, 200}, {100, 300}},     // 150 bytes a side in units of 100: no shortening
      {2, {0, 200}, {100, 250}},     // last piece 50 bytes, rear right after it
      {3, {0, 200}, {100, 300}},     // last piece 50 bytes, rear one unit later
  };
  for (const Case& c : cases) {
    ImageThreadContext context;
    context.interleave_unit = 100;
    context.duplex_mode = c.mode;
    DemuxState state{100, 0};
    std::vector<DemuxPiece> pieces;
    ASSERT_TRUE(PlanDemuxPieces(150, 400, true, context, state, pieces)) << c.mode;
    ASSERT_EQ(pieces.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(pieces[i].front_offset, c.front_offsets[i]) << c.mode;
      EXPECT_EQ(pieces[i].rear_offset, c.rear_offsets[i]) << c.mode;
    }
    EXPECT_EQ(pieces[1].length, 50u);
  }
}

// A packet whose pieces would lie past the bytes read is dropped with a
// status; the job still sees its page end and release unit.
TEST(DeMux, PiecesOutsideThePacketAreRefused) {
  Rig rig;
  rig.context.interleave_unit = 100;
  rig.context.duplex_mode = 3;
  std::thread demux([&] { DeMuxThread(rig.context); });
  PacketHeader h = Image(true);
  h.dwEffectiveSize = 300;  // 150 a side: the mode-3 rear piece needs 350 bytes
  Put(rig.front_in, h, std::vector<std::uint8_t>(300, 1));
  Put(rig.front_in, Of(kPacketEndOfPage));
  Put(rig.front_in, Of(kPacketReleaseUnit, true));
  Packet failed = Take(rig.front_out);
  EXPECT_EQ(failed.header.dwSize, 0u);
  EXPECT_NE(failed.header.status, 0u);
  EXPECT_EQ(Take(rig.front_out).header.type, kPacketEndOfPage);
  EXPECT_EQ(Take(rig.front_out).header.type, kPacketReleaseUnit);
  demux.join();
  EXPECT_EQ(rig.rear_out.DataSize(), 0);
}

TEST(ImageThread, PageCountsMoveOncePerPageEnd) {
  Rig rig;
  std::thread thread([&] { ImageProcessThread(rig.context); });
  Put(rig.front_in, Image(true), std::vector<std::uint8_t>(10, 1));
  Put(rig.front_in, Of(kPacketEndOfPage));
  Put(rig.front_in, Of(kPacketEndOfPage));  // a second end in a row moves nothing
  Put(rig.front_in, Of(kPacketReleaseUnit, true));
  for (int i = 0; i < 4; ++i) Take(rig.front_out);
  thread.join();
  EXPECT_EQ(rig.front_in.CurrentPageCount(), 1u);
  EXPECT_EQ(rig.front_out.CurrentPageCount(), 1u);
}

// After a stage fails, pages carry no image data but still end.
TEST(ImageThread, StageFailureIsReportedInBandAndLaterPagesStillEnd) {
  Rig rig;
  auto list = test::TestList(202);
  ASSERT_NE(list, nullptr);
  rig.context.front_list = list.get();
  std::thread thread([&] { ImageProcessThread(rig.context); });
  for (int page = 0; page < 2; ++page) {
    Put(rig.front_in, Image(), std::vector<std::uint8_t>(10, 1));
    Put(rig.front_in, Image(true), std::vector<std::uint8_t>(10, 1));
    Put(rig.front_in, Of(kPacketEndOfPage));
    Put(rig.front_in, Of(kPacketReleaseUnit, page == 1));
  }
  Packet failed = Take(rig.front_out);
  EXPECT_EQ(failed.header.dwSize, 0u);
  EXPECT_EQ(failed.header.status, 151u);
  EXPECT_EQ(failed.header.dwStatusLong, 2005u);
  EXPECT_EQ(Take(rig.front_out).header.type, kPacketEndOfPage);
  EXPECT_EQ(Take(rig.front_out).header.type, kPacketReleaseUnit);
  EXPECT_EQ(Take(rig.front_out).header.type, kPacketEndOfPage);
  EXPECT_EQ(Take(rig.front_out).header.last, 1);
  thread.join();
}

// Two sides whose stages give different totals: the shorter side is padded
// with zeros at the page end so both sides have as many bytes.
TEST(ImageThread, TwoSidedPageEndPadsTheShorterSide) {
  for (bool front_shorter : {true, false}) {
    Rig rig;
    rig.context.rear_in = &rig.rear_in;
    rig.context.two_sides = true;
    auto shrink = test::TestList(201, 5);
    (front_shorter ? rig.context.front_list : rig.context.rear_list) = shrink.get();
    std::thread thread([&] { ImageProcessThread(rig.context); });
    auto front = test::SideBytes(1, false, 40);
    auto rear = test::SideBytes(1, true, 40);
    for (int i = 0; i < 2; ++i) {
      std::vector<std::uint8_t> f(front.begin() + i * 20, front.begin() + i * 20 + 20);
      std::vector<std::uint8_t> r(rear.begin() + i * 20, rear.begin() + i * 20 + 20);
      ASSERT_TRUE(rig.rear_in.Write(20, r.data()));
      Put(rig.front_in, Image(i == 1), f);
    }
    Put(rig.front_in, Of(kPacketEndOfPage));
    Put(rig.front_in, Of(kPacketReleaseUnit, true));
    Packet first = Take(rig.front_out);
    Packet last = Take(rig.front_out);
    EXPECT_EQ(first.header.dwSize, front_shorter ? 15u : 20u);
    // 10 bytes fewer in total on the shorter side: the last packet makes up.
    EXPECT_EQ(last.header.dwSize, front_shorter ? 25u : 20u);
    if (front_shorter) {
      EXPECT_EQ(std::vector<std::uint8_t>(last.data.end() - 10, last.data.end()), std::vector<std::uint8_t>(10, 0));
      EXPECT_EQ(rig.rear_out.DataSize(), 40);
    } else {
      auto rear_out = Bytes(rig.rear_out, 40);
      EXPECT_EQ(std::vector<std::uint8_t>(rear_out.end() - 10, rear_out.end()), std::vector<std::uint8_t>(10, 0));
    }
    Take(rig.front_out);
    Take(rig.front_out);
    thread.join();
  }
}

// A writer that disappears without its last packet does not leave the
// thread (or the reader behind it) waiting.
TEST(ImageThread, EndsWhenItsWriterIsGone) {
  Rig rig;
  std::thread thread([&] { ImageProcessThread(rig.context); });
  Put(rig.front_in, Image(), std::vector<std::uint8_t>(10, 1));
  rig.front_in.FinishWriting();
  Take(rig.front_out);
  thread.join();
  PacketHeader none;
  EXPECT_FALSE(rig.front_out.Read(kPacketHeaderSize, &none));
}

}  // namespace
}  // namespace oem
