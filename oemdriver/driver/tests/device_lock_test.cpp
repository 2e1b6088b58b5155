// The device lock between two threads of this process and another process:
// a thread that does not hold the lock waits for it like another process
// does, sends nothing while the holder is mid-exchange, and never gives back
// a hold that is not its own; the holding thread enters again freely.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "emulator/core/bus.h"
#include "oemdriver/command/asic_io.h"
#include "oemdriver/debuglog/debug_log.h"
#include "oemdriver/driver/driver_api.h"
#include "oemdriver/driver/tests/driver_test_support.h"
#include "oemdriver/transport/tests/bridge_device_fixture.h"
#include "platform/process/process.h"

namespace oem::testing {
namespace {

constexpr std::uint32_t kLockWaitMs = 400;

// Another process at the lock event, driven one line at a time.
class Contender {
 public:
  explicit Contender(const std::string& lock_name) {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    platform::SpawnOptions options;
    options.program = OEM_LOCK_CONTENDER_PATH;
    options.arguments = {OEM_LOCK_CONTENDER_PATH, lock_name};
    options.stdin_fd = in[0];
    options.stdout_fd = out[1];
    platform::SpawnResult spawned = platform::Process::spawn(options);
    ::close(in[0]);
    ::close(out[1]);
    if (!spawned.process) throw std::runtime_error("cannot start the contender: " + spawned.detail);
    process_ = std::make_unique<platform::Process>(std::move(*spawned.process));
    to_ = ::fdopen(in[1], "w");
    from_ = ::fdopen(out[0], "r");
  }
  ~Contender() {
    std::fclose(to_);
    std::fclose(from_);
    process_->wait(platform::kInfinite);
  }
  std::string ReadLine() {
    char buffer[128];
    if (std::fgets(buffer, sizeof buffer, from_) == nullptr) return "<eof>";
    std::string text(buffer);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  std::string Ask(const std::string& line) {
    std::fprintf(to_, "%s\n", line.c_str());
    std::fflush(to_);
    return ReadLine();
  }

 private:
  std::unique_ptr<platform::Process> process_;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

class DeviceLock : public BridgeDeviceTest {
 protected:
  void SetUp() override {
    BridgeDeviceTest::SetUp();
    ResetDriverState();
    ASSERT_EQ(api::InitializeDriver(), 1);
    ASSERT_EQ(api::InitializeScanner(), 1) << Driver().Status().error_code;
    IoTimings timings = Io().Timings();
    timings.lock_wait_ms = kLockWaitMs;
    Io().SetTimings(timings);
  }
  void TearDown() override {
    ResetDriverState();
    CloseDebugLog();
    BridgeDeviceTest::TearDown();
  }
  IoObject& Io() { return *Driver().current_io; }
  CAsicIO& Asic() { return dynamic_cast<CAsicIO&>(Io()); }

  // A thread of this process starts a lamp-state query whose data phase
  // hangs for two seconds, and is left holding the lock mid-exchange.
  std::thread StartHungHolder(std::int32_t& code) {
    Asic().Transport().DeviceTimeOutSet(Asic().DeviceHandle(), 2);
    Driver().SetStatusFromCode(kErrorWarmUp);
    Control("trace 1 clear");
    Control("hang getdata 1 1");
    std::thread holder([&code] { api::GetLastStatusCode(&code); });
    Control("wait-blocked 1 5000");
    return holder;
  }
  std::size_t LampReads() {
    const std::string trace = Control("trace 1");
    std::size_t count = 0;
    for (std::size_t at = trace.find("type=0xA0"); at != std::string::npos; at = trace.find("type=0xA0", at + 1)) {
      ++count;
    }
    return count;
  }
};

TEST_F(DeviceLock, SecondThreadWaitsForTheHolderThenFailsBusyAndSendsNothing) {
  std::int32_t first = -1;
  std::thread holder = StartHungHolder(first);
  EXPECT_TRUE(Io().LockHeld());
  EXPECT_FALSE(Io().OwnsLock());

  const auto start = std::chrono::steady_clock::now();
  std::int32_t second = -1;
  ASSERT_EQ(api::GetLastStatusCode(&second), 1);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kLockWaitMs - 50));
  EXPECT_EQ(second, 2000);
  // The waiter gave back nothing: the holder still has the lock.
  EXPECT_TRUE(Io().LockHeld());

  holder.join();
  EXPECT_EQ(first, 0) << "the holder's own query was not disturbed";
  EXPECT_FALSE(Io().LockHeld());
  EXPECT_EQ(LampReads(), 1u);
}

TEST_F(DeviceLock, AnotherProcessGetsInOnlyWhenTheHolderGivesItBackOnce) {
  Contender other(Asic().DeviceRecord().LockName());
  ASSERT_EQ(other.ReadLine(), "opened");
  std::int32_t first = -1;
  std::thread holder = StartHungHolder(first);
  EXPECT_EQ(other.Ask("take 200"), "busy");
  // A second thread's failed wait must not let the other process in.
  std::int32_t second = -1;
  ASSERT_EQ(api::GetLastStatusCode(&second), 1);
  EXPECT_EQ(second, 2000);
  EXPECT_EQ(other.Ask("take 0"), "busy");

  holder.join();
  EXPECT_EQ(first, 0);
  // Given back once: the other process takes it, and nobody else can.
  EXPECT_EQ(other.Ask("take 0"), "took");
  EXPECT_EQ(other.Ask("take 0"), "busy");
  Driver().SetStatusFromCode(kErrorWarmUp);
  std::int32_t code = -1;
  ASSERT_EQ(api::GetLastStatusCode(&code), 1);
  EXPECT_EQ(code, 2000);
  EXPECT_EQ(other.Ask("give"), "given");
  Driver().SetStatusFromCode(kErrorWarmUp);
  ASSERT_EQ(api::GetLastStatusCode(&code), 1);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(LampReads(), 2u);
}

TEST_F(DeviceLock, TheHoldingThreadEntersAgainAndOnlyItsLastEndGivesItBack) {
  IoObject& io = Io();
  ASSERT_TRUE(io.IoLockStart());
  ASSERT_TRUE(io.IoLockStart());
  // A command of the holder's own inside its hold.
  ButtonRecord buttons{};
  EXPECT_TRUE(io.GetButtonStatus(buttons));
  io.IoLockEnd();
  EXPECT_TRUE(io.OwnsLock());

  bool other_took = true;
  ErrorCode other_error = 0;
  std::thread([&] {
    other_took = io.IoLockStart();
    other_error = io.GetErrorCode();
    // Not its hold: nothing is given back.
    io.IoLockEnd();
  }).join();
  EXPECT_FALSE(other_took);
  EXPECT_EQ(other_error, 2000u);
  EXPECT_TRUE(io.OwnsLock());

  io.IoLockEnd();
  EXPECT_FALSE(io.LockHeld());
  std::thread([&] {
    other_took = io.IoLockStart();
    if (other_took) io.IoLockEnd();
  }).join();
  EXPECT_TRUE(other_took);
  EXPECT_FALSE(io.LockHeld());
}

}  // namespace
}  // namespace oem::testing
