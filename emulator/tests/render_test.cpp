// Raw image data of the emulated scanner, device side: for every scan mode
// and resolution the device offers, the lines delivered for a synthetic sheet
// equal the expected pixels, front and rear, with backing and lead lines and
// the end of page; two sheets in a row do not mix.
#include <gtest/gtest.h>

#include <memory>

#include "emulator/core/scsi_device.h"
#include "emulator/scan/synthetic_sheet.h"
#include "emulator/tests/scan_test_support.h"
#include "platform/testing/temp_machine_root.h"

namespace emulator::testing {
namespace {

struct Mode {
  const char* name;
  std::uint16_t y_dpi;
  std::uint8_t method;  // window byte 57
  bool planar;
};

// Raw lines of each side in the order the device delivered them.
struct Delivered {
  std::vector<Bytes> front, rear;
  bool ended = false;
};

class DeviceRender : public platform::testing::MachineRootTest {
 protected:
  void SetUp() override {
    MachineRootTest::SetUp();
    device_ = std::make_unique<ScsiDevice>("D9XRENDER1", DeviceFiles(StateFolder::at(root().directory() / "dev")));
  }

  Sheet synthetic(std::uint32_t n, std::uint32_t height) {
    return {"s" + std::to_string(n), std::make_shared<SyntheticSheet>(n, Side::kFront, 1000, height),
            std::make_shared<SyntheticSheet>(n, Side::kRear, 1000, height), {}, nullptr};
  }

  void start(const Mode& mode) {
    ASSERT_TRUE(device_->execute(set_window_cdb(), scan_window(mode.y_dpi, mode.method)).good);
    ASSERT_TRUE(device_->execute(scan_cdb(), {}).good);
  }

  // Reads as the host does: front then rear with the same block size until
  // the end of page arrives on a front read.
  Delivered read_page(const Mode& mode) {
    Delivered d;
    const bool duplex = mode.method & 0x10, rear_only = mode.method & 0x08;
    for (int i = 0; i < 200 && !d.ended; ++i) {
      for (int side = 0; side < (duplex ? 2 : 1); ++side) {
        CommandOutcome out = device_->execute(image_read_cdb(), {});
        if (out.end_of_page) {
          EXPECT_EQ(side, 0) << "the end of page comes on the front read";
          EXPECT_TRUE(out.data_in.empty());
          d.ended = true;
          break;
        }
        EXPECT_TRUE(out.good);
        EXPECT_EQ(out.data_in.size() % kRawLineBytes, 0u);
        EXPECT_EQ(out.line_bytes, kRawLineBytes);
        auto& lines = (side == 1 || rear_only) ? d.rear : d.front;
        for (std::size_t at = 0; at < out.data_in.size(); at += kRawLineBytes) {
          lines.emplace_back(out.data_in.begin() + at, out.data_in.begin() + at + kRawLineBytes);
        }
      }
    }
    return d;
  }

  void expect_side(const std::vector<Bytes>& got, const Sheet& sheet, const Mode& mode, bool rear) {
    const ExpectedSide side = expected_side(mode.y_dpi, mode.method & 0x18, rear, *sheet.front);
    ASSERT_EQ(got.size(), side.total()) << (rear ? "rear" : "front");
    const PageSource& face = rear ? *sheet.rear : *sheet.front;
    for (std::uint32_t line = 0; line < got.size(); ++line) {
      ASSERT_EQ(got[line], expected_line(side, mode.y_dpi, face, rear, mode.planar, line))
          << (rear ? "rear" : "front") << " line " << line;
    }
  }

