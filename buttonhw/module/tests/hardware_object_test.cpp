// The hardware interface object: fixed answers, presentation, default
// descriptions, out-pointers and the status of the last command.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "buttonhw/device/tests/model_fixture.h"
#include "platform/com/task_memory.h"
#include "platform/text/utf.h"

namespace buttonhw_testing {
namespace {

using platform::BSTR;
using platform::E_INVALIDARG;
using platform::E_NOTIMPL;
using platform::E_POINTER;
using platform::HRESULT;
using platform::S_OK;

// Checks one scanner object directly, by calling its methods and comparing what they write through
// their out-pointers. Each test makes its own scanner with NewScanner, so a friendly number or an
// error status set in one test does not show in another. Text attaches a returned BSTR to an
// owning Bstr, which lets the tests pass the same variable to call after call. It yields "(null)"
// or "?" for a null or unconvertible string, so such an answer fails the comparison with a
// readable message.
std::string Text(BSTR text) {
  platform::Bstr owned = platform::Bstr::attach(text);
  if (owned.get() == nullptr) return "(null)";
  return platform::utf16_to_utf8(std::u16string_view(owned.get(), platform::SysStringLen(owned.get()))).value_or("?");
}

class HardwareObject : public ModelTest {};

TEST_F(HardwareObject, FixedAnswers) {
  auto scanner = NewScanner();
  BSTR text = nullptr;
  EXPECT_EQ(scanner->get_EventNames(&text), S_OK);
  EXPECT_EQ(Text(text), "PaperIn");
  EXPECT_EQ(scanner->get_SupportedResolutions(&text), S_OK);
  EXPECT_EQ(Text(text), "100,150,200,300,400,500,600");
  EXPECT_EQ(scanner->get_ShortName(&text), S_OK);
  EXPECT_EQ(Text(text), "DUNE9X");
  EXPECT_EQ(scanner->get_SupportedImageCaps(&text), S_OK);
  EXPECT_EQ(Text(text), "DUPLEX,MOIRE,INVERT,MULTITWAIN,CUSTOMDSDATA,MULTISCANNER,FLIPBACKSIDE");
  EXPECT_EQ(FriendlyName(*scanner), kModelName);
  std::int16_t events = 0;
  EXPECT_EQ(scanner->get_EventCount(&events), S_OK);
  EXPECT_EQ(events, 1);
  // Starts at -1 so that the 0 expected below must have been written by the call.
  std::int32_t value = -1;
  EXPECT_EQ(scanner->get_HasMFButton(&value), S_OK);
  EXPECT_EQ(value, 0);
  // Only the return codes count here. After the earlier Text call `text` may still hold a pointer
  // that was given away, so it must not go to Text again.
  EXPECT_EQ(scanner->get_HasISISSupport(&value), E_NOTIMPL);
  EXPECT_EQ(scanner->get_ISISDriverName(&text), E_NOTIMPL);
  platform::GUID id{};
  EXPECT_EQ(scanner->GetInterface(&id), S_OK);
  EXPECT_EQ(id, CLSID_Scanner_DUNE9X);
  // Cleared so that the match below cannot be left over from GetInterface.
  id = {};
  EXPECT_EQ(scanner->GetDevicePoperties(&id), S_OK);
  EXPECT_EQ(id, CLSID_Scanner_DUNE9X);
  // default_scan_info leaves Value at 0, so the first 150 below has to come from the command. The
  // record serves for both directions: GET commands answer in Value, and the SET command further
  // down takes its argument from it.
  _JLSCANINFO info = default_scan_info();
  _JLSTATUS status = JLHARDWARE_STATUS_FAIL;
  ASSERT_EQ(scanner->ScanCommand(JLSCAN_GETMINWIDTH, &info, &status), S_OK);
  EXPECT_EQ(info.Value, 150);
  ASSERT_EQ(scanner->ScanCommand(JLSCAN_GETMINHEIGHT, &info, &status), S_OK);
  EXPECT_EQ(info.Value, 150);
  ASSERT_EQ(scanner->ScanCommand(JLSCAN_GET_MIN_ADF_LONG_DOC_LIMIT, &info, &status), S_OK);
  EXPECT_EQ(info.Value, 14000);
  // Here Value is an argument: 2 makes the name end in " #2", whereas the unnumbered name checked
  // above was plain kModelName.
  info.Value = 2;
  ASSERT_EQ(scanner->ScanCommand(JLSCAN_SET_FRIENDLY_NUMBER, &info, &status), S_OK);
  EXPECT_EQ(FriendlyName(*scanner), "Kestrelon Duneskipper 9X #2");
}

TEST_F(HardwareObject, PresentationCellsAndIcon) {
  auto scanner = NewScanner();
  struct Case {
    std::uint32_t index;
    std::int32_t size;
  } cases[] = {{0, 36}, {1, 36}, {2, 48}};
  // Filled in index order, so icons[0] and icons[1] are the two cells compared with the bitmap
  // below. The shared pointers keep the images after each picture is released at the end of its
  // loop turn.
  std::vector<std::shared_ptr<const platform::IconImage>> icons;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    platform::ComPtr<platform::IPicture> picture;
    ASSERT_EQ(scanner->GetPresentation(c.index, picture.put()), S_OK);
    std::int16_t type = 0;
    std::int32_t width = 0, height = 0;
    EXPECT_EQ(picture->get_Type(&type), S_OK);
    EXPECT_EQ(type, platform::PICTYPE_ICON);
    EXPECT_EQ(picture->get_Width(&width), S_OK);
    EXPECT_EQ(picture->get_Height(&height), S_OK);
    EXPECT_EQ(width, c.size);
    EXPECT_EQ(height, c.size);
    std::shared_ptr<const platform::IconImage> icon;
    ASSERT_EQ(picture->get_Icon(&icon), S_OK);
    icons.push_back(icon);
  }
  // The cells are the two halves of bitmap 201, white transparent.
  const std::vector<std::uint8_t> bitmap = PresentationBitmap();
  // 72 by 36 pixels of 3 bytes make 7776 bytes. This has to hold before the loops below index into
  // the data.
  ASSERT_EQ(bitmap.size(), 72u * 36 * 3);
  for (std::uint32_t cell = 0; cell < 2; ++cell) {
    for (std::uint32_t y = 0; y < 36; ++y) {
      for (std::uint32_t x = 0; x < 36; ++x) {
        // Both cells share rows of 72 pixels, and cell 1 starts 36 pixels in. For cell 1, x 0, y 1
        // the pixel number is 72 + 36 + 0 = 108, so its bytes start at 324.
        const std::uint8_t* p = &bitmap[(y * 72 + cell * 36 + x) * 3];
        const std::uint32_t rgb = std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
        // The icon holds one cell only, so its rows are 36 pixels wide, not 72.
        const std::uint32_t pixel = icons[cell]->rgba[y * 36 + x];
        // Bytes 10 20 30 (hex) must become 0xFF102030, opaque. White must become 0 in all four
        // bytes, not 0x00FFFFFF. The assertion stops at the first wrong pixel instead of reporting
        // up to 2592 of them.
        ASSERT_EQ(pixel, rgb == 0xFFFFFF ? 0u : 0xFF000000u | rgb) << cell << ":" << x << "," << y;
      }
    }
  }
  // Catches an object that hands out the same half for both indexes.
  EXPECT_NE(icons[0]->rgba, icons[1]->rgba);
  EXPECT_EQ(icons[0]->rgba[0], 0u) << "a white corner is transparent";
  platform::ComPtr<platform::IPicture> none;
  // 3 is the first index past the end. 0xFFFFFFFF would turn into -1 in a signed comparison and
  // slip under an upper bound, so it is tried as well.
  EXPECT_EQ(scanner->GetPresentation(3, none.put()), E_INVALIDARG);
  EXPECT_EQ(scanner->GetPresentation(0xFFFFFFFF, none.put()), E_INVALIDARG);
  EXPECT_FALSE(none);
}

TEST_F(HardwareObject, DefaultsAreFreshCopiesFromTheTaskAllocator) {
  auto scanner = NewScanner();
  _JLSCANINFO* first = nullptr;
  _JLSCANINFO* second = nullptr;
  ASSERT_EQ(scanner->GetDefaults(&first), S_OK);
  ASSERT_EQ(scanner->GetDefaults(&second), S_OK);
  // Must hold before `first` is written to, since with one shared block the later checks would
  // prove nothing.
  ASSERT_NE(first, second);
  for (const _JLSCANINFO* info : {first, second}) {
    EXPECT_EQ(info->Sheetfed, 2);
    EXPECT_EQ(info->SupportedDataTypes, 0x68222807u);
    EXPECT_EQ(info->MaxBufferSize, 64000);
    // The extents are edges, so the width is a difference: 2550 pixels are 8.5 inches at 300 dpi,
    // and 3300 lines are 11 inches.
    EXPECT_EQ(info->Window.xExtent - info->Window.xPos, 2550);
    EXPECT_EQ(info->Window.yExtent - info->Window.yPos, 3300);
  }
  first->Sheetfed = 9;  // the copies are the caller's
  _JLSCANINFO* third = nullptr;
  ASSERT_EQ(scanner->GetDefaults(&third), S_OK);
  EXPECT_EQ(third->Sheetfed, 2);
  // `second` was fetched before the change to `first` and `third` after it, so equal bytes show
  // that the change reached neither. Comparing raw bytes works because the record is 232 bytes of
  // 4-byte fields with no padding.
  EXPECT_EQ(std::memcmp(second, third, sizeof(_JLSCANINFO)), 0);
  // Each successful GetDefaults call leaves the caller one block to free with the task allocator.
  for (_JLSCANINFO* info : {first, second, third}) platform::CoTaskMemFree(info);
}

TEST_F(HardwareObject, NullOutPointersAreRefused) {
  auto scanner = NewScanner();
  // The lambdas hold the scanner by reference and run only in the loop below, where the name tells
  // which call failed. In each call the null is the only bad argument, so E_POINTER must be due to
  // it.
  const std::pair<const char*, std::function<HRESULT()>> calls[] = {
      {"FriendlyName", [&] { return scanner->get_FriendlyName(nullptr); }},
      {"EventCount", [&] { return scanner->get_EventCount(nullptr); }},
      {"EventNames", [&] { return scanner->get_EventNames(nullptr); }},
      {"SupportedResolutions", [&] { return scanner->get_SupportedResolutions(nullptr); }},
      {"GetPresentation", [&] { return scanner->GetPresentation(0, nullptr); }},
      {"GetInterface", [&] { return scanner->GetInterface(nullptr); }},
      {"GetDefaults", [&] { return scanner->GetDefaults(nullptr); }},
      {"GetLastError error", [&] {
         // GetLastError has two out-pointers. Each is left null in turn while the other is valid,
         // so checking just one of them would not pass.
         BSTR message = nullptr;
         return scanner->GetLastError(nullptr, &message);
       }},
      {"GetLastError message", [&] {
         std::int32_t error = 0;
         return scanner->GetLastError(&error, nullptr);
       }},
      {"HasMFButton", [&] { return scanner->get_HasMFButton(nullptr); }},
      {"SupportedImageCaps", [&] { return scanner->get_SupportedImageCaps(nullptr); }},
      {"ShortName", [&] { return scanner->get_ShortName(nullptr); }},
      {"GetDevicePoperties", [&] { return scanner->GetDevicePoperties(nullptr); }},
      {"ScanCommand status", [&] {
         _JLSCANINFO info = default_scan_info();
         return scanner->ScanCommand(JLSCAN_GETMINWIDTH, &info, nullptr);
       }},
      {"Scan written", [&] {
         _JLSCANINFO info = default_scan_info();
         std::uint8_t byte = 0;
         return scanner->Scan(JLSCAN_SCAN, &info, 1, &byte, nullptr);
       }},
  };
  for (const auto& [name, call] : calls) EXPECT_EQ(call(), E_POINTER) << name;
  // IsInstalled takes a null status and only runs the lookup.
  EXPECT_EQ(scanner->IsInstalled(nullptr), S_OK);
}

TEST_F(HardwareObject, LastErrorIsTheLastCommandsStatusWithANullMessage) {
  auto scanner = NewScanner();
  _JLSCANINFO info = default_scan_info();
  // Starts as OK so that the error seen below must have been written by the command.
  _JLSTATUS status = JLHARDWARE_STATUS_OK;
  // Nothing found: INITIALIZE opens an empty path and fails.
  ASSERT_EQ(scanner->ScanCommand(JLSCAN_INITIALIZE, &info, &status), S_OK);
  // A failed command still returns S_OK from ScanCommand; the failure travels in the status alone.
  ASSERT_TRUE(jl_status_is_error(status));
  std::int32_t error = 0;
  // A non-null placeholder, so that the null expected below must have been written by
  // GetLastError. It is no real BSTR and must not be freed or read.
  BSTR message = reinterpret_cast<BSTR>(&error);
  ASSERT_EQ(scanner->GetLastError(&error, &message), S_OK);
  // The error comes back signed while the status is unsigned, so the cast compares the same 32
  // bits.
  EXPECT_EQ(static_cast<std::uint32_t>(error), status);
  EXPECT_EQ(message, nullptr);
}

}  // namespace
}  // namespace buttonhw_testing
