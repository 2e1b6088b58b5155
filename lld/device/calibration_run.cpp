// The calibration thread and the keeping of runs that outlive their device.
#include "lld/device/calibration_run.h"

#include <list>

#include "lld/device/maintenance_xml.h"
#include "lld/oem/tavrium_oem.h"

namespace lld {

namespace {

// Set once the keeper is gone (module unload): a device destroyed after it
// waits for its run itself. Constant-initialised, so it outlives the keeper.
std::atomic<bool> g_KeeperGone{false};

// Runs whose device went away while they were still inside the library. The
// keeper is made at the first kept run, after the module's device list, so
// its destructor joins them at module unload before that list closes the
// devices still open (whose runs are then waited for in place).
class KeptCalibrations {
 public:
  ~KeptCalibrations() {
    JoinAll();
    g_KeeperGone.store(true);
  }
  void Add(std::unique_ptr<CalibrationRun> run) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Ended runs are dropped as new ones come, so the list stays short.
    m_Runs.remove_if([](const std::unique_ptr<CalibrationRun>& kept) { return kept->Ended(); });
    m_Runs.push_back(std::move(run));
  }
  void JoinAll() {
    std::list<std::unique_ptr<CalibrationRun>> runs;
    {
      std::lock_guard<std::mutex> lock(m_Mutex);
      runs.swap(m_Runs);
    }
    runs.clear();  // each destructor waits for its thread
  }

 private:
  std::mutex m_Mutex;
  std::list<std::unique_ptr<CalibrationRun>> m_Runs;
};

KeptCalibrations& Kept() {
  static KeptCalibrations kept;
  return kept;
}

}  // namespace

CalibrationRun::CalibrationRun(const Options& options) : m_Thread([this, options] { Body(options); }) {}

CalibrationRun::~CalibrationRun() {
  RequestAbort();
  if (m_Thread.joinable()) m_Thread.join();
}

void CalibrationRun::Body(Options options) {
  {
    std::lock_guard<std::mutex> lock(m_State.mutex);
    m_State.started = true;
  }
  m_State.changed.notify_all();
  CTavriumOEM& oem = g_TavriumOEMScanner;
  bool failed = false;
  if (options.waitForTarget) {
    std::uint8_t status = 0;
    do {
      if (StopRequested(std::chrono::milliseconds(0), false)) return Finish(kCalCanceled, LLD_OK);
      if (!oem.MediaCheck(std::unique_lock<std::recursive_mutex>(oem.EngineLock()), status)) {
        failed = true;
        break;
      }
      std::chrono::milliseconds pause(0);
      if (status == 0) {
        m_State.code.store(kCalWaitingForTarget);
        pause = options.targetPoll;
      }
      if (StopRequested(pause, true)) return Finish(kCalCanceled, LLD_OK);
    } while (status == 0);
  }
  std::uint16_t passes = 0;
  if (!failed) {
    if (StopRequested(std::chrono::milliseconds(0), false)) return Finish(kCalCanceled, LLD_OK);
    failed = !oem.ResetCalibration(passes);
  }
  if (!failed) {
    m_State.code.store(kCalInProgress);
    for (std::uint32_t i = 0; i < passes; ++i) {
      if (StopRequested(std::chrono::milliseconds(0), false)) return Finish(kCalCanceled, LLD_OK);
      if (!oem.DoCalibration()) {
        KES_LOG_ERROR("DoCalibration failed");
        failed = true;
        break;
      }
      m_State.progress.store((i * 100 + 100) / passes);
    }
  }
  if (failed) {
    // The call failed: whatever the status query says, this is no success.
    LLDError error = oem.GetLastLLDError();
    return Finish(kCalCompleteWithError, error != LLD_OK ? error : LLD_ERR_GENERIC);
  }
  m_State.progress.store(100);
  Finish(kCalComplete, LLD_OK);
}

bool CalibrationRun::StopRequested(std::chrono::milliseconds timeout, bool userCancelToo) {
  std::unique_lock<std::mutex> lock(m_State.mutex);
  auto requested = [&] { return m_State.abort || (userCancelToo && m_State.cancel); };
  if (timeout.count() == 0) return requested();
  return m_State.changed.wait_for(lock, timeout, requested);
}

void CalibrationRun::Finish(std::uint32_t code, LLDError error) {
  m_State.error.store(error);
  m_State.code.store(code);
  platform::Semaphore heldLock;
  {
    std::lock_guard<std::mutex> lock(m_State.mutex);
    m_State.ended = true;
    heldLock = std::move(m_State.heldLock);
  }
  // A device that went away left its lock with this run: the scanner is free now.
  if (heldLock.valid()) heldLock.release();
  m_State.changed.notify_all();
}

bool CalibrationRun::WaitStarted(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(m_State.mutex);
  return m_State.changed.wait_for(lock, timeout, [&] { return m_State.started; });
}

void CalibrationRun::RequestCancel() {
  {
    std::lock_guard<std::mutex> lock(m_State.mutex);
    m_State.cancel = true;
  }
  m_State.changed.notify_all();
}

void CalibrationRun::RequestAbort() {
  {
    std::lock_guard<std::mutex> lock(m_State.mutex);
    m_State.abort = true;
  }
  m_State.changed.notify_all();
}

bool CalibrationRun::Join(std::chrono::milliseconds timeout) {
  {
    std::unique_lock<std::mutex> lock(m_State.mutex);
    if (!m_State.changed.wait_for(lock, timeout, [&] { return m_State.ended; })) return false;
  }
  if (m_Thread.joinable()) m_Thread.join();
  return true;
}

bool CalibrationRun::Ended() {
  std::lock_guard<std::mutex> lock(m_State.mutex);
  return m_State.ended;
}

void CalibrationRun::KeepUntilEnded(std::unique_ptr<CalibrationRun> run, platform::Semaphore heldLock) {
  bool endedAlready = false;
  {
    std::lock_guard<std::mutex> lock(run->m_State.mutex);
    endedAlready = run->m_State.ended;
    if (!endedAlready) run->m_State.heldLock = std::move(heldLock);
  }
  if (endedAlready && heldLock.valid()) heldLock.release();
  if (g_KeeperGone.load()) return;  // `run` is waited for as it goes out of scope
  Kept().Add(std::move(run));
}

}  // namespace lld
