// The device lock a scan job takes belongs to the job, not to a thread: a
// job started on one thread and ended on another frees the scanner for every
// thread and process; a device call during the job, on the job's own thread
// or another, waits its bounded time and fails busy, sends nothing into the
// job's exchange, and its failure, the device's last, never ends the job.
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>

#include "oemdriver/command/asic_io.h"
#include "oemdriver/driver/tests/lock_contender_client.h"
#include "oemdriver/maintenance/maintenance_api.h"
#include "oemdriver/nvm/nvm_api.h"
#include "oemdriver/scanjob/tests/road_fixture.h"

namespace oem::testing {
namespace {

constexpr std::uint32_t kLockWaitMs = 300;

// A thread of its own that runs the test's steps one at a time, so that the
// thread that starts a job and the one that ends it stay who they are.
class Worker {
 public:
  Worker() : thread_([this] { Loop(); }) {}
  ~Worker() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Runs `step` on this worker and waits for its result.
  template <class Step>
  auto Run(Step step) {
    return Post(std::move(step)).get();
  }
  // Runs `step` on this worker; the future gives its result.
  template <class Step>
  auto Post(Step step) {
    auto task = std::make_shared<std::packaged_task<decltype(step())()>>(std::move(step));
    auto result = task->get_future();
    {
      std::lock_guard lock(mutex_);
      steps_.emplace_back([task] { (*task)(); });
    }
    wake_.notify_all();
    return result;
  }

