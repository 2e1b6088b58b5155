// Scan preparation on the fake OEM library: the window and tables sent,
// the scan-length tuning, and libraries without the optional reads.
#include <gtest/gtest.h>

#include "lld/device/tests/scan_fixture.h"

namespace lld::testing {
namespace {

using ScanPrepare = ScanFixture;

// Checks what the device sends to the library before a scan starts, by scripting the fake library,
// reading once or through a job, and comparing the logged calls. Windows use 100 bytes per line,
// so a buffer of 10 * kLine holds ten lines. Preparation happens inside the first read, not at
// open or lock, which is why the log is emptied just before that read where calls are compared.
// The cases cover length tuning, refused steps, absent library functions, and the rear-only and
// flatbed methods.
constexpr std::uint32_t kLine = 100;
// ScannerCapability6 (offset 118) bit 0x80: the scanner tunes its scan length.
constexpr const char* kTunesLength = "AbilityBytes 118 0x80\n";

TEST_F(ScanPrepare, TuningSendsTheExtraLengthsTheOverscanAsksFor) {
  struct Case {
    const char* name;
    std::uint32_t flags, leading, trailing;
    std::vector<std::string> calls;
  };
  // Tuning makes two calls, the last argument 0 and then 1. The first carries the leading extra
  // and the second the trailing one: ten leading lines give 200, ten trailing lines give 180. An
  // overscan flag with no lines sends 0, the same as no flag.
  const Case cases[] = {
      {"none", 0, 0, 0, {"TuneScanLength 1 0 0", "TuneScanLength 1 0 1"}},
      {"top", kOverscanTop, 10, 0, {"TuneScanLength 1 200 0", "TuneScanLength 1 0 1"}},
      {"both", kOverscanTop | kOverscanBottom, 10, 10, {"TuneScanLength 1 200 0", "TuneScanLength 1 180 1"}},
      {"bottom flag without lines", kOverscanBottom, 0, 0, {"TuneScanLength 1 0 0", "TuneScanLength 1 0 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteScript(std::string(kTunesLength) + "Sides 20\n");
    ScanDevice device;
    OpenLocked(device, Window(1, kLine, 10, c.flags, c.leading, c.trailing));
    // Drops the calls logged by opening and locking, so what remains belongs to the read.
    TakeLog();
    EXPECT_EQ(ReadOnce(device, 10 * kLine).result, LLD_OK);
    EXPECT_EQ(Calls(TakeLog(), "TuneScanLength"), c.calls);
    device.CloseScanner();
  }
}

TEST_F(ScanPrepare, FailedStepsNeverReadAsSuccess) {
  struct Case {
    const char* name;
    const char* script;
    LLDError error;
  };
  // Where the library refuses a step yet reports status 0, the read has to answer with the generic
  // error; passing the 0 on would look like success.
  const Case cases[] = {
      {"window refused without a reason", "SetScanParameter 0\nStatusCode 0\n", LLD_ERR_GENERIC},
      {"gamma refused", "SetGammaTable 1 0\nStatusCode 116\n", LLD_ERR_WRONG_PARAMETER},
      {"tuning refused", "TuneScanLength 0\nStatusCode 0\nAbilityBytes 118 0x80\n", LLD_ERR_GENERIC},
      {"background refused", "GetBackgroundRaster 0\nStatusCode 0\n", LLD_ERR_GENERIC},
      {"feeder unreadable", "GetADFStatus 0\nStatusCode 3\n", LLD_ERR_CONNECT},
      // The library's Driver Busy: another program holds the scanner.
      {"feeder held elsewhere", "GetADFStatus 0\nStatusCode 150\n", LLD_ERR_IN_USE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteScript(c.script);
    ScanDevice device;
    OpenLocked(device, Window(1, kLine, 10));
    TakeLog();
    const Chunk chunk = ReadOnce(device, 10 * kLine);
    EXPECT_EQ(chunk.result, c.error);
    // One failed read closes the whole job: the boundary is the job's, no scan was started, and
    // the device is back in the locked state.
    EXPECT_EQ(chunk.boundary, LLD_BOUNDARY_JOB);
    EXPECT_TRUE(Calls(TakeLog(), "StartScan").empty());
    EXPECT_EQ(device.GetStatusValue(), kStatusLocked);
    device.CloseScanner();
  }
}

TEST_F(ScanPrepare, LibraryWithoutOptionalReadsTunesNothingAndReadsPlainly) {
  InstallLibrary(FAKE_OEM_NO_SCAN_EXTRAS);
  // Without tuning the job cannot start: the missing export is named.
  WriteScript(std::string(kTunesLength) + "Sides 25\n");
  {
    ScanDevice device;
    // The same overscan flag is used in both halves; the script's tuning ability makes the
    // difference between a refused job and a plain read.
    OpenLocked(device, Window(1, kLine, 25, kOverscanTop));
    EXPECT_EQ(ReadOnce(device, 10 * kLine).result, LLD_ERR_NOT_IMPLEMENTED);
    device.CloseScanner();
  }
  // Without the extended read a window that asks for it is read plainly.
  WriteScript("Sides 25\n");
  ScanDevice device;
  OpenLocked(device, Window(1, kLine, 25, kOverscanTop));
  TakeLog();
  const std::vector<Chunk> chunks = ReadJob(device, 10 * kLine);
  // 25 lines in ten-line buffers come as 10, 10 and 5, and the last chunk carries the job
  // boundary.
  EXPECT_EQ(Boundaries(chunks), (std::vector<std::uint32_t>{1, 1, 6}));
  // The trailing space keeps ReadScanEx calls out of the match.
  EXPECT_EQ(Calls(TakeLog(), "ReadScan ").size(), 3u);
}

// The buffer holds 30 lines, so the side arrives in one chunk. It is image 1 of page 1 although it
// is the back: no front side is counted or reported ahead of it.
TEST_F(ScanPrepare, RearOnlyWindowReadsTheBackSide) {
  WriteScript("Sides 25\n");
  ScanDevice device;
  OpenLocked(device, Window(5, kLine, 25));
  const std::vector<Chunk> chunks = ReadJob(device, 30 * kLine);
  ASSERT_EQ(Boundaries(chunks), (std::vector<std::uint32_t>{6}));
  EXPECT_EQ(chunks[0].meta, "p1 i1 Back o0 n25 e1");
}

// Method 0 asks the library for neither the feeder's state nor a background raster, and the window
// is sent with a background of 0.
TEST_F(ScanPrepare, FlatbedBackgroundIsTheModelsFillWithoutTheLibrary) {
  WriteScript("Sides 25\n");
  ScanDevice device;
  OpenLocked(device, Window(0, kLine, 25));
  TakeLog();
  EXPECT_EQ(ReadJob(device, 30 * kLine).size(), 1u);
  const std::vector<std::string> log = TakeLog();
  EXPECT_TRUE(Calls(log, "GetBackgroundRaster").empty());
  EXPECT_TRUE(Calls(log, "GetADFStatus").empty());
  EXPECT_EQ(Calls(log, "SetScanParameter"), (std::vector<std::string>{"SetScanParameter method=0 background=0"}));
}

}  // namespace
}  // namespace lld::testing
