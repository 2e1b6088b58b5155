// DoCalibration against a scripted device and test models: when it runs, how
// many channels it reads, what it sends back, and how it fails.
#include "oemdriver/calibration/shading_calibration.h"

#include <gtest/gtest.h>

#include <array>

#include "oemdriver/calibration/tests/fake_command_device.h"

namespace oem {
namespace {

using testing::FakeCommandDevice;

// Checks the calibration sequence from the outside, by the reads it issues, the blocks it sends
// and the error code it leaves. Info builds the 32-byte reply to READ 0x60 that most tests script
// first, and Le16 picks single gains out of a sent block. Samples and targets are chosen so that
// the expected gains are simple multiples of the unit gain 0x4000.
std::vector<std::uint8_t> Info(std::uint16_t width, std::uint8_t bytes, std::uint8_t lines, std::uint8_t state,
                               std::uint8_t flags, std::uint16_t red, std::uint16_t green, std::uint16_t blue) {
  std::vector<std::uint8_t> info(32, 0);
  info[0] = static_cast<std::uint8_t>(width >> 8);
  info[1] = static_cast<std::uint8_t>(width);
  info[2] = bytes;
  info[3] = lines;
  info[4] = state;
  info[5] = flags;
  const std::uint16_t targets[3] = {red, green, blue};
  for (int k = 0; k < 3; ++k) {
    // The targets are big-endian, red at bytes 9-10, green at 11-12 and blue at 13-14, unlike the
    // little-endian gains that go back.
    info[9 + 2 * k] = static_cast<std::uint8_t>(targets[k] >> 8);
    info[10 + 2 * k] = static_cast<std::uint8_t>(targets[k]);
  }
  return info;
}

// `index` counts gains, not bytes: index 2 reads bytes 4 and 5.
std::uint16_t Le16(const std::vector<std::uint8_t>& bytes, std::size_t index) {
  return static_cast<std::uint16_t>(bytes[index * 2] | (bytes[index * 2 + 1] << 8));
}

const std::array<std::uint8_t, 1> kNoFeatures{0};
const std::array<std::uint8_t, 2> kThreeChannelMono{26, 0};
const std::array<std::uint8_t, 2> kFilterlessColour{27, 0};

TEST(DoCalibration, NotNeededReadsNoData) {
  struct Case {
    std::uint8_t state;
    bool preview;
    bool reads_data;
  };
  // State 3 skips calibration with or without preview, state 0 skips it only for a preview, and
  // state 1 calibrates even then.
  const Case cases[] = {{3, false, false}, {3, true, false}, {0, true, false}, {1, true, true}, {0, false, true}};
  CScanner model(kNoFeatures);
  for (const Case& c : cases) {
    FakeCommandDevice io;
    io.reads[0x60] = Info(2, 1, 1, c.state, 0, 0, 200, 0);
    io.reads[0x61] = {200, 200};
    EXPECT_TRUE(DoCalibration(io, model, {.scan_mode = 2, .preview = c.preview}));
    // Two reads are the information and the samples; a skipped calibration stops after the
    // information.
    EXPECT_EQ(io.read_types.size(), c.reads_data ? 2u : 1u) << "state " << int(c.state);
    EXPECT_EQ(io.sends.size(), c.reads_data ? 1u : 0u);
  }
}

TEST(DoCalibration, ChannelCountByModeFeaturesAndFlag) {
  struct Case {
    // A plain pointer lets feature arrays of different sizes share one table; the loop restores
    // the length.
    const std::uint8_t* features;
    std::uint8_t scan_mode;
    std::uint8_t filter;
    std::uint8_t flags;
    std::uint8_t channels;
  };
  // Mode 3 needs no feature for three channels. In mode 2, feature 27 gives three only with filter
  // 0, and feature 26 needs filter 0 and flag 0x08 together.
  const Case cases[] = {
      {kNoFeatures.data(), 3, 0, 0, 3},       {kNoFeatures.data(), 2, 0, 0x08, 1},
      {kFilterlessColour.data(), 2, 0, 0, 3}, {kFilterlessColour.data(), 2, 2, 0, 1},
      {kThreeChannelMono.data(), 2, 0, 0x08, 3}, {kThreeChannelMono.data(), 2, 0, 0, 1},
      {kThreeChannelMono.data(), 2, 1, 0x08, 1},
  };
  for (const Case& c : cases) {
    const std::size_t length = c.features == kNoFeatures.data() ? 1 : 2;
    CScanner model(std::span<const std::uint8_t>(c.features, length));
    EXPECT_EQ(CalibrationChannels(model, {.scan_mode = c.scan_mode, .color_filter = c.filter}, c.flags), c.channels);
  }
}

TEST(DoCalibration, SeparatePlanesGoOutWithQualifiers0To2) {
  CScanner model(kNoFeatures);
  FakeCommandDevice io;
  // Two pixels, three lines (one per channel), red 100, green 200, blue 50.
  io.reads[0x60] = Info(2, 1, 3, 0, 0x01, 200, 200, 200);
  // The triplet 100, 200, 50 repeats throughout, so the means are the same however many rows are
  // averaged.
  io.reads[0x62] = {100, 200, 50, 100, 200, 50, 100, 200, 50, 100, 200, 50, 100, 200, 50, 100, 200, 50};
  ASSERT_TRUE(DoCalibration(io, model, {.scan_mode = 4}));
  EXPECT_EQ(io.read_types, (std::vector<std::uint8_t>{0x60, 0x62}));
  ASSERT_EQ(io.sends.size(), 3u);
  // 200/100 doubles the unit gain, 200/200 keeps it, and 200/50 would give 0x10000, which is
  // limited to 0xFFFF.
  const std::uint16_t expected[3] = {0x8000, 0x4000, 0xFFFF};
  for (std::uint16_t plane = 0; plane < 3; ++plane) {
    EXPECT_EQ(io.sends[plane].type, 0x82);
    EXPECT_EQ(io.sends[plane].qualifier, plane);
    ASSERT_EQ(io.sends[plane].data.size(), 4u);
    EXPECT_EQ(Le16(io.sends[plane].data, 0), expected[plane]);
    EXPECT_EQ(Le16(io.sends[plane].data, 1), expected[plane]);
  }
}

TEST(DoCalibration, OneChannelUsesTheApplicationFiltersTarget) {
  CScanner model(kNoFeatures);
  struct Case {
    std::uint8_t filter;
    std::uint16_t gain;
  };
  // Samples of 100 against red 100, green 200, blue 400.
  const Case cases[] = {{1, 0x4000}, {0, 0x8000}, {2, 0x8000}, {3, 0xFFFF}};
  // Filter 1 selects red (100/100), filters 0 and 2 both select green (200/100), and filter 3
  // selects blue, whose factor of 4 hits the upper limit.
  for (const Case& c : cases) {
    FakeCommandDevice io;
    io.reads[0x60] = Info(3, 1, 2, 0, 0, 100, 200, 400);
    io.reads[0x61] = std::vector<std::uint8_t>(6, 100);
    ASSERT_TRUE(DoCalibration(io, model, {.scan_mode = 2, .application_color_filter = c.filter}));
    ASSERT_EQ(io.sends.size(), 1u);
    // A single plane goes out with qualifier 2, whichever filter chose the target.
    EXPECT_EQ(io.sends[0].qualifier, 2);
    ASSERT_EQ(io.sends[0].data.size(), 6u);
    // Index 2 is the last of the three columns, so the gains must reach the end of the line.
    EXPECT_EQ(Le16(io.sends[0].data, 2), c.gain) << "filter " << int(c.filter);
  }
}

TEST(DoCalibration, FailuresKeepTheCommandLayersCode) {
  CScanner model(kNoFeatures);
  {
    FakeCommandDevice io;
    io.read_failures[0x60] = kErrorPaperJam;
    EXPECT_FALSE(DoCalibration(io, model, {.scan_mode = 2}));
    EXPECT_EQ(io.GetErrorCode(), kErrorPaperJam);
  }
  {
    FakeCommandDevice io;
    io.reads[0x60] = Info(2, 1, 3, 0, 0x01, 200, 200, 200);
    io.send_failures[0x82] = kErrorSystem;
    EXPECT_FALSE(DoCalibration(io, model, {.scan_mode = 4}));
    // The fake logs a send before failing it, so the count is 1 rather than 0; planes 1 and 2 must
    // not follow.
    EXPECT_EQ(io.sends.size(), 1u) << "stops at the first failed plane";
    EXPECT_EQ(io.GetErrorCode(), kErrorSystem);
  }
}

TEST(DoCalibration, UnusableGeometryFromTheScannerFails) {
  CScanner model(kNoFeatures);
  struct Case {
    std::uint16_t width;
    std::uint8_t bytes;
    std::uint8_t lines;
    std::uint8_t scan_mode;
  };
  // No width, no lines, an odd sample size, fewer than three lines of three channels.
  const Case cases[] = {{0, 1, 3, 2}, {4, 1, 0, 2}, {4, 3, 3, 2}, {4, 1, 2, 4}};
  // Each row spoils one value of an otherwise usable geometry. In the last, two lines shared by
  // three channels leave 2 / 3 = 0 rows per channel.
  for (const Case& c : cases) {
    FakeCommandDevice io;
    io.reads[0x60] = Info(c.width, c.bytes, c.lines, 0, 0, 200, 200, 200);
    EXPECT_FALSE(DoCalibration(io, model, {.scan_mode = c.scan_mode}));
    // The information read itself succeeds here, so the code has to come from the geometry check
    // and not from the command layer.
    EXPECT_EQ(io.GetErrorCode(), kErrorUnknown);
    EXPECT_TRUE(io.sends.empty());
  }
}

}  // namespace
}  // namespace oem
