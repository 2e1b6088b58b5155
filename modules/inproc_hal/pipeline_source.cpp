// The pipeline and memory-manager half of the module: Configure, Produce
// with the page's metadata, the client's mappings for the HAL, and the
// settings plug-in's path.
#include <atomic>
#include <span>

#include "common/logging/func_trace.h"
#include "common/xml/xml_text.h"
#include "hal/interface/mrvhal_codes.h"
#include "modules/inproc_hal/bstr_utf8.h"
#include "modules/inproc_hal/hal_id_list.h"
#include "modules/inproc_hal/meta_record.h"
#include "modules/inproc_hal/own_path.h"
#include "modules/inproc_hal/raster_progress.h"
#include "modules/inproc_hal/scanner_inproc.h"
#include "platform/com/class_registry.h"
#include "platform/com/remote/call_deadline.h"
#include "platform/process/process.h"
#include "platform/clock/layer_clock.h"

namespace inproc_hal {

using platform::E_ABORT;
using platform::E_FAIL;
using platform::E_INVALIDARG;
using platform::E_OUTOFMEMORY;
using platform::E_UNEXPECTED;
using platform::S_OK;

namespace {

constexpr std::uint64_t kMetaBufferSize = 0x100000;
// A record that doesn't fit the buffer it was read from (ERROR_INVALID_DATA).
constexpr HRESULT kBadMetadata = platform::HRESULT_FROM_WIN32(platform::kErrorInvalidData);

// A name of its own for each object's meta buffer: two modules (or two
// clients) never write each other's metadata.
std::string NewMetaName() {
  // Counts for the whole process and is raised before use, so process 4321 hands out Meta.4321.1,
  // then Meta.4321.2. Atomic, because objects on different threads may ask at once.
  static std::atomic<std::uint32_t> counter{0};
  return "Meta." + std::to_string(platform::current_process_id()) + "." + std::to_string(++counter);
}

// One mapped window, unmapped when it goes.
class View {
 public:
  // Maps the first size bytes. A failure is kept in hr_ and not thrown, so result() must be
  // checked before bytes() is used. The View takes no reference: the buffer must outlive it.
  View(memmgr::IVBuffer* buffer, std::uint64_t size) : buffer_(buffer), size_(size) {
    hr_ = buffer_->MapView(0, size_, &address_);
  }
  ~View() {
    if (address_ != nullptr) buffer_->UnmapView(address_);
  }
  // A copy would unmap the same address a second time.
  View(const View&) = delete;
  View& operator=(const View&) = delete;
  // A mapping that reports S_OK but gives no address counts as E_UNEXPECTED, so S_OK from here
  // means that bytes() has memory behind it.
  HRESULT result() const { return address_ == nullptr && hr_ == S_OK ? E_UNEXPECTED : hr_; }
  std::span<std::uint8_t> bytes() const { return {address_, static_cast<std::size_t>(size_)}; }

