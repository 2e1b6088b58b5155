// CMRVPrgsView: the progress view's COM class. A pass-through pipeline
// module: its precursor fills each payload, the payload goes on unchanged,
// and copies of its raster blocks go to the preview worker, which writes
// them as BMP page images into the client's streams.
#pragma once

#include <cstdint>
#include <memory>

#include "common/logging/log_client.h"
#include "framework/memmgr/memmgr_interfaces.h"
#include "modules/inproc_hal/module_interfaces.h"
#include "modules/progress_view/preview_worker.h"
#include "modules/progress_view/prgsview_interfaces.h"
#include "platform/com/com_object.h"
#include "platform/com/server_module.h"

namespace progress_view {

using inproc_hal::IMRVMemMgr;
using inproc_hal::IMRVModule;
using platform::BSTR;
using platform::VARIANT;

// The objects, locks and worker threads that keep the module loaded.
platform::ServerUsage& ModuleUsage();

struct PrgsViewLimits {
  // Bytes of block copies waiting for the worker before Produce waits: a
  // host's payload of a whole sheet (both sides in colour) and room for the
  // next, so the host's next read never waits for the worker's last page.
  std::uint64_t queueBytes = 128ull << 20;
  // How long the release waits for the worker to write what is queued.
  std::uint32_t endTimeoutMs = 10000;
};

class CMRVPrgsView final : public platform::ComObject<CMRVPrgsView, IMRVPrgsView, IMRVModule> {
  DUNE9X_LOGGING_BLOCK("CMRVPrgsView")

 public:
  explicit CMRVPrgsView(PrgsViewLimits limits = {});
  // FinalRelease: the worker is ended and joined before anything it uses goes.
  ~CMRVPrgsView() override;

  HRESULT QueryInterface(const IID& iid, void** object) noexcept override;
  std::uint32_t AddRef() noexcept override { return ComObject::AddRef(); }
  std::uint32_t Release() noexcept override { return ComObject::Release(); }

  HRESULT SetCallback(_IMRVPrgsViewCallback* pCallback) noexcept override;
  HRESULT Control(std::int32_t lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn,
                  VARIANT* pvBufOut) noexcept override;
  HRESULT Configure(std::int32_t lModuleID, IUnknown* modPrecursor, IUnknown* modMemMgr, IUnknown* modActvStatus,
                    BSTR strSettings) noexcept override;
  HRESULT Produce(IUnknown* plData) noexcept override;

  // True when the worker ended within the time-out and was joined.
  bool EndThread(std::uint32_t dwTimeOut);
  std::size_t QueuedItems() const { return worker_->QueuedItems(); }

 private:
  HRESULT DoProduce(IUnknown* plData);

  const PrgsViewLimits limits_;
  platform::ServerUsageHold hold_;
  // Set by Configure; used by the pipeline's thread only.
  platform::ComPtr<IMRVModule> precursor_;
  platform::ComPtr<IMRVMemMgr> memMgr_;
  platform::ComPtr<memmgr::IActivityStatus> activityStatus_;
  std::int32_t moduleId_ = 0;
  std::shared_ptr<PreviewWorker> worker_;
  bool threadEnded_ = false;
};

}  // namespace progress_view
