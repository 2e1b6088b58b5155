// The payloads a HAL client reads a scan's sheets into: made once for the
// batch and emptied before each read. Their shared pages, once touched, stay
// mapped in both the client and the HAL, which keeps a client's payloads by
// name; a new payload a read would fault every page of every side in afresh
// on both sides.
#pragma once

#include <cstdint>

#include "framework/memmgr/memmgr_interfaces.h"
#include "platform/com/com_ptr.h"
#include "client/scan_options.h"

namespace mainjob {

struct ScanPayload {
  platform::HRESULT hr = platform::S_OK;
  platform::ComPtr<memmgr::IRasterBlocks> blocks;
};

// Blocks a payload has: a whole sheet of the scan's (its sides at the
// frame's size), so that a sheet comes back from one read. Never fewer
// blocks than a page took before, nor more than twice that: each read's
// metadata grows with its blocks. A larger sheet is read in many payloads
// whatever their size: small ones then, used read after read, keep the
// memory of the client and the HAL (and what each maps in afresh) small.
std::uint32_t SheetBlocks(const ScanOptions& options);

// A payload of `blocks` blocks, its pages mapped into this process at once
// (not one fault at a time by the first sheet's copies); hr says why not.
ScanPayload MakeScanPayload(std::uint32_t blocks);

}  // namespace mainjob
