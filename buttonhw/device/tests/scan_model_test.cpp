// The scan model's tables over a scripted wrapper: statuses as HRESULTs, the
// page-end latch, Config's derivations, and callers passing bad sizes,
// null records or commands before INITIALIZE.
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "buttonhw/device/jl4_mrv_hal.h"
#include "buttonhw/records/scan_info_buffers.h"

namespace {

using platform::E_FAIL;
using platform::E_INVALIDARG;
using platform::E_POINTER;
using platform::HRESULT;
using platform::S_OK;

// One Read's answer.
struct Block {
  // Returned as the byte count only; Read writes nothing into the caller's buffer.
  std::uint32_t bytes;
  _JLSTATUS status;
  bool end_of_page;
};

// Plays the source behind the scan model. The status fields are returned as they stand, blocks is
// consumed one entry per Read, and reads and configured record what actually reached the source,
// so a test can prove that a call was held back.
class ScriptedWrap : public CTWAINwrap {
 public:
  _JLSTATUS config = JLHARDWARE_STATUS_OK;
  _JLSTATUS start = JLHARDWARE_STATUS_OK;
  _JLSTATUS finish = JLHARDWARE_STATUS_OK;
  std::deque<Block> blocks;
  // Counts calls made after blocks has run out as well.
  int reads = 0;
  _JLSCANINFO configured{};

