// Two clients of one HAL process, on the emulated scanner through the real
// adapter: the scanner's HAL serves every client on one thread, so a client
// waiting there for the lock must let the holder's calls through (its scan,
// its unlock) and must still end its own wait on time.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "client/hal_client.h"
#include "framework/memmgr/memmgr_interfaces.h"
#include "hal/interface/mrvhal_codes.h"
#include "hal/process/hal_instance_table.h"
#include "lld/device/scanner_semaphore.h"
#include "modules/inproc_hal/module_interfaces.h"
#include "platform/com/class_registry.h"
#include "platform/process/process.h"
#include "platform/process/unique_fd.h"
#include "platform/registry/registry_key.h"
#include "platform/sync/kernel_objects.h"
#include "platform/sync/object_record.h"
#include "tools/main_job/hal_road_install.h"
#include "tools/main_job/hal_service_run.h"
#include "tools/main_job/tests/main_job_run.h"

namespace {

using namespace mainjob::testing;
using platform::Bstr;
using platform::ComPtr;
using platform::HRESULT;
using platform::S_OK;

// Far longer than any test: a waiting client that gets the scanner got it
// from the unlock, never from its wait running out.
constexpr std::uint32_t kLongLockWaitMs = 600000;
constexpr auto kPatience = std::chrono::seconds(120);

std::string HexOf(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

// The second client, a process of its own (hal_test_client lock-on-cue):
// it connects, locks when told, says how the lock went, and unlocks and
// ends when its input ends.
class WaitingClient {
 public:
  explicit WaitingClient(std::uint32_t lock_wait_ms) {
    int in[2];
    int out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    platform::SpawnOptions options;
    options.program = HAL_TEST_CLIENT;
    options.arguments = {HAL_TEST_CLIENT, "lock-on-cue", platform::to_string(hal::HalInstanceTable[0].clsid),
                         std::to_string(lock_wait_ms)};
    options.stdin_fd = in[0];
    options.stdout_fd = out[1];
    platform::SpawnResult spawned = platform::Process::spawn(options);
    ::close(in[0]);
    ::close(out[1]);
    to_.reset(in[1]);
    from_.reset(out[0]);
    EXPECT_TRUE(spawned.process) << spawned.detail;
    if (spawned.process) process_.emplace(std::move(*spawned.process));
  }
  ~WaitingClient() {
    to_.reset();
    if (process_) process_->wait(platform::kInfinite);
  }
  // The client's next line; empty when none came in time (or it ended).
  std::string Line() {
    std::string text;
    const auto until = std::chrono::steady_clock::now() + kPatience;
    for (char c = 0; c != '\n';) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd ready{from_.get(), POLLIN, 0};
      if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) != 1) return {};
      if (::read(from_.get(), &c, 1) != 1) return {};
      if (c != '\n') text.push_back(c);
    }
    return text;
  }
  // Whether it has said something not read yet.
  bool Answered() {
    pollfd ready{from_.get(), POLLIN, 0};
    return ::poll(&ready, 1, 0) == 1;
  }
  void Lock() { EXPECT_EQ(::write(to_.get(), "\n", 1), 1); }
  // Ends its input: it unlocks and ends. Its exit code.
  std::uint32_t End() {
    to_.reset();
    if (!process_ || process_->wait(60000) != platform::WaitResult::Signaled) return 255;
    return process_->exit_code();
  }

 private:
  std::optional<platform::Process> process_;
  platform::UniqueFd to_;
  platform::UniqueFd from_;
};

// The first client: the in-process module of this process, connected and
// locked as the front end has it, scanning the feeder a side a Produce.
class ScanningClient {
 public:
  std::optional<mainjob::Failure> Open() { return connection_.Open(mainjob::HalClassIdText()); }
  hal::IMRVHAL* module() { return connection_.get(); }

  // Applies the scan settings and makes the payload; false on failure.
  bool Configure(const mainjob::ScanOptions& options) {
    mainjob::Failure failure;
    const std::optional<std::string> settings = mainjob::OptionSettings(module(), options, &failure);
    EXPECT_TRUE(settings) << failure.reason;
    if (!settings) return false;
    source_ = ComPtr<hal::IMRVHAL>(module()).query<inproc_hal::IMRVModule>();
    EXPECT_TRUE(source_);
    EXPECT_EQ(platform::create_instance(memmgr::CLSID_ActivityStatus, platform::CLSCTX_ALL, activity_), S_OK);
    EXPECT_EQ(platform::create_instance(memmgr::CLSID_RasterBlocks, platform::CLSCTX_ALL, payload_), S_OK);
    if (!source_ || !activity_ || !payload_) return false;
    EXPECT_EQ(payload_->Init(mainjob::kBlockBytes, mainjob::kBlockCount), S_OK);
    const std::optional<Bstr> text = Bstr::from_utf8(*settings);
    return text && source_->Configure(0, nullptr, nullptr, activity_.get(), text->get()) == S_OK;
  }
  // One side read: true; false once the feeder is empty (a failure fails the test).
  bool ScanSide() {
    for (;;) {
      EXPECT_EQ(payload_->Prepare(), S_OK);
      const HRESULT hr = source_->Produce(payload_.get());
      if (hr == S_OK) return true;
      const std::optional<mainjob::AdapterAnswer> answer = mainjob::BlockError(payload_.get());
      if (answer && answer->code == mainjob::kEmptySide) continue;
      EXPECT_TRUE(answer && answer->code == mainjob::kNoPaper) << "the scan failed: " << HexOf(hr);
      return false;
    }
  }
  HRESULT Lock(std::uint32_t wait_ms) {
    std::int32_t status = -1;
    return module()->LockScanner(static_cast<std::int32_t>(platform::current_process_id()), &status, wait_ms);
  }
  HRESULT Unlock() {
    std::int32_t status = -1;
    return module()->UnlockScanner(&status);
  }

