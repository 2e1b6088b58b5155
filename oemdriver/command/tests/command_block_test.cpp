// The command blocks each operation builds, byte for byte, and the calls it
// refuses before anything is sent.
#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "oemdriver/command/tests/scripted_io.h"

namespace oem::testing {
namespace {

using Block = std::array<std::uint8_t, 10>;

// Runs command operations on a ScriptedIo and checks the exchanges it records: the command bytes,
// the plain or image form, and the sizes received and sent. Replies and failures are scripted
// through its answers list, and an exchange with nothing scripted succeeds. The table tests build
// a new object for each row so that no state carries over, while the calibration and window tests
// keep one object, because what an earlier command leaves behind is what they check.
struct BlockCase {
  const char* what;
  std::function<bool(ScriptedIo&)> run;
  Block block;
  bool image = false;
  std::size_t receive = 0;
  std::size_t sent = 0;
};

TEST(CommandBlocks, EachOperationFillsItsTemplate) {
  std::array<std::uint8_t, 200> buffer{};
  std::array<std::uint8_t, 79> window{};
  // Bytes a row leaves out are zero, so the comparison still covers all ten. In the READ(10) and
  // SEND(10) rows, bytes 4-5 hold the qualifier and bytes 6-8 the length, high byte first:
  // qualifier 0xF0 with 160 bytes gives 00 F0 00 00 A0. The one-byte read expects 2 both in the
  // block and as the receive size.
  const BlockCase cases[] = {
      {"TEST UNIT READY", [](ScriptedIo& io) { return io.TestUnitReady(); }, {0x00}},
      {"TEST UNIT READY control 1", [](ScriptedIo& io) { return io.TestUnitReady(1); }, {0x00, 0, 0, 0, 0, 1}},
      {"media check", [&](ScriptedIo& io) { return io.MediaCheck(0, 1, buffer.data()); },
       {0x08, 0, 0, 0, 2, 0}, false, 2},
      {"RESERVE UNIT", [](ScriptedIo& io) { return io.ReserveUnit(); }, {0x16}},
      {"RELEASE UNIT 2", [](ScriptedIo& io) { return io.ReleaseUnit(2); }, {0x17, 0, 0, 0, 0, 2}},
      {"SCAN both flags", [](ScriptedIo& io) { return io.Scan(true, true); }, {0x1B, 0, 0, 0, 0, 0xC0}},
      {"SCAN first flag", [](ScriptedIo& io) { return io.Scan(true, false); }, {0x1B, 0, 0, 0, 0, 0x80}},
      {"SCAN second flag", [](ScriptedIo& io) { return io.Scan(false, true); }, {0x1B, 0, 0, 0, 0, 0x40}},
      {"SET WINDOW", [&](ScriptedIo& io) { return io.SetWindow(window.data(), 79); },
       {0x24, 0, 0, 0, 0, 0, 0, 0, 79, 0}, false, 0, 79},
      {"READ(10) NVM", [&](ScriptedIo& io) { return io.Read10Plain(buffer.data(), 128, 0x69); },
       {0x28, 0, 0x69, 0, 0x0A, 0x0D, 0, 0, 0x80, 0}, false, 128},
      {"READ(10) with qualifier and extra byte", [&](ScriptedIo& io) { return io.Read10(buffer.data(), 160, 0x69, 0xF0, 3); },
       {0x28, 0, 0x69, 3, 0x00, 0xF0, 0, 0, 0xA0, 0}, false, 160},
      {"READ(10) of one byte is sent as two", [&](ScriptedIo& io) { return io.Read10Plain(buffer.data(), 1, 0xA0); },
       {0x28, 0, 0xA0, 0, 0x0A, 0x0D, 0, 0, 2, 0}, false, 2},
      {"SEND(10)", [&](ScriptedIo& io) { return io.Send10(buffer.data(), 4, 0x60, 0); },
       {0x2A, 0, 0x60, 0, 0, 0, 0, 0, 4, 0}, false, 0, 4},
      {"SEND(10) reversed qualifier", [&](ScriptedIo& io) { return io.Send10(buffer.data(), 128, 0x8B, 0x0D0A); },
       {0x2A, 0, 0x8B, 0, 0x0D, 0x0A, 0, 0, 0x80, 0}, false, 0, 128},
      {"OBJECT POSITION", [](ScriptedIo& io) { return io.ObjectPosition(5); }, {0x31, 5}},
      {"image READ", [&](ScriptedIo& io) { return io.ImageRead(buffer.data(), 200, 0x00, 0x0A0D, 0); },
       {0x28, 0, 0x00, 0, 0x0A, 0x0D, 0, 0, 200, 0}, true, 200},
      {"REQUEST SENSE", [](ScriptedIo& io) { return io.RequestSense(); }, {0x03, 0, 0, 0, 22}, false, 22},
  };
  for (const BlockCase& c : cases) {
    ScriptedIo io;
    EXPECT_TRUE(c.run(io)) << c.what;
    // Fatal on purpose: the next line indexes the first exchange, which does not exist if the
    // operation sent nothing. More than one exchange is a failure as well.
    ASSERT_EQ(io.exchanges.size(), 1u) << c.what;
    const RecordedExchange& x = io.exchanges[0];
    EXPECT_EQ(Block(x.command), c.block) << c.what;
    EXPECT_EQ(x.image, c.image) << c.what;
    EXPECT_EQ(x.receive, c.receive) << c.what;
    EXPECT_EQ(x.sent.size(), c.sent) << c.what;
  }
}

// INQUIRY takes two exchanges: the first fetches a 5-byte header whose length byte tells how much
// follows, and the second asks for header and remainder together.
TEST(CommandBlocks, InquiryAsksForTheHeaderThenTheWhole) {
  ScriptedIo io;
  std::array<std::uint8_t, 200> buffer{};
  // The header says 0x30 more bytes follow.
  io.answers = {{kErrorNone, 0, 0x30}, {kErrorNone, 0, 0x30}};
  ASSERT_TRUE(io.Inquiry(buffer.data(), 200, 2));
  ASSERT_EQ(io.exchanges.size(), 2u);
  // Logical unit 2 sits in the top three bits of byte 1: 2 << 5 = 0x40.
  EXPECT_EQ(Block(io.exchanges[0].command), (Block{0x12, 0x40, 0, 0, 5}));
  EXPECT_EQ(io.exchanges[0].receive, 5u);
  // The 5 header bytes plus the 0x30 announced make 0x35.
  EXPECT_EQ(Block(io.exchanges[1].command), (Block{0x12, 0x40, 0, 0, 0x35}));
  EXPECT_EQ(io.exchanges[1].receive, 0x35u);

  // Never more than the caller can take.
  ScriptedIo small;
  std::array<std::uint8_t, 3> three{};
  small.answers = {{kErrorNone, 0, 0x30}, {kErrorNone, 0, 0x30}};
  ASSERT_TRUE(small.Inquiry(three.data(), 3));
  // The announced total of 0x35 is cut to the caller's 3 bytes, both in the command's length byte
  // and in the transfer size. Without that cut the reply would overrun the array.
  EXPECT_EQ(small.exchanges[1].command[4], 3);
  EXPECT_EQ(small.exchanges[1].receive, 3u);
}

// Reading data type 0x6D switches byte 1 to 1, in that very command and in the later ones. The
// first read shows that a new object starts at 0, and the last one that image reads follow the
// same state as plain reads.
TEST(CommandBlocks, CalibrationStateReadSetsByteOneOfLaterReads) {
  ScriptedIo io;
  std::array<std::uint8_t, 128> buffer{};
  ASSERT_TRUE(io.Read10Plain(buffer.data(), 128, 0x69));
  EXPECT_EQ(io.exchanges.back().command[1], 0);
  ASSERT_TRUE(io.Read10Plain(buffer.data(), 4, 0x6D));
  EXPECT_EQ(io.exchanges.back().command[1], 1);
  ASSERT_TRUE(io.Read10Plain(buffer.data(), 128, 0x69));
  EXPECT_EQ(io.exchanges.back().command[1], 1);
  ASSERT_TRUE(io.ImageRead(buffer.data(), 128, 0x00, 0x0A0D, 0));
  EXPECT_EQ(io.exchanges.back().command[1], 1);
}

TEST(CommandBlocks, RefusedBeforeAnythingIsSent) {
  std::array<std::uint8_t, 16> buffer{};
  struct Refusal {
    const char* what;
    std::function<bool(ScriptedIo&)> run;
  };
  // The numeric rows sit where a field overflows: 256 does not fit INQUIRY's one length byte,
  // logical unit 8 does not fit three bits, and 0x1000000 is one more than a 24-bit length can
  // hold.
  const Refusal cases[] = {
      {"INQUIRY length 0", [&](ScriptedIo& io) { return io.Inquiry(buffer.data(), 0); }},
      {"INQUIRY length 256", [&](ScriptedIo& io) { return io.Inquiry(buffer.data(), 256); }},
      {"INQUIRY logical unit 8", [&](ScriptedIo& io) { return io.Inquiry(buffer.data(), 16, 8); }},
      {"INQUIRY null buffer", [](ScriptedIo& io) { return io.Inquiry(nullptr, 16); }},
      {"media check null", [](ScriptedIo& io) { return io.MediaCheck(0, 1, nullptr); }},
      {"READ(10) null", [](ScriptedIo& io) { return io.Read10Plain(nullptr, 16, 0x69); }},
      {"READ(10) beyond the length field", [&](ScriptedIo& io) { return io.Read10Plain(buffer.data(), 0x1000000, 0); }},
      {"SET WINDOW null", [](ScriptedIo& io) { return io.SetWindow(nullptr, 79); }},
      {"SEND(10) null", [](ScriptedIo& io) { return io.Send10(nullptr, 4, 0x60, 0); }},
      {"image READ null", [](ScriptedIo& io) { return io.ImageRead(nullptr, 16, 0, 0x0A0D, 0); }},
      {"OBJECT POSITION 8", [](ScriptedIo& io) { return io.ObjectPosition(8); }},
  };
  for (const Refusal& c : cases) {
    ScriptedIo io;
    EXPECT_FALSE(c.run(io)) << c.what;
    EXPECT_EQ(io.GetErrorCode(), kErrorParameterCheck) << c.what;
    // The error code alone proves little, since a sense reply with key 5 maps to the same one. The
    // empty exchange list is what shows that the refusal came before any transfer.
    EXPECT_TRUE(io.exchanges.empty()) << c.what;
  }
}

// SetWindow derives two flags from the descriptor, the long sense from byte 40 and
// multifeed-continue from byte 65. Each call works them out afresh, so a later window can switch
// them off again.
TEST(CommandBlocks, WindowAndScanFlags) {
  std::array<std::uint8_t, 79> window{};
  ScriptedIo io;
  window[40] = 2;
  window[65] = 0x40;
  ASSERT_TRUE(io.SetWindow(window.data(), 79));
  EXPECT_TRUE(io.LongSenseWindow());
  EXPECT_TRUE(io.MultifeedContinue());
  // Only bytes the descriptor has count.
  ASSERT_TRUE(io.SetWindow(window.data(), 40));
  // A 40-byte descriptor ends at byte 39, so both flags read as off although the array still holds
  // 2 and 0x40. With 65 bytes, byte 40 counts again but byte 65 is still one past the end.
  EXPECT_FALSE(io.LongSenseWindow());
  EXPECT_FALSE(io.MultifeedContinue());
  ASSERT_TRUE(io.SetWindow(window.data(), 65));
  EXPECT_TRUE(io.LongSenseWindow());
  EXPECT_FALSE(io.MultifeedContinue());
  window[40] = 4;
  ASSERT_TRUE(io.SetWindow(window.data(), 79));
  // Values 2 and 3 in byte 40 select the long sense in this test; 4 does not.
  EXPECT_FALSE(io.LongSenseWindow());

  // The long sense needs both the window and a running scan.
  window[40] = 3;
  ASSERT_TRUE(io.SetWindow(window.data(), 79));
  EXPECT_TRUE(io.RequestSense());
  // The window already asks for the long form, but without a scan the request stays at 22 bytes.
  // After SCAN the same call asks for 32.
  EXPECT_EQ(io.exchanges.back().command[4], 22);
  ASSERT_TRUE(io.Scan(false, false));
  EXPECT_TRUE(io.ScanRunning());
  EXPECT_TRUE(io.RequestSense());
  EXPECT_EQ(io.exchanges.back().command[4], 32);
  EXPECT_EQ(io.exchanges.back().receive, 32u);
  ASSERT_TRUE(io.ReleaseUnit(0));
  EXPECT_FALSE(io.ScanRunning());
  // A SCAN that fails leaves no scan running.
  io.answers.push_back({kErrorReadAbort});
  // ReleaseUnit has ended the earlier scan, so this starts from the stopped state and shows that a
  // failed SCAN does not set it to running.
  EXPECT_FALSE(io.Scan(true, false));
  EXPECT_FALSE(io.ScanRunning());
}

}  // namespace
}  // namespace oem::testing
