// A scan job holds the scanner against every other process: another process
// asking for it meanwhile waits the lock's 10 s and gets "Driver Busy"
// without disturbing the job; a holder killed mid-job frees the scanner; a
// holder frozen mid-job makes the others fail after their wait, never hang.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "emulator/scan/synthetic_sheet.h"
#include "oemdriver/exports/tests/export_client.h"
#include "oemdriver/exports/tests/installed_library_fixture.h"
#include "oemdriver/exports/tests/scan_exports.h"

namespace oem::testing {
namespace {

using Clock = std::chrono::steady_clock;

// The lock's wait, less what a clock may round away.
constexpr auto kLockWait = std::chrono::milliseconds(9500);
constexpr const char* kChunkBytes = "765000";  // 100 lines of the letter window

class ScanJobLock : public InstalledLibraryTest {
 protected:
  void SetUp() override {
    InstalledLibraryTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(scan_.Bind(*library_));
    Control("paper 1 3");
  }
  void TearDown() override {
    if (scan_.EndScanJob != nullptr) scan_.EndScanJob();
    InstalledLibraryTest::TearDown();
  }
  bool Open() { return oem_.InitializeDriver() == 1 && oem_.InitializeScanner() == 1; }
  bool StartLetterPage() {
    const OEM_ScanParameter w = LetterColour300(1);
    return scan_.SetScanParameter(&w) == 1 && scan_.StartScanJob() == 1 && scan_.StartScan() == 1;
  }
  // Reads on to the end of the page, after what `page` holds already.
  void ReadOn(std::vector<std::uint8_t>& page, std::size_t chunk_lines = 200) {
    std::vector<std::uint8_t> chunk(kLetterColour300Line * chunk_lines);
    for (int guard = 0; guard < 1000; ++guard) {
      OEM_ReadScanExRequest request{chunk.data(), static_cast<std::uint32_t>(chunk.size()), 0, 0};
      const int ok = scan_.ReadScanEx(&request);
      page.insert(page.end(), chunk.begin(), chunk.begin() + request.dwBytes);
      if (scan_.GetEOPStatus(nullptr, nullptr) != 0 || (!ok && request.dwBytes == 0)) return;
    }
  }
  // Rows of the page that differ from the sheet's front.
  static std::size_t Differences(const std::vector<std::uint8_t>& page, std::uint32_t sheet) {
    const emulator::SyntheticSheet face(sheet, emulator::Side::kFront);
    std::vector<std::uint8_t> row(kLetterColour300Line);
    std::size_t differences = 0;
    for (std::uint32_t y = 0; y < emulator::kLetterHeight; ++y) {
      face.row(y, row);
      const std::size_t at = std::size_t{y} * row.size();
      differences += at + row.size() > page.size() || std::memcmp(page.data() + at, row.data(), row.size()) != 0;
    }
    return differences;
  }
  // Another process that has opened the scanner too.
  static void OpenIn(ExportClient& other) {
    ASSERT_EQ(other.ReadLine(), "ready");
    ASSERT_EQ(other.Ask("init"), "init 1 0");
    ASSERT_EQ(other.Ask("scanner"), "scanner 1 0");
  }
  // ... which then starts a job and is left in the middle of its page.
  static void HoldAJob(ExportClient& holder) {
    ASSERT_EQ(holder.Ask("window 1"), "window 1 0");
    ASSERT_EQ(holder.Ask("job"), "job 1 0");
    ASSERT_EQ(holder.Ask("scan"), "scan 1 0");
    ASSERT_EQ(holder.Ask("read"), std::string("read ") + kChunkBytes + " 0");
  }