 private:
  void Loop() {
    std::unique_lock lock(mutex_);
    while (true) {
      wake_.wait(lock, [this] { return done_ || !steps_.empty(); });
      if (steps_.empty()) return;
      std::function<void()> step = std::move(steps_.front());
      steps_.pop_front();
      lock.unlock();
      step();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> steps_;
  bool done_ = false;
  std::thread thread_;
};

// A call's outcome and the pair the device holds afterwards.
struct CallOutcome {
  int result = -1;
  StatusPair status;
  std::chrono::milliseconds took{0};
};

template <class Call>
CallOutcome Timed(Call call) {
  const auto start = std::chrono::steady_clock::now();
  CallOutcome outcome;
  outcome.result = call();
  outcome.took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  outcome.status = Driver().Status();
  return outcome;
}

class JobLockAcrossThreads : public ScanRoadTest {
 protected:
  void AdjustTimings(IoTimings& timings) override { timings.lock_wait_ms = kLockWaitMs; }
  IoObject& Io() { return *Driver().current_io; }
  std::string LockName() { return dynamic_cast<CAsicIO&>(Io()).DeviceRecord().LockName(); }

  // One sheet a job.
  const ScanParameter window_ = [] {
    ScanParameter w = Window(4, 1, 300);
    w.EnableBatchScan = 0;
    return w;
  }();
  bool StartPage() {
    return api::SetScanParameter(&window_) == 1 && api::StartScanJob() == 1 && api::StartScan() == 1;
  }
  // A whole sheet on the worker: started, read to its end, stopped, ended.
  void ScanSheetOn(Worker& worker, std::uint32_t sheet) {
    const bool started = worker.Run([this] { return StartPage(); });
    ASSERT_TRUE(started) << Driver().Status().error_code;
    const Page page = worker.Run([this] { return ReadSide(window_); });
    EXPECT_TRUE(page.ok);
    EXPECT_EQ(Differences(page, sheet, emulator::Side::kFront), 0u) << "sheet " << sheet;
    EXPECT_EQ(worker.Run([] { return api::StopScan(); }), 1);
    EXPECT_EQ(worker.Run([] { return api::EndScanJob(); }), 1);
    EXPECT_FALSE(Io().LockHeld());
  }
};

TEST_F(JobLockAcrossThreads, AJobEndedOnAnotherThreadFreesTheScannerForEveryThreadAndProcess) {
  Control("paper 1 3");
  Worker starter;
  Worker ender;
  ASSERT_TRUE(starter.Run([this] { return StartPage(); })) << Driver().Status().error_code;
  const Page page = ender.Run([this] { return ReadSide(window_); });
  EXPECT_TRUE(page.ok);
  EXPECT_EQ(Differences(page, 1, emulator::Side::kFront), 0u);
  EXPECT_EQ(ender.Run([] { return api::StopScan(); }), 1);
  EXPECT_EQ(ender.Run([] { return api::EndScanJob(); }), 1);
  EXPECT_FALSE(Io().LockHeld());

  // Another process gets the scanner at once, and gives it back.
  Contender other(LockName());
  ASSERT_EQ(other.ReadLine(), "opened");
  EXPECT_EQ(other.Ask("take 0"), "took");
  EXPECT_EQ(other.Ask("give"), "given");

  // Either thread scans the next sheet without waiting for a lost hold.
  for (Worker* worker : {&starter, &ender}) {
    const CallOutcome light = Timed([&] {
      return worker->Run([] {
        std::uint8_t state = 0;
        return api::GetLightStatus(&state);
      });
    });
    EXPECT_EQ(light.result, 1);
    EXPECT_LT(light.took.count(), kLockWaitMs);
  }
  ScanSheetOn(starter, 2);
  ScanSheetOn(ender, 3);
  EXPECT_EQ(other.Ask("take 0"), "took") << "the last job gave the scanner back too";
  EXPECT_EQ(other.Ask("give"), "given");
}

TEST_F(JobLockAcrossThreads, CallsDuringAJobFailBusyOnTheirOwnThreadsAndTheJobsPageStaysWhole) {
  Control("paper 1 1");
  // Four seconds a sheet: the calls come while the sheet is in the path.
  Control("pace 1 15");
  Worker job_thread;
  Worker reader;
  Worker other_thread;
  ASSERT_TRUE(job_thread.Run([this] { return StartPage(); })) << Driver().Status().error_code;
  auto page = reader.Post([this] {
    Page read = ReadSide(window_);
    // The job's own pair: no other call's failure reached it.
    read.ok = read.ok && Driver().JobStatus() == StatusPair{};
    return read;
  });

  auto nvm_on_job_thread = job_thread.Post([] {
    return Timed([] {
      std::array<std::uint8_t, 128> record{};
      return api::ReadNVMData(record.data());
    });
  });
  auto light_on_other_thread = other_thread.Post([] {
    return Timed([] {
      std::uint8_t state = 0;
      return api::GetLightStatus(&state);
    });
  });
  for (const CallOutcome& call : {nvm_on_job_thread.get(), light_on_other_thread.get()}) {
    EXPECT_EQ(call.result, 0);
    EXPECT_EQ(call.status, (StatusPair{150, 2000})) << "Driver Busy";
    EXPECT_GE(call.took.count(), kLockWaitMs - 50) << "it waited its time";
  }

  const Page read = page.get();
  EXPECT_TRUE(read.ok);
  EXPECT_EQ(Differences(read, 1, emulator::Side::kFront), 0u) << "the page is whole";
  EXPECT_EQ(State("interleaved_calls"), "0") << "nothing was sent into the job's exchange";
  // The busy failure is the device's last, for the job's reader too.
  std::uint8_t status_on_reader = 0;
  EXPECT_EQ(reader.Run([&] { return api::GetScannerStatus(&status_on_reader); }), 1);
  EXPECT_EQ(status_on_reader, 150);
  EXPECT_EQ(reader.Run([] { return api::StopScan(); }), 1);
  EXPECT_EQ(reader.Run([] { return api::EndScanJob(); }), 1);
  EXPECT_FALSE(Io().LockHeld());
  // The job is over: the same calls go through.
  const CallOutcome after = job_thread.Run([] {
    return Timed([] {
      std::array<std::uint8_t, 128> record{};
      return api::ReadNVMData(record.data());
    });
  });
  EXPECT_EQ(after.result, 1);
  Control("pace 1 0");
}

}  // namespace
}  // namespace oem::testing
