// The adapter's scan exports on the real OEM library and the emulated
// scanner, as a caller reads pages: the modes a test chooses, whole blocks
// with their metadata, and jobs read to their end.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "emulator/scan/synthetic_sheet.h"
#include "lld/interface/lld_adapter_abi.h"
#include "lld/plugin/tests/adapter_road_fixture.h"
#include "lld/plugin/tests/delivered_rows.h"
#include "lld/plugin/tests/plugin_fixture.h"
#include "lld/settings/tests/settings_fixture.h"
#include "lld/util/lld_errors.h"

namespace lld::testing {

using emulator::Side;

inline constexpr std::uint32_t kColourLine = emulator::kLetterWidth * 3;
inline constexpr std::uint32_t kBilevelLine = (emulator::kLetterWidth + 7) / 8;
inline constexpr std::uint32_t kCapacity = 0x100000;

// A scan mode: the streams chosen, the bit depth reduction asked for a
// bilevel one, the format the blocks describe (a bilevel line is whole bytes
// of pixels), and the page the sheet gives. This model offers only the
// threshold reduction: a dithered one is adjusted to it.
struct Mode {
  const char* name;
  const char* kind;
  const char* reduction;
  std::uint32_t bitsPerPixel;
  std::uint32_t bytesPerLine;
  std::uint32_t width;
  const char* pixels;
  const char* gender;
  Delivered delivered;
};
inline const Mode kColour{"colour", "Color", nullptr, 24, kColourLine, emulator::kLetterWidth, "RGB", "BlackIsZero",
                   Delivered::kColor};
inline const Mode kGray{"gray", "Gray", nullptr, 8, emulator::kLetterWidth, emulator::kLetterWidth, "SingleChannel",
                 "BlackIsZero", Delivered::kGray};
inline const Mode kLineart{"line art", "Mono", nullptr, 1, kBilevelLine, kBilevelLine * 8, "SingleChannel", "WhiteIsZero",
                    Delivered::kLineart};
inline const Mode kHalftone{"halftone asked", "Mono", "Halftone0", 1, kBilevelLine, kBilevelLine * 8, "SingleChannel",
                     "WhiteIsZero", Delivered::kLineart};
inline const Mode kDiffusion{"error diffusion asked", "Mono", "ErrorDiffusion", 1, kBilevelLine, kBilevelLine * 8,
                      "SingleChannel", "WhiteIsZero", Delivered::kLineart};

struct Block {
  bool ok = false;
  std::uint32_t boundary = 0;
  std::string xml;  // metadata, or the error XML of a failure
  std::vector<std::uint8_t> data;
  std::string Field(const std::string& path) const {
    const std::vector<std::string> texts = TextsOf(xml, path);
    return texts.empty() ? "<none>" : texts.front();
  }
};

class ExportRoadTest : public AdapterRoadTest {
 protected:
  // An opened and locked scanner with colour pages of one or both sides,
  // whose tone tables change nothing.
  LldHandle OpenColour(bool duplex) {
    const LldHandle handle = Open();
    EXPECT_EQ(Lock(handle, 5000), 0);
    Choose(handle, kColour, duplex);
    Edit(handle, "//Item[@ID='Color1']//WhiteLevel/Range/Value", "<Value>255</Value>");
    if (duplex) Edit(handle, "//Item[@ID='Color2']//WhiteLevel/Range/Value", "<Value>255</Value>");
    return handle;
  }
  // The mode's streams on one or both sides.
  void Choose(LldHandle handle, const Mode& mode, bool duplex) {
    const std::string kind = mode.kind;
    Edit(handle, "//ImageSources/List",
         std::string("<List><Item Name=\"ImageSource\" Type=\"Front\" ID=\"Front1\" IsSet=\"true\"/>") +
             (duplex ? "<Item Name=\"ImageSource\" Type=\"Back\" ID=\"Back1\" IsSet=\"true\"/>" : "") + "</List>");
    for (const char* number : duplex ? std::vector<const char*>{"1", "2"} : std::vector<const char*>{"1"}) {
      const std::string source = number[0] == '1' ? "Front1" : "Back1";
      Edit(handle, "//Item[@ID='" + source + "']//Streams/List",
           "<List><Item Name=\"Stream\" ID=\"" + kind + number + "\" IsSet=\"true\"/></List>");
      if (mode.reduction != nullptr) {
        std::string current;
        ASSERT_EQ(Call(handle, LLD_CC_GET_CURRENT, nullptr, &current), 0);
        const std::string edited =
            Replace(current, "//Item[@ID='" + kind + number + "']//BitDepthReductions",
                    std::string("<BitDepthReductions><Enum><Value IsCurrent=\"true\">") + mode.reduction +
                        "</Value></Enum></BitDepthReductions>");
        EXPECT_EQ(Call(handle, LLD_CC_SET_CURRENT, &edited), static_cast<int>(LLD_ERR_VALUE_ADJUSTED));
        ASSERT_EQ(Call(handle, LLD_CC_GET_CURRENT, nullptr, &current), 0);
        EXPECT_EQ(TextsOf(current, "//Item[@ID='" + kind + number +
                                       "']//BitDepthReductions/Enum/Value[@IsCurrent='true']"),
                  std::vector<std::string>{"Threshold"});
      }
    }
  }

  Block ReadBlock(LldHandle handle, std::uint32_t capacity = kCapacity) {
    Block block;
    block.data.assign(capacity, 0);
    std::uint32_t size = capacity;
    platform::BSTR meta = nullptr;
    block.ok = read_(handle, block.data.data(), &size, &meta, &block.boundary) != 0;
    block.data.resize(std::min(size, capacity));
    block.xml = Utf8(meta);
    platform::SysFreeString(meta);
    return block;
  }
  // Blocks up to the end of the job or the first failure.
  std::vector<Block> ReadJob(LldHandle handle) {
    std::vector<Block> blocks;
    for (int guard = 0; guard < 500; ++guard) {
      blocks.push_back(ReadBlock(handle));
      if (!blocks.back().ok || blocks.back().boundary == LLD_BOUNDARY_JOB) break;
    }
    return blocks;
  }

};

}  // namespace lld::testing
