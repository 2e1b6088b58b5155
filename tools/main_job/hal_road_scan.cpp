// The pipeline host's loop: connect and lock, apply the options to the
// scanner's current settings, configure source and view, produce a page a
// payload until the feeder ends or the scanner fails; every page the view
// finished is kept.
#include "tools/main_job/hal_road_scan.h"

#include <optional>
#include <string>
#include <system_error>

#include "framework/memmgr/memmgr_interfaces.h"
#include "hal/interface/mrvhal.h"
#include "hal/interface/mrvhal_codes.h"
#include "modules/inproc_hal/module_interfaces.h"
#include "modules/progress_view/prgsview_interfaces.h"
#include "platform/com/class_registry.h"
#include "platform/process/process.h"
#include "tools/main_job/adapter_scan.h"
#include "tools/main_job/hal_road_install.h"
#include "tools/main_job/page_sink.h"
#include "tools/main_job/view32_activation.h"
#include "tools/main_job/xml_text.h"

namespace mainjob {

namespace {

using platform::Bstr;
using platform::ComPtr;
using platform::FAILED;
using platform::HRESULT;
using platform::S_OK;
using platform::Variant;

constexpr platform::CLSID kInProcClass = platform::guid("{75C90264-6FAB-4C68-91AF-27A8CCBC8D27}");
constexpr std::int32_t kLockTimeoutMs = 5000;
// One payload holds a page: both sides at 600 dpi in colour fit.
constexpr std::uint64_t kBlockBytes = 4u << 20;
constexpr std::uint32_t kBlockCount = 64;
constexpr int kNoPaper = 7;
constexpr int kEmptySide = 68;
constexpr int kEmptySideJobEnded = 69;

Failure HalFailure(const char* what, HRESULT hr) {
  // A HAL process that stopped answering or died is a scanner gone from this job.
  if (hr == platform::RPC_E_TIMEOUT) return {kExitGone, std::string(what) + ": the HAL process does not answer (time-out)"};
  if (hr == platform::RPC_E_DISCONNECTED || hr == platform::RPC_S_SERVER_UNAVAILABLE_HR) {
    return {kExitGone, std::string(what) + ": the HAL process ended"};
  }
  return {kExitFailure, std::string(what) + ": " + platform::describe_hresult(hr)};
}

// The scanner's own error behind a failed Produce, from the first block
// that carries one (its code, or the code in its Result).
std::optional<AdapterAnswer> BlockError(memmgr::IRasterBlocks* blocks) {
  auto descriptor = ComPtr<memmgr::IRasterBlocks>(blocks).query<memmgr::IRasterBlockDescriptor>();
  std::uint32_t count = 0;
  if (!descriptor || blocks->GetBlockCount(&count) != S_OK) return std::nullopt;
  for (std::uint32_t block = 0; block < count; ++block) {
    if (blocks->SelectBlock(block) != S_OK) break;
    AdapterAnswer answer;
    answer.code = 0;
    descriptor->get_ErrorCode(&answer.code);
    Bstr xml;
    std::string text;
    if (descriptor->get_ResultXML(xml.put()) == S_OK) text = xml.to_utf8().value_or("");
    if (answer.code == 0) {
      try {
        answer.code = std::stoi(XmlText(text, "//Result/ErrorCode").value_or("0"));
      } catch (const std::exception&) {
        answer.code = 0;
      }
    }
    if (answer.code == 0) continue;
    answer.description = XmlText(text, "//Result/Description").value_or("");
    return answer;
  }
  return std::nullopt;
}

HRESULT CurrentSettings(hal::IMRVHAL* module, std::string* settings) {
  Bstr out;
  Variant in_buffer, out_buffer;
  const HRESULT hr = module->Control(hal::MRVHAL_CC_GET_CURRENT, nullptr, out.put(), in_buffer.get(), out_buffer.get());
  *settings = out.to_utf8().value_or("");
  return hr;
}

// The scanner's settings with the options applied one edit at a time, as
// an edit (the back side's sources) can bring in elements the next one edits.
std::optional<std::string> OptionSettings(hal::IMRVHAL* module, const ScanOptions& options, Failure* failure) {
  std::string settings;
  for (const auto& [element, replacement] : SettingsEdits(options)) {
    HRESULT hr = CurrentSettings(module, &settings);
    if (FAILED(hr)) {
      *failure = HalFailure("the scanner's settings cannot be read", hr);
      return std::nullopt;
    }
    const std::optional<std::string> edited = ReplaceXmlElement(settings, element, replacement);
    const std::optional<Bstr> text = edited ? Bstr::from_utf8(*edited) : std::nullopt;
    if (!text) {
      *failure = {kExitFailure, "the scanner's settings have no " + element};
      return std::nullopt;
    }
    Bstr out;
    Variant in_buffer, out_buffer;
    hr = module->Control(hal::MRVHAL_CC_SET_CURRENT, text->get(), out.put(), in_buffer.get(), out_buffer.get());
    if (FAILED(hr)) {
      *failure = HalFailure("the scanner refused the scan settings", hr);
      return std::nullopt;
    }
  }
  const HRESULT hr = CurrentSettings(module, &settings);
  if (FAILED(hr)) {
    *failure = HalFailure("the scanner's settings cannot be read", hr);
    return std::nullopt;
  }
  return settings;
}

// The connected and locked module; unlocked and disconnected when it goes.
class HalConnection {
 public:
  std::optional<Failure> Open(const std::string& hal_class) {
    HRESULT hr = platform::create_instance(kInProcClass, platform::CLSCTX_INPROC_SERVER, module_);
    if (hr != S_OK) return HalFailure("the in-process HAL module cannot be created", hr);
    const std::optional<Bstr> in = Bstr::from_utf8("<HAL_CLSID>" + hal_class + "</HAL_CLSID>");
    Bstr out;
    Variant in_buffer, out_buffer;
    hr = module_->Control(hal::MRVHAL_CC_CONNECT, in ? in->get() : nullptr, out.put(), in_buffer.get(),
                          out_buffer.get());
    if (hr != S_OK) {
      Failure failure = HalFailure("no scanner: the scanner's HAL cannot connect", hr);
      failure.exit_code = kExitGone;
      return failure;
    }
    connected_ = true;
    std::int32_t status = -1;
    hr = module_->LockScanner(static_cast<std::int32_t>(platform::current_process_id()), &status, kLockTimeoutMs);
    if (hr != S_OK) return HalFailure("the scanner is busy with another program", hr);
    locked_ = true;
    return std::nullopt;
  }
  ~HalConnection() {
    if (!module_) return;
    std::int32_t status = -1;
    if (locked_) module_->UnlockScanner(&status);
    Bstr out;
    Variant in_buffer, out_buffer;
    if (connected_) module_->Control(hal::MRVHAL_CC_DISCONNECT, nullptr, out.put(), in_buffer.get(), out_buffer.get());
  }
  hal::IMRVHAL* get() const { return module_.get(); }