 private:
  memmgr::IVBuffer* buffer_;
  std::uint64_t size_;
  std::uint8_t* address_ = nullptr;
  HRESULT hr_ = S_OK;
};

}  // namespace

// Stores the activity object, refuses a precursor or missing settings, hands the settings to the
// HAL and sees to the meta buffer. The trace holds the address of hr, which is why the returns
// assign hr before they leave.
HRESULT CMRVHALScannerInProc::Configure(std::int32_t, IUnknown* modPrecursor, IUnknown*, IUnknown* modActvStatus,
                                        BSTR strSettings) {
  HRESULT hr = E_INVALIDARG;
  KES_TRACE_METHOD(trace, "Configure");
  if (trace) {
    trace->SetReturnHR(&hr, "modPrecursor = 0x%08X, strSettings = 0x%08X", TracePointer(modPrecursor),
                       TracePointer(strSettings));
  }
  platform::ComPtr<memmgr::IActivityStatus> status;
  if (modActvStatus != nullptr) {
    modActvStatus->QueryInterface(memmgr::IActivityStatus::kIid, status.put_void());
  }
  // Replaced before the other arguments are checked: a null or unsuitable status object leaves
  // activity_ empty, and StopAsked then answers false.
  activity_ = status;
  if (modPrecursor != nullptr) {
    KES_LOG_ERROR("Source module with a Precursor is not a valid configuration");
    return hr = E_INVALIDARG;
  }
  if (strSettings == nullptr) {
    KES_LOG_ERROR("No configuration information provided");
    return hr = E_INVALIDARG;
  }
  hr = SendHALControl(hal::MRVHAL_CC_SET_CURRENT, strSettings);
  if (hr != S_OK) KES_LOG_ERROR("Failed setting current HAL Configuration");
  if (meta_) return hr;
  return hr = CreateMetaBuffer();
}

// Builds the buffer in a local pointer and stores it in meta_ as the last step, so meta_ is either
// empty or a buffer whose Create succeeded.
HRESULT CMRVHALScannerInProc::CreateMetaBuffer() {
  platform::ComPtr<memmgr::IVBuffer> buffer;
  HRESULT hr = platform::create_instance(memmgr::CLSID_VBuffer, platform::CLSCTX_ALL, buffer);
  if (hr != S_OK) {
    KES_LOG_ERROR("Problem creating Meta Data Buffer");
    KES_LOG_ERROR("Problem allocating buffer");
    // A success code other than S_OK, such as S_FALSE, becomes E_UNEXPECTED; passed on as it is,
    // it would look like success to a test for negative values.
    return hr < 0 ? hr : E_UNEXPECTED;
  }
  std::optional<platform::Bstr> name = platform::Bstr::from_utf8(NewMetaName());
  if (!name) return E_OUTOFMEMORY;
  hr = buffer->Create(kMetaBufferSize, name->get());
  if (hr != S_OK) {
    KES_LOG_ERROR("Problem allocating buffer");
    return hr < 0 ? hr : E_UNEXPECTED;
  }
  meta_ = buffer;
  return S_OK;
}

// Runs one read: the HAL gets the names of the raster and meta buffers through raw_Read, and
// CopyMetadata then moves the record into the payload. LockScanner must have gone through this
// object before, or raw_Read answers kHalNotLocked.
HRESULT CMRVHALScannerInProc::Produce(IUnknown* plData) {
  const platform::layer_clock::Span timed(platform::layer_clock::Slot::kInprocProduce);
  HRESULT hr = S_OK;
  KES_TRACE_METHOD(trace, "Produce");
  if (trace) trace->SetReturnHR(&hr, "plData = 0x%08X", TracePointer(plData));
  platform::ComPtr<memmgr::IRasterBlocks> blocks;
  platform::ComPtr<memmgr::IRasterBlockDescriptor> descriptor;
  if (plData != nullptr) {
    plData->QueryInterface(memmgr::IRasterBlocks::kIid, blocks.put_void());
    // The descriptor is optional: without it the record's XML is dropped, while the front and back
    // data are still copied.
    plData->QueryInterface(memmgr::IRasterBlockDescriptor::kIid, descriptor.put_void());
  }
  if (!blocks) {
    KES_LOG_ERROR("The Payload is invalid");
    return hr = E_INVALIDARG;
  }
  platform::ComPtr<memmgr::IVBuffer> payload;
  if (blocks->GetVBuffer(payload.put()) != S_OK || !payload) {
    KES_LOG_ERROR("The Payload contains an invalid virtual buffer");
    return hr = E_INVALIDARG;
  }
  // A stop asked before the read is answered before it: the HAL's read is
  // what picks the next sheet, and it is not to be fed.
  if (StopAsked()) return hr = Stopped(blocks.get());
  platform::Bstr raster_name;
  if ((hr = payload->GetName(raster_name.put())) != S_OK) return hr;
  platform::Bstr meta_name;
  if (meta_) {
    if ((hr = meta_->GetName(meta_name.put())) != S_OK) return hr;
    // A Read that writes nothing must not leave the last page's record.
    std::uint64_t size = 0;
    if ((hr = meta_->GetSize(&size)) != S_OK) return hr;
    // This view lives until the end of the block, so the mapping is gone before the HAL is called.
    View view(meta_.get(), size);
    if ((hr = view.result()) != S_OK) return hr;
    ClearMetaHeader(view.bytes());
  } else {
    // With no meta buffer the HAL gets this word as the name, and the copying after the read is
    // skipped.
    meta_name = platform::Bstr(u"None");
  }
  {
    // A slow scan is no dead scanner: the call's bound counts from the
    // last data that reached the payload, not from the call's start.
    RasterProgress progress(payload.get());
    // The callback refers to progress, so watched is declared after it and destroyed first. The
    // scope has to be open around raw_Read, where the call's deadline is set up.
    const platform::remote::CallProgressScope watched([&progress] { return progress.Advanced(); });
    hr = raw_Read(raster_name.get(), meta_name.get(), 3);
  }
  if (meta_) {
    // Copied even when the read failed, but the read's failure keeps its place in hr: a copy error
    // replaces only a non-negative result.
    HRESULT copied = CopyMetadata(blocks.get(), descriptor.get());
    if (hr >= 0 && copied != S_OK) hr = copied;
  }
  if (StopAsked()) return hr = Stopped(blocks.get());
  return hr;
}

bool CMRVHALScannerInProc::StopAsked() const {
  platform::VARIANT_BOOL stop = platform::VARIANT_FALSE;
  return activity_ && activity_->ShouldStop(&stop) == S_OK && stop != platform::VARIANT_FALSE;
}

// The cancel's result isn't looked at: the payload is marked and E_ABORT returned even if no HAL
// is bound. blocks must not be null, which Produce has checked.
HRESULT CMRVHALScannerInProc::Stopped(memmgr::IRasterBlocks* blocks) {
  // Ends a scan under way; with none the HAL has nothing to do.
  SendHALControl(hal::MRVHAL_CC_CANCEL_OPERATION, nullptr);
  blocks->SetBoundary(6);
  return E_ABORT;
}

HRESULT CMRVHALScannerInProc::CopyMetadata(memmgr::IRasterBlocks* blocks, memmgr::IRasterBlockDescriptor* descriptor) {
  std::uint64_t size = 0;
  HRESULT hr = meta_->GetSize(&size);
  if (hr != S_OK) return hr;
  View view(meta_.get(), size);
  if ((hr = view.result()) != S_OK) return hr;
  std::optional<MetaRecord> record = ReadMetaRecord(view.bytes());
  if (!record) {
    KES_LOG_ERROR("Produce found no valid metadata record in the meta buffer");
    return kBadMetadata;
  }
  if (descriptor != nullptr) {
    platform::Bstr xml(record->xml);
    if ((hr = descriptor->put_ResultXML(xml.get())) != S_OK) return hr;
  }
  const std::span<const std::uint8_t> data = record->data;
  // The XML is already delivered here, so a record without data is a success that leaves front and
  // back alone.
  if (data.empty()) return S_OK;
  switch (record->kind) {
    case 2: {
      // The front half lies first. 2048 bytes split into 1024 and 1024; of an odd 7 bytes the
      // front gets 3 and the back, which takes the rest, gets 4.
      const std::size_t front = data.size() / 2;
      if ((hr = blocks->SetFrontData(data.data(), front)) != S_OK) return hr;
      return blocks->SetBackData(data.data() + front, data.size() - front);
    }
    case 1:
      return blocks->SetBackData(data.data(), data.size());
    case 0:
      return blocks->SetFrontData(data.data(), data.size());
    // Another kind isn't an error: its XML has been handed on and its data is ignored.
    default:
      return S_OK;
  }
}

HRESULT CMRVHALScannerInProc::CreateMMFile(BSTR strName, std::int32_t lReqSize) {
  HRESULT hr = S_OK;
  KES_TRACE_METHOD(trace, "CreateMMFile");
  if (trace) trace->SetReturnHR(&hr, "strName = %s, lReqSize = %d", TraceText(strName).c_str(), lReqSize);
  // The name is a client's text: escaped, it stays one element's content.
  std::string xml = "<Parameters><MMFName>" + common::EscapeXmlText(Utf8(strName)) + "</MMFName><ReqSize>" +
                    std::to_string(lReqSize) + "</ReqSize></Parameters>";
  std::optional<platform::Bstr> text = platform::Bstr::from_utf8(xml);
  if (!text) return hr = E_OUTOFMEMORY;
  return hr = SendHALControl(hal::MRVHAL_CC_ALLOCATEVBUFF, text->get());
}

// Escapes the name just as CreateMMFile does, so the same client text yields the same element
// content in both controls.
HRESULT CMRVHALScannerInProc::ReleaseMMFile(BSTR strName) {
  HRESULT hr = S_OK;
  KES_TRACE_METHOD(trace, "ReleaseMMFile");
  if (trace) trace->SetReturnHR(&hr, "strName = %s", TraceText(strName).c_str());
  std::string xml = "<Parameters><MMFName>" + common::EscapeXmlText(Utf8(strName)) + "</MMFName></Parameters>";
  std::optional<platform::Bstr> text = platform::Bstr::from_utf8(xml);
  if (!text) return hr = E_OUTOFMEMORY;
  return hr = SendHALControl(hal::MRVHAL_CC_RELEASEVBUFF, text->get());
}

// Lets callers send a control without caring for its outputs. raw_Control refuses null output and
// buffer pointers with E_FAIL, so empty ones are supplied here; XML that comes back is logged and
// then dropped.
HRESULT CMRVHALScannerInProc::SendHALControl(std::int32_t lControlCode, BSTR strXMLIn) {
  HRESULT hr = S_OK;
  platform::Bstr out;
  KES_TRACE_METHOD(trace, "SendHALControl");
  if (trace) {
    trace->SetReturnHR(&hr, "lControlCode = [0x%08X], strXMLIn=%s, pstrXMLOut=[0x%08X], pvBufIn=[0x%08X], pvBufOut=[0x%08X]",
                       static_cast<std::uint32_t>(lControlCode), TraceText(strXMLIn).c_str(), 0u, 0u, 0u);
  }
  platform::Variant in;
  platform::Variant result;
  hr = raw_Control(lControlCode, strXMLIn, out.put(), in.get(), result.get());
  if (!out.is_null()) KES_LOG_WARN("SendHALControl losing orphaned XML output: %s", Utf8(out.get()).c_str());
  return hr;
}

// Answers with the settings plug-in's path in the module's own folder. On success the caller owns
// the string; on failure *strDLLPath is left as it was.
HRESULT CMRVHALScannerInProc::raw_DLLPath(BSTR* strDLLPath) {
  HRESULT hr = S_OK;
  KES_TRACE_METHOD(trace, "raw_DLLPath");
  if (trace) trace->SetReturnHR(&hr, "strDLLPath = 0x%08X", TracePointer(strDLLPath));
  if (strDLLPath == nullptr) return hr = E_FAIL;
  std::optional<std::string> path = OwnModulePath();
  // Without a path of its own the module can't say where the plug-in lies.
  if (!path || path->size() > 1024) return hr = E_FAIL;
  const std::size_t slash = path->rfind('\\');
  // The slash is kept: in C:\Windows\System32\DUNE9XIP.dll the last one is at index 19, so 20
  // characters stay in front of the plug-in's name. Without a slash the bare file name is used.
  std::string plugin = path->substr(0, slash == std::string::npos ? 0 : slash + 1) + std::string(kSettingsPluginFileName);
  std::optional<platform::Bstr> text = platform::Bstr::from_utf8(plugin);
  if (!text) return hr = E_OUTOFMEMORY;
  *strDLLPath = text->release();
  return hr;
}

}  // namespace inproc_hal
