// CMRVPrgsView: the pipeline entry points and the object's life.
#include "modules/progress_view/prgsview_object.h"

#include <new>

#include "common/logging/func_trace.h"
#include "platform/text/bstr.h"
#include "platform/text/utf.h"
#include "platform/clock/layer_clock.h"

namespace progress_view {

using platform::ComPtr;
using platform::E_FAIL;
using platform::S_OK;

namespace {

// UTF-8 of a BSTR (null reads as empty); nullopt for malformed text.
std::optional<std::string> Utf8(BSTR text) {
  // The length comes from the BSTR's own count and not from a terminator, so zero characters
  // inside the text are kept, and a null pointer, whose length is 0, gives an empty view.
  return platform::utf16_to_utf8(std::u16string_view(text, platform::SysStringLen(text)));
}

// The low 32 bits of a pointer, as the traces show it.
unsigned TracePointer(const void* pointer) {
  return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(pointer));
}

}  // namespace

// One counter for the whole module, made on the first call. Objects and their workers are handed
// this same one, so it counts both.
platform::ServerUsage& ModuleUsage() {
  static platform::ServerUsage usage;
  return usage;
}

// Builds the worker around the module's counter and the queue limit but starts no thread; the
// first Produce does that. Members are made in the order the class declares them, so limits_ and
// hold_ exist before worker_.
CMRVPrgsView::CMRVPrgsView(PrgsViewLimits limits)
    : limits_(limits), hold_(ModuleUsage()), worker_(std::make_shared<PreviewWorker>(ModuleUsage(), limits.queueBytes)) {
  KES_TRACE_METHOD(trace, "FinalConstruct");
}

CMRVPrgsView::~CMRVPrgsView() {
  KES_TRACE_METHOD(trace, "FinalRelease");
  // A destructor is noexcept by default, so an exception leaving it would end the process;
  // whatever EndThread throws is dropped here and the release goes on.
  try {
    EndThread(limits_.endTimeoutMs);
  } catch (...) {
  }
  // A worker that outlived its time-out keeps its own share of the state.
  worker_.reset();
}

// A request for IDispatch is answered with the object's IMRVModule interface; the base class looks
// up the rest by their own ids.
HRESULT CMRVPrgsView::QueryInterface(const IID& iid, void** object) noexcept {
  if (iid == inproc_hal::IID_IDispatch) return ComObject::QueryInterface(IMRVModule::kIid, object);
  return ComObject::QueryInterface(iid, object);
}

HRESULT CMRVPrgsView::SetCallback(_IMRVPrgsViewCallback* pCallback) noexcept {
  return platform::guarded_call([&] {
    worker_->SetCallback(ComPtr<_IMRVPrgsViewCallback>(pCallback));
    return S_OK;
  });
}

// Carries out no control code: the answer is E_NOTIMPL for whatever lCC holds, and strXMLOut and
// pvBufOut are left untouched. The arguments are used for the trace alone.
HRESULT CMRVPrgsView::Control(std::int32_t lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn,
                              VARIANT* pvBufOut) noexcept {
  return platform::guarded_call([&] {
    HRESULT hr = platform::E_NOTIMPL;
    KES_TRACE_METHOD(trace, "Control");
    if (trace) {
      // Null shows as NULL and empty text as nothing between the quotes, so the two can be told
      // apart in the log. Malformed text also shows as empty.
      const std::string in = strXMLIn == nullptr ? "NULL" : Utf8(strXMLIn).value_or("");
      trace->SetReturnHR(&hr, "lCC = 0x%08X, strXMLIn = \"%s\", strXMLOut = 0x%08X, pvBufIn = 0x%08X, pvBufOut = 0x%08X",
                         static_cast<unsigned>(lCC), in.c_str(), TracePointer(strXMLOut), TracePointer(pvBufIn),
                         TracePointer(pvBufOut));
    }
    return hr;
  });
}

