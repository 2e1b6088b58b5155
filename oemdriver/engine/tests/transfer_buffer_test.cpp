// The job's transfer buffer: the next job takes the one the last job freed,
// never one another job still holds, and at most one is kept.
#include "oemdriver/engine/transfer_buffer.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

constexpr std::size_t kSize = 4u << 20;

TEST(TransferBuffer, TheFreedBufferIsTakenAgainWhileLargeEnough) {
  oem::ReleaseKeptTransferBuffer();
  std::uint8_t* first = nullptr;
  {
    oem::TransferBuffer buffer(kSize);
    first = buffer.get();
    std::memset(first, 0x5A, kSize);
  }
  EXPECT_EQ(oem::KeptTransferBufferSize(), kSize);
  {
    oem::TransferBuffer smaller(kSize / 2);
    EXPECT_EQ(smaller.get(), first);
    EXPECT_EQ(smaller.size(), kSize);
    EXPECT_EQ(oem::KeptTransferBufferSize(), 0u);
    // A second job at the same time gets bytes of its own.
    oem::TransferBuffer other(kSize / 2);
    EXPECT_NE(other.get(), first);
  }
  // Of the two freed, the larger stays.
  EXPECT_EQ(oem::KeptTransferBufferSize(), kSize);
  {
    oem::TransferBuffer larger(2 * kSize);
    EXPECT_EQ(larger.size(), 2 * kSize);
    std::memset(larger.get(), 0xA5, larger.size());
  }
  EXPECT_EQ(oem::KeptTransferBufferSize(), 2 * kSize);
  EXPECT_EQ(oem::ReleaseKeptTransferBuffer(), 2 * kSize);
  EXPECT_EQ(oem::KeptTransferBufferSize(), 0u);
  EXPECT_EQ(oem::ReleaseKeptTransferBuffer(), 0u);
}

}  // namespace
