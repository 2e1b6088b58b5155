// Continuous scans: the scanner feeds sheet after sheet by itself and the
// caller reads the stream page by page, each page whole and in order, also
// when the scanner marks a page's end inside a block that goes on with the
// next sheet.
#include <string>
#include <thread>

#include "oemdriver/iothread/feed_stop.h"
#include "oemdriver/scanjob/tests/road_fixture.h"
#include "oemdriver/scanjob/tests/test_model.h"
#include "platform/sync/kernel_objects.h"

namespace oem {
namespace {

constexpr std::uint8_t kFeatureEopMarkShift = 23;
constexpr std::uint8_t kFeatureNoContinuousRest = 38;
constexpr std::uint16_t kExtContinuous = 1u << 13;

class ScanContinuous : public testing::ScanRoadTest {
 protected:
  struct Stream {
    std::vector<testing::Page> pages;
    bool more_after_last = true;
    bool ok = true;
  };

  // Reads the stream to its end, a page per ended page.
  static Stream ReadStream(const ScanParameter& w) {
    Stream stream;
    const std::uint32_t line = LineBytes(w);
    std::vector<std::uint8_t> chunk(std::size_t{line} * 300);
    testing::Page page;
    for (int guard = 0; guard < 2000; ++guard) {
      OEM_IOStatus2 record{};
      record.dwSize = sizeof record;
      record.dwFlags = OEM_READ_END_AT_PAGE_END;
      record.pBuffer = chunk.data();
      record.dwBufferSize = static_cast<std::uint32_t>(chunk.size());
      const int ok = api::ReadScanEx2(&record);
      page.bytes.insert(page.bytes.end(), chunk.begin(), chunk.begin() + record.dwReturnsize);
      if (!ok) {
        stream.ok = false;
        break;
      }
      if ((record.bStatus[0] & 0x02) != 0) {
        page.lines = static_cast<std::uint32_t>(page.bytes.size() / line);
        stream.pages.push_back(std::move(page));
        page = {};
        stream.more_after_last = (record.bStatus[0] & 0x01) != 0;
        if (!stream.more_after_last) break;
      }
    }
    return stream;
  }

  static ScanParameter ContinuousWindow() {
    ScanParameter w = Window(4, 1, 300);
    w.ExtScanParam = kExtContinuous;
    return w;
  }

  // Three new sheets (numbered 1 to 3 in a fresh tray) in one stream, read to
  // its end; each page must be its sheet.
  void ExpectThreeSheetPages() {
    Control("paper 1 3");
    const ScanParameter w = ContinuousWindow();
    ASSERT_EQ(api::SetScanParameter(&w), 1);
    ASSERT_EQ(api::StartScanJob(), 1);
    ASSERT_EQ(api::StartScan(), 1);
    const Stream stream = ReadStream(w);
    EXPECT_TRUE(stream.ok);
    ASSERT_EQ(stream.pages.size(), 3u);
    EXPECT_FALSE(stream.more_after_last);
    for (std::uint32_t sheet = 1; sheet <= 3; ++sheet) {
      const testing::Page& page = stream.pages[sheet - 1];
      EXPECT_GE(page.lines, 3300u) << "sheet " << sheet;
      EXPECT_EQ(Differences(page, sheet, emulator::Side::kFront), 0u) << "sheet " << sheet;
    }
    api::StopScan();
    api::EndScanJob();
    EXPECT_FALSE(Driver().APjobWorking.load());
    EXPECT_EQ(State("sheets"), "0");
  }
};

TEST_F(ScanContinuous, EveryPageOfTheStreamMatchesItsSheet) { ExpectThreeSheetPages(); }

// With the end marked inside a block that goes on with the next sheet, the
// model takes the rest of the block as the next page's start (the shipped
// model's feeder never sends one): nothing of the next sheet is lost and
// nothing of it lands on the page before.
TEST_F(ScanContinuous, PagesMatchTheirSheetsWhenTheEndIsMarkedInsideABlock) {
  const std::vector<std::uint8_t> marking =
      testing::ShippedFeaturesAnd({kFeatureEopMarkShift}, {kFeatureNoContinuousRest});
  testing::UseTestModel(marking);
  Control("fault 1 eop-mark");
  ExpectThreeSheetPages();
}

// A cancel from another thread in the middle of the stream: the read ends
// with the abort status, nothing stays running, and the next job gives the
// sheets still in the tray, each whole.
TEST_F(ScanContinuous, ACancelMidStreamEndsTheJobAndTheNextJobScansTheRest) {
  Control("paper 1 3");
  // At a real scanner's pace the stream is surely still running when the
  // cancel comes; at memory speed the device may be done before it.
  Control("pace 1 60");
  const ScanParameter w = ContinuousWindow();
  ASSERT_EQ(api::SetScanParameter(&w), 1);
  ASSERT_EQ(api::StartScanJob(), 1);
  ASSERT_EQ(api::StartScan(), 1);
  std::vector<std::uint8_t> chunk(std::size_t{LineBytes(w)} * 300);
  int result = 1;
  bool cancelled = false;
  for (int guard = 0; guard < 2000 && result == 1; ++guard) {
    OEM_IOStatus2 record{};
    record.dwSize = sizeof record;
    record.dwFlags = OEM_READ_END_AT_PAGE_END;
    record.pBuffer = chunk.data();
    record.dwBufferSize = static_cast<std::uint32_t>(chunk.size());
    result = api::ReadScanEx2(&record);
    if ((record.bStatus[0] & 0x02) != 0 && !cancelled) {
      std::thread([] { api::DoCancel(); }).join();
      cancelled = true;
    }
  }
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Driver().Status(), (StatusPair{159, 2010}));
  api::StopScan();
  api::EndScanJob();
  EXPECT_FALSE(Driver().APjobWorking.load());
  EXPECT_EQ(State("reserved"), "0");

