// Two clients of one HAL process, on the emulated scanner through the real
// adapter: the scanner's HAL serves every client on one thread, so a client
// waiting there for the lock must let the holder's calls through (its scan,
// its unlock) and must still end its own wait on time.
#include <optional>
#include <string>

#include "client/hal_client.h"
#include "framework/memmgr/memmgr_interfaces.h"
#include "hal/interface/mrvhal_codes.h"
#include "modules/inproc_hal/module_interfaces.h"
#include "platform/com/class_registry.h"
#include "platform/service/service_control.h"
#include "platform/sync/kernel_objects.h"
#include "platform/testing/shrink_mapping.h"
#include "tools/main_job/hal_road_install.h"
#include "tools/main_job/hal_service_run.h"
#include "tools/main_job/tests/main_job_run.h"
#include "tools/main_job/tests/waiting_client.h"

namespace {

using namespace mainjob::testing;
using platform::Bstr;
using platform::ComPtr;
using platform::HRESULT;
using platform::S_OK;

// Far longer than any test: a waiting client that gets the scanner got it
// from the unlock, never from its wait running out.
constexpr std::uint32_t kLongLockWaitMs = 600000;

std::string HexOf(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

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
  // One Produce into the payload: its result, whatever it is.
  HRESULT Produce() {
    EXPECT_EQ(payload_->Prepare(), S_OK);
    return source_->Produce(payload_.get());
  }
  // Cuts the payload's buffer short at its first block, as a client that
  // ftruncates its own raster blocks does; false when it could not.
  bool ShrinkPayloadToItsRecords() {
    std::uint8_t* first = nullptr;
    if (payload_->FirstBlock() != S_OK || payload_->MapView(0, 1, &first) != S_OK) return false;
    const bool shrunk = platform::testing::shrink_mapping_file(first, 0);
    payload_->UnmapView(first);
    return shrunk;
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
    options_.mode = mainjob::Mode::kGray;
    options_.resolution = 150;
  }
  void TearDown() override { mainjob::EndHalService(mainjob::HalServiceName("0000"), 10000); }

  // Whether the second client waits in the HAL for the scanner's lock.
  bool LockWaiterSeen() {
    if (!scanner_lock_) scanner_lock_ = OpenScannerLock("0000");
    EXPECT_TRUE(scanner_lock_) << "the scanner's lock is not there";
    return mainjob::testing::LockWaiterSeen(scanner_lock_);
  }

  static std::uint32_t HalProcess() {
    platform::ServiceStatus status;
    if (platform::query_service_status(mainjob::HalServiceName("0000"), status) != platform::kErrorSuccess) return 0;
    return status.current_state == platform::kServiceRunning ? status.process_id : 0;
  }

  platform::Semaphore scanner_lock_;
  mainjob::ScanOptions options_;
};

// A client cuts its own raster blocks short while the HAL holds them mapped
// for its reads: its next read fails with that cause, and the same HAL
// process goes on serving the client that waits for the scanner, and the
// next job to the last page of the sheets left.
TEST_F(TwoClients, AClientThatShrinksItsBufferLosesItsReadAndTheHalServesTheOthers) {
  constexpr int kSheets = 4;
  ScanningClient first;
  ASSERT_FALSE(first.Open());
  WaitingClient second(HAL_TEST_CLIENT, kLongLockWaitMs);
  ASSERT_EQ(second.Line(), "connected");
  Device("paper 1 " + std::to_string(kSheets));
  ASSERT_TRUE(first.Configure(options_));
  ASSERT_TRUE(first.ScanSide());
  const std::uint32_t hal = HalProcess();
  ASSERT_NE(hal, 0u);
  ASSERT_TRUE(second.Lock());
  ASSERT_TRUE(LockWaiterSeen());

  ASSERT_TRUE(first.ShrinkPayloadToItsRecords());
  EXPECT_EQ(first.Produce(), platform::HRESULT_FROM_WIN32(platform::kErrorFileInvalid))
      << "the read into the cut buffer did not fail as such";
  EXPECT_EQ(HalProcess(), hal) << "the HAL died of the client's buffer";
  EXPECT_EQ(first.Unlock(), S_OK);
  EXPECT_EQ(second.Line(), HexOf(S_OK)) << "the waiting client lost its HAL";
  EXPECT_EQ(second.End(), 0u);
  EXPECT_EQ(HalProcess(), hal);

  const std::vector<std::uint32_t> left = TraySheets();
  ASSERT_FALSE(left.empty());
  const fs::path next = Output("after-the-cut");
  ASSERT_EQ(Run({"--road", "hal", "--source", "duplex", "--output", next.string()}), 0u);
  for (std::uint32_t page = 1; page <= left.size(); ++page) {
    EXPECT_EQ(Differences(next / PageName(page, false), left[page - 1], emulator::Side::kFront), 0u);
    EXPECT_EQ(Differences(next / PageName(page, true), left[page - 1], emulator::Side::kRear), 0u);
  }
  EXPECT_TRUE(TraySheets().empty());
}

// The holder scans three sheets while the second client waits in the HAL;
// the holder's unlock is answered while that wait has minutes to go, and
// the waiting client's lock comes with it, the holder still connected.
TEST_F(TwoClients, TheWaitingClientGetsTheScannerFromTheHoldersUnlockAfterItsScan) {
  constexpr int kSheets = 3;
  ScanningClient first;
  ASSERT_FALSE(first.Open()) << "the first client did not get the scanner";
  WaitingClient second(HAL_TEST_CLIENT, kLongLockWaitMs);
  ASSERT_EQ(second.Line(), "connected");
  ASSERT_TRUE(second.Lock());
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
  WaitingClient second(HAL_TEST_CLIENT, kShortLockWaitMs);
  ASSERT_EQ(second.Line(), "connected");
  Device("pace 1 60");  // a second a sheet
  Device("paper 1 " + std::to_string(kSheets));
  ASSERT_TRUE(first.Configure(options_));
  ASSERT_TRUE(first.ScanSide());
  // The lock comes behind the holder's next read, and its wait goes on
  // through the reads after it.
  ASSERT_TRUE(second.Lock());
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
