// Two-sided reads on the emulated scanner: the front block is read before the
// rear one, and an end of page on either side ends the read as the side
// rules say. A condition meant for the rear side is injected the moment the
// front side's exchange has ended.
#include <gtest/gtest.h>

#include <array>

#include "oemdriver/command/tests/command_device_fixture.h"

namespace oem::testing {
namespace {

using Lines = std::vector<std::string>;

constexpr std::uint32_t kSize = 128;

class TwoSidedReads : public CommandDeviceTest {
 protected:
  // Records the calls and runs `rear_fault` once the first exchange's status
  // word has been read.
  void Watch(CAsicIO& io, const std::string& rear_fault) {
    io.Transport().SetCallObserver([this, rear_fault](const BridgeCall& call) {
      log_.push_back(call);
      if (!injected_ && !rear_fault.empty() && call.entry == BridgeEntry::kGetData &&
          call.command == NVUSB_CMD_STATUS && call.ok) {
        injected_ = true;
        Control(rear_fault);
      }
    });
  }
  // How many command blocks were sent: one per side, one per REQUEST SENSE.
  std::size_t Reads() const {
    std::size_t reads = 0;
    for (const BridgeCall& call : log_) reads += call.entry == BridgeEntry::kSetData && call.length == 10;
    return reads;
  }

  std::vector<BridgeCall> log_;
  bool injected_ = false;
  std::array<std::uint8_t, kSize> front_{};
  std::array<std::uint8_t, kSize> rear_{};
  std::uint32_t out_ = 0;
};

TEST_F(TwoSidedReads, FrontThenRear) {
  auto io = OpenDevice();
  Watch(*io, "");
  ASSERT_TRUE(io->ReadImage(front_.data(), rear_.data(), kSize, 0x69, &out_));
  EXPECT_EQ(out_, kSize);
  EXPECT_EQ(Reads(), 2u);
  const auto nvm = DeviceNvm(emulator::kDefaultSerial);
  EXPECT_TRUE(std::equal(front_.begin(), front_.end(), nvm.begin()));
  EXPECT_TRUE(std::equal(rear_.begin(), rear_.end(), nvm.begin()));
}

TEST_F(TwoSidedReads, EndOfPageOnTheFrontOnly) {
  auto io = OpenDevice();
  Control("sense 1 read.0x69 0 0x8004");
  Watch(*io, "");
  EXPECT_FALSE(io->ReadImage(front_.data(), rear_.data(), kSize, 0x69, &out_));
  EXPECT_EQ(io->GetErrorCode(), kErrorEndOfPage);
  EXPECT_EQ(out_, 0u);  // the sense named no bytes for the page's end
  // The rear side was read after the front's end of page.
  const auto nvm = DeviceNvm(emulator::kDefaultSerial);
  EXPECT_EQ(Reads(), 3u);  // front, its REQUEST SENSE, rear
  EXPECT_TRUE(std::equal(rear_.begin(), rear_.end(), nvm.begin()));
}

TEST_F(TwoSidedReads, EndOfPageOnTheRearOnly) {
  auto io = OpenDevice();
  Watch(*io, "sense 1 read.0x69 0 0x8004");
  EXPECT_FALSE(io->ReadImage(front_.data(), rear_.data(), kSize, 0x69, &out_));
  EXPECT_EQ(io->GetErrorCode(), kErrorEndOfPage);
  EXPECT_EQ(out_, kSize);  // the front side's size
  EXPECT_TRUE(injected_);
  EXPECT_EQ(Reads(), 3u);  // front, rear, the rear's REQUEST SENSE
}

TEST_F(TwoSidedReads, ImageFormEndOfPageOnTheFrontSkipsTheRear) {
  auto io = OpenDevice();
  Control("info 1 3");
  Watch(*io, "");
  EXPECT_FALSE(io->ReadImageEx(front_.data(), rear_.data(), kSize, 0x69, &out_));
  EXPECT_EQ(io->GetErrorCode(), kErrorEndOfPage);
  EXPECT_EQ(Reads(), 1u);
  EXPECT_EQ(out_, 0u);
}

TEST_F(TwoSidedReads, ImageFormEndOfPageOnTheRear) {
  auto io = OpenDevice();
  Watch(*io, "info 1 3");
  EXPECT_FALSE(io->ReadImageEx(front_.data(), rear_.data(), kSize, 0x69, &out_));
  EXPECT_EQ(io->GetErrorCode(), kErrorEndOfPage);
  EXPECT_EQ(Reads(), 2u);
  EXPECT_EQ(out_, 0u);  // what the rear's exchange received
  EXPECT_EQ(front_[46], 'D');  // the front block arrived
}

}  // namespace
}  // namespace oem::testing