 private:
  mainjob::HalConnection connection_;
  ComPtr<inproc_hal::IMRVModule> source_;
  ComPtr<memmgr::IActivityStatus> activity_;
  ComPtr<memmgr::IRasterBlocks> payload_;
};

class TwoClients : public MainJobRun {
 protected:
  void SetUp() override {
    // A whole-road job installs the road from the build (the HAL as the
    // scanner's service, the adapter, the in-process module) and scans the
    // new machine's sheets; the HAL starts again on demand.
    ASSERT_EQ(Run({"--road", "hal", "--output", Output("set-up").string()}), 0u);
    platform::RegistryKey device;
    std::string symbolic_name;
    ASSERT_EQ(platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
                  .open(std::string(hal::kImagingClassKey) + "0000", platform::kKeyRead, device),
              platform::kErrorSuccess);
    ASSERT_EQ(device.get_string("SymbolicName", symbolic_name), platform::kErrorSuccess);
    const std::optional<std::string> unit = lld::SemaphoreUnitPart(symbolic_name);
    ASSERT_TRUE(unit) << symbolic_name;
    lock_name_ = "Global\\DUNE9XLLD_" + *unit;
    options_.mode = mainjob::Mode::kGray;
    options_.resolution = 150;
  }
  void TearDown() override { mainjob::EndHalService(mainjob::HalServiceName("0000"), 10000); }

  // Whether a thread sleeps on the scanner's lock (the HAL's, for a client
  // waiting there). Nothing signals a waiter's arrival: its count is looked
  // at. The lock lives while a holder has it open.
  bool LockWaiterSeen() {
    if (!scanner_lock_) {
      platform::Created<platform::Semaphore> lock = platform::Semaphore::open(lock_name_);
      EXPECT_TRUE(lock.ok()) << "no scanner lock " << lock_name_;
      if (!lock.ok()) return false;
      scanner_lock_ = std::move(lock.object);
    }
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (scanner_lock_.record()->waiters.load() == 0) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  std::string lock_name_;
  platform::Semaphore scanner_lock_;
  mainjob::ScanOptions options_;
};

// The holder scans three sheets while the second client waits in the HAL;
// the holder's unlock is answered while that wait has minutes to go, and
// the waiting client's lock comes with it, the holder still connected.
TEST_F(TwoClients, TheWaitingClientGetsTheScannerFromTheHoldersUnlockAfterItsScan) {
  constexpr int kSheets = 3;
  ScanningClient first;
  ASSERT_FALSE(first.Open()) << "the first client did not get the scanner";
  WaitingClient second(kLongLockWaitMs);
  ASSERT_EQ(second.Line(), "connected");
  second.Lock();
  ASSERT_TRUE(LockWaiterSeen()) << "the second client's lock never waited in the HAL";

  Device("paper 1 " + std::to_string(kSheets));
  ASSERT_TRUE(first.Configure(options_));
  int sides = 0;
  while (first.ScanSide()) ++sides;
  EXPECT_EQ(sides, kSheets) << "the holder's scan was not served while the other client waited";
  EXPECT_TRUE(TraySheets().empty());
  EXPECT_FALSE(second.Answered()) << "the second client's lock ended while the holder had the scanner";
  EXPECT_TRUE(LockWaiterSeen()) << "the second client no longer waits after the holder's scan";

  EXPECT_EQ(first.Unlock(), S_OK) << "the holder's unlock was not answered during the other client's wait";
  EXPECT_EQ(second.Line(), HexOf(S_OK)) << "the waiting client did not get the scanner from the unlock";
  EXPECT_EQ(first.Lock(0), hal::kHalBusy) << "the second client holds the scanner now";
  EXPECT_EQ(second.End(), 0u);
  EXPECT_EQ(first.Lock(5000), S_OK) << "the scanner did not come back";
}

// A lock wait shorter than the holder's scan ends at its own time-out,
// while the holder's calls keep coming: the waiting client is told the
// scanner is busy, not left waiting until the holder's scan pauses (and cut
// off as not answering once that outlasts its call).
TEST_F(TwoClients, ALockWaitShorterThanTheHoldersScanEndsBusyWhileTheScanGoesOn) {
  constexpr int kSheets = 6;
  constexpr std::uint32_t kShortLockWaitMs = 500;
  ScanningClient first;
  ASSERT_FALSE(first.Open());
  WaitingClient second(kShortLockWaitMs);
  ASSERT_EQ(second.Line(), "connected");
  Device("pace 1 60");  // a second a sheet
  Device("paper 1 " + std::to_string(kSheets));
  ASSERT_TRUE(first.Configure(options_));
  ASSERT_TRUE(first.ScanSide());
  // The lock comes behind the holder's next read, and its wait goes on
  // through the reads after it.
  second.Lock();
  int sides = 1;
  int sides_when_answered = -1;
  while (first.ScanSide()) {
    ++sides;
    if (sides_when_answered < 0 && second.Answered()) sides_when_answered = sides;
  }
  EXPECT_EQ(sides, kSheets);
  EXPECT_EQ(second.Line(), HexOf(hal::kHalBusy));
  EXPECT_GT(sides_when_answered, 0) << "the waiting client was answered only once the holder's scan ended";
  EXPECT_LT(sides_when_answered, kSheets) << "the waiting client was answered only once the holder's scan ended";
  Device("pace 1 0");
  EXPECT_EQ(first.Unlock(), S_OK);
  EXPECT_EQ(second.End(), 0u);
}

}  // namespace
