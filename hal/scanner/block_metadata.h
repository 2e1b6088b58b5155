// CopyMetaToRasterBlock: the adapter's Result XML of one chunk onto a
// raster-block descriptor.
#pragma once

#include <string>

#include "common/xml/msxml6_store_stl.h"
#include "framework/memmgr/memmgr_interfaces.h"

namespace hal {

// Reads the eight format and address texts and the thirteen numbers of the
// Result in `store` into `descriptor`. The first chunk of a block sets the
// block's LineOffset and NumberOfLines; a later one adds its lines. False
// when a text element is missing; `missing` then names it.
bool CopyMetaToRasterBlock(common::MSXML6StoreSTL& store, memmgr::IRasterBlockDescriptor* descriptor,
                           bool firstChunk, std::string* missing);

}  // namespace hal
