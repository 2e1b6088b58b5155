// Plugging, connections and bad calls: detach during an exchange fails the
// transfer cleanly, reattach needs a new connection, and malformed or
// out-of-phase calls fail without disturbing the device.
#include <gtest/gtest.h>

#include <cerrno>
#include <future>

#include "emulator/core/inquiry_profile.h"
#include "emulator/tests/emulator_fixture.h"

namespace emulator::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

class Connections : public EmulatorTest {
 protected:
  // An INQUIRY whose data phase hangs, run on another thread once it is
  // blocked: GetData's result and errno.
  std::future<std::pair<int, int>> HungInquiry(std::uint32_t timeout_seconds) {
    EXPECT_EQ(api().DeviceTimeOutSet(1, timeout_seconds), 1);
    control("hang getdata 1 1");
    const Bytes inquiry = inquiry_cdb(165);
    EXPECT_EQ(api().SetData(1, 0, inquiry.data(), 10), 1);
    auto blocked = std::async(std::launch::async, [this] {
      std::uint8_t buffer[165];
      errno = 0;
      const int ok = api().GetData(1, 0, buffer, 165);
      return std::make_pair(ok, errno);
    });
    control("wait-blocked 1 10000");
    return blocked;
  }
};

TEST_F(Connections, DetachDuringAnExchangeThenReattach) {
  const Bytes inquiry = inquiry_cdb(165);
  ASSERT_EQ(api().SetData(1, 0, inquiry.data(), 10), 1);
  control("detach 1");

  std::uint8_t buffer[165];
  errno = 0;
  EXPECT_EQ(api().GetData(1, 0, buffer, 165), 0);
  EXPECT_EQ(errno, ENODEV);
  EXPECT_EQ(api().GetData(1, 1, buffer, 4), 0);
  EXPECT_EQ(api().ConnectIsAvailable(1), 0);
  EXPECT_EQ(api().ConnectToDevice(1), 0);
  EXPECT_EQ(exchanger().do_io(inquiry, {}, 165).transport_failed, true);

  control("attach 1");
  EXPECT_EQ(state("generation"), "2");
  // A new plug is a new connection: the old one does not carry over.
  EXPECT_EQ(api().ConnectIsAvailable(1), 0);
  errno = 0;
  EXPECT_EQ(api().GetData(1, 0, buffer, 165), 0);
  EXPECT_EQ(errno, ENOTCONN);
  ASSERT_EQ(api().ConnectToDevice(1), 1);
  EXPECT_EQ(api().ConnectIsAvailable(1), 1);
  EXPECT_EQ(state("phase"), "idle");  // the half-done exchange is gone
  const Exchange again = exchanger().do_io(inquiry, {}, 165);
  ASSERT_TRUE(again.ok);
  EXPECT_EQ(again.data, Bytes(dune9x_inquiry().begin(), dune9x_inquiry().end()));
}