 private:
  ComPtr<hal::IMRVHAL> module_;
  bool connected_ = false;
  bool locked_ = false;
};

}  // namespace

ScanOutcome RunHalRoadScan(const ScanOptions& options, std::FILE* progress, const std::atomic<bool>* cancel,
                           LayerTimes* times, const std::string& hal_class) {
  ScanOutcome outcome;
  if (times != nullptr) times->MarkStart();
  auto fail = [&](const Failure& failure) {
    outcome.exit_code = failure.exit_code;
    outcome.reason = failure.reason;
  };
  std::error_code error;
  std::filesystem::create_directories(options.output, error);
  if (error) {
    fail({kExitFailure, "cannot create " + options.output.string() + ": " + error.message()});
    return outcome;
  }
  // Before the view, which hands it pages until it goes.
  PageEncoder encoder(progress, times);
  HalConnection hal;
  if (std::optional<Failure> refused = hal.Open(hal_class.empty() ? HalClassIdText() : hal_class)) {
    fail(*refused);
    return outcome;
  }
  Failure failure;
  const std::optional<std::string> settings = OptionSettings(hal.get(), options, &failure);
  if (!settings) {
    fail(failure);
    return outcome;
  }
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
  ComPtr<PageSink> sink = platform::make_com_object<PageSink>(options, progress, encoder);
  if (!viewer || view->SetCallback(sink.get()) != S_OK) {
    fail({kExitFailure, "the progress view does not take a client"});
    return outcome;
  }
  if ((hr = source->Configure(0, nullptr, nullptr, activity.get(), settings_text->get())) != S_OK) {
    fail(HalFailure("the scanner refused the scan settings", hr));
    return outcome;
  }
  if ((hr = viewer->Configure(1, source.get(), source.get(), activity.get(), settings_text->get())) != S_OK) {
    fail(HalFailure("the progress view refused the scan settings", hr));
    return outcome;
  }
  std::optional<Failure> ended;
  for (;;) {
    if (cancel != nullptr && cancel->load()) activity->RequestStop();
    ComPtr<memmgr::IRasterBlocks> payload;
    if ((hr = platform::create_instance(memmgr::CLSID_RasterBlocks, platform::CLSCTX_ALL, payload)) != S_OK ||
        (hr = payload->Init(kBlockBytes, kBlockCount)) != S_OK) {
      ended = HalFailure("no memory for a page", hr);
      break;
    }
    {
      const LayerTimer timer(times, Layer::kSource);
      hr = viewer->Produce(payload.get());
    }
    if (hr == S_OK) continue;
    if (hr == platform::E_ABORT) {
      ended = Failure{kExitInterrupted, "cancelled"};
      break;
    }
    const std::optional<AdapterAnswer> answer = BlockError(payload.get());
    if (answer && (answer->code == kEmptySide || answer->code == kEmptySideJobEnded)) {
      std::fprintf(progress, "a side without lines, skipped\n");
      continue;
    }
    if (answer && answer->code == kNoPaper) {
      // Whatever the view still holds is written when it goes.
      ended = Failure{kExitEmptyFeeder, "the feeder is empty"};
      break;
    }
    ended = answer ? ClassifyAdapterFailure(*answer) : HalFailure("the scanner's HAL failed", hr);
    break;
  }
  // The view ends its worker, handing over every page it finished, and the
  // encoders write them.
  viewer = nullptr;
  view = nullptr;
  encoder.Finish();
  outcome.pages = encoder.Written();
  const std::string problem = encoder.Problem();
  if (!problem.empty()) {
    fail({kExitFailure, problem});
  } else if (ended && !(ended->exit_code == kExitEmptyFeeder && outcome.pages > 0)) {
    fail(*ended);
  }
  return outcome;
}

}  // namespace mainjob
