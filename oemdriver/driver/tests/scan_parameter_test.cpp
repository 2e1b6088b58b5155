// The scan-parameter check and the stored settings: which windows are
// refused and why, gamma tables by colour, batch limits, tuning, the matrix
// coefficients and the tables prepared for the device.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "emulator/core/inquiry_profile.h"
#include "oemdriver/driver/check_scan_parameter.h"
#include "oemdriver/driver/device_tables.h"
#include "oemdriver/driver/scan_parameter_api.h"
#include "oemdriver/driver/tests/driver_test_support.h"
#include "oemdriver/imageproc/stage_params.h"

namespace oem::testing {
namespace {

// Exercises the parameter check, the stored settings and the prepared device tables without a real
// scanner. The check tests start from one acceptable window and a fresh set of inquiry bytes,
// spoil one thing and compare the refusal text. The settings tests go through the exported calls
// and read the result back from the shared driver state, where a running job makes some calls
// succeed without storing. The table tests feed a model by hand, so the inquiry data has to be set
// on it before tables are asked of it.
InquiryData::Bytes Dune9x() { return emulator::dune9x_inquiry(); }

// The baseline that the check accepts: 2550 pixels at 300 dpi are 8.5 inches, and 3300 lines are
// 11 inches. Cases alter a copy of it, so a refusal can be put down to what the case changed.
ScanParameter GrayWindow() {
  ScanParameter p{};
  p.ScanMode = 2;
  p.BitPerPixel = 8;
  p.ScanMethod = 1;
  p.XRes = p.YRes = 300;
  p.PixelNum = p.Width = 2550;
  SetLineCount(p, 3300);
  SetLengthCount(p, 3300);
  return p;
}

// A case may alter the window, the device's inquiry bytes or both before the check runs. The
// lambdas capture nothing, which is what lets them convert to the plain function pointer.
struct CheckCase {
  const char* name;
  void (*change)(ScanParameter&, InquiryData::Bytes&);
  const char* message;  // null: accepted
};

// The exact text matters, since it tells which rule refused the window. Several cases sit on
// either side of a limit: 600 dpi passes with 5100 pixels (8.5 x 600) and 601 dpi fails. Line art
// with 2548 pixels fails because 2548 is 318 x 8 + 4. Left 100 plus width 2500 ends at 2600,
// beyond the 2550 that the baseline uses. In 2400ths of an inch the same 8.5 inches are 20400
// units.
const CheckCase kCheckCases[] = {
    {"adapter gray", [](ScanParameter&, InquiryData::Bytes&) {}, nullptr},
    {"mode 5", [](ScanParameter& p, InquiryData::Bytes&) { p.ScanMode = 5; }, "Unknown scan mode"},
    {"mode 12", [](ScanParameter& p, InquiryData::Bytes&) { p.ScanMode = 12; }, "Unknown scan mode"},
    {"colour 24", [](ScanParameter& p, InquiryData::Bytes&) { p.ScanMode = 4, p.BitPerPixel = 24; }, nullptr},
    {"colour 25", [](ScanParameter& p, InquiryData::Bytes&) { p.ScanMode = 4, p.BitPerPixel = 25; },
     "Device does not support this scan mode or bit per pixel."},
    {"colour 24 without 8 bits",
     [](ScanParameter& p, InquiryData::Bytes& i) { p.ScanMode = 4, p.BitPerPixel = 24, i[61] = 0x80; },
     "Device does not support this scan mode or bit per pixel."},
    {"depth flags invalid", [](ScanParameter&, InquiryData::Bytes& i) { i[60] = 0; },
     "Device does not support this scan mode or bit per pixel."},
    {"YCC without support", [](ScanParameter& p, InquiryData::Bytes&) { p.ScanMode = 6, p.BitPerPixel = 12; },
     "Not support Q7 YCC"},
    {"YCC with argument",
     [](ScanParameter& p, InquiryData::Bytes& i) { p.ScanMode = 6, p.BitPerPixel = 12, p.CompressionArgument = 1, i[128] = 0x40; },
     "Not support Q7 YCC compression argument"},
    {"YCC 4 bits without the flag",
     [](ScanParameter& p, InquiryData::Bytes& i) { p.ScanMode = 6, p.BitPerPixel = 12, p.PixelNum = 2550, i[128] = 0x40; },
     nullptr},
    {"JPEG unsupported", [](ScanParameter& p, InquiryData::Bytes&) { p.ScanMode = 7, p.BitPerPixel = 24; },
     "Not support M5 JPEG"},
    {"JPEG colour depth", [](ScanParameter& p, InquiryData::Bytes& i) { p.ScanMode = 8, p.BitPerPixel = 8, i[129] = 0x08; },
     "Not supported BitsPerPixel for M5 JPEG(Color mode)"},
    {"JPEG argument", [](ScanParameter& p, InquiryData::Bytes& i) { p.ScanMode = 9, p.BitPerPixel = 24, p.CompressionArgument = 0x84, i[129] = 0x08; },
     "Not support M5 Jpeg compression argument"},
    {"JPEG gray depth", [](ScanParameter& p, InquiryData::Bytes& i) { p.ScanMode = 11, p.BitPerPixel = 24, i[129] = 0x08; },
     "Not supported BitsPerPixel for M5 JPEG(Gray mode)"},
    {"flatbed", [](ScanParameter& p, InquiryData::Bytes&) { p.ScanMethod = 0; }, "Device does not support this scan method"},
    {"method 6", [](ScanParameter& p, InquiryData::Bytes&) { p.ScanMethod = 6; }, "Device does not support this scan method"},
    {"600 dpi", [](ScanParameter& p, InquiryData::Bytes&) { p.XRes = p.YRes = 600, p.PixelNum = 5100; }, nullptr},
    {"601 dpi", [](ScanParameter& p, InquiryData::Bytes&) { p.XRes = p.YRes = 601; }, "Resolution exceed device's resolution"},
    {"X and Y differ", [](ScanParameter& p, InquiryData::Bytes&) { p.YRes = 200; },
     "Device does not support X/Y resolution different"},
    {"line-art boundary", [](ScanParameter& p, InquiryData::Bytes&) { p.ScanMode = 0, p.BitPerPixel = 1, p.PixelNum = 2548; },
     "Pixel boundary is error"},
    {"boundary 0 takes any count",
     [](ScanParameter& p, InquiryData::Bytes& i) { p.ScanMode = 0, p.BitPerPixel = 1, p.PixelNum = 2547, i[57] = 0; }, nullptr},
    {"duplex too many lines", [](ScanParameter& p, InquiryData::Bytes&) { p.ScanMethod = 4, SetLineCount(p, 0x80000000); },
     "Line count is too large"},
    {"duplex open length", [](ScanParameter& p, InquiryData::Bytes&) { p.ScanMethod = 4, SetLineCount(p, kOpenCount); }, nullptr},
    {"multifeed logic",
     [](ScanParameter& p, InquiryData::Bytes&) { p.ExtScanParam = ext_scan::kStopOnMultifeed | ext_scan::kContinueOnMultifeed; },
     "Set Continue Scan and Stop Scan if multi feed. Logic Error"},
    {"intelligent multifeed", [](ScanParameter& p, InquiryData::Bytes&) { p.IntelligentMultiFeedStyle = 1; },
     "Firmware does not support intelligent multi feed but AP set it."},
    {"colour filter 4", [](ScanParameter& p, InquiryData::Bytes&) { p.ColorFilter = 4; }, nullptr},
    {"colour filter 5", [](ScanParameter& p, InquiryData::Bytes&) { p.ColorFilter = 5; }, "Unknown color filter"},
    {"colour filter 255", [](ScanParameter& p, InquiryData::Bytes&) { p.ColorFilter = 255; }, "Unknown color filter"},
    {"past the right edge", [](ScanParameter& p, InquiryData::Bytes&) { p.Left = 100, p.Width = 2500; },
     "Scan area exceeds device's width"},
    {"more pixels than the sensor", [](ScanParameter& p, InquiryData::Bytes&) { p.PixelNum = 2600; },
     "Scan area exceeds device's width"},
    {"2400 units inside", [](ScanParameter& p, InquiryData::Bytes&) { p.ExtScanParam = ext_scan::kUnit2400, p.Width = 20400; },
     nullptr},
};

TEST(CheckScanParameter, CaseTable) {
  const CDuneskipper9X model;
  for (const CheckCase& c : kCheckCases) {
    // Window and inquiry bytes are built anew in each round, so no case sees the changes of the
    // one before it.
    ScanParameter p = GrayWindow();
    InquiryData::Bytes inquiry = Dune9x();
    c.change(p, inquiry);
    const auto failure = CheckScanParameter(p, InquiryData(inquiry), model);
    if (c.message == nullptr) {
      // The streamed text is evaluated only when the expectation fails, that is when a refusal
      // exists, so dereferencing it here is valid.
      EXPECT_FALSE(failure.has_value()) << c.name << ": " << *failure;
    } else {
      // This has to be a fatal assertion, because the next line dereferences the result. A case
      // that is wrongly accepted therefore ends the whole table run.
      ASSERT_TRUE(failure.has_value()) << c.name;
      EXPECT_STREQ(*failure, c.message) << c.name;
    }
  }
}

// A duplex device that scans in a simplex flow (duplex type 4), with the
// transfer alignment override.
class SimplexFlowModel : public CScanner {
 public:
  SimplexFlowModel() : CScanner(kFeatures) { m_DuplexTransferMode = 4; }

