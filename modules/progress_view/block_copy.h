// A payload's current raster block copied into a pipeline data object of
// this process, with its descriptor and the result that describes it, so the
// preview can outlive the payload's next fill.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "framework/memmgr/memmgr_interfaces.h"
#include "modules/progress_view/preview_queue.h"

namespace progress_view {

using platform::HRESULT;

// Of the results a block's own document holds (an `Operation` with its
// `Result` children, or one bare `Result`), the last that reports no
// failure: the call whose data and descriptor the block carries. Nullopt
// when there is none or the text is not XML.
std::optional<std::string> SelectBlockResult(std::string_view blockXml);

// A written copy whose buffer holds the given bytes, or an empty one.
using SpareCopies = std::function<BlockCopy(std::uint64_t bytes)>;

// Copies the payload's current block, into a spare copy when one fits. The
// copy holds at most the block's size, whatever data length the block claims.
HRESULT CopyCurrentBlock(memmgr::IRasterBlocks* blocks, const SpareCopies& spares, BlockCopy& copy);

}  // namespace progress_view