  const std::uint32_t left = static_cast<std::uint32_t>(std::stoul(State("sheets")));
  ASSERT_LT(left, 3u) << "the first sheet was scanned";
  Driver().ClearStatusAndMessage();
  Control("pace 1 0");
  if (left == 0) return;
  ASSERT_EQ(api::StartScanJob(), 1);
  ASSERT_EQ(api::StartScan(), 1);
  const Stream stream = ReadStream(w);
  EXPECT_TRUE(stream.ok);
  ASSERT_EQ(stream.pages.size(), left);
  for (std::uint32_t k = 0; k < left; ++k) {
    const std::uint32_t sheet = 3 - left + 1 + k;
    EXPECT_EQ(Differences(stream.pages[k], sheet, emulator::Side::kFront), 0u) << "sheet " << sheet;
  }
  api::StopScan();
}

// A stop of this scanner's feeding, asked once the stream started (the
// first sheet's SCAN sent): the stream ends after that sheet's
// page, whole, as at an empty feeder, and the next sheets stay in the tray.
// A stop of another scanner's feeding, asked all along, changes nothing.
TEST_F(ScanContinuous, AFeedStopEndsTheStreamAfterTheSheetInHand) {
  const platform::Created<platform::Event> other =
      platform::Event::create(platform::EventReset::kManual, true, FeedStopEventName("D9XEMU00002"));
  ASSERT_TRUE(other.ok());
  Control("paper 1 3");
  Control("pace 1 60");  // a second a sheet: the stop comes before the first sheet's end
  const ScanParameter w = ContinuousWindow();
  ASSERT_EQ(api::SetScanParameter(&w), 1);
  ASSERT_EQ(api::StartScanJob(), 1);
  // The stop comes once the first SCAN is sent (held by the scanner till
  // then): one asked before it would feed no sheet at all.
  Control("hold 1 0x1B");
  ASSERT_EQ(api::StartScan(), 1);
  Control("wait-held 1 10000");
  const platform::Created<platform::Event> stop =
      platform::Event::create(platform::EventReset::kManual, true, FeedStopEventName("D9XEMU00001"));
  ASSERT_TRUE(stop.ok());
  Control("let-go 1");
  const Stream stream = ReadStream(w);
  Control("pace 1 0");
  EXPECT_TRUE(stream.ok);
  ASSERT_EQ(stream.pages.size(), 1u);
  EXPECT_FALSE(stream.more_after_last);
  EXPECT_EQ(Differences(stream.pages[0], 1, emulator::Side::kFront), 0u);
  api::StopScan();
  api::EndScanJob();
  EXPECT_FALSE(Driver().APjobWorking.load());
  EXPECT_EQ(State("sheets"), "2");
}

}  // namespace
}  // namespace oem
