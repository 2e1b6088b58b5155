// The pipeline host's loop: connect and lock, apply the options to the
// scanner's current settings, configure source and view, produce a page a
// payload until the feeder ends or the scanner fails; every page the view
// finished is kept.
#include "tools/main_job/hal_road_scan.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>
#include <future>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "framework/memmgr/memmgr_interfaces.h"
#include "hal/interface/mrvhal.h"
#include "hal/interface/mrvhal_codes.h"
#include "modules/inproc_hal/module_interfaces.h"
#include "modules/progress_view/prgsview_interfaces.h"
#include "platform/com/class_registry.h"
#include "platform/process/process.h"
#include "client/adapter_scan.h"
#include "client/hal_client.h"
#include "client/scan_payloads.h"
#include "tools/main_job/hal_road_read_ahead.h"
#include "tools/main_job/hal_road_install.h"
#include "client/lamp_warm_up.h"
#include "client/page_claims.h"
#include "client/page_sink.h"
#include "client/run_progress.h"
#include "tools/main_job/view32_activation.h"
#include "client/xml_text.h"

namespace mainjob {

namespace {

using platform::Bstr;
using platform::ComPtr;
using platform::FAILED;
using platform::HRESULT;
using platform::S_OK;
using platform::Variant;

// Whether the HAL wrote any data into `payload` since it was prepared.
bool HoldsData(memmgr::IRasterBlocks* payload) {
  std::uint32_t count = 0;
  if (payload == nullptr || payload->GetBlockCount(&count) != S_OK) return false;
  for (std::uint32_t block = 0; block < count; ++block) {
    std::uint64_t filled = 0;
    if (payload->SelectBlock(block) != S_OK || payload->GetFilled(&filled) != S_OK) return false;
    if (filled > 0) return true;
  }
  return false;
}

}  // namespace

ScanOutcome RunHalRoadScan(const ScanOptions& asked, std::FILE* progress, StopNotice* cancel_notice,
                           LayerTimes* times, const std::string& hal_class, const std::atomic<bool>* finish) {
  const std::atomic<bool>* cancel = cancel_notice != nullptr ? &cancel_notice->Flag() : nullptr;
  ScanOutcome outcome;
  if (times != nullptr) times->MarkStart();
  auto fail = [&](const Failure& failure) {
    outcome.exit_code = failure.exit_code;
    outcome.reason = failure.reason;
    outcome.hal_not_answering = failure.hal_not_answering;
    outcome.scanner_gone = failure.scanner_gone;
  };
  // Each step of the set-up looks at the stop: one asked before the first
  // sheet is picked ends the job with the tray as it was.
  auto stopped = [&] {
    if ((cancel == nullptr || !cancel->load()) && (finish == nullptr || !finish->load())) return false;
    fail({kExitInterrupted, "cancelled"});
    return true;
  };
  if (stopped()) return outcome;
  ScanOptions options = asked;
  if (const std::string unusable = OpenOutputFolder(options); !unusable.empty()) {
    fail({kExitFailure, unusable});
    return outcome;
  }
  // What the job has done, for its last line: the sheets in the path.
  if (!options.run) options.run = std::make_shared<RunProgress>();
  RunProgress& run = *options.run;
  // Before the view, which hands it pages until it goes; the pages' files
  // are claimed before their sheets are fed.
  PageClaims claims(options);
  PageEncoder encoder(progress, times);
  encoder.ReportTo(&run);
  HalConnection hal;
  if (std::optional<Failure> refused = hal.Open(hal_class.empty() ? HalClassIdText() : hal_class)) {
    fail(*refused);
    return outcome;
  }
  // The HAL's button poll rests while this job holds the scanner, so it
  // never takes the scanner between the job's calls: after a scanner that
  // stopped answering, its reopening would hold the HAL, and the job's
  // unlock and disconnect behind it, for another whole device time-out.
  hal.RestButtonPoll();
  if (stopped()) return outcome;
  // Made while the options are set: their shared memory is committed whole
  // when they are made, which takes about as long. Not before: the machine's
  // named objects are made one at a time, and the HAL's connection makes some.
  // Two: the source fills one while the view copies the other out.
  std::future<std::array<ScanPayload, 2>> payloads_made =
      std::async(std::launch::async | std::launch::deferred, [blocks = SheetBlocks(options)] {
        return std::array<ScanPayload, 2>{MakeScanPayload(blocks), MakeScanPayload(blocks)};
      });
  Failure failure;
  const std::optional<std::string> settings = OptionSettings(hal.get(), options, &failure);
  if (!settings) {
    fail(failure);
    return outcome;
  }
  if (stopped()) return outcome;
  const std::optional<Bstr> settings_text = Bstr::from_utf8(*settings);
  ComPtr<inproc_hal::IMRVModule> source = ComPtr<hal::IMRVHAL>(hal.get()).query<inproc_hal::IMRVModule>();
  ComPtr<memmgr::IActivityStatus> activity;
  ComPtr<progress_view::IMRVPrgsView> view;
  HRESULT hr = S_OK;
  if (!source || !settings_text) {
    fail({kExitFailure, "the in-process HAL module is no pipeline source"});
    return outcome;
  }
  if ((hr = platform::create_instance(memmgr::CLSID_ActivityStatus, platform::CLSCTX_ALL, activity)) != S_OK) {
    fail(HalFailure("the pipeline's activity status cannot be created", hr));
    return outcome;
  }
  // The view ships as x86 and registers in the 32-bit view only.
  View32Object view_object;
  hr = platform::create_instance(progress_view::CLSID_MRVPrgsView, platform::CLSCTX_INPROC_SERVER, view);
  if (hr == platform::REGDB_E_CLASSNOTREG && (hr = CreateFromView32(progress_view::CLSID_MRVPrgsView, &view_object)) == S_OK) {
    view = view_object.object.query<progress_view::IMRVPrgsView>();
    view_object.object = nullptr;
  }
  if (hr != S_OK || !view) {
    fail(HalFailure("the progress view cannot be created", hr == S_OK ? platform::E_NOINTERFACE : hr));
    return outcome;
  }
  ComPtr<inproc_hal::IMRVModule> viewer = view.query<inproc_hal::IMRVModule>();
  ComPtr<PageSink> sink = platform::make_com_object<PageSink>(options, progress, encoder, claims);
  if (!viewer || view->SetCallback(sink.get()) != S_OK) {
    fail({kExitFailure, "the progress view does not take a client"});
    return outcome;
  }
  if (stopped()) return outcome;
  // The pipeline hears of a cancel the moment it comes: a fill already
  // under way (its claim, the module's call) answers it before the read
  // that would pick a sheet, not after the loop's next turn.
  std::optional<StopNotice::Listening> listening;
  if (cancel_notice != nullptr) listening.emplace(cancel_notice->Listen([&activity] { activity->RequestStop(); }));
  if ((hr = source->Configure(0, nullptr, nullptr, activity.get(), settings_text->get())) != S_OK) {
    fail(HalFailure("the scanner refused the scan settings", hr));
    return outcome;
  }
  std::optional<Failure> ended;
  std::array<ScanPayload, 2> made = payloads_made.get();
  for (const ScanPayload& one : made) {
    if (one.hr != S_OK && !ended) ended = HalFailure("no memory for a page", one.hr);
  }
  if (ended) {
    fail(*ended);
    return outcome;
  }
  if (stopped()) return outcome;
  // The page of the sheet the fills read now (the sink numbers the pages
  // that bring data alike), and whether data of it came.
  std::atomic<std::uint32_t> sheet_page{options.first_number};
  std::atomic<bool> in_sheet{false};
  std::atomic<bool> any_data{false};
  // The view's precursor: the source's fills, made one payload ahead.
  ComPtr<HalReadAhead> ahead = platform::make_com_object<HalReadAhead>(
      source, HalReadAhead::Payloads{std::move(made[0].blocks), std::move(made[1].blocks)}, activity, cancel, times,
      // Asked to finish before the first sheet, none is fed; looked at after
      // the claim as well, which takes a while (its room). Once a sheet is
      // read, the fills go on: the HAL's pick of a next sheet answers the
      // stop (the machine's feed stop keeps it in the tray), and a sheet it
      // picked already is read and written whole.
      [&claims, &any_data, finish]() {
        auto finishing = [&any_data, finish] { return !any_data.load() && finish != nullptr && finish->load(); };
        return !finishing() && claims.ClaimNext() && !finishing();
      },
      // A sheet that left the tray is in the path until its page is handed
      // to the encoders.
      [&run, &sheet_page, &in_sheet, &any_data, finish, began_before_stop = false](
          memmgr::IRasterBlocks* payload, HRESULT hr) mutable {
        const bool stop_asked = finish != nullptr && finish->load();
        if (hr == platform::S_FALSE) {
          // A stop asked before the fill keeps its pick from going out.
          began_before_stop = !stop_asked;
          run.ReadBegun(sheet_page.load(), began_before_stop);
          return;
        }
        run.ReadEnded();
        // Data of the page, or a fill that failed in a way only a sheet in
        // the path explains.
        const bool data = HoldsData(payload);
        const bool failed = hr != S_OK && hr != platform::E_ABORT;
        if (data || (failed && SheetLeftTheTray(BlockError(payload), began_before_stop, stop_asked))) {
          run.Picked(sheet_page.load());
          in_sheet.store(true);
          if (data) any_data.store(true);
        }
        std::int32_t level = 0;
        if (in_sheet.load() && payload->GetBoundary(&level) == S_OK &&
            level >= static_cast<std::int32_t>(lld::LLD_BOUNDARY_PAGE)) {
          sheet_page.fetch_add(1);
          in_sheet.store(false);
        }
      });
  if ((hr = viewer->Configure(1, ahead.get(), source.get(), activity.get(), settings_text->get())) != S_OK) {
    fail(HalFailure("the progress view refused the scan settings", hr));
    return outcome;
  }
  ahead->Start();
  LampWarmUp lamp(
      [progress](const std::string& line) {
        std::fprintf(progress, "dune9x-scan: %s\n", line.c_str());
        std::fflush(progress);
      },
      [cancel, finish] { return (cancel != nullptr && cancel->load()) || (finish != nullptr && finish->load()); });
  while (!ended) {
    // A side that could not be written stops the feeding as a cancel does.
    if ((cancel != nullptr && cancel->load()) || encoder.Failed()) activity->RequestStop();
    memmgr::IRasterBlocks* payload = ahead->Next();
    hr = viewer->Produce(payload);
    bool read_on = false;
    if (hr == S_OK) {
      read_on = true;
      run.LampWarming(false);
    } else if (hr == platform::E_ABORT) {
      const std::string unclaimed = claims.Problem();
      ended = unclaimed.empty() ? Failure{kExitInterrupted, "cancelled"} : Failure{kExitFailure, unclaimed};
      // A claim refused for a sheet the feeder does not hold: the empty
      // feeder is the job's end, as it would have been without the claim.
      if (!unclaimed.empty() && HalPaperPresent(hal.get()) == false) {
        ended = Failure{kExitEmptyFeeder, "the feeder is empty"};
      }
    } else if (ahead->Unprepared()) {
      ended = HalFailure("no memory for a page", hr);
    } else {
      const std::optional<AdapterAnswer> answer = BlockError(payload);
      if (answer && (answer->code == kEmptySide || answer->code == kEmptySideJobEnded)) {
        std::fprintf(progress, "a side without lines, skipped\n");
        read_on = true;
      } else if (answer && answer->code == kLampWarmingUp && !any_data.load()) {
        // No sheet is picked while the lamp warms up: wait, and read again;
        // a stop meanwhile ends the job at once, nothing fed.
        run.LampWarming(true);
        switch (lamp.Wait()) {
          case LampWarmUp::Next::kStopped: ended = Failure{kExitInterrupted, "cancelled"}; break;
          case LampWarmUp::Next::kGaveUp: ended = Failure{kExitFailure, LampWarmUp::GaveUpReason()}; break;
          case LampWarmUp::Next::kReadAgain: read_on = true; break;
        }
      } else if (answer && answer->code == kCancelled && finish != nullptr && finish->load()) {
        // The feed stop kept the next sheet in the tray, as the stop asked.
        ended = Failure{kExitInterrupted, "cancelled"};
      } else if (answer && answer->code == kNoPaper) {
        // Whatever the view still holds is written when it goes.
        ended = Failure{kExitEmptyFeeder, "the feeder is empty"};
      } else {
        ended = answer ? ClassifyAdapterFailure(*answer) : HalFailure("the scanner's HAL failed", hr);
      }
    }
    ahead->Done(read_on);
  }
  // A fill under way (after a view that failed on its own) ends first: the
  // scanner's lock goes with the connection only after it.
  ahead->Stop();
  // The view ends its worker, handing over every page it finished, and the
  // encoders write them.
  viewer = nullptr;
  view = nullptr;
  encoder.Finish();
  outcome.pages = encoder.Written();
  outcome.lost_pages = run.LostPages();
  const std::string problem = encoder.Problem();
  if (!problem.empty()) {
    fail({kExitFailure, problem});
  } else if (ended && !(ended->exit_code == kExitEmptyFeeder && outcome.pages > 0)) {
    fail(*ended);
  }
  return outcome;
}

}  // namespace mainjob
