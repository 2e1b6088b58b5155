// Produce on a payload of colour blocks: the copies for the preview and the
// worker taking them, against a memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "framework/memmgr/memmgr_objects.h"
#include "modules/progress_view/prgsview_object.h"
#include "platform/com/class_registry.h"
#include "platform/testing/temp_machine_root.h"
#include "platform/text/bstr.h"

namespace {

using namespace platform;
using namespace progress_view;

// A letter page at 300 dpi in 24-bit, in blocks of 128 lines.
constexpr std::int32_t kBytesPerLine = 2550 * 3;
constexpr std::int32_t kLines = 128;
constexpr std::uint64_t kBlockBytes = std::uint64_t{kBytesPerLine} * kLines;
constexpr std::uint32_t kBlocks = 4;

// A source whose payload was filled once: Produce only passes it on.
class FilledSource final : public ComObject<FilledSource, IMRVModule> {
 public:
  HRESULT Control(std::int32_t, BSTR, BSTR*, VARIANT*, VARIANT*) noexcept override { return E_NOTIMPL; }
  HRESULT Configure(std::int32_t, IUnknown*, IUnknown*, IUnknown*, BSTR) noexcept override { return S_OK; }
  HRESULT Produce(IUnknown*) noexcept override { return S_OK; }
};

// A client that shows nothing: no streams, progress taken.
class IdleClient final : public ComObject<IdleClient, _IMRVPrgsViewCallback> {
 public:
  HRESULT SetPageDimensions(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                            std::int32_t, std::int32_t) noexcept override {
    return S_OK;
  }
  HRESULT GetPageStreams(IStream** front, IStream** back) noexcept override {
    *front = *back = nullptr;
    return S_OK;
  }
  HRESULT SendProgress(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t) noexcept override {
    return S_OK;
  }
};

// Null when the blocks cannot be made or filled.
ComPtr<memmgr::IRasterBlocks> FilledPayload() {
  ComPtr<memmgr::IRasterBlocks> blocks = memmgr::make_raster_blocks();
  if (blocks->Init(kBlockBytes, kBlocks) != S_OK || blocks->Prepare() != S_OK) return {};
  auto payload = blocks.query<memmgr::IRasterBlockDescriptor>();
  std::string operation = "<Operation>";
  for (std::uint32_t i = 0; i < kBlocks; ++i) {
    if (i > 0 && blocks->NextBlock() != S_OK) return {};
    std::uint8_t* at = nullptr;
    if (blocks->MapView(0, kBlockBytes, &at) != S_OK) return {};
    std::memset(at, static_cast<int>(i), kBlockBytes);
    blocks->UnmapView(at);
    ComPtr<memmgr::IRasterBlockDescriptor> d = memmgr::make_descriptor();
    d->put_PixelFormat(1);
    d->put_BytesPerLine(kBytesPerLine);
    d->put_NumberOfLines(kLines);
    d->put_LineOffset(static_cast<std::int32_t>(i) * kLines);
    d->put_Width(2550);
    d->put_BitsPerPixel(24);
    d->put_BoundaryLevel(1);
    payload->CopyFrom(d.get());
    blocks->SetFilled(kBlockBytes);
    blocks->SetBlockBoundary(1);
    operation += "<Result><EstimateLength>3300</EstimateLength><Address><ScanMode>Simplex</ScanMode></Address></Result>";
  }
  payload->put_ResultXML(Bstr::from_utf8(operation + "</Operation>")->get());
  return blocks;
}

void BM_Produce(benchmark::State& state) {
  // The blocks' mappings are kernel objects of a machine: a root of its own.
  platform::testing::TempMachineRoot root;
  ComPtr<IUnknown> factory;
  memmgr::get_class_object(memmgr::CLSID_PipelineDataObject, IUnknown::kIid, factory.put_void());
  std::uint32_t cookie = 0;
  CoRegisterClassObject(memmgr::CLSID_PipelineDataObject, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                        &cookie);
  ComPtr<memmgr::IRasterBlocks> payload = FilledPayload();
  if (!payload) {
    state.SkipWithError("the payload could not be made");
    CoRevokeClassObject(cookie);
    return;
  }
  auto source = make_com_object<FilledSource>();
  auto client = make_com_object<IdleClient>();
  ComPtr<CMRVPrgsView> view = make_com_object<CMRVPrgsView>();
  view->Configure(1, source.get(), nullptr, nullptr, nullptr);
  view->SetCallback(client.get());
  for (auto _ : state) {
    if (view->Produce(payload.get()) != S_OK) state.SkipWithError("Produce failed");
  }
  view.reset();  // the worker's share of the time is counted in the wall clock
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBlockBytes * kBlocks));
  CoRevokeClassObject(cookie);
}
BENCHMARK(BM_Produce)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_MemcpyOfThePayload(benchmark::State& state) {
  std::vector<std::uint8_t> from(kBlockBytes * kBlocks, 1), to(kBlockBytes * kBlocks);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * from.size()));
}
BENCHMARK(BM_MemcpyOfThePayload)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