  std::unique_ptr<ScsiDevice> device_;
};

class RenderModes : public DeviceRender, public ::testing::WithParamInterface<Mode> {};

TEST_P(RenderModes, RawLinesEqualTheSheet) {
  const Mode mode = GetParam();
  device_->set_planar(mode.planar);
  device_->feeder().add(synthetic(1, 1100));
  start(mode);
  const Sheet& sheet = synthetic(1, 1100);
  Delivered d = read_page(mode);
  ASSERT_TRUE(d.ended);
  const bool duplex = mode.method & 0x10, rear_only = mode.method & 0x08;
  if (!rear_only) {
    expect_side(d.front, sheet, mode, false);
  }
  if (duplex || rear_only) {
    expect_side(d.rear, sheet, mode, true);
  } else {
    EXPECT_TRUE(d.rear.empty());
  }

  // The marks themselves, independent of the reference: the orientation mark
  // 310 px in from the sheet's left at row 810 is black on the front, and on
  // the rear it shows mirrored, 310 px in from the right.
  const std::uint32_t yr = mode.y_dpi / 300;
  // The rear sensor meets the sheet 135 lines (at 300 dpi) after the front.
  const std::uint32_t row = 30 * yr + 810 * yr;
  const std::uint32_t rear_row = row + ((mode.method & 0x18) ? 135 * yr : 0);
  auto sample = [&](const Bytes& line, std::uint32_t px) { return mode.planar ? line[px] : line[px * 3]; };
  if (!rear_only) {
    EXPECT_EQ(sample(d.front[row], 4 + 310), 0);
    EXPECT_EQ(sample(d.front[row], 4 + 999 - 310), kPaperWhite);
  }
  if (duplex || rear_only) {
    EXPECT_EQ(sample(d.rear[rear_row], 4 + 999 - 310), 0);
    EXPECT_EQ(sample(d.rear[rear_row], 4 + 310), kPaperWhite);
  }
  // The page is over: the last command of the trace is the end of page.
  EXPECT_EQ(device_->trace().records().back().status, TraceRecord::Status::kEndOfPage);
}

INSTANTIATE_TEST_SUITE_P(Modes, RenderModes,
                         ::testing::Values(Mode{"Simplex300", 300, 0, false}, Mode{"Simplex600", 600, 0, false},
                                           Mode{"Duplex300", 300, 0x10, false}, Mode{"Duplex600", 600, 0x10, false},
                                           Mode{"RearOnly300", 300, 0x08, false},
                                           Mode{"RearOnly600", 600, 0x08, false},
                                           Mode{"DuplexPlanar300", 300, 0x10, true},
                                           Mode{"SimplexPlanar600", 600, 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceRender, EndOfPageBySenseCarriesTheValidBytes) {
  const Mode mode{"sense", 300, 0, false};
  device_->set_end_of_page_style(EndOfPageStyle::kSense);
  device_->feeder().add(synthetic(1, 1100));
  start(mode);
  const std::uint32_t total = expected_side(300, false, false, *synthetic(1, 1100).front).total();
  std::uint32_t lines = 0;
  CommandOutcome out;
  do {
    out = device_->execute(image_read_cdb(), {});
    lines += static_cast<std::uint32_t>(out.data_in.size() / kRawLineBytes);
  } while (out.good && lines < 5000);
  EXPECT_EQ(lines, total);
  EXPECT_EQ(out.data_in.size(), (total % 269) * kRawLineBytes);
  const Bytes sense = device_->execute(Bytes{0x03, 0, 0, 0, 22, 0, 0, 0, 0, 0}, {}).data_in;
  EXPECT_EQ(sense[0], 0xF0);
  EXPECT_EQ(sense[2], 0x40);
  EXPECT_EQ((sense[3] << 24 | sense[4] << 16 | sense[5] << 8 | sense[6]), (total % 269) * kRawLineBytes);
  EXPECT_EQ(sense[12], 0x80);
  EXPECT_EQ(sense[13], 0x04);
}

TEST_F(DeviceRender, TwoSheetsInARowDoNotMix) {
  const Mode mode{"duplex", 300, 0x10, false};
  // A long dark first sheet, then a short synthetic one.
  const auto dark = std::make_shared<ImagePage>(1000, 1500, 300, Bytes(1000 * 1500 * 3, 17));
  device_->feeder().add(Sheet{"dark", dark, dark, {}, nullptr});
  device_->feeder().add(synthetic(2, 1000));
  ASSERT_TRUE(device_->execute(set_window_cdb(), scan_window(300, 0x10)).good);
  const Bytes media_check{0x08, 0, 0, 0, 2, 0, 0, 0, 0, 0};

  ASSERT_TRUE(device_->execute(scan_cdb(), {}).good);
  EXPECT_EQ(device_->execute(media_check, {}).data_in[0] & 1, 1) << "a sheet is left in the tray";
  Delivered first = read_page(mode);
  ASSERT_TRUE(first.ended);
  ASSERT_TRUE(device_->execute(release_cdb(), {}).good);

  ASSERT_TRUE(device_->execute(scan_cdb(), {}).good);
  EXPECT_EQ(device_->execute(media_check, {}).data_in[0] & 1, 0) << "paper-present clears after the last pick";
  Delivered second = read_page(mode);
  ASSERT_TRUE(second.ended);
  const Sheet sheet = synthetic(2, 1000);
  expect_side(second.front, sheet, mode, false);
  expect_side(second.rear, sheet, mode, true);
  ASSERT_TRUE(device_->execute(release_cdb(), {}).good);
  // No third sheet.
  EXPECT_FALSE(device_->execute(scan_cdb(), {}).good);
  EXPECT_EQ(device_->snapshot().pending_sense, kNoPaper);
}

}  // namespace
}  // namespace emulator::testing