// A held command waits before it runs: nothing of it reaches the device
// until it is let go, then it runs as sent; an unplug ends the hold with the
// call failed and the command never run.
TEST_F(Connections, AHeldCommandRunsOnlyOnceLetGo) {
  const Bytes reserve{0x16, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (const bool unplug : {false, true}) {
    SCOPED_TRACE(unplug ? "unplugged while held" : "let go");
    control("trace 1 clear");
    control("hold 1 0x16");
    auto sent = std::async(std::launch::async, [&] { return exchanger().do_io(reserve, {}, 0); });
    control("wait-held 1 10000");
    EXPECT_EQ(state("held"), "1");
    EXPECT_EQ(control("trace 1").find("RESERVE UNIT"), std::string::npos);
    control(unplug ? "detach 1" : "let-go 1");
    const Exchange done = sent.get();
    EXPECT_EQ(done.ok, !unplug);
    EXPECT_EQ(state("held"), "0");
    EXPECT_EQ(control("trace 1").find("RESERVE UNIT") != std::string::npos, !unplug);
    if (!unplug) {
      EXPECT_EQ(state("reserved"), "1");
    }
  }
}

// A hold set while a command is held stays for the next command of its
// opcode, so a test can hold a later one without a moment the device ran
// free; let-go with nothing held drops a hold.
TEST_F(Connections, AHoldSetWhileHeldWaitsForTheNextCommand) {
  const Bytes reserve{0x16, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const Bytes release{0x17, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  control("hold 1 0x16");
  auto first = std::async(std::launch::async, [&] { return exchanger().do_io(reserve, {}, 0); });
  control("wait-held 1 10000");
  control("hold 1 0x16");
  control("let-go 1");
  ASSERT_TRUE(first.get().ok);
  ASSERT_TRUE(exchanger().do_io(release, {}, 0).ok);
  control("trace 1 clear");
  auto second = std::async(std::launch::async, [&] { return exchanger().do_io(reserve, {}, 0); });
  control("wait-held 1 10000");
  EXPECT_EQ(control("trace 1").find("RESERVE UNIT"), std::string::npos);
  control("let-go 1");
  EXPECT_TRUE(second.get().ok);
  EXPECT_EQ(state("held"), "0");
  ASSERT_TRUE(exchanger().do_io(release, {}, 0).ok);
  control("hold 1 0x16");
  control("let-go 1");
  EXPECT_TRUE(exchanger().do_io(reserve, {}, 0).ok);
  EXPECT_TRUE(exchanger().do_io(release, {}, 0).ok);
}

// A hold of one data type lets a READ(10) of another go by: another
// program's poll does not take the hold meant for a job's read.
TEST_F(Connections, AHoldOfOneDataTypeLetsAnotherGoBy) {
  const Bytes buttons{0x28, 0, 0xA1, 0, 0x0A, 0x0D, 0, 0, 16, 0};
  const Bytes lamp{0x28, 0, 0xA0, 0, 0x0A, 0x0D, 0, 0, 2, 0};
  control("hold 1 0x28 0xA0");
  EXPECT_TRUE(exchanger().do_io(buttons, {}, 16).ok);
  EXPECT_EQ(state("held"), "0");
  auto held = std::async(std::launch::async, [&] { return exchanger().do_io(lamp, {}, 2); });
  control("wait-held 1 10000");
  EXPECT_EQ(control("trace 1").find("type=0xA0"), std::string::npos);
  control("let-go 1");
  EXPECT_TRUE(held.get().ok);
  EXPECT_NE(control("trace 1").find("type=0xA0"), std::string::npos);
}

TEST_F(Connections, ReplugLosesTheWindowButKeepsNvm) {
  ASSERT_TRUE(exchanger().do_io(Bytes{0x24, 0, 0, 0, 0, 0, 0, 0, 79, 0}, colour_window(), 0).ok);
  ASSERT_TRUE(exchanger().do_io(Bytes{0x16, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {}, 0).ok);
  control("detach 1");
  control("attach 1");
  ASSERT_EQ(api().ConnectToDevice(1), 1);
  EXPECT_EQ(state("window"), "0");
  EXPECT_EQ(state("reserved"), "0");
}

TEST_F(Connections, HungTransferEndsWhenTheDeviceIsPulled) {
  auto blocked = HungInquiry(60);
  control("detach 1");
  const auto [ok, error] = blocked.get();
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(error, ENODEV);
}

TEST_F(Connections, HungTransferTimesOutAtOnceWhenExpired) {
  auto blocked = HungInquiry(600);
  control("expire 1");
  const auto [ok, error] = blocked.get();
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(error, ETIMEDOUT);
  // Still plugged in, and the data is still there.
  EXPECT_EQ(state("generation"), "1");
  std::uint8_t buffer[165];
  EXPECT_EQ(api().GetData(1, 0, buffer, 165), 1);
}

TEST_F(Connections, HungTransferTimesOutAfterTheDeviceTimeOut) {
  ASSERT_EQ(api().DeviceTimeOutSet(1, 1), 1);
  control("hang status 1 1");
  const Bytes tur(10, 0);
  ASSERT_EQ(api().SetData(1, 0, tur.data(), 10), 1);
  std::uint8_t word[4];
  errno = 0;
  EXPECT_EQ(api().GetData(1, 1, word, 4), 0);
  EXPECT_EQ(errno, ETIMEDOUT);
  // Nothing was consumed: the status word is still there.
  EXPECT_EQ(api().GetData(1, 1, word, 4), 1);
  EXPECT_EQ(word[0], 0);
}

// Calls that do not fit the device's phase, or are malformed, fail with
// EINVAL (or the handle's error) and change nothing.
struct BadCall {
  const char* name;
  bool with_pending_command;  // an NVM read is waiting for its data-in
  int (*call)(const BridgeEntryPoints&);
  int error;
};

void PrintTo(const BadCall& c, std::ostream* os) { *os << c.name; }

std::uint8_t g_buffer[256];
const Bytes kShort{0x12, 0, 0};

const BadCall kBadCalls[] = {
    {"DataInWhenIdle", false, [](const BridgeEntryPoints& a) { return a.GetData(1, 0, g_buffer, 16); }, EINVAL},
    {"StatusWhenIdle", false, [](const BridgeEntryPoints& a) { return a.GetData(1, 1, g_buffer, 4); }, EINVAL},
    {"InfoWhenIdle", false, [](const BridgeEntryPoints& a) { return a.GetData(1, 2, g_buffer, 24); }, EINVAL},
    {"MemoryReadWhenIdle", false, [](const BridgeEntryPoints& a) { return a.MemoryRead(1, 0x100000, 16, g_buffer); }, EINVAL},
    {"ShortCommandBlock", false, [](const BridgeEntryPoints& a) { return a.SetData(1, 0, kShort.data(), 3); }, EINVAL},
    {"UnknownVendorCode", false, [](const BridgeEntryPoints& a) { return a.GetData(1, 9, g_buffer, 4); }, EINVAL},
    {"UnknownVendorCodeOut", false, [](const BridgeEntryPoints& a) { return a.SetData(1, 7, g_buffer, 4); }, EINVAL},
    {"FirmwareDataWithoutAddress", false, [](const BridgeEntryPoints& a) { return a.SetData(1, 5, g_buffer, 4); }, EINVAL},
    {"NullBuffer", false, [](const BridgeEntryPoints& a) { return a.GetData(1, 0, nullptr, 16); }, EINVAL},
    {"ZeroLength", false, [](const BridgeEntryPoints& a) { return a.SetData(1, 0, g_buffer, 0); }, EINVAL},
    {"HandleZero", false, [](const BridgeEntryPoints& a) { return a.ConnectToDevice(0); }, EINVAL},
    {"HandleNegative", false, [](const BridgeEntryPoints& a) { return a.GetData(-1, 1, g_buffer, 4); }, EINVAL},
    {"UnknownHandle", false, [](const BridgeEntryPoints& a) { return a.ConnectToDevice(99); }, ENODEV},
    {"StatusOfWrongLength", true, [](const BridgeEntryPoints& a) { return a.GetData(1, 1, g_buffer, 8); }, EINVAL},
    {"InfoOfWrongLength", true, [](const BridgeEntryPoints& a) { return a.GetData(1, 2, g_buffer, 16); }, EINVAL},
    {"MemoryReadBeforeInfo", true, [](const BridgeEntryPoints& a) { return a.MemoryRead(1, 0x100000, 16, g_buffer); }, EINVAL},
};

class BadCalls : public EmulatorTest, public ::testing::WithParamInterface<BadCall> {};

TEST_P(BadCalls, FailWithoutDisturbingTheDevice) {
  const BadCall& c = GetParam();
  const Bytes nvm_read = read10_cdb(0x69, 0x0A0D, 128);
  if (c.with_pending_command) {
    ASSERT_EQ(api().SetData(1, 0, nvm_read.data(), 10), 1);
  }
  const std::string phase = state("phase");
  errno = 0;
  EXPECT_EQ(c.call(api()), 0);
  EXPECT_EQ(errno, c.error);
  EXPECT_EQ(state("phase"), phase);
  if (c.with_pending_command) {
    // The pending command's data and status are still whole.
    std::uint8_t data[128];
    ASSERT_EQ(api().GetData(1, 0, data, 128), 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data) + 46), kDefaultSerial);
    std::uint8_t word[4];
    ASSERT_EQ(api().GetData(1, 1, word, 4), 1);
    EXPECT_EQ(word[0], 0);
  }
  EXPECT_TRUE(exchanger().do_io(nvm_read, {}, 128).ok);
  EXPECT_EQ(state("abandoned_commands"), "0");
}

INSTANTIATE_TEST_SUITE_P(Calls, BadCalls, ::testing::ValuesIn(kBadCalls),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Connections, NewCommandBlockReplacesAnUnfinishedOne) {
  const Bytes nvm_read = read10_cdb(0x69, 0x0A0D, 128);
  ASSERT_EQ(api().SetData(1, 0, nvm_read.data(), 10), 1);
  const Exchange inquiry = exchanger().do_io(inquiry_cdb(165), {}, 165);
  ASSERT_TRUE(inquiry.ok);
  EXPECT_EQ(inquiry.data[8], 'K');
  EXPECT_EQ(state("abandoned_commands"), "1");
}

}  // namespace
}  // namespace emulator::testing
