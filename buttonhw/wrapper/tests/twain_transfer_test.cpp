// Pages from the test data source through the wrapper: whole rows per
// block, the colour order, compressed streams, the source's row length,
// page sides, the page wait, and sources and callers that misbehave.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "buttonhw/records/scan_info_buffers.h"
#include "buttonhw/session/session_table.h"
#include "buttonhw/wrapper/tests/wrap_fixture.h"
#include "platform/sync/message_queue.h"

using namespace twain;
using namespace buttonhw_testing;
using testds::Announcement;
using testds::Fault;
using testds::PageScript;
using testds::PatternByte;
using testds::Script;

namespace {

// Holds 200 rows of 320 bytes, 25 rows of 2552 (63800 bytes) or 24 rows of 2600 (62400 bytes); the
// block sizes expected below depend on it.
constexpr std::int32_t kBuffer = 64000;
// Long enough that a wait which missed its announcement fails the test.
constexpr std::uint32_t kPatientMs = 120000;

// What ReadPage collected: the bytes joined together, the size of each block, and the status of
// the last Read. ended stays false when the page stopped on a failure.
struct PageRead {
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint32_t> blocks;
  _JLSTATUS status = JLHARDWARE_STATUS_OK;
  bool ended = false;
};

class Transfer : public WrapTest {
 protected:
  // A wrapper configured on a source delivering `page`, its first page started.
  std::unique_ptr<CTWAINwrap> Started(Script script, _JLSTATUS expected = JLHARDWARE_STATUS_OK) {
    // A script that names no announcement of its own gets one during the enable; otherwise Start
    // would sit out the whole patient limit. Tests about the announcement itself therefore use
    // Opened and not this helper.
    if (script.announce == Announcement::kNever && script.event_message == MSG_NULL) {
      script.announce = Announcement::kDuringEnable;
    }
    auto wrap = Opened(script);
    wrap->SetPageIdleLimit(kPatientMs);
    // EXPECT and not ASSERT, because an ASSERT can only return from a function without a result.
    EXPECT_EQ(wrap->Config(info_), JLHARDWARE_STATUS_OK);
    EXPECT_EQ(wrap->Start(info_), expected);
    return wrap;
  }

  // Reads until the end of the page (0 bytes with end-of-page) or a failure.
  PageRead ReadPage(CTWAINwrap& wrap, std::int32_t size = kBuffer) {
    PageRead page;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(size));
    // Bounds the loop, so a Read that keeps answering 0 bytes without an end fails the test
    // instead of hanging it.
    for (int guard = 0; guard < 100000; ++guard) {
      _JLSTATUS status = JLHARDWARE_STATUS_OK;
      bool end = false;
      std::uint32_t n = wrap.Read(info_, buffer.data(), size, status, end);
      page.status = status;
      if (status != JLHARDWARE_STATUS_OK) return page;
      // Only 0 bytes together with the end flag finish the page; a block that comes with the flag
      // set is still kept and followed by another Read.
      if (n == 0 && end) {
        page.ended = true;
        return page;
      }
      page.blocks.push_back(n);
      page.bytes.insert(page.bytes.end(), buffer.begin(), buffer.begin() + n);
    }
    ADD_FAILURE() << "the page never ended";
    return page;
  }
};

// The byte the caller expects at `offset` of row `row`: red and blue
// exchanged (by 16-bit samples at 48 bits), pixels the source's row did not
// carry zero.
std::uint8_t Expected(std::uint32_t row, std::uint32_t offset, std::uint32_t row_bytes, int bits,
                      std::uint32_t source_row) {
  std::uint32_t from = offset;
  // Swaps the first and third 16-bit sample and keeps the byte order inside each: bytes 0 and 1
  // come from 4 and 5, bytes 2 and 3 stay. Only whole pixels are swapped, so in a row of 2552
  // bytes the last two, past 2550, map to themselves.
  if (bits >= 48 && offset < row_bytes / 6 * 6) {
    std::uint32_t k = offset % 6;
    from = offset - k + (2 - k / 2) * 2 + k % 2;
  } else if (bits >= 24 && bits < 48 && offset < row_bytes / 3 * 3) {
    // Byte 0 of a pixel comes from byte 2 and byte 2 from byte 0; the middle one stays, as 2 - 1 =
    // 1.
    std::uint32_t k = offset % 3;
    from = offset - k + (2 - k);
  }
  // With 2550 bytes from the source in a row of 2552, bytes 2550 and 2551 are expected to be zero.
  return from < source_row ? PatternByte(row, from) : 0;
}

