// The model's window descriptor, alignments, block sizes, tone curve and the
// working window of windows the adapter never asks for: open and very long
// pages, windows past the sensor, odd colour filters, full lists.
#include <gtest/gtest.h>

#include "emulator/core/inquiry_profile.h"
#include "oemdriver/imageproc/stage_params.h"
#include "oemdriver/imageproc/stage_table.h"
#include "oemdriver/model/scanner.h"

namespace oem {
namespace {

namespace ip = oemdriver::imageproc;

InquiryData Dune9xInquiry() { return InquiryData(emulator::dune9x_inquiry()); }

// A colour window on the DUNE9X as the adapter sends it.
ScanParameter ColorWindow(std::uint16_t res, std::uint8_t method) {
  ScanParameter p{};
  p.ScanMode = 4;
  p.BitPerPixel = 24;
  p.ScanMethod = method;
  p.XRes = p.YRes = res;
  p.PixelNum = static_cast<std::uint16_t>(8500u * res / 1000);
  p.Width = static_cast<std::uint16_t>(p.PixelNum * 300u / res);
  SetLineCount(p, 11000u * res / 1000);
  SetLengthCount(p, 3300);
  p.byBackgroundLines = 20;
  p.ExtScanParam = 0x9000;
  return p;
}

std::uint32_t Be32(const WindowDescriptor& d, std::size_t at) {
  return static_cast<std::uint32_t>(d[at]) << 24 | d[at + 1] << 16 | d[at + 2] << 8 | d[at + 3];
}
std::uint32_t DescriptorLines(const WindowDescriptor& d) {
  return static_cast<std::uint32_t>(d[60]) << 16 | d[47] << 8 | d[48];
}

class Dune9xModel : public ::testing::Test {
 protected:
  void SetUp() override { model.SetInquiryData(Dune9xInquiry()); }
  CDuneskipper9X model;
};

TEST_F(Dune9xModel, DescriptorFieldsFromSeveralWindowFields) {
  ScanParameter w = ColorWindow(300, 1);
  w.Left = 600;
  EXPECT_EQ(Be32(model.GetWindowDescriptor(w), 6), 2400u);
  w.ExtScanParam |= ext_scan::kUnit2400;
  EXPECT_EQ(Be32(model.GetWindowDescriptor(w), 6), 300u);

  // Duplex doubles the count; an open count stays open; a huge one saturates.
  w = ColorWindow(300, 4);
  SetLineCount(w, 1000);
  EXPECT_EQ(DescriptorLines(model.GetWindowDescriptor(w)), 2000u);
  SetLineCount(w, kOpenCount);
  EXPECT_EQ(model.GetWindowDescriptor(w)[47], 0xFF);
  EXPECT_EQ(model.GetWindowDescriptor(w)[60], 0xFF);
  SetLineCount(w, 0x7FFFFFFF);
  EXPECT_EQ(DescriptorLines(model.GetWindowDescriptor(w)), 0xFFFFFEu);

  // Pages of a duplex job count sheets.
  w.byPagesThisJob = 5;
  EXPECT_EQ(model.GetWindowDescriptor(w)[62], 3);
  w.ScanMethod = 1;
  EXPECT_EQ(model.GetWindowDescriptor(w)[62], 5);

  // Continue-on-multifeed wins over stop-on-multifeed.
  w.ExtScanParam = ext_scan::kStopOnMultifeed | ext_scan::kContinueOnMultifeed;
  const WindowDescriptor both = model.GetWindowDescriptor(w);
  EXPECT_EQ(both[57] & 0x40, 0x40);
  EXPECT_EQ(both[63] & 0x08, 0);
  w.ExtScanParam = ext_scan::kStopOnMultifeed;
  EXPECT_EQ(model.GetWindowDescriptor(w)[63] & 0x08, 0x08);
}

TEST_F(Dune9xModel, DescriptorByModeAndFilter) {
  struct Case {
    std::uint8_t mode, bits, filter, composition, depth, filter_byte;
    std::uint16_t bytes_per_line;
  };
  // 100 pixels a line, ADF.
  const Case cases[] = {
      {0, 1, 0, 0, 1, 0xF0, 12},  {1, 1, 2, 1, 1, 0xD0, 12},   {2, 8, 1, 2, 8, 0xC8, 100},
      {2, 16, 3, 2, 16, 0xD8, 200}, {4, 24, 0, 5, 8, 0xE0, 300}, {4, 48, 0, 5, 16, 0xE0, 600},
      {2, 8, 5, 2, 8, 0xC0, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode) * 100 + c.filter);
    ScanParameter w = ColorWindow(300, 1);
    w.ScanMode = c.mode;
    w.BitPerPixel = c.bits;
    w.ColorFilter = c.filter;
    w.PixelNum = 100;
    w.HTPatternNo = 3;
    const WindowDescriptor d = model.GetWindowDescriptor(w);
    EXPECT_EQ(d[25], c.composition);
    EXPECT_EQ(d[26], c.depth);
    EXPECT_EQ(d[42], c.filter_byte);
    EXPECT_EQ(d[45] << 8 | d[46], c.bytes_per_line);
    EXPECT_EQ(d[28], c.mode == 1 ? 2 : 0);
  }
}

TEST_F(Dune9xModel, ToneCurveOnlyForFilteredGrayAndBilevel) {
  ScanParameter w = ColorWindow(300, 1);
  GammaTable table = IdentityGammaTable();
  w.ColorFilter = 2;
  model.AdjustToneCurve(table, 0, w);
  EXPECT_EQ(table, IdentityGammaTable());

  w.ScanMode = 2;
  w.BitPerPixel = 8;
  model.AdjustToneCurve(table, 0, w);
  // Green in gray: offset 17, highlight 80.
  for (int i = 0; i < 256; ++i) {
    const int expected = std::min(255, (i < 80 ? i * 255 / 80 : 255) + 17);
    ASSERT_EQ(table[i], expected) << i;
  }
  // The curve reshapes the table it is given: entries are looked up, not set.
  GammaTable inverted;
  for (int i = 0; i < 256; ++i) inverted[i] = static_cast<std::uint8_t>(255 - i);
  w.ScanMode = 0;
  w.ColorFilter = 1;
  model.AdjustToneCurve(inverted, 0, w);
  EXPECT_EQ(inverted[0], 255 - 12);
  EXPECT_EQ(inverted[179], 0);
}

TEST_F(Dune9xModel, BlockSizeAndAlignments) {
  ScanParameter w = ColorWindow(300, 1);
  ASSERT_TRUE(model.SetScanWindow(w, IdentityGammaTables()));
  EXPECT_EQ(model.GetTransferBlockSize(), 0x200000u);
  EXPECT_EQ(model.GetLineAlignment(), 1u);
  w.ScanMode = 2;
  w.BitPerPixel = 8;
  EXPECT_EQ(model.GetPixelAlignment(w), 1u);
  w.ScanMode = 0;
  EXPECT_EQ(model.GetPixelAlignment(w), 8u);
  w.ScanMode = 5;
  EXPECT_EQ(model.GetPixelAlignment(w), 1u);
}

TEST(ModelAlignment, ZeroBoundariesAndLineAlignment) {
  InquiryData::Bytes bytes{};
  bytes[91] = 8;  // duplex line alignment from bytes 142-143
  CScanner model;
  model.SetInquiryData(InquiryData(bytes));
  ScanParameter w{};
  for (std::uint8_t mode : {0, 1, 2, 3, 4}) {
    w.ScanMode = mode;
    EXPECT_EQ(model.GetPixelAlignment(w), 1u) << int(mode);
  }
  w.ScanMethod = 4;
  w.ScanMode = 4;
  w.XRes = w.YRes = 300;
  SetLineCount(w, 100);
  SetLengthCount(w, 100);
  model.SetScanWindow(w, IdentityGammaTables());
  EXPECT_EQ(model.GetLineAlignment(), 1u);
  w.ScanMode = 6;
  model.SetScanWindow(w, IdentityGammaTables());
  EXPECT_EQ(model.GetLineAlignment(), 2u);
  bytes[142] = 0;
  bytes[143] = 3;
  model.SetInquiryData(InquiryData(bytes));
  model.SetScanWindow(w, IdentityGammaTables());
  EXPECT_EQ(model.GetLineAlignment(), 6u);
  w.ScanMode = 4;
  model.SetScanWindow(w, IdentityGammaTables());
  EXPECT_EQ(model.GetLineAlignment(), 3u);
  EXPECT_EQ(model.WorkingScanParameter().LineNum % 3, 0);
}

TEST(ModelLists, BaseModelSharesItsListsByKind) {
  CScanner model;
  ScanParameter w{};
  w.ScanMode = 2;
  w.BitPerPixel = 8;
  w.XRes = w.YRes = 50;  // below the base model's minimum: scaled
  w.PixelNum = 100;
  w.Width = 600;
  SetLineCount(w, 100);
  SetLengthCount(w, 600);
  model.SetScanWindow(w, IdentityGammaTables());
  std::uint32_t count0 = 0, count1 = 0, count4 = 7;
  const ImageProcessEntry *list0 = nullptr, *list1 = nullptr, *list4 = list0;
  model.GetImageProcessList(0, count0, list0);
  model.GetImageProcessList(1, count1, list1);
  model.GetImageProcessList(4, count4, list4);
  EXPECT_GT(count0, 0u);
  EXPECT_EQ(count0, count1);
  EXPECT_EQ(list0, list1);
  EXPECT_EQ(count4, 0u);
  EXPECT_EQ(list4, nullptr);
}

TEST_F(Dune9xModel, OpenLengthKeepsItsCountsAndCutsNoTail) {
  ScanParameter w = ColorWindow(600, 4);
  w.LineNum = w.HiWordLineNum = w.Length = w.HiWordLength = 0xFFFF;
  ASSERT_TRUE(model.SetScanWindow(w, IdentityGammaTables()));
  const ScanParameter& working = model.WorkingScanParameter();
  EXPECT_EQ(LineCount(working), kOpenCount);
  EXPECT_EQ(LengthCount(working), kOpenCount);
  EXPECT_EQ(model.Geometry().TotalLines, kOpenCount);
  EXPECT_EQ(model.Geometry().Front.Tail, 0u);
  // The scale goes by rate, the cut keeps every line after the top.
  std::uint32_t count = 0;
  const ImageProcessEntry* list = nullptr;
  model.GetImageProcessList(0, count, list);
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto* block = static_cast<const std::uint8_t*>(list[i].Params);
    if (list[i].StageId == ip::kStageBilinearScale) {
      const auto scale = ip::ScaleParams::Read(block);
      EXPECT_EQ(scale.blYByRate, 1);
      EXPECT_EQ(scale.YRateNumerator, 600u);
      EXPECT_EQ(scale.YRateDenominator, 600u);
    }
    if (list[i].StageId == ip::kStageCutImage) {
      EXPECT_EQ(ip::CutImageParams::Read(block).dwCutTail, kOpenCount);
    }
  }
}

