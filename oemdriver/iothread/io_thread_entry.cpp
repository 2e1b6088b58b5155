// Filling the IO thread's view of its job from the engine's job, the model
// and the stored settings.
#include "oemdriver/iothread/io_thread_entry.h"

#include <optional>

#include "oemdriver/driver/driver_state.h"
#include "oemdriver/engine/io_thread.h"
#include "oemdriver/engine/library_job.h"
#include "oemdriver/engine/scan_job.h"
#include "oemdriver/iothread/io_thread.h"

namespace oem {

// Builds the job's view in this stack frame, then runs the whole job in the inner IOThread(run).
// The settings are read once, before that call, while cancel, skew angles and the gamma flag go
// through callbacks to the engine's objects for as long as the job runs. With no current io, model
// or front pipe it returns early, and no packet is posted.
void IOThread(ScanJob& job) {
  {
    ScanEngine& engine = Engine();
    DriverState& driver = Driver();
    IoThreadJob run;
    run.io = driver.current_io;
    run.model = driver.current_model;
    if (run.io == nullptr || run.model == nullptr) return;
    CScanner& model = *run.model;
    run.io_window = model.WorkingScanParameter();
    run.app_window = model.RequestedScanParameter();
    run.inquiry = model.Inquiry();
    run.adf_status = engine.LastADFStatus();
    run.gamma = driver.scan.Gamma();
    run.gamma_changed = driver.scan.GammaChanged();
    const ScanLengthTuning tuning = driver.scan.Tuning();
    run.tune_lines = tuning.lines;
    run.tune_direction = tuning.direction;
    run.strip_color = driver.scan.StripColor();
    if (const ConvolutionFilter filter = driver.side.Convolution(); filter.enable != 0) {
      run.convolution = filter.coefficients;
    }

    const JobFlags& flags = job.Flags();
    run.continuous = flags.ContinuousScan;
    run.eop_mark = flags.EopMarkMode;
    run.continue_on_multifeed = flags.ContinueOnMultifeed;
    run.continue_on_skew = flags.ContinueOnSkew;
    run.open_length = flags.OpenLength;
    run.jpeg = flags.JpegMode;
    run.duplex_type = job.Description().model.duplex_type;
    run.transfer_size = job.Sizes().transfer_size;
    run.page_data_size = job.Sizes().page_data_size;
    run.front_area = job.FrontIoArea();
    run.rear_area = job.RearIoArea();
    // PostImage bounds each block by this figure, so it must match the real size of both areas. A
    // buffer_unit of 65536 gives 262144 bytes for each.
    run.area_size = 4 * job.Sizes().buffer_unit;

    // The run keeps bare pointers to these sinks, so they are declared at this level and live
    // until IOThread(run) returns.
    std::optional<PipeSink<DataPipe>> front;
    std::optional<PipeSink<DataPipe>> rear;
    if (DataPipe* pipe = job.Pipe(kFrontIoPipe)) front.emplace(*pipe);
    if (DataPipe* pipe = job.Pipe(kRearIoPipe)) rear.emplace(*pipe);
    // Post writes every header to the front pipe, so there is no job without it; a missing rear
    // pipe just leaves rear_pipe null.
    if (!front) return;
    run.front_pipe = &*front;
    run.rear_pipe = rear ? &*rear : nullptr;

    run.engine_lock = &job.EngineLock();
    run.cancel_requested = [&job] { return job.CancelRequest(); };
    run.set_cancel_request = [&job](bool value) { job.SetCancelRequest(value); };
    run.add_skew_angle = [&engine](std::uint16_t angle) { return engine.AddSkewAngle(angle); };
    run.clear_gamma_changed = [&driver] { driver.scan.SetGammaChanged(false); };
    IOThread(run);
  }
}

}  // namespace oem