 private:
  // Static, so that the array already exists when it is handed to the base constructor; an
  // ordinary member would not be initialised at that point.
  static constexpr std::uint8_t kFeatures[] = {29, 0};
};

TEST(CheckScanParameter, SimplexFlowDuplexAndAlignmentOverride) {
  const SimplexFlowModel model;
  const InquiryData inquiry(Dune9x());
  ScanParameter p = GrayWindow();
  p.ScanMethod = 4;
  // Duplex by itself is accepted on this model; the two refusals below come from the extension
  // flags. Each flag is assigned, not or-ed in, so each is tested alone.
  EXPECT_FALSE(CheckScanParameter(p, inquiry, model).has_value());
  p.ExtScanParam = ext_scan::kContinuousScan;
  // An accepted window would turn into an empty text here and fail the comparison, instead of
  // dereferencing an empty optional.
  EXPECT_STREQ(CheckScanParameter(p, inquiry, model).value_or(""),
               "Device Duplex mode in simplex flow --> Can not do duplex continuous scan");
  p.ExtScanParam = ext_scan::kTransferBothSides;
  EXPECT_STREQ(CheckScanParameter(p, inquiry, model).value_or(""),
               "Device Duplex mode in simplex flow --> Can not transfer both side in duplex mode");
  // Feature 29: line art aligns to 8 pixels whatever the device says.
  p = GrayWindow();
  p.ScanMode = 0;
  p.BitPerPixel = 1;
  p.PixelNum = 2548;
  InquiryData::Bytes loose = Dune9x();
  // With a device boundary of 4 the 2548 pixels would fit (637 x 4), so the refusal can only come
  // from the model's own alignment of 8.
  loose[57] = 4;
  EXPECT_STREQ(CheckScanParameter(p, InquiryData(loose), model).value_or(""), "Pixel boundary is error");
  EXPECT_EQ(model.GetTransferPixelAlignment(p), 8u);
  // 2544 is 318 x 8, the nearest lower count that meets the override.
  p.PixelNum = 2544;
  EXPECT_FALSE(CheckScanParameter(p, InquiryData(loose), model).has_value());
}

class ScanSettingsTest : public DriverTest {};

GammaTable Filled(std::uint8_t value) {
  GammaTable t;
  t.fill(value);
  return t;
}

TEST_F(ScanSettingsTest, GammaTablesByColour) {
  ScanSettings& s = Driver().scan;
  // Cleared first, so that the flag seen further down was raised by this call and not by earlier
  // setup.
  s.SetGammaChanged(false);
  const GammaTable a = Filled(7);
  ASSERT_EQ(api::SetGammaTable(a.data(), 0, 256), 1);
  // Colour 0 fills slots 1 to 3 and 5 to 7 in one call, while slot 0 keeps the identity table.
  for (std::size_t i : {1, 2, 3, 5, 6, 7}) EXPECT_EQ(s.Gamma()[i], a) << i;
  EXPECT_EQ(s.Gamma()[0], IdentityGammaTable());
  EXPECT_TRUE(s.GammaChanged());

  const GammaTable b = Filled(9);
  ASSERT_EQ(api::SetGammaTable(b.data(), 0x12, 256), 1);
  // The high digit of 0x12 selects the second group of four: slot 4 + 2 = 6 changes and slot 2
  // keeps the earlier table.
  EXPECT_EQ(s.Gamma()[6], b);
  EXPECT_EQ(s.Gamma()[2], a);
  ASSERT_EQ(api::SetGammaTable(b.data(), 0x103, 256), 1);  // low 8 bits: front blue
  EXPECT_EQ(s.Gamma()[3], b);
  // Colour 0x03 reaches slot 7 as well as slot 3, unlike 0x12 above, which left its partner slot
  // alone.
  EXPECT_EQ(s.Gamma()[7], b);

  // The same table again changes nothing.
  s.SetGammaChanged(false);
  ASSERT_EQ(api::SetGammaTable(b.data(), 0x12, 256), 1);
  EXPECT_FALSE(s.GammaChanged());
  // An unknown colour is logged and ignored.
  const GammaTables before = s.Gamma();
  // The call still answers 1, so a caller cannot learn from the result that the table was dropped.
  EXPECT_EQ(api::SetGammaTable(a.data(), 0x14, 256), 1);
  EXPECT_EQ(s.Gamma(), before);
  // A short table would be read past its end: refused.
  EXPECT_EQ(api::SetGammaTable(a.data(), 1, 255), 0);
  EXPECT_EQ(Driver().Status(), (StatusPair{151, 2005}));
  EXPECT_EQ(api::SetGammaTable(nullptr, 1, 256), 0);
  // Compared after both refusals: neither the short table nor the null pointer may leave a partial
  // change.
  EXPECT_EQ(s.Gamma(), before);

  // During a job nothing is stored.
  Driver().APjobWorking = true;
  // Answers 1 like a stored table would; only the slot, which still holds the old table, shows
  // that the call was ignored.
  EXPECT_EQ(api::SetGammaTable(a.data(), 0x12, 256), 1);
  EXPECT_EQ(s.Gamma()[6], b);
  Driver().APjobWorking = false;
}

TEST_F(ScanSettingsTest, SixteenBitTablesTakeTheirHighBytes) {
  std::array<std::uint16_t, 256> wide{};
  // Multiplying by 0x0101 puts k in both bytes: 5 becomes 0x0505 and 255 becomes 0xFFFF, which
  // still fits. The high bytes alone therefore form the identity table.
  for (std::size_t k = 0; k < wide.size(); ++k) wide[k] = static_cast<std::uint16_t>(k * 0x0101);
  // Slots are first filled with 3, because they may hold the identity table already and the check
  // below would then pass without any conversion.
  const GammaTable t = Filled(3);
  ASSERT_EQ(api::SetGammaTable(t.data(), 0, 256), 1);
  ASSERT_EQ(api::SetGamma16BitTable(wide.data(), 0), 1);
  EXPECT_EQ(Driver().scan.Gamma()[2], IdentityGammaTable());
  EXPECT_EQ(api::SetGamma16BitTable(nullptr, 0), 0);
}

TEST_F(ScanSettingsTest, BatchLimitsTuningStripAndSpeed) {
  BatchScanParameter batch{};
  // The limits are clamped rather than refused: 40 pages become 32, and 0x30000000 bytes become
  // 0x20000000 (512 MiB) with the high half forced to 0. The 9 cache pages are within range and
  // stay.
  batch.dwReferencePageCount = 40;
  batch.dwMaximumCachePage = 9;
  batch.dwMaximumCacheSize = 0x30000000;
  batch.dwMaximumCacheSizeHighDWORD = 5;
  ASSERT_EQ(api::SetBatchScanParameter(&batch), 1);
  BatchScanParameter stored = Driver().scan.Batch();
  EXPECT_EQ(stored.dwReferencePageCount, 32u);
  EXPECT_EQ(stored.dwMaximumCachePage, 9u);
  EXPECT_EQ(stored.dwMaximumCacheSize, 0x20000000u);
  EXPECT_EQ(stored.dwMaximumCacheSizeHighDWORD, 0u);
  // A null record is a valid call that clears the limits, so the 9 cache pages from before read
  // back as 0.
  ASSERT_EQ(api::SetBatchScanParameter(nullptr), 1);
  stored = Driver().scan.Batch();
  EXPECT_EQ(stored.dwMaximumCachePage, 0u);

  // The third argument picks the entry and the second is the value stored there, so entry 0
  // becomes 200 and entry 1 becomes 180. Index 4 is answered with 1 too, and neither entry takes
  // its 99.
  ASSERT_EQ(api::TuneScanLength(1, 200, 0), 1);
  ASSERT_EQ(api::TuneScanLength(1, 180, 1), 1);
  ASSERT_EQ(api::TuneScanLength(1, 99, 4), 1);
  EXPECT_EQ(Driver().scan.Tuning().lines[0], 200);
  EXPECT_EQ(Driver().scan.Tuning().lines[1], 180);
  // While the job flag is set both setters answer 1 but store nothing: entry 0 stays 200 and the
  // strip stays 0. The same strip call after the job stores 3.
  Driver().APjobWorking = true;
  ASSERT_EQ(api::TuneScanLength(0, 10, 0), 1);
  ASSERT_EQ(api::SwitchStrip(3), 1);
  Driver().APjobWorking = false;
  EXPECT_EQ(Driver().scan.Tuning().lines[0], 200);
  EXPECT_EQ(Driver().scan.StripColor(), 0);
  ASSERT_EQ(api::SwitchStrip(3), 1);
  EXPECT_EQ(Driver().scan.StripColor(), 3);

  // The speed flag is read from the current model, so a device has to be installed before this
  // part.
  InstallScriptedDevice();
  ASSERT_EQ(api::SetSpeedMode(0), 1);
  EXPECT_EQ(Driver().current_model->GetSpeedModeFlag(), 0);
  ASSERT_EQ(api::SetSpeedMode(7), 1);
  // The model keeps a flag and not the number given: 7 reads back as 1.
  EXPECT_EQ(Driver().current_model->GetSpeedModeFlag(), 1);
}

TEST(DeviceTables, MatrixCoefficients) {
  // The fraction is counted in thousandths and cut off, the whole part starts at 0x0400 and a
  // negative sign sets 0x1000. So -0.4187 gives 418 (0x01A2) plus 0x1000, which is 0x11A2.
  EXPECT_EQ(EncodeMatrixCoefficient(-0.4187), 0x11A2);
  EXPECT_EQ(EncodeMatrixCoefficient(1.0), 0x0400);
  EXPECT_EQ(EncodeMatrixCoefficient(0.299), 299);
  ScanParameter p{};
  p.ScanMode = 6;
  const auto ycc = ColorMatrixBytes(p);
  // Coefficients are stored high byte first, with coefficient n at bytes 2n and 2n + 1.
  EXPECT_EQ(ycc[0] << 8 | ycc[1], 299);
  EXPECT_EQ(ycc[8] << 8 | ycc[9], 0x1000 | 418);  // -0.587 / 1.402
  p.ScanMode = 2;
  const auto gray = ColorMatrixBytes(p);
  // In gray the 0.299 weight sits in coefficient 6 and not in coefficient 0, where the YCC matrix
  // has it.
  EXPECT_EQ(gray[12] << 8 | gray[13], 299);
  // The mode is still gray: choosing a colour filter is enough to replace the weights with an
  // identity matrix.
  p.ColorFilter = 1;
  const auto identity = ColorMatrixBytes(p);
  EXPECT_EQ(identity[0] << 8 | identity[1], 0x400);
  EXPECT_EQ(identity[2] << 8 | identity[3], 0);
}

// Tables prepared for one job never feed the next: the stored tables stay
// as the caller set them, whatever the curve and the inversion did.
TEST(DeviceTables, PreparedTablesDoNotCompoundAcrossJobs) {
  CDuneskipper9X model;
  model.SetInquiryData(InquiryData(Dune9x()));
  ScanParameter app = GrayWindow();
  app.ColorFilter = 2;
  GammaTables stored = IdentityGammaTables();
  stored[2] = Filled(200);
  // Kept aside to prove that preparing the tables twice leaves the input untouched.
  const GammaTables original = stored;
  const GammaArea first = PrepareGammaTables(model, stored, app);
  const GammaArea second = PrepareGammaTables(model, stored, app);
  EXPECT_EQ(stored, original);
  EXPECT_EQ(first.prepared, second.prepared);
  // Software gamma on this model: the device gets the dropout curve of an
  // identity table on the filter's channel.
  ASSERT_EQ(first.channels, 1u);
  EXPECT_EQ(first.source[0], 4);
  EXPECT_EQ(first.qualifier[0], 1);
  // Entry 0 of an identity table would be 0, so the 17 shows that the curve was applied.
  EXPECT_EQ(first.prepared[0][0], 17);
  EXPECT_EQ(first.slots[2], first.prepared[0]);

  // The job's lists take the caller's table, then the IO thread's curve.
  ASSERT_TRUE(model.SetScanWindow(app, stored));
  std::uint32_t count = 0;
  const ImageProcessEntry* list = nullptr;
  model.GetImageProcessList(0, count, list);
  // Looks the stage up again on every call and returns its parameters by value, so the same list
  // can be inspected before and after the update.
  const auto gamma_of = [&] {
    for (std::uint32_t i = 0; i < count; ++i) {
      if (list[i].StageId == 28) return oemdriver::imageproc::SoftwareGammaParams::Read(static_cast<const std::uint8_t*>(list[i].Params));
    }
    // A fatal assertion cannot be used in a lambda that returns a value, so the failure is
    // recorded and an empty block returned.
    ADD_FAILURE() << "no software gamma";
    return oemdriver::imageproc::SoftwareGammaParams{};
  };
  // The stage numbers its tables from 0 without the slot that comes before the colours, so slot 2
  // is table 1.
  EXPECT_EQ(gamma_of().Tables[1], stored[2]);
  model.UpdateSWGammaTable(first.slots);
  EXPECT_EQ(gamma_of().Tables[1], first.prepared[0]);
}

TEST(DeviceTables, GammaBytesByFormatAndInversion) {
  CScanner model;
  InquiryData::Bytes inquiry{};
  inquiry[91] = 8;
  model.SetInquiryData(InquiryData(inquiry));
  ScanParameter lineart{};
  GammaTable t = IdentityGammaTable();
  auto bytes = GammaTableBytes(model, t, lineart, lineart);
  ASSERT_EQ(bytes.size(), 512u);
  // Each entry takes two bytes, high byte first, so entry 10 is at bytes 20 and 21. Its value
  // 0x000A inverts to 0xFFF5.
  EXPECT_EQ(bytes[2 * 10], 0xFF);  // (0, 10) inverted
  EXPECT_EQ(bytes[2 * 10 + 1], 0xFF - 10);
  inquiry[91] = 0;
  model.SetInquiryData(InquiryData(inquiry));
  ScanParameter gray{};
  gray.ScanMode = 2;
  bytes = GammaTableBytes(model, t, gray, gray);
  // In this format the 8-bit value is repeated in both bytes: 10 is sent as 0x0A0A.
  EXPECT_EQ(bytes[2 * 10], 10);
  EXPECT_EQ(bytes[2 * 10 + 1], 10);
  inquiry[91] = 0x80;
  model.SetInquiryData(InquiryData(inquiry));
  // With this inquiry value an entry takes a single byte, which halves the block from 512 to 256.
  EXPECT_EQ(GammaTableBytes(model, t, gray, gray).size(), 256u);
}

}  // namespace
}  // namespace oem::testing
