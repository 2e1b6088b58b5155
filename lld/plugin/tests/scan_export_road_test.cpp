// The whole scan path through the shipped adapter's Control and Read, on the
// real OEM library and the emulated scanner: simplex and duplex pages in every
// mode with their boundaries and block metadata, the bytes equal to the
// emulated sheets, extra lines, and an empty feeder, a jam and a cancel
// ending with their codes, the scanner free and the next page whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "emulator/core/bus.h"
#include "emulator/scan/raw_render.h"
#include "emulator/scan/synthetic_sheet.h"
#include "lld/interface/lld_adapter_abi.h"
#include "lld/plugin/tests/export_road_fixture.h"
#include "lld/plugin/tests/delivered_rows.h"
#include "lld/plugin/tests/plugin_fixture.h"
#include "lld/settings/tests/settings_fixture.h"
#include "lld/util/device_class_key.h"
#include "lld/util/device_on_event.h"
#include "lld/util/lld_errors.h"
#include "oemdriver/transport/tests/bridge_device_fixture.h"
#include "platform/modules/module_loader.h"
#include "platform/registry/registry_key.h"
#include "platform/testing/install_file.h"

namespace lld::testing {
namespace {

using emulator::Side;

class ExportRoad : public ExportRoadTest {
 protected:
  void SetUp() override {
    ExportRoadTest::SetUp();
    Control("paper 1 2");
  }

  // Checks one side's blocks: boundaries, metadata and bytes.
  static void ExpectSide(const std::vector<Block>& blocks, std::size_t from, std::size_t to, std::uint32_t sheet,
                         Side side, std::uint32_t image, std::uint32_t lastBoundary, const Mode& mode = kColour) {
    SCOPED_TRACE(std::string(mode.name) + ", " + (side == Side::kFront ? "front" : "rear") + " of sheet " +
                 std::to_string(sheet));
    ASSERT_LT(from, to);
    std::vector<std::uint8_t> page;
    std::uint32_t offset = 0;
    for (std::size_t i = from; i < to; ++i) {
      const Block& block = blocks[i];
      EXPECT_TRUE(block.ok) << block.xml;
      EXPECT_EQ(block.boundary, i + 1 == to ? lastBoundary : LLD_BOUNDARY_IMAGE);
      EXPECT_EQ(block.data.size() % mode.bytesPerLine, 0u);
      const std::uint32_t lines = static_cast<std::uint32_t>(block.data.size() / mode.bytesPerLine);
      EXPECT_EQ(block.Field("/Result/Address/Side"), side == Side::kFront ? "Front" : "Back");
      EXPECT_EQ(block.Field("/Result/Address/Image"), std::to_string(image));
      EXPECT_EQ(block.Field("/Result/Address/Page"), "1");
      EXPECT_EQ(block.Field("/Result/Address/Stream"), std::string(mode.kind) + (side == Side::kFront ? "1" : "2"));
      EXPECT_EQ(block.Field("/Result/Address/LineOffset"), std::to_string(offset));
      EXPECT_EQ(block.Field("/Result/Address/NumberOfLines"), std::to_string(lines));
      EXPECT_EQ(block.Field("/Result/Format/Pixels"), mode.pixels);
      EXPECT_EQ(block.Field("/Result/Format/PixelGender"), mode.gender);
      EXPECT_EQ(block.Field("/Result/Format/BitsPerPixel"), std::to_string(mode.bitsPerPixel));
      EXPECT_EQ(block.Field("/Result/Format/BytesPerLine"), std::to_string(mode.bytesPerLine));
      EXPECT_EQ(block.Field("/Result/ImageDimensions/Width"), std::to_string(mode.width));
      if (i + 1 < to) {
        EXPECT_EQ(block.Field("/Result/ImageDimensions/Length"), "0");
      }
      offset += lines;
      page.insert(page.end(), block.data.begin(), block.data.end());
    }
    ASSERT_EQ(page.size(), std::size_t{mode.bytesPerLine} * emulator::kLetterHeight);
    // The side's length is the lines it delivered, with length detection too
    // (the sheet's dark bottom frame is as dark as the backing).
    EXPECT_EQ(blocks[to - 1].Field("/Result/ImageDimensions/Length"), std::to_string(emulator::kLetterHeight));
    const emulator::SyntheticSheet face(sheet, side);
    std::size_t differences = 0;
    for (std::uint32_t y = 0; y < emulator::kLetterHeight; ++y) {
      // The colour pages here have tone tables that change nothing.
      std::vector<std::uint8_t> row(kColourLine);
      if (mode.delivered == Delivered::kColor) {
        face.row(y, row);
      } else {
        row = DeliveredRow(face, y, side, mode.delivered);
      }
      if (mode.delivered == Delivered::kLineart) row = PackedLineart(row);
      differences += row.size() != mode.bytesPerLine ||
                     std::memcmp(page.data() + std::size_t{y} * mode.bytesPerLine, row.data(), row.size()) != 0;
    }
    EXPECT_EQ(differences, 0u);
  }

