/*
 * Checks the byte swaps by value and in place, then the big-endian field access, against fixed
 * byte patterns. Fields sit at odd or offset positions to exercise unaligned access.
 */
#include "oemdriver/system/byte_order.h"

#include <gtest/gtest.h>

namespace oem {
namespace {

TEST(ByteOrder, SwapsByValue) {
  EXPECT_EQ(ByteSwap16(0x1234), 0x3412);
  EXPECT_EQ(ByteSwap16(0x00FF), 0xFF00);
  EXPECT_EQ(ByteSwap32(0x12345678u), 0x78563412u);
  EXPECT_EQ(ByteSwap32(0x000000FFu), 0xFF000000u);
  EXPECT_EQ(ByteSwap64(0x0102030405060708ull), 0x0807060504030201ull);
}

TEST(ByteOrder, SwapsInPlaceAtUnalignedOffsets) {
  std::uint8_t record[11] = {0, 0x12, 0x34, 0, 0x11, 0x22, 0x33, 0x44, 0, 0, 0};
  std::uint16_t host16 = 0;
  // Loaded in host order, so the expected value holds on either endianness.
  std::memcpy(&host16, record + 1, 2);
  EXPECT_EQ(ByteSwap16InPlace(record + 1), ByteSwap16(host16));
  EXPECT_EQ(record[1], 0x34);
  EXPECT_EQ(record[2], 0x12);
  // Reverses bytes 4 to 7 only, so 0x11 and 0x44 trade places.
  ByteSwap32InPlace(record + 4);
  EXPECT_EQ(record[4], 0x44);
  EXPECT_EQ(record[7], 0x11);
  std::uint8_t eight[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  ByteSwap64InPlace(eight + 1);
  EXPECT_EQ(eight[1], 8);
  EXPECT_EQ(eight[8], 1);
  // The byte before the field must stay untouched.
  EXPECT_EQ(eight[0], 0);
}

TEST(ByteOrder, BigEndianFields) {
  std::uint8_t block[6] = {};
  WriteBigEndian16(block, 0xABCD);
  WriteBigEndian32(block + 2, 0x01020304u);
  EXPECT_EQ(block[0], 0xAB);
  EXPECT_EQ(block[5], 0x04);
  EXPECT_EQ(ReadBigEndian16(block), 0xABCD);
  EXPECT_EQ(ReadBigEndian32(block + 2), 0x01020304u);
}

}  // namespace
}  // namespace oem
