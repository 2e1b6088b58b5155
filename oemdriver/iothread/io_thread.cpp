// The IO thread's entry: one run of the job through its phases, and the
// thread's end whatever the run gave.
#include "oemdriver/iothread/io_thread.h"

#include "oemdriver/background/background_state.h"
#include "oemdriver/debuglog/log_writer.h"
#include "oemdriver/iothread/io_thread_run.h"

namespace oem {

namespace iothread {

void IoThreadRun::Run() {
  try {
    SetUpJob();
    while (ScanOnePage()) {
    }
    stage_ = 4;
  } catch (const IoThreadStage&) {
    Abandon();
  } catch (const IoFailure& failure) {
    io_.SetErrorCode(failure.code);
    Abandon();
  } catch (const std::bad_alloc&) {
    io_.SetErrorCode(kErrorAllocateMemory);
    Abandon();
  }
}

}  // namespace iothread

void IOThread(IoThreadJob& job) {
  RegisterLogThread(CurrentLogThreadId());
  {
    iothread::IoThreadRun run(job);
    run.Run();
  }
  // Whatever happened, a caller waiting for the background raster wakes.
  Background().MarkReady();
  UnregisterLogThread(CurrentLogThreadId());
}

}  // namespace oem
