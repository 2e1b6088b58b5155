// The reader against scripted read pipes.
#include "oemdriver/reader/scan_reader.h"

#include <gtest/gtest.h>

#include "oemdriver/driver/driver_state.h"
#include "oemdriver/reader/tests/scripted_pipe.h"

namespace oem {
namespace {

using namespace oem::testing;

// Each test scripts packets into the pipes, configures a job, starts a page or stream on the
// reader and then reads in pieces, checking the bytes, the returned record and the driver's pairs.
// The job has to be configured before the start.
class Reader : public ::testing::Test {
 protected:
  // The status and message pairs are kept by the driver and not by the reader, so a failure one
  // test provokes would still be there for the next.
  void SetUp() override { Driver().ClearStatusAndMessage(); }
  void TearDown() override { Driver().ClearStatusAndMessage(); }

  // A gray 8-bit simplex ADF job in page mode.
  ReaderJob Simplex() {
    ReaderJob job;
    job.scan_mode = 2;
    job.bit_per_pixel = 8;
    job.scan_method = 1;
    // Four pixels of 8 bits make a line of 4 bytes.
    job.pixel_num = 4;
    return job;
  }
  ReaderJob Duplex(std::uint32_t multifeed_mode = 0) {
    ReaderJob job = Simplex();
    job.scan_method = 4;
    // With two_sides set and transfer_both_sides left false the rear page is served apart: the
    // front page is read first, then StartRearPage and further reads give the rear.
    job.two_sides = true;
    job.duplex_multifeed_mode = multifeed_mode;
    return job;
  }

  struct Call {
    int result;
    std::vector<std::uint8_t> front;
    std::vector<std::uint8_t> rear;
    OEM_IOStatus2 record;
  };
  // Both buffers start as 0xEE, so a byte the reader skipped differs from zero filler and from the
  // padding colours used here. Without with_rear the record carries a null rear buffer.
  Call Read(std::uint32_t size, std::uint32_t flags = 0, bool with_rear = false) {
    Call call{0, std::vector<std::uint8_t>(size, 0xEE), std::vector<std::uint8_t>(size, 0xEE), {}};
    call.record.dwSize = OEM_IOSTATUS2_CALLER_SIZE;
    call.record.dwFlags = flags;
    call.record.pBuffer = call.front.data();
    call.record.pBufferRear = with_rear ? call.rear.data() : nullptr;
    call.record.dwBufferSize = size;
    call.result = reader.ReadScanEx2(call.record);
    return call;
  }