  _JLSTATUS Config(_JLSCANINFO& info) override {
    // The record is copied whatever status is returned, so the derived fields can be checked as
    // the source received them.
    configured = info;
    return config;
  }
  _JLSTATUS Start(_JLSCANINFO&) override { return start; }
  std::uint32_t Read(_JLSCANINFO&, void*, std::int32_t, _JLSTATUS& status, bool& end_of_page) override {
    ++reads;
    // With no block left, Read answers an end of page without data, so a test need not script the
    // last empty read.
    if (blocks.empty()) {
      status = JLHARDWARE_STATUS_OK;
      end_of_page = true;
      return 0;
    }
    Block block = blocks.front();
    blocks.pop_front();
    status = block.status;
    end_of_page = block.end_of_page;
    return block.bytes;
  }
  _JLSTATUS Finish(_JLSCANINFO&) override { return finish; }
};

// A scan model with no devices and no real waiting, opened up so that tests can plant the wrapper
// and see the latch.
class Model : public CJL4MRVHAL {
 public:
  Model() {
    m_DefaultInfo = default_scan_info();
    SetDeviceLister([] { return std::vector<ImagingDevice>{}; });
    SetSleeper([](std::uint32_t) {});
  }
  ScriptedWrap& Wrap() {
    // The first call plants the scripted wrapper. A Model on which Wrap was not called has none,
    // which is the state the ScanModelCommands tests rely on. The cast below holds only while the
    // wrapper in m_pWrap is the one made here.
    if (!m_pWrap) m_pWrap = std::make_unique<ScriptedWrap>();
    return static_cast<ScriptedWrap&>(*m_pWrap);
  }
  bool latched() const { return m_bPageEndLatch; }
};

class ScanModel : public ::testing::Test {
 protected:
  // Planting the wrapper stands in for INITIALIZE, so the tests can start with CONFIG, START or
  // SCAN.
  void SetUp() override { model_.Wrap(); }
  // Each command gets the same info_, so what one command changes in the record is there for the
  // next, as with a real caller. The buffer is 4096 bytes, and written may be left out when the
  // test doesn't look at it.
  HRESULT Scan(_JLSCANCOMMAND cmd, std::int32_t* written = nullptr) {
    std::int32_t ignored = 0;
    return model_.Scan(cmd, &info_, static_cast<std::int32_t>(buffer_.size()), buffer_.data(),
                       written != nullptr ? written : &ignored);
  }
  Model model_;
  _JLSCANINFO info_ = default_scan_info();
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(4096);
};

// CONFIG reports twice: the source's status goes bit for bit into written, while the HRESULT only
// tells failure from success. A lamp warming up is therefore S_OK with its status in written, and
// a paper jam is E_FAIL.
TEST_F(ScanModel, ConfigStatusesGoToWrittenAndOnlyRealErrorsFail) {
  struct Case {
    _JLSTATUS status;
    HRESULT hr;
  } cases[] = {
      {JLHARDWARE_STATUS_OK, S_OK},
      {JLHARDWARE_STATUS_LAMPWARMUP, S_OK},
      {JLHARDWARE_STATUS_PAPERJAM, E_FAIL},
      {JLHARDWARE_STATUS_ADF_PAGE, S_OK},
  };
  for (const Case& c : cases) {
    model_.Wrap().config = c.status;
    std::int32_t written = -1;
    EXPECT_EQ(Scan(JLSCAN_CONFIG, &written), c.hr) << std::hex << c.status;
    EXPECT_EQ(static_cast<std::uint32_t>(written), c.status);
  }
}

// Width is the window's third number less its first, and height the fourth less the second: {10,
// 20, 110, 70} gives 100 by 50. Row bytes round up to whole bytes, so 2550 pixels at 1 bit are
// 318.75 and become 319, and 3 pixels at 24 bits are 9. GREY16 is expected at 1 bit per pixel, so
// 9 pixels take 2 bytes.
TEST_F(ScanModel, ConfigDerivesTheRowGeometryFromTheWindow) {
  struct Case {
    _JLSCANMODE type;
    _JLSCANWINDOW window;
    std::int32_t pixels, lines, bits, bytes;
  } cases[] = {
      {JLSCANMODE_BITONAL, {0, 0, 2550, 3300}, 2550, 3300, 1, 319},
      {JLSCANMODE_GREY, {10, 20, 110, 70}, 100, 50, 8, 100},
      {JLSCANMODE_COLOR, {1, 0, 4, 1}, 3, 1, 24, 9},
      {JLSCANMODE_GREY16, {0, 0, 9, 9}, 9, 9, 1, 2},
  };
  for (const Case& c : cases) {
    info_.DataType = c.type;
    info_.Window = c.window;
    // A count other than 0 shows that CONFIG resets it, and the check on the source's copy shows
    // that the reset comes before the source is called.
    info_.PagesScanned = 7;
    ASSERT_EQ(Scan(JLSCAN_CONFIG), S_OK);
    const _JLSCANINFO& seen = model_.Wrap().configured;
    EXPECT_EQ(seen.WidthPixels, c.pixels);
    EXPECT_EQ(seen.Lines, c.lines);
    EXPECT_EQ(seen.PixelBits, c.bits);
    EXPECT_EQ(seen.WidthBytes, c.bytes);
    EXPECT_EQ(seen.PagesScanned, 0);
  }
  // Windows that are empty, inverted or too wide for a row never reach the source.
  const _JLSCANWINDOW bad[] = {{0, 0, 0, 10}, {10, 10, 5, 20}, {INT32_MIN, 0, INT32_MAX, 10}, {0, INT32_MIN, 10, INT32_MAX}};
  // {10, 10, 5, 20} is -5 wide. The last two windows span 4294967295 columns or lines, which a
  // 32-bit subtraction can't hold, so they also check that the size is worked out without
  // overflow.
  for (const _JLSCANWINDOW& window : bad) {
    info_.DataType = JLSCANMODE_COLOR;
    info_.Window = window;
    // Clearing the copy first makes a WidthPixels of 0 below the proof that the source's Config
    // was not called.
    model_.Wrap().configured = {};
    std::int32_t written = 0;
    EXPECT_EQ(Scan(JLSCAN_CONFIG, &written), E_FAIL);
    EXPECT_EQ(static_cast<std::uint32_t>(written), JLHARDWARE_STATUS_FAIL);
    EXPECT_EQ(model_.Wrap().configured.WidthPixels, 0);
  }
}

TEST_F(ScanModel, APageThatEndsWithDataGivesOneMoreEmptyRead) {
  // START delivers data itself: it takes the 4000-byte block, and the first SCAN gets the 1000
  // bytes that also end the page.
  model_.Wrap().blocks = {{4000, JLHARDWARE_STATUS_OK, false}, {1000, JLHARDWARE_STATUS_OK, true}};
  std::int32_t written = 0;
  ASSERT_EQ(Scan(JLSCAN_START, &written), S_OK);
  EXPECT_EQ(written, 4000);
  ASSERT_EQ(Scan(JLSCAN_SCAN, &written), S_OK);
  EXPECT_EQ(written, 1000);
  EXPECT_TRUE(model_.latched());
  const int reads = model_.Wrap().reads;
  ASSERT_EQ(Scan(JLSCAN_SCAN, &written), S_OK);
  EXPECT_EQ(written, 0);
  EXPECT_EQ(model_.Wrap().reads, reads) << "the latch answers without the source";
  ASSERT_EQ(Scan(JLSCAN_FINISH, &written), S_OK);
  EXPECT_EQ(written, 0);
  EXPECT_EQ(info_.LinesScanned, 0);
  // Start clears a latch left over.
  model_.Wrap().blocks = {{10, JLHARDWARE_STATUS_OK, true}};
  ASSERT_EQ(Scan(JLSCAN_START, &written), S_OK);
  ASSERT_TRUE(model_.latched());
  ASSERT_EQ(Scan(JLSCAN_START, &written), S_OK);
  // Each START made one read. Had the latch survived the second START, that call would have been
  // answered without the source and the count would be one lower.
  EXPECT_EQ(model_.Wrap().reads, reads + 2);
}

// Unlike CONFIG, which turns errors into E_FAIL, START, SCAN and FINISH return the error status
// itself as the HRESULT.
TEST_F(ScanModel, ErrorStatusesAreTheHResultsAndSkewIsCarriedIntoFinish) {
  std::int32_t written = 0;
  model_.Wrap().start = JLHARDWARE_STATUS_NODOCPRESENT;
  EXPECT_EQ(Scan(JLSCAN_START, &written), static_cast<HRESULT>(JLHARDWARE_STATUS_NODOCPRESENT));
  model_.Wrap().start = JLHARDWARE_STATUS_OK;
  // The source's Start succeeds here; the skew comes from the read that START makes after it.
  model_.Wrap().blocks = {{0, JLHARDWARE_STATUS_DOCSKEW, false}};
  EXPECT_EQ(Scan(JLSCAN_START, &written), static_cast<HRESULT>(JLHARDWARE_STATUS_DOCSKEW));
  model_.Wrap().finish = JLHARDWARE_STATUS_PAPERJAM;
  // The remembered skew wins over the paper jam that the source's Finish reports.
  EXPECT_EQ(Scan(JLSCAN_FINISH, &written), static_cast<HRESULT>(JLHARDWARE_STATUS_DOCSKEW));
  // A new Config forgets the skew.
  ASSERT_EQ(Scan(JLSCAN_CONFIG), S_OK);
  // The scripted finish status is still the paper jam, and with the skew forgotten it comes
  // through.
  EXPECT_EQ(Scan(JLSCAN_FINISH, &written), static_cast<HRESULT>(JLHARDWARE_STATUS_PAPERJAM));
  // The back side is no error.
  model_.Wrap().blocks = {{8, JLHARDWARE_STATUS_BACKSIDE, false}};
  EXPECT_EQ(Scan(JLSCAN_SCAN, &written), S_OK);
  EXPECT_EQ(written, 8);
  // Other commands answer S_OK and leave written alone.
  written = 1234;
  EXPECT_EQ(Scan(JLSCAN_CALIBRATE, &written), S_OK);
  EXPECT_EQ(written, 1234);
}

// A refused call must leave no trace: written keeps its 77 and the source sees no read, even
// though a block is waiting.
TEST_F(ScanModel, BadBuffersAndNullRecordsAreRefusedBeforeTheSourceIsAsked) {
  model_.Wrap().blocks = {{100, JLHARDWARE_STATUS_OK, false}};
  std::int32_t written = 77;
  for (std::int32_t size : {0, -1, INT32_MIN}) {
    EXPECT_EQ(model_.Scan(JLSCAN_SCAN, &info_, size, buffer_.data(), &written), E_INVALIDARG) << size;
    EXPECT_EQ(model_.Scan(JLSCAN_START, &info_, size, buffer_.data(), &written), E_INVALIDARG) << size;
  }
  EXPECT_EQ(model_.Scan(JLSCAN_SCAN, &info_, 100, nullptr, &written), E_INVALIDARG);
  EXPECT_EQ(model_.Scan(JLSCAN_SCAN, nullptr, 100, buffer_.data(), &written), E_POINTER);
  EXPECT_EQ(model_.Scan(JLSCAN_SCAN, &info_, 100, buffer_.data(), nullptr), E_POINTER);
  // The null record decides the answer, even with a size of 0 and no buffer.
  EXPECT_EQ(model_.Scan(JLSCAN_CONFIG, nullptr, 0, nullptr, &written), E_POINTER);
  EXPECT_EQ(written, 77);
  EXPECT_EQ(model_.Wrap().reads, 0);
  EXPECT_EQ(model_.ScanCommand(JLSCAN_GETMINWIDTH, &info_, nullptr), E_POINTER);
  // Starting from OK, the FAIL below must have been stored by the call. A null record is reported
  // through the status with S_OK, whereas a null status pointer, having nowhere to report to,
  // gives E_POINTER.
  _JLSTATUS status = JLHARDWARE_STATUS_OK;
  EXPECT_EQ(model_.ScanCommand(JLSCAN_GETMINWIDTH, nullptr, &status), S_OK);
  EXPECT_EQ(status, JLHARDWARE_STATUS_FAIL);
  EXPECT_EQ(model_.ScanCommand(JLSCAN_INITIALIZE, nullptr, &status), S_OK);
  EXPECT_EQ(status, JLHARDWARE_STATUS_FAIL);
}

// Wrap is not called on this model, so there is no source. Fixed answers still work, while
// commands that need the source put FAIL into the status.
TEST(ScanModelCommands, AnswersAndCommandsBeforeInitializeAreRefused) {
  Model model;
  _JLSCANINFO info = default_scan_info();
  auto command = [&](_JLSCANCOMMAND cmd, std::int32_t value = 0) {
    info.Value = value;
    // No case expects this value, so a command that leaves the status unwritten fails the test.
    _JLSTATUS status = JLHARDWARE_STATUS_SYSTEMSTART;
    EXPECT_EQ(model.ScanCommand(cmd, &info, &status), S_OK);
    return status;
  };
  struct Case {
    _JLSCANCOMMAND cmd;
    _JLSTATUS status;
    std::int32_t value;
  } cases[] = {
      {JLSCAN_GETMINHEIGHT, JLHARDWARE_STATUS_OK, 250},
      {JLSCAN_GETMINWIDTH, JLHARDWARE_STATUS_OK, 350},
      {JLSCAN_GET_MIN_ADF_LONG_DOC_LIMIT, JLHARDWARE_STATUS_OK, 0},
      {JLSCAN_GET_SCANNER_TYPE, JLHARDWARE_STATUS_OK, 1},
      {JLSCAN_GETBORDERFILLSUPPORT, JLHARDWARE_STATUS_OK, 0},
      {JLSCAN_CALIBRATE, JLHARDWARE_STATUS_OK, 99},
      {JLSCAN_GETADFSTATUS, JLHARDWARE_STATUS_FAIL, 99},
      {JLSCAN_UNINITIALIZE, JLHARDWARE_STATUS_FAIL, 99},
      {JLSCAN_CANCELSCAN, JLHARDWARE_STATUS_FAIL, 99},
  };
  // Each command starts with 99 in Value, so a 99 in the table means the command must leave Value
  // alone. The minimums of 250 and 350 are the base model's, as CDUNE9X_Scanner's constructor sets
  // both to 150.
  for (const Case& c : cases) {
    EXPECT_EQ(command(c.cmd, 99), c.status) << std::hex << c.cmd;
    EXPECT_EQ(info.Value, c.value) << std::hex << c.cmd;
  }
  std::int32_t written = 0;
  std::uint8_t byte = 0;
  // One byte with a real pointer passes the buffer checks, so these refusals come from the missing
  // source.
  EXPECT_EQ(model.Scan(JLSCAN_CONFIG, &info, 1, &byte, &written), E_FAIL);
  EXPECT_EQ(model.Scan(JLSCAN_START, &info, 1, &byte, &written), static_cast<HRESULT>(JLHARDWARE_STATUS_FAIL));
  EXPECT_EQ(model.Scan(JLSCAN_SCAN, &info, 1, &byte, &written), static_cast<HRESULT>(JLHARDWARE_STATUS_FAIL));
}

// Value carries the token of a buffer holding the event's text. "DUPLEX" raises Duplex from 0 to 1
// but keeps a 2, "SIMPLEX" sets it to 0, and the match is case-sensitive. The status is OK in each
// case, even for a token that leads to no text.
TEST(ScanModelCommands, CustomizeEventReadsBoundedTextFromARegisteredBuffer) {
  Model model;
  _JLSCANINFO info = default_scan_info();
  auto customize = [&](std::int32_t token, std::int32_t duplex) {
    info.Duplex = duplex;
    info.Value = token;
    _JLSTATUS status = JLHARDWARE_STATUS_FAIL;
    EXPECT_EQ(model.ScanCommand(JLSCAN_CUSTOMIZE_EVENT, &info, &status), S_OK);
    EXPECT_EQ(status, JLHARDWARE_STATUS_OK);
    return info.Duplex;
  };
  auto text = [](const char* s) {
    std::string t(s);
    // The extra byte takes in the terminating zero, which the unterminated buffer below lacks.
    return std::vector<std::byte>(reinterpret_cast<const std::byte*>(t.c_str()),
                                  reinterpret_cast<const std::byte*>(t.c_str()) + t.size() + 1);
  };
  std::vector<std::byte> duplex = text("DUPLEX"), simplex = text("SIMPLEX"), lower = text("duplex");
  // Sixteen letters and no zero: the reader has to stop at the end of the buffer instead of
  // looking further for a terminator.
  std::vector<std::byte> unterminated(16, std::byte{'D'});
  ScanInfoBuffer d(duplex), s(simplex), l(lower), u(unterminated);
  EXPECT_EQ(customize(d.token(), 0), 1);
  EXPECT_EQ(customize(d.token(), 2), 2);
  EXPECT_EQ(customize(s.token(), 2), 0);
  EXPECT_EQ(customize(l.token(), 0), 0);
  EXPECT_EQ(customize(u.token(), 0), 0);
  // Values not taken from one of the buffers above are answered like unknown text, and Duplex
  // stays 0.
  EXPECT_EQ(customize(0, 0), 0);
  EXPECT_EQ(customize(0x7FFFFFFF, 0), 0);
}

}  // namespace