TEST_F(Transfer, PagesArriveInWholeRowsWithRedAndBlueExchanged) {
  struct Case {
    const char* name;
    PageScript page;
    std::uint32_t row_bytes;
    std::uint32_t rows_per_block;
  };
  // A source_row of 0 means the source pads its rows just as the wrapper does.
  auto page = [](TW_INT32 width, TW_INT32 length, TW_INT16 bits, TW_INT16 type, TW_UINT32 source_row = 0) {
    PageScript p;
    p.width = width;
    p.length = length;
    p.bits_per_pixel = bits;
    p.pixel_type = type;
    p.bytes_per_row = source_row;
    return p;
  };
  // Rows are rounded up to four bytes: 2550 bits take 319 bytes and become 320, and 850 pixels of
  // 3 bytes or 425 of 6 take 2550 and become 2552. Rows per block is the buffer divided by the
  // longer of the two row lengths, so source rows of 2600 bytes fit 24 times, not 25.
  const Case cases[] = {
      {"black and white letter", page(2550, 3300, 1, TWPT_BW), 320, 200},
      {"grey", page(2550, 400, 8, TWPT_GRAY), 2552, 25},
      {"24-bit colour of 2552-byte rows", page(850, 3300, 24, TWPT_RGB), 2552, 25},
      {"48-bit colour", page(425, 300, 48, TWPT_RGB), 2552, 25},
      {"rows of the source without padding", page(850, 300, 24, TWPT_RGB, 2550), 2552, 25},
      {"rows of the source with more padding", page(850, 300, 24, TWPT_RGB, 2600), 2552, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    info_ = default_scan_info();
    Script script = ScannerScript();
    script.page = c.page;
    auto wrap = Started(script);
    EXPECT_EQ(info_.WidthBytes, static_cast<std::int32_t>(c.row_bytes));
    EXPECT_EQ(info_.Lines, c.page.length);
    PageRead read = ReadPage(*wrap);
    ASSERT_EQ(read.status, JLHARDWARE_STATUS_OK);
    ASSERT_TRUE(read.ended);
    ASSERT_EQ(read.bytes.size(), std::size_t{c.row_bytes} * c.page.length);
    // The last block is left out, as it may hold fewer rows; i + 1 on the left keeps an empty list
    // from wrapping around.
    for (std::size_t i = 0; i + 1 < read.blocks.size(); ++i) {
      ASSERT_EQ(read.blocks[i], c.rows_per_block * c.row_bytes) << "block " << i;
    }
    EXPECT_EQ(read.blocks.back() % c.row_bytes, 0u);
    EXPECT_EQ(info_.LinesScanned, c.page.length);
    std::uint32_t source_row = c.page.bytes_per_row != 0 ? c.page.bytes_per_row : c.row_bytes;
    // A longer source row loses its surplus padding (2600 becomes 2552); a shorter one leaves a
    // tail the wrapper has to zero (2550 of 2552).
    std::uint32_t carried = std::min(source_row, c.row_bytes);
    for (std::uint32_t r = 0; r < static_cast<std::uint32_t>(c.page.length); ++r) {
      for (std::uint32_t o = 0; o < c.row_bytes; ++o) {
        ASSERT_EQ(read.bytes[std::size_t{r} * c.row_bytes + o], Expected(r, o, c.row_bytes, c.page.bits_per_pixel, carried))
            << "row " << r << " byte " << o;
      }
    }
    // After the end of the page the source is not asked again.
    std::size_t calls = Source().Calls().size();
    std::vector<std::uint8_t> buffer(kBuffer);
    _JLSTATUS status = JLHARDWARE_STATUS_OK;
    bool end = false;
    EXPECT_EQ(wrap->Read(info_, buffer.data(), kBuffer, status, end), 0u);
    EXPECT_TRUE(end);
    EXPECT_EQ(Source().Calls().size(), calls);
  }
}

TEST_F(Transfer, CompressedPagesPassWholeAndUnchanged) {
  // One stream is smaller than a single buffer. The other is 405000 bytes, more than the 255000
  // bytes of raw pixels, so the wrapper may not take the uncompressed size as the limit of a
  // compressed page.
  for (TW_UINT32 stream : {10000u, 850u * 3 * 100 + 150000u}) {
    SCOPED_TRACE(stream);
    info_ = default_scan_info();
    Script script = ScannerScript();
    script.page.width = 850;
    script.page.length = 100;
    script.page.bits_per_pixel = 24;
    script.page.pixel_type = TWPT_RGB;
    script.page.compression = TWCP_JPEG;
    script.page.compressed_bytes = stream;
    auto wrap = Started(script);
    EXPECT_EQ(info_.Compression & 1, 1);
    PageRead read = ReadPage(*wrap);
    ASSERT_EQ(read.status, JLHARDWARE_STATUS_OK);
    ASSERT_TRUE(read.ended);
    ASSERT_EQ(read.bytes.size(), stream);
    // The stream is compared as one long row 0 with no colour exchange: swapping or padding
    // compressed bytes would ruin them.
    for (TW_UINT32 i = 0; i < stream; ++i) ASSERT_EQ(read.bytes[i], PatternByte(0, i)) << i;
  }
}

TEST_F(Transfer, APageOfUnknownLengthEndsWhenTheSourceSaysSo) {
  Script script = ScannerScript();
  script.page.length = 450;
  script.page.length_unknown = true;
  auto wrap = Started(script);
  // With the length unknown the record says -1 while the page is read; the true count shows up in
  // LinesScanned.
  EXPECT_EQ(info_.Lines, -1);
  PageRead read = ReadPage(*wrap);
  ASSERT_EQ(read.status, JLHARDWARE_STATUS_OK);
  ASSERT_TRUE(read.ended);
  EXPECT_EQ(read.bytes.size(), 450u * 320);
  EXPECT_EQ(info_.LinesScanned, 450);
}

TEST_F(Transfer, ExtendedInformationIsWrittenOnlyIntoARecordLargeEnough) {
  // The record is seven 32-bit fields, 28 bytes; at 27 it is one byte short and must stay wholly
  // untouched.
  for (std::size_t room : {28u, 27u}) {
    info_ = default_scan_info();
    // The fill pattern makes a write visible, even a partial one.
    std::vector<std::byte> record(room, std::byte{0xEE});
    ScanInfoBuffer registered(record);
    Script script = ScannerScript();
    script.page.length = 10;
    script.duplex = true;
    script.pages = 2;
    script.announce = Announcement::kDuringEnable;
    auto wrap = Opened(script);
    ASSERT_EQ(wrap->Config(info_), JLHARDWARE_STATUS_OK);
    // Start's Value names the record (Config's named option text).
    info_.Value = registered.token();
    ASSERT_EQ(wrap->Start(info_), JLHARDWARE_STATUS_OK);
    ASSERT_TRUE(ReadPage(*wrap).ended);
    ASSERT_EQ(wrap->Finish(info_), JLHARDWARE_STATUS_OK);
    // Set again because Finish stores its own result in Value. The second Start is the one looked
    // at, since its page is a back side and gives fields that differ from the first page's.
    info_.Value = registered.token();
    ASSERT_EQ(wrap->Start(info_), JLHARDWARE_STATUS_OK);
    if (room < 28) {
      EXPECT_EQ(record, std::vector<std::byte>(room, std::byte{0xEE}));
      continue;
    }
    std::uint32_t fields[7];
    // Copied out, since a byte vector may not be read as 32-bit integers directly.
    std::memcpy(fields, record.data(), sizeof fields);
    // Document 1, sheet 1, page 2, the back, frame 1, not vanilla, no patch.
    const std::uint32_t expected[7] = {1, 1, 2, 1, 1, 0, 0};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(fields[i], expected[i]) << i;
  }
}

TEST_F(Transfer, AStreamThatNeverEndsIsCutWithAFailure) {
  Script script = ScannerScript();
  script.page.width = 100;
  script.page.length = 100;
  script.page.compression = TWCP_JPEG;
  // About four billion bytes claimed for a page of 100 by 100 pixels. The failure must come from
  // the wrapper: running into ReadPage's guard would leave the status OK and fail the test.
  script.page.compressed_bytes = 0xFFFFFFFF;
  script.page.same_rows = true;
  auto wrap = Started(script);
  PageRead read = ReadPage(*wrap);
  EXPECT_EQ(read.status, JLHARDWARE_STATUS_FAIL);
  EXPECT_FALSE(read.ended);
}

TEST_F(Transfer, PageSidesFlipAndAreCorrectedByTheSource) {
  // sides holds the expected ActiveSide of each page in order, so its length has to match the four
  // pages scripted below.
  struct Case {
    const char* name;
    bool source_duplex;
    std::vector<std::int32_t> sides;
  };
  const Case cases[] = {
      {"front and back alternate", true, {0, 1, 0, 1}},
      {"a source that only sends fronts overrides the flip", false, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    info_ = default_scan_info();
    // Both cases ask for duplex, so the wrapper flips the side from page to page; only what the
    // source reports about each page differs.
    info_.Duplex = 1;
    Script script = ScannerScript();
    script.capabilities[CAP_DUPLEXENABLED].items = {1};
    script.page.length = 10;
    script.pages = 4;
    script.duplex = c.source_duplex;
    script.end_of_job = 0x55;
    auto wrap = Started(script);
    for (std::size_t page = 0; page < c.sides.size(); ++page) {
      // Started has already started page 0.
      if (page > 0) {
        ASSERT_EQ(wrap->Start(info_), JLHARDWARE_STATUS_OK);
      }
      EXPECT_EQ(info_.ActiveSide, c.sides[page]) << "page " << page;
      EXPECT_EQ(info_.PagesScanned, static_cast<std::int32_t>(page + 1));
      ASSERT_TRUE(ReadPage(*wrap).ended);
      ASSERT_EQ(wrap->Finish(info_), JLHARDWARE_STATUS_OK);
      bool last = page + 1 == c.sides.size();
      // Finish leaves 1 in Value when the batch is over and 0 while pages remain, and the feeder
      // status below follows the same line.
      EXPECT_EQ(info_.Value, last ? 1 : 0);
      EXPECT_EQ(info_.Endorser, 0x55);
      EXPECT_EQ(wrap->GetADFStatus(), last ? JLHARDWARE_STATUS_ADF_EMPTY : JLHARDWARE_STATUS_ADF_PAGE);
    }
    auto calls = Source().Calls();
    // The source is enabled once for the four pages and disabled after the last; enabling it per
    // page would break the batch apart.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), testds::CallRecord{DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS}), 1);
    EXPECT_EQ(calls.back(), (testds::CallRecord{DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS}));
    EXPECT_EQ(Source().PrivateMessages().front(), (std::pair<TW_UINT16, TW_UINT32>{MSG_DS_UI_SCANDIRECTION, 0}));
  }
}

TEST_F(Transfer, ThePageWaitEndsOnEveryKindOfAnnouncement) {
  // One way for the wait in Start to end. meanwhile runs on a helper thread, post_message puts a
  // message in this thread's queue before Start, and expected is what Start returns.
  struct Case {
    const char* name;
    std::function<void(Script&)> script;
    std::function<void(testds::Control&)> meanwhile;  // on another thread during Start
    bool post_message;
    std::uint32_t idle_limit;
    _JLSTATUS expected;
  };
  // Waits until the enable shows up in the source's call log, so that the announcement cannot come
  // before it. The loop is bounded; if the enable never appears it announces anyway and the
  // expectations decide.
  auto announce_after_enable = [](testds::Control& source) {
    const testds::CallRecord enable{DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS};
    for (int i = 0; i < 100000; ++i) {
      auto calls = source.Calls();
      if (std::find(calls.begin(), calls.end(), enable) != calls.end()) break;
      std::this_thread::yield();
    }
    source.Announce(MSG_XFERREADY);
  };
  // Only the last case has a short limit. In the others a wait that missed its event would run for
  // the full patient limit and return a cancel.
  const Case cases[] = {
      {"during the enable", [](Script& s) { s.announce = Announcement::kDuringEnable; }, {}, false, kPatientMs,
       JLHARDWARE_STATUS_OK},
      {"from the source's thread", [](Script& s) { s.announce = Announcement::kFromThread; }, {}, false, kPatientMs,
       JLHARDWARE_STATUS_OK},
      {"after the enable returned", {}, announce_after_enable, false, kPatientMs, JLHARDWARE_STATUS_OK},
      {"in answer to a message", [](Script& s) { s.event_message = MSG_XFERREADY; }, {}, true, kPatientMs,
       JLHARDWARE_STATUS_OK},
      {"a close request", [](Script& s) { s.announce = Announcement::kCloseRequest; }, {}, false, kPatientMs,
       JLHARDWARE_STATUS_USERCANCEL},
      {"a close request in answer to a message", [](Script& s) { s.event_message = MSG_CLOSEDSREQ; }, {}, true,
       kPatientMs, JLHARDWARE_STATUS_USERCANCEL},
      {"a source failing the message it is handed",
       [](Script& s) { s.faults.push_back({DAT_EVENT, MSG_PROCESSEVENT, 0, Fault::Kind::kFail, TWCC_PAPERJAM}); }, {},
       true, kPatientMs, JLHARDWARE_STATUS_PAPERJAM},
      {"never (the idle limit injected)", {}, {}, false, 30, JLHARDWARE_STATUS_USERCANCEL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    info_ = default_scan_info();
    Script script = ScannerScript();
    if (c.script) c.script(script);
    // Opened and not Started, which would add an announcement during the enable to the scripts
    // that have none and so defeat the "never" case.
    auto wrap = Opened(script);
    wrap->SetPageIdleLimit(c.idle_limit);
    ASSERT_EQ(wrap->Config(info_), JLHARDWARE_STATUS_OK);
    // A thread has to have a message queue before anything can be posted to it.
    platform::ensure_message_queue();
    if (c.post_message) {
      ASSERT_EQ(platform::post_thread_message(platform::message_thread_id(), platform::kWmUser + 1, 0, 0),
                platform::kErrorSuccess);
    }
    std::thread helper;
    // Started before Start, which blocks this thread until the wait is over. std::ref hands over
    // the one source the wrapper talks to, not a copy.
    if (c.meanwhile) helper = std::thread(c.meanwhile, std::ref(Source()));
    EXPECT_EQ(wrap->Start(info_), c.expected);
    if (helper.joinable()) helper.join();
    Source().JoinAnnouncer();
    platform::Message left;
    // Empties the queue once both announcing threads are done, so a leftover message cannot end
    // the wait of the next case.
    while (platform::peek_message(left, platform::PeekRemove::kRemove)) {
    }
    if (c.expected == JLHARDWARE_STATUS_OK) {
      EXPECT_TRUE(ReadPage(*wrap).ended);
    } else {
      // The source was disabled again and a batch is not under way.
      EXPECT_EQ(Source().Calls().back(), (testds::CallRecord{DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS}));
      // State 4 in TWAIN's numbering: the source is open but not enabled.
      EXPECT_EQ(SessionTable::Instance().Find(wrap->session_key())->state(), 4);
    }
  }
}

TEST_F(Transfer, ThePageWaitEndsAtItsLimitUnderAStreamOfMessages) {
  // A timer or spinner of the application's thread: a message every
  // millisecond for as long as the wait lasts.
  auto wrap = Opened();
  // Messages arrive about every millisecond, far faster than this limit. A wait that began its
  // count anew with each message would never end.
  wrap->SetPageIdleLimit(200);
  ASSERT_EQ(wrap->Config(info_), JLHARDWARE_STATUS_OK);
  platform::ensure_message_queue();
  // Taken here, on the thread that will wait, and not inside the spinner.
  const std::uint32_t thread = platform::message_thread_id();
  std::atomic<bool> stop{false};
  std::thread spinner([&] {
    while (!stop) {
      platform::post_thread_message(thread, platform::kWmUser + 7, 0, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const _JLSTATUS started = wrap->Start(info_);
  // The spinner is stopped and joined before the queue is emptied, or it could post again
  // afterwards.
  stop = true;
  spinner.join();
  platform::Message left;
  while (platform::peek_message(left, platform::PeekRemove::kRemove)) {
  }
  EXPECT_EQ(started, JLHARDWARE_STATUS_USERCANCEL);
  // The messages did reach the source while it waited.
  auto calls = Source().Calls();
  EXPECT_GT(std::count(calls.begin(), calls.end(), testds::CallRecord{DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT}), 1);
  EXPECT_EQ(calls.back(), (testds::CallRecord{DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS}));
}

TEST_F(Transfer, ASourceHungInACallReleasesTheScanAtItsDeadline) {
  struct Case {
    const char* name;
    Fault fault;
    _JLSTATUS start;
  };
  // The trailing 2 in the first fault lets two blocks through before the hang, which is why two
  // are counted below. The second hangs before a page exists, so Start itself fails.
  const Case cases[] = {
      {"inside a block of the page", {DAT_IMAGEMEMXFER, MSG_GET, 0, Fault::Kind::kHang, 0, 0, -1, 2},
       JLHARDWARE_STATUS_OK},
      {"inside the enable", {DAT_USERINTERFACE, MSG_ENABLEDS, 0, Fault::Kind::kHang}, JLHARDWARE_STATUS_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    info_ = default_scan_info();
    Script script = ScannerScript();
    script.announce = Announcement::kDuringEnable;
    script.faults.push_back(c.fault);
    Source().Reset(script);
    // Built by hand because the deadline is set before Initialize opens the source. At 300 ms it
    // runs out long before the patient idle limit, so it must be the deadline that frees the scan.
    auto wrap = std::make_unique<CTWAINwrapOver>();
    wrap->SetSourceDeadline(std::chrono::milliseconds(300));
    wrap->SetPageIdleLimit(kPatientMs);
    ASSERT_EQ(wrap->Initialize(info_, kSourcePath), JLHARDWARE_STATUS_OK);
    ASSERT_EQ(wrap->Config(info_), JLHARDWARE_STATUS_OK);
    ASSERT_EQ(wrap->Start(info_), c.start);
    if (c.start == JLHARDWARE_STATUS_OK) {
      PageRead read = ReadPage(*wrap);
      EXPECT_EQ(read.status, JLHARDWARE_STATUS_FAIL);
      EXPECT_FALSE(read.ended);
      EXPECT_EQ(read.blocks.size(), 2u);
      // The lost source is not called again: the batch ends at once.
      EXPECT_EQ(wrap->Finish(info_), JLHARDWARE_STATUS_FAIL);
      EXPECT_EQ(info_.Value, 0);
    }
    // Uninitialize has to succeed and drop the session without a single call to the source, which
    // is still stuck in the earlier one.
    const std::size_t calls = Source().Calls().size();
    EXPECT_EQ(wrap->Uninitialize(info_), JLHARDWARE_STATUS_OK);
    EXPECT_EQ(Source().Calls().size(), calls);
    EXPECT_EQ(wrap->session_key(), 0);
    // Once the source returns, the next scan opens it afresh and reads a page.
    Source().ReleaseHung();
    // Reset takes the same script again, so the fault is removed first or the new scan would hang
    // as well.
    script.faults.clear();
    Source().Reset(script);
    info_ = default_scan_info();
    ASSERT_EQ(wrap->Initialize(info_, kSourcePath), JLHARDWARE_STATUS_OK);
    ASSERT_EQ(wrap->Config(info_), JLHARDWARE_STATUS_OK);
    ASSERT_EQ(wrap->Start(info_), JLHARDWARE_STATUS_OK);
    EXPECT_TRUE(ReadPage(*wrap).ended);
  }
}

TEST_F(Transfer, ACloseRequestDuringABatchEndsItCleanly) {
  struct Case {
    const char* name;
    bool mid_page;  // else between two pages
  };
  const Case cases[] = {{"during a page", true}, {"between two pages", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    info_ = default_scan_info();
    Script script = ScannerScript();
    // Three pages, so that some are still pending when the request comes in.
    script.pages = 3;
    auto wrap = Started(script);
    std::vector<std::uint8_t> buffer(kBuffer);
    _JLSTATUS status = JLHARDWARE_STATUS_OK;
    bool end = false;
    // One block is taken in both cases, so the page is truly under way; ReadPage in the second
    // branch only collects the rest.
    ASSERT_GT(wrap->Read(info_, buffer.data(), kBuffer, status, end), 0u);
    if (c.mid_page) {
      // The source gets its answer at once, but the wrapper acts on the request at the next Read,
      // or at the next Start when no page is open.
      ASSERT_EQ(Source().Announce(MSG_CLOSEDSREQ), TWRC_SUCCESS);
      EXPECT_EQ(wrap->Read(info_, buffer.data(), kBuffer, status, end), 0u);
      EXPECT_EQ(status, JLHARDWARE_STATUS_USERCANCEL);
      EXPECT_EQ(wrap->Finish(info_), JLHARDWARE_STATUS_USERCANCEL);
      EXPECT_EQ(info_.Value, 0);
    } else {
      EXPECT_TRUE(ReadPage(*wrap).ended);
      ASSERT_EQ(wrap->Finish(info_), JLHARDWARE_STATUS_OK);
      // Makes sure a page is still waiting; without one the Start below would not be testing an
      // interrupted batch.
      ASSERT_EQ(wrap->GetADFStatus(), JLHARDWARE_STATUS_ADF_PAGE);
      ASSERT_EQ(Source().Announce(MSG_CLOSEDSREQ), TWRC_SUCCESS);
      EXPECT_EQ(wrap->Start(info_), JLHARDWARE_STATUS_USERCANCEL);
    }
    // Pending pages dropped, the source disabled, no batch under way.
    auto calls = Source().Calls();
    // Guards the index below, which would wrap around on a shorter log.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2], (testds::CallRecord{DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET}));
    EXPECT_EQ(calls.back(), (testds::CallRecord{DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS}));
    EXPECT_EQ(wrap->GetADFStatus(), JLHARDWARE_STATUS_ADF_EMPTY);
    EXPECT_EQ(SessionTable::Instance().Find(wrap->session_key())->state(), 4);
    // The next batch starts afresh.
    EXPECT_EQ(wrap->Start(info_), JLHARDWARE_STATUS_OK);
    EXPECT_TRUE(ReadPage(*wrap).ended);
  }
}

TEST_F(Transfer, QuitEndsTheWaitAsACancelAndStaysQueued) {
  auto wrap = Opened();
  wrap->SetPageIdleLimit(kPatientMs);
  ASSERT_EQ(wrap->Config(info_), JLHARDWARE_STATUS_OK);
  platform::ensure_message_queue();
  // The 3 is an exit code chosen to be recognised again below.
  ASSERT_EQ(platform::post_thread_message(platform::message_thread_id(), platform::kWmQuit, 3, 0),
            platform::kErrorSuccess);
  EXPECT_EQ(wrap->Start(info_), JLHARDWARE_STATUS_USERCANCEL);
  platform::Message message;
  // The quit message belongs to the application's own message loop, so the wait must leave it in
  // the queue with its code unchanged; swallowing it would keep the application from ending.
  ASSERT_TRUE(platform::peek_message(message, platform::PeekRemove::kRemove));
  EXPECT_EQ(message.message, platform::kWmQuit);
  EXPECT_EQ(message.wparam, 3u);
}

TEST_F(Transfer, AStartAfterAFailedEnableEnablesAgain) {
  Script script = ScannerScript();
  // The trailing 1 lets the fault strike a single time, so the second enable goes through.
  script.faults.push_back({DAT_USERINTERFACE, MSG_ENABLEDS, 0, Fault::Kind::kFail, TWCC_PAPERJAM, 0, 1});
  info_ = default_scan_info();
  script.announce = Announcement::kDuringEnable;
  auto wrap = Opened(script);
  wrap->SetPageIdleLimit(kPatientMs);
  ASSERT_EQ(wrap->Config(info_), JLHARDWARE_STATUS_OK);
  EXPECT_EQ(wrap->Start(info_), JLHARDWARE_STATUS_PAPERJAM);
  // Succeeds only if the failed enable left no batch marked as running; otherwise Start would skip
  // the enable and wait for a page.
  EXPECT_EQ(wrap->Start(info_), JLHARDWARE_STATUS_OK);
  EXPECT_TRUE(ReadPage(*wrap).ended);
}

TEST_F(Transfer, BadCallsGetAClearStatusAndTouchNothing) {
  struct Case {
    const char* name;
    std::function<void(_JLSCANINFO&)> spoil;
    std::int32_t size;
    bool null_buffer;
  };
  // Bad sizes, buffers and row lengths. The last is one byte short of the 320-byte row, and as
  // blocks hold whole rows nothing can be delivered.
  const Case cases[] = {
      {"size 0", {}, 0, false},
      {"negative size", {}, -64000, false},
      {"smallest size", {}, INT32_MIN, false},
      {"no buffer", {}, kBuffer, true},
      {"no row length", [](_JLSCANINFO& i) { i.WidthBytes = 0; }, kBuffer, false},
      {"negative row length", [](_JLSCANINFO& i) { i.WidthBytes = -320; }, kBuffer, false},
      {"a buffer smaller than one row", {}, 319, false},
  };
  auto wrap = Started(ScannerScript());
  for (const Case& c : cases) {
    // A copy is spoiled, because info_ is needed intact to read the page after the loop.
    _JLSCANINFO info = info_;
    if (c.spoil) c.spoil(info);
    // At least one byte: a negative size would turn into a huge allocation, and an empty vector
    // may give a null pointer, which is a case of its own.
    std::vector<std::uint8_t> buffer(std::max(c.size, 1));
    std::size_t calls = Source().Calls().size();
    // Starts as OK, so the failure checked below must have been written by Read.
    _JLSTATUS status = JLHARDWARE_STATUS_OK;
    bool end = false;
    EXPECT_EQ(wrap->Read(info, c.null_buffer ? nullptr : buffer.data(), c.size, status, end), 0u) << c.name;
    EXPECT_EQ(status, JLHARDWARE_STATUS_FAIL) << c.name;
    EXPECT_FALSE(end) << c.name;
    EXPECT_EQ(Source().Calls().size(), calls) << c.name;
  }
  // The page itself is still there to read.
  EXPECT_TRUE(ReadPage(*wrap).ended);

  // A wrapper that was never initialized: its calls fail, except CancelScan, which succeeds
  // because there is nothing to end.
  CTWAINwrap closed;
  std::vector<std::uint8_t> buffer(kBuffer);
  _JLSTATUS status = JLHARDWARE_STATUS_OK;
  bool end = false;
  EXPECT_EQ(closed.Read(info_, buffer.data(), kBuffer, status, end), 0u);
  EXPECT_EQ(status, JLHARDWARE_STATUS_FAIL);
  EXPECT_EQ(closed.Start(info_), JLHARDWARE_STATUS_FAIL);
  EXPECT_EQ(closed.Finish(info_), JLHARDWARE_STATUS_FAIL);
  EXPECT_EQ(closed.GetADFStatus(), JLHARDWARE_STATUS_FAIL);
  EXPECT_EQ(closed.CancelScan(), JLHARDWARE_STATUS_OK);
}

TEST_F(Transfer, MalformedPagesFromTheSourceAreRefused) {
  struct Case {
    const char* name;
    std::function<void(PageScript&)> spoil;
  };
  // INT32_MAX pixels of 6 bytes make a row of nearly 12.9 billion bytes, which would wrap in 32
  // bits. The 30000-bit depth does not: 2550 such pixels take about 9.6 million bytes, so the
  // depth needs a check of its own.
  const Case cases[] = {
      {"no width", [](PageScript& p) { p.width = 0; }},
      {"negative width", [](PageScript& p) { p.width = -2550; }},
      {"no bits", [](PageScript& p) { p.bits_per_pixel = 0; }},
      {"negative bits", [](PageScript& p) { p.bits_per_pixel = -24; }},
      {"absurd bits", [](PageScript& p) { p.bits_per_pixel = 30000; }},
      {"rows beyond 32 bits", [](PageScript& p) {
         p.width = INT32_MAX;
         p.bits_per_pixel = 48;
       }},
      {"no length", [](PageScript& p) { p.length = 0; }},
      {"negative length", [](PageScript& p) { p.length = -5; }},
  };
  for (const Case& c : cases) {
    info_ = default_scan_info();
    Script script = ScannerScript();
    c.spoil(script.page);
    // Start is expected to fail here, and a refused page must not leave its half-computed row
    // length in the record.
    auto wrap = Started(script, JLHARDWARE_STATUS_FAIL);
    EXPECT_EQ(info_.WidthBytes, 216) << c.name;  // as Config left it
  }
}

TEST_F(Transfer, SourcesFailingMidPageEndTheReadWithAClearStatus) {
  struct Case {
    const char* name;
    Fault fault;
    std::function<void(Script&)> script;
    _JLSTATUS expected;
  };
  // The trailing 3 lets three blocks through, so these faults strike in the middle of a page.
  // Source rows of 100 bytes cannot hold the pixels of a 320-byte row, unlike the unpadded rows
  // accepted earlier, where only padding was absent.
  const Case cases[] = {
      {"a jam", {DAT_IMAGEMEMXFER, MSG_GET, 0, Fault::Kind::kFail, TWCC_PAPERJAM, 0, -1, 3}, {},
       JLHARDWARE_STATUS_PAPERJAM},
      {"an exception", {DAT_IMAGEMEMXFER, MSG_GET, 0, Fault::Kind::kThrow, 0, 0, -1, 3}, {}, JLHARDWARE_STATUS_FAIL},
      {"a cancel", {DAT_IMAGEMEMXFER, MSG_GET, 0, Fault::Kind::kAnswer, 0, TWRC_CANCEL, -1, 3}, {},
       JLHARDWARE_STATUS_USERCANCEL},
      {"a block that brings nothing", {DAT_IMAGEMEMXFER, MSG_GET, 0, Fault::Kind::kAnswer, 0, TWRC_SUCCESS, -1, 3},
       {}, JLHARDWARE_STATUS_FAIL},
      {"a block claiming more than it was given", {}, [](Script& s) { s.bytes_written = 0x7FFFFFFF; },
       JLHARDWARE_STATUS_FAIL},
      {"rows shorter than their pixels", {}, [](Script& s) { s.page.bytes_per_row = 100; }, JLHARDWARE_STATUS_FAIL},
  };
  for (const Case& c : cases) {
    info_ = default_scan_info();
    Script script = ScannerScript();
    // A case without a fault leaves dat at 0 and misbehaves through its script instead.
    if (c.fault.dat != 0) script.faults.push_back(c.fault);
    if (c.script) c.script(script);
    auto wrap = Started(script);
    PageRead read = ReadPage(*wrap);
    EXPECT_EQ(read.status, c.expected) << c.name;
    EXPECT_FALSE(read.ended) << c.name;
    // The batch can still be ended, and ends without claiming success.
    EXPECT_EQ(wrap->Finish(info_), JLHARDWARE_STATUS_OK) << c.name;
    EXPECT_EQ(info_.Value, 0) << c.name;
  }
}

TEST_F(Transfer, CancelEndsTheBatchAtAnyPoint) {
  Script script = ScannerScript();
  script.pages = 3;
  auto wrap = Started(script);
  // Cancelled right after Start, before any block has been read, so the first page is still open
  // in the source.
  EXPECT_EQ(wrap->CancelScan(), JLHARDWARE_STATUS_OK);
  EXPECT_EQ(wrap->GetADFStatus(), JLHARDWARE_STATUS_ADF_EMPTY);
  auto calls = Source().Calls();
  ASSERT_GE(calls.size(), 3u);
  // The order follows the TWAIN states downwards: end the current transfer, drop the pending
  // pages, then disable the source. A source may refuse these steps in another order.
  EXPECT_EQ(calls[calls.size() - 3], (testds::CallRecord{DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER}));
  EXPECT_EQ(calls[calls.size() - 2], (testds::CallRecord{DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET}));
  EXPECT_EQ(calls.back(), (testds::CallRecord{DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS}));
}

TEST_F(Transfer, FeederStatusOutsideABatchIsReadFromTheSource) {
  struct Case {
    std::uint32_t enabled;
    std::uint32_t loaded;
    _JLSTATUS expected;
  };
  // With the feeder off, the loaded value does not count and a page is reported; with it on, the
  // loaded value decides.
  const Case cases[] = {
      {0, 0, JLHARDWARE_STATUS_ADF_PAGE},
      {1, 0, JLHARDWARE_STATUS_ADF_EMPTY},
      {1, 1, JLHARDWARE_STATUS_ADF_PAGE},
  };
  for (const Case& c : cases) {
    Script script = ScannerScript();
    script.capabilities[CAP_FEEDERENABLED].item_type = TWTY_BOOL;
    script.capabilities[CAP_FEEDERENABLED].items = {c.enabled};
    script.capabilities[CAP_FEEDERLOADED].items = {c.loaded};
    // The source refuses to have its feeder switched, so opening the wrapper cannot overwrite the
    // scripted value before it is read.
    script.faults.push_back({DAT_CAPABILITY, MSG_SET, CAP_FEEDERENABLED, Fault::Kind::kFail, TWCC_BADVALUE});
    auto wrap = Opened(script);
    EXPECT_EQ(wrap->GetADFStatus(), c.expected) << c.enabled << c.loaded;
  }
}

}  // namespace
