// The metadata mapping of CopyMetaToRasterBlock.
#include "hal/scanner/block_metadata.h"

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

namespace hal {
namespace {

using Descriptor = memmgr::IRasterBlockDescriptor;
using Setter = platform::HRESULT (Descriptor::*)(std::int32_t) noexcept;

// Copies the Result XML of one chunk onto a raster-block descriptor by walking two tables that
// pair an XPath with a descriptor setter. The texts go first: EnumValue turns each into a number,
// and the first one that can't be read ends the copy. The numbers follow, with a fallback where
// the texts would fail. The line count comes last because it is either set or added to, depending
// on whether the chunk is the block's first.
struct TextElement {
  const char* xpath;
  const char* last_name;
  Setter setter;
  std::array<const char*, 3> values;  // value i maps to i
  std::int32_t other;                 // anything else
};

// The row order decides which element is reported when several are missing, and which setters have
// already run by then.
constexpr std::array kTextElements = {
    TextElement{"/Result/Format/Compression", "Compression", &Descriptor::put_Compression, {"None", "JPG", "Group4"}, -1},
    TextElement{"/Result/Format/Pixels", "Pixels", &Descriptor::put_PixelFormat, {"RGB", "BGR", "SingleChannel"}, -1},
    TextElement{"/Result/Format/Interleave", "Interleave", &Descriptor::put_Interleave, {"Pixel", "Line", nullptr}, 2},
    TextElement{"/Result/Format/LineOrder", "LineOrder", &Descriptor::put_LineOrder, {"TopDown", "BottomUp", nullptr}, -1},
    TextElement{"/Result/Format/PixelOrder", "PixelOrder", &Descriptor::put_PixelOrder, {"LeftRight", "RightLeft", nullptr}, -1},
    TextElement{"/Result/Format/PixelGender", "PixelGender", &Descriptor::put_PixelGender, {"BlackIsZero", "WhiteIsZero", nullptr}, -1},
    TextElement{"/Result/Format/BitOrder", "BitOrder", &Descriptor::put_BitOrder, {"MSBFirst", "LSBFirst", nullptr}, -1},
    TextElement{"/Result/Address/Side", "Side", &Descriptor::put_Side, {"Front", "Back", "Both"}, -1},
};

struct NumberElement {
  const char* xpath;
  Setter setter;
  // Handed to GetTextInt as its default, so a number, unlike a text, never ends the copy.
  int fallback;
};

constexpr std::array kNumberElements = {
    NumberElement{"/Result/Address/LinesPerSide", &Descriptor::put_LinesPerSide, 0},
    NumberElement{"/Result/Address/SideOrder", &Descriptor::put_SideOrder, 0},
    NumberElement{"/Result/Format/Alignment", &Descriptor::put_Alignment, -1},
    NumberElement{"/Result/Format/BytesPerLine", &Descriptor::put_BytesPerLine, -1},
    NumberElement{"/Result/Address/Page", &Descriptor::put_Page, -1},
    NumberElement{"/Result/Address/Image", &Descriptor::put_Image, -1},
    NumberElement{"/Result/ImageDimensions/Left", &Descriptor::put_Left, 0},
    NumberElement{"/Result/ImageDimensions/Top", &Descriptor::put_Top, 0},
    NumberElement{"/Result/ImageDimensions/Width", &Descriptor::put_Width, 0},
    NumberElement{"/Result/ImageDimensions/Length", &Descriptor::put_Length, 0},
    NumberElement{"/Result/Resolutions/X", &Descriptor::put_XResolution, 0},
    NumberElement{"/Result/Resolutions/Y", &Descriptor::put_YResolution, 0},
    NumberElement{"/Result/Format/BitsPerPixel", &Descriptor::put_BitsPerPixel, -1},
};

// The match is exact and case-sensitive, and null entries only pad the array. Under Pixels, "BGR"
// gives 1 and "bgr" gives -1; under Interleave, text other than "Pixel" or "Line" gives 2.
std::int32_t EnumValue(const TextElement& element, std::string_view text) {
  for (std::size_t i = 0; i < element.values.size(); ++i) {
    if (element.values[i] != nullptr && text == element.values[i]) return static_cast<std::int32_t>(i);
  }
  return element.other;
}

}  // namespace

bool CopyMetaToRasterBlock(common::MSXML6StoreSTL& store, memmgr::IRasterBlockDescriptor* descriptor,
                           bool firstChunk, std::string* missing) {
  for (const TextElement& element : kTextElements) {
    std::string text;
    if (!store.GetText(element.xpath, text)) {
      if (missing != nullptr) *missing = element.last_name;
      // Setters that ran before this point are not undone. With only Side missing, the seven texts
      // before it are already in the descriptor and no number is.
      return false;
    }
    (descriptor->*element.setter)(EnumValue(element, text));
  }
  for (const NumberElement& element : kNumberElements) {
    (descriptor->*element.setter)(store.GetTextInt(element.xpath, element.fallback));
  }
  const int lines = store.GetTextInt("/Result/Address/NumberOfLines", -1);
  // LineOffset is read for the first chunk only, so a later chunk leaves the block's start where
  // it was.
  if (firstChunk) {
    descriptor->put_LineOffset(store.GetTextInt("/Result/Address/LineOffset", -1));
    descriptor->put_NumberOfLines(lines);
  } else {
    std::int32_t so_far = 0;
    descriptor->get_NumberOfLines(&so_far);
    // With 100 lines so far, a chunk of 50 makes 150. The sum is formed unsigned because signed
    // overflow would be undefined; here it wraps.
    descriptor->put_NumberOfLines(static_cast<std::int32_t>(static_cast<std::uint32_t>(so_far) +
                                                            static_cast<std::uint32_t>(lines)));
  }
  return true;
}

}  // namespace hal
