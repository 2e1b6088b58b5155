// The read exports' own rules: ReadScanEx's pre-fill and line count, and the
// records they refuse.
#include "oemdriver/reader/read_api.h"

#include <gtest/gtest.h>

#include "oemdriver/driver/driver_state.h"
#include "oemdriver/reader/scan_reader.h"
#include "oemdriver/reader/tests/scripted_pipe.h"

namespace oem {
namespace {

using namespace oem::testing;

class ReadExports : public ::testing::Test {
 protected:
  void SetUp() override { Driver().ClearStatusAndMessage(); }
  void TearDown() override {
    Driver().ClearStatusAndMessage();
    JobReader().StartFrontPage(nullptr, nullptr, 0);
  }
  ScriptedPipe pipe;
};

TEST_F(ReadExports, ReadScanExCountsImageBytesAndWholeLines) {
  ReaderJob job;
  job.scan_mode = 4;
  job.bit_per_pixel = 24;
  job.pixel_num = 2;  // 6 bytes a line
  job.scan_method = 1;
  JobReader().ConfigureJob(job);
  pipe.Packet(Image(), Ramp(13));
  pipe.Packet(EndOfPage());
  JobReader().StartFrontPage(&pipe, nullptr, 1);

  std::vector<std::uint8_t> buffer(20, 0);
  OEM_ReadScanExRequest request{buffer.data(), 20, 0, 0};
  EXPECT_EQ(api::ReadScanEx(&request), 1);
  EXPECT_EQ(request.dwBytes, 13u);
  EXPECT_EQ(request.dwLines, 2u);
  // 7 bytes of filler: two pixels of the default padding, one byte untouched.
  EXPECT_EQ(buffer[13], 0xDC);
  EXPECT_EQ(buffer[18], 0xDC);
  EXPECT_EQ(buffer[19], 0xAA);
  EXPECT_EQ(api::GetEOPStatus(), 1);
}

TEST_F(ReadExports, AWindowNarrowerThanAByteCountsNoLines) {
  ReaderJob job;
  job.scan_mode = 0;
  job.bit_per_pixel = 1;
  job.pixel_num = 7;
  job.scan_method = 1;
  JobReader().ConfigureJob(job);
  pipe.Packet(Image(), Ramp(3));
  JobReader().StartFrontPage(&pipe, nullptr, 1);
  std::vector<std::uint8_t> buffer(3);
  OEM_ReadScanExRequest request{buffer.data(), 3, 0, 0};
  EXPECT_EQ(api::ReadScanEx(&request), 1);
  EXPECT_EQ(request.dwBytes, 3u);
  EXPECT_EQ(request.dwLines, 0u);
}

TEST_F(ReadExports, RecordsThatCannotHoldTheResultsAreRefused) {
  std::vector<std::uint8_t> buffer(4);
  OEM_IOStatus2 record{};
  record.dwSize = OEM_IOSTATUS2_SIZE - 1;
  record.pBuffer = buffer.data();
  record.dwBufferSize = 4;
  EXPECT_EQ(api::ReadScanEx2(&record), 0);
  EXPECT_EQ(Driver().Status(), (StatusPair{151, 2005}));
  Driver().ClearStatusAndMessage();

  EXPECT_EQ(api::ReadScanEx2(nullptr), 0);
  Driver().ClearStatusAndMessage();
  EXPECT_EQ(api::ReadScan(nullptr, 10), 0);
  Driver().ClearStatusAndMessage();
  EXPECT_EQ(api::ReadScanEx(nullptr), 0);
}

}  // namespace
}  // namespace oem