  // The scanner is free for another handle, and the next page through this
  // one is whole.
  void ExpectNextPageWhole(LldHandle handle, std::uint32_t sheet) {
    EXPECT_EQ(Status(handle), 2u);
    ASSERT_EQ(Call(handle, LLD_CC_UNLOCK_SCANNER), 0);
    const LldHandle other = Open();
    EXPECT_EQ(Lock(other, 0), 0);
    EXPECT_EQ(Call(other, LLD_CC_UNLOCK_SCANNER), 0);
    ASSERT_EQ(Lock(handle, 0), 0);
    const std::vector<Block> blocks = ReadJob(handle);
    ExpectSide(blocks, 0, blocks.size(), sheet, Side::kFront, 1, LLD_BOUNDARY_JOB);
  }
};

TEST_F(ExportRoad, SimplexPagesEqualTheirSheets) {
  const LldHandle handle = OpenColour(false);
  for (std::uint32_t sheet : {1u, 2u}) {
    const std::vector<Block> blocks = ReadJob(handle);
    ExpectSide(blocks, 0, blocks.size(), sheet, Side::kFront, 1, LLD_BOUNDARY_JOB);
    EXPECT_EQ(Status(handle), 2u);
  }
  const Block empty = ReadBlock(handle);
  EXPECT_FALSE(empty.ok);
  EXPECT_EQ(empty.Field("/Result/ErrorCode"), "7");
  EXPECT_EQ(empty.boundary, LLD_BOUNDARY_JOB);
  EXPECT_EQ(Call(handle, LLD_CC_UNLOCK_SCANNER), 0);
  EXPECT_EQ(Status(handle), 1u);
}

TEST_F(ExportRoad, DuplexPagesEqualBothFaces) {
  const LldHandle handle = OpenColour(true);
  for (std::uint32_t sheet : {1u, 2u}) {
    const std::vector<Block> blocks = ReadJob(handle);
    std::size_t split = 0;
    while (split < blocks.size() && blocks[split].boundary != LLD_BOUNDARY_SIDE) ++split;
    ASSERT_LT(split, blocks.size());
    ExpectSide(blocks, 0, split + 1, sheet, Side::kFront, 1, LLD_BOUNDARY_SIDE);
    ExpectSide(blocks, split + 1, blocks.size(), sheet, Side::kRear, 2, LLD_BOUNDARY_JOB);
  }
}

// Every mode, one sheet a row, both sides where asked: the page of each side
// whole, its blocks in order with the mode's format, and the bytes the sheet
// gives in that mode. A dithered reduction this model does not offer is
// adjusted to the threshold, and the page is line art, never another mode.
TEST_F(ExportRoad, EveryModeGivesItsPagesWithTheirBlocksMetadata) {
  struct Case {
    const Mode& mode;
    bool duplex;
  };
  const Case cases[] = {{kGray, false},     {kGray, true},     {kLineart, false},
                        {kLineart, true},   {kHalftone, true}, {kDiffusion, true}};
  const LldHandle handle = Open();
  ASSERT_EQ(Lock(handle, 5000), 0);
  Control("tray 1 clear");
  std::uint32_t sheet = 3;  // numbered on from the two sheets of the set-up
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode.name) + (c.duplex ? ", duplex" : ", simplex"));
    Choose(handle, c.mode, c.duplex);
    Control("paper 1 1");
    const std::vector<Block> blocks = ReadJob(handle);
    std::size_t split = 0;
    if (c.duplex) {
      while (split < blocks.size() && blocks[split].boundary != LLD_BOUNDARY_SIDE) ++split;
      ASSERT_LT(split, blocks.size());
      ExpectSide(blocks, 0, split + 1, sheet, Side::kFront, 1, LLD_BOUNDARY_SIDE, c.mode);
      ExpectSide(blocks, split + 1, blocks.size(), sheet, Side::kRear, 2, LLD_BOUNDARY_JOB, c.mode);
    } else {
      ExpectSide(blocks, 0, blocks.size(), sheet, Side::kFront, 1, LLD_BOUNDARY_JOB, c.mode);
    }
    EXPECT_EQ(Status(handle), 2u);
    ++sheet;
  }
}

// A colour front with a gray back: one scan window has one mode, so the scan
// is refused with its reason before a sheet moves, never made one-sided;
// with the back in colour too the same sheet scans on both sides.
TEST_F(ExportRoad, ColourFrontWithGrayBackIsRefusedNotMadeSimplex) {
  const LldHandle handle = OpenColour(true);
  Edit(handle, "//Item[@ID='Back1']//Streams/List",
       "<List><Item Name=\"Stream\" ID=\"Gray2\" IsSet=\"true\"/></List>");
  const Block refused = ReadBlock(handle);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.Field("/Result/ErrorCode"), std::to_string(LLD_ERR_WRONG_PARAMETER));
  EXPECT_EQ(refused.boundary, LLD_BOUNDARY_JOB);
  EXPECT_TRUE(refused.data.empty());
  EXPECT_EQ(Status(handle), 2u);
  Edit(handle, "//Item[@ID='Back1']//Streams/List",
       "<List><Item Name=\"Stream\" ID=\"Color2\" IsSet=\"true\"/></List>");
  Edit(handle, "//Item[@ID='Color2']//WhiteLevel/Range/Value", "<Value>255</Value>");
  const std::vector<Block> blocks = ReadJob(handle);
  std::size_t split = 0;
  while (split < blocks.size() && blocks[split].boundary != LLD_BOUNDARY_SIDE) ++split;
  ASSERT_LT(split, blocks.size());
  ExpectSide(blocks, 0, split + 1, 1, Side::kFront, 1, LLD_BOUNDARY_SIDE);
  ExpectSide(blocks, split + 1, blocks.size(), 1, Side::kRear, 2, LLD_BOUNDARY_JOB);
}

