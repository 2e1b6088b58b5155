// Transport faults injected into the emulated bridge: failed calls, hung
// calls, information records the device forces, an oversize block and a
// device pulled out mid-exchange. Each ends as the exchange's retries say,
// and the device answers normally afterwards (a device that ran a call into
// its time-out once an opening has found it answering again).
#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "oemdriver/command/tests/command_device_fixture.h"

namespace oem::testing {
namespace {

using Lines = std::vector<std::string>;

enum class Exchange { kIoRead, kIoInquiry, kImage };

struct FaultCase {
  const char* what;
  std::vector<std::string> inject;
  Exchange exchange;
  bool ok;
  ErrorCode code;
  Lines calls;  // checked when not empty
  std::uint32_t last_transfer = 128;  // image exchanges
};

class TransportFaults : public CommandDeviceTest {
 protected:
  bool Run(CAsicIO& io, Exchange exchange) {
    std::array<std::uint8_t, 200> buffer{};
    switch (exchange) {
      case Exchange::kIoRead: return io.Read10Plain(buffer.data(), 128, 0x69);
      case Exchange::kIoInquiry: return io.Inquiry(buffer.data(), 165);
      case Exchange::kImage: return io.ImageRead(buffer.data(), 128, 0x69, 0x0A0D, 0);
    }
    return false;
  }

