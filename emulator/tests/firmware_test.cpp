// The firmware download sub-protocol through the bridge, chunk by chunk as
// the host sends it, and the device's state around it; flash in pieces.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "emulator/core/byte_order.h"
#include "emulator/tests/emulator_fixture.h"
#include "emulator/tests/scan_test_support.h"

namespace emulator::testing {
namespace {

// Drives the firmware download with bare numbered GetData and SetData requests, and the flash area
// with ordinary exchanges. For each chunk the host asks whether the device is ready, sends the
// address, sends the data and asks whether it was accepted; a final block holding 1 ends the
// download. The device keeps the position in both cases, so order matters: chunk addresses must
// follow on from each other, and flash pieces carry no offset.
class FirmwareDownload : public EmulatorTest {
 protected:
  // The length passed is fixed, so reply must have room for 16 bytes.
  bool get(std::uint8_t request, std::uint8_t* reply) { return api().GetData(1, request, reply, 16) != 0; }
  bool set(std::uint8_t request, const Bytes& data) {
    return api().SetData(1, request, data.data(), static_cast<std::uint32_t>(data.size())) != 0;
  }
  static Bytes be32(std::uint32_t v) {
    Bytes b(4);
    put_be32(b, 0, v);
    return b;
  }
};

TEST_F(FirmwareDownload, ChunksAtTheirAddressesThenTheEndBlock) {
  // 150,000 bytes: 65,536 + 65,536 + 18,928 rounded up to 20,480.
  Bytes image(150000, 0x5A);
  // The device takes its revision from this text: after the download, INQUIRY bytes 32 to 35 must
  // read 2.00.
  std::memcpy(image.data() + 100, "REV=2.00", 8);
  image.resize(151552, 0);
  std::uint8_t reply[16];
  const std::uint32_t sizes[] = {65536, 65536, 20480};
  std::uint32_t offset = 0;
  for (std::uint32_t size : sizes) {
    ASSERT_TRUE(get(3, reply));
    EXPECT_EQ(reply[8], 0) << "ready";
    ASSERT_TRUE(get(5, reply));
    // Addresses start at 0x4000 and grow by the size already sent: 0x4000, 0x14000, 0x24000.
    ASSERT_TRUE(set(4, be32(0x4000 + offset)));
    ASSERT_TRUE(set(5, Bytes(image.begin() + offset, image.begin() + offset + size)));
    ASSERT_TRUE(get(4, reply));
    EXPECT_EQ(reply[8], 1) << "chunk accepted";
    ASSERT_TRUE(get(6, reply));
    offset += size;
    // While the download runs the device takes no scan.
    Exchange reserve = exchanger().do_io(Bytes{0x16, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {}, 0);
    ASSERT_GE(reserve.sense.size(), 14u);
    EXPECT_EQ(reserve.sense[12] << 8 | reserve.sense[13], 0x9000);
  }
  ASSERT_TRUE(set(6, be32(1)));

  std::ifstream in(root().directory() / "emulator" / "devices" / "D9XEMU00001" / "firmware.bin", std::ios::binary);
  const Bytes stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The stored file must match the padded image, including the zeros after byte 150,000.
  EXPECT_EQ(stored, image);
  Exchange inquiry = exchanger().do_io(inquiry_cdb(36), {}, 36);
  ASSERT_TRUE(inquiry.ok);
  EXPECT_EQ(std::string(inquiry.data.begin() + 32, inquiry.data.begin() + 36), "2.00");
  EXPECT_TRUE(exchanger().do_io(Bytes{0x16, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {}, 0).ok);
}

TEST_F(FirmwareDownload, AChunkOutOfOrderIsRefused) {
  std::uint8_t reply[16];
  ASSERT_TRUE(set(4, be32(0x4000)));
  ASSERT_TRUE(set(5, Bytes(65536, 1)));
  // The refusal must not lose the place: the right address, 0x14000, is still accepted next.
  EXPECT_FALSE(set(4, be32(0x24000))) << "0x14000 comes next";
  EXPECT_TRUE(set(4, be32(0x14000)));
  EXPECT_FALSE(set(6, be32(2))) << "the end block is 00 00 00 01";
  EXPECT_FALSE(get(7, reply));
}

TEST_F(FirmwareDownload, FlashWrittenAndReadInPieces) {
  Exchanger io = exchanger();
  Bytes flash(70000);
  for (std::size_t i = 0; i < flash.size(); ++i) flash[i] = static_cast<std::uint8_t>(i * 7);
  std::size_t at = 0;
  // 32,768 + 32,768 + 4,464 makes up the 70,000 bytes. The command is the same for equal pieces,
  // so the device has to append each one to the last.
  for (std::uint32_t piece : {32768u, 32768u, 4464u}) {
    ASSERT_TRUE(io.do_io(send10_cdb(0x86, 0, piece), Bytes(flash.begin() + at, flash.begin() + at + piece), 0).ok);
    at += piece;
  }
  ASSERT_TRUE(io.do_io(read10_cdb(0x6A, 0x0A0D, 40), {}, 40).ok);
  Bytes back;
  for (std::uint32_t piece : {32768u, 32768u, 4464u}) {
    Exchange e = io.do_io(read10_cdb(0x6B, 0x0A0D, piece), {}, piece);
    ASSERT_TRUE(e.ok);
    back.insert(back.end(), e.data.begin(), e.data.end());
  }
  EXPECT_EQ(back, flash);
  // Another command in between: the next read starts over at 0.
  ASSERT_TRUE(io.do_io(Bytes{0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {}, 0).ok);
  EXPECT_EQ(io.do_io(read10_cdb(0x6B, 0x0A0D, 16), {}, 16).data, Bytes(flash.begin(), flash.begin() + 16));
  // Pieces are at most 32 KiB.
  EXPECT_FALSE(io.do_io(read10_cdb(0x6B, 0x0A0D, 32769), {}, 32769).ok);
}

}  // namespace
}  // namespace emulator::testing
