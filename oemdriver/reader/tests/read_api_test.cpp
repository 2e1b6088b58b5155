// The read exports' own rules: ReadScanEx's pre-fill and line count, and the
// records they refuse.
#include "oemdriver/reader/read_api.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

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
    JobReader().StartFrontPageOn(nullptr, nullptr, 0);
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
  JobReader().StartFrontPageOn(&pipe, nullptr, 1);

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

// How a page ended: a sheet that went on past the scan's length, told by its
// end-of-page packet whether the reader or the page's end took it, holds
// for its rear page too, until the next sheet's front page starts.
TEST_F(ReadExports, PageEndStatusTellsASheetThatWentOnPastTheScan) {
  ReaderJob job;
  job.scan_mode = 2;
  job.bit_per_pixel = 8;
  job.pixel_num = 4;
  job.scan_method = 1;
  JobReader().ConfigureJob(job);
  auto status = [] {
    std::uint32_t bits = 0xFF;
    EXPECT_EQ(api::GetPageEndStatus(&bits), 1);
    return bits;
  };
  EXPECT_EQ(api::GetPageEndStatus(nullptr), 0);
  for (const bool filled : {false, true}) {
    SCOPED_TRACE(filled);
    PacketHeader end = EndOfPage();
    end.frame_filled = filled ? 1 : 0;
    ScriptedPipe page;
    page.Packet(Image(), Ramp(8));
    page.Packet(end);
    JobReader().StartFrontPageOn(&page, nullptr, 1);
    EXPECT_EQ(status(), 0u);  // not before the page's end
    std::vector<std::uint8_t> buffer(12, 0);
    OEM_ReadScanExRequest request{buffer.data(), 12, 0, 0};
    EXPECT_EQ(api::ReadScanEx(&request), 1);
    EXPECT_EQ(request.dwBytes, 8u);
    EXPECT_EQ(status(), filled ? OEM_PAGE_END_FRAME_FILLED : 0u);
    ScriptedPipe rear;
    JobReader().StartRearPageOn(&rear, 1);
    EXPECT_EQ(status(), filled ? OEM_PAGE_END_FRAME_FILLED : 0u);
    // The page's end took the packet, not the reader.
    JobReader().StartFrontPageOn(&page, nullptr, 1);
    JobReader().NotePageEnd(end);
    EXPECT_EQ(status(), filled ? OEM_PAGE_END_FRAME_FILLED : 0u);
  }
}

// The mark goes only where the read wrote nothing, whatever the buffer held:
// image bytes and filler stay, the remainder shorter than a pixel is 0xAA, in
// one call or over two.
TEST_F(ReadExports, ReadScanExMarksExactlyTheBytesItDidNotWrite) {
  struct Case {
    std::vector<std::uint32_t> calls;  // bytes asked for by each call
    std::size_t marked;                // 0xAA bytes at the end of the last call
  };
  for (const Case& c : {Case{{20}, 1}, Case{{21}, 2}, Case{{8, 12}, 1}, Case{{13, 6}, 0}}) {
    ReaderJob job;
    job.scan_mode = 4;
    job.bit_per_pixel = 24;
    job.pixel_num = 2;
    job.scan_method = 1;
    JobReader().ConfigureJob(job);
    ScriptedPipe pipe;
    pipe.Packet(Image(), Ramp(13));
    pipe.Packet(EndOfPage());
    JobReader().StartFrontPageOn(&pipe, nullptr, 1);

    std::vector<std::uint8_t> got;
    std::vector<std::uint8_t> buffer;
    for (std::uint32_t n : c.calls) {
      buffer.assign(n, 0x11);
      OEM_ReadScanExRequest request{buffer.data(), n, 0, 0};
      api::ReadScanEx(&request);
      got.insert(got.end(), buffer.begin(), buffer.end());
    }
    const std::vector<std::uint8_t> ramp = Ramp(13);
    SCOPED_TRACE(::testing::Message() << got.size() << " bytes in " << c.calls.size() << " calls");
    ASSERT_GE(got.size(), 13u);
    EXPECT_TRUE(std::equal(ramp.begin(), ramp.end(), got.begin()));
    for (std::size_t i = 13; i < got.size(); ++i) {
      EXPECT_EQ(got[i], i + c.marked >= got.size() ? 0xAA : 0xDC) << "byte " << i;
    }
    JobReader().StartFrontPageOn(nullptr, nullptr, 0);
  }
}

TEST_F(ReadExports, AWindowNarrowerThanAByteCountsNoLines) {
  ReaderJob job;
  job.scan_mode = 0;
  job.bit_per_pixel = 1;
  job.pixel_num = 7;
  job.scan_method = 1;
  JobReader().ConfigureJob(job);
  pipe.Packet(Image(), Ramp(3));
  JobReader().StartFrontPageOn(&pipe, nullptr, 1);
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
