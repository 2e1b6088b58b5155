// A scan's payloads.
#include "client/scan_payloads.h"

#include <algorithm>

#include "platform/com/class_registry.h"
#include "platform/memory/map_in.h"
#include "client/hal_client.h"

namespace mainjob {

namespace {

using platform::ComPtr;
using platform::S_OK;

// Only a hint: pages left unmapped are faulted in as they are read.
void MapWhole(memmgr::IRasterBlocks* blocks) {
  ComPtr<memmgr::IVBuffer> buffer;
  std::uint64_t size = 0;
  // Each failure just returns, and the payload's hr stays S_OK: it works without this step.
  if (blocks->GetVBuffer(buffer.put()) != S_OK || !buffer || buffer->GetSize(&size) != S_OK || size == 0) return;
  std::uint8_t* view = nullptr;
  if (buffer->MapView(0, size, &view) != S_OK || view == nullptr) return;
  platform::map_in(view, static_cast<std::size_t>(size));
  buffer->UnmapView(view);
}

}  // namespace

std::uint32_t SheetBlocks(const ScanOptions& options) {
  constexpr std::uint64_t kLargeSheetBlocks = 24;
  const std::uint64_t sides = options.source == Source::kDuplex ? 2 : 1;
  // Adding kBlockBytes - 1 before dividing counts a partly filled last block as a whole one.
  const std::uint64_t blocks = (sides * ExpectedSideBytes(options) + kBlockBytes - 1) / kBlockBytes;
  // Exactly twice kBlockCount is still one payload for the whole sheet; only beyond that do the
  // small ones begin. Fewer than kBlockCount is raised to it below.
  if (blocks > 2 * kBlockCount) return static_cast<std::uint32_t>(kLargeSheetBlocks);
  return static_cast<std::uint32_t>(std::max<std::uint64_t>(blocks, kBlockCount));
}

ScanPayload MakeScanPayload(std::uint32_t blocks) {
  ScanPayload made;
  // Init runs only on an object that was made, and hr keeps the result of the last step tried.
  // Callers check hr, since blocks may be set although Init failed.
  if ((made.hr = platform::create_instance(memmgr::CLSID_RasterBlocks, platform::CLSCTX_ALL, made.blocks)) == S_OK) {
    made.hr = made.blocks->Init(kBlockBytes, blocks);
  }
  if (made.hr == S_OK) MapWhole(made.blocks.get());
  return made;
}

}  // namespace mainjob