TEST_F(Dune9xModel, LongPagesDoNotWrapPast32Bits) {
  // 0x7FFFFFFF/300 inch at 600 dpi is past 32 bits of lines.
  ScanParameter w = ColorWindow(600, 1);
  SetLengthCount(w, 0x7FFFFFFF);
  SetLineCount(w, 0x7FFFFFFF);
  ASSERT_TRUE(model.SetScanWindow(w, IdentityGammaTables()));
  EXPECT_EQ(model.Geometry().TotalLines, 0xFFFFFFFEu);
  EXPECT_EQ(LineCount(model.WorkingScanParameter()), 0xFFFFFFFEu);
  EXPECT_GT(model.Geometry().Front.Tail, 0x7FFFFFFFu);
}

TEST_F(Dune9xModel, TheScanReachesTheTailOfASheetAsLongAsTheDevicesLongest) {
  // The device's longest sheet is 14 inches; the backing lines and the top
  // offset come above it, so its foot lies past 14 inches of lines, and the
  // device reads on past a sheet's foot. Shorter windows scan to the maximum
  // and cut.
  struct Case {
    std::uint16_t res;
    std::uint8_t method;
    std::uint32_t length;  // 1/300 inch
  };
  for (const Case& c : {Case{300, 1, 4200}, Case{300, 4, 4200}, Case{600, 1, 4200}, Case{600, 4, 4200},
                        Case{200, 4, 4200}, Case{300, 1, 3300}, Case{600, 4, 3508}}) {
    SCOPED_TRACE(std::to_string(c.res) + " dpi, method " + std::to_string(c.method) + ", " + std::to_string(c.length));
    ScanParameter w = ColorWindow(c.res, c.method);
    SetLineCount(w, c.length * c.res / 300);
    SetLengthCount(w, c.length);
    ASSERT_TRUE(model.SetScanWindow(w, IdentityGammaTables()));
    const ScanGeometry& g = model.Geometry();
    // Past both tails by the backing lines the device reads after a sheet's
    // foot and one more: a sheet as long as the window ends inside the scan.
    EXPECT_EQ(g.TrailingLines, 8u * model.WorkingScanParameter().YRes / 300);
    EXPECT_GT(g.TotalLines, g.Front.Tail + g.TrailingLines);
    EXPECT_GT(g.TotalLines, g.Rear.Tail + g.TrailingLines);
    EXPECT_GE(g.TotalLines, 4200u * c.res / 300);
    EXPECT_EQ(LineCount(model.WorkingScanParameter()), g.TotalLines);
    // The length is in 1/300 inch, the lines at the resolution the device scans.
    EXPECT_GE(std::uint64_t{g.TotalLength} * model.WorkingScanParameter().YRes / 300, g.TotalLines);
  }
}

