// The HAL client's shared pieces.
#include "client/hal_client.h"

#include "hal/interface/mrvhal_codes.h"
#include "platform/com/class_registry.h"
#include "platform/process/process.h"
#include "client/adapter_scan.h"
#include "client/object_trouble.h"
#include "client/xml_text.h"

namespace mainjob {

using platform::Bstr;
using platform::ComPtr;
using platform::FAILED;
using platform::HRESULT;
using platform::S_OK;
using platform::Variant;

namespace {

constexpr std::int32_t kLockTimeoutMs = 5000;

}  // namespace

HRESULT CurrentSettings(hal::IMRVHAL* module, std::string* settings) {
  Bstr out;
  Variant in_buffer, out_buffer;
  const HRESULT hr = module->Control(hal::MRVHAL_CC_GET_CURRENT, nullptr, out.put(), in_buffer.get(), out_buffer.get());
  *settings = out.to_utf8().value_or("");
  return hr;
}

std::optional<bool> HalPaperPresent(hal::IMRVHAL* module) {
  std::optional<Bstr> sensor = Bstr::from_utf8(kPaperPresentXPath);
  Bstr out;
  Variant in_buffer;
  Variant state = Variant::of_ui4(0);
  if (!sensor || module->Control(hal::MRVHAL_CC_POLL_SENSOR, sensor->get(), out.put(), in_buffer.get(), state.get()) != S_OK) {
    return std::nullopt;
  }
  return state.value().vt == platform::VT_UI4 ? state.value().ulVal != 0 : state.value().lVal != 0;
}

Failure HalFailure(const char* what, HRESULT hr) {
  // A HAL process that stopped answering or died is a scanner gone from this
  // job; one that outlived the device's time-out is not answering.
  if (hr == platform::RPC_E_TIMEOUT) {
    return {kExitGone, std::string(what) + ": the scanner is not answering (its HAL process did not answer in time)",
            true};
  }
  if (hr == platform::RPC_E_DISCONNECTED || hr == platform::RPC_S_SERVER_UNAVAILABLE_HR) {
    return {kExitGone, std::string(what) + ": the HAL process ended"};
  }
  // The scanner did not refuse anything: the shared memory between the two
  // had no room.
  if (hr == platform::HRESULT_FROM_WIN32(platform::kErrorDiskFull)) {
    if (const std::optional<std::string> cause = SharedMemoryTrouble()) {
      return {kExitMachine, *cause};
    }
  }
  return {kExitFailure, std::string(what) + ": " + platform::describe_hresult(hr)};
}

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

// One edit at a time, as an edit (the back side's sources) can bring in
// elements the next one edits.
std::optional<std::string> OptionSettings(hal::IMRVHAL* module, const ScanOptions& options, Failure* failure) {
  std::string settings;
  {
    // A mode the scanner does not offer would come out as another.
    Bstr supported;
    Variant in_buffer, out_buffer;
    if (module->Control(hal::MRVHAL_CC_GET_SUPPORTED, nullptr, supported.put(), in_buffer.get(), out_buffer.get()) ==
        platform::S_OK) {
      const std::optional<std::string> text = supported.to_utf8();
      if (std::optional<Failure> refused = text ? RefuseUnoffered(options, *text) : std::nullopt) {
        *failure = *refused;
        return std::nullopt;
      }
    }
  }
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

HalConnection::~HalConnection() {
  if (!module_) return;
  std::int32_t status = -1;
  if (locked_) module_->UnlockScanner(&status);
  Bstr out;
  Variant in_buffer, out_buffer;
  if (connected_) module_->Control(hal::MRVHAL_CC_DISCONNECT, nullptr, out.put(), in_buffer.get(), out_buffer.get());
  // Given back by a call, not left to the HAL's finding the connection
  // closed: the job has ended once this returns (the HAL has read away what
  // the buttons kept during it), so a press the moment this program exits
  // is the button application's. After the unlock and disconnect, so the
  // poll this makes never holds them up.
  if (poll_rested_) {
    Variant none;
    Bstr ignored;
    module_->Control(hal::MRVHAL_CC_ENABLE_BUTTON_THREAD, nullptr, ignored.put(), none.get(), out_buffer.get());
  }
}

void HalConnection::RestButtonPoll() {
  if (!module_) return;
  Variant pid = Variant::of_ui4(static_cast<std::uint32_t>(platform::current_process_id()));
  Variant none;
  Bstr ignored;
  poll_rested_ = true;
  module_->Control(hal::MRVHAL_CC_DISABLE_BUTTON_THREAD, nullptr, ignored.put(), pid.get(), none.get());
}

std::optional<Failure> HalConnection::Open(const std::string& hal_class_id) {
  HRESULT hr = platform::create_instance(kInProcClass, platform::CLSCTX_INPROC_SERVER, module_);
  if (hr != S_OK) return HalFailure("the in-process HAL module cannot be created", hr);
  const std::optional<Bstr> in = Bstr::from_utf8("<HAL_CLSID>" + hal_class_id + "</HAL_CLSID>");
  Bstr out;
  Variant in_buffer, out_buffer;
  hr = module_->Control(hal::MRVHAL_CC_CONNECT, in ? in->get() : nullptr, out.put(), in_buffer.get(),
                        out_buffer.get());
  if (hr == hal::kHalBusy) {
    // The scanner is there; another program has it.
    return Failure{kExitFailure, "the scanner is busy with another program", false, true};
  }
  if (hr != S_OK) {
    Failure failure = HalFailure("no scanner: the scanner's HAL cannot connect", hr);
    failure.exit_code = kExitGone;
    return failure;
  }
  connected_ = true;
  std::int32_t status = -1;
  hr = module_->LockScanner(static_cast<std::int32_t>(platform::current_process_id()), &status, kLockTimeoutMs);
  if (hr != S_OK) {
    Failure failure = HalFailure("the scanner is busy with another program", hr);
    failure.busy = hr == hal::kHalBusy;
    return failure;
  }
  locked_ = true;
  return std::nullopt;
}

}  // namespace mainjob
