// Reading back a source that the button application's custom data set up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <functional>

#include "buttonhw/wrapper/tests/wrap_fixture.h"
#include "platform/memory/global_memory.h"

using namespace twain;
using namespace buttonhw_testing;
using testds::Script;

namespace {

// Put in info_.Value, these mark a request that brings custom data; ConfigDSData sets the field
// back to 0 on success.
constexpr std::int32_t kPlain = 0x4477;
constexpr std::int32_t kDuplex = 0x4478;

// Keeps the custom data block alive across ConfigDSData, since the record holds nothing but its
// handle value. A second Block call replaces the block held before.
class CustomData : public WrapTest {
 public:
  // A block of `bytes` the caller hands over by its 32-bit handle value.
  std::int32_t Block(const std::vector<unsigned char>& bytes) {
    block_ = platform::GlobalBlock::allocate(bytes.size());
    platform::GlobalLock lock(block_.get());
    std::memcpy(lock.bytes().data(), bytes.data(), bytes.size());
    return static_cast<std::int32_t>(platform::global_handle_value(block_.get()));
  }
  // A member and not a local, so that the handle Block returned is still valid when the wrapper
  // opens it.
  platform::GlobalBlock block_;
};

TEST_F(CustomData, SourceDecisionsAreReadBack) {
  Script script = ScannerScript();
  script.capabilities[CAP_DUPLEXENABLED].items = {1};
  script.capabilities[ICAP_PIXELTYPE].items = {TWPT_RGB};
  script.capabilities[CAP_DOUBLEFEEDDETECTION] = {};
  script.capabilities[CAP_DOUBLEFEEDDETECTION].items = {TWDF_ULTRASONIC};
  auto wrap = Opened(script);
  const std::vector<unsigned char> custom{1, 2, 3, 4, 5};
  info_.Value = kDuplex;
  // Negative carries the byte count and Mirror the handle; the two have to describe the same
  // block.
  info_.Negative = static_cast<std::int32_t>(custom.size());
  info_.Mirror = Block(custom);
  info_.Duplex = 0;
  info_.Compression = 1;
  // Deliberately not the source's 300, so the 300 read back below can only have come from the
  // source.
  info_.Xresolution = info_.Yresolution = 150;
  ASSERT_EQ(wrap->ConfigDSData(info_), JLHARDWARE_STATUS_OK);
  EXPECT_EQ(Source().CustomData(), custom);
  EXPECT_EQ(info_.Value, 0);
  EXPECT_EQ(info_.Endorser, 0);
  // Duplex was on in the source and off in the request: switched off, and
  // then read back as the source now holds it.
  EXPECT_EQ(info_.Duplex, 0);
  EXPECT_EQ(info_.ScanHardware, JLSCANHRDW_SHEETFED);
  EXPECT_EQ(info_.Xresolution, 300);
  EXPECT_EQ(info_.Yresolution, 300);
  // 8.5 by 11 inches at 300 dots per inch: 8.5 * 300 = 2550 and 11 * 300 = 3300.
  EXPECT_EQ(info_.Window.xExtent, 2550);
  EXPECT_EQ(info_.Window.yExtent, 3300);
  EXPECT_EQ(info_.WidthPixels, 2550);
  EXPECT_EQ(info_.Lines, 3300);
  EXPECT_EQ(info_.PixelBits, 24);
  // 2550 pixels of 24 bits take 7650 bytes, rounded up to a multiple of four: 7652.
  EXPECT_EQ(info_.WidthBytes, 7652);
  // Both paper sources got JPEG, then the first was selected again.
  auto sets = SetsAfterInitialize();
  auto count = std::count(sets.begin(), sets.end(), Set(ICAP_COMPRESSION, TWTY_UINT16, TWCP_JPEG));
  EXPECT_EQ(count, 2);
  EXPECT_EQ(sets.back(), SetText(CAP_DS_PAPERSOURCE, TWTY_STR255, "Feeder"));
  EXPECT_EQ(info_.Compression & 1, 1);
}

TEST_F(CustomData, FeederStatesAndBadBlocks) {
  // An empty script or describe leaves the source or the record at its defaults.
  struct Case {
    const char* name;
    std::function<void(Script&)> script;
    std::function<void(_JLSCANINFO&, CustomData&)> describe;
    _JLSTATUS expected;
    _JLSCANHRDW hardware;
  };
  const Case cases[] = {
      {"an empty automatic feeder",
       [](Script& s) { s.capabilities[CAP_FEEDERLOADED].items = {0}; }, {}, JLHARDWARE_STATUS_ADF_EMPTY,
       JLSCANHRDW_SHEETFED},
      {"an empty manual feeder reads the endorser value",
       [](Script& s) {
         // The same empty feeder as in the case before; with automatic feeding off it is no longer
         // an error.
         s.capabilities[CAP_FEEDERLOADED].items = {0};
         s.capabilities[CAP_AUTOFEED].items = {0};
         s.capabilities[CAP_DS_ENDORSER].items = {9};
       },
       {}, JLHARDWARE_STATUS_OK, JLSCANHRDW_SHEETFED},
      {"custom data longer than its block",
       {},
       [](_JLSCANINFO& info, CustomData& test) {
         info.Value = kPlain;
         // Two bytes are allocated and three announced, so the length must be checked against the
         // block's real size.
         info.Mirror = test.Block({1, 2});
         info.Negative = 3;
       },
       JLHARDWARE_STATUS_FAIL, JLSCANHRDW_SHEETFED},
      {"custom data under a handle nobody allocated",
       {},
       [](_JLSCANINFO& info, CustomData&) {
         info.Value = kPlain;
         info.Mirror = 0x7FFF1234;
         info.Negative = 1;
       },
       JLHARDWARE_STATUS_FAIL, JLSCANHRDW_SHEETFED},
      {"a source whose layout read throws",
       [](Script& s) { s.faults.push_back({DAT_IMAGELAYOUT, MSG_GET, 0, testds::Fault::Kind::kThrow}); }, {},
       JLHARDWARE_STATUS_FAIL, JLSCANHRDW_SHEETFED},
  };
  for (const Case& c : cases) {
    Script script = ScannerScript();
    if (c.script) c.script(script);
    // The record is reset before the source is opened and spoiled after it, so the bad values
    // reach ConfigDSData alone.
    info_ = default_scan_info();
    auto wrap = Opened(script);
    if (c.describe) c.describe(info_, *this);
    EXPECT_EQ(wrap->ConfigDSData(info_), c.expected) << c.name;
    // The hardware kind is expected in the failing cases too, so it must be filled in even when
    // the call fails.
    EXPECT_EQ(info_.ScanHardware, c.hardware) << c.name;
    // Picked by a word in the case's name: renaming that case would silently drop this check.
    if (std::string(c.name).find("endorser") != std::string::npos) {
      EXPECT_EQ(info_.Endorser, 9);
    }
  }
}

}  // namespace