  ScanReader reader;
  ScriptedPipe front;
  ScriptedPipe rear;
};

std::vector<std::uint8_t> Concat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(Reader, PageModeDeliversThePageThenFillsWithThePaddingColour) {
  reader.ConfigureJob(Simplex());
  reader.SetPadding({7, 8, 9}, {1, 2, 3});
  front.Packet(Image(), Ramp(6));
  front.Packet(Image(), Ramp(4, 100));
  front.Packet(EndOfPage());
  front.Packet(Release());
  reader.StartFrontPage(&front, nullptr, 1);

  // The 8 bytes cross a packet boundary: 6 from the first packet and 2 from the second, whose
  // other 2 wait for the next call.
  Call first = Read(8, OEM_READ_REPORT_EFFECTIVE);
  EXPECT_EQ(first.result, 1);
  EXPECT_EQ(first.front, Concat(Ramp(6), Ramp(2, 100)));
  EXPECT_EQ(first.record.bStatus[0], 0x84 | 0x01) << "a page began, paper at its start";
  EXPECT_EQ(first.record.dwEffectiveSize, 8u);
  EXPECT_FALSE(reader.EOPReached());

  // Only 102 and 103 are left of the page, so 4 of the 6 bytes are filler in the front gray 7.
  // dwReturnsize counts them, while dwEffectiveSize counts the 2 image bytes alone.
  Call second = Read(6, OEM_READ_REPORT_EFFECTIVE);
  EXPECT_EQ(second.result, 1);
  EXPECT_EQ(second.front, Concat({102, 103}, {7, 7, 7, 7}));
  EXPECT_EQ(second.record.bStatus[0], 0x82);
  EXPECT_EQ(second.record.dwReturnsize, 6u) << "end-of-page filler counts as delivered";
  EXPECT_EQ(second.record.dwEffectiveSize, 2u);
  EXPECT_TRUE(reader.EOPReached());
  EXPECT_EQ(front.page_count, 0);

  // Once the page has ended, reads give filler without taking another packet from the pipe.
  Call after = Read(3);
  EXPECT_EQ(after.front, (std::vector<std::uint8_t>{7, 7, 7}));
  EXPECT_EQ(after.record.bStatus[0], 0);
  // The release-unit packet is left for EndPage.
  EXPECT_EQ(front.bytes.size(), kPacketHeaderSize);
}

TEST_F(Reader, NoPaperAtTheStartGivesZerosAndNothingDelivered) {
  ReaderJob job = Duplex();
  reader.ConfigureJob(job);
  // Both pipes are empty and the paper status is 0, so the zeros come from no packet. The call
  // still succeeds, and only dwReturnsize tells that nothing was delivered.
  reader.StartFrontPage(&front, &rear, 0);
  Call call = Read(5);
  EXPECT_EQ(call.result, 1);
  EXPECT_EQ(call.front, std::vector<std::uint8_t>(5, 0));
  EXPECT_EQ(call.record.dwReturnsize, 0u);
}

TEST_F(Reader, APacketStatusEndsTheCallWithZeroFillerAndItsPair) {
  reader.ConfigureJob(Simplex());
  front.Packet(Image(), Ramp(3));
  // This packet has a status and no payload. The 3 bytes before it are kept and the rest is
  // zeroed; unlike end-of-page filler, those zeros stay out of dwReturnsize.
  PacketHeader failed = Image();
  failed.status = 103;
  failed.dwStatusLong = 2013;
  front.Packet(failed);
  reader.StartFrontPage(&front, nullptr, 1);
  Call call = Read(6);
  EXPECT_EQ(call.result, 0);
  EXPECT_EQ(call.front, Concat(Ramp(3), {0, 0, 0}));
  EXPECT_EQ(call.record.dwReturnsize, 3u);
  EXPECT_EQ(Driver().Status(), (StatusPair{103, 2013}));

  // Pending: every further call gives zeros at once.
  Call again = Read(4);
  EXPECT_EQ(again.result, 0);
  EXPECT_EQ(again.front, std::vector<std::uint8_t>(4, 0));
  EXPECT_EQ(again.record.dwReturnsize, 0u);
}

TEST_F(Reader, AMessageDoesNotStopDelivery) {
  reader.ConfigureJob(Simplex());
  // A message, unlike a status, leaves the payload valid: its 4 bytes are copied and the next
  // packet supplies 2 more. The result is 0 although the buffer is full, so a 0 alone doesn't mean
  // that data is missing.
  PacketHeader skewed = Image();
  skewed.message = 253;
  skewed.dwMessageStatusLong = 2033;
  front.Packet(skewed, Ramp(4));
  front.Packet(Image(), Ramp(4, 50));
  reader.StartFrontPage(&front, nullptr, 1);
  Call call = Read(6);
  EXPECT_EQ(call.result, 0);
  EXPECT_EQ(call.front, Concat(Ramp(4), {50, 51}));
  EXPECT_EQ(call.record.dwReturnsize, 6u);
  EXPECT_EQ(Driver().Message(), (MessagePair{253, 2033}));
  EXPECT_EQ(Driver().Status(), (StatusPair{}));
}

TEST_F(Reader, DuplexRearPageIsAsLongAsTheFrontPage) {
  reader.ConfigureJob(Duplex());
  reader.SetPadding({7, 7, 7}, {9, 9, 9});
  front.Packet(Image(), Ramp(3));
  front.Packet(Image(), Ramp(2, 10));
  front.Packet(EndOfPage());
  // The rear bytes come raw, without headers or an end packet, so the reader can tell the rear
  // page's length only from the front's image bytes, here 3 + 2 = 5. The filler byte the front
  // read adds isn't part of that count.
  rear.Raw(Ramp(5, 200));
  rear.Raw({99});  // the next sheet's rear bytes
  reader.StartFrontPage(&front, &rear, 1);

  Call front_page = Read(6);
  EXPECT_EQ(front_page.front, Concat(Concat(Ramp(3), Ramp(2, 10)), {7}));
  EXPECT_EQ(front_page.record.bStatus[0] & 0x83, 0x83) << "page ended, the rear page follows";

  reader.SetRearPagePending(true);
  reader.StartRearPage(&rear, 1);
  // Two bytes more than the page holds: they become rear padding 9, and the 99 stays in the pipe.
  Call rear_page = Read(7);
  EXPECT_EQ(rear_page.front, Concat(Ramp(5, 200), {9, 9}));
  EXPECT_EQ(rear_page.record.bStatus[0] & 0x82, 0x82);
  EXPECT_EQ(rear.bytes.size(), 1u) << "the rear page stops at the front page's byte count";
}

TEST_F(Reader, ForwardedMultifeedIsRaisedAfterTheRearBytesUpToItsPosition) {
  reader.ConfigureJob(Duplex(2));
  front.Packet(Image(), Ramp(4));
  // The multifeed packet follows 4 front bytes and carries 2, so the front count stands at 6 after
  // it. A rear read of 6 bytes therefore succeeds, and the message is raised by the read after it.
  PacketHeader multifeed = Image();
  multifeed.message = 187;
  multifeed.dwMessageStatusLong = 3101;
  front.Packet(multifeed, Ramp(2, 20));
  front.Packet(Image(), Ramp(2, 30));
  front.Packet(EndOfPage());
  rear.Raw(Ramp(8, 100));
  reader.StartFrontPage(&front, &rear, 1);
  Call front_page = Read(8);
  EXPECT_EQ(front_page.result, 0) << "mode 2 keeps the front message";
  // Clears the pair the front page raised, so the one checked at the end can only come from the
  // rear page.
  Driver().ClearStatusAndMessage();

  reader.SetRearPagePending(true);
  reader.StartRearPage(&rear, 1);
  Call head = Read(6);
  EXPECT_EQ(head.result, 1) << "bytes up to the multifeed come without it";
  EXPECT_EQ(head.front, Ramp(6, 100));
  Call tail = Read(2);
  EXPECT_EQ(tail.result, 0);
  EXPECT_EQ(tail.front, Ramp(2, 106));
  EXPECT_EQ(Driver().Message(), (MessagePair{187, 3101}));
}

TEST_F(Reader, WithdrawingARearPageDropsAllOfIt) {
  reader.ConfigureJob(Duplex());
  front.Packet(Image(), Ramp(5));
  front.Packet(EndOfPage());
  // Five rear bytes match the front page and 42 lies beyond them. Withdrawing has to take exactly
  // those five: fewer would put old bytes at the head of the next rear page, more would eat into
  // it.
  rear.Raw(Ramp(5, 100));
  rear.Raw({42});
  reader.StartFrontPage(&front, &rear, 1);
  Read(5);
  reader.SetRearPagePending(true);
  reader.StartRearPage(&rear, 1);
  // The caller stops before reading any rear byte.
  reader.WithdrawBuffer();
  ASSERT_EQ(rear.bytes.size(), 1u);
  EXPECT_EQ(rear.bytes.front(), 42);
}

TEST_F(Reader, BothSidesInOneCallTakeTheRearFirst) {
  ReaderJob job = Duplex();
  job.transfer_both_sides = true;
  reader.ConfigureJob(job);
  front.Packet(Image(), Ramp(4));
  front.Packet(EndOfPage());
  rear.Raw(Ramp(4, 60));
  reader.StartFrontPage(&front, &rear, 1);
  // With transfer_both_sides one call fills both buffers, and no separate rear page is started.
  Call call = Read(4, 0, true);
  EXPECT_EQ(call.front, Ramp(4));
  EXPECT_EQ(call.rear, Ramp(4, 60));

  ScanReader rear_only;
  // The front pipe still holds image data of the same length, so the buffer's content shows which
  // side was delivered. The record's rear pointer stays null.
  job.rear_only = true;
  rear_only.ConfigureJob(job);
  ScriptedPipe f2, r2;
  f2.Packet(Image(), Ramp(3));
  r2.Raw(Ramp(3, 70));
  rear_only.StartFrontPage(&f2, &r2, 1);
  std::vector<std::uint8_t> buffer(3);
  OEM_IOStatus2 record{};
  record.dwSize = OEM_IOSTATUS2_CALLER_SIZE;
  record.pBuffer = buffer.data();
  record.dwBufferSize = 3;
  EXPECT_EQ(rear_only.ReadScanEx2(record), 1);
  EXPECT_EQ(buffer, Ramp(3, 70)) << "the rear side goes into the only buffer";
}

TEST_F(Reader, AReleasePacketInPlaceOfThePageEndEndsThePage) {
  reader.ConfigureJob(Simplex());
  front.Packet(Image(), Ramp(2));
  // No end-of-page packet is scripted. The release packet ends the page in its place, and the
  // reader keeps it with its last mark for whoever ends the page.
  front.Packet(Release(0, true));
  reader.StartFrontPage(&front, nullptr, 1);
  Call call = Read(5);
  EXPECT_EQ(call.result, 1);
  EXPECT_TRUE(reader.EOPReached());
  auto release = reader.TakeConsumedRelease();
  ASSERT_TRUE(release.has_value());
  EXPECT_EQ(release->last, 1);
}

TEST_F(Reader, ContinuousStreamMarksPageBoundaries) {
  ReaderJob job = Simplex();
  job.continuous = true;
  reader.ConfigureJob(job);
  front.Packet(Image(), Ramp(3));
  front.Packet(EndOfPage(1));
  front.Packet(Image(), Ramp(3, 40));
  front.Packet(EndOfPage(0));
  front.Packet(Release(0, true));
  reader.ResetForContinuous(&front, nullptr, 1);

  // Without flags one call runs across the boundary.
  Call across = Read(5);
  EXPECT_EQ(across.front, Concat(Ramp(3), {40, 41}));
  EXPECT_EQ(across.record.bStatus[0], 0x80 | 0x04 | 0x02 | 0x01);

  // The second page ends with no paper: zero filler, more-paper bit clear.
  Call end = Read(4);
  EXPECT_EQ(end.front, (std::vector<std::uint8_t>{42, 0, 0, 0}));
  EXPECT_EQ(end.record.bStatus[0], 0x82);
  EXPECT_EQ(end.record.dwReturnsize, 1u);
}

TEST_F(Reader, ContinuousFlagsEndTheCallAtPageEvents) {
  ReaderJob job = Simplex();
  job.continuous = true;
  reader.ConfigureJob(job);
  front.Packet(Image(), Ramp(3));
  front.Packet(EndOfPage(1));
  front.Packet(Image(), Ramp(3, 40));
  reader.ResetForContinuous(&front, nullptr, 1);
  // Three bytes of the next page are already queued, but the flag ends the call at the boundary
  // and the remaining 3 bytes are zeroed.
  Call first = Read(6, OEM_READ_END_AT_PAGE_END);
  EXPECT_EQ(first.front, Concat(Ramp(3), {0, 0, 0}));
  EXPECT_EQ(first.record.dwReturnsize, 3u);
  EXPECT_EQ(first.record.bStatus[0], 0x80 | 0x04 | 0x02 | 0x01);

  // The next page's first packet after bytes of this call ends it.
  ScanReader second;
  second.ConfigureJob(job);
  ScriptedPipe pipe;
  pipe.Packet(Image(), Ramp(2));
  pipe.Packet(EndOfPage(1));
  pipe.Packet(Image(), Ramp(2, 40));
  second.ResetForContinuous(&pipe, nullptr, 1);
  std::vector<std::uint8_t> buffer(5, 0xEE);
  OEM_IOStatus2 record{};
  record.dwSize = OEM_IOSTATUS2_CALLER_SIZE;
  record.dwFlags = OEM_READ_END_AT_NEW_PAGE;
  record.pBuffer = buffer.data();
  // The first call takes one of the page's 2 bytes. The second asks for 5, gets the other byte,
  // passes the page end and stops at the next page's first packet, so it returns 1 byte with the
  // new-page bit set.
  record.dwBufferSize = 1;
  second.ReadScanEx2(record);
  record.dwBufferSize = 5;
  second.ReadScanEx2(record);
  EXPECT_EQ(record.dwReturnsize, 1u);
  EXPECT_EQ(record.bStatus[0] & 0x04, 0x04);
}

TEST_F(Reader, APipeThatEndsMidPageFailsTheCallInsteadOfWaiting) {
  reader.ConfigureJob(Simplex());
  front.Packet(Image(), Ramp(2));
  // The header still promises 2 payload bytes and the pipe holds one, so the payload read fails.
  // Only a nonzero status is required here, not a particular pair.
  front.bytes.pop_back();  // one byte of the packet never comes
  reader.StartFrontPage(&front, nullptr, 1);
  Call call = Read(4);
  EXPECT_EQ(call.result, 0);
  EXPECT_NE(Driver().Status().status, 0);
}

}  // namespace
}  // namespace oem