  void ExpectUsable(CAsicIO& io, const char* what) {
    Control("clear-faults");
    EXPECT_TRUE(Run(io, Exchange::kIoRead)) << what << ": error code " << io.GetErrorCode();
    EXPECT_TRUE(Run(io, Exchange::kImage)) << what << ": error code " << io.GetErrorCode();
    EXPECT_EQ(io.LastTransferSize(), 128u) << what;
  }
};

TEST_F(TransportFaults, EachFaultEndsAsTheRetriesSay) {
  auto io = OpenDevice();
  const FaultCase cases[] = {
      {"send fails twice", {"fail setdata 1 1 2"}, Exchange::kIoRead, true, 0,
       {"set 0 10 failed", "set 0 10 failed", "set 0 10", "get 0 128", "get 1 4"}},
      {"send fails three times", {"fail setdata 1 1 3"}, Exchange::kIoRead, false, 2023, {}},
      {"data read fails three times, status 0", {"fail getdata 1 1 3"}, Exchange::kIoRead, false, 2023,
       {"set 0 10", "get 0 128 failed", "get 0 128 failed", "get 0 128 failed", "get 1 4"}},
      {"second data read fails once", {"fail getdata 1 2"}, Exchange::kIoInquiry, true, 0,
       {"set 0 10", "get 0 5", "get 1 4", "set 0 10", "get 0 165 failed", "get 0 165", "get 1 4"}},
      {"status read fails twice", {"fail status 1 1 2"}, Exchange::kIoRead, true, 0, {}},
      {"status read fails three times", {"fail status 1 1 3"}, Exchange::kIoRead, false, 2023, {}},
      {"image send fails three times", {"fail setdata 1 1 3"}, Exchange::kImage, false, 2023, {}, 0},
      {"information read fails three times", {"fail info 1 1 3"}, Exchange::kImage, false, 2023, {}, 0},
      {"memory read fails twice", {"fail memread 1 1 2"}, Exchange::kImage, true, 0,
       {"timeout 2", "set 0 10", "get 2 24", "mem 128 failed", "mem 128 failed", "mem 128", "get 1 4", "timeout 1"}},
      {"memory read fails three times", {"fail memread 1 1 3"}, Exchange::kImage, false, 2023, {}, 0},
      {"image status read fails three times", {"fail status 1 1 3"}, Exchange::kImage, false, 2023, {}},
      {"not ready five times, then ready", {"info 1 0 0 5"}, Exchange::kImage, true, 0, {}},
      {"status 1 with address 0 reads nothing", {"info 1 1 0"}, Exchange::kImage, true, 0,
       {"timeout 2", "set 0 10", "get 2 24", "get 1 4", "timeout 1"}, 0},
      {"status 2: read aborted", {"info 1 2"}, Exchange::kImage, false, 2010,
       {"timeout 2", "set 0 10", "get 2 24", "timeout 1"}, 0},
      {"status 3: end of page without a memory read", {"info 1 3"}, Exchange::kImage, false, 2022,
       {"timeout 2", "set 0 10", "get 2 24", "timeout 1"}, 0},
      {"status 7: an error value", {"info 1 7"}, Exchange::kImage, false, 2999, {}, 0},
      {"never ready: the poll gives up", {"info 1 0 0 1000000"}, Exchange::kImage, false, 173, {}, 0},
      // A call that ran into the time-out is not made again, nor is any other
      // call to the silent device within the next time-out, the time-out
      // setting included (it stalls as the device does).
      {"hung send", {"hang setdata 1 1"}, Exchange::kIoRead, false, 2023, {"set 0 10 failed"}},
      {"hung status read", {"hang status 1 1 3"}, Exchange::kIoRead, false, 2023,
       {"set 0 10", "get 0 128", "get 1 4 failed"}},
      {"hung memory read", {"hang memread 1 1"}, Exchange::kImage, false, 2023,
       {"timeout 2", "set 0 10", "get 2 24", "mem 128 failed"}, 0},
      {"hung time-out setting", {"hang timeout 1 1"}, Exchange::kImage, false, 2023, {"timeout 2 failed"}, 0},
  };
  for (const FaultCase& c : cases) {
    // Plain exchanges wait as long as the device's own time-out allows.
    ASSERT_TRUE(io->Transport().DeviceTimeOutSet(1, 1));
    for (const std::string& command : c.inject) Control(command);
    CallLog log;
    log.Attach(io->Transport());
    EXPECT_EQ(Run(*io, c.exchange), c.ok) << c.what;
    if (!c.ok) {
      EXPECT_EQ(io->GetErrorCode(), c.code) << c.what;
    }
    if (!c.calls.empty()) {
      EXPECT_EQ(log.Lines(), c.calls) << c.what;
    }
    if (c.exchange == Exchange::kImage) {
      EXPECT_EQ(io->LastTransferSize(), c.last_transfer) << c.what;
    }
    io->Transport().SetCallObserver(nullptr);
    const bool hung = c.inject.front().starts_with("hang");
    EXPECT_EQ(io->Transport().DeviceSilent(1), hung) << c.what;
    // The silence lasts until the next lock step's reopening finds the
    // device answering.
    Control("clear-faults");
    ASSERT_TRUE(io->IoLockStart()) << c.what << ": error code " << io->GetErrorCode();
    io->IoLockEnd();
    EXPECT_FALSE(io->Transport().DeviceSilent(1)) << c.what;
    ExpectUsable(*io, c.what);
  }
}

TEST_F(TransportFaults, OversizeBlockIsRefusedBeforeTheBufferIsTouched) {
  auto io = OpenDevice();
  // The block asks for 128 bytes, the buffer holds 64: the device announces
  // more than the exchange was asked for.
  const CommandBlock nvm_read{0x28, 0, 0x69, 0, 0x0A, 0x0D, 0, 0, 0x80, 0};
  std::vector<std::uint8_t> buffer(64, 0xAB);
  CallLog log;
  log.Attach(io->Transport());
  EXPECT_FALSE(io->DoImage(nvm_read, buffer, {}));
  EXPECT_EQ(io->GetErrorCode(), kErrorSystem);
  EXPECT_EQ(io->LastTransferSize(), 0u);
  EXPECT_EQ(buffer, std::vector<std::uint8_t>(64, 0xAB));
  EXPECT_EQ(log.Lines(), (Lines{"timeout 2", "set 0 10", "get 2 24", "get 1 4", "timeout 1"}));
  io->Transport().SetCallObserver(nullptr);
  ExpectUsable(*io, "oversize");
}

TEST_F(TransportFaults, DeviceDetachedMidExchange) {
  auto io = OpenDevice();
  // Long enough that only the detach ends the hung call.
  ASSERT_TRUE(io->Transport().DeviceTimeOutSet(1, 60));
  Control("hang getdata 1 1");
  bool ok = true;
  ErrorCode code = 0;
  std::thread exchange([&] {
    std::array<std::uint8_t, 128> buffer{};
    ok = io->Read10Plain(buffer.data(), 128, 0x69);
    code = io->GetErrorCode();
  });
  Control("wait-blocked 1 10000");
  Control("detach 1");
  exchange.join();
  EXPECT_FALSE(ok);
  EXPECT_EQ(code, kErrorSystem);

  // Gone for good: the lock step tries one reopening and fails.
  EXPECT_FALSE(io->IoLockStart());
  EXPECT_EQ(io->GetErrorCode(), kErrorNotFindScanner);
  EXPECT_FALSE(io->LockHeld());

  // Plugged in again: the lock step reopens the device and it answers.
  Control("attach 1");
  ASSERT_TRUE(io->IoLockStart()) << "error code " << io->GetErrorCode();
  EXPECT_TRUE(io->LockHeld());
  std::array<std::uint8_t, 128> buffer{};
  EXPECT_TRUE(io->Read10Plain(buffer.data(), 128, 0x69));
  EXPECT_TRUE(io->ImageRead(buffer.data(), 128, 0x69, 0x0A0D, 0));
  io->IoLockEnd();
  EXPECT_FALSE(io->LockHeld());
}

}  // namespace
}  // namespace oem::testing