TEST_F(Dune9xModel, WindowPastTheSensorGetsNoNegativeCut) {
  // 2590/300 inch from the left edge plus the 4/300 inch margin passes the
  // sensor's 2592 pixels.
  ScanParameter w = ColorWindow(300, 1);
  w.Left = 0;
  w.Width = w.PixelNum = 2590;
  ASSERT_TRUE(model.SetScanWindow(w, IdentityGammaTables()));
  const SideCut& cut = model.Geometry().Front;
  EXPECT_EQ(cut.Left, 2u);
  EXPECT_EQ(cut.Right, 0u);
  EXPECT_EQ(cut.Left + cut.Right + 2590u, 2592u);

  // A device that says it is wider than the engine's line: the cuts still
  // fit the line.
  InquiryData::Bytes wide = emulator::dune9x_inquiry();
  wide[85] = 0x0F;
  wide[86] = 0xA0;
  model.SetInquiryData(InquiryData(wide));
  w.ScanMode = 2;
  w.BitPerPixel = 8;
  w.Width = 3000;
  ASSERT_TRUE(model.SetScanWindow(w, IdentityGammaTables()));
  EXPECT_LE(model.Geometry().Front.Left + model.Geometry().Front.Right, 2592u);
  EXPECT_LE(model.Geometry().Rear.Left + model.Geometry().Rear.Right, 2592u);
}

