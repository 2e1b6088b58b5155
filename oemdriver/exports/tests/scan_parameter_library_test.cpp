// The scan-parameter exports of the shipped library as the adapter binds
// and calls them: the window inside the adapter's 125-byte description, the
// gamma tables of each side, the scan-length tuning.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "oemdriver/exports/tests/installed_library_fixture.h"

namespace oem::testing {
namespace {

// The adapter's window description: the window, then its own 56 bytes.
struct WindowDescription {
  std::array<std::uint8_t, 125> bytes{};
};

// Binds the exports by name in SetUp and opens the driver before the scanner, so the test body
// starts with callable pointers and an open device.
class ScanParameterLibraryTest : public InstalledLibraryTest {
 protected:
  void SetUp() override {
    InstalledLibraryTest::SetUp();
    // A fatal failure in the base SetUp returns only from that function; without this check
    // library_ would be used after a failed setup.
    if (HasFatalFailure()) return;
    // function<> takes a function type, while the typedefs are pointers to functions, hence
    // remove_pointer_t.
    set_scan_parameter_ = library_->function<std::remove_pointer_t<SetScanParameter_t>>("SetScanParameter");
    set_gamma_table_ = library_->function<std::remove_pointer_t<SetGammaTable_t>>("SetGammaTable");
    tune_scan_length_ = library_->function<std::remove_pointer_t<TuneScanLength_t>>("TuneScanLength");
    ASSERT_NE(set_scan_parameter_, nullptr);
    ASSERT_NE(set_gamma_table_, nullptr);
    ASSERT_NE(tune_scan_length_, nullptr);
    // These four are only looked up, not called, so a placeholder signature will do; EXPECT lets
    // every missing name be reported.
    for (const char* name : {"SetGamma16BitTable", "SetBatchScanParameter", "SetSpeedMode", "SwitchStrip"}) {
      EXPECT_NE(library_->function<void()>(name), nullptr) << name;
    }
    ASSERT_EQ(oem_.InitializeDriver(), 1);
    ASSERT_EQ(oem_.InitializeScanner(), 1);
  }
  SetScanParameter_t set_scan_parameter_ = nullptr;
  SetGammaTable_t set_gamma_table_ = nullptr;
  TuneScanLength_t tune_scan_length_ = nullptr;
};

TEST_F(ScanParameterLibraryTest, AdapterCallsCrossTheLibraryEdge) {
  OEM_ScanParameter p{};
  p.ScanMode = 2;
  p.BitPerPixel = 8;
  p.ScanMethod = 4;
  p.XRes = p.YRes = 300;
  p.PixelNum = p.Width = 2550;
  p.LineNum = p.Length = 3300;
  p.ExtScanParam = 0x9000;
  p.byBackgroundLines = 20;
  WindowDescription window;
  std::memcpy(window.bytes.data(), &p, sizeof p);
  // The bytes after the window hold 0xEE rather than zero, so the accepted call shows they do not
  // spoil the window before them.
  std::memset(window.bytes.data() + sizeof p, 0xEE, window.bytes.size() - sizeof p);
  EXPECT_EQ(set_scan_parameter_(reinterpret_cast<const OEM_ScanParameter*>(window.bytes.data())), 1);
  EXPECT_EQ(LastError(), 0);

  // Only the resolution changes from the accepted window, so the refusal with 2005 comes from 1200
  // dpi.
  p.XRes = p.YRes = 1200;
  std::memcpy(window.bytes.data(), &p, sizeof p);
  EXPECT_EQ(set_scan_parameter_(reinterpret_cast<const OEM_ScanParameter*>(window.bytes.data())), 0);
  EXPECT_EQ(LastError(), 2005);

  std::array<std::uint8_t, 256> table{};
  for (std::uint8_t color : {1, 2, 3, 0x11, 0x12, 0x13}) EXPECT_EQ(set_gamma_table_(table.data(), color, 256), 1);
  // Same table and colour as an accepted call; only the count of 16 differs.
  EXPECT_EQ(set_gamma_table_(table.data(), 1, 16), 0);
  EXPECT_EQ(LastError(), 2005);
  EXPECT_EQ(tune_scan_length_(1, 200, 0), 1);
  EXPECT_EQ(tune_scan_length_(1, 180, 1), 1);
}

}  // namespace
}  // namespace oem::testing