  ScanExports scan_;
};

TEST_F(ScanJobLock, AnotherProcessGetsDriverBusyDuringTheJobAndTheScanGoesOnUndisturbed) {
  ExportClient other;
  OpenIn(other);
  ASSERT_TRUE(Open());
  ASSERT_TRUE(StartLetterPage());
  std::vector<std::uint8_t> page;
  ReadOn(page, 100);
  ASSERT_FALSE(page.empty());

  // Mid-page: the job holds the scanner; the other process waits and fails.
  const auto start = Clock::now();
  EXPECT_EQ(other.Ask("adf"), "adf 0 2000");
  EXPECT_GE(Clock::now() - start, kLockWait);
  EXPECT_EQ(other.Ask("status"), "status 150 2000") << "Driver Busy";
  EXPECT_EQ(State("interleaved_calls"), "0") << "the waiting process sent nothing";

  ReadOn(page);
  EXPECT_EQ(Differences(page, 1), 0u) << "the page is whole";
  EXPECT_EQ(scan_.StopScan(), 1);
  EXPECT_EQ(scan_.EndScanJob(), 1);
  // The job is over: the other process gets the scanner at once (its
  // earlier failure's code stays until another failure replaces it).
  EXPECT_EQ(other.Ask("adf"), "adf 1 2000");
}

// The job's hold is the job's: a job started on one thread and ended on
// another leaves the scanner free for another process and for this one.
TEST_F(ScanJobLock, AJobEndedOnAnotherThreadFreesTheScannerForAnotherProcessAndThisOne) {
  bool started = false;
  std::thread([&] { started = Open() && StartLetterPage(); }).join();
  ASSERT_TRUE(started) << LastError();
  std::vector<std::uint8_t> page;
  std::thread([&] {
    ReadOn(page);
    EXPECT_EQ(scan_.StopScan(), 1);
    EXPECT_EQ(scan_.EndScanJob(), 1);
  }).join();
  EXPECT_EQ(Differences(page, 1), 0u);

  ExportClient other;
  const auto start = Clock::now();
  OpenIn(other);
  EXPECT_EQ(other.Ask("adf"), "adf 1 0");
  EXPECT_LT(Clock::now() - start, kLockWait) << "nothing was left held";

  ASSERT_TRUE(StartLetterPage()) << LastError();
  page.clear();
  ReadOn(page);
  EXPECT_EQ(Differences(page, 2), 0u) << "the next sheet scans whole";
  EXPECT_EQ(scan_.StopScan(), 1);
}

// A second program starting up while a long scan runs: its enumeration lists
// the held scanner without touching it, and its initialisation answers busy
// after one lock wait; the scan loses no byte.
TEST_F(ScanJobLock, AnotherProgramStartingDuringALongScanListsTheScannerAndHearsBusyWithoutTouchingIt) {
  ASSERT_TRUE(Open());
  Control("pace 1 6");  // ten seconds a sheet
  ASSERT_TRUE(StartLetterPage());
  std::vector<std::uint8_t> page;
  ReadOn(page, 100);

  ExportClient other;
  ASSERT_EQ(other.ReadLine(), "ready");
  ASSERT_EQ(other.Ask("init"), "init 1 0");
  auto start = Clock::now();
  EXPECT_EQ(other.Ask("list"), "list 1 0") << "listed from what is known";
  EXPECT_LT(Clock::now() - start, kLockWait) << "without waiting for the job";
  start = Clock::now();
  EXPECT_EQ(other.Ask("scanner"), "scanner 0 2000");
  EXPECT_LT(Clock::now() - start, 2 * kLockWait) << "one wait, not one for each try";
  EXPECT_EQ(other.Ask("status"), "status 150 2000") << "Driver Busy, not Not Found";
  EXPECT_EQ(State("interleaved_calls"), "0");

  Control("pace 1 0");
  ReadOn(page);
  EXPECT_EQ(Differences(page, 1), 0u) << "every byte of the page is intact";
  EXPECT_EQ(scan_.StopScan(), 1);
  EXPECT_EQ(scan_.EndScanJob(), 1);
  // The scanner is free: the other program opens it at once.
  start = Clock::now();
  EXPECT_EQ(other.Ask("scanner"), "scanner 1 0");
  EXPECT_LT(Clock::now() - start, kLockWait);
}

TEST_F(ScanJobLock, AHolderKilledMidJobFreesTheScanner) {
  {
    ExportClient holder;
    OpenIn(holder);
    HoldAJob(holder);
    holder.Kill();
  }
  // Opening takes the lock: a lock left held would fail it after its wait.
  const auto start = Clock::now();
  ASSERT_TRUE(Open()) << LastError();
  EXPECT_LT(Clock::now() - start, kLockWait);
  ASSERT_TRUE(StartLetterPage()) << LastError();
  std::vector<std::uint8_t> page;
  ReadOn(page);
  EXPECT_EQ(Differences(page, 2), 0u) << "the next sheet scans whole";
  EXPECT_EQ(scan_.StopScan(), 1);
}

TEST_F(ScanJobLock, AFrozenHolderMakesTheOthersFailAfterTheirWaitAndKillingItFreesTheScanner) {
  ASSERT_TRUE(Open());
  ExportClient holder;
  OpenIn(holder);
  HoldAJob(holder);
  holder.Stop();

  const auto start = Clock::now();
  std::uint8_t adf = 0;
  EXPECT_EQ(scan_.GetADFStatus(&adf), 0);
  EXPECT_GE(Clock::now() - start, kLockWait);
  EXPECT_EQ(LastStatus(), 150);
  EXPECT_EQ(LastError(), 2000);
  const OEM_ScanParameter w = LetterColour300(1);
  EXPECT_EQ(scan_.SetScanParameter(&w) == 1 && scan_.StartScanJob() == 1, false) << "no job while it is held";
  EXPECT_EQ(LastError(), 2000);

  holder.Kill();
  EXPECT_EQ(scan_.GetADFStatus(&adf), 1) << LastError();
  ASSERT_TRUE(StartLetterPage()) << LastError();
  std::vector<std::uint8_t> page;
  ReadOn(page);
  EXPECT_EQ(Differences(page, 2), 0u) << "the next sheet scans whole";
  EXPECT_EQ(scan_.StopScan(), 1);
}

}  // namespace
}  // namespace oem::testing