TEST_F(Dune9xModel, ColorFilterPastBlueReadsNoTableOutsideTheSet) {
  ScanParameter w = ColorWindow(300, 4);
  w.ScanMode = 2;
  w.BitPerPixel = 8;
  for (std::uint8_t filter : {4, 7, 255}) {
    w.ColorFilter = filter;
    GammaTables tables = IdentityGammaTables();
    tables[5][0] = 99;
    ASSERT_TRUE(model.SetScanWindow(w, tables));
    model.UpdateSWGammaTable(tables);
  }
}

TEST_F(Dune9xModel, DuplexRegistrationScalesWithTheVerticalResolution) {
  // A window the check refuses on this device (XRes != YRes) still gets the
  // 135/300 inch distance in lines, not 0.
  ScanParameter w = ColorWindow(300, 4);
  w.YRes = 200;
  ASSERT_TRUE(model.SetScanWindow(w, IdentityGammaTables()));
  EXPECT_EQ(model.Geometry().Front.Top, 90u + 200u * 30 / 300);
  EXPECT_EQ(model.Geometry().Rear.Top, model.Geometry().Front.Top);
}

TEST_F(Dune9xModel, SoftwareGammaTakesTheCallersTables) {
  ScanParameter w = ColorWindow(300, 4);
  GammaTables tables = IdentityGammaTables();
  tables[1][10] = 1;
  tables[5][10] = 5;
  ASSERT_TRUE(model.SetScanWindow(w, tables));
  std::uint32_t count = 0;
  const ImageProcessEntry* list = nullptr;
  model.GetImageProcessList(1, count, list);
  ASSERT_GT(count, 0u);
  ASSERT_EQ(list[0].StageId, ip::kStageSoftwareGamma);
  const auto rear = ip::SoftwareGammaParams::Read(static_cast<const std::uint8_t*>(list[0].Params));
  EXPECT_EQ(rear.BytesPerPixel, 3u);
  EXPECT_EQ(rear.Tables[1][10], 5);

  // The IO thread's prepared tables replace the table the stage reads.
  GammaTables prepared = IdentityGammaTables();
  prepared[0][10] = 42;
  model.UpdateSWGammaTable(prepared);
  model.GetImageProcessList(0, count, list);
  EXPECT_EQ(ip::SoftwareGammaParams::Read(static_cast<const std::uint8_t*>(list[0].Params)).Tables[0][10], 42);
}