HRESULT CMRVPrgsView::Configure(std::int32_t lModuleID, IUnknown* modPrecursor, IUnknown* modMemMgr,
                                IUnknown* modActvStatus, BSTR strSettings) noexcept {
  return platform::guarded_call([&] {
    // Declared before the trace, which is given its address: locals are destroyed in reverse
    // order, so hr outlives the trace.
    HRESULT hr = S_OK;
    KES_TRACE_METHOD(trace, "Configure");
    if (trace) {
      trace->SetReturnHR(&hr, "lModuleID = %d, modPrecursor = 0x%08X, modMemMgr = 0x%08X, modActvStatus = 0x%08X",
                         lModuleID, TracePointer(modPrecursor), TracePointer(modMemMgr), TracePointer(modActvStatus));
    }
    // A missing interface is not reported here. Configure still returns S_OK, and a null
    // precursor_ shows up as E_FAIL in the next Produce.
    precursor_ = ComPtr<IUnknown>(modPrecursor).query<IMRVModule>();
    memMgr_ = ComPtr<IUnknown>(modMemMgr).query<IMRVMemMgr>();
    activityStatus_ = ComPtr<IUnknown>(modActvStatus).query<memmgr::IActivityStatus>();
    moduleId_ = lModuleID;
    // Null or malformed settings leave the worker's quality records as they were; malformed text
    // is logged but does not fail the call.
    if (strSettings != nullptr) {
      std::optional<std::string> settings = Utf8(strSettings);
      if (settings) {
        worker_->ReadImageQualityConfiguration(*settings);
      } else {
        KES_LOG_ERROR("Configure: the settings are not readable text");
      }
    }
    return hr;
  });
}

HRESULT CMRVPrgsView::Produce(IUnknown* plData) noexcept {
  const platform::layer_clock::Span timed(platform::layer_clock::Slot::kViewProduce);
  return platform::guarded_call([&] { return DoProduce(plData); });
}

// The precursor fills the payload first, then its blocks are copied one by one into the worker's
// queue. A block that fails does not stop the loop: if the second of three can't be copied, the
// first and third are still queued and hr keeps the second's error. Each early exit assigns hr as
// it returns, so the address given to the trace holds the result too.
HRESULT CMRVPrgsView::DoProduce(IUnknown* plData) {
  HRESULT hr = S_OK;
  KES_TRACE_METHOD(trace, "Produce");
  if (trace) trace->SetReturnHR(&hr, "plData = 0x%08X", TracePointer(plData));
  if (threadEnded_) return hr = platform::E_UNEXPECTED;
  if ((hr = worker_->Start()) != S_OK) return hr;
  if (!precursor_) {
    KES_LOG_ERROR("Produce without a precursor");
    return hr = E_FAIL;
  }
  // Anything but S_OK ends the call, success codes such as S_FALSE included, and goes back to the
  // caller as it is.
  if ((hr = precursor_->Produce(plData)) != S_OK) {
    KES_LOG_ERROR("The precursor failed to produce: 0x%08X", static_cast<unsigned>(hr));
    return hr;
  }
  auto blocks = ComPtr<IUnknown>(plData).query<memmgr::IRasterBlocks>();
  if (!blocks) {
    KES_LOG_ERROR("The payload holds no raster blocks");
    return hr = platform::E_NOINTERFACE;
  }
  std::int32_t payloadLevel = 0;
  blocks->GetBoundary(&payloadLevel);
  // A payload without blocks is no error; hr is still S_OK here.
  if (blocks->FirstBlock() != S_OK) return hr;
  const SpareCopies spares = [this](std::uint64_t bytes) { return worker_->TakeSpare(bytes); };
  do {
    BlockCopy copy;
    const HRESULT copied = CopyCurrentBlock(blocks.get(), spares, copy);
    if (copied == S_OK) {
      // Waits while the worker is a full queue behind: nothing is dropped.
      const platform::layer_clock::Span waiting(platform::layer_clock::Slot::kViewQueueWait);
      if (!worker_->EnqueueItem(std::move(copy))) hr = platform::E_UNEXPECTED;
    } else {
      KES_LOG_ERROR("A raster block could not be copied for the preview: 0x%08X", static_cast<unsigned>(copied));
      hr = copied;
    }
    std::int32_t blockLevel = 0;
    blocks->GetBlockBoundary(&blockLevel);
    // The block that reaches the payload's own level is its last, so with a payload level of 3 and
    // blocks of 1, 2 and 3 the loop ends after the third without asking for another. Level 1 can't
    // mark the end this way, as several blocks may carry it; then NextBlock decides.
    if (blockLevel == payloadLevel && payloadLevel > 1) break;
  } while (blocks->NextBlock() == S_OK);
  return hr;
}

bool CMRVPrgsView::EndThread(std::uint32_t dwTimeOut) {
  KES_TRACE_METHOD(trace, "EndThread");
  if (trace) trace->LogParams("dwTimeOut=%d", static_cast<int>(dwTimeOut));
  // Set before the worker is told to end, so a later Produce is refused with E_UNEXPECTED instead
  // of starting or feeding it again.
  threadEnded_ = true;
  // Reached when no Produce got as far as starting the thread. The worker is still told to end,
  // without a wait, and the answer is true because nothing is left running.
  if (!worker_->Started()) {
    KES_LOG_WARN("EndThread called with no thread to terminate");
    worker_->EndThread(0);
    return true;
  }
  return worker_->EndThread(dwTimeOut);
}

}  // namespace progress_view