// Extra lines at the top and bottom of the page: this model's scanner does
// not add them (no length tuning in its abilities), so the page stays the
// frame, line for line the sheet, and no block claims overscan. Asking for
// the bottom ones turns the trim off.
TEST_F(ExportRoad, ExtraLinesOnAModelWithoutThemGiveTheFrame) {
  const LldHandle handle = OpenColour(true);
  for (const char* stream : {"Color1", "Color2"}) {
    Edit(handle, std::string("//Item[@ID='") + stream + "']//Frame/Top", "<Top OverScan=\"On\">0</Top>");
    Edit(handle, std::string("//Item[@ID='") + stream + "']//Frame/Length", "<Length OverScan=\"On\">11000</Length>");
  }
  const std::vector<Block> blocks = ReadJob(handle);
  std::size_t split = 0;
  while (split < blocks.size() && blocks[split].boundary != LLD_BOUNDARY_SIDE) ++split;
  ASSERT_LT(split, blocks.size());
  ExpectSide(blocks, 0, split + 1, 1, Side::kFront, 1, LLD_BOUNDARY_SIDE);
  ExpectSide(blocks, split + 1, blocks.size(), 1, Side::kRear, 2, LLD_BOUNDARY_JOB);
  for (const Block& block : blocks) EXPECT_EQ(block.Field("/Result/Address/OverScan"), "Off");
}

TEST_F(ExportRoad, EmptyFeederAnswersNoPaperAndTheScannerStaysUsable) {
  const LldHandle handle = OpenColour(false);
  Control("tray 1 clear");
  const Block empty = ReadBlock(handle);
  EXPECT_FALSE(empty.ok);
  EXPECT_EQ(empty.Field("/Result/ErrorCode"), "7");
  EXPECT_EQ(empty.boundary, LLD_BOUNDARY_JOB);
  EXPECT_TRUE(empty.data.empty());
  Control("paper 1 1");  // numbered on: sheet 3
  ExpectNextPageWhole(handle, 3);
}

TEST_F(ExportRoad, JamMidPageEndsTheJobAndTheNextSheetScans) {
  const LldHandle handle = OpenColour(false);
  Control("fault 1 jam 1000");
  const std::vector<Block> blocks = ReadJob(handle);
  ASSERT_FALSE(blocks.empty());
  for (std::size_t i = 0; i + 1 < blocks.size(); ++i) EXPECT_EQ(blocks[i].boundary, LLD_BOUNDARY_IMAGE);
  EXPECT_FALSE(blocks.back().ok);
  EXPECT_EQ(blocks.back().Field("/Result/ErrorCode"), "2");
  EXPECT_EQ(blocks.back().boundary, LLD_BOUNDARY_JOB);
  Control("cover 1 open");
  Control("cover 1 closed");
  ExpectNextPageWhole(handle, 2);
}

// The real library answers a lamp still warming up with -2000 in its status:
// the user reads that the lamp warms up, and the device says so in its status
// until the lamp is ready and the sheet scans.
TEST_F(ExportRoad, LampWarmingUpReachesTheUserAsItself) {
  const LldHandle handle = OpenColour(false);
  Control("lamp 1 on 600000");
  const Block warming = ReadBlock(handle);
  EXPECT_FALSE(warming.ok);
  EXPECT_EQ(warming.Field("/Result/ErrorCode"), std::to_string(LLD_ERR_LAMP_WARMING_UP));
  EXPECT_EQ(warming.Field("/Result/Description"), "The scanner lamp is warming up.");
  EXPECT_EQ(warming.boundary, LLD_BOUNDARY_JOB);
  EXPECT_EQ(Status(handle), 3u);
  Control("lamp 1 on 0");
  const std::vector<Block> blocks = ReadJob(handle);
  ExpectSide(blocks, 0, blocks.size(), 1, Side::kFront, 1, LLD_BOUNDARY_JOB);
}

TEST_F(ExportRoad, CancelBetweenChunksFreesTheScanner) {
  const LldHandle handle = OpenColour(false);
  const Block first = ReadBlock(handle);
  ASSERT_TRUE(first.ok) << first.xml;
  ASSERT_EQ(first.boundary, LLD_BOUNDARY_IMAGE);
  EXPECT_EQ(Status(handle), 4u);
  EXPECT_EQ(Call(handle, LLD_CC_CANCEL_OPERATION), 0);
  ExpectNextPageWhole(handle, 2);
}

}  // namespace
}  // namespace lld::testing