TEST(ModelLists, AFullListDropsTheStageAndSaysSo) {
  StageList list;
  StageBlock block;
  for (std::size_t i = 0; i < kMaxStageEntries; ++i) EXPECT_TRUE(list.Append(28, block));
  EXPECT_FALSE(list.Append(13, block));
  EXPECT_TRUE(list.Overflowed());
  EXPECT_EQ(list.Count(), kMaxStageEntries);
}


TEST_F(Dune9xModel, PositionsIn2400thsGiveTheSameWorkingWindow) {
  ScanParameter in300 = ColorWindow(200, 4);
  in300.Left = 30;
  in300.Width = 2400;
  ScanParameter in2400 = in300;
  in2400.ExtScanParam |= ext_scan::kUnit2400;
  in2400.Left = 240;
  in2400.Width = 19200;
  SetLengthCount(in2400, 3300 * 8);
  ASSERT_TRUE(model.SetScanWindow(in300, IdentityGammaTables()));
  const ScanGeometry expected = model.Geometry();
  const WindowDescriptor descriptor = model.BuildWindowDescriptor();
  ASSERT_TRUE(model.SetScanWindow(in2400, IdentityGammaTables()));
  EXPECT_EQ(model.Geometry().Front, expected.Front);
  EXPECT_EQ(model.Geometry().Rear, expected.Rear);
  EXPECT_EQ(model.Geometry().TotalLines, expected.TotalLines);
  EXPECT_EQ(model.BuildWindowDescriptor(), descriptor);
}

TEST(ModelLists, NewModelHasEmptyLists) {
  const CDuneskipper9X model;
  for (std::uint32_t kind = 0; kind < 5; ++kind) {
    std::uint32_t count = 9;
    const ImageProcessEntry* list = nullptr;
    model.GetImageProcessList(kind, count, list);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(list, nullptr);
  }
}

TEST(ModelBlockSize, ContinuousAndEopPaths) {
  const std::uint8_t eop[] = {23, 0};
  CScanner model(eop);
  ScanParameter w{};
  w.ScanMode = 2;
  w.BitPerPixel = 8;
  w.ScanMethod = 1;
  w.XRes = w.YRes = 75;
  w.PixelNum = 100;
  SetLineCount(w, 10);
  SetLengthCount(w, 40);
  model.SetScanWindow(w, IdentityGammaTables());
  EXPECT_EQ(model.GetTransferBlockSize(), 100u * 8 / 8 * 75);
  w.ScanMethod = 0;
  model.SetScanWindow(w, IdentityGammaTables());
  EXPECT_EQ(model.GetTransferBlockSize(), 8u * 65536 / 24);
  w.ScanMode = 9;
  model.SetScanWindow(w, IdentityGammaTables());
  EXPECT_EQ(model.GetTransferBlockSize(), 65536u);
  const std::uint8_t fixed[] = {23, 32, 0};
  CScanner fixed_model(fixed);
  w.ScanMode = 2;
  w.ScanMethod = 1;
  fixed_model.SetScanWindow(w, IdentityGammaTables());
  EXPECT_EQ(fixed_model.GetTransferBlockSize(), 8u * 65536 / 24);
}

}  // namespace
}  // namespace oem
